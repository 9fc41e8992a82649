#include "platform/system/clock.h"
#include "platform/system/events.h"
#include "platform/system/files.h"
#include "platform/system/host.h"
#include "platform/system/ini.h"
#include "platform/system/process.h"
#include "platform/system/syserror.h"
#include "testing/file_text.h"
#include "testing/real_waits.h"
#include "testing/scratch_dir.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

using TempDir = testsupport::ScratchDir;

void writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
}


double realSecondsSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Polls cond every 5 ms for at most limitMs of real time.
template <typename F>
bool eventually(F cond, int limitMs = 30000) {
    for (int waited = 0; waited < limitMs; waited += 5) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return cond();
}

}  // namespace

// ---------------------------------------------------------------- clock

TEST(Clock, DrivenClockCrossesMidnightIntoTheNextDay) {
    sys::DrivenClock c(86395.0, 2026, 1, 31);
    EXPECT_DOUBLE_EQ(c.secondsSinceMidnight(), 86395.0);
    c.advance(10);
    EXPECT_NEAR(c.secondsSinceMidnight(), 5.0, 1e-9);
    std::tm t = c.localTime();
    EXPECT_EQ(t.tm_year, 126);
    EXPECT_EQ(t.tm_mon, 1);  // February
    EXPECT_EQ(t.tm_mday, 1);
    EXPECT_EQ(t.tm_hour, 0);
    EXPECT_EQ(t.tm_min, 0);
    EXPECT_EQ(t.tm_sec, 5);
}

TEST(Clock, DrivenTickCountCounterAndWrap) {
    sys::DrivenClock c;
    uint32_t t0 = c.tickCount();
    c.advance(1.5);
    EXPECT_EQ(c.tickCount() - t0, 1500u);
    EXPECT_EQ(c.perfFrequency(), 1000000);
    EXPECT_EQ(c.perfCounter(), 1500000);
    c.advance(-3);  // time never runs back
    EXPECT_EQ(c.tickCount(), 1500u);
    // The tick count wraps at 2^32 ms; differences still work.
    c.advance(4294967.296 - 1.5 + 1.0);
    EXPECT_EQ(c.tickCount(), 1000u);
    EXPECT_EQ(c.tickCount() - t0, 1000u);
}

TEST(Clock, StepPerReadEndsBusyLoops) {
    sys::DrivenClock c;
    c.setStepPerRead(0.001);
    int64_t start = c.perfCounter();
    int reads = 0;
    while ((c.perfCounter() - start) < 100000) ++reads;  // 0.1 s of driven time
    EXPECT_EQ(reads, 99);
}

TEST(Clock, DrivenClockCountsSleepsOfSeveralThreads) {
    sys::DrivenClock c;
    sys::ScopedClock scope(c);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 1000; ++i) sys::clock().sleep(1);
        });
    for (auto& t : threads) t.join();
    EXPECT_NEAR(c.now(), 4.0, 1e-9);
    EXPECT_EQ(c.tickCount(), 4000u);
}

// The paced clock's moment of real time: a wait on a socket that has
// something ends it at once, a wait on a quiet socket takes all of it, and a
// timed wait takes it unless the test turned it off. Each case moves the
// driven time by its waits all the same.
TEST(Clock, PacedWaitsTakeTheirMomentOnlyWhenTheyNeedIt) {
    int readable[2], quiet[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, readable), 0);
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, quiet), 0);
    ASSERT_EQ(::write(readable[1], "x", 1), 1);
    constexpr int kWaits = 200;
    constexpr auto kPause = std::chrono::milliseconds(2);
    struct Case {
        const char* what;
        std::function<void(sys::PacedClock&)> wait;
        bool timePaused;
        bool slow;
    };
    const Case cases[] = {
        {"socket with data", [&](sys::PacedClock& c) { c.waitForSockets(&readable[0], 1, 1); }, true, false},
        {"quiet socket", [&](sys::PacedClock& c) { c.waitForSockets(&quiet[0], 1, 1); }, true, true},
        {"timed wait", [](sys::PacedClock& c) { c.waitForEvents(1); }, true, true},
        {"timed wait, no pause", [](sys::PacedClock& c) { c.waitForEvents(1); }, false, false},
        {"sleep, no pause", [](sys::PacedClock& c) { c.sleep(1); }, false, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        sys::PacedClock c(kPause);
        if (!k.timePaused) c.setTimePause(std::chrono::microseconds(0));
        const auto t0 = std::chrono::steady_clock::now();
        const testsupport::RealWaits real;
        for (int i = 0; i < kWaits; ++i) k.wait(c);
        const auto took = std::chrono::steady_clock::now() - t0;
        EXPECT_EQ(c.tickCount(), static_cast<uint32_t>(kWaits));
        // A moment taken is a sleep or a wait that ran out, one a wait; none
        // is taken where none is needed. Counted, not timed: a busy machine
        // may hold up any call.
        if (k.slow) {
            EXPECT_GE(took, kWaits * kPause);
            EXPECT_EQ(real.sleeps() + real.timeOuts(), kWaits) << real.what();
        } else {
            EXPECT_EQ(real.sleeps() + real.timeOuts(), 0) << real.what();
        }
    }
    for (int fd : {readable[0], readable[1], quiet[0], quiet[1]}) ::close(fd);
}

