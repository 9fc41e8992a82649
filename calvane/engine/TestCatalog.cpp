// Specifications: record access, station type, loading, editing, row copies
// and orphan cleanup on the "Test Specifications" catalog. Every value reaches
// SQL as a bound parameter and every Find criterion as a quoted literal; a
// copy or an orphan cascade runs in one transaction.
#include "calvane/engine/TestCatalog.h"

#include <map>
#include <set>

#include <chrono>
#include <cmath>
#include <ctime>

#include "calvane/Calvane.h"
#include "calvane/database/DatabaseSettings.h"
#include "calvane/database/frmDatabaseLogin.h"
#include "calvane/engine/CatalogLoading.h"
#include "instrumentation/ComErrors.h"
#include "platform/automation/error.h"
#include "platform/automation/registry.h"
#include "platform/ui/ui.h"

namespace calvane {

using data::CommandType;
using data::CursorType;
using data::LockType;
using data::Recordset;

SpecificationsWindows& SpecificationsHooks() {
    static SpecificationsWindows hooks = [] {
        SpecificationsWindows h;
        h.loader = NewCatalogObject;
        return h;
    }();
    return hooks;
}

namespace {

constexpr int32_t kCritical = 16;
constexpr int32_t kYesNoQuestion = 36;
constexpr int32_t kYes = 6;
constexpr int32_t kNo = 7;

bool Missing(const Variant& v) { return v.IsEmpty() || v.IsNull(); }
// A key a caller passes: a number, or a text that reads as one.
bool NumericKey(const Variant& v) { return !Missing(v) && v.IsNumeric(); }
bool Empty(const Recordset& rs) { return rs.BOF() && rs.EOF_(); }

std::string Criterion(const std::string& field, const Variant& value) {
    return field + "=" + data::CriterionLiteral(value);
}

automation::Date Now() {
    std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm tm{};
    localtime_r(&t, &tm);
    return automation::Date::FromParts(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                                       tm.tm_sec);
}

std::shared_ptr<Recordset> OpenTable(const std::shared_ptr<data::Connection>& cn, const std::string& table,
                                     CursorType cursor, LockType lock) {
    auto rs = std::make_shared<Recordset>();
    rs->Open(table, cn, cursor, lock, CommandType::Table);
    return rs;
}

// Begins a transaction unless one is running; rolls back what it began when
// it ends without Commit.
class Transaction {
public:
    explicit Transaction(const std::shared_ptr<data::Connection>& cn) : cn_(cn) {
        if (cn_ && cn_->IsOpen() && cn_->TransactionLevel() == 0) {
            cn_->BeginTrans();
            owned_ = true;
        }
    }
    ~Transaction() {
        if (owned_) try {
                cn_->RollbackTrans();
            } catch (...) {
            }
    }
    void Commit() {
        if (owned_) cn_->CommitTrans();
        owned_ = false;
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

private:
    std::shared_ptr<data::Connection> cn_;
    bool owned_ = false;
};

std::string DefaultString() { return DefaultConnectionString("Test Specifications"); }

// The windows and test classes are installed with the library; a name that
// reaches here naming none of them is reported as such.
[[noreturn]] void NothingNamed(const std::string& kind, const std::string& name) {
    automation::Raise(automation::CANNOT_CREATE_OBJECT_HR, "Calvane.Specifications",
                      "There is no " + kind + " named \"" + name + "\".");
}

}  // namespace

Specifications::Specifications() : connectionString_(DefaultString()) {}

void Specifications::Inform(const std::string& prompt, int32_t buttons, const std::string& title) {
    MessageInformation.Raise(prompt, buttons, title);
}

// ---- Connection and persistence

void Specifications::SetConnectionString(const std::string& value) {
    if (value == connectionString_) return;
    connectionString_ = value;
    PropertyChanged("ConnectionString");
}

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
    return calvane::OpenDatabaseConnection(ClassName(), "Test Specifications", connectionString_, remembered_,
                                           skipLoginDialog);
}

void Specifications::InitProperties() {
    connectionString_ = DefaultString();
    currentCalvaneType_ = Variant::Null();
    editCounter_ = 0;
}

void Specifications::ReadProperties(const automation::PropertyBag& bag) {
    automation::ResumeNext(
        [&] { connectionString_ = bag.ReadProperty("ConnectionString", DefaultString()).ToString(); });
    automation::ResumeNext([&] { currentCalvaneType_ = bag.ReadProperty("CurrentCalvaneType", Variant::Null()); });
}

void Specifications::WriteProperties(automation::PropertyBag& bag) {
    automation::ResumeNext(
        [&] { bag.WriteProperty("ConnectionString", StringToPersist(connectionString_), DefaultString()); });
    automation::ResumeNext([&] { bag.WriteProperty("CurrentCalvaneType", currentCalvaneType_, Variant::Null()); });
}

// ---- Record access

std::shared_ptr<Recordset> Specifications::OpenTestRecord(std::shared_ptr<data::Connection> connection,
                                                          const std::string& dataSource, const std::string& idField,
                                                          std::optional<Variant> id, bool readOnly) {
    if (id && Missing(*id)) return nullptr;
    auto rs = OpenTable(connection, dataSource, readOnly ? CursorType::Static : CursorType::Dynamic,
                        readOnly ? LockType::ReadOnly : LockType::Pessimistic);
    Variant key;
    if (!id) {
        auto& picker = SpecificationsHooks().keyedRecordPicker;
        if (!picker) NothingNamed("window", "frmSelectKeyedRecord");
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
        if (r.AddNew) {
            rs->AddNew();
            return rs;
        }
        key = r.SelectedID;
    } else {
        key = *id;
    }
    if (Missing(key)) return nullptr;
    if (Empty(*rs)) {
        Inform(dataSource + " contains no test records.", kCritical, "No Test Found");
        return nullptr;
    }
    rs->MoveFirst();
    rs->Find(Criterion(idField, key), 0, data::SearchDirection::Forward);
    if (rs->EOF_()) {
        Inform("No record with " + idField + " = " + key.ToString() + " was found in " + dataSource, kCritical,
               "Test Not Found");
        return nullptr;
    }
    return rs;
}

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
    if (!connection || Missing(id)) return nullptr;
    auto rs = OpenTable(connection, dataSource, cursor, lock);
    if (idField.empty()) return rs;
    if (Empty(*rs)) {
        ui::MsgBox(dataSource + " contains no test records.", ui::Buttons::OK, ui::Icon::Critical, "No Test Found");
        return nullptr;
    }
    rs->MoveFirst();
    rs->Find(Criterion(idField, id), 0, data::SearchDirection::Forward);
    if (rs->EOF_()) {
        ui::MsgBox("No record with " + idField + " = " + id.ToString() + " was found in " + dataSource,
                   ui::Buttons::OK, ui::Icon::Critical, "Test Not Found");
        return nullptr;
    }
    return rs;
}

