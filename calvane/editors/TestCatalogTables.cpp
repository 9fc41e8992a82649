// The "Test Specifications" catalog and the Points codec.
#include "calvane/editors/TestCatalogTables.h"

#include <cmath>
#include <limits>

#include "platform/runtime/numtext.h"
#include "platform/runtime/val.h"

namespace calvane {

using automation::Variant;

namespace {
// Every definition table: identity key first, then the common columns.
std::string Definition(const std::string& table, const std::string& key, const std::string& columns) {
    // The comma before the extra columns is added only when there are any, so the argument must
    // not start with one. "[DwellTime] INTEGER" makes the statement end in "[DateModified]
    // DATETIME, [DwellTime] INTEGER)". SelectLinkedRecord lists Label, DateCreated and
    // DateModified, so tables offered there need these common columns.
    return "CREATE TABLE [" + table + "] ([" + key + "] COUNTER PRIMARY KEY, [Label] VARCHAR(255), " +
           "[CalvaneID] INTEGER, [DateCreated] DATETIME, [DateModified] DATETIME" +
           (columns.empty() ? "" : ", " + columns) + ")";
}
}  // namespace

// The list is built on the first call and shared by later ones. Its order matters: the view
// [Pressure Engineering Units] selects from [Pressure Units] and has to come after it. A True
// default must be spelled exactly "BIT DEFAULT -1", because CreateSpecificationsCatalog searches
// for that text.
const std::vector<std::string>& SpecificationsCatalogDdl() {
    // The defaults of the columns that no editor writes are what a careful
    // operator would choose, so a row made in the editors loads in the engine:
    // no vent after each pressure point, no isolation wait, vent after a leak
    // test with 60 s allowed, reference tolerances of 0.1 (pressure) and 1
    // (temperature), 60 s to vent after a pressure profile.
    static const std::vector<std::string> ddl = {
        "CREATE TABLE [Test Station] ([CalvaneID] COUNTER PRIMARY KEY, [Label] VARCHAR(255))",
        "CREATE TABLE [Excitation Units] ([ExcitationUnitsID] COUNTER PRIMARY KEY, [Label] VARCHAR(255), "
        "[MeasurementFunction] VARCHAR(50), [UnitsName] VARCHAR(50), [Multiplier] DOUBLE)",
        "CREATE TABLE [Pressure Units] ([PressureUnitsID] COUNTER PRIMARY KEY, [Label] VARCHAR(255), "
        "[EngineeringUnit] INTEGER, [PercentageType] INTEGER, [Key] INTEGER)",
        "CREATE TABLE [Temperature Units] ([TemperatureUnitsID] COUNTER PRIMARY KEY, [Label] VARCHAR(255))",
        "CREATE VIEW [Pressure Engineering Units] AS SELECT [PressureUnitsID], [Label], [EngineeringUnit], "
        "[PercentageType], [Key] FROM [Pressure Units] WHERE [EngineeringUnit] = 1",
        Definition("Test Configuration", "TestConfigurationID", "[Description] MEMO, [TestType] VARCHAR(255)"),
        "CREATE TABLE [Test Definition Link] ([TestConfigurationID] INTEGER, [TestDefinitionID] INTEGER, "
        "[SequenceNumber] INTEGER, [PerformTest] BIT)",
        Definition("Test Definition", "TestDefinitionID",
                   "[Description] MEMO, [ExcitationTestID] INTEGER, [TemperatureProfileID] INTEGER, "
                   "[CyclePressureAsync] BIT"),
        // Rows are added without column names: the order of these three is fixed.
        "CREATE TABLE [Group Test Definition Link] ([TestDefinitionID] INTEGER, [GroupTestDefinitionID] INTEGER, "
        "[SequenceNumber] INTEGER)",
        Definition("Group Test Definition", "GroupTestDefinitionID",
                   "[Description] MEMO, [PressureUnitsID] INTEGER, [MinimumPressure] DOUBLE, "
                   "[MaximumPressure] DOUBLE, [DUTTestDefinitionID] INTEGER, [ExcitationTestID] INTEGER, "
                   "[LeakTestID] INTEGER, [PressureProfileID] INTEGER, [TemperatureReferenceTestID] INTEGER, "
                   "[VentPressurePoint] BIT DEFAULT 0"),
        Definition("DUT Test Definition", "DUTTestDefinitionID",
                   "[ExcitationTestID] INTEGER, [TakeReadings] BIT, [ReadingsAveragingType] SMALLINT, "
                   "[ReadingsSampleCount] INTEGER, [MaxDeviation] DOUBLE"),
        Definition("Excitation Test", "ExcitationTestID",
                   "[ExcitationUnitsID] INTEGER, [ExpectedOutput] DOUBLE, [ToleranceLimit] DOUBLE, "
                   "[ShowSpecWarning] BIT, [NormalizeToSpec] BIT"),
        Definition("Leak Test", "LeakTestID",
                   "[PressureUnitsID] INTEGER, [TargetPressure] DOUBLE, [SetTargetTimeout] INTEGER, "
                   "[DwellTime] INTEGER, [TestTime] INTEGER, [FirstReadingDriftTolerance] DOUBLE, "
                   "[SecondReadingDriftTolerance] DOUBLE, [AbortOnFailure] BIT, "
                   "[IsolationStabilityTime] INTEGER DEFAULT 0, [VentTargetPressure] BIT DEFAULT -1, "
                   "[VentTargetTimeout] INTEGER DEFAULT 60"),
        Definition("Pressure Profile", "PressureProfileID",
                   "[PressureUnitsID] INTEGER, [Points] MEMO, [HoldTime] INTEGER, [SetPointTimeOut] INTEGER, "
                   "[ReferenceTimeOut] INTEGER, [ReferenceTolerance] DOUBLE DEFAULT 0.1, "
                   "[VentTargetTimeout] INTEGER DEFAULT 60"),
        Definition("Temperature Profile", "TemperatureProfileID",
                   "[TemperatureUnitsID] INTEGER, [Points] MEMO, [SetPointTimeOut] INTEGER, "
                   "[ReferenceTimeOut] INTEGER, [ReferenceTolerance] DOUBLE DEFAULT 1, "
                   "[MinimumHoldTime] INTEGER, [MaximumHoldTime] INTEGER, [HoldSpecification] SMALLINT, "
                   "[CheckDUTSpecification] VARCHAR(50), [MaximumDUTReadingsDrift] DOUBLE, "
                   "[DUTReadingsInterval] INTEGER, [DwellTime] INTEGER"),
        Definition("Temperature Reference Test", "TemperatureReferenceTestID",
                   "[TemperatureUnitsID] INTEGER, [TemperatureTolerance] DOUBLE, [ShowSpecWarning] BIT"),
    };
    return ddl;
}

// The rows name no key, so the counter columns number them as they are inserted, and reordering
// the rows of a table changes the keys they get in a new catalog. The two percentage units have
// EngineeringUnit 0, which keeps them out of [Pressure Engineering Units] and leaves psi, kPa and
// bar there.
const std::vector<std::string>& SpecificationsSeedRows() {
    static const std::vector<std::string> rows = {
        "INSERT INTO [Test Station] ([Label]) VALUES ('Standard Station')",
        "INSERT INTO [Excitation Units] ([Label], [MeasurementFunction], [UnitsName], [Multiplier]) "
        "VALUES ('Volts DC', 'DCV', 'V', 1)",
        "INSERT INTO [Excitation Units] ([Label], [MeasurementFunction], [UnitsName], [Multiplier]) "
        "VALUES ('Millivolts DC', 'DCV', 'mV', 1000)",
        "INSERT INTO [Excitation Units] ([Label], [MeasurementFunction], [UnitsName], [Multiplier]) "
        "VALUES ('Milliamps DC', 'DCI', 'mA', 1000)",
        "INSERT INTO [Pressure Units] ([Label], [EngineeringUnit], [PercentageType], [Key]) VALUES ('psi', 1, 0, 1)",
        "INSERT INTO [Pressure Units] ([Label], [EngineeringUnit], [PercentageType], [Key]) VALUES ('kPa', 1, 0, 2)",
        "INSERT INTO [Pressure Units] ([Label], [EngineeringUnit], [PercentageType], [Key]) VALUES ('bar', 1, 0, 3)",
        "INSERT INTO [Pressure Units] ([Label], [EngineeringUnit], [PercentageType], [Key]) "
        "VALUES ('% Full Scale', 0, 1, 4)",
        "INSERT INTO [Pressure Units] ([Label], [EngineeringUnit], [PercentageType], [Key]) VALUES ('% Span', 0, 2, 5)",
        "INSERT INTO [Temperature Units] ([Label]) VALUES ('Degrees C')",
        "INSERT INTO [Temperature Units] ([Label]) VALUES ('Degrees F')",
    };
    return rows;
}

// The statements are plain CREATEs without an existence test, so the connection must lead to a
// database that does not have these tables yet.
void CreateSpecificationsCatalog(data::Connection& connection, bool withSeedRows) {
    // Each statement is copied because the list is shared, and the SQLite change must not show up
    // in a later call for another back-end. The 14 below is the length of the searched text. The
    // replacement does not contain that text, so the search ends; in the present list it changes
    // only VentTargetPressure of [Leak Test].
    for (std::string sql : SpecificationsCatalogDdl()) {
        // A True default is stored in the back-end's own Boolean form, so a
        // row read back compares equal to what the layer writes for True.
        if (connection.BackendKind() == data::Backend::Sqlite)
            for (size_t at; (at = sql.find("BIT DEFAULT -1")) != std::string::npos;)
                sql.replace(at, 14, "BIT DEFAULT 1");
        connection.Execute(sql);
    }
    // The seed rows wait until the whole list has run, when the tables they go into exist.
    if (withSeedRows)
        for (const auto& sql : SpecificationsSeedRows()) connection.Execute(sql);
}

// The column name is pasted into the text, so it must be a fixed name from the code and not user
// input. The alias lets ReadNewKey fetch the answer under the same name as the table's key.
std::string NewKeyQuery(const std::string& keyColumn) { return "SELECT @@IDENTITY AS [" + keyColumn + "];"; }

// Call this right after the insert, while the recordset is still on the new row. The fallback asks
// for the connection's last identity, which another insert on that connection would replace.
Variant ReadNewKey(data::Recordset& recordset, const std::string& keyColumn) {
    Variant key = recordset.Value(keyColumn);
    if (key.IsNull() || key.IsEmpty()) {
        auto connection = recordset.ActiveConnection();
        if (!connection) return Variant::Null();
        auto rs = connection->Query(NewKeyQuery(keyColumn));
        // No row gives an Empty Variant, which the return below turns into Null, so callers have a
        // single form of "no key" to test for.
        key = rs->EOF_() ? Variant() : rs->Value(keyColumn);
    }
    return key.IsEmpty() ? Variant::Null() : key;
}

namespace {
// Runs f so that its statements take effect together or not at all. If the connection already has
// a transaction open, f joins it, and committing or rolling back stays with whoever began it.
template <class F>
void InTransaction(data::Connection& connection, F&& f) {
    // Read before BeginTrans, since the level no longer tells afterwards who opened the
    // transaction.
    const bool own = connection.TransactionLevel() == 0;
    if (own) connection.BeginTrans();
    try {
        f();
    } catch (...) {
        if (own) connection.RollbackTrans();
        // The error is passed on even after a rollback, so the caller learns that nothing was
        // stored, and the owner of an outer transaction can roll back its own work.
        throw;
    }
    if (own) connection.CommitTrans();
}
}  // namespace

// The position in groupIds becomes the stored order: ids 8 and 3 give the rows (8, 1) and (3, 2).
// An empty list removes the parent's links. The table has no unique key, so an id given twice
// yields two rows.
void RewriteGroupTestDefinitionLinks(data::Connection& connection, const Variant& testDefinitionId,
                                     const std::vector<Variant>& groupIds) {
    if (testDefinitionId.IsNull() || testDefinitionId.IsEmpty()) return;
    InTransaction(connection, [&] {
        // The old rows go first, since the new ones start again at SequenceNumber 1 and would
        // otherwise mix with them when read in that order.
        connection.Execute(kDeleteGroupTestDefinitionLinks, {testDefinitionId});
        for (size_t i = 0; i < groupIds.size(); ++i)
            connection.Execute(kInsertGroupTestDefinitionLink,
                               {testDefinitionId, groupIds[i], Variant(static_cast<int32_t>(i + 1))});
    });
}

// Works like RewriteGroupTestDefinitionLinks, with a flag for each entry. An entry with
// performTest false is still written and keeps its number: 5 switched on and 9 switched off give
// (5, 1, True) and (9, 2, False).
void RewriteTestDefinitionLinks(data::Connection& connection, const Variant& testConfigurationId,
                                const std::vector<TestDefinitionEntry>& entries) {
    if (testConfigurationId.IsNull() || testConfigurationId.IsEmpty()) return;
    InTransaction(connection, [&] {
        connection.Execute(kDeleteTestDefinitionLinks, {testConfigurationId});
        for (size_t i = 0; i < entries.size(); ++i)
            connection.Execute("INSERT INTO [Test Definition Link] ([TestConfigurationID], [TestDefinitionID], "
                               "[SequenceNumber], [PerformTest]) VALUES (?, ?, ?, ?)",
                               {testConfigurationId, entries[i].testDefinitionId,
                                Variant(static_cast<int32_t>(i + 1)), Variant(entries[i].performTest)});
    });
}

// Blank items are kept, so the positions match the stored text: "10;20;" gives "10", "20" and "".
// Null gives no items, but an empty text gives one blank item. The readers below drop what is not
// a number.
std::vector<std::string> SplitPoints(const Variant& stored) {
    std::vector<std::string> items;
    if (stored.IsNull() || stored.IsEmpty()) return items;
    std::string text = stored.ToString();
    size_t start = 0;
    for (;;) {
        size_t end = text.find(';', start);
        // The last item has no semicolon after it, so it takes the rest of the text and ends the
        // loop.
        items.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return items;
}

// Items are not escaped, so one that contains ";" would come back from SplitPoints as two.
Variant JoinPoints(const std::vector<std::string>& items) {
    if (items.empty()) return Variant::Null();
    std::string out;
    // The separator goes before each item except the first, so "0" and "50" become "0;50".
    for (size_t i = 0; i < items.size(); ++i) out += (i ? ";" : "") + items[i];
    return Variant(out);
}

std::string PointText(double value) { return rt::PlainText(value); }

namespace {
// Blank items, as left by a doubled or trailing separator, are never numbers.
bool IsNumberItem(const std::string& item) { return !item.empty() && automation::IsNumericText(item); }

// Accepts only whole values that fit the 32-bit time fields: "60" gives 60, while "2.5" and
// "3000000000" give nothing.
std::optional<int32_t> WholeNumber(const std::string& item) {
    if (!IsNumberItem(item)) return std::nullopt;
    double v = rt::Val(item);
    // The range is tested before the cast below because converting a double outside the int32_t
    // range is undefined in C++. Both limits are exact as doubles, so the comparisons lose
    // nothing.
    if (!std::isfinite(v) || v != std::floor(v) || v < std::numeric_limits<int32_t>::min() ||
        v > std::numeric_limits<int32_t>::max())
        return std::nullopt;
    return static_cast<int32_t>(v);
}
}  // namespace

// Items that are not numbers are skipped without notice: "0;;50" gives 0 and 50. An index in the
// result therefore need not match the item's position in the text.
std::vector<double> ReadPressurePoints(const Variant& stored) {
    std::vector<double> points;
    for (const auto& item : SplitPoints(stored))
        if (IsNumberItem(item)) points.push_back(Variant(item).ToDouble());
    return points;
}

// "85:600:300" gives temperature 85, maximum hold time 600 and minimum hold time 300, with the
// dwell time left unset. An unset time is not the same as 0, which is a time the point does give.
std::optional<TemperaturePoint> ParseTemperaturePoint(const std::string& item) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        size_t end = item.find(':', start);
        fields.push_back(item.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    // The loop above adds at least one field even for a blank item, so fields[0] exists. The limit
    // of four also keeps the index into times below within its three entries.
    if (fields.size() > 4 || !IsNumberItem(fields[0])) return std::nullopt;
    TemperaturePoint p;
    p.temperature = Variant(fields[0]).ToDouble();
    // Field i goes to times[i - 1], so this order is the stored format and has to match the array
    // in TemperaturePointText.
    std::optional<int32_t>* times[] = {&p.maximumHoldTime, &p.minimumHoldTime, &p.dwellTime};
    for (size_t i = 1; i < fields.size(); ++i) {
        auto t = WholeNumber(fields[i]);
        // One bad time rejects the whole point, and a blank one counts as bad: "85::300" is not a
        // point.
        if (!t) return std::nullopt;
        *times[i - 1] = t;
    }
    return p;
}

// Items that do not parse are left out, so the result can be shorter than the stored list.
std::vector<TemperaturePoint> ReadTemperaturePoints(const Variant& stored) {
    std::vector<TemperaturePoint> points;
    for (const auto& item : SplitPoints(stored))
        if (auto p = ParseTemperaturePoint(item)) points.push_back(*p);
    return points;
}

// Writes the form that ParseTemperaturePoint reads, leaving out unset times at the end: 85 with
// 600 and 300 becomes "85:600:300", and 85 alone becomes "85".
std::string TemperaturePointText(const TemperaturePoint& point) {
    std::string out = PointText(point.temperature);
    // A time can only be given when the ones before it are.
    const std::optional<int32_t>* times[] = {&point.maximumHoldTime, &point.minimumHoldTime, &point.dwellTime};
    for (auto* t : times) {
        // A time is known only by its position. Were a missing maximum skipped and the minimum 300
        // written, "85:300" would be read back as a maximum of 300.
        if (!*t) break;
        out += ":" + rt::PlainText(static_cast<int64_t>(**t));
    }
    return out;
}

}  // namespace calvane
