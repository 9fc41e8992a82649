// Three pieces of work, each done through the database layer and directly with
// Qt SQL, medians of five rounds, and the ratio layer / direct:
//  - open: read a 10,000-row table whole (a static recordset / a QSqlQuery
//    whose rows are read into memory);
//  - find: look one row up by a text column among the rows already read (Find
//    on the open recordset / a scan of the rows the direct query read);
//  - add: 1,000 rows added (AddNew + Update, which re-reads the new row /
//    a prepared INSERT), in one transaction.
#include <QCoreApplication>
#include <QDir>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QVariant>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/data/data.h"

using automation::Variant;

namespace {

// Runs f exactly once and returns wall time in seconds, on a clock that system time changes do not
// move. Results leave f through what it captures by reference.
double Seconds(const std::function<void()>& f) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// With five rounds this is index 2, the third smallest, so one slow round does not move the
// figure.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Pass the query that has just run, since its last error supplies the message. A failure ends the
// whole process with code 1.
void Check(bool ok, const char* what, const QSqlQuery& q) {
    if (!ok) {
        std::fprintf(stderr, "%s: %s\n", what, q.lastError().text().toLocal8Bit().constData());
        std::exit(1);
    }
}

// The layer opens its own connection, while direct must already be open on the same database. The
// layer creates, fills and drops the table that both read.
void Run(const char* backendName, const std::string& layerString, QSqlDatabase direct) {
    auto cn = std::make_shared<data::Connection>();
    cn->Open(layerString, "", "", true);
    // Clears a table left by a run that exited early.
    cn->Execute("DROP TABLE IF EXISTS [BenchItems]");
    cn->Execute("CREATE TABLE [BenchItems] ([ItemID] COUNTER PRIMARY KEY, [Name] VARCHAR(50), [Qty] INTEGER, [Price] DOUBLE)");
    // One transaction spares 10,000 separate commits, and the commit makes the rows visible to the
    // direct connection.
    cn->BeginTrans();
    for (int i = 0; i < 10000; ++i)
        cn->Execute("INSERT INTO [BenchItems] ([Name], [Qty], [Price]) VALUES (?, ?, ?)",
                    {Variant("item" + std::to_string(i)), Variant(int32_t(i)), Variant(i * 0.5)});
    cn->CommitTrans();
    // The direct select quotes this name, and PostgreSQL matches quoted names by exact case.
    const QString table = cn->BackendKind() == data::Backend::Postgres ? "benchitems" : "BenchItems";

    std::vector<double> openLayer, openDirect, findLayer, findDirect, addLayer, addDirect;
    for (int round = 0; round < 5; ++round) {
        // Declared outside the timed lambdas because the find and add steps work on what the open
        // steps leave here.
        std::shared_ptr<data::Recordset> rs;
        std::vector<std::vector<QVariant>> rows;
        int nameColumn = -1;
        openLayer.push_back(Seconds([&] {
            rs = std::make_shared<data::Recordset>();
            rs->Open("SELECT * FROM [BenchItems]", cn, data::CursorType::Static, data::LockType::Optimistic);
        }));
        openDirect.push_back(Seconds([&] {
            QSqlQuery q(direct);
            // Lets Qt skip caching rows for backward moves; the loop below keeps its own copy.
            q.setForwardOnly(true);
            Check(q.exec("SELECT * FROM \"" + table + "\""), "select", q);
            rows.clear();
            const int n = q.record().count();
            nameColumn = q.record().indexOf(cn->BackendKind() == data::Backend::Postgres ? "name" : "Name");
            while (q.next()) {
                std::vector<QVariant> r;
                r.reserve(static_cast<size_t>(n));
                for (int c = 0; c < n; ++c) r.push_back(q.value(c));
                rows.push_back(std::move(r));
            }
        }));
        findLayer.push_back(Seconds([&] {
            // The search starts at the first row whatever the current position. The row sought was
            // inserted last of the 10,000, so a scan in insertion order passes all the others.
            rs->Find("Name = 'item9999'", 0, data::SearchDirection::Forward, data::Bookmark::First);
            if (rs->EOF_()) std::exit(2);
        }));
        findDirect.push_back(Seconds([&] {
            const QString wanted("item9999");
            const auto hit = std::find_if(rows.begin(), rows.end(),
                                          [&](const std::vector<QVariant>& r) { return r[nameColumn].toString() == wanted; });
            if (hit == rows.end()) std::exit(2);
        }));
        addLayer.push_back(Seconds([&] {
            cn->BeginTrans();
            // Fields and values go in one call, so no separate Update call follows.
            for (int i = 0; i < 1000; ++i) rs->AddNew({"Name", "Qty"}, {Variant("new"), Variant(int32_t(i))});
            cn->CommitTrans();
        }));
        addDirect.push_back(Seconds([&] {
            // The layer has committed by now, which matters on SQLite, where only one connection
            // may write at a time.
            direct.transaction();
            QSqlQuery q(direct);
            const bool pg = cn->BackendKind() == data::Backend::Postgres;
            // Prepared once and run 1,000 times; the preparation counts towards the direct time.
            Check(q.prepare(pg ? "INSERT INTO benchitems (name, qty) VALUES (?, ?)"
                               : "INSERT INTO BenchItems (Name, Qty) VALUES (?, ?)"),
                  "prepare", q);
            for (int i = 0; i < 1000; ++i) {
                q.bindValue(0, QString("new"));
                q.bindValue(1, i);
                Check(q.exec(), "insert", q);
            }
            direct.commit();
        }));
        // Removes the 2,000 rows both sides added, so every round opens the same 10,000.
        cn->Execute("DELETE FROM [BenchItems] WHERE [Name] = 'new'");
    }
    // Times are held in seconds and printed in milliseconds: medians of 0.012 and 0.008 print as
    // 12.000 and 8.000 with ratio 1.50. Above 1 the layer is slower.
    auto line = [&](const char* what, const std::vector<double>& l, const std::vector<double>& d) {
        std::printf("%-9s %-22s layer %9.3f ms   direct %9.3f ms   ratio %.2f\n", backendName, what, Median(l) * 1e3,
                    Median(d) * 1e3, Median(l) / Median(d));
    };
    line("open 10,000 rows", openLayer, openDirect);
    line("find one row", findLayer, findDirect);
    line("1,000 AddNew+Update", addLayer, addDirect);
    cn->Execute("DROP TABLE [BenchItems]");
    cn->Close();
}

}  // namespace

