// The test configuration window's second page: the ordered list of the test
// definitions the current configuration runs, with a check mark per entry
// for whether the test is performed.
#include <QToolBar>
#include <QTreeWidget>

#include "calvane/editors/TestCatalogTables.h"
#include "calvane/editors/frmSelectKeyedRecord.h"
#include "calvane/editors/frmTestConfigEditor.h"
#include "platform/automation/error.h"
#include "platform/ui/ui.h"

namespace calvane {

using CalvaneCommon::Present;
using data::CommandType;
using data::CursorType;
using data::LockType;

namespace {
// Qt::UserRole and Qt::UserRole + 1 of the same column already hold an entry's key and its last
// shown label, so this role has to stay different from both.
constexpr int kCheckRole = Qt::UserRole + 2;  // the check mark the entry showed last

// Sets the visible mark and the remembered one together while the list's signals are blocked, so
// ListItemChanged does not take a mark set by code for a click. The earlier blocking state is put
// back rather than simply switched off, which keeps a caller's own blocking intact.
void SetCheck(QTreeWidgetItem* item, bool checked) {
    QTreeWidget* list = item->treeWidget();
    const bool blocked = list ? list->blockSignals(true) : false;
    item->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
    item->setData(0, kCheckRole, checked);
    if (list) list->blockSignals(blocked);
}
}  // namespace

QTreeWidgetItem* frmTestConfigEditor::SelectedEntry() const {
    // Positions count from 1 and 0 means no selection, while the tree counts from 0, hence the p -
    // 1.
    int p = entries::SelectedPosition(lvwTestDefinitions);
    return p ? lvwTestDefinitions->topLevelItem(p - 1) : nullptr;
}

// Without an id the table is opened and returned unpositioned, which is what AddNewTestDefinition
// needs for a new row. With an id the result stands on that row. An id that is not present gives
// nullptr silently; an empty table or an unknown id gives nullptr after a message box. Callers
// therefore only test for nullptr and need no message of their own.
std::shared_ptr<data::Recordset> frmTestConfigEditor::OpenTestDefinition(std::optional<Variant> id,
                                                                         CursorType cursor, LockType lock) {
    if (id && !Present(*id)) return nullptr;
    auto rs = std::make_shared<data::Recordset>();
    rs->Open("[Test Definition]", ActiveConnection(), cursor, lock, CommandType::Table);
    if (!id) return rs;
    if (rs->BOF() && rs->EOF_()) {
        ui::MsgBox("No records were found in the [Test Definition] table", ui::Buttons::OK, ui::Icon::Critical,
                   "No Test Definitions");
        return nullptr;
    }
    // The forward search starts at the current row, so it has to begin at the first one to cover
    // the whole table.
    rs->MoveFirst();
    rs->Find("TestDefinitionID=" + data::CriterionLiteral(*id), 0, data::SearchDirection::Forward);
    // A search that runs off the end is the sign that no row has this id.
    if (rs->EOF_()) {
        ui::MsgBox("The selected test definition cannot be found.", ui::Buttons::OK, ui::Icon::Critical,
                   "Cannot Find Record");
        return nullptr;
    }
    return rs;
}

// Rebuilds the list from the stored links of the current configuration. The list is emptied and
// the toolbar updated before the checks for a row and its id, so a window without a configuration
// shows an empty list and not the entries of the previous one.
void frmTestConfigEditor::LoadTestDefinitionList() {
    if (!IsLoaded) return;
    // ListItemChanged returns at once while this flag is set, so emptying the list cannot count as
    // an edit.
    listFilling_ = true;
    lvwTestDefinitions->clear();
    listFilling_ = false;
    UpdateListToolbar();
    if (!CurrentRow()) return;
    Variant id = mpRecordset->Value("TestConfigurationID");
    if (!Present(id)) return;
    auto links = ActiveConnection()->Query(kSelectTestDefinitionLinks, {id});
    bool any = false;
    for (; !links->EOF_(); links->MoveNext()) {
        any = true;
        auto definition = OpenTestDefinition(links->Value("TestDefinitionID"), CursorType::Dynamic, LockType::ReadOnly);
        // A link whose definition cannot be opened gets no entry, and the loop goes on with the
        // next link.
        if (!definition) continue;
        auto* item = new QTreeWidgetItem(lvwTestDefinitions);
        // The flags are set while the entry still has no mark, label or key. A change signal at
        // this point finds the shown and remembered values equal, and ListItemChanged does
        // nothing.
        item->setFlags(item->flags() | Qt::ItemIsEditable | Qt::ItemIsUserCheckable);
        Variant perform = links->Value("PerformTest");
        // A stored value that is not numeric shows as unchecked; the test in front keeps ToBoolean
        // from being called on it.
        SetCheck(item, CalvaneCommon::IsNumeric(perform) && perform.ToBoolean());
        entries::Fill(item, *definition, "TestDefinitionID");
    }
    if (any) {
        // The freshly loaded list starts with no entry selected, so the toolbar is worked out
        // again and the buttons that need an entry go off.
        lvwTestDefinitions->clearSelection();
        lvwTestDefinitions->setCurrentItem(nullptr);
        UpdateListToolbar();
    }
}

// Collects key and check mark of each entry from top to bottom, so the order on screen is the
// order handed over. A definition listed twice gives two elements, each with its own mark. Without
// a recordset, a configuration id or a connection nothing is written.
void frmTestConfigEditor::SaveTestDefinitionLinks() {
    auto connection = ActiveConnection();
    if (!mpRecordset || !Present(CurrentConfigurationID) || !connection) return;
    std::vector<TestDefinitionEntry> list;
    for (int i = 0; i < lvwTestDefinitions->topLevelItemCount(); ++i) {
        auto* item = lvwTestDefinitions->topLevelItem(i);
        list.push_back({entries::Key(item), item->checkState(0) == Qt::Checked});
    }
    // One transaction: a failure leaves the stored list as it was.
    RewriteTestDefinitionLinks(*connection, CurrentConfigurationID, list);
}

// Handles the definitions whose entries RemoveSelectedTestDefinition took out. The keys are moved
// to a local copy and the member is emptied first, so a deletion that raises does not leave the
// same keys waiting for the next call.
void frmTestConfigEditor::CheckRemovedTestDefinitions() {
    auto connection = ActiveConnection();
    CalvaneCommon::UnlinkedKeys removed = RemovedTestDefinitions;
    RemovedTestDefinitions = CalvaneCommon::UnlinkedKeys();
    for (const auto& key : removed.Keys()) tspSpecifications->DeleteOrphanedTestDefinition(connection, key);
}

void frmTestConfigEditor::UpdateListToolbar() {
    if (!IsLoaded) return;
    const bool row = CurrentRow();
    // The empty key addresses every button, so this must come before the single buttons are set
    // below. New and Add keep this state because they need no selected entry.
    EnableToolButton(tbrGroupOptions, "", row);
    if (!row) return;
    const int p = entries::SelectedPosition(lvwTestDefinitions);
    const int n = lvwTestDefinitions->topLevelItemCount();
    for (const char* k : {"Open", "Delete", "Copy", "Repeat", "MoveUp", "MoveDown"})
        EnableToolButton(tbrGroupOptions, k, p > 0);
    // The move buttons also depend on the place in the list. With three entries, position 1 allows
    // only MoveDown (1 < 3), position 3 only MoveUp; a single entry allows neither.
    if (p > 0) {
        EnableToolButton(tbrGroupOptions, "MoveUp", p >= 2);
        EnableToolButton(tbrGroupOptions, "MoveDown", p < n);
    }
}

// Errors of the commands called here end in this handler and are shown, so the commands themselves
// may simply raise. A key that matches none of the names only refreshes the toolbar.
void frmTestConfigEditor::ClickListButton(const std::string& key) {
    try {
        if (!CurrentRow()) return;
        if (key == "New") AddNewTestDefinition();
        else if (key == "Add") AddExistingTestDefinition();
        else if (key == "Open") EditSelectedTestDefinition();
        else if (key == "Delete") RemoveSelectedTestDefinition();
        else if (key == "Copy") CopySelectedTestDefinition();
        else if (key == "Repeat") RepeatSelectedTestDefinition();
        else if (key == "MoveUp") MoveSelectedTestDefinition(-1);
        else if (key == "MoveDown") MoveSelectedTestDefinition(+1);
        UpdateListToolbar();
    } catch (...) {
        CalvaneCommon::ShowErrorMessage();
    }
}

// The position counts from 1. One outside the list leaves the selection as it is and still updates
// the toolbar.
void frmTestConfigEditor::ClickListEntry(int position) {
    if (position > 0 && position <= lvwTestDefinitions->topLevelItemCount()) {
        auto* item = lvwTestDefinitions->topLevelItem(position - 1);
        lvwTestDefinitions->setCurrentItem(item);
        item->setSelected(true);
    }
    UpdateListToolbar();
}

// Common last step of adding, creating, copying and repeating. The definition must stand on its
// row, because the entry's texts are read from it. The new entry goes to the end, checked and
// selected, and the configuration counts as modified.
void frmTestConfigEditor::AppendEntry(data::Recordset& definition) {
    auto* item = new QTreeWidgetItem(lvwTestDefinitions);
    item->setFlags(item->flags() | Qt::ItemIsEditable | Qt::ItemIsUserCheckable);
    SetCheck(item, true);
    entries::Fill(item, definition, "TestDefinitionID");
    lvwTestDefinitions->setCurrentItem(item);
    item->setSelected(true);
    lvwTestDefinitions->setFocus();
    MarkModified();
}

void frmTestConfigEditor::AddExistingTestDefinition() {
    Variant selected;
    {
        // The picker lives only in this block; the chosen id is copied out, and the window is gone
        // before the definition is opened.
        frmSelectKeyedRecord picker;
        picker.IDField = "TestDefinitionID";
        automation::Array captions, fields;
        captions.items = {Variant("Label"), Variant("Date Created"), Variant("Date Modified")};
        fields.items = {Variant("Label"), Variant("DateCreated"), Variant("DateModified")};
        picker.ColumnCaptions = Variant(captions);
        picker.ColumnFields = Variant(fields);
        picker.CalvaneType = CurrentStationType;
        picker.DataSource = "[Test Definition]";
        picker.Options = static_cast<int32_t>(CommandType::Table);
        picker.ActiveConnection = ActiveConnection();
        picker.ShowModal();
        if (picker.Cancel()) return;
        // The user can ask for a new definition from within the picker, which then takes the same
        // path as the New button.
        if (picker.AddNew()) {
            AddNewTestDefinition();
            return;
        }
        selected = picker.SelectedID;
    }
    if (selected.IsNull()) return;
    if (auto definition = OpenTestDefinition(selected, CursorType::Dynamic, LockType::ReadOnly))
        AppendEntry(*definition);
}

void frmTestConfigEditor::AddNewTestDefinition() {
    auto window = RequireEditorWindow("frmTestDefEditor", "Calvane.frmTestConfigEditor");
    auto rs = OpenTestDefinition(std::nullopt, CursorType::Dynamic, LockType::Pessimistic);
    if (!rs) return;
    rs->AddNew();
    if (Present(CurrentStationType)) rs->SetValue("CalvaneID", CurrentStationType);
    window->SetRecordset(rs);
    window->ShowModal();
    if (window->Cancel()) {
        // A cancelled editor may leave the new row pending. It is discarded only while the
        // recordset is open and still adding, since otherwise there is no pending row to cancel.
        if (rs->State() == data::ObjectState::Open && rs->Mode() == data::EditMode::Add) rs->CancelUpdate();
        return;
    }
    // The key has to be read before the window is released. Editor and pessimistic recordset are
    // both let go before the new row is opened again read-only for the list.
    Variant id = window->Key();
    window.reset();
    rs.reset();
    if (auto definition = OpenTestDefinition(id, CursorType::Dynamic, LockType::ReadOnly)) AppendEntry(*definition);
}

// The editor works on the recordset opened here, so after it closes the entry can be refilled from
// the same row. The configuration is not marked as modified, because the entry's key, place and
// check mark stay the same.
void frmTestConfigEditor::EditSelectedTestDefinition() {
    QTreeWidgetItem* entry = SelectedEntry();
    if (!entry) return;
    auto window = RequireEditorWindow("frmTestDefEditor", "Calvane.frmTestConfigEditor");
    auto rs = OpenTestDefinition(entries::Key(entry), CursorType::Dynamic, LockType::Pessimistic);
    if (!rs) return;
    window->SetRecordset(rs);
    window->ShowModal();
    if (window->Cancel()) return;
    if (CalvaneCommon::Positioned(rs.get())) entries::Fill(entry, *rs, "TestDefinitionID");
    lvwTestDefinitions->setFocus();
}

void frmTestConfigEditor::RemoveSelectedTestDefinition() {
    QTreeWidgetItem* entry = SelectedEntry();
    if (!entry) return;
    if (ui::MsgBox("Remove '" + ui::S(entry->text(0)) + "' from the current test configuration?", ui::Buttons::YesNo,
                   ui::Icon::Question, "Delete Test Definition") != ui::Answer::Yes)
        return;
    // The key must be noted before the entry is deleted. Only the list changes now; the definition
    // itself is left to CheckRemovedTestDefinitions.
    RemovedTestDefinitions.Add(entries::Key(entry));
    delete entry;
    lvwTestDefinitions->setFocus();
    MarkModified();
}

void frmTestConfigEditor::CopySelectedTestDefinition() {
    QTreeWidgetItem* entry = SelectedEntry();
    if (!entry) return;
    Variant copy = tspSpecifications->CopyTestDefinition(ActiveConnection(), entries::Key(entry));
    if (!Present(copy)) return;
    auto definition = OpenTestDefinition(copy, CursorType::Dynamic, LockType::ReadOnly);
    if (!definition) return;
    AppendEntry(*definition);
    // AppendEntry has selected the copy at the end of the list; the selection goes back to the
    // original.
    lvwTestDefinitions->setCurrentItem(entry);
    entry->setSelected(true);
}

// Adds a second entry with the same key, so both stand for one stored definition, whereas
// CopySelectedTestDefinition creates a definition with a key of its own.
void frmTestConfigEditor::RepeatSelectedTestDefinition() {
    QTreeWidgetItem* entry = SelectedEntry();
    if (!entry) return;
    if (auto definition = OpenTestDefinition(entries::Key(entry), CursorType::Dynamic, LockType::ReadOnly))
        AppendEntry(*definition);
}

void frmTestConfigEditor::MoveSelectedTestDefinition(int step) {
    const auto [a, b] = entries::MoveSelected(lvwTestDefinitions, step, true);
    if (!b) return;
    // The swap exchanges the visible marks but not the remembered ones. If a checked and an
    // unchecked entry change places, both would differ from their remembered mark, and the next
    // change signal would look like a click.
    for (auto* item : {a, b}) item->setData(0, kCheckRole, item->checkState(0) == Qt::Checked);
    // The items stay where they are and only their contents move, so the selection has to follow
    // to b, which now holds the moved entry.
    lvwTestDefinitions->setCurrentItem(b);
    b->setSelected(true);
    lvwTestDefinitions->setFocus();
    MarkModified();
}

// Stores a label typed into the list in the selected entry's definition and returns whether that
// worked. When the row cannot be opened or the update raises, the entry gets its last shown label
// back.
bool frmTestConfigEditor::EndListLabelEdit(const std::string& newText) {
    QTreeWidgetItem* entry = SelectedEntry();
    bool accepted = false;
    Variant key = entries::Key(entry);
    try {
        if (entry) {
            auto rs = OpenTestDefinition(key, CursorType::Dynamic, LockType::Pessimistic);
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
    // Every entry of the same test definition shows the new label.
    for (int i = 0; i < lvwTestDefinitions->topLevelItemCount(); ++i) {
        auto* item = lvwTestDefinitions->topLevelItem(i);
        if (entries::Key(item).ToString() == key.ToString()) entries::SetLabel(item, newText);
    }
    return true;
}

// Unlike SetCheck this leaves signals on and the remembered mark alone, so ListItemChanged can see
// a difference and treat it as the user's click.
void frmTestConfigEditor::SetEntryChecked(int position, bool checked) {
    if (position < 1 || position > lvwTestDefinitions->topLevelItemCount()) return;
    lvwTestDefinitions->topLevelItem(position - 1)->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
}

// A change signal does not say what changed, so the entry is compared with what it showed last:
// first the check mark, then the label. If neither differs there is nothing to do.
void frmTestConfigEditor::ListItemChanged(QTreeWidgetItem* item, int column) {
    if (listFilling_ || column != 0) return;
    const bool checked = item->checkState(0) == Qt::Checked;
    if (item->data(0, kCheckRole).toBool() != checked) {
        // Remembering the mark changes the item and can signal again. The nested call then finds
        // both marks equal and does not count the edit twice.
        item->setData(0, kCheckRole, checked);
        // A new check mark is an edit of the configuration like any other:
        // the save question and the Update button must know of it.
        MarkModified();
        return;
    }
    std::string text = ui::S(item->text(0));
    if (text == entries::ShownLabel(item)) return;
    // EndListLabelEdit works on the selected entry, so the edited one must be selected first.
    lvwTestDefinitions->setCurrentItem(item);
    item->setSelected(true);
    EndListLabelEdit(text);
}

}  // namespace calvane
