/*
 * Shows requests as modal Qt dialogs and turns what the user did into the answers and strings of
 * the Backend interface. Each request first needs a widget application, then runs its dialog over
 * the active window. DialogsEnded is read after the dialog's loop returns, because
 * closeOpenDialogs may have rejected the dialog from within that loop. File filters are parsed
 * into pairs, from which both the full list and the preselected entry are formatted.
 */
#include "platform/ui/qt_backend.h"

#include "platform/system/files.h"
#include "platform/ui/latin1.h"

#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QStringList>

#include <stdexcept>
#include <vector>

namespace ui {

namespace {


// Dialogs need a widget application; without one there is nobody to answer.
void requireWidgets(const Request& r) {
    // The cast gives null when there is no application and also when it is one without widgets, so
    // both cases throw.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        throw std::logic_error(std::string("no QApplication to show the ") + ToString(r.kind) + " \"" + r.prompt +
                               "\"");
}

// Null when no window of the program is active; the dialog then has no parent.
QWidget* owner() { return QApplication::activeWindow(); }

// The order counts: buildMessageBox makes the front entry the default button, so the list must not
// be empty.
std::vector<QMessageBox::StandardButton> buttonsOf(Buttons set) {
    switch (set) {
        case Buttons::OK: return {QMessageBox::Ok};
        case Buttons::OKCancel: return {QMessageBox::Ok, QMessageBox::Cancel};
        case Buttons::AbortRetryIgnore: return {QMessageBox::Abort, QMessageBox::Retry, QMessageBox::Ignore};
        case Buttons::YesNoCancel: return {QMessageBox::Yes, QMessageBox::No, QMessageBox::Cancel};
        case Buttons::YesNo: return {QMessageBox::Yes, QMessageBox::No};
        case Buttons::RetryCancel: return {QMessageBox::Retry, QMessageBox::Cancel};
    }
    return {QMessageBox::Ok};
}

QMessageBox::Icon iconOf(Icon i) {
    switch (i) {
        case Icon::None: return QMessageBox::NoIcon;
        case Icon::Critical: return QMessageBox::Critical;
        case Icon::Question: return QMessageBox::Question;
        case Icon::Exclamation: return QMessageBox::Warning;
        case Icon::Information: return QMessageBox::Information;
    }
    return QMessageBox::NoIcon;
}

struct FilterPair {
    QString description;
    QStringList patterns;
};

// Parts alternate between description and patterns. "Text (*.txt)|*.txt;*.log" gives one pair,
// "Text" with the patterns *.txt and *.log; a last description without patterns gets "*".
std::vector<FilterPair> parseFilter(const std::string& classic) {
    std::vector<FilterPair> out;
    if (classic.empty()) return out;
    const QStringList parts = ui::Q(classic).split(QLatin1Char('|'));
    for (qsizetype i = 0; i < parts.size(); i += 2) {
        FilterPair p;
        p.description = parts[i].trimmed();
        // qtFilterOf appends the real patterns in parentheses, so a closing group is cut off here;
        // otherwise "Text (*.txt)" would become "Text (*.txt) (*.txt)".
        if (p.description.endsWith(QLatin1Char(')'))) {
            qsizetype open = p.description.lastIndexOf(QLatin1Char('('));
            if (open >= 0) p.description = p.description.left(open).trimmed();
        }
        const QString pats = i + 1 < parts.size() ? parts[i + 1] : QStringLiteral("*");
        for (QString pat : pats.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            pat = pat.trimmed();
            // Taken as a wildcard, "*.*" would miss names without a dot.
            if (pat == QLatin1String("*.*")) pat = QStringLiteral("*");
            if (!pat.isEmpty()) p.patterns << pat;
        }
        // A pattern part that is empty or only semicolons would otherwise give an entry with no
        // patterns.
        if (p.patterns.isEmpty()) p.patterns << QStringLiteral("*");
        out.push_back(p);
    }
    return out;
}

QString qtFilterOf(const FilterPair& p) {
    return p.description + QStringLiteral(" (") + p.patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
}

}  // namespace

QString ToQtFilter(const std::string& classic) {
    QStringList filters;
    for (const FilterPair& p : parseFilter(classic)) filters << qtFilterOf(p);
    return filters.join(QStringLiteral(";;"));
}

// The text must equal an entry of ToQtFilter for Qt to preselect it, which holds because both come
// from qtFilterOf.
QString QtFilterAt(const std::string& classic, int filterIndex) {
    auto pairs = parseFilter(classic);
    // Checked before the subtraction and the cast to unsigned: with two pairs 1 and 2 pass, while
    // 0 and 3 give an empty string.
    if (filterIndex < 1 || static_cast<size_t>(filterIndex) > pairs.size()) return {};
    return qtFilterOf(pairs[static_cast<size_t>(filterIndex - 1)]);
}