int main(int argc, char** argv) {
    // Qt SQL loads its drivers as plugins, which needs an application object.
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const std::string file = (dir.path() + "/bench.db").toStdString();
    {
        // The block ends this handle's life before removeDatabase, which warns if the connection
        // is still in use.
        QSqlDatabase direct = QSqlDatabase::addDatabase("QSQLITE", "direct-sqlite");
        direct.setDatabaseName(QString::fromStdString(file));
        direct.open();
        Run("SQLite", "Provider=Microsoft.ACE.OLEDB.12.0;Data Source=" + file, direct);
        direct.close();
    }
    QSqlDatabase::removeDatabase("direct-sqlite");

    const char* info = std::getenv("TRELWIN_PG_INFO");
    // Without a server the run still counts as a success, with the SQLite figures already printed.
    if (!info) {
        std::printf("PostgreSQL: set TRELWIN_PG_INFO to a server info file (cmake/pg_test_server.sh start <file>)\n");
        return 0;
    }
    std::map<std::string, std::string> kv;
    std::ifstream in(info);
    // Splits at the first equals sign, so port=5433 stores 5433 under port. Lines without one are
    // skipped, and a repeated key keeps its last value.
    for (std::string l; std::getline(in, l);)
        if (auto eq = l.find('='); eq != std::string::npos) kv[l.substr(0, eq)] = l.substr(eq + 1);
    {
        QSqlDatabase direct = QSqlDatabase::addDatabase("QPSQL", "direct-pg");
        direct.setHostName(QString::fromStdString(kv["host"]));
        direct.setPort(std::atoi(kv["port"].c_str()));
        direct.setDatabaseName("postgres");
        direct.setUserName(QString::fromStdString(kv["user"]));
        if (!direct.open()) {
            std::fprintf(stderr, "cannot reach the PostgreSQL server of %s\n", info);
            return 1;
        }
        // The layer takes host and port joined by a comma in Data Source, where the direct
        // connection sets them separately.
        Run("Postgres",
            "Provider=SQLNCLI11;Data Source=" + kv["host"] + "," + kv["port"] + ";Initial Catalog=postgres;User ID=" +
                kv["user"],
            direct);
        direct.close();
    }
    QSqlDatabase::removeDatabase("direct-pg");
    return 0;
}
