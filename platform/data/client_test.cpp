// A client of the libraries and its application object and threads. What
// Qt makes of a process's first application object lasts for the process's
// life, so every case runs as a client's whole program does: in a process of
// its own (the case re-runs this executable), from the process's start, and
// says what it found on its error output; it passes when that process ends
// with 0 and said what the case looks for.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include <clocale>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/data/data.h"
#include "testing/comma_locale.h"
#include "testing/scratch_dir.h"

using automation::Variant;

namespace {

constexpr const char* kApplicationRule = "create a QCoreApplication in main() before the first connection";
constexpr const char* kThreadRule = "a connection is used only on the thread that opened it";

// What one client process found: each failed check is said on the error
// output, and the process's exit code counts them.
struct Findings {
    int failed = 0;
    void Check(bool ok, const std::string& what) {
        if (ok) return;
        ++failed;
        std::fprintf(stderr, "CHECK FAILED: %s\n", what.c_str());
    }
    // f raises an automation error with this number whose text holds text.
    void Raises(const std::function<void()>& f, uint32_t hresult, const std::string& text, const std::string& what) {
        try {
            f();
        } catch (const automation::AutomationError& e) {
            Check(e.HResult() == hresult && e.Description().find(text) != std::string::npos,
                  what + " raised " + std::to_string(e.HResult()) + " \"" + e.Description() + "\"");
            return;
        } catch (...) {
            Check(false, what + " raised something other than an automation error");
            return;
        }
        Check(false, what + " raised nothing");
    }
    // f raises nothing.
    void Works(const std::function<void()>& f, const std::string& what) {
        try {
            f();
        } catch (const automation::AutomationError& e) {
            Check(false, what + " raised \"" + e.Description() + "\"");
        } catch (...) {
            Check(false, what + " raised something other than an automation error");
        }
    }
};

// Runs one client program in a process of its own; its error output must
// match said (a regular expression).
#define CLIENT_PROGRAM(program, said)                                                        \
    do {                                                                                     \
        GTEST_FLAG_SET(death_test_style, "threadsafe");                                      \
        EXPECT_EXIT(std::exit((program)()), ::testing::ExitedWithCode(0), said);             \
    } while (0)

// A thread of the client's that runs what it is given, one thing at a time,
// for as long as it lives.
class Worker {
public:
    Worker() : thread_([this] { Loop(); }) {}
    ~Worker() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    // Runs f there and returns when it is done.
    void Run(std::function<void()> f) {
        std::unique_lock lock(mutex_);
        task_ = std::move(f);
        wake_.notify_all();
        wake_.wait(lock, [this] { return !task_; });
    }

private:
    void Loop() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stop_ || task_; });
            if (!task_) return;
            task_();
            task_ = nullptr;
            wake_.notify_all();
        }
    }
    std::mutex mutex_;
    std::condition_variable wake_;
    std::function<void()> task_;
    bool stop_ = false;
    std::thread thread_;
};

// The client's own application object, as its main() makes it.
struct ClientApplication {
    int argc = 1;
    char name[7] = "client";
    char* argv[2] = {name, nullptr};
    QCoreApplication app{argc, argv};
};

// text as a regular expression that matches it.
std::string Literally(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (std::strchr("\\^$.|?*+()[]{}", c)) out += '\\';
        out += c;
    }
    return out;
}

std::string FileConnectionString(const testsupport::ScratchDir& dir) {
    return "Provider=Microsoft.ACE.OLEDB.12.0;Data Source=" + (dir / "client.db");
}

std::shared_ptr<data::Connection> OpenFile(const testsupport::ScratchDir& dir) {
    auto cn = std::make_shared<data::Connection>();
    cn->Open(FileConnectionString(dir), "", "", true);
    return cn;
}

// A connection to the file, its table T holding the rows 1 .. rows.
std::shared_ptr<data::Connection> OpenWithRows(const testsupport::ScratchDir& dir, int32_t rows) {
    auto cn = OpenFile(dir);
    cn->Execute("CREATE TABLE [T] ([N] INTEGER PRIMARY KEY)");
    for (int32_t n = 1; n <= rows; ++n) cn->Execute("INSERT INTO [T] ([N]) VALUES (?)", {Variant(n)});
    return cn;
}

int64_t CountRows(data::Connection& cn) {
    auto rs = cn.Query("SELECT COUNT(*) AS N FROM [T]");
    return rs->Value("N").ToLong();
}