// A peer that follows the paced clock sets how long its moments last: no
// real time once it is done, until it is done while it is at it (a readable
// socket ends the wait first), at most the bound for one that never is; a
// peer that does not follow, or no peer, leaves the fixed moment.
TEST(Clock, PacedWaitsLastUntilThePeersAreDone) {
    using namespace std::chrono;
    int readable[2], quiet[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, readable), 0);
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, quiet), 0);
    ASSERT_EQ(::write(readable[1], "x", 1), 1);
    constexpr nanoseconds kPause = milliseconds(2);
    // A bound of its own, so that the peer never done is not waited for the
    // default's ten seconds.
    constexpr milliseconds kBound{100};
    // A peer done later is done when asked the fifth time.
    constexpr int kAsked = 5;
    enum class Peer { None, NotFollowing, Removed, Done, DoneLater, NeverDone };
    struct Case {
        const char* what;
        Peer peer;
        int* socket;  // nullptr: a timed wait
        nanoseconds atLeast, below;
        int asked;  // -1: more than once
    };
    // One wait is timed only from below (a loaded machine can hold any wait
    // up); how often the peer was asked tells when it ended, and the waits
    // the thread sat out (counted, not timed) that a done peer's took none.
    constexpr nanoseconds kAny = seconds(10);
    constexpr nanoseconds kNone{0};  // no real wait at all
    const Case cases[] = {
        {"no peer, timed wait", Peer::None, nullptr, kPause, kAny, 0},
        {"a peer that does not follow", Peer::NotFollowing, nullptr, kPause, kAny, 1},
        {"a removed peer", Peer::Removed, nullptr, kPause, kAny, 0},
        {"a done peer, timed wait", Peer::Done, nullptr, {}, kNone, 50},
        {"a done peer, quiet socket", Peer::Done, &quiet[0], {}, kNone, 50},
        {"a peer done later, timed wait", Peer::DoneLater, nullptr, (kAsked - 1) * microseconds(20), kAny, kAsked},
        {"a peer done later, quiet socket", Peer::DoneLater, &quiet[0], (kAsked - 1) * microseconds(20), kAny, kAsked},
        {"a peer done later, socket with data", Peer::DoneLater, &readable[0], {}, kAny, 0},
        {"a peer never done", Peer::NeverDone, nullptr, kBound, kAny, -1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        sys::PacedClock c(duration_cast<microseconds>(kPause));
        c.setPeerBound(kBound);
        int asked = 0;
        if (k.peer != Peer::None)
            c.setPeer(&asked, [&]() -> std::optional<bool> {
                ++asked;
                switch (k.peer) {
                    case Peer::NotFollowing: return std::nullopt;
                    case Peer::DoneLater: return asked >= kAsked;
                    case Peer::NeverDone: return false;
                    default: return true;
                }
            });
        if (k.peer == Peer::Removed) c.setPeer(&asked, {});
        // Waits that take no real time are timed together.
        const int waits = k.peer == Peer::Done ? 50 : 1;
        const auto t0 = steady_clock::now();
        const testsupport::RealWaits real;
        for (int i = 0; i < waits; ++i) {
            if (k.socket)
                c.waitForSockets(k.socket, 1, 5);
            else
                c.waitForEvents(5);
        }
        const auto took = (steady_clock::now() - t0) / waits;
        EXPECT_EQ(c.tickCount(), 5u * static_cast<uint32_t>(waits));
        EXPECT_GE(took, k.atLeast);
        if (k.below == kNone) {
            EXPECT_EQ(real.sleeps() + real.timeOuts(), 0) << real.what();
        } else {
            EXPECT_LT(took, k.below);
        }
        if (k.asked >= 0)
            EXPECT_EQ(asked, k.asked);
        else
            EXPECT_GT(asked, 1);
    }
    for (int fd : {readable[0], readable[1], quiet[0], quiet[1]}) ::close(fd);
}

