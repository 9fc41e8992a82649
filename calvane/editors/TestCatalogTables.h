#pragma once
// The "Test Specifications" catalog: its tables (created by DDL kept here, on
// SQLite and PostgreSQL alike), the rows of its lookup tables, and the text
// forms of the Points columns that the editors write and the engine reads.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/data/data.h"

namespace calvane {

// The statements that create the catalog, in the bracketed dialect the data
// layer translates. No foreign keys: a link may be Null or name a missing row.
const std::vector<std::string>& SpecificationsCatalogDdl();
// The rows of the lookup tables (units and one station type).
const std::vector<std::string>& SpecificationsSeedRows();
// Creates the catalog on an open connection, with the seed rows when asked.
void CreateSpecificationsCatalog(data::Connection& connection, bool withSeedRows = true);

// The catalog's statements; every value is a "?" parameter.
inline constexpr const char* kInsertTestStation = "INSERT INTO [Test Station] (Label) VALUES (?);";
inline constexpr const char* kSelectEngineeringUnits = "SELECT * FROM [Pressure Units] WHERE [EngineeringUnit] = 1;";
inline constexpr const char* kSelectTestDefinitionLinks =
    "SELECT * FROM [Test Definition Link] WHERE [TestConfigurationID] = ? ORDER BY [SequenceNumber];";
inline constexpr const char* kDeleteTestDefinitionLinks =
    "DELETE FROM [Test Definition Link] WHERE [TestConfigurationID] = ?";
inline constexpr const char* kSelectGroupTestDefinitionLinks =
    "SELECT * FROM [Group Test Definition Link] WHERE [TestDefinitionID] = ? ORDER BY [SequenceNumber];";
inline constexpr const char* kDeleteGroupTestDefinitionLinks =
    "DELETE FROM [Group Test Definition Link] WHERE [TestDefinitionID] = ?";
// The columns are named, so the statement does not depend on their order.
inline constexpr const char* kInsertGroupTestDefinitionLink =
    "INSERT INTO [Group Test Definition Link] ([TestDefinitionID], [GroupTestDefinitionID], [SequenceNumber]) "
    "VALUES (?, ?, ?)";
// "SELECT @@IDENTITY AS [<key>];"
std::string NewKeyQuery(const std::string& keyColumn);

// The key of the row a recordset has just inserted: the key the layer read
// back for that row, else the connection's last identity. Null when none.
automation::Variant ReadNewKey(data::Recordset& recordset, const std::string& keyColumn);

// Rewrites a parent's ordered list: deletes its link rows and adds one per
// entry with SequenceNumber 1..n, in one transaction (a failure leaves the
// old list). Nothing happens while the parent's key is Null or Empty.
void RewriteGroupTestDefinitionLinks(data::Connection& connection, const automation::Variant& testDefinitionId,
                                     const std::vector<automation::Variant>& groupIds);
struct TestDefinitionEntry {
    automation::Variant testDefinitionId;
    bool performTest = true;
};
void RewriteTestDefinitionLinks(data::Connection& connection, const automation::Variant& testConfigurationId,
                                const std::vector<TestDefinitionEntry>& entries);

// Points columns: items joined by ";" with no blanks; an empty list is Null.
std::vector<std::string> SplitPoints(const automation::Variant& stored);
automation::Variant JoinPoints(const std::vector<std::string>& items);
// The text of one value as the editors write it.
std::string PointText(double value);

// Pressure points: the numeric items, in order.
std::vector<double> ReadPressurePoints(const automation::Variant& stored);

// A temperature point "T[:MaximumHoldTime[:MinimumHoldTime[:DwellTime]]]";
// a time it does not give comes from the profile's column of that name.
struct TemperaturePoint {
    double temperature = 0;
    std::optional<int32_t> maximumHoldTime, minimumHoldTime, dwellTime;
};
// Parses one item; nullopt when it is not a valid point (skipped by readers).
std::optional<TemperaturePoint> ParseTemperaturePoint(const std::string& item);
std::vector<TemperaturePoint> ReadTemperaturePoints(const automation::Variant& stored);
std::string TemperaturePointText(const TemperaturePoint& point);

}  // namespace calvane