// Every use of cn (opened on another thread, holding table T) from this
// thread, each refused with the rule.
void UsesOffTheOpeningThreadAreRefused(Findings& f, const std::shared_ptr<data::Connection>& cn) {
    struct Use {
        const char* what;
        std::function<void()> run;
    };
    const Use uses[] = {
        {"Execute", [&] { cn->Execute("INSERT INTO [T] ([N]) VALUES (?)", {Variant(int32_t(2))}); }},
        {"Query", [&] { cn->Query("SELECT * FROM [T]"); }},
        {"State", [&] { cn->State(); }},
        {"BeginTrans", [&] { cn->BeginTrans(); }},
        {"Tables", [&] { cn->Tables(); }},
        {"PrimaryKey", [&] { cn->PrimaryKey("T"); }},
        {"a recordset's Open", [&] {
             auto rs = std::make_shared<data::Recordset>();
             rs->Open("T", cn, data::CursorType::Static, data::LockType::Optimistic);
         }},
        {"a command's Execute", [&] {
             data::Command cmd;
             cmd.ActiveConnection = cn;
             cmd.CommandText = "DELETE FROM [T]";
             cmd.Execute();
         }},
        {"Open", [&] { cn->Open(FileConnectionString(testsupport::ScratchDir())); }},
        {"Close", [&] { cn->Close(); }},
    };
    for (const auto& u : uses)
        f.Raises(u.run, data::E_WRONG_THREAD, kThreadRule, std::string(u.what) + " off the thread that opened the connection");
}

// ---- The first connection of a client without an application object

// On the process's main thread it makes one, and the process keeps the
// locale the client set, whatever Qt would take from the environment.
int FirstConnectionOnTheMainThread() {
    Findings f;
    f.Check(QCoreApplication::instance() == nullptr, "the process starts without an application object");
    std::optional<testing_support::ClassicLocale> classic;
    std::optional<testing_support::CommaLocale> comma;
    if (*std::localeconv()->decimal_point == ',') {
        classic.emplace();
    } else {
        comma.emplace();
        f.Check(comma->active(), testing_support::CommaLocale::kMissing);
    }
    const std::string before = std::setlocale(LC_ALL, nullptr);
    testsupport::ScratchDir dir("trelwin-data");
    f.Works([&] {
        auto cn = OpenWithRows(dir, 0);
        f.Check(cn->Execute("INSERT INTO [T] ([N]) VALUES (?)", {Variant(int32_t(7))}) == 1, "the row is inserted");
    }, "the first connection");
    f.Check(QCoreApplication::instance() != nullptr, "the connection made an application object");
    f.Check(std::setlocale(LC_ALL, nullptr) == before, "the client's locale is kept");
    std::fprintf(stderr, "first connection done\n");
    return f.failed;
}

TEST(Client, FirstConnectionOnTheMainThreadMakesTheApplicationAndKeepsTheLocale) {
    CLIENT_PROGRAM(FirstConnectionOnTheMainThread, "first connection done");
}

// On any other thread it is refused, saying what the client must do, and
// leaves Qt alone: the client's own application object, made afterwards in
// main(), runs its event loop there and its connections work.
int FirstConnectionOnAWorkerThread() {
    Findings f;
    testsupport::ScratchDir dir("trelwin-data");
    std::thread([&] {
        f.Raises([&] { OpenFile(dir); }, data::E_CANNOT_OPEN, kApplicationRule,
                 "the first connection, opened on a worker thread");
    }).join();
    f.Check(QCoreApplication::instance() == nullptr, "no application object was made");

    ClientApplication client;
    bool ran = false;
    QTimer::singleShot(0, &client.app, [&] {
        ran = true;
        QCoreApplication::exit(7);
    });
    const int rc = QCoreApplication::exec();
    f.Check(rc == 7 && ran, "the client's event loop ran in main() (exec returned " + std::to_string(rc) + ")");
    f.Works([&] {
        f.Check(CountRows(*OpenWithRows(dir, 1)) == 1, "the main thread's connection reads its row");
    }, "a connection on the main thread");
    return f.failed;
}

TEST(Client, FirstConnectionOnAWorkerThreadIsRefusedAndMainKeepsItsEventLoop) {
    CLIENT_PROGRAM(FirstConnectionOnAWorkerThread, "");
}