// A look set on the paced clock is taken once at the end of each moment:
// after its peer is done (or a watched socket turned readable), before the
// clock moves on. A removed look is not taken; the real clock has no
// moments to look at.
TEST(Clock, PacedLooksComeAtTheEndOfEachMoment) {
    int readable[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, readable), 0);
    ASSERT_EQ(::write(readable[1], "x", 1), 1);
    sys::PacedClock c;
    int asked = 0;
    // Done at every third time it is asked.
    c.setPeer(&asked, [&]() -> std::optional<bool> { return ++asked % 3 == 0; });
    std::vector<std::pair<double, int>> looks;
    EXPECT_TRUE(c.setLook(&looks, [&] { looks.emplace_back(c.now(), asked); }));
    c.sleep(5);
    c.waitForEvents(5);
    c.waitForSockets(&readable[0], 1, 5);
    EXPECT_EQ(looks, (std::vector<std::pair<double, int>>{{0.0, 3}, {0.005, 6}, {0.01, 6}}));
    c.setLook(&looks, {});
    c.sleep(5);
    EXPECT_EQ(looks.size(), 3u);
    EXPECT_NEAR(c.now(), 0.02, 1e-12);
    sys::RealClock real;
    EXPECT_FALSE(real.setLook(&looks, [] {}));
    for (int fd : readable) ::close(fd);
}

// While something looks at its moments, a paced wait on sockets ends where
// a peer next acts within it, with a look just before that, as a real wait
// ends when the bytes come; otherwise it runs its pace, as a sleep and a
// wait on events always do. A wait that may last longer than its pace runs
// up to the deed, or its whole time where the deed lies beyond, but its
// pace where nothing is looked at, no deed is told, or bytes had come.
TEST(Clock, APacedSocketWaitEndsAtAPeersNextDeedWithALookJustBefore) {
    int quiet[2], readable[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, quiet), 0);
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, readable), 0);
    ASSERT_EQ(::write(readable[1], "x", 1), 1);
    constexpr double kBefore = sys::PacedClock::kLookBefore;
    enum class Wait { Sockets, UpTo50, ReadableUpTo50, Events, Sleep };
    const struct {
        const char* name;
        std::optional<double> deed;
        bool looking;
        Wait wait;
        double ends;
        std::vector<double> looks;
    } cases[] = {
        {"a deed within the wait", 0.0004, true, Wait::Sockets, 0.0004, {0, 0.0004 - kBefore}},
        {"a deed at its end", 0.001, true, Wait::Sockets, 0.001, {0, 0.001 - kBefore}},
        {"a deed closer than the look before", kBefore / 2, true, Wait::Sockets, kBefore / 2, {0}},
        {"a deed beyond the wait", 0.003, true, Wait::Sockets, 0.001, {0}},
        {"no deed", std::nullopt, true, Wait::Sockets, 0.001, {0}},
        {"nothing looks", 0.0004, false, Wait::Sockets, 0.001, {}},
        {"a wait on events", 0.0004, true, Wait::Events, 0.001, {0}},
        {"a sleep", 0.0004, true, Wait::Sleep, 0.001, {0}},
        {"a longer wait, a deed within it", 0.0304, true, Wait::UpTo50, 0.0304, {0, 0.0304 - kBefore}},
        {"a longer wait, a deed beyond it", 0.08, true, Wait::UpTo50, 0.05, {0}},
        {"a longer wait, no deed", std::nullopt, true, Wait::UpTo50, 0.001, {0}},
        {"a longer wait, nothing looks", 0.0304, false, Wait::UpTo50, 0.001, {}},
        {"a longer wait, bytes came", 0.0304, true, Wait::ReadableUpTo50, 0.001, {0}},
        {"a longer wait, bytes came, a deed within the pace", 0.0004, true, Wait::ReadableUpTo50, 0.0004,
         {0, 0.0004 - kBefore}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        sys::PacedClock c;
        c.setPeer(&k, [] { return std::optional<bool>(true); }, [&k] { return k.deed; });
        std::vector<double> looks;
        if (k.looking) c.setLook(&looks, [&] { looks.push_back(c.now()); });
        switch (k.wait) {
            case Wait::Sockets: c.waitForSockets(&quiet[0], 1, 1); break;
            case Wait::UpTo50: c.waitForSocketsUpTo(&quiet[0], 1, 1, 50); break;
            case Wait::ReadableUpTo50: c.waitForSocketsUpTo(&readable[0], 1, 1, 50); break;
            case Wait::Events: c.waitForEvents(1); break;
            case Wait::Sleep: c.sleep(1); break;
        }
        EXPECT_NEAR(c.now(), k.ends, 1e-12);
        ASSERT_EQ(looks.size(), k.looks.size());
        for (std::size_t i = 0; i < looks.size(); ++i) EXPECT_NEAR(looks[i], k.looks[i], 1e-12) << i;
    }
    for (int fd : {quiet[0], quiet[1], readable[0], readable[1]}) ::close(fd);
}

