// Specifications: its connection and persistence, record access, the station
// type and names, loading the engine's objects and the editor windows on the
// "Test Specifications" catalog. Row copies are in CatalogCopies.cpp, orphan
// cleanup in CatalogOrphans.cpp. Every value reaches SQL as a bound parameter
// and every Find criterion as a quoted literal.
#include "calvane/engine/TestCatalog.h"

#include <cmath>

#include "calvane/Calvane.h"
#include "calvane/database/DatabaseSettings.h"
#include "calvane/database/frmDatabaseLogin.h"
#include "calvane/engine/CatalogLoading.h"
#include "calvane/engine/CatalogSupport.h"
#include "instrumentation/ComErrors.h"
#include "platform/automation/error.h"
#include "platform/automation/registry.h"
#include "platform/ui/ui.h"

namespace calvane {

using data::CommandType;
using data::CursorType;
using data::LockType;
using data::Recordset;

// The hooks are built on the first call and shared by the whole process. They are returned by
// reference so that a program can install its own windows. Only the loader is set here, and the
// members below test each hook before they call it.
SpecificationsWindows& SpecificationsHooks() {
    static SpecificationsWindows hooks = [] {
        SpecificationsWindows h;
        h.loader = NewCatalogObject;
        return h;
    }();
    return hooks;
}

namespace {
// The constructor, InitProperties and both persistence members take their default from here, so
// the four can't drift apart.
std::string DefaultString() { return DefaultConnectionString("Test Specifications"); }
}  // namespace

Specifications::Specifications() : connectionString_(DefaultString()) {}

// Raises an event instead of showing a box, which leaves it to the client how the message appears.
// OpenKeyedRecord shows its messages itself.
void Specifications::Inform(const std::string& prompt, int32_t buttons, const std::string& title) {
    MessageInformation.Raise(prompt, buttons, title);
}

// ---- Connection and persistence

void Specifications::SetConnectionString(const std::string& value) {
    // Setting the same text again raises no PropertyChanged.
    if (value == connectionString_) return;
    connectionString_ = value;
    PropertyChanged("ConnectionString");
}

// The dialog works on its own connection string, and the result is taken only when it wasn't
// cancelled. It goes through SetConnectionString, so a real change is announced.
void Specifications::DatabaseSetupDialog() {
    frmDatabaseLogin dlg;
    dlg.SetConnectionString(connectionString_);
    dlg.SetHideSkipDialog(true);
    dlg.Load();
    dlg.SetCaption("Test Specifications");
    dlg.ShowModal();
    if (!dlg.Cancel()) SetConnectionString(dlg.ConnectionString());
}

std::shared_ptr<data::Connection> Specifications::OpenDatabaseConnection(bool* skipLoginDialog) {
    // The namespace qualifier is needed: inside this member the plain name would find the member
    // itself and not the free function.
    return calvane::OpenDatabaseConnection(ClassName(), "Test Specifications", connectionString_, remembered_,
                                           skipLoginDialog);
}

// Writes the fields directly, so a fresh object raises no PropertyChanged.
void Specifications::InitProperties() {
    connectionString_ = DefaultString();
    currentCalvaneType_ = Variant::Null();
    editCounter_ = 0;
}

void Specifications::ReadProperties(const automation::PropertyBag& bag) {
    // Each property has its own ResumeNext, so an error in reading one doesn't stop the other from
    // being read.
    automation::ResumeNext(
        [&] { connectionString_ = bag.ReadProperty("ConnectionString", DefaultString()).ToString(); });
    automation::ResumeNext([&] { currentCalvaneType_ = bag.ReadProperty("CurrentCalvaneType", Variant::Null()); });
}

void Specifications::WriteProperties(automation::PropertyBag& bag) {
    // The defaults here have to match those in ReadProperties. A bag that leaves out a value equal
    // to its default would otherwise give back a different one.
    automation::ResumeNext(
        [&] { bag.WriteProperty("ConnectionString", StringToPersist(connectionString_), DefaultString()); });
    automation::ResumeNext([&] { bag.WriteProperty("CurrentCalvaneType", currentCalvaneType_, Variant::Null()); });
}

// ---- Record access

std::shared_ptr<Recordset> Specifications::OpenTestRecord(std::shared_ptr<data::Connection> connection,
                                                          const std::string& dataSource, const std::string& idField,
                                                          std::optional<Variant> id, bool readOnly) {
    // An id that is given but missing ends here, before the table is opened. No id at all is a
    // different case: it brings up the picker below.
    if (id && catalog::Missing(*id)) return nullptr;
    // Reading takes a static, read-only cursor; editing takes a dynamic one with pessimistic
    // locking. The table is opened before the picker is shown because a new record is added to
    // this same recordset.
    auto rs = catalog::OpenTable(connection, dataSource, readOnly ? CursorType::Static : CursorType::Dynamic,
                        readOnly ? LockType::ReadOnly : LockType::Pessimistic);
    Variant key;
    if (!id) {
        auto& picker = SpecificationsHooks().keyedRecordPicker;
        if (!picker) catalog::NothingNamed("window", "frmSelectKeyedRecord");
        KeyedRecordPickerSettings s;
        s.KeyField = idField;
        s.ColumnLabels = {"Label", "Date Created", "Date Modified"};
        s.ColumnFields = {"Label", "DateCreated", "DateModified"};
        s.CalvaneID = currentCalvaneType_;
        s.RecordSource = dataSource;
        s.CommandType = CommandType::Table;
        s.ActiveConnection = connection;
        KeyedRecordPickerResult r = picker(s);
        if (r.Cancel) return nullptr;
        // The recordset is returned on its new row, which isn't saved here; that is left to the
        // caller.
        if (r.AddNew) {
            rs->AddNew();
            return rs;
        }
        key = r.SelectedID;
    } else {
        key = *id;
    }
    // Also catches a picker that came back without Cancel, AddNew or a selected key.
    if (catalog::Missing(key)) return nullptr;
    // An empty table is handled first, since MoveFirst raises an error when there is no record.
    if (catalog::Empty(*rs)) {
        Inform(dataSource + " contains no test records.", catalog::kCritical, "No Test Found");
        return nullptr;
    }
    // Find searches forward from the current row, so the search has to start at the first one.
    rs->MoveFirst();
    rs->Find(catalog::Criterion(idField, key), 0, data::SearchDirection::Forward);
    // A Find without a match leaves the recordset at its end.
    if (rs->EOF_()) {
        Inform("No record with " + idField + " = " + key.ToString() + " was found in " + dataSource, catalog::kCritical,
               "Test Not Found");
        return nullptr;
    }
    return rs;
}

// Defines a member that fixes the table and key field and passes the rest to OpenTestRecord. All
// of them therefore share its rules: no id shows the picker, and null means cancelled, missing or
// not found.
#define CALVANE_OPEN_MEMBER(Name, Table, Key)                                                              \
    std::shared_ptr<Recordset> Specifications::Name(std::shared_ptr<data::Connection> connection,          \
                                                    std::optional<Variant> id, bool readOnly) {            \
        return OpenTestRecord(std::move(connection), Table, Key, std::move(id), readOnly);                 \
    }
CALVANE_OPEN_MEMBER(OpenDUTTestDefinitionRecord, "[DUT Test Definition]", "DUTTestDefinitionID")
CALVANE_OPEN_MEMBER(OpenExcitationTestRecord, "[Excitation Test]", "ExcitationTestID")
CALVANE_OPEN_MEMBER(OpenGroupTestDefinitionRecord, "[Group Test Definition]", "GroupTestDefinitionID")
CALVANE_OPEN_MEMBER(OpenLeakTestRecord, "[Leak Test]", "LeakTestID")
CALVANE_OPEN_MEMBER(OpenPressureProfileRecord, "[Pressure Profile]", "PressureProfileID")
CALVANE_OPEN_MEMBER(OpenTemperatureProfileRecord, "[Temperature Profile]", "TemperatureProfileID")
CALVANE_OPEN_MEMBER(OpenTemperatureReferenceTestRecord, "[Temperature Reference Test]", "TemperatureReferenceTestID")
CALVANE_OPEN_MEMBER(OpenTestConfigurationRecord, "[Test Configuration]", "TestConfigurationID")
CALVANE_OPEN_MEMBER(OpenTestDefinitionRecord, "[Test Definition]", "TestDefinitionID")
#undef CALVANE_OPEN_MEMBER

std::shared_ptr<Recordset> Specifications::OpenKeyedRecord(std::shared_ptr<data::Connection> connection,
                                                           const std::string& dataSource, const std::string& idField,
                                                           const Variant& id, CursorType cursor, LockType lock) {
    // Unlike OpenTestRecord this never shows a picker, so an id is required, even when the key
    // field is empty and the id isn't used.
    if (!connection || catalog::Missing(id)) return nullptr;
    auto rs = catalog::OpenTable(connection, dataSource, cursor, lock);
    // Without a key field the caller gets the whole table, with no search and no message when it
    // is empty.
    if (idField.empty()) return rs;
    if (catalog::Empty(*rs)) {
        ui::MsgBox(dataSource + " contains no test records.", ui::Buttons::OK, ui::Icon::Critical, "No Test Found");
        return nullptr;
    }
    rs->MoveFirst();
    rs->Find(catalog::Criterion(idField, id), 0, data::SearchDirection::Forward);
    if (rs->EOF_()) {
        ui::MsgBox("No record with " + idField + " = " + id.ToString() + " was found in " + dataSource,
                   ui::Buttons::OK, ui::Icon::Critical, "Test Not Found");
        return nullptr;
    }
    return rs;
}

// ---- Station type and names

void Specifications::SetCurrentCalvaneType(std::shared_ptr<data::Connection> connection, const Variant& calvaneType) {
    // A missing type clears the current one without opening the table.
    if (catalog::Missing(calvaneType)) {
        currentCalvaneType_ = Variant::Null();
        return;
    }
    auto rs = catalog::OpenTable(connection, "[Test Station]", CursorType::Static, LockType::ReadOnly);
    // Cleared before the search, so that an empty table or an unknown type leaves Null and not the
    // previous station type.
    currentCalvaneType_ = Variant::Null();
    if (catalog::Empty(*rs)) {
        Inform("[Test Station] contains no station types.", catalog::kCritical, "No Station Type");
    } else {
        rs->MoveFirst();
        // A numeric value is searched as the key and anything else as the label: 3 looks for
        // CalvaneID 3, "Bench" for that label.
        if (calvaneType.IsNumeric())
            rs->Find(catalog::Criterion("CalvaneID", calvaneType));
        else
            rs->Find(catalog::Criterion("Label", Variant(calvaneType.ToString())));
        // The key from the row is stored even when the type was given by its label, because the
        // pickers and queries below filter by key.
        if (!rs->EOF_()) currentCalvaneType_ = rs->Value("CalvaneID");
    }
    rs->Close();
    PropertyChanged("CurrentCalvaneType");
}

namespace {
// Answers "Invalid" for a key that isn't a usable number, a key without a row and a row whose
// label is Null. Errors in the query take another way, through ComErrors with the caller's source
// and member name.
std::string LabelByKey(const std::shared_ptr<data::Connection>& cn, const std::string& sql, const Variant& key,
                       const std::string& source, const std::string& member) {
    std::string result = "Invalid";
    if (!catalog::NumericKey(key)) return result;
    double k = key.ToDouble();
    // Only whole numbers within plus or minus 2147483647 pass, which keeps the cast to int32_t
    // below defined. 2.5 and 3000000000 both answer "Invalid" without a query.
    if (!std::isfinite(k) || k != std::floor(k) || std::fabs(k) > 2147483647.0) return result;
    try {
        // Raised inside the try block so that an absent connection is reported in the same way as
        // a failed query.
        if (!cn) automation::Raise(automation::OBJECT_NOT_SET_HR, source, "Object variable or With block variable not set");
        auto rs = cn->Query(sql, {Variant(static_cast<int32_t>(k))});
        if (!catalog::Empty(*rs)) {
            rs->MoveFirst();
            Variant label = rs->Value("Label");
            if (!label.IsNull()) result = label.ToString();
        }
    } catch (...) {
        instrumentation::ComErrors::RaiseError(source, member);
    }
    return result;
}
}  // namespace

std::string Specifications::GetCalvaneName(std::shared_ptr<data::Connection> connection, const Variant& key) {
    return LabelByKey(connection, "SELECT [Label] FROM [Test Station] WHERE [CalvaneID] = ?;", key, ClassName(),
                      "GetCalvaneName");
}

std::string Specifications::GetPressureUnitsName(std::shared_ptr<data::Connection> connection, const Variant& key) {
    return LabelByKey(connection, "SELECT [Label] FROM [Pressure Units] WHERE [Key] = ?;", key, ClassName(),
                      "GetPressureUnitsName");
}

Variant Specifications::GetCurrentCalvaneType(std::shared_ptr<data::Connection> connection) {
    // Null means that no station type is chosen; a stored key that is no longer in the table gives
    // "Invalid" instead.
    if (catalog::Missing(currentCalvaneType_)) return Variant::Null();
    return Variant(GetCalvaneName(std::move(connection), currentCalvaneType_));
}

// ---- Loading

std::shared_ptr<LoadableTest> Specifications::Load(const std::string& className, int32_t id,
                                                   std::shared_ptr<automation::Object> group,
                                                   std::shared_ptr<data::Connection> connection) {
    // An absent loader or an unknown class name is reported through NothingNamed, while a record
    // that doesn't load gives null. Callers can thus tell a setup error from missing data.
    auto& loader = SpecificationsHooks().loader;
    if (!loader) catalog::NothingNamed("test class", className);
    auto object = loader(className);
    if (!object) catalog::NothingNamed("test class", className);
    // shared_from_this requires this catalog to be owned by a shared_ptr; on a plain stack object
    // it throws. The loaded object receives the catalog as the source of its records.
    auto self = std::dynamic_pointer_cast<Specifications>(shared_from_this());
    // The object is dropped when loading fails, so a partly filled one doesn't reach the caller.
    if (!object->LoadRecord(id, std::move(group), self, std::move(connection))) return nullptr;
    return object;
}

std::shared_ptr<LoadableTest> Specifications::LoadExcitationTest(int32_t id, std::shared_ptr<data::Connection> cn) {
    return Load("ExcitationTest", id, nullptr, std::move(cn));
}
std::shared_ptr<LoadableTest> Specifications::LoadGroupTestDefinition(int32_t id,
                                                                      std::shared_ptr<data::Connection> cn) {
    return Load("GroupTestDefinition", id, nullptr, std::move(cn));
}
std::shared_ptr<LoadableTest> Specifications::LoadLeakTest(int32_t id, std::shared_ptr<automation::Object> group,
                                                           std::shared_ptr<data::Connection> cn) {
    return Load("LeakTest", id, std::move(group), std::move(cn));
}
std::shared_ptr<LoadableTest> Specifications::LoadPressureProfile(int32_t id,
                                                                  std::shared_ptr<automation::Object> group,
                                                                  std::shared_ptr<data::Connection> cn) {
    return Load("PressureProfile", id, std::move(group), std::move(cn));
}
std::shared_ptr<LoadableTest> Specifications::LoadTemperatureProfile(int32_t id,
                                                                     std::shared_ptr<data::Connection> cn) {
    // The name must stay equal to the one TemperatureProfileClass.cpp registers. A profile belongs
    // to no group, hence the null.
    return Load("TemperatureProfile", id, nullptr, std::move(cn));
}

// ---- Editing

namespace {
// Doesn't return null: both an absent hook and an unknown form name go to NothingNamed with the
// form's name.
std::unique_ptr<RecordEditorWindow> CreateEditor(const std::string& formName) {
    auto& editor = SpecificationsHooks().editor;
    if (!editor) catalog::NothingNamed("editor window", formName);
    auto window = editor(formName);
    if (!window) catalog::NothingNamed("editor window", formName);
    return window;
}

// The edit counter is lowered while a window is shown and restored when it
// closes, also when the window raises.
class EditCount {
public:
    // Counts downward, so one open window makes a counter of 0 into -1 and a nested one makes it
    // -2.
    explicit EditCount(int32_t& counter) : counter_(counter) { --counter_; }
    ~EditCount() { ++counter_; }
    // A copy would raise the counter a second time on destruction, so copying is ruled out.
    EditCount(const EditCount&) = delete;
    EditCount& operator=(const EditCount&) = delete;

private:
    // Held by reference, so the counter has to outlive this object.
    int32_t& counter_;
};
}  // namespace

Variant Specifications::EditRecord(std::shared_ptr<data::Connection>, std::shared_ptr<Recordset> rs,
                                   const std::string& formName, bool counts) {
    // A null recordset means that the picker was cancelled or nothing was found, and no window is
    // created for it.
    if (!rs) return Variant::Null();
    auto window = CreateEditor(formName);
    bool cancel = true;
    {
        // The optional stays empty for an editor that doesn't count, which leaves the counter
        // alone. The inner block ends the count as soon as the window has closed.
        std::optional<EditCount> count;
        if (counts) count.emplace(editCounter_);
        window->SetRecordset(rs);
        window->ShowModal();
        cancel = window->Cancel();
    }
    // Null tells the caller that the edit was cancelled; otherwise the key of the edited or newly
    // added record is returned.
    return cancel ? Variant::Null() : window->Key();
}

// The editor windows of the test parts count toward IsEditingTest; the test
// definition editor does not.
#define CALVANE_EDIT_MEMBER(Name, Open, Form, Counts)                                                        \
    Variant Specifications::Name(std::shared_ptr<data::Connection> connection, std::optional<Variant> id) { \
        auto rs = Open(connection, std::move(id), false);                                                    \
        return EditRecord(connection, rs, Form, Counts);                                                     \
    }
// These members open their record for writing. Without an id the picker comes first, and
// cancelling it makes the result Null.
CALVANE_EDIT_MEMBER(EditDUTTestDefinition, OpenDUTTestDefinitionRecord, "frmDUTTestDefinition", true)
CALVANE_EDIT_MEMBER(EditExcitationTest, OpenExcitationTestRecord, "frmExcitationTestEditor", true)
CALVANE_EDIT_MEMBER(EditGroupTestDefinition, OpenGroupTestDefinitionRecord, "frmGroupTestDefinition", true)
CALVANE_EDIT_MEMBER(EditLeakTest, OpenLeakTestRecord, "frmLeakTestEditor", true)
CALVANE_EDIT_MEMBER(EditPressureProfile, OpenPressureProfileRecord, "frmPressureProfile", true)
CALVANE_EDIT_MEMBER(EditTemperatureProfile, OpenTemperatureProfileRecord, "frmTemperatureProfile", true)
CALVANE_EDIT_MEMBER(EditTemperatureReferenceTest, OpenTemperatureReferenceTestRecord, "frmTempRefTestEditor", true)
CALVANE_EDIT_MEMBER(EditTestDefinition, OpenTestDefinitionRecord, "frmTestDefEditor", false)
#undef CALVANE_EDIT_MEMBER

void Specifications::EditTestConfigurations(std::shared_ptr<data::Connection> connection, std::optional<Variant> id) {
    // No id means editing the whole list, whereas an id that is given but missing does nothing.
    if (id && catalog::Missing(*id)) return;
    std::string sql = "SELECT * FROM [Test Configuration]";
    std::vector<Variant> parameters;
    // Limits the list to the current station type; when none is set, the configurations of all
    // stations are listed.
    if (catalog::NumericKey(currentCalvaneType_)) {
        sql += " WHERE CalvaneID=?";
        parameters.push_back(currentCalvaneType_);
    }
    auto rs = std::make_shared<Recordset>();
    // The cursor location has to be set before Open, as it can't be changed on an open recordset.
    rs->Location = data::CursorLocation::Client;
    rs->Open(sql, connection, CursorType::Dynamic, LockType::Pessimistic, CommandType::Text, parameters);
    if (id) {
        // An empty list ends the edit only when a certain record was asked for. Without an id the
        // window is still shown on the empty set.
        if (catalog::Empty(*rs)) {
            Inform("[Test Configuration] contains no test records.", catalog::kCritical, "No Test Found");
            return;
        }
        rs->MoveFirst();
        rs->Find(catalog::Criterion("TestConfigurationID", *id));
    }
    auto window = CreateEditor("frmTestConfigEditor");
    // Declared after the window, so on leaving, also through an exception, the counter is restored
    // before the window is destroyed.
    EditCount count(editCounter_);
    window->SetRecordset(rs);
    window->ShowModal();
}

}  // namespace calvane

// Stands outside the namespace, so both names are written in full. It registers the catalog class
// under its ProgID.
AUTOMATION_REGISTER_CLASS(calvane::PROGID_SPECIFICATIONS, calvane::Specifications);
