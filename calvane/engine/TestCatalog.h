/*
 * Declares one persistable automation object that keeps the catalog's connection string, the
 * current station type and a count of edits, while record work runs on a connection handed to the
 * call. Openers return recordsets, loaders turn an id into an engine object, and editors and
 * copies answer with a key as a Variant. Orphan cleanup has two stages: the private planners fill
 * an OrphanPlan, with AskOrphan judging a record against the plan so far, and DeleteOrphans then
 * takes the plan as const. Macros undefined right after use write the repeated signatures, so the
 * members of one family stay alike.
 */
#pragma once
// Specifications: the client's and the engine's way into the "Test
// Specifications" catalog — record access, the current station type, loading
// the engine's model objects, the record editors, and (inside the library)
// row copies and orphan cleanup. Created by ProgID "Calvane.Specifications".
// Its members are defined by what they do: TestCatalog.cpp (connection,
// records, station type, loading, editing), CatalogCopies.cpp and
// CatalogOrphans.cpp.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calvane/engine/CatalogHooks.h"
#include "platform/automation/event.h"
#include "platform/automation/propertybag.h"
#include "platform/data/data.h"

namespace calvane {

using automation::Variant;

// Whether two field names are one: they compare without regard to the case of
// A-Z, as PostgreSQL reports them folded and SQLite as they were declared.
inline bool SameFieldName(std::string_view a, std::string_view b) {
    // The lengths are compared first because the loop runs to a.size() and indexes b with the same
    // i; a shorter b would be read past its end.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Adds 32 to A-Z only: 'T' (84) becomes 't' (116), so "TestID" equals "testid". Folding by
        // hand keeps the result independent of the locale, and bytes outside A-Z, such as those of
        // accented UTF-8 letters, have to match exactly.
        const char x = (a[i] >= 'A' && a[i] <= 'Z') ? static_cast<char>(a[i] + 32) : a[i];
        const char y = (b[i] >= 'A' && b[i] <= 'Z') ? static_cast<char>(b[i] + 32) : b[i];
        if (x != y) return false;
    }
    // Two empty names arrive here without a pass through the loop and count as the same.
    return true;
}

// The windows and engine classes Specifications drives (CatalogHooks.h),
// as their owners installed them.
SpecificationsWindows& SpecificationsHooks();

// TestStand holds this object as a plain automation::Object and asks for its properties by name,
// so a member renamed here still compiles there and fails only when it is called.
class Specifications : public automation::Persistable {
public:
    Specifications();
    // TestStand compares this name with the ProgID it expects before it keeps an object read from
    // a property bag. Change the two together, or a saved object is passed over.
    std::string ClassName() const override { return "Calvane.Specifications"; }

    // Prompt, Buttons, Title
    automation::Event<const std::string&, int32_t, const std::string&> MessageInformation;
    // Prompt, Buttons, Title, Result (preset; the handler writes the answer)
    automation::Event<const std::string&, int32_t, const std::string&, int32_t&> MessageQuery;

    std::string ConnectionString() const { return connectionString_; }
    void SetConnectionString(const std::string& value);
    void DatabaseSetupDialog();
    // The flag is a pointer that defaults to null, so the definition has to test it before it
    // reads or writes through it.
    std::shared_ptr<data::Connection> OpenDatabaseConnection(bool* skipLoginDialog = nullptr);

    // Starts as Null and is handed out as a copy, so changing the result leaves the object's own
    // value alone. This read needs no connection, unlike SetCurrentCalvaneType and
    // GetCurrentCalvaneType.
    Variant CurrentCalvaneType() const { return currentCalvaneType_; }
    void SetCurrentCalvaneType(std::shared_ptr<data::Connection> connection, const Variant& calvaneType);
    Variant GetCurrentCalvaneType(std::shared_ptr<data::Connection> connection);
    std::string GetCalvaneName(std::shared_ptr<data::Connection> connection, const Variant& key);
    std::string GetPressureUnitsName(std::shared_ptr<data::Connection> connection, const Variant& key);
    // True for any count but 0, so edits may overlap: with two counted, ending one leaves 1 and
    // the answer stays true. TestStand::IsEditingTest reads this by its name.
    bool IsEditingTest() const { return editCounter_ != 0; }

