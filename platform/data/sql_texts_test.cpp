// Every SQL text and Find criterion the Calvane catalogs are read and written
// with, run on both back-ends against the tables the library itself creates. Values that the
// program takes from outside (keys, labels, names) are bound parameters here,
// as they are in the library.
#include <gtest/gtest.h>

#include "calvane/Calibrations.h"
#include "calvane/editors/TestCatalogTables.h"
#include "platform/data/data.h"
#include "platform/data/test_backends.h"

using automation::Variant;

namespace {

// Seed rows, run in this order by SetUp. The order matters where a table numbers its own rows:
// 'Bench A' goes in before 'Bench ''B''', so the latter is the station with CalvaneID 2 in the
// lookups below. G-2 is inserted ahead of G-1 so that the query with ORDER BY GageNumber has to
// sort to return G-1 first. The bracketed names and #6/30/2026# dates are passed unchanged on both
// back-ends.
const char* const kRows[] = {
    ("INSERT INTO [Equipment] ([EquipmentID], [ModelNumber], [SerialNumber], [ClassID], [ComputerName]) "
     "VALUES ('DMM-1', '192', 'S1', 'Devices.Keithley192Multimeter', 'bench')"),
    "INSERT INTO [Instrument Tree] ([Path], [ClassID]) VALUES ('Meters\\Keithley 192', 'Devices.Keithley192Multimeter')",
    "INSERT INTO [Gages] VALUES ('G-2', 'S2', #6/30/2026#)",
    "INSERT INTO [Gages] VALUES ('G-1', 'S1', #1/15/2026#)",
    "INSERT INTO [Test Station] ([Label]) VALUES ('Bench A')",
    "INSERT INTO [Test Station] ([Label]) VALUES ('Bench ''B''')",
    "INSERT INTO [Pressure Units] ([Key], [Label], [EngineeringUnit]) VALUES (1, 'psi', 1)",
    "INSERT INTO [Pressure Units] ([Key], [Label], [EngineeringUnit]) VALUES (2, 'counts', 0)",
    "INSERT INTO [Excitation Units] ([Label]) VALUES ('V')",
    "INSERT INTO [Temperature Units] ([Label]) VALUES ('degC')",
    "INSERT INTO [Test Configuration] ([CalvaneID], [Label]) VALUES (1, 'first')",
    "INSERT INTO [Test Configuration] ([CalvaneID], [Label]) VALUES (2, 'second')",
    "INSERT INTO [Test Definition Link] ([TestConfigurationID], [TestDefinitionID], [SequenceNumber]) VALUES (1, 7, 2)",
    "INSERT INTO [Test Definition Link] ([TestConfigurationID], [TestDefinitionID], [SequenceNumber]) VALUES (1, 8, 1)",
    "INSERT INTO [Group Test Definition Link] VALUES (3, 4, 1)",
};

// One entry of the statement table: the text, the values for its question marks from left to
// right, and the outcome that both back-ends must give.
struct Statement {
    const char* sql;
    std::vector<Variant> params;
    int64_t expect;            // rows affected, or rows returned by a SELECT
    // Compared as text whatever the column's type, so a key is written "1" and a date in the form
    // 1/2/2027.
    const char* firstValue;    // the first row's first column as text ("" = not checked)
};

class SqlTexts : public datatest::OnBothBackends {
protected:
    // Leaves cn_ open on a database that holds the catalog tables and the kRows data. It runs
    // before each test, so what one test inserts or deletes is not seen by another.
    void SetUp() override {
        OnBothBackends::SetUp();
        // A fatal assertion in the base SetUp returns from that function alone. Without this check
        // the lines below would dereference a null cn_ when no database could be made.
        if (HasFatalFailure()) return;
        calvane::CreateEquipmentCalibrationsCatalog(*cn_);
        calvane::CreateGagePackTables(*cn_);
        calvane::CreateSpecificationsCatalog(*cn_, false);
        for (const char* s : kRows) cn_->Execute(s);
    }
};

// The statements share one database and run from top to bottom, so later entries rely on earlier
// ones: the due date of G-1 is read after the INSERT that writes it, and the second delete of
// links for configuration 1 expects 0 because the one before it removed both. New entries must
// keep such pairs in order.
TEST_P(SqlTexts, EveryStatementRunsWithItsBoundValues) {
    // Year, month, day: the value bound here comes back as "1/2/2027" from the later SELECT.
    const auto due = automation::Date::FromParts(2027, 1, 2);
    // Two stations are seeded with keys 1 and 2, so the one added through kInsertTestStation gets
    // 3, which both @@IDENTITY queries at the end must return. An INSERT into another
    // self-numbering table placed between them would change that value. The label with a quote, a
    // semicolon and dashes must be stored and matched as plain text.
    const Statement statements[] = {
        {"SELECT ModelNumber, SerialNumber, Device, ClassID FROM [Equipment] WHERE EquipmentID = ?", {Variant("DMM-1")}, 1, "192"},
        {"SELECT ModelNumber, SerialNumber, ClassID, Device FROM [Equipment] WHERE EquipmentID = ?", {Variant("none")}, 0, ""},
        {"UPDATE [Equipment] SET Device = ?, ComputerName = ? WHERE EquipmentID = ?",
         {Variant("{\"bag\":1}"), Variant("host'1"), Variant("DMM-1")}, 1, ""},
        {"INSERT INTO [Equipment] (EquipmentID, ModelNumber, SerialNumber, ClassID, Device, ComputerName) VALUES (?, ?, ?, ?, ?, ?)",
         {Variant("DMM-2"), Variant("195"), Variant("S9"), Variant("Devices.Keithley195Multimeter"), Variant::Null(), Variant("bench")}, 1, ""},
        {"SELECT [Path] FROM [Instrument Tree] WHERE ClassID = ?", {Variant("Devices.Keithley192Multimeter")}, 1, "Meters\\Keithley 192"},
        {"SELECT GageNumber, SerialNumber, CalibDueDate FROM [Gages] ORDER BY GageNumber", {}, 2, "G-1"},
        {"SELECT GageNumber, SerialNumber, CalibDueDate FROM [Gages] WHERE GageNumber = ?", {Variant("G-2")}, 1, "G-2"},
        {"UPDATE [Equipment] SET SerialNumber = ?, DateCalibrationDue = ? WHERE EquipmentID = ?",
         {Variant("S1"), Variant(due), Variant("DMM-1")}, 1, ""},
        {"INSERT INTO [Equipment] (EquipmentID, SerialNumber, DateCalibrationDue) VALUES (?, ?, ?)",
         {Variant("G-1"), Variant("S1"), Variant(due)}, 1, ""},
        {"SELECT DateCalibrationDue FROM [Equipment] WHERE EquipmentID = ?", {Variant("G-1")}, 1, "1/2/2027"},
        {"SELECT [Label] FROM [Test Station] WHERE [CalvaneID] = ?;", {Variant(int32_t(2))}, 1, "Bench 'B'"},
        {"SELECT [Label] FROM [Pressure Units] WHERE [Key] = ?;", {Variant(int32_t(1))}, 1, "psi"},
        {"SELECT * FROM [Test Configuration]", {}, 2, ""},
        {"SELECT * FROM [Test Configuration] WHERE CalvaneID=?", {Variant(int32_t(2))}, 1, "2"},
        {"SELECT * FROM [Test Station] WHERE [CalvaneID] = ?;", {Variant(int32_t(1))}, 1, "1"},
        {calvane::kSelectEngineeringUnits, {}, 1, "1"},
        {"SELECT * FROM [Excitation Units] WHERE [ExcitationUnitsID] = ?", {Variant(int32_t(1))}, 1, "1"},
        {"SELECT * FROM [Temperature Units] WHERE [TemperatureUnitsID] = ?", {Variant(int32_t(9))}, 0, ""},
        {calvane::kSelectTestDefinitionLinks,
         {Variant(int32_t(1))}, 2, "1"},
        {calvane::kSelectGroupTestDefinitionLinks,
         {Variant(int32_t(3))}, 1, "3"},
        {calvane::kDeleteGroupTestDefinitionLinks, {Variant(int32_t(3))}, 1, ""},
        {calvane::kInsertGroupTestDefinitionLink,
         {Variant(int32_t(3)), Variant(int32_t(5)), Variant(int32_t(1))}, 1, ""},
        {calvane::kDeleteTestDefinitionLinks, {Variant(int32_t(1))}, 2, ""},
        {"DELETE FROM [Test Definition Link] WHERE [TestConfigurationID]=?", {Variant(int32_t(1))}, 0, ""},
        {calvane::kInsertTestStation, {Variant("Bench'); DROP TABLE [Gages]; --")}, 1, ""},
        {"SELECT [Label] FROM [Test Station] WHERE [Label] = ?", {Variant("Bench'); DROP TABLE [Gages]; --")}, 1, ""},
        {"SELECT @@IDENTITY AS [CalvaneID];", {}, 1, "3"},
        {"SELECT @@IDENTITY AS CalvaneID", {}, 1, "3"},
    };
    for (const auto& s : statements) {
        SCOPED_TRACE(s.sql);
        // The first six letters choose the path: SELECT texts are opened as a recordset so the
        // rows can be counted, while the others go through Execute, which returns the affected-row
        // count. The match is case-sensitive.
        const std::string head = std::string(s.sql).substr(0, 6);
        if (head == "SELECT") {
            auto rs = std::make_shared<data::Recordset>();
            rs->Open(s.sql, cn_, data::CursorType::Static, data::LockType::ReadOnly, data::CommandType::Text, s.params);
            EXPECT_EQ(rs->RecordCount(), s.expect);
            // With no row there is no value to read. A wrong count has already been reported by
            // the check above, which does not stop the loop.
            if (*s.firstValue && !rs->EOF_()) {
                EXPECT_EQ(rs->Value(size_t{0}).ToString(), s.firstValue);
            }
        } else {
            EXPECT_EQ(cn_->Execute(s.sql, s.params), s.expect);
        }
    }
    // the recordset a new row is added through reads its key back the same way
    auto rs = std::make_shared<data::Recordset>();
    // Opened by table name, not by a query, so that the row is added through the recordset itself.
    rs->Open("[Leak Test]", cn_, data::CursorType::Dynamic, data::LockType::Pessimistic, data::CommandType::Table);
    rs->AddNew({"Label"}, {Variant("leak")});
    // Must run on the connection that AddNew used and before another insert, since it returns the
    // key of the latest inserted row.
    auto id = cn_->Query("SELECT @@IDENTITY AS [LeakTestID];");
    EXPECT_EQ(id->Value("LeakTestID").ToLong(), rs->Value("LeakTestID").ToLong());
    // This table numbers its rows separately: its first key is 1, while the last station inserted
    // above got 3, so a leftover identity would fail here.
    EXPECT_EQ(rs->Value("LeakTestID").ToLong(), 1);
}

// Find criteria carry their value inside the text, so string values depend on CriterionLiteral for
// quoting. The expected results follow from the seed rows: two configurations exist, so
// TestConfigurationID 2 is found and 3 is not.
TEST_P(SqlTexts, EveryFindCriterionIsEvaluatedOnTheRows) {
    cn_->Execute("INSERT INTO [Test Definition Link] ([TestConfigurationID], [TestDefinitionID], [SequenceNumber]) "
                 "VALUES (1, 7, 2)");
    // The label cases fix two rules. Text compares without regard to case, so 'bench a' finds
    // 'Bench A'. A quote inside a value stays part of it: if the one in x' OR Label<>' ended the
    // literal, the condition would match other labels and the search would succeed.
    struct Case {
        const char* source;
        std::string criterion;
        bool found;
    } cases[] = {
        {"[Test Configuration]", "TestConfigurationID=2", true},
        {"[Test Configuration]", "TestConfigurationID=3", false},
        {"[Test Station]", "CalvaneID=1", true},
        {"[Test Station]", "Label=" + data::CriterionLiteral(Variant("Bench 'B'")), true},
        {"[Test Station]", "Label=" + data::CriterionLiteral(Variant("bench a")), true},
        {"[Test Station]", "Label=" + data::CriterionLiteral(Variant("x' OR Label<>'")), false},
        {"[Test Definition Link]", "TestDefinitionID=7", true},
        {"[Group Test Definition Link]", "GroupTestDefinitionID=4", true},
        {"[Excitation Units]", "ExcitationUnitsID=12", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.criterion);
        auto rs = std::make_shared<data::Recordset>();
        rs->Location = data::CursorLocation::Client;
        rs->Open(c.source, cn_, data::CursorType::Dynamic, data::LockType::Pessimistic, data::CommandType::Table);
        // The search goes forward from the current row, so it has to begin at the first. With 0
        // rows skipped, that row is tested too.
        rs->MoveFirst();
        rs->Find(c.criterion, 0, data::SearchDirection::Forward);
        // A search without a match ends at EOF, which is how a miss is told from a hit.
        EXPECT_EQ(!rs->EOF_(), c.found);
    }
}

// Supplies the back-end parameter, without which the TEST_P bodies above would not run.
DATA_ON_BOTH_BACKENDS(SqlTexts);

}  // namespace
