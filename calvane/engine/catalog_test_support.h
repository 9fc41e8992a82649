#pragma once
// Rows written to and single values read from a real catalog, for the tests
// that work on one.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/automation/variant.h"
#include "platform/data/data.h"

namespace calvane::testing {

// Adds a row with the given columns through a table recordset, as the
// editors write them, and returns its key.
inline automation::Variant InsertRow(const std::shared_ptr<data::Connection>& cn, const std::string& table,
                                     const std::string& key, const std::vector<std::string>& fields,
                                     const std::vector<automation::Variant>& values) {
    data::Recordset rs;
    rs.Open(table, cn, data::CursorType::Dynamic, data::LockType::Pessimistic, data::CommandType::Table);
    rs.AddNew(fields, values);
    return rs.Value(key);
}

// The first column of the first row sql returns; Empty when there is none.
inline automation::Variant FirstCell(data::Connection& cn, const std::string& sql,
                                     const std::vector<automation::Variant>& params = {}) {
    auto rs = cn.Query(sql, params);
    return rs->EOF_() ? automation::Variant() : rs->Value(size_t{0});
}

}  // namespace calvane::testing