TEST(Clock, ScopedClockPutsTheDrivenClockInForceAndRestoresTheRealOne) {
    sys::DrivenClock driven;
    {
        sys::ScopedClock scope(driven);
        EXPECT_EQ(&sys::clock(), &driven);
        sys::clock().sleep(250);
        EXPECT_DOUBLE_EQ(driven.now(), 0.25);
    }
    EXPECT_NE(dynamic_cast<sys::RealClock*>(&sys::clock()), nullptr);
}

TEST(Clock, RealClockTimeOfDayAgreesWithLocalTime) {
    sys::RealClock c;
    std::tm t = c.localTime();
    double s = c.secondsSinceMidnight();
    double fromTm = t.tm_hour * 3600.0 + t.tm_min * 60.0 + t.tm_sec;
    double diff = s - fromTm;
    if (diff < -43200) diff += 86400;  // read across midnight
    EXPECT_GE(diff, -0.01);
    EXPECT_LT(diff, 2.0);
    EXPECT_EQ(c.perfFrequency(), 1000000000);
}

// ---------------------------------------------------------------- events

TEST(Events, WaitWithEventsOnADrivenClockDoesNotSleepForReal) {
    sys::DrivenClock driven;
    sys::ScopedClock scope(driven);
    auto t0 = std::chrono::steady_clock::now();
    sys::waitWithEvents(60000);  // a minute of driven time
    EXPECT_NEAR(driven.now(), 60.0, 0.01);
    EXPECT_LT(realSecondsSince(t0), 1.0);

    // Also with an event loop present.
    int argc = 1;
    char name[] = "system_test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    bool ran = false;
    QTimer::singleShot(0, [&] { ran = true; });
    t0 = std::chrono::steady_clock::now();
    sys::waitWithEvents(30000);
    EXPECT_TRUE(ran);
    EXPECT_NEAR(driven.now(), 90.0, 0.01);
    EXPECT_LT(realSecondsSince(t0), 1.0);
}

TEST(Events, QtTimerIsDeliveredDuringARealWait) {
    int argc = 1;
    char name[] = "system_test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    ASSERT_NE(dynamic_cast<sys::RealClock*>(&sys::clock()), nullptr);
    bool fired = false;
    QTimer::singleShot(20, [&] { fired = true; });
    auto t0 = std::chrono::steady_clock::now();
    sys::waitWithEvents(150);
    double took = realSecondsSince(t0);
    EXPECT_TRUE(fired);
    EXPECT_GE(took, 0.14);
    EXPECT_LT(took, 2.0);
}

TEST(Events, RealWaitForEventsWakesEarlyForAnEvent) {
    int argc = 1;
    char name[] = "system_test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    bool fired = false;
    QTimer::singleShot(10, [&] { fired = true; });
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 10 && !fired; ++i) sys::clock().waitForEvents(5000);
    EXPECT_TRUE(fired);
    EXPECT_LT(realSecondsSince(t0), 2.0);
}

TEST(Events, AnEarlyEndedWaitLeavesNoTimerToCutALaterWaitShort) {
    int argc = 1;
    char name[] = "system_test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    // Twenty waits of different lengths, each ended at once by an event.
    for (uint32_t i = 0; i < 20; ++i) {
        bool fired = false;
        QTimer::singleShot(0, [&] { fired = true; });
        while (!fired) sys::clock().waitForEvents(100 + 40 * i);
    }
    // Nothing arrives now: a wait of a second must sleep through in one pass,
    // not be woken over and over by what the earlier waits left armed.
    int passes = 0;
    const auto t0 = std::chrono::steady_clock::now();
    while (realSecondsSince(t0) < 0.95) {
        sys::clock().waitForEvents(1000);
        ++passes;
    }
    EXPECT_LE(passes, 2);
    // And a whole wait with events is one sleep when nothing comes.
    passes = 0;
    const auto t1 = std::chrono::steady_clock::now();
    while (realSecondsSince(t1) < 0.5) {
        sys::waitWithEvents(500);
        ++passes;
    }
    EXPECT_LE(passes, 2);
}

TEST(Events, DoEventsWithoutAnEventLoopDoesNothing) {
    sys::doEvents();  // no QCoreApplication: must simply return
    sys::DrivenClock driven;
    sys::ScopedClock scope(driven);
    sys::waitWithEvents(0);
    EXPECT_DOUBLE_EQ(driven.now(), 0.0);
}

// ---------------------------------------------------------------- INI files

