/*
 * Gives each parameterized test its own database and an open connection to it. The fixture's SetUp
 * passes the back-end to Database, which prepares the storage and keeps a connection string, and
 * Connect then opens cn_ from that string. A string left empty is the sign of failure that ok()
 * reports. On PostgreSQL a second, administrative connection stays open for the life of the
 * object, because it both creates and drops the database. Teardown goes the other way: cn_ is
 * closed before the database is removed.
 */
#pragma once
// What the database tests share: a fresh database on each back-end. SQLite is
// a file in the test's own folder; PostgreSQL is a database of its own on the
// throwaway server the CTest fixture started (see cmake/TrelwinPostgres.cmake).
// When that server is not running the test fails and says why; it never skips.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "platform/data/data.h"
#include "testing/scratch_dir.h"

namespace datatest {

struct PgServer {
    std::string host, port, user;
};

// The test server, or nullopt with the reason in why.
inline std::optional<PgServer> FindPgServer(std::string& why) {
    // The variable holds the path of an info file, not the server's address. Unset and empty are
    // treated alike.
    const char* info = std::getenv("TRELWIN_PG_INFO");
    if (!info || !*info) {
        why = "TRELWIN_PG_INFO is not set: run the test through ctest, whose pg_test_server_start fixture "
              "starts the PostgreSQL test server";
        return std::nullopt;
    }
    std::ifstream in(info);
    if (!in) {
        why = std::string("the PostgreSQL test server is not running (no ") + info +
              "); see the output of the pg_test_server_start test";
        return std::nullopt;
    }
    // Each line is split at its first '=', so a value may itself contain one. Lines without '='
    // are ignored, and a repeated key keeps its last value.
    std::map<std::string, std::string> kv;
    for (std::string line; std::getline(in, line);)
        if (auto eq = line.find('='); eq != std::string::npos) kv[line.substr(0, eq)] = line.substr(eq + 1);
    // Indexing the map yields an empty string for an absent key, so a missing port and a blank one
    // both end here.
    if (kv["port"].empty()) {
        why = std::string("the PostgreSQL server info file ") + info + " names no port";
        return std::nullopt;
    }
    return PgServer{kv["host"], kv["port"], kv["user"]};
}

// Host and port are joined by a comma, in the SQL Server style: host h and port 5433 give Data
// Source=h,5433.
inline std::string PgConnectionString(const PgServer& s, const std::string& database) {
    return "Provider=SQLNCLI11;Data Source=" + s.host + "," + s.port + ";Initial Catalog=" + database +
           ";User ID=" + s.user + ";Persist Security Info=False";
}

// Also used as the test name suffix, where GoogleTest accepts only letters, digits and
// underscores.
inline const char* BackendName(data::Backend b) { return b == data::Backend::Sqlite ? "Sqlite" : "Postgres"; }

// A fresh, empty database on one back-end, dropped at the end.
class Database {
public:
    explicit Database(data::Backend backend) {
        // Shared by all instances in the process. Together with the process id it keeps names
        // apart between parallel test runs: process 4321 first creates t4321_1, then t4321_2.
        static std::atomic<int> counter{0};
        if (backend == data::Backend::Sqlite) {
            connectionString_ = "Provider=Microsoft.ACE.OLEDB.12.0;Data Source=" + (scratch_ / "test.db");
            auto cn = std::make_shared<data::Connection>();
            cn->Open(connectionString_, "", "", true);  // creates the file
            // name_ and admin_ stay unset for SQLite, so the destructor has no database to drop.
            return;
        }
        std::string why;
        auto server = FindPgServer(why);
        if (!server) {
            // A constructor cannot use the fatal assertions, which return from a void function.
            // The failure is recorded here and the fixture stops on ok().
            ADD_FAILURE() << why;
            return;
        }
        name_ = "t" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
        admin_ = std::make_shared<data::Connection>();
        // A database cannot be dropped from a session connected to it, so this one connects to
        // "postgres" instead.
        admin_->Open(PgConnectionString(*server, "postgres"));
        admin_->Execute("CREATE DATABASE " + name_);
        connectionString_ = PgConnectionString(*server, name_);
    }
    ~Database() {
        if (admin_ && !name_.empty()) {
            try {
                // FORCE ends sessions still connected to the database, which would otherwise block
                // the drop. Exceptions are swallowed because one leaving a destructor would
                // terminate the test program.
                admin_->Execute("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
            } catch (...) {
            }
        }
    }
    bool ok() const { return !connectionString_.empty(); }
    const std::string& ConnectionString() const { return connectionString_; }
    // Opens a new connection on each call, and the caller owns it.
    std::shared_ptr<data::Connection> Connect() const {
        auto cn = std::make_shared<data::Connection>();
        cn->Open(connectionString_);
        return cn;
    }
    const testsupport::ScratchDir& scratch() const { return scratch_; }

private:
    testsupport::ScratchDir scratch_{"trelwin-data"};
    std::string connectionString_;
    std::string name_;
    std::shared_ptr<data::Connection> admin_;
};

class OnBothBackends : public ::testing::TestWithParam<data::Backend> {
protected:
    void SetUp() override {
        db_ = std::make_unique<Database>(GetParam());
        ASSERT_TRUE(db_->ok()) << "no database on " << BackendName(GetParam());
        cn_ = db_->Connect();
    }
    // GoogleTest calls this even after a fatal failure in SetUp, so cn_ may be null. It is
    // released before db_, whose destructor removes the database.
    void TearDown() override {
        if (cn_) cn_->Close();
        cn_.reset();
        db_.reset();
    }
    std::unique_ptr<Database> db_;
    std::shared_ptr<data::Connection> cn_;
};

inline std::string ParamName(const ::testing::TestParamInfo<data::Backend>& info) { return BackendName(info.param); }

}  // namespace datatest

// The names are fully qualified from datatest so that a suite in another namespace can use the
// macro.
#define DATA_ON_BOTH_BACKENDS(Suite)                                                                    \
    INSTANTIATE_TEST_SUITE_P(Backends, Suite,                                                           \
                             ::testing::Values(data::Backend::Sqlite, data::Backend::Postgres), \
                             ::datatest::ParamName)
