/*
 * Holds the value tests, time stamp, table opening, transaction scope and error raising that the
 * catalog's members build on. Apart from Transaction, which remembers whether it began the running
 * transaction, the helpers keep no state between calls.
 */
#include "calvane/engine/CatalogSupport.h"

#include <chrono>
#include <ctime>

#include "platform/automation/error.h"

namespace calvane::catalog {

using automation::Variant;

bool Missing(const Variant& v) { return v.IsEmpty() || v.IsNull(); }
bool NumericKey(const Variant& v) { return !Missing(v) && v.IsNumeric(); }
// EOF alone is also true after moving past the last row; only both flags together mean there are
// no rows.
bool Empty(const data::Recordset& rs) { return rs.BOF() && rs.EOF_(); }

std::string Criterion(const std::string& field, const Variant& value) {
    return field + "=" + data::CriterionLiteral(value);
}

automation::Date Now() {
    std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm tm{};
    localtime_r(&t, &tm);
    // std::tm counts years from 1900 and months from 0, so March 2024 arrives as 124 and 2.
    return automation::Date::FromParts(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                                       tm.tm_sec);
}

std::shared_ptr<data::Recordset> OpenTable(const std::shared_ptr<data::Connection>& cn, const std::string& table,
                                           data::CursorType cursor, data::LockType lock) {
    auto rs = std::make_shared<data::Recordset>();
    rs->Open(table, cn, cursor, lock, data::CommandType::Table);
    return rs;
}

Transaction::Transaction(const std::shared_ptr<data::Connection>& cn) : cn_(cn) {
    // Inside a running transaction owned_ stays false, so Commit and the destructor do nothing and
    // the outer scope decides.
    if (cn_ && cn_->IsOpen() && cn_->TransactionLevel() == 0) {
        cn_->BeginTrans();
        owned_ = true;
    }
}

Transaction::~Transaction() {
    // The destructor may run while another exception unwinds, where a second one escaping would
    // end the process.
    if (owned_) try {
            cn_->RollbackTrans();
        } catch (...) {
        }
}

void Transaction::Commit() {
    if (owned_) cn_->CommitTrans();
    // Cleared only after CommitTrans returns, so a commit that throws is still rolled back by the
    // destructor.
    owned_ = false;
}

void NothingNamed(const std::string& kind, const std::string& name) {
    automation::Raise(automation::CANNOT_CREATE_OBJECT_HR, "Calvane.Specifications",
                      "There is no " + kind + " named \"" + name + "\".");
}

}  // namespace calvane::catalog
