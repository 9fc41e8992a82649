// Specifications' orphan cleanup: a row no longer referenced by any parent is
// deleted when the user agrees, and so, in a cascade, are the rows only it
// referenced. Every question is asked before anything is written; the
// deletions the user agreed to run in one short transaction.
#include <map>
#include <set>
#include <string>
#include <vector>

#include "calvane/engine/CatalogSupport.h"
#include "calvane/engine/TestCatalog.h"

namespace calvane {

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
        return t != gone.end() && !catalog::Missing(key) && key.IsNumeric() && t->second.count(key.ToLong()) > 0;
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
    if (!connection || !catalog::NumericKey(id)) return false;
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
    int32_t answer = catalog::kNo;
    MessageQuery.Raise(prompt, catalog::kYesNoQuestion, o.title, answer);
    // Only an explicit Yes deletes: a closed box or a stray value keeps the record.
    return answer == catalog::kYes;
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
        if (catalog::NumericKey(group)) ++plan.linksGone[group.ToLong()];
        PlanOrphanedGroup(connection, group, plan);
    }
    plan.Delete(kTestDefinition.table, kTestDefinition.keyColumn, key.ToLong());
    PlanOrphan(connection, kExcitation, excitation, plan);
    PlanOrphan(connection, kTemperature, temperature, plan);
}

// Every deletion the user agreed to, in one short transaction.
void Specifications::DeleteOrphans(std::shared_ptr<data::Connection> connection, const OrphanPlan& plan) {
    if (plan.steps.empty()) return;
    catalog::Transaction tx(connection);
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
