#include "trelwin/displays/SpeedDemoForm.h"

#include "trelwin/displays/displays_test_support.h"
#include "trelwin/link/console_flags.h"
#include "trelwin/console/launchers.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <fstream>
#include <functional>
#include <vector>

namespace trelwin::testing_support {
namespace {

class SpeedDemoTest : public DisplaysFixture {
protected:
    // Rows 1 (type 1) and 2 (GWN) stream on slots 1 and 2; row 3, a fibre
    // interface unit, shares slot 1 and is listed but never started.
    void Units(double rate = 1000, int temperatureEvery = 10) {
        StartStreamingUnits({Streaming(Unit(111, {0, 8}), rate, 0, temperatureEvery),
                             Streaming(Unit(112, {0, 4}), rate, 0, temperatureEvery)});
        Device(1, kDeviceOstrel, 111, 1);
        Device(2, kDeviceGwn, 112, 2);
        Device(3, kDevicePelliomFiu, 113, 1);
        Dispatcher.AcqSetNumber = 2;
    }
    std::string Box(SpeedDemoForm& w, const char* name) {
        return w.findChild<QPlainTextEdit*>(name)->toPlainText().toStdString();
    }
};

TEST_F(SpeedDemoTest, StopSendsOneAd0PerStreamingRowAndTheRunEndsWithTheClosingExchange) {
    Units();
    TextLogs.LogEnabled = true;
    // A fast-log file of an earlier run is not written over.
    std::ofstream(scratch / "fast0", std::ios::binary) << "an earlier record";
    SpeedDemoForm w;
    w.Form_Load();
    Stages stages({{[&] { return sim.framesSent(0) >= 30 && sim.framesSent(1) >= 30; },
                    [&] { w.findChild<QPushButton*>("Start_Stop_Toggle")->click(); }}});
    w.Form_Activate();
    EXPECT_TRUE(stages.done());
    EXPECT_FALSE(w.LoopRunning());
    // Logging on with the file closed: the next free file is opened and kept open.
    EXPECT_TRUE(FastLog.FastLogOpen);
    EXPECT_EQ(FastLog.FastLogFileCounter, 1);
    EXPECT_EQ(FastLog.FastLogRecordCount,
              static_cast<int32_t>(sim.framesSent(0) + sim.otherSent(0) + sim.framesSent(1) +
                                   sim.otherSent(1)));
    EXPECT_EQ(w.TotalDataPackets, static_cast<int32_t>(sim.framesSent(0) + sim.framesSent(1)));
    EXPECT_EQ(w.SlotPacketTotal[1], static_cast<int32_t>(sim.framesSent(0)));
    EXPECT_EQ(w.LostPackets[1], 0);
    EXPECT_EQ(Commands(0, "AD2"), std::vector<std::string>{"AD2  2 ;"});
    EXPECT_EQ(Commands(0, "AD0"), std::vector<std::string>{"AD0;"});  // row 3 shares the slot: not started
    EXPECT_EQ(Commands(1, "AD0"), std::vector<std::string>{"AD0;"});
    EXPECT_EQ(Commands(0, "OP5"), (std::vector<std::string>{"OP5  111 2 ;", "OP5  113 2 ;"}));
    // The AD0 reply that followed each AD2 end reply is still on its way at the LA4.
    // Replies that came with the last end reply show as extra packets.
    const std::string box = Box(w, "idle_cnt_box");
    EXPECT_NE(box.find(" no problem on  1\n"), std::string::npos) << box;
    EXPECT_EQ(box.substr(box.size() - 18), " no problem on  2\n") << box;
    const std::string trace = TraceText("Fast-pkttype.txt");
    EXPECT_EQ(trace.rfind("start fast\r\nAD2 sent\r\n", 0), 0u);
    EXPECT_NE(trace.find("ad0flag & AD2  4 dev  1\r\n"), std::string::npos) << trace;
    EXPECT_NE(trace.find("device  2 pkt type  154\r\n"), std::string::npos);
    EXPECT_EQ(w.findChild<QPushButton*>("Start_Stop_Toggle")->text().toStdString(), " START ");
    EXPECT_TRUE(w.findChild<QPushButton*>("ExitSpeedDemo")->isEnabled());
}

// The display is modal over a hidden main window: it has no minimise box,
// and minimised all the same while the units stream (a window manager's own
// key), it comes back at once, so that the operator is never left with
// nothing on the screen. Its counter boxes are empty until the run has a
// figure for them.
TEST_F(SpeedDemoTest, ComesBackWhenMinimisedAndShowsNoCaptionInItsBoxes) {
    Units();
    SpeedDemoForm w;
    for (const char* box : {"MissingPkts", "TotalTime", "CumDataRate", "idle_cnt_box"}) EXPECT_EQ(Box(w, box), "") << box;
    EXPECT_FALSE(w.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    w.Form_Load();
    bool minimised = false;
    std::chrono::steady_clock::time_point minimisedAt;
    Stages stages({{[&] { return sim.framesSent(0) >= 30 && sim.framesSent(1) >= 30; },
                    [&] {
                        w.show();
                        w.setWindowState(Qt::WindowMinimized);
                        minimised = w.isMinimized();
                        minimisedAt = std::chrono::steady_clock::now();
                    }},
                   // The bound only ends a test whose display stays minimised.
                   {[&] { return !w.isMinimized() || std::chrono::steady_clock::now() - minimisedAt > std::chrono::seconds(10); },
                    [&] { w.findChild<QPushButton*>("Start_Stop_Toggle")->click(); }}});
    w.Form_Activate();
    EXPECT_TRUE(stages.done());
    EXPECT_TRUE(minimised);
    EXPECT_FALSE(w.isMinimized());
    EXPECT_TRUE(w.isVisible());
}

// Units that stream nothing for a while: the loop sleeps on their sockets and
// wakes seldom, yet STOP (a single event, nothing else arriving) ends the wait
// at once. With the reply time-out of the program (none) and a short one.
//
// What would happen without it is the measure, not the machine's speed: the
// loop's sleep would run its full time. STOP comes early in a sleep of a full
// second; that sleep ends before its time.
class SilentSpeedDemo : public SpeedDemoTest, public ::testing::WithParamInterface<uint32_t> {};

// The real clock, which keeps each sleep asked of it: when it began, how
// long it was asked to last, and when it ended.
class SleepRecordingClock : public sys::RealClock {
public:
    using Steady = std::chrono::steady_clock;
    struct Sleep {
        Steady::time_point began;
        uint32_t ms;
        Steady::time_point ended;
    };
    void waitForEvents(uint32_t ms) override {
        const Steady::time_point began = Steady::now();
        if (onSleep) onSleep(ms);
        RealClock::waitForEvents(ms);
        sleeps.push_back({began, ms, Steady::now()});
    }
    // Only the test's thread sleeps on it.
    std::function<void(uint32_t ms)> onSleep;
    std::vector<Sleep> sleeps;
};

TEST_P(SilentSpeedDemo, WakesSeldomAndStopEndsItsWaitAtOnce) {
    using Steady = std::chrono::steady_clock;
    Units(0.01, 0);  // a frame every 100 s, nothing before it
    Link.ReplyTimeoutMs = GetParam();
    SleepRecordingClock clock;
    const sys::ScopedClock realClock(clock);
    SpeedDemoForm w;
    w.Form_Load();
    constexpr auto kSilent = std::chrono::milliseconds(1500);
    constexpr uint32_t kFullSleepMs = 1000;
    Steady::time_point activated{}, clicked{};
    int32_t idleBeforeStop = -1;
    QTimer stop;
    stop.setSingleShot(true);
    QObject::connect(&stop, &QTimer::timeout, [&] {
        if (clicked != Steady::time_point{}) return;
        idleBeforeStop = w.IdleCount;
        clicked = Steady::now();
        w.findChild<QPushButton*>("Start_Stop_Toggle")->click();
    });
    // After the silence, STOP comes a moment into the next sleep of a full
    // second: most of that sleep is still to run.
    clock.onSleep = [&](uint32_t ms) {
        if (ms >= kFullSleepMs && !stop.isActive() && clicked == Steady::time_point{} &&
            Steady::now() - activated >= kSilent)
            stop.start(50);
    };
    // A loop that never sleeps so still gets its STOP (and fails below).
    QTimer anyway;
    anyway.setSingleShot(true);
    QObject::connect(&anyway, &QTimer::timeout, [&] {
        if (!stop.isActive()) stop.start(0);
    });
    anyway.start(kSilent + std::chrono::seconds(10));
    activated = Steady::now();
    w.Form_Activate();
    anyway.stop();
    clock.onSleep = nullptr;
    ASSERT_NE(clicked, Steady::time_point{}) << "STOP never came";
    ASSERT_GE(idleBeforeStop, 1) << "the loop never waited";
    EXPECT_EQ(sim.framesSent(0) + sim.framesSent(1) + sim.otherSent(0) + sim.otherSent(1), 0u);
    // At most 5 wake-ups a second while nothing arrives, counted over the
    // time that passed, however long the machine took.
    const double silentSeconds = std::chrono::duration<double>(clicked - activated).count();
    EXPECT_LE(idleBeforeStop, 5 * silentSeconds) << silentSeconds << " s";
    // The sleep STOP came in was cut short by it.
    const SleepRecordingClock::Sleep* cut = nullptr;
    for (const auto& sleep : clock.sleeps)
        if (sleep.ms >= kFullSleepMs && sleep.began <= clicked && clicked <= sleep.ended) cut = &sleep;
    ASSERT_NE(cut, nullptr) << "STOP came in no sleep of a full second";
    EXPECT_LT(cut->ended - cut->began, std::chrono::milliseconds(cut->ms)) << "the sleep ran its full time";
    EXPECT_FALSE(w.LoopRunning());
    EXPECT_EQ(Commands(0, "AD0").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(ReplyTimeouts, SilentSpeedDemo, ::testing::Values(0u, 2000u));

// Units that send nothing past the reply time-out. SPEED waits for them until
// its STOP, however long; run for the final test's noise check, the run ends
// by itself once the time-out has passed, the units stopped as STOP stops
// them and the unit named.
class SilenceEndsSpeedDemo : public SpeedDemoTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SilenceEndsSpeedDemo, OnlyWhenAskedTo) {
    const bool ends = GetParam();
    Units(0.01, 0);  // a frame every 100 s, nothing before it
    Link.ReplyTimeoutMs = 300;
    ConsoleFlags.SpeedEndsOnSilence = ends;
    Launchers.DisplaySilence.clear();
    SpeedDemoForm w;
    w.Form_Load();
    bool streamingAtStop = false;
    bool looked = false;
    // Far past the time-out: a run that ends by itself has long ended, however
    // late a busy machine let it see its units' silence.
    QTimer look;
    look.setSingleShot(true);
    QObject::connect(&look, &QTimer::timeout, [&] {
        looked = true;
        streamingAtStop = w.findChild<QPushButton*>("Start_Stop_Toggle")->text().toStdString() == " STOP ";
        if (streamingAtStop) w.findChild<QPushButton*>("Start_Stop_Toggle")->click();
    });
    look.start(4000);
    w.Form_Activate();
    // The STOP (or the check) has been looked at.
    while (!looked) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    EXPECT_FALSE(w.LoopRunning());
    EXPECT_EQ(streamingAtStop, !ends);
    EXPECT_EQ(Launchers.DisplaySilence, ends ? "unit 111 stopped sending" : "");
    EXPECT_EQ(Commands(0, "AD0").size(), 1u);
    EXPECT_EQ(Commands(1, "AD0").size(), 1u);
    ConsoleFlags.SpeedEndsOnSilence = false;
}

INSTANTIATE_TEST_SUITE_P(NoiseCheck, SilenceEndsSpeedDemo, ::testing::Bool());

TEST_F(SpeedDemoTest, AutoStopAndAutoCloseEndTheRunAndCloseTheWindow) {
    Units();
    ConsoleFlags.AutoStop = true;
    ConsoleFlags.AutoStopCount = 50;
    ConsoleFlags.AutoClose = true;
    Device(3, kDeviceOstrel, 111, 1);  // a second row on slot 1 is counted under that slot
    SpeedDemoForm w;
    w.Form_Load();
    w.Form_Activate();
    EXPECT_TRUE(Launchers.DisplayDone);
    EXPECT_GE(w.SlotPacketTotal[1], 50);
    EXPECT_GE(w.SlotPacketTotal[2], 50);
    EXPECT_EQ(Commands(0, "AD0").size(), 2u);  // one per row
    EXPECT_FALSE(FastLog.FastLogOpen);  // logging off: no file
}

TEST_F(SpeedDemoTest, DisplayPeriodShowsRateCountsAndTheChosenScannersValues) {
    sys::PacedClock clock;
    sys::ScopedClock scoped(clock);
    StopsSimulator stopsFirst{sim};
    StartStreamingUnits({Streaming(Unit(111, {0, 8}), 100, 0), Streaming(Unit(112, {0, 4}), 100, 0)},
                        [&] { return clock.now(); });
    Device(1, kDeviceOstrel, 111, 1);
    Device(2, kDeviceGwn, 112, 2);
    Dispatcher.AcqSetNumber = 2;
    Launchers.ShowStats = true;
    SpeedDemoForm w;
    w.Form_Load();
    bool shown = false;
    double rate = 0;
    std::string missing;
    Stages stages({{[&] { return !w.findChild<QLabel*>("PortData_0")->text().isEmpty(); },
                    [&] {
                        shown = true;
                        rate = w.findChild<QLineEdit*>("DataRate")->text().toDouble();
                        missing = Box(w, "MissingPkts");
                        w.Start_Stop_Toggle_Click();
                    }}});
    w.Form_Activate();
    EXPECT_TRUE(shown);
    EXPECT_EQ(w.findChild<QLabel*>("PortData_0")->text().toStdString(), " 0.1010");
    EXPECT_EQ(w.findChild<QLabel*>("PortData_7")->text().toStdString(), " 0.1080");
    EXPECT_EQ(w.findChild<QLabel*>("PortData_8")->text().toStdString(), "");
    EXPECT_NEAR(rate, 100.0, 5.0);
    EXPECT_EQ(missing.substr(0, 10), " 0        ");  // no packet lost
}

}  // namespace
}  // namespace trelwin::testing_support
