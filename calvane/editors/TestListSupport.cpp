/*
 * Carries texts between recordset rows and the widgets of the editor windows, and keeps ordered
 * lists whose entries hold a record key. A text binding fills its boxes from the current row and
 * writes a box back when it is left, skipping texts that have not changed. List entries keep their
 * key and last shown label in item data beside the visible texts, so an in-place edit can be told
 * apart and undone. Code that changes entries blocks the list's signals meanwhile, so change
 * handlers react to edits made by the user.
 */
#include "calvane/editors/TestListSupport.h"

#include <QAction>
#include <QEvent>
#include <QToolBar>
#include <QHeaderView>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTreeWidget>

#include "calvane/editors/CalvaneCommon.h"
#include "platform/ui/ui.h"

namespace calvane {

using CalvaneCommon::ValueText;
using automation::Variant;

namespace {
constexpr int kKeyRole = Qt::UserRole;
// Kept apart from the visible text, which the user can overwrite in place; the two differ only
// while an edit has not been settled.
constexpr int kLabelRole = Qt::UserRole + 1;
}  // namespace

// ---- Text fields

TextFieldBinding::TextFieldBinding(QObject* parent) : QObject(parent) {}

void TextFieldBinding::Bind(QLineEdit* box, const std::string& field) {
    bound_.push_back({box, field});
    // The handler keeps its own copy, because a reference into the vector would dangle once a
    // later Bind makes it grow.
    Bound b = bound_.back();
    connect(box, &QLineEdit::editingFinished, this, [this, b] {
        try {
            WriteOne(b);
        } catch (...) {
            // Exceptions must not leave a handler that Qt calls, so the error is shown here.
            CalvaneCommon::ShowErrorMessage();
        }
    });
}

void TextFieldBinding::Bind(QPlainTextEdit* box, const std::string& field) {
    bound_.push_back({box, field});
    // QPlainTextEdit has no editingFinished signal, so losing the focus is watched through an
    // event filter instead.
    box->installEventFilter(this);
}

bool TextFieldBinding::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusOut) {
        for (const auto& b : bound_)
            if (b.widget == watched) {
                try {
                    WriteOne(b);
                } catch (...) {
                    CalvaneCommon::ShowErrorMessage();
                }
            }
    }
    // The event is passed on in every case, so the box still handles its own loss of focus.
    return QObject::eventFilter(watched, event);
}

std::string TextFieldBinding::TextOf(const Bound& b) const {
    if (auto* line = qobject_cast<QLineEdit*>(b.widget)) return ui::S(line->text());
    // The two Bind overloads admit only these two widget types, so whatever is not a line edit is
    // a plain text edit.
    return ui::S(static_cast<QPlainTextEdit*>(b.widget)->toPlainText());
}

void TextFieldBinding::Show() {
    // WriteOne does nothing while this is set, so filling the boxes cannot write back into the
    // row.
    showing_ = true;
    const bool row = CalvaneCommon::Positioned(rs_.get());
    for (const auto& b : bound_) {
        QString text = row ? ui::Q(ValueText(rs_->Value(b.field))) : QString();
        if (auto* line = qobject_cast<QLineEdit*>(b.widget))
            line->setText(text);
        else
            static_cast<QPlainTextEdit*>(b.widget)->setPlainText(text);
    }
    showing_ = false;
}

void TextFieldBinding::WriteOne(const Bound& b) {
    if (showing_ || !CalvaneCommon::Positioned(rs_.get())) return;
    std::string text = TextOf(b);
    if (text == ValueText(rs_->Value(b.field))) return;  // unchanged: a Null stays Null
    try {
        // An emptied box stores Null, not an empty text: a field holding "abc" whose box is
        // cleared becomes Null.
        rs_->SetValue(b.field, text.empty() ? Variant::Null() : Variant(text));
    } catch (...) {
        // The listener hears of the failure before the exception goes on to the caller.
        if (onFieldChange) onFieldChange(false);
        throw;
    }
    if (onFieldChange) onFieldChange(true);
}

// The first write that fails raises and ends the loop, so the boxes after it stay unwritten.
void TextFieldBinding::WriteBack() {
    for (const auto& b : bound_) WriteOne(b);
}

void InOneTransaction(data::Connection& connection, const std::function<void()>& f) {
    connection.BeginTrans();
    try {
        f();
    } catch (...) {
        // A rollback that fails as well is swallowed, so the caller gets the error that f raised
        // and not the later one.
        try {
            connection.RollbackTrans();
        } catch (...) {
        }
        throw;
    }
    connection.CommitTrans();
}

// ---- Entry lists

