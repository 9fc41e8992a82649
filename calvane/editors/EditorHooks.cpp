/*
 * Fills the SpecificationsHooks() slots with functions that open the record picker, the copy
 * method dialog and the registered editor windows. The catalog code can thus ask for a window
 * without including its class; settings and results cross over in plain structs.
 */
#include "calvane/editors/EditorHooks.h"

#include "calvane/editors/CalvaneCommon.h"
#include "calvane/editors/frmCopyMethod.h"
#include "calvane/editors/frmSelectKeyedRecord.h"

namespace calvane {

void InstallSpecificationsWindows() {
    auto& hooks = SpecificationsHooks();
    hooks.keyedRecordPicker = [](const KeyedRecordPickerSettings& s) {
        frmSelectKeyedRecord picker;
        picker.IDField = s.KeyField;
        automation::Array captions, fields;
        for (const auto& c : s.ColumnLabels) captions.items.emplace_back(c);
        for (const auto& f : s.ColumnFields) fields.items.emplace_back(f);
        picker.ColumnCaptions = Variant(captions);
        picker.ColumnFields = Variant(fields);
        picker.CalvaneType = s.CalvaneID;
        picker.DataSource = s.RecordSource;
        picker.Options = static_cast<int32_t>(s.CommandType);
        picker.ActiveConnection = s.ActiveConnection;
        picker.ShowModal();
        KeyedRecordPickerResult r;
        r.Cancel = picker.Cancel();
        r.AddNew = picker.AddNew();
        r.SelectedID = picker.SelectedID;
        return r;
    };
    hooks.copyMethod = []() -> std::optional<bool> {
        frmCopyMethod dialog;
        dialog.ShowModal();
        // An empty optional means the user cancelled, which stays distinct from false, the answer
        // for a copy that is not deep.
        if (dialog.Cancel()) return std::nullopt;
        return dialog.DeepCopy();
    };
    hooks.editor = [](const std::string& formName) { return CreateEditorWindow(formName); };
}

namespace {
// The initializer of this constant runs the installation during static initialization; its value
// is not used.
[[maybe_unused]] const bool installed = [] {
    InstallSpecificationsWindows();
    return true;
}();
}  // namespace

}  // namespace calvane
