/*
 * Runs a list of linked records shown as tree entries, with a toolbar whose keys Run() turns into
 * actions. An entry stands for a row of rows_.table and carries its key; Open() finds that row
 * again whenever an action needs it. Changes to the list's contents or order are announced through
 * Edited(), and the keys of removed entries gather in removed_ until the owner collects them with
 * TakeRemoved(). MakePage() must come first, since the other methods use the list and toolbar it
 * creates.
 */
#include "calvane/editors/LinkedEntryList.h"

#include <QFrame>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "calvane/editors/CalvaneCommon.h"
#include "calvane/editors/TestListSupport.h"
#include "calvane/editors/frmSelectKeyedRecord.h"
#include "platform/ui/ui.h"

namespace calvane {

using automation::Variant;
using CalvaneCommon::Present;
using data::CommandType;
using data::CursorType;
using data::LockType;

namespace {
constexpr int kCheckRole = Qt::UserRole + 2;  // the check mark the entry showed last

// Sets the visible mark and the remembered one together with the list's signals blocked, so that a
// mark set by code is not taken for a user's click in ItemChanged(). The earlier blocking state is
// put back, which keeps nested use correct.
void SetCheck(QTreeWidgetItem* item, bool checked) {
    QTreeWidget* list = item->treeWidget();
    const bool blocked = list ? list->blockSignals(true) : false;
    item->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
    item->setData(0, kCheckRole, checked);
    if (list) list->blockSignals(blocked);
}
}  // namespace

// Both pages get the same object name and are told apart by their Index property, 0 or 1. They
// start hidden, so the window has to show the one it wants.
void MakeTabPages(QWidget* window, QFrame* (&pages)[2]) {
    for (int i = 0; i < 2; ++i) {
        pages[i] = new QFrame(window);
        pages[i]->setObjectName("fraTabStrip");
        pages[i]->setProperty("Index", i);
        pages[i]->hide();
    }
}

LinkedEntryList::LinkedEntryList(Rows rows) : rows_(std::move(rows)) {}

void LinkedEntryList::MakePage(QFrame* page, const char* toolbarName, const char* listName,
                               const std::vector<std::pair<std::string, std::string>>& buttons,
                               std::function<void(const std::string& key)> onButton) {
    toolbar = MakeButtonToolbar(page, toolbarName, buttons, std::move(onButton));
    list = entries::MakeList(page, listName, !rows_.checkField.empty());
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(toolbar);
    layout->addWidget(list);
}

// The id selects one of three behaviours. Without an id the table is opened and returned
// unpositioned, ready for AddNew. An id that is Null or Empty gives nullptr without a message. Any
// other id is searched for, and the result is either positioned on that row or nullptr after a
// message box.
std::shared_ptr<data::Recordset> LinkedEntryList::Open(std::optional<Variant> id, CursorType cursor,
                                                       LockType lock) const {
    if (id && !Present(*id)) return nullptr;
    auto rs = std::make_shared<data::Recordset>();
    rs->Open(rows_.table, connection(), cursor, lock, CommandType::Table);
    if (!id) return rs;
    // Tested before MoveFirst, so an empty table gets its own message instead of a move to a row
    // that does not exist.
    if (rs->BOF() && rs->EOF_()) {
        ui::MsgBox("No records were found in the " + rows_.table + " table", ui::Buttons::OK, ui::Icon::Critical,
                   rows_.noRecordsTitle);
        return nullptr;
    }
    rs->MoveFirst();
    rs->Find(rows_.keyField + "=" + data::CriterionLiteral(*id), 0, data::SearchDirection::Forward);
    if (rs->EOF_()) {
        ui::MsgBox(rows_.notFound, ui::Buttons::OK, ui::Icon::Critical, "Cannot Find Record");
        return nullptr;
    }
    return rs;
}

QTreeWidgetItem* LinkedEntryList::SelectedEntry() const {
    // Positions count from 1 and 0 means no selection, hence the minus one for the tree's index.
    int p = entries::SelectedPosition(list);
    return p ? list->topLevelItem(p - 1) : nullptr;
}

void LinkedEntryList::Clear() {
    // While filling_ is set, ItemChanged() returns at once, so emptying the list is not mistaken
    // for an edit.
    filling_ = true;
    list->clear();
    filling_ = false;
}

QTreeWidgetItem* LinkedEntryList::NewEntry() {
    // Constructing the item with the list as parent appends it at the end and gives the list
    // ownership.
    auto* item = new QTreeWidgetItem(list);
    item->setFlags(item->flags() | Qt::ItemIsEditable |
                   (rows_.checkField.empty() ? Qt::NoItemFlags : Qt::ItemIsUserCheckable));
    return item;
}

// Adds an entry for each link row from the current position to the end, without clearing the list
// first. The result tells whether there were link rows, not whether entries were made: a link
// whose record cannot be opened is skipped but still counts.
bool LinkedEntryList::Fill(data::Recordset& links) {
    bool any = false;
    for (; !links.EOF_(); links.MoveNext()) {
        any = true;
        auto row = Open(links.Value(rows_.keyField), CursorType::Dynamic, LockType::ReadOnly);
        if (!row) continue;
        auto* item = NewEntry();
        if (!rows_.checkField.empty()) {
            Variant checked = links.Value(rows_.checkField);
            // The numeric test comes first, so a Null or Empty field shows as unchecked and is not
            // converted.
            SetCheck(item, CalvaneCommon::IsNumeric(checked) && checked.ToBoolean());
        }
        entries::Fill(item, *row, rows_.keyField);
    }
    if (any) {
        list->clearSelection();
        list->setCurrentItem(nullptr);
    }
    return any;
}

void LinkedEntryList::RefreshButtons(bool rowPresent) {
    EnableToolButton(toolbar, "", rowPresent);
    if (!rowPresent) return;
    const int p = entries::SelectedPosition(list);
    const int n = list->topLevelItemCount();
    // The entry buttons are first set alike, then the two move buttons are narrowed at the ends.
    // With three entries, position 1 turns MoveUp off and position 3 turns MoveDown off; a single
    // entry turns both off.
    for (const char* k : {"Open", "Delete", "Copy", "Repeat", "MoveUp", "MoveDown"}) EnableToolButton(toolbar, k, p > 0);
    if (p > 0) {
        EnableToolButton(toolbar, "MoveUp", p >= 2);
        EnableToolButton(toolbar, "MoveDown", p < n);
    }
}

void LinkedEntryList::Click(int position) {
    // Positions outside 1 to the entry count are ignored, so a click on empty space keeps the
    // current selection.
    if (position > 0 && position <= list->topLevelItemCount()) {
        auto* item = list->topLevelItem(position - 1);
        list->setCurrentItem(item);
        item->setSelected(true);
    }
}

void LinkedEntryList::Run(const std::string& key) {
    if (key == "New") AddNew();
    else if (key == "Add") AddExisting();
    else if (key == "Open") EditSelected();
    else if (key == "Delete") RemoveSelected();
    else if (key == "Copy") CopySelected();
    else if (key == "Repeat") RepeatSelected();
    else if (key == "MoveUp") MoveSelected(-1);
    else if (key == "MoveDown") MoveSelected(+1);
}

void LinkedEntryList::Edited() {
    if (edited) edited();
}

// Common end of adding, copying and repeating: the new entry goes last, starts checked where the
// list has check marks, and becomes the selected one. Edited() comes last, so its listener sees
// the finished list.
void LinkedEntryList::Append(data::Recordset& row) {
    auto* item = NewEntry();
    if (!rows_.checkField.empty()) SetCheck(item, true);
    entries::Fill(item, row, rows_.keyField);
    list->setCurrentItem(item);
    item->setSelected(true);
    list->setFocus();
    Edited();
}

void LinkedEntryList::AddNew() {
    // The window first: without the row's editor nothing is opened or added.
    auto window = RequireEditorWindow(rows_.editorForm, rows_.opener);
    auto rs = Open(std::nullopt, CursorType::Dynamic, LockType::Pessimistic);
    if (!rs) return;
    rs->AddNew();
    // The station is written only when there is one; otherwise the new row's CalvaneID is left
    // untouched.
    const Variant station = stationType();
    if (Present(station)) rs->SetValue("CalvaneID", station);
    window->SetRecordset(rs);
    window->ShowModal();
    if (window->Cancel()) {
        // The window may already have closed the recordset or ended the add, so the pending row is
        // dropped only if it is still there.
        if (rs->State() == data::ObjectState::Open && rs->Mode() == data::EditMode::Add) rs->CancelUpdate();
        return;
    }
    // The key has to be read before the window is destroyed. Window and recordset are then
    // released, and the saved row is opened afresh, read-only, to fill the entry. If the key is
    // Null or Empty, Open() returns nullptr and no entry is added.
    Variant id = window->Key();
    window.reset();
    rs.reset();
    if (auto row = Open(id, CursorType::Dynamic, LockType::ReadOnly)) Append(*row);
}

void LinkedEntryList::AddExisting() {
    // The inner block destroys the picker before the chosen row is opened, so the key is carried
    // out in this variable.
    Variant selected;
    {
        frmSelectKeyedRecord picker;
        picker.IDField = rows_.keyField;
        automation::Array captions, fields;
        captions.items = {Variant("Label"), Variant("Date Created"), Variant("Date Modified")};
        fields.items = {Variant("Label"), Variant("DateCreated"), Variant("DateModified")};
        picker.ColumnCaptions = Variant(captions);
        picker.ColumnFields = Variant(fields);
        picker.CalvaneType = stationType();
        picker.DataSource = rows_.table;
        picker.Options = static_cast<int32_t>(CommandType::Table);
        picker.ActiveConnection = connection();
        picker.ShowModal();
        if (picker.Cancel()) return;
        // The picker's own request for a new record takes the same path as the "New" button.
        if (picker.AddNew()) {
            AddNew();
            return;
        }
        selected = picker.SelectedID;
    }
    if (selected.IsNull()) return;
    if (auto row = Open(selected, CursorType::Dynamic, LockType::ReadOnly)) Append(*row);
}

void LinkedEntryList::EditSelected() {
    QTreeWidgetItem* entry = SelectedEntry();
    if (!entry) return;
    auto window = RequireEditorWindow(rows_.editorForm, rows_.opener);
    auto rs = Open(entries::Key(entry), CursorType::Dynamic, LockType::Pessimistic);
    if (!rs) return;
    window->SetRecordset(rs);
    window->ShowModal();
    if (window->Cancel()) return;
    window.reset();
    // The window works on this same recordset and may have closed it or moved off the row, so the
    // entry is refilled only if there is still a current row.
    if (CalvaneCommon::Positioned(rs.get())) entries::Fill(entry, *rs, rows_.keyField);
    list->setFocus();
}

void LinkedEntryList::RemoveSelected() {
    QTreeWidgetItem* entry = SelectedEntry();
    if (!entry) return;
    // The optional removing callback can veto; nothing has been changed up to this point.
    if (removing && !removing(entry)) return;
    // The key is recorded before the delete, because the entry is gone afterwards.
    removed_.Add(entries::Key(entry));
    delete entry;
    list->setFocus();
    Edited();
}

void LinkedEntryList::CopySelected() {
    QTreeWidgetItem* entry = SelectedEntry();
    if (!entry) return;
    // The copy callback makes the new record and returns its key; Null or Empty means there is
    // nothing to add.
    Variant made = copy(entries::Key(entry));
    if (!Present(made)) return;
    auto row = Open(made, CursorType::Dynamic, LockType::ReadOnly);
    if (!row) return;
    Append(*row);
    // The source entry stays the selected one.
    list->setCurrentItem(entry);
    entry->setSelected(true);
}

void LinkedEntryList::RepeatSelected() {
    QTreeWidgetItem* entry = SelectedEntry();
    if (!entry) return;
    // Adds a second entry with the same key, not a new record, so keys in the list need not be
    // unique.
    if (auto row = Open(entries::Key(entry), CursorType::Dynamic, LockType::ReadOnly)) Append(*row);
}

void LinkedEntryList::MoveSelected(int step) {
    const bool checks = !rows_.checkField.empty();
    const auto [a, b] = entries::MoveSelected(list, step, checks);
    // Without a second entry nothing was moved, so the selection stays and no edit is reported.
    if (!b) return;
    // Brings the remembered marks in line with the visible ones after the move; otherwise
    // ItemChanged() could later take the difference for a click by the user.
    if (checks)
        for (auto* item : {a, b}) item->setData(0, kCheckRole, item->checkState(0) == Qt::Checked);
    list->setCurrentItem(b);
    b->setSelected(true);
    list->setFocus();
    Edited();
}

// Writes the new label to the record of the selected entry and returns whether it was stored. If
// the row cannot be opened or the update throws, the entry goes back to the label it showed
// before, so list and table agree.
bool LinkedEntryList::EndLabelEdit(const std::string& newText) {
    QTreeWidgetItem* entry = SelectedEntry();
    bool accepted = false;
    Variant key = entries::Key(entry);
    try {
        if (entry) {
            auto rs = Open(key, CursorType::Dynamic, LockType::Pessimistic);
            if (rs) {
                rs->Update({"Label"}, {Variant(newText)});
                accepted = true;
            }
        }
    } catch (...) {
        CalvaneCommon::ShowErrorMessage();
    }
    if (!entry) return false;
    if (!accepted) {
        entries::SetLabel(entry, entries::ShownLabel(entry));
        return false;
    }
    if (!rows_.relabelsRepeats) {
        entries::SetLabel(entry, newText);
        return true;
    }
    // Repeated entries share one record, so each entry with the same key gets the new text. Keys
    // are compared as text, and the edited entry is reached by the same loop.
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        auto* item = list->topLevelItem(i);
        if (entries::Key(item).ToString() == key.ToString()) entries::SetLabel(item, newText);
    }
    return true;
}