namespace entries {

// A missing item or an entry without a key gives Null, so callers may pass the result of a
// selection without testing it first.
Variant Key(const QTreeWidgetItem* item) {
    QVariant v = item ? item->data(0, kKeyRole) : QVariant();
    if (!v.isValid()) return Variant::Null();
    return Variant(static_cast<int32_t>(v.toLongLong()));
}

void Fill(QTreeWidgetItem* item, data::Recordset& rs, const std::string& keyColumn) {
    QTreeWidget* list = item->treeWidget();
    const bool blocked = list ? list->blockSignals(true) : false;
    Variant key = rs.Value(keyColumn);
    if (CalvaneCommon::Present(key))
        item->setData(0, kKeyRole, QVariant(static_cast<qlonglong>(key.ToLong())));
    else
        item->setData(0, kKeyRole, QVariant());
    std::string label = ValueText(rs.Value("Label"));
    item->setText(0, ui::Q(label));
    // Text and remembered label are set together; otherwise the entry would look as if the user
    // had edited it.
    item->setData(0, kLabelRole, ui::Q(label));
    item->setText(1, ui::Q(ValueText(rs.Value("DateCreated"))));
    item->setText(2, ui::Q(ValueText(rs.Value("DateModified"))));
    item->setToolTip(0, ui::Q(ValueText(rs.Value("Description"))));
    if (list) list->blockSignals(blocked);
}

std::string ShownLabel(const QTreeWidgetItem* item) { return ui::S(item->data(0, kLabelRole).toString()); }

void SetLabel(QTreeWidgetItem* item, const std::string& text) {
    QTreeWidget* list = item->treeWidget();
    const bool blocked = list ? list->blockSignals(true) : false;
    item->setText(0, ui::Q(text));
    item->setData(0, kLabelRole, ui::Q(text));
    if (list) list->blockSignals(blocked);
}

// Exchanges contents and leaves both items in place, so selection and current item do not move
// along. Item data under roles other than key and label is not exchanged either; a caller that
// keeps more has to update it.
void Swap(QTreeWidgetItem* a, QTreeWidgetItem* b, bool withCheck) {
    QTreeWidget* list = a->treeWidget();
    const bool blocked = list ? list->blockSignals(true) : false;
    for (int role : {kKeyRole, kLabelRole}) {
        QVariant t = a->data(0, role);
        a->setData(0, role, b->data(0, role));
        b->setData(0, role, t);
    }
    // The three columns are those that MakeList creates and Fill writes.
    for (int c = 0; c < 3; ++c) {
        QString t = a->text(c);
        a->setText(c, b->text(c));
        b->setText(c, t);
    }
    QString tip = a->toolTip(0);
    a->setToolTip(0, b->toolTip(0));
    b->setToolTip(0, tip);
    if (withCheck) {
        Qt::CheckState s = a->checkState(0);
        a->setCheckState(0, b->checkState(0));
        b->setCheckState(0, s);
    }
    if (list) list->blockSignals(blocked);
}

int SelectedPosition(const QTreeWidget* list) {
    const auto selected = list->selectedItems();
    if (selected.isEmpty()) return 0;
    return list->indexOfTopLevelItem(selected.front()) + 1;
}

std::pair<QTreeWidgetItem*, QTreeWidgetItem*> MoveSelected(QTreeWidget* list, int step, bool withCheck) {
    const int p = SelectedPosition(list);
    if (!p) return {nullptr, nullptr};
    // With position 2 and step -1, q is 1 and the items at indexes 1 and 0 are swapped. From
    // position 1 the same step gives 0, and nothing moves.
    const int q = p + step;
    if (q < 1 || q > list->topLevelItemCount()) return {nullptr, nullptr};
    auto* a = list->topLevelItem(p - 1);
    auto* b = list->topLevelItem(q - 1);
    Swap(a, b, withCheck);
    return {a, b};
}

QTreeWidget* MakeList(QWidget* parent, const char* name, bool checkBoxes) {
    auto* list = new QTreeWidget(parent);
    list->setObjectName(name);
    list->setColumnCount(3);
    list->setHeaderLabels({"Label", "Date Created", "Date Modified"});
    list->setRootIsDecorated(false);
    // SelectedPosition looks only at the first selected item, which is enough because at most one
    // can be selected.
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed);
    // This only records the choice on the widget; a check box appears once an entry is given a
    // check state.
    list->setProperty("Checkboxes", checkBoxes);
    return list;
}

}  // namespace entries

// A button's key is the objectName of its action. Separators are left out even when the empty key
// addresses all buttons.
void EnableToolButton(QToolBar* bar, const char* key, bool enabled) {
    for (QAction* a : bar->actions())
        if (!a->isSeparator() && (!*key || a->objectName() == key)) a->setEnabled(enabled);
}

}  // namespace calvane