// ---- Station type and names

void Specifications::SetCurrentCalvaneType(std::shared_ptr<data::Connection> connection, const Variant& calvaneType) {
    if (Missing(calvaneType)) {
        currentCalvaneType_ = Variant::Null();
        return;
    }
    auto rs = OpenTable(connection, "[Test Station]", CursorType::Static, LockType::ReadOnly);
    currentCalvaneType_ = Variant::Null();
    if (Empty(*rs)) {
        Inform("[Test Station] contains no station types.", kCritical, "No Station Type");
    } else {
        rs->MoveFirst();
        if (calvaneType.IsNumeric())
            rs->Find(Criterion("CalvaneID", calvaneType));
        else
            rs->Find(Criterion("Label", Variant(calvaneType.ToString())));
        if (!rs->EOF_()) currentCalvaneType_ = rs->Value("CalvaneID");
    }
    rs->Close();
    PropertyChanged("CurrentCalvaneType");
}

namespace {
std::string LabelByKey(const std::shared_ptr<data::Connection>& cn, const std::string& sql, const Variant& key,
                       const std::string& source, const std::string& member) {
    std::string result = "Invalid";
    if (!NumericKey(key)) return result;
    double k = key.ToDouble();
    if (!std::isfinite(k) || k != std::floor(k) || std::fabs(k) > 2147483647.0) return result;
    try {
        if (!cn) automation::Raise(automation::OBJECT_NOT_SET_HR, source, "Object variable or With block variable not set");
        auto rs = cn->Query(sql, {Variant(static_cast<int32_t>(k))});
        if (!Empty(*rs)) {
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
    if (Missing(currentCalvaneType_)) return Variant::Null();
    return Variant(GetCalvaneName(std::move(connection), currentCalvaneType_));
}

// ---- Loading

std::shared_ptr<LoadableTest> Specifications::Load(const std::string& className, int32_t id,
                                                   std::shared_ptr<automation::Object> group,
                                                   std::shared_ptr<data::Connection> connection) {
    auto& loader = SpecificationsHooks().loader;
    if (!loader) NothingNamed("test class", className);
    auto object = loader(className);
    if (!object) NothingNamed("test class", className);
    auto self = std::dynamic_pointer_cast<Specifications>(shared_from_this());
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
    return Load("TemperatureProfile", id, nullptr, std::move(cn));
}

// ---- Editing

namespace {
std::unique_ptr<RecordEditorWindow> CreateEditor(const std::string& formName) {
    auto& editor = SpecificationsHooks().editor;
    if (!editor) NothingNamed("editor window", formName);
    auto window = editor(formName);
    if (!window) NothingNamed("editor window", formName);
    return window;
}

// The edit counter is lowered while a window is shown and restored when it
// closes, also when the window raises.
class EditCount {
public:
    explicit EditCount(int32_t& counter) : counter_(counter) { --counter_; }
    ~EditCount() { ++counter_; }
    EditCount(const EditCount&) = delete;
    EditCount& operator=(const EditCount&) = delete;

private:
    int32_t& counter_;
};
}  // namespace

Variant Specifications::EditRecord(std::shared_ptr<data::Connection>, std::shared_ptr<Recordset> rs,
                                   const std::string& formName, bool counts) {
    if (!rs) return Variant::Null();
    auto window = CreateEditor(formName);
    bool cancel = true;
    {
        std::optional<EditCount> count;
        if (counts) count.emplace(editCounter_);
        window->SetRecordset(rs);
        window->ShowModal();
        cancel = window->Cancel();
    }
    return cancel ? Variant::Null() : window->Key();
}

// The editor windows of the test parts count toward IsEditingTest; the test
// definition editor does not.
#define CALVANE_EDIT_MEMBER(Name, Open, Form, Counts)                                                        \
    Variant Specifications::Name(std::shared_ptr<data::Connection> connection, std::optional<Variant> id) { \
        auto rs = Open(connection, std::move(id), false);                                                    \
        return EditRecord(connection, rs, Form, Counts);                                                     \
    }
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
    if (id && Missing(*id)) return;
    std::string sql = "SELECT * FROM [Test Configuration]";
    std::vector<Variant> parameters;
    if (NumericKey(currentCalvaneType_)) {
        sql += " WHERE CalvaneID=?";
        parameters.push_back(currentCalvaneType_);
    }
    auto rs = std::make_shared<Recordset>();
    rs->Location = data::CursorLocation::Client;
    rs->Open(sql, connection, CursorType::Dynamic, LockType::Pessimistic, CommandType::Text, parameters);
    if (id) {
        if (Empty(*rs)) {
            Inform("[Test Configuration] contains no test records.", kCritical, "No Test Found");
            return;
        }
        rs->MoveFirst();
        rs->Find(Criterion("TestConfigurationID", *id));
    }
    auto window = CreateEditor("frmTestConfigEditor");
    EditCount count(editCounter_);
    window->SetRecordset(rs);
    window->ShowModal();
}

// ---- Copies

Variant Specifications::CopyRowInto(std::shared_ptr<data::Connection> connection, Recordset& source,
                                    const std::string& table, const std::string& idField,
                                    const std::function<Variant(const std::string&, const Variant&)>& linked) {
    auto target = OpenTable(connection, table, CursorType::Dynamic, LockType::Pessimistic);
    target->AddNew();
    Variant newKey;
    const automation::Date now = Now();
    // Names compare without regard to case: PostgreSQL reports them folded.
    for (const auto& field : source.Fields()) {
        const std::string& name = field.Name;
        if (SameFieldName(name, "Label")) {
            Variant label = source.Value(name);
            target->SetValue(name, Variant("Copy of " + (label.IsNull() ? std::string() : label.ToString())));
        } else if (SameFieldName(name, "DateCreated") || SameFieldName(name, "DateModified")) {
            target->SetValue(name, Variant(now));
        } else if (SameFieldName(name, idField)) {
            newKey = target->Value(name);
        } else {
            Variant value = source.Value(name);
            target->SetValue(name, linked ? linked(name, value) : value);
        }
    }
    target->Update();
    // The key the layer read back for this very row; the connection's last
    // identity only when the layer has none.
    if (Missing(newKey)) newKey = target->Value(idField);
    target->Close();
    if (Missing(newKey)) {
        auto id = connection->Query("SELECT @@IDENTITY AS " + idField);
        newKey = Empty(*id) ? Variant() : id->Value(idField);
    }
    return newKey.IsEmpty() ? Variant::Null() : newKey;
}

Variant Specifications::CopyRecord(std::shared_ptr<data::Connection> connection, const std::string& dataSource,
                                   const std::string& idField, const Variant& id) {
    Transaction tx(connection);
    auto source = OpenKeyedRecord(connection, dataSource, idField, id, CursorType::Dynamic, LockType::ReadOnly);
    if (!source) return Variant::Null();  // the source is missing: nothing is saved
    Variant key = CopyRowInto(connection, *source, dataSource, idField, nullptr);
    tx.Commit();
    return key;
}

Variant Specifications::CopyWithLinks(std::shared_ptr<data::Connection> connection, const std::string& table,
                                      const std::string& idField, const Variant& id, const Variant& deepCopy,
                                      const std::vector<std::pair<std::string, std::string>>& links,
                                      std::shared_ptr<Recordset>* sourceOut) {
    auto source = OpenKeyedRecord(connection, table, idField, id, CursorType::Dynamic, LockType::ReadOnly);
    if (!source) return Variant::Null();  // told by the message box; no question, nothing saved
    bool deep = false;
    if (!Missing(deepCopy) && deepCopy.IsNumeric()) {
        deep = deepCopy.ToDouble() != 0;
    } else {
        auto& ask = SpecificationsHooks().copyMethod;
        if (!ask) NothingNamed("window", "frmCopyMethod");
        auto chosen = ask();
        if (!chosen) return Variant::Null();
        deep = *chosen;
    }
    if (sourceOut) *sourceOut = source;
    return CopyRowInto(connection, *source, table, idField, [&](const std::string& name, const Variant& value) {
        if (!deep || Missing(value)) return value;
        for (const auto& [column, linkedTable] : links)
            if (SameFieldName(column, name)) return CopyRecord(connection, linkedTable, column, value);
        return value;
    });
}

Variant Specifications::CopyGroupTestDefinition(std::shared_ptr<data::Connection> connection, const Variant& id,
                                                const Variant& deepCopy) {
    static const std::vector<std::pair<std::string, std::string>> links = {
        {"ExcitationTestID", "[Excitation Test]"},
        {"LeakTestID", "[Leak Test]"},
        {"TemperatureReferenceTestID", "[Temperature Reference Test]"},
        {"PressureProfileID", "[Pressure Profile]"},
        {"DUTTestDefinitionID", "[DUT Test Definition]"},
    };
    Transaction tx(connection);
    Variant key = CopyWithLinks(connection, "[Group Test Definition]", "GroupTestDefinitionID", id, deepCopy, links,
                                nullptr);
    tx.Commit();
    return key;
}

Variant Specifications::CopyTestDefinition(std::shared_ptr<data::Connection> connection, const Variant& id,
                                           const Variant& deepCopy) {
    static const std::vector<std::pair<std::string, std::string>> links = {
        {"TemperatureProfileID", "[Temperature Profile]"},
        {"ExcitationTestID", "[Excitation Test]"},
    };
    Transaction tx(connection);
    // The choice is made once and passed on to the group copies.
    Variant deep = deepCopy;
    if (Missing(deep) || !deep.IsNumeric()) {
        // Ask before anything is written, only when the source exists.
        auto probe = OpenKeyedRecord(connection, "[Test Definition]", "TestDefinitionID", id, CursorType::Dynamic,
                                     LockType::ReadOnly);
        if (!probe) return Variant::Null();
        auto& ask = SpecificationsHooks().copyMethod;
        if (!ask) NothingNamed("window", "frmCopyMethod");
        auto chosen = ask();
        if (!chosen) return Variant::Null();
        deep = Variant(*chosen);
    }
    Variant newKey = CopyWithLinks(connection, "[Test Definition]", "TestDefinitionID", id, deep, links, nullptr);
    if (Missing(newKey)) return newKey;
    auto source = OpenTable(connection, "[Group Test Definition Link]", CursorType::Dynamic, LockType::ReadOnly);
    if (!Empty(*source)) {
        auto target = OpenTable(connection, "[Group Test Definition Link]", CursorType::Dynamic, LockType::Pessimistic);
        const std::string criterion = Criterion("TestDefinitionID", id);
        source->MoveFirst();
        source->Find(criterion, 0);
        while (!source->EOF_()) {
            Variant group = source->Value("GroupTestDefinitionID");
            if (deep.ToDouble() != 0) {
                // A link to a group that no longer exists stays as it was.
                Variant copied = CopyGroupTestDefinition(connection, group, deep);
                if (!Missing(copied)) group = copied;
            }
            target->AddNew({"TestDefinitionID", "GroupTestDefinitionID", "SequenceNumber"},
                           {newKey, group, source->Value("SequenceNumber")});
            source->Find(criterion, 1);
        }
    }
    tx.Commit();
    return newKey;
}

// ---- Orphans

namespace {
const char* const kByTestDefinition = "] is no longer referenced by any test definition.";
const Specifications::Orphan kDut{"DUTTestDefinitionID", {"[Group Test Definition]"}, "[DUT Test Definition]",
                                  "DUT Test Definition [", kByTestDefinition,
                                  "Do you wish to delete this DUT Test Definition?", "Orphaned DUT Test Definition"};
const Specifications::Orphan kExcitation{
    "ExcitationTestID", {"[DUT Test Definition]", "[Group Test Definition]", "[Test Definition]"},
    "[Excitation Test]", "Excitation test [", kByTestDefinition, "Do you wish to delete this excitation test?",
    "Orphaned Excitation Test"};
const Specifications::Orphan kGroup{"GroupTestDefinitionID", {"[Group Test Definition Link]"},
                                    "[Group Test Definition]", "Group test definition [", kByTestDefinition,
                                    "Do you wish to delete this group test definition?",
                                    "Orphaned Group Test Definition"};
const Specifications::Orphan kLeak{"LeakTestID", {"[Group Test Definition]"}, "[Leak Test]", "Leak test [",
                                   kByTestDefinition, "Do you wish to delete this leak test?", "Orphaned Leak Test"};
const Specifications::Orphan kPressure{"PressureProfileID", {"[Group Test Definition]"}, "[Pressure Profile]",
                                       "Pressure profile [", kByTestDefinition,
                                       "Do you wish to delete this pressure profile?", "Orphaned Pressure Profile"};
const Specifications::Orphan kTemperature{"TemperatureProfileID", {"[Test Definition]"}, "[Temperature Profile]",
                                          "Temperature profile [", kByTestDefinition,
                                          "Do you wish to delete this temperature profile?",
                                          "Orphaned Temperature Profile"};
const Specifications::Orphan kReference{"TemperatureReferenceTestID", {"[Group Test Definition]"},
                                        "[Temperature Reference Test]", "Temperature Reference Test [",
                                        kByTestDefinition, "Do you wish to delete this Temperature Reference Test?",
                                        "Orphaned Temperature Reference Test"};
const Specifications::Orphan kTestDefinition{
    "TestDefinitionID", {"[Test Definition Link]"}, "[Test Definition]", "Test definition [",
    "] is no longer referenced by any test configuration.", "Do you wish to delete this test definition?",
    "Orphaned Test Definition"};
}  // namespace

// The deletions the user agreed to, gathered before anything is written so
// that no question box is open while the catalog is write-locked. The checks
// of a cascade see the rows planned so far as already gone, so the questions
// and their order are those of deleting one row after the other.
struct Specifications::OrphanPlan {
    struct Step {
        std::string table, column;
        int32_t key;
    };
    std::vector<Step> steps;
    std::map<std::string, std::set<int32_t>> gone;  // table -> keys of rows to be deleted
    std::map<int32_t, int64_t> linksGone;           // group key -> its link rows to be deleted

    void Delete(const std::string& table, const std::string& column, int32_t key) {
        steps.push_back({table, column, key});
        gone[table].insert(key);
    }
    bool Gone(const std::string& table, const Variant& key) const {
        auto t = gone.find(table);
        return t != gone.end() && !Missing(key) && key.IsNumeric() && t->second.count(key.ToLong()) > 0;
    }
};

namespace {
constexpr const char* kGroupLinks = "[Group Test Definition Link]";

// The column that names a parent row, to tell whether that row is planned away.
std::string OwnerColumn(const std::string& parent) {
    if (parent == "[Group Test Definition]") return "GroupTestDefinitionID";
    if (parent == "[DUT Test Definition]") return "DUTTestDefinitionID";
    return "TestDefinitionID";  // [Test Definition] and the two link tables
}
}  // namespace

bool Specifications::AskOrphan(std::shared_ptr<data::Connection> connection, const Orphan& o, const Variant& id,
                               const OrphanPlan& plan, const std::vector<const char*>& columns,
                               std::vector<Variant>* values) {
    if (!connection || !NumericKey(id)) return false;
    const Variant key(id.ToLong());
    if (plan.Gone(o.table, key)) return false;
    for (const char* parent : o.parents) {
        bool referenced = false;
        if (std::string(parent) == kGroupLinks) {
            auto rs = connection->Query(std::string("SELECT COUNT(*) FROM ") + parent + " WHERE [" + o.keyColumn + "] = ?",
                                        {key});
            int64_t left = rs->EOF_() ? 0 : rs->Value(size_t{0}).ToLong();
            rs->Close();
            auto planned = plan.linksGone.find(key.ToLong());
            if (planned != plan.linksGone.end()) left -= planned->second;
            referenced = left > 0;
        } else {
            auto rs = connection->Query("SELECT [" + OwnerColumn(parent) + "] FROM " + parent + " WHERE [" +
                                            o.keyColumn + "] = ?",
                                        {key});
            for (; !rs->EOF_() && !referenced; rs->MoveNext())
                referenced = !plan.Gone(parent, rs->Value(size_t{0}));
            rs->Close();
        }
        if (referenced) return false;
    }
    auto own = connection->Query(std::string("SELECT * FROM ") + o.table + " WHERE [" + o.keyColumn + "] = ?", {key});
    if (own->EOF_()) return false;
    Variant label = own->Value("Label");
    if (values)
        for (const char* column : columns) values->push_back(own->Value(column));
    // Nothing is left open on the catalog while the user thinks it over.
    own->Close();
    std::string prompt = std::string(o.kind) + (label.IsNull() ? std::string() : label.ToString()) + o.middle +
                         "\r\n" + o.question;
    int32_t answer = kNo;
    MessageQuery.Raise(prompt, kYesNoQuestion, o.title, answer);
    // Only an explicit Yes deletes: a closed box or a stray value keeps the record.
    return answer == kYes;
}

bool Specifications::PlanOrphan(std::shared_ptr<data::Connection> connection, const Orphan& o, const Variant& id,
                                OrphanPlan& plan) {
    if (!AskOrphan(connection, o, id, plan)) return false;
    plan.Delete(o.table, o.keyColumn, id.ToLong());
    return true;
}

void Specifications::PlanOrphanedGroup(std::shared_ptr<data::Connection> connection, const Variant& id,
                                       OrphanPlan& plan) {
    std::vector<Variant> linked;
    if (!AskOrphan(connection, kGroup, id, plan,
                   {"LeakTestID", "ExcitationTestID", "PressureProfileID", "DUTTestDefinitionID",
                    "TemperatureReferenceTestID"},
                   &linked))
        return;
    plan.Delete(kGroup.table, kGroup.keyColumn, id.ToLong());
    PlanOrphan(connection, kLeak, linked[0], plan);
    PlanOrphan(connection, kExcitation, linked[1], plan);
    PlanOrphan(connection, kPressure, linked[2], plan);
    PlanOrphan(connection, kDut, linked[3], plan);
    PlanOrphan(connection, kReference, linked[4], plan);
}

void Specifications::PlanOrphanedTestDefinition(std::shared_ptr<data::Connection> connection, const Variant& id,
                                                OrphanPlan& plan) {
    std::vector<Variant> linked;
    if (!AskOrphan(connection, kTestDefinition, id, plan, {"ExcitationTestID", "TemperatureProfileID"}, &linked))
        return;
    const Variant excitation = linked[0], temperature = linked[1];
    const Variant key(id.ToLong());
    std::vector<Variant> groups;
    auto links = connection->Query(std::string("SELECT [GroupTestDefinitionID] FROM ") + kGroupLinks +
                                       " WHERE [TestDefinitionID] = ?",
                                   {key});
    for (; !links->EOF_(); links->MoveNext()) groups.push_back(links->Value(size_t{0}));
    links->Close();
    // The link rows go without asking; each group is asked about once its
    // last link is gone.
    plan.steps.push_back({kGroupLinks, "TestDefinitionID", key.ToLong()});
    for (const auto& group : groups) {
        if (NumericKey(group)) ++plan.linksGone[group.ToLong()];
        PlanOrphanedGroup(connection, group, plan);
    }
    plan.Delete(kTestDefinition.table, kTestDefinition.keyColumn, key.ToLong());
    PlanOrphan(connection, kExcitation, excitation, plan);
    PlanOrphan(connection, kTemperature, temperature, plan);
}

// Every deletion the user agreed to, in one short transaction.
void Specifications::DeleteOrphans(std::shared_ptr<data::Connection> connection, const OrphanPlan& plan) {
    if (plan.steps.empty()) return;
    Transaction tx(connection);
    for (const auto& step : plan.steps)
        connection->Execute("DELETE FROM " + step.table + " WHERE [" + step.column + "] = ?", {Variant(step.key)});
    tx.Commit();
}

#define CALVANE_SIMPLE_ORPHAN(Name, Spec)                                                        \
    void Specifications::Name(std::shared_ptr<data::Connection> connection, const Variant& id) { \
        OrphanPlan plan;                                                                         \
        if (PlanOrphan(connection, Spec, id, plan)) DeleteOrphans(connection, plan);             \
    }
CALVANE_SIMPLE_ORPHAN(DeleteOrphanedDUTTestDefinition, kDut)
CALVANE_SIMPLE_ORPHAN(DeleteOrphanedExcitationTest, kExcitation)
CALVANE_SIMPLE_ORPHAN(DeleteOrphanedLeakTest, kLeak)
CALVANE_SIMPLE_ORPHAN(DeleteOrphanedPressureProfile, kPressure)
CALVANE_SIMPLE_ORPHAN(DeleteOrphanedTemperatureProfile, kTemperature)
CALVANE_SIMPLE_ORPHAN(DeleteOrphanedTemperatureReferenceTest, kReference)
#undef CALVANE_SIMPLE_ORPHAN

void Specifications::DeleteOrphanedGroupTestDefinition(std::shared_ptr<data::Connection> connection,
                                                       const Variant& id) {
    OrphanPlan plan;
    PlanOrphanedGroup(connection, id, plan);
    DeleteOrphans(connection, plan);
}

void Specifications::DeleteOrphanedTestDefinition(std::shared_ptr<data::Connection> connection, const Variant& id) {
    OrphanPlan plan;
    PlanOrphanedTestDefinition(connection, id, plan);
    DeleteOrphans(connection, plan);
}

}  // namespace calvane

AUTOMATION_REGISTER_CLASS(calvane::PROGID_SPECIFICATIONS, calvane::Specifications);