namespace {
const char* kIni =
    "; placement of the main window\r\n"
    "[MainWindow]\r\n"
    "WindowState = 2\r\n"
    "Left=1200\r\n"
    "  Top =  \"  34 \"  \r\n"
    "Quoted='abc'\r\n"
    "Half=\"abc\r\n"
    "NoValue\r\n"
    "Empty=\r\n"
    "\r\n"
    "[Other]\n"  // a line fed only by LF reads the same
    "key=value\n"
    "[mainwindow]\r\n"
    "Extra=1\r\n";

std::string get(const char* section, const char* key, const std::string& def, const std::string& file,
                size_t size = 8192) {
    std::string s = section ? section : "", k = key ? key : "";
    return sys::GetPrivateProfileString(section ? &s : nullptr, key ? &k : nullptr, def, file, size);
}

bool put(const char* section, const char* key, const char* value, const std::string& file) {
    std::string s = section ? section : "", k = key ? key : "", v = value ? value : "";
    return sys::WritePrivateProfileString(section ? &s : nullptr, key ? &k : nullptr, value ? &v : nullptr,
                                          file);
}
}  // namespace

TEST(Ini, ReadTable) {
    TempDir dir;
    const std::string file = dir / "Trelwin.ini";
    writeFile(file, kIni);
    struct Case {
        const char* section;
        const char* key;
        std::string def;
        std::string expected;
        size_t size;
    };
    const Case cases[] = {
        {"MainWindow", "WindowState", "x", "2", 8192},
        {"MAINWINDOW", "left", "", "1200", 8192},       // names ignore case
        {"MainWindow", "Top", "", "  34 ", 8192},       // quotes dropped, blanks inside kept
        {"MainWindow", "Quoted", "", "abc", 8192},
        {"MainWindow", "Half", "", "\"abc", 8192},      // no matching quote: kept
        {"MainWindow", "NoValue", "dflt", "dflt", 8192},
        {"MainWindow", "Empty", "dflt", "", 8192},
        {"MainWindow", "Missing", "dflt  ", "dflt", 8192},  // default loses its trailing blanks
        {"NoSuchSection", "Left", "d", "d", 8192},
        {"MainWindow", "", "d", "d", 8192},             // empty key name: default
        {"Other", "KEY", "", "value", 8192},            // LF-only lines
        {"MainWindow", "Extra", "", "1", 8192},         // the second section of the same name
        {nullptr, nullptr, "", "MainWindow\0Other\0"s, 8192},
        {nullptr, nullptr, "ignored", "MainWindow\0Other\0"s, 8192},
        {"Other", nullptr, "", "key\0"s, 8192},
        {"mainwindow", nullptr, "", "WindowState\0Left\0Top\0Quoted\0Half\0NoValue\0Empty\0Extra\0"s, 8192},
        {"NoSuchSection", nullptr, "d", "d", 8192},
        // Clipping to the caller's buffer.
        {"MainWindow", "Left", "", "120", 4},
        {"MainWindow", "Left", "", "", 1},
        {"MainWindow", "Left", "", "", 0},
        {nullptr, nullptr, "", "MainWindow\0Ot"s, 15},  // size - 2, last name cut
        {nullptr, nullptr, "", "MainWindow\0Other\0"s, 18},
        {nullptr, nullptr, "", "MainWindow\0Othe"s, 17},  // no room for the final NUL
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.section ? c.section : "<null>") + " / " + (c.key ? c.key : "<null>") +
                     " / size " + std::to_string(c.size));
        EXPECT_EQ(get(c.section, c.key, c.def, file, c.size), c.expected);
    }
}

TEST(Ini, MissingFileGivesDefaultOrNothing) {
    TempDir dir;
    const std::string file = dir / "none.ini";
    EXPECT_EQ(get("S", "K", "def", file), "def");
    EXPECT_EQ(get("S", nullptr, "def", file), "def");
    EXPECT_EQ(get(nullptr, nullptr, "", file), "");
    EXPECT_FALSE(fs::exists(file));  // reading creates nothing
}

TEST(Ini, FileNameIsFoundWithoutRegardToCase) {
    TempDir dir;
    writeFile(dir / "Trelwin.ini", kIni);
    EXPECT_EQ(get("MainWindow", "Left", "", dir / "TRELWIN.INI"), "1200");
    EXPECT_TRUE(put("MainWindow", "Left", "99", dir / "trelwin.INI"));
    EXPECT_EQ(get("MainWindow", "Left", "", dir / "Trelwin.ini"), "99");
    EXPECT_FALSE(fs::exists(dir / "trelwin.INI"));
}

TEST(Ini, WriteCreatesTheFileWithCrLf) {
    TempDir dir;
    const std::string file = dir / "new.ini";
    ASSERT_TRUE(put("MainWindow", "WindowState", "0", file));
    ASSERT_TRUE(put("MainWindow", "Left", "1234.5", file));
    ASSERT_TRUE(put("Second", "A", "1", file));
    EXPECT_EQ(testing_support::ReadAll(file), "[MainWindow]\r\nWindowState=0\r\nLeft=1234.5\r\n\r\n[Second]\r\nA=1\r\n");
    // Nothing but the file is left in the folder (the temporary was renamed over it).
    int entries = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 1);
}