// ---- Threads

// A client with its own application object opens a connection on a worker
// thread; used from main() it refuses, naming the rule, and changes nothing;
// the worker goes on using it; once that thread has ended no other thread
// takes its place, and once closed the connection opens again on main().
int ConnectionOpenedOnAWorker() {
    Findings f;
    ClientApplication client;
    testsupport::ScratchDir dir("trelwin-data");
    std::shared_ptr<data::Connection> cn;
    {
        Worker worker;
        worker.Run([&] {
            f.Works([&] { cn = OpenWithRows(dir, 1); }, "the worker's connection");
        });
        if (!cn) return f.failed + 1;
        UsesOffTheOpeningThreadAreRefused(f, cn);
        worker.Run([&] {
            f.Works([&] {
                f.Check(cn->IsOpen(), "the connection is still open on its thread");
                f.Check(CountRows(*cn) == 1, "the uses elsewhere changed nothing");
            }, "the worker going on with its connection");
        });
    }
    std::thread([&] { UsesOffTheOpeningThreadAreRefused(f, cn); }).join();
    cn.reset();

    std::shared_ptr<data::Connection> closed;
    Worker().Run([&] {
        f.Works([&] {
            closed = OpenFile(dir);
            closed->Close();
        }, "a connection opened and closed on a worker");
    });
    f.Works([&] {
        closed->Open(FileConnectionString(dir));
        f.Check(CountRows(*closed) == 1, "the connection opened again on main() reads the row");
    }, "opening the closed connection on main()");
    return f.failed;
}

TEST(Client, AConnectionOpenedOnAWorkerIsUsedOnlyThere) {
    CLIENT_PROGRAM(ConnectionOpenedOnAWorker, "");
}

// A client without an application object opens on main() and a worker uses
// the connection; the last owner letting go on the worker closes it there,
// its open transaction rolled back and its file free for the next writer.
int ConnectionOpenedOnMainUsedByAWorker() {
    Findings f;
    testsupport::ScratchDir dir("trelwin-data");
    auto cn = OpenWithRows(dir, 1);
    std::thread([&] { UsesOffTheOpeningThreadAreRefused(f, cn); }).join();
    f.Check(CountRows(*cn) == 1, "the uses on the worker changed nothing");

    cn->BeginTrans();
    cn->Execute("INSERT INTO [T] ([N]) VALUES (2)");
    std::thread([held = std::move(cn)]() mutable { held.reset(); }).join();
    f.Works([&] {
        auto next = OpenFile(dir);
        next->Execute("INSERT INTO [T] ([N]) VALUES (3)");
        f.Check(CountRows(*next) == 2, "the released connection's transaction was rolled back");
    }, "the next writer after a connection released on a worker");
    return f.failed;
}

TEST(Client, AConnectionOpenedOnMainIsUsedOnlyThere) {
    CLIENT_PROGRAM(ConnectionOpenedOnMainUsedByAWorker, "");
}

// ---- An application object created after the first connection

// It takes the place of the one the layer made: the client is told at once,
// its connections work while it lives, and once it has gone every use, and
// every new connection, says what happened and what to do, rather than a
// connection reading as closed or a third application object appearing.
int ApplicationCreatedAfterTheFirstConnection() {
    Findings f;
    testsupport::ScratchDir dir("trelwin-data");
    auto cn = OpenWithRows(dir, 0);
    {
        ClientApplication late;
        f.Works([&] { cn->Execute("INSERT INTO [T] ([N]) VALUES (1)"); }, "the connection while the late object lives");
    }
    f.Raises([&] { cn->Execute("INSERT INTO [T] ([N]) VALUES (2)"); }, data::E_OBJECT_CLOSED, kApplicationRule,
             "the connection after the late object went");
    f.Raises([&] { OpenFile(dir); }, data::E_CANNOT_OPEN, kApplicationRule, "a new connection after the late object went");
    f.Check(QCoreApplication::instance() == nullptr, "no third application object");
    f.Works([&] { cn->Close(); }, "closing the connection");
    return f.failed;
}

TEST(Client, AnApplicationCreatedAfterTheFirstConnectionIsToldOfAndItsLossSaid) {
    CLIENT_PROGRAM(ApplicationCreatedAfterTheFirstConnection,
                   "created after the first database connection.*" + Literally(kApplicationRule));
}

}  // namespace