void LinkedEntryList::ItemChanged(QTreeWidgetItem* item, int column) {
    // Label and check mark both live in column 0, so changes in other columns are of no interest
    // here.
    if (filling_ || column != 0) return;
    if (!rows_.checkField.empty()) {
        const bool checked = item->checkState(0) == Qt::Checked;
        // A mark that differs from the remembered one identifies the change as a click on the
        // check box. The new state is remembered first, so the same click is not reported twice.
        if (item->data(0, kCheckRole).toBool() != checked) {
            item->setData(0, kCheckRole, checked);
            // A new check mark is an edit of the list like any other.
            Edited();
            return;
        }
    }
    std::string text = ui::S(item->text(0));
    if (text == entries::ShownLabel(item)) return;
    // EndLabelEdit() works on the selected entry, so the changed one has to be selected before the
    // call.
    list->setCurrentItem(item);
    item->setSelected(true);
    EndLabelEdit(text);
}

void LinkedEntryList::SetChecked(int position, bool checked) {
    if (position < 1 || position > list->topLevelItemCount()) return;
    // Unlike SetCheck(), this leaves signals on and the remembered mark alone, so ItemChanged()
    // can recognise the change as an edit.
    list->topLevelItem(position - 1)->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
}

std::vector<Variant> LinkedEntryList::Keys() const {
    std::vector<Variant> keys;
    for (int i = 0; i < list->topLevelItemCount(); ++i) keys.push_back(entries::Key(list->topLevelItem(i)));
    return keys;
}

std::vector<bool> LinkedEntryList::Checks() const {
    std::vector<bool> checks;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        checks.push_back(list->topLevelItem(i)->checkState(0) == Qt::Checked);
    return checks;
}

// Records the keys as removed but leaves the entries in the list; taking them off the screen is a
// separate step, Clear().
void LinkedEntryList::MarkAllRemoved() {
    for (const Variant& key : Keys()) removed_.Add(key);
}

// Hands over the collected keys and starts an empty collection, so a removal is reported once; a
// second call straight after returns an empty set.
CalvaneCommon::UnlinkedKeys LinkedEntryList::TakeRemoved() {
    CalvaneCommon::UnlinkedKeys removed = removed_;
    removed_ = CalvaneCommon::UnlinkedKeys();
    return removed;
}

}  // namespace calvane