TEST(Ini, WriteKeepsOtherContentAndNames) {
    TempDir dir;
    const std::string file = dir / "t.ini";
    writeFile(file, kIni);
    ASSERT_TRUE(put("mainWINDOW", "windowstate", "1", file));  // existing key keeps its spelling
    ASSERT_TRUE(put("MainWindow", "Width", "9000", file));     // new key: end of the first section
    ASSERT_TRUE(put("Other", "key2", "v2", file));
    std::string text = testing_support::ReadAll(file);
    EXPECT_EQ(text,
              "; placement of the main window\r\n"
              "[MainWindow]\r\n"
              "WindowState=1\r\n"
              "Left=1200\r\n"
              "  Top =  \"  34 \"  \r\n"
              "Quoted='abc'\r\n"
              "Half=\"abc\r\n"
              "NoValue\r\n"
              "Empty=\r\n"
              "Width=9000\r\n"
              "\r\n"
              "[Other]\r\n"
              "key=value\r\n"
              "key2=v2\r\n"
              "[mainwindow]\r\n"
              "Extra=1\r\n");
    EXPECT_EQ(get("MainWindow", "WindowState", "", file), "1");
}

TEST(Ini, NullValueRemovesTheKeyNullKeyRemovesTheSection) {
    TempDir dir;
    const std::string file = dir / "t.ini";
    writeFile(file, kIni);
    ASSERT_TRUE(put("MainWindow", "Left", nullptr, file));
    EXPECT_EQ(get("MainWindow", "Left", "gone", file), "gone");
    EXPECT_EQ(get("MainWindow", "Top", "", file), "  34 ");

    ASSERT_TRUE(put("MAINWINDOW", nullptr, "whatever", file));  // the value does not matter
    EXPECT_EQ(get(nullptr, nullptr, "", file), "Other\0"s);
    EXPECT_EQ(get("MainWindow", "Extra", "gone", file), "gone");  // both sections of that name
    EXPECT_EQ(testing_support::ReadAll(file), "; placement of the main window\r\n[Other]\r\nkey=value\r\n");

    // Removing from a file that does not exist succeeds and creates nothing.
    EXPECT_TRUE(put("S", nullptr, nullptr, dir / "none.ini"));
    EXPECT_TRUE(put("S", "K", nullptr, dir / "none.ini"));
    EXPECT_FALSE(fs::exists(dir / "none.ini"));
}

TEST(Ini, RefusedWrites) {
    TempDir dir;
    const std::string file = dir / "t.ini";
    EXPECT_FALSE(put(nullptr, "K", "V", file));
    EXPECT_TRUE(put(nullptr, nullptr, nullptr, file));
    EXPECT_FALSE(put("S", "K", "1\r\n[Injected]", file));
    EXPECT_FALSE(put("S", "K", "V", dir / "no/such/folder/t.ini"));
    EXPECT_FALSE(fs::exists(file));
}

TEST(Ini, GetPrivateProfileInt) {
    TempDir dir;
    const std::string file = dir / "t.ini";
    writeFile(file, "[S]\nA=12abc\nB= -5\nC=abc\nD=\n");
    EXPECT_EQ(sys::GetPrivateProfileInt("S", "A", 7, file), 12);
    EXPECT_EQ(sys::GetPrivateProfileInt("S", "B", 7, file), -5);
    EXPECT_EQ(sys::GetPrivateProfileInt("S", "C", 7, file), 0);
    EXPECT_EQ(sys::GetPrivateProfileInt("S", "D", 7, file), 7);
    EXPECT_EQ(sys::GetPrivateProfileInt("S", "E", 7, file), 7);
}

// ---------------------------------------------------------------- paths

TEST(Paths, NormalizePath) {
    const std::pair<const char*, const char*> cases[] = {
        {"C:\\DATA\\\\RUNx0", "/DATA/RUNx0"}, {"c:data\\x", "data/x"},   {"a/b\\c", "a/b/c"},
        {".\\FirmTest.txt", "./FirmTest.txt"}, {"", ""},                  {"1:x", "1:x"},
        {"/already/fine/", "/already/fine/"},  {"\\\\srv\\share", "/srv/share"},
    };
    for (auto& [in, out] : cases) EXPECT_EQ(sys::NormalizePath(in), out) << in;
}

TEST(Paths, SafeNameComponents) {
    const std::pair<std::string, bool> cases[] = {
        {"SN12345", true},  {"unit 7", true},   {"", true},        {"a/b", false}, {"a\\b", false},
        {"..", false},      {"x..y", false},    {".hidden", true}, {"a\0b"s, false},
    };
    for (auto& [in, safe] : cases) EXPECT_EQ(sys::IsSafeNameComponent(in), safe) << in;
}