Answer QtBackend::answerOf(int standardButton) {
    switch (standardButton) {
        case QMessageBox::Ok: return Answer::OK;
        case QMessageBox::Cancel: return Answer::Cancel;
        case QMessageBox::Abort: return Answer::Abort;
        case QMessageBox::Retry: return Answer::Retry;
        case QMessageBox::Ignore: return Answer::Ignore;
        case QMessageBox::Yes: return Answer::Yes;
        case QMessageBox::No: return Answer::No;
        // A result that is no known button counts as Cancel, even for a set without one; msgBox
        // checks that with Offers.
        default: return Answer::Cancel;
    }
}

std::unique_ptr<QMessageBox> QtBackend::buildMessageBox(const Request& r, QWidget* parent) {
    auto box = std::make_unique<QMessageBox>(parent);
    box->setWindowTitle(ui::Q(r.title));
    box->setText(ui::Q(r.prompt));
    // Left to itself, Qt guesses the format from the content, and a prompt holding markup would
    // not be shown as written.
    box->setTextFormat(Qt::PlainText);
    box->setIcon(iconOf(r.icon));
    const auto buttons = buttonsOf(r.buttons);
    QMessageBox::StandardButtons set;
    for (auto sb : buttons) set |= sb;
    box->setStandardButtons(set);
    box->setDefaultButton(buttons.front());  // the first button, as the classic box
    return box;
}

std::unique_ptr<QInputDialog> QtBackend::buildInputDialog(const Request& r, QWidget* parent) {
    auto dlg = std::make_unique<QInputDialog>(parent);
    dlg->setWindowTitle(ui::Q(r.title));
    dlg->setLabelText(ui::Q(r.prompt));
    dlg->setInputMode(QInputDialog::TextInput);
    dlg->setTextValue(ui::Q(r.text));
    return dlg;
}

Answer QtBackend::msgBox(const Request& r) {
    requireWidgets(r);
    auto box = buildMessageBox(r, owner());
    int result = box->exec();
    // Closed because the program is ending: as its Cancel (or only button).
    if (DialogsEnded()) return WayOut(r.buttons);
    Answer a = answerOf(result);
    // A YesNo box whose result maps to Cancel fails this test, and the loop below then gives No.
    if (Offers(r.buttons, a)) return a;
    // Closed without a button of its own (window closed): the box's way out.
    for (Answer fallback : {Answer::Cancel, Answer::OK, Answer::No, Answer::Ignore})
        if (Offers(r.buttons, fallback)) return fallback;
    return Answer::Cancel;
}

void QtBackend::closeOpenDialogs() {
    // Without a widget application no dialog can be open, so ending dialogs does nothing here
    // instead of throwing as requireWidgets does.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
    // Modal dialogs run their own loops, innermost last: each closes, and the
    // code that showed it takes its Cancel once its loop has returned.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        // Other windows stay open, and dialogs built but not shown are left alone.
        auto* dialog = qobject_cast<QDialog*>(w);
        if (dialog && dialog->isVisible()) dialog->reject();
    }
}

std::optional<std::string> QtBackend::inputBox(const Request& r) {
    requireWidgets(r);
    auto dlg = buildInputDialog(r, owner());
    // The flag is read even after Accepted, so a text confirmed while dialogs were being ended
    // still counts as cancelled.
    if (dlg->exec() != QDialog::Accepted || DialogsEnded()) return std::nullopt;
    return ui::S(dlg->textValue());
}

std::optional<std::string> QtBackend::fileDialog(const Request& r) {
    requireWidgets(r);
    QString selected = QtFilterAt(r.filter, r.filterIndex);
    // A folder that FindCaseInsensitive does not find is passed on as NormalizePath gives it; an
    // empty initialDir skips both calls.
    const std::string start =
        r.initialDir.empty() ? std::string() : sys::FindCaseInsensitive(r.initialDir).value_or(sys::NormalizePath(r.initialDir));
    QString dir = ui::Q(start);
    QString name;
    if (r.kind == DialogKind::SaveFile) {
        // getSaveFileName takes the proposed file name as the last part of its directory argument,
        // so the two are joined.
        if (!r.text.empty()) dir = ui::Q(sys::PathJoin(start, r.text));
        name = QFileDialog::getSaveFileName(owner(), ui::Q(r.title), dir, ToQtFilter(r.filter), &selected);
    } else {
        name = QFileDialog::getOpenFileName(owner(), ui::Q(r.title), dir, ToQtFilter(r.filter), &selected);
    }
    // Qt reports a cancelled file dialog as an empty name.
    if (name.isEmpty() || DialogsEnded()) return std::nullopt;
    return ui::S(name);
}

}  // namespace ui