    // id nullopt: missing (the picker asks).
    std::shared_ptr<data::Recordset> OpenTestRecord(std::shared_ptr<data::Connection> connection,
                                                    const std::string& dataSource, const std::string& idField,
                                                    std::optional<Variant> id = std::nullopt, bool readOnly = false);
// The macro carries its own closing semicolon, so the uses below have none. A default changed here
// changes for the whole family at once.
#define CALVANE_OPEN_MEMBER(Name)                                                                       \
    std::shared_ptr<data::Recordset> Name(std::shared_ptr<data::Connection> connection,                \
                                          std::optional<Variant> id = std::nullopt, bool readOnly = false);
    CALVANE_OPEN_MEMBER(OpenDUTTestDefinitionRecord)
    CALVANE_OPEN_MEMBER(OpenExcitationTestRecord)
    CALVANE_OPEN_MEMBER(OpenGroupTestDefinitionRecord)
    CALVANE_OPEN_MEMBER(OpenLeakTestRecord)
    CALVANE_OPEN_MEMBER(OpenPressureProfileRecord)
    CALVANE_OPEN_MEMBER(OpenTemperatureProfileRecord)
    CALVANE_OPEN_MEMBER(OpenTemperatureReferenceTestRecord)
    CALVANE_OPEN_MEMBER(OpenTestConfigurationRecord)
    CALVANE_OPEN_MEMBER(OpenTestDefinitionRecord)
#undef CALVANE_OPEN_MEMBER

    // Loading: the engine object, or nullptr.
    std::shared_ptr<LoadableTest> LoadExcitationTest(int32_t id, std::shared_ptr<data::Connection> connection = nullptr);
    std::shared_ptr<LoadableTest> LoadGroupTestDefinition(int32_t id,
                                                          std::shared_ptr<data::Connection> connection = nullptr);
    // The group comes before the connection, unlike in the loaders that take no group. A caller
    // that has a connection but no group passes nullptr in between.
    std::shared_ptr<LoadableTest> LoadLeakTest(int32_t id, std::shared_ptr<automation::Object> group = nullptr,
                                               std::shared_ptr<data::Connection> connection = nullptr);
    std::shared_ptr<LoadableTest> LoadPressureProfile(int32_t id, std::shared_ptr<automation::Object> group = nullptr,
                                                      std::shared_ptr<data::Connection> connection = nullptr);
    std::shared_ptr<LoadableTest> LoadTemperatureProfile(int32_t id,
                                                         std::shared_ptr<data::Connection> connection = nullptr);

    // Editing: the key of the edited record, or Null.
#define CALVANE_EDIT_MEMBER(Name) \
    Variant Name(std::shared_ptr<data::Connection> connection, std::optional<Variant> id = std::nullopt);
    CALVANE_EDIT_MEMBER(EditDUTTestDefinition)
    CALVANE_EDIT_MEMBER(EditExcitationTest)
    CALVANE_EDIT_MEMBER(EditGroupTestDefinition)
    CALVANE_EDIT_MEMBER(EditLeakTest)
    CALVANE_EDIT_MEMBER(EditPressureProfile)
    CALVANE_EDIT_MEMBER(EditTemperatureProfile)
    CALVANE_EDIT_MEMBER(EditTemperatureReferenceTest)
    CALVANE_EDIT_MEMBER(EditTestDefinition)
#undef CALVANE_EDIT_MEMBER
    void EditTestConfigurations(std::shared_ptr<data::Connection> connection, std::optional<Variant> id = std::nullopt);

    // ---- Library-internal (the editor windows).
    Variant CopyRecord(std::shared_ptr<data::Connection> connection, const std::string& dataSource,
                       const std::string& idField, const Variant& id);
    // deepCopy nullopt or not numeric: the copy-method window asks.
    Variant CopyGroupTestDefinition(std::shared_ptr<data::Connection> connection, const Variant& id,
                                    const Variant& deepCopy = Variant());
    Variant CopyTestDefinition(std::shared_ptr<data::Connection> connection, const Variant& id,
                               const Variant& deepCopy = Variant());
// These return nothing: a caller does not learn from the call whether the row was deleted or kept.
#define CALVANE_ORPHAN_MEMBER(Name) void Name(std::shared_ptr<data::Connection> connection, const Variant& id);
    CALVANE_ORPHAN_MEMBER(DeleteOrphanedDUTTestDefinition)
    CALVANE_ORPHAN_MEMBER(DeleteOrphanedExcitationTest)
    CALVANE_ORPHAN_MEMBER(DeleteOrphanedGroupTestDefinition)
    CALVANE_ORPHAN_MEMBER(DeleteOrphanedLeakTest)
    CALVANE_ORPHAN_MEMBER(DeleteOrphanedPressureProfile)
    CALVANE_ORPHAN_MEMBER(DeleteOrphanedTemperatureProfile)
    CALVANE_ORPHAN_MEMBER(DeleteOrphanedTemperatureReferenceTest)
    CALVANE_ORPHAN_MEMBER(DeleteOrphanedTestDefinition)
#undef CALVANE_ORPHAN_MEMBER

