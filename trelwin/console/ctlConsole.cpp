#include "trelwin/console/ctlConsole.h"

#include <QFont>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextOption>
#include <QVBoxLayout>

#include "platform/automation/propertybag.h"
#include "platform/runtime/numtext.h"
#include "platform/ui/form_fonts.h"

namespace trelwin {

namespace {

// How long the box's pixels may trail its text.
constexpr int kRepaintMs = 50;

}  // namespace

ctlConsole::ctlConsole(QWidget* parent) : QWidget(parent), box_(new QPlainTextEdit(this)) {
    setObjectName("txtConsole");
    box_->setObjectName("txtConsole");
    box_->setReadOnly(false);
    // The console is a record, not an edit: no undo history grows with it.
    box_->setUndoRedoEnabled(false);
    // A line longer than the box is wide goes on below, at a blank where it
    // has one: every line is read whole where it stands, without scrolling
    // the box sideways away from the lines being written (a long line held
    // across its right edge was cut there for the reader).
    box_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    box_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    box_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    box_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    box_->setFont(ui::FormFont("Courier New", 9.75));
    // The text box always fills the control.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(box_);
    repaint_.setSingleShot(true);
    repaint_.setInterval(kRepaintMs);
    connect(&repaint_, &QTimer::timeout, this, [this] { box_->setUpdatesEnabled(true); });
}

namespace {

// The text as the box shows it: each CR LF one line break.
QString Shown(const std::string& text) {
    std::string shown;
    shown.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        shown += text[i];
    }
    return QString::fromLatin1(shown.data(), static_cast<qsizetype>(shown.size()));
}

}  // namespace

void ctlConsole::HoldRepaint() {
    // Every write changes the box's scroll bars, and painting them (and the
    // lines) after each of a burst of writes, as a start-up's commands or a
    // long table make, cost more than the writes. The box's text, caret and
    // scroll range are always current; its painting is held back until the
    // burst has gone on for kRepaintMs, then the box is painted once.
    if (repaint_.isActive()) return;
    box_->setUpdatesEnabled(false);
    repaint_.start();
}

void ctlConsole::SetText(const std::string& t) {
    HoldRepaint();
    text_ = ApplyConsoleCap(t);
    box_->setPlainText(Shown(text_));
    QTextCursor c = box_->textCursor();
    c.movePosition(QTextCursor::End);
    box_->setTextCursor(c);
}

void ctlConsole::Append(const std::string& x) {
    if (x.empty()) return SetText(text_);
    HoldRepaint();
    const std::size_t before = text_.size();
    text_ += x;
    // Each change to the box is its own edit: the box's layout then redoes
    // only the blocks an edit touches. One edit spanning the head cut and the
    // tail insert would make it lay out every line of the box again on each
    // append, which is what made a long table slow.
    QTextCursor c(box_->document());
    c.movePosition(QTextCursor::End);
    // A CR LF split between two writes is one line break: the CR shown alone
    // gives way to it.
    if (before > 0 && text_[before - 1] == '\r' && x[0] == '\n') c.deletePreviousChar();
    c.insertText(Shown(x));
    if (const std::size_t cut = ConsoleCapCut(text_); cut > 0) {
        // The cap keeps a tail of the text: the box loses the same head, in
        // its own characters (a CR LF is one there).
        int shownCut = 0;
        for (std::size_t i = 0; i < cut; ++i)
            if (!(text_[i] == '\r' && i + 1 < text_.size() && text_[i + 1] == '\n')) ++shownCut;
        text_.erase(0, cut);
        QTextCursor head(box_->document());
        head.setPosition(shownCut, QTextCursor::KeepAnchor);
        head.removeSelectedText();
    }
    c.movePosition(QTextCursor::End);
    box_->setTextCursor(c);
}

void ctlConsole::UserControl_ReadProperties(const automation::PropertyBag& bag) {
    const automation::Variant v = bag.ReadProperty("Text", automation::Variant(std::string()));
    SetText(v.ToString());
}

void ctlConsole::UserControl_WriteProperties(automation::PropertyBag& bag) const {
    bag.WriteProperty("Text", automation::Variant(text_));
}

int ctlConsole::SelStart() const {
    // Positions count CR LF as two characters, as the text does.
    int pos = box_->textCursor().selectionStart();
    int lines = box_->document()->findBlock(pos).blockNumber();
    return pos + lines;
}

int ctlConsole::SelLength() const {
    const QTextCursor c = box_->textCursor();
    return c.selectionEnd() - c.selectionStart();
}

std::string ctlConsole::ValueText(double v) { return rt::PlainText(v); }

std::string ctlConsole::ValueText(long long v) { return rt::PlainText(static_cast<int64_t>(v)); }

}  // namespace trelwin
