/*
 * Runs the five toolbar actions on one link between a parent row and a row of another table.
 * RunLinkButton picks the routine by the button's key and stores a returned key in RecordLink,
 * while the routines update the label box themselves. The parent row is only read here, for its
 * station, link key and connection; the saving of RecordLink::key and of the cleared keys is left
 * to the caller. Existing linked rows are reached through OpenLinkedRecord, which also reports an
 * empty table or a missing row.
 */
#include "calvane/editors/RecordLinks.h"

#include <QLineEdit>
#include <QToolBar>

#include "calvane/editors/RecordEditor.h"
#include "calvane/editors/frmSelectKeyedRecord.h"
#include "platform/ui/latin1.h"
#include "platform/ui/ui.h"

namespace calvane {

using data::CommandType;
using data::CursorType;
using data::LockType;
using data::Recordset;

namespace CalvaneCommon {

// Null means that the link should stay as it was: the picker was cancelled, nothing was selected,
// or the selected row could not be opened. A request for a new row is handed to AddLinkedRecord,
// and editor is used only on that path.
Variant SelectLinkedRecord(Recordset& parent, const std::string& table, const std::string& keyField,
                           RecordEditorWindow& editor, QLineEdit* linkText) {
    // The inner block destroys the picker before the selected row is opened, so only the key is
    // carried out of it.
    Variant selected;
    {
        frmSelectKeyedRecord picker;
        picker.IDField = keyField;
        automation::Array captions, fields;
        // Captions and fields pair by position, so a column has to be added at the same place in
        // both arrays.
        captions.items = {Variant("Label"), Variant("Date Created"), Variant("Date Modified")};
        fields.items = {Variant("Label"), Variant("DateCreated"), Variant("DateModified")};
        picker.ColumnCaptions = Variant(captions);
        picker.ColumnFields = Variant(fields);
        picker.CalvaneType = parent.Value("CalvaneID");
        picker.DataSource = table;
        picker.Options = static_cast<int32_t>(CommandType::Table);
        picker.ActiveConnection = parent.ActiveConnection();
        picker.ShowModal();
        if (picker.Cancel()) return Variant::Null();
        if (picker.AddNew()) return AddLinkedRecord(parent, table, keyField, editor, linkText);
        selected = picker.SelectedID;
    }
    if (selected.IsNull()) return Variant::Null();
    // The row is opened again by its key to read its Label. This also keeps a key whose row cannot
    // be found from becoming the link.
    auto rs = OpenLinkedRecord(parent, table, keyField, selected, CursorType::Dynamic, LockType::ReadOnly);
    if (!rs) return Variant::Null();
    if (linkText) linkText->setText(ui::Q(ValueText(rs->Value("Label"))));
    return selected;
}

// The recordset is shared with the editor window, so after the dialog closes its current row
// supplies the Label. A cancelled editor gives Null and leaves linkText untouched.
Variant AddLinkedRecord(Recordset& parent, const std::string& table, const std::string& keyField,
                        RecordEditorWindow& editor, QLineEdit* linkText) {
    Variant result = Variant::Null();
    Variant station = parent.Value("CalvaneID");
    auto rs = OpenTableOn(parent.ActiveConnection(), table, CursorType::Dynamic, LockType::Pessimistic);
    rs->AddNew();
    // An Empty station is stored as Null, so the new row either carries the parent's station or
    // none.
    rs->SetValue("CalvaneID", Present(station) ? station : Variant::Null());
    editor.SetRecordset(rs);
    editor.ShowModal();
    if (!editor.Cancel()) {
        if (linkText) linkText->setText(ui::Q(ValueText(rs->Value("Label"))));
        // The editor's key property, by the key field's name.
        auto* window = dynamic_cast<RecordEditor*>(&editor);
        // A window that is not a RecordEditor makes the cast yield null, and its Key() is used
        // instead.
        result = window ? window->Property(keyField) : editor.Key();
    } else if (rs->State() == data::ObjectState::Open && rs->Mode() == data::EditMode::Add) {
        // A cancelled editor has discarded the new row; make sure nothing of
        // it stays pending whatever way the window went.
        rs->CancelUpdate();
    }
    return result;
}

void EditLinkedRecord(Recordset& parent, const std::string& table, const std::string& keyField,
                      const Variant& linkKey, RecordEditorWindow& editor) {
    if (!Present(linkKey)) return;
    auto rs = OpenLinkedRecord(parent, table, keyField, linkKey, CursorType::Dynamic, LockType::Pessimistic);
    if (!rs) return;
    editor.SetRecordset(rs);
    editor.ShowModal();
}

// The prompt starts with the present label. The box is changed only after Update returns, so an
// exception from the write leaves the old label on show.
void RenameTestRecord(Recordset& parent, const std::string& table, const std::string& keyField,
                      const Variant& linkKey, QLineEdit* linkText) {
    auto rs = OpenLinkedRecord(parent, table, keyField, linkKey, CursorType::Dynamic, LockType::Pessimistic);
    if (!rs) return;
    std::string answer = ui::InputBoxText("Enter the new label for this test record in " + table,
                                          "Rename Test Record", ValueText(rs->Value("Label")));
    // An empty answer ends here, so a label cannot be blanked through this prompt.
    if (answer.empty()) return;
    rs->SetValue("Label", Variant(answer));
    rs->Update();
    if (linkText) linkText->setText(ui::Q(answer));
}

void UnlinkedKeys::Add(const Variant& key) {
    std::string text = key.ToString();
    if (index_.count(text)) return;
    // The size is taken before the push, so it is the position the key is about to get. Adding 7,
    // 9, 7 leaves keys_ as 7, 9 and index_ as "7" to 0 and "9" to 1.
    index_[text] = keys_.size();
    keys_.push_back(key);
}

void ClearLinkedRecord(Variant& linkKey, QLineEdit* linkText, UnlinkedKeys& unlinked) {
    if (linkKey.IsNull()) return;
    try {
        // The key has to be recorded before it is set to Null below, since linkKey is the caller's
        // own variable.
        unlinked.Add(linkKey);
    } catch (...) {
    }
    linkKey = Variant::Null();
    if (linkText) linkText->setText("(none)");
}

Variant ShowLinkedLabel(Recordset& parent, const std::string& table, const std::string& keyField,
                        QLineEdit* linkText) {
    // Set first, so that each early return below leaves the box at "(none)" and not at the label
    // of an earlier row.
    if (linkText) linkText->setText("(none)");
    // keyField names two columns: the link column in the parent row and the key column searched in
    // the linked table. Both must have the same name.
    Variant key = parent.Value(keyField);
    if (!Present(key)) return Variant::Null();
    auto rs = OpenLinkedRecord(parent, table, keyField, key, CursorType::Dynamic, LockType::ReadOnly);
    if (!rs) return Variant::Null();
    if (linkText) linkText->setText(ui::Q(ValueText(rs->Value("Label"))));
    return key;
}

std::shared_ptr<Recordset> OpenLinkedRecord(Recordset& parent, const std::string& table,
                                            const std::string& keyField, const Variant& key, CursorType cursor,
                                            LockType lock) {
    if (!Present(key)) return nullptr;
    auto rs = OpenTableOn(parent.ActiveConnection(), table, cursor, lock);
    if (CalvaneCommon::IsEmptyRecordset(*rs)) {
        ui::MsgBox(table + " contains no test records.", ui::Buttons::OK, ui::Icon::Critical, "No Test Found");
        return nullptr;
    }
    // The search runs forward from the current row, so it has to start at the first one; skipping
    // 0 rows lets that row match too. For LeakTestID and key 12 the criterion is LeakTestID=12. A
    // search without a match ends at EOF.
    rs->MoveFirst();
    // The criterion is evaluated on the rows by the data layer, never pasted into SQL.
    rs->Find(keyField + "=" + data::CriterionLiteral(key), 0, data::SearchDirection::Forward);
    if (rs->EOF_()) {
        ui::MsgBox("No record with " + keyField + " = " + key.ToString() + " was found in " + table,
                   ui::Buttons::OK, ui::Icon::Critical, "Test Not Found");
        return nullptr;
    }
    return rs;
}

}  // namespace CalvaneCommon

void RunLinkButton(const std::string& buttonKey, Recordset* parent, RecordLink& link,
                   CalvaneCommon::UnlinkedKeys& unlinked) {
    if (!CalvaneCommon::Positioned(parent)) return;
    // The window is created only when a branch calls this, so Rename and Delete never build an
    // editor.
    auto editor = [&link] { return RequireEditorWindow(link.editorForm, "Calvane.Specifications"); };
    if (buttonKey == "New") {
        auto window = editor();
        Variant key = CalvaneCommon::AddLinkedRecord(*parent, link.table, link.keyField, *window, link.text);
        // A Null result keeps the earlier link, so cancelling the editor does not unlink the row.
        if (!key.IsNull()) link.key = key;
    } else if (buttonKey == "Select") {
        auto window = editor();
        Variant key = CalvaneCommon::SelectLinkedRecord(*parent, link.table, link.keyField, *window, link.text);
        if (!key.IsNull()) link.key = key;
    } else if (buttonKey == "Open") {
        auto window = editor();
        CalvaneCommon::EditLinkedRecord(*parent, link.table, link.keyField, link.key, *window);
    } else if (buttonKey == "Rename") {
        CalvaneCommon::RenameTestRecord(*parent, link.table, link.keyField, link.key, link.text);
    } else if (buttonKey == "Delete") {
        // Delete only clears the link and notes its key in unlinked; the linked row itself stays
        // in its table.
        CalvaneCommon::ClearLinkedRecord(link.key, link.text, unlinked);
    }
}

QToolBar* MakeLinkToolbar(QWidget* parent, const std::string& name,
                          std::function<void(const std::string& key)> onButton) {
    // These keys must match the strings compared in RunLinkButton, where an unknown key does
    // nothing.
    return MakeButtonToolbar(parent, name,
                             {{"New", "New"}, {"Select", "Select"}, {"Open", "Open"}, {"Rename", "Rename"},
                              {"Delete", "Delete"}},
                             std::move(onButton));
}

}  // namespace calvane
