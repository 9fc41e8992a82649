#pragma once
// The small helpers Specifications' members share across TestCatalog.cpp,
// CatalogCopies.cpp and CatalogOrphans.cpp: the message-box style numbers
// of its events, key and row tests, Find criteria, the row stamp (which the
// editor windows stamp their rows with too), opening a table, a transaction
// scope, and the error for a window or class that is not installed. Internal
// to the library.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/automation/variant.h"
#include "platform/data/data.h"

namespace calvane::catalog {

// The style and answer numbers of MessageInformation and MessageQuery.
inline constexpr int32_t kCritical = 16;
inline constexpr int32_t kYesNoQuestion = 36;
inline constexpr int32_t kYes = 6;
inline constexpr int32_t kNo = 7;

bool Missing(const automation::Variant& v);
// A key a caller passes: a number, or a text that reads as one.
bool NumericKey(const automation::Variant& v);
bool Empty(const data::Recordset& rs);
// A Find criterion: the value as a quoted literal, never pasted as SQL.
std::string Criterion(const std::string& field, const automation::Variant& value);
// The current date and time, as rows are stamped.
automation::Date Now();
std::shared_ptr<data::Recordset> OpenTable(const std::shared_ptr<data::Connection>& cn, const std::string& table,
                                           data::CursorType cursor, data::LockType lock);

// Begins a transaction unless one is running; rolls back what it began when
// it ends without Commit.
class Transaction {
public:
    explicit Transaction(const std::shared_ptr<data::Connection>& cn);
    ~Transaction();
    void Commit();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

private:
    std::shared_ptr<data::Connection> cn_;
    bool owned_ = false;
};

// The windows and test classes are installed with the library; a name that
// reaches here naming none of them is reported as such.
[[noreturn]] void NothingNamed(const std::string& kind, const std::string& name);

}  // namespace calvane::catalog
