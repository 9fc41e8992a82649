#pragma once
// What Specifications drives but does not own: the keyed-record picker, the
// copy method question, the record editor windows and the engine's model
// objects. Their owners (the editors, the engine) install them when the
// library is loaded (SpecificationsHooks, TestCatalog.h); a call whose window
// or class is not installed raises an error naming it. Below both the catalog
// and the engine's loading of it, so neither includes the other.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/automation/object.h"
#include "platform/automation/variant.h"
#include "platform/data/data.h"

namespace calvane {

using automation::Variant;
class Specifications;

// The keyed-record picker (frmSelectKeyedRecord): the settings it is given
// and the three results read back.
struct KeyedRecordPickerSettings {
    std::string KeyField;
    std::vector<std::string> ColumnLabels, ColumnFields;
    Variant CalvaneID;
    std::string RecordSource;
    data::CommandType CommandType = data::CommandType::Table;
    std::shared_ptr<data::Connection> ActiveConnection;
};
struct KeyedRecordPickerResult {
    bool Cancel = true;
    bool AddNew = false;
    Variant SelectedID;
};

// A record editor window: takes the recordset, is shown modally, then says
// whether it was cancelled and the key of the record.
class RecordEditorWindow {
public:
    virtual ~RecordEditorWindow() = default;
    virtual void SetRecordset(std::shared_ptr<data::Recordset> recordset) = 0;
    virtual void ShowModal() = 0;
    virtual bool Cancel() const = 0;
    virtual Variant Key() const = 0;  // unused for frmTestConfigEditor
};

// An engine model object that loads itself from its row.
class LoadableTest : public virtual automation::Object {
public:
    // group is the loaded group test definition or nullptr (leak test and
    // pressure profile only); connection may be nullptr.
    virtual bool LoadRecord(int32_t id, std::shared_ptr<automation::Object> group,
                            std::shared_ptr<Specifications> specifications,
                            std::shared_ptr<data::Connection> connection) = 0;
};

struct SpecificationsWindows {
    std::function<KeyedRecordPickerResult(const KeyedRecordPickerSettings&)> keyedRecordPicker;
    // frmCopyMethod: nullopt when cancelled, else true for a deep copy.
    std::function<std::optional<bool>()> copyMethod;
    // The editor window of that form name ("frmLeakTestEditor", ...).
    std::function<std::unique_ptr<RecordEditorWindow>(const std::string& formName)> editor;
    // A new engine object of that class ("ExcitationTest", "GroupTestDefinition",
    // "LeakTest", "PressureProfile", "TemperatureProfile").
    std::function<std::shared_ptr<LoadableTest>(const std::string& className)> loader;
};

}  // namespace calvane