    void InitProperties() override;
    void ReadProperties(const automation::PropertyBag& bag) override;
    void WriteProperties(automation::PropertyBag& bag) override;

private:
    // Takes the id as a plain Variant, not an optional, so a missing id has to be settled before
    // the call. The caller also picks cursor and lock itself, where the public openers offer only
    // readOnly.
    std::shared_ptr<data::Recordset> OpenKeyedRecord(std::shared_ptr<data::Connection> connection,
                                                     const std::string& dataSource, const std::string& idField,
                                                     const Variant& id, data::CursorType cursor,
                                                     data::LockType lock);
    // source points to a shared_ptr, which lets the definition hand a recordset back to the caller
    // beside the returned Variant.
    Variant CopyWithLinks(std::shared_ptr<data::Connection> connection, const std::string& table,
                          const std::string& idField, const Variant& id, const Variant& deepCopy,
                          const std::vector<std::pair<std::string, std::string>>& links,
                          std::shared_ptr<data::Recordset>* source);
    Variant CopyRowInto(std::shared_ptr<data::Connection> connection, data::Recordset& source,
                        const std::string& table, const std::string& idField,
                        const std::function<Variant(const std::string&, const Variant&)>& linked);
    Variant EditRecord(std::shared_ptr<data::Connection> connection, std::shared_ptr<data::Recordset> rs,
                       const std::string& formName, bool counts);
    // Has no default arguments, unlike the public loaders, so a call has to state the group and
    // the connection even when they are nullptr.
    std::shared_ptr<LoadableTest> Load(const std::string& className, int32_t id,
                                       std::shared_ptr<automation::Object> group,
                                       std::shared_ptr<data::Connection> connection);
public:
    // Describes one kind of orphan as data. The members are bare pointers that own nothing, so
    // they must point to text that outlives the struct, such as string literals. The struct is
    // public so that code outside the class can name it; positional initializers depend on the
    // member order.
    struct Orphan {
        const char* keyColumn;
        std::vector<const char*> parents;
        const char* table;
        const char* kind;
        const char* middle;
        const char* question;
        const char* title;
    };

private:
    // Only declared here: the members below take it by reference, for which an incomplete type is
    // enough, and its layout can change without touching this header. Planning before deleting
    // matters because a reference from a row already in the plan does not count. A leak test used
    // by a single group can go once that group is planned, though the group's row still exists.
    struct OrphanPlan;
    // True when nothing but rows already planned away references the record
    // and the user answered Yes; values receives the row's columns first.
    bool AskOrphan(std::shared_ptr<data::Connection> connection, const Orphan& o, const Variant& id,
                   const OrphanPlan& plan, const std::vector<const char*>& columns = {},
                   std::vector<Variant>* values = nullptr);
    // Takes the plan by non-const reference and reports by its bool, whereas the two planners
    // below return nothing and need no Orphan from the caller.
    bool PlanOrphan(std::shared_ptr<data::Connection> connection, const Orphan& o, const Variant& id,
                    OrphanPlan& plan);
    void PlanOrphanedGroup(std::shared_ptr<data::Connection> connection, const Variant& id, OrphanPlan& plan);
    void PlanOrphanedTestDefinition(std::shared_ptr<data::Connection> connection, const Variant& id,
                                    OrphanPlan& plan);
    // The const plan means nothing can be added at this stage; questions and lookups belong to the
    // planners.
    void DeleteOrphans(std::shared_ptr<data::Connection> connection, const OrphanPlan& plan);
    void Inform(const std::string& prompt, int32_t buttons, const std::string& title);

    std::string connectionString_;
    Variant currentCalvaneType_ = Variant::Null();
    // A count and not a flag, so that the end of an inner edit does not hide an outer one that is
    // still open.
    int32_t editCounter_ = 0;
    std::string remembered_;
};

}  // namespace calvane