TEST(Paths, PathJoin) {
    EXPECT_EQ(sys::PathJoin("/data", "x.txt"), "/data/x.txt");
    EXPECT_EQ(sys::PathJoin("/data/", "x.txt"), "/data/x.txt");
    EXPECT_EQ(sys::PathJoin("C:\\data\\", "\\x.txt"), "/data/x.txt");
    EXPECT_EQ(sys::PathJoin("", "x.txt"), "x.txt");
    EXPECT_EQ(sys::PathJoin("/data", ""), "/data");
}

TEST(Paths, WildcardMatch) {
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    };
    const Case cases[] = {
        {"*.*", "noext", true}, {"*", "a.b", true},       {"*.txt", "A.TXT", true},
        {"*.txt", "a.txt.bak", false}, {"?.dat", "a.DAT", true}, {"?.dat", "ab.dat", false},
        {"a*b*c", "aXbYbZc", true},    {"a*b*c", "aXbYbZ", false}, {"RUNx*", "runx12", true},
        {"exact", "EXACT", true},      {"exact", "exact1", false},
    };
    for (const Case& c : cases) EXPECT_EQ(sys::WildcardMatch(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

TEST(Paths, FindCaseInsensitive) {
    TempDir dir;
    fs::create_directories(dir / "Data/Sub");
    writeFile(dir / "Data/Sub/File.TXT", "x");
    writeFile(dir / "Data/Sub/file.txt", "exact");

    auto found = sys::FindCaseInsensitive(dir.path() + "\\DATA\\sub\\FILE.txt");
    ASSERT_TRUE(found);
    EXPECT_TRUE(*found == dir / "Data/Sub/File.TXT" || *found == dir / "Data/Sub/file.txt");
    EXPECT_EQ(sys::FindCaseInsensitive(dir / "data/sub/file.txt"), dir / "Data/Sub/file.txt");  // exact preferred
    EXPECT_EQ(sys::FindCaseInsensitive(dir / "DATA/SUB/"), dir / "Data/Sub/");
    EXPECT_FALSE(sys::FindCaseInsensitive(dir / "Data/Missing/file.txt"));
    EXPECT_FALSE(sys::FindCaseInsensitive(""));

    EXPECT_TRUE(sys::FileExists(dir / "DATA/SUB/FILE.TXT"));
    EXPECT_FALSE(sys::FileExists(dir / "DATA/SUB"));
    EXPECT_TRUE(sys::FolderExists(dir / "data\\sub"));
    EXPECT_FALSE(sys::FolderExists(dir / "data/sub/file.txt"));

    // Relative paths stay relative.
    std::string cwd = fs::current_path().string();
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    EXPECT_EQ(sys::FindCaseInsensitive(".\\DATA\\SUB"), "./Data/Sub");
    EXPECT_EQ(sys::FindCaseInsensitive("data/SUB/file.TXT").value_or("").substr(0, 9), "Data/Sub/");
    ASSERT_EQ(::chdir(cwd.c_str()), 0);
}

TEST(Paths, DirFirstMatch) {
    TempDir dir;
    writeFile(dir / "b.txt", "");
    writeFile(dir / "a.DAT", "");
    writeFile(dir / ".hidden", "");
    writeFile(dir / "noext", "");
    fs::create_directories(dir / "Folder");
    fs::create_directories(dir / "Empty");
    const std::string d = dir.path() + "/";
    struct Case {
        std::string pattern;
        bool foldersToo;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {d + "*.txt", false, "b.txt"},
        {d + "*.TXT", false, "b.txt"},
        {d + "?.dat", false, "a.DAT"},
        {d + "*.*", false, "a.DAT"},  // the folder "Folder" sorts first but is no file
        {d + "*.*", true, "."},
        {d + "Fold*", false, std::nullopt},
        {d + "Fold*", true, "Folder"},
        {d + "FOLDER", true, "Folder"},
        {d + ".hidden", false, std::nullopt},
        {d + "NOEXT", false, "noext"},
        {d + "noext", false, "noext"},
        {d + "*.xyz", false, std::nullopt},
        {d + "Missing/*.*", true, std::nullopt},
        {dir.path() + "\\EMPTY\\*.*", true, "."},   // an empty folder still has its "." entry
        {dir.path() + "\\EMPTY\\*.*", false, std::nullopt},
        {d, false, "a.DAT"},  // a bare folder searches every name
    };
    for (const Case& c : cases) EXPECT_EQ(sys::DirFirstMatch(c.pattern, c.foldersToo), c.expected) << c.pattern;
}

TEST(Paths, TempFolderAndNames) {
    std::string t = sys::TempFolder();
    EXPECT_TRUE(sys::FolderExists(t));
    EXPECT_NE(t.back(), '/');
    std::string a = sys::TempName(), b = sys::TempName();
    EXPECT_NE(a, b);
    EXPECT_EQ(a.size(), 12u);
    EXPECT_EQ(a.substr(0, 3), "rad");
    EXPECT_EQ(a.substr(8), ".tmp");
}

// ---------------------------------------------------------------- host

TEST(Host, ProgramFolderComputerNameAndExecutable) {
    const char* old = std::getenv("TRELWIN_HOME");
    std::string saved = old ? old : "";
    ::setenv("TRELWIN_HOME", "C:\\Trelwin\\Home\\", 1);
    EXPECT_EQ(sys::ProgramFolder(), "/Trelwin/Home");
    ::setenv("TRELWIN_HOME", "", 1);
    EXPECT_EQ(sys::ProgramFolder(), fs::current_path().string());
    if (old) ::setenv("TRELWIN_HOME", saved.c_str(), 1);
    else ::unsetenv("TRELWIN_HOME");

    std::string host = sys::ComputerName();
    EXPECT_FALSE(host.empty());
    EXPECT_EQ(host.find('.'), std::string::npos);
    EXPECT_EQ(sys::ExecutableName(), "system_test");
    EXPECT_EQ(sys::FileNamePart(sys::ExecutablePath()), "system_test");
    EXPECT_EQ(sys::CommandLine().find("system_test"), std::string::npos);  // program name not included
}

TEST(SysError, Texts) {
    // In the user's language: the C library's own text for the number.
    EXPECT_EQ(sys::SystemErrorText(ENOENT), std::strerror(ENOENT));
    EXPECT_FALSE(sys::SystemErrorText(ENOENT).empty());
    EXPECT_FALSE(sys::SystemErrorText(987654).empty());
}

// ---------------------------------------------------------------- processes

namespace {
// True once the process is gone from the process table (reaped, not a zombie).
bool reaped(int pid) {
    std::error_code ec;
    return !fs::exists("/proc/" + std::to_string(pid), ec);
}
}  // namespace

TEST(Process, StartsWithoutWaitingAndIsReaped) {
    // Started, not waited for: the call returns while the program still
    // runs (it runs until it is told to end), however slow the machine.
    sys::StartResult running = sys::StartProgramEx("/bin/sleep", {"600"}, true);
    ASSERT_TRUE(running.ok) << running.text;
    EXPECT_GT(running.pid, 0);
    EXPECT_FALSE(reaped(running.pid)) << "the program had ended before the start returned";
    ASSERT_EQ(::kill(running.pid, SIGKILL), 0);
    EXPECT_TRUE(eventually([&] { return reaped(running.pid); })) << "child left as a zombie";

    sys::StartResult r = sys::StartProgramEx("/bin/true", {}, true);
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_GT(r.pid, 0);
    EXPECT_TRUE(eventually([&] { return reaped(r.pid); })) << "child left as a zombie";

    std::string error;
    EXPECT_TRUE(sys::StartProgram("true", {}, false, &error)) << error;  // found on PATH
}

TEST(Process, ArgumentsReachTheProgramUnsplitAndUninterpreted) {
    TempDir dir;
    const std::string target = dir / "a b; $(echo x).txt";
    std::string error;
    ASSERT_TRUE(sys::StartProgram("/usr/bin/touch", {target}, true, &error)) << error;
    EXPECT_TRUE(eventually([&] { return fs::exists(target); }));
    int entries = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 1);
}

TEST(Process, ProgramPathIsFoundWithoutRegardToCase) {
    TempDir dir;
    fs::copy_file("/bin/true", dir / "Playback");
    fs::permissions(dir / "Playback", fs::perms::owner_all);
    std::string error;
    EXPECT_TRUE(sys::StartProgram(dir.path() + "\\PLAYBACK", {"x"}, true, &error)) << error;
}

TEST(Process, MissingProgramsFail) {
    TempDir dir;
    writeFile(dir / "notexec", "");
    struct Case {
        std::string program;
        int error;
    };
    const Case cases[] = {
        {"/no/such/program", ENOENT},
        {"no-such-program-on-the-path-4711", ENOENT},
        {"", ENOENT},
        {dir / "notexec", EACCES},
        {dir.path(), EISDIR},
    };
    for (const Case& c : cases) {
        sys::StartResult r = sys::StartProgramEx(c.program, {}, true);
        EXPECT_FALSE(r.ok) << c.program;
        EXPECT_EQ(r.error, c.error) << c.program;
        EXPECT_NE(r.text.find(sys::SystemErrorText(c.error)), std::string::npos) << r.text;
    }
    std::string error;
    EXPECT_FALSE(sys::StartProgram("/no/such/program", {}, false, &error));
    EXPECT_EQ(error, "Cannot start /no/such/program: " + sys::SystemErrorText(ENOENT));
}
