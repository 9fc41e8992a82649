// A Stop, a tool window's Exit or the main window's close, given while a
// procedure reads a stream whose packets come closer together than the
// link's first sleep on the socket, is acted on at once: the unit streams a
// frame every 0.4 ms (16 ports at its highest rate) on the real clock. The
// click comes from outside the program's loop, as the window system's does:
// once the stream has run 0.1 s (whatever the set-up before it took), a
// thread posts it to the program's event loop, and that moment is when it
// was due; its handler runs at the loop's next pass.
//
// What judges the build holds on a busy machine too: the frames the program
// read between two passes of its event loop, and the frames it read past
// what the unit had sent by the time the click was due, are counted in the
// stream's own frames, not in the host's time. The time from the click's due
// moment to the unit's stop is reported, and bounds only a run that never
// stops.
#include "platform/runtime/cnumbers.h"
#include "sim/unit/simulator.h"
#include "trelwin/console_tests/fw_test_support.h"
#include "trelwin/console_tests/speed_procedures.h"
#include "trelwin/console_tests/stress_procedures.h"
#include "trelwin/link/defaults.h"
#include "trelwin/link/replies.h"
#include "trelwin/link/wait.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

namespace trelwin::fwtesting {
namespace {

using Steady = std::chrono::steady_clock;

constexpr int kPorts = 16;
constexpr double kChannelRate = 40000.0;                // ports a second: a frame every 0.4 ms
constexpr double kFrameMs = 1000.0 * kPorts / kChannelRate;
constexpr uint64_t kFramesBeforeClick = 250;
// The window's events run at least this often in the stream's own time...
constexpr double kEventGapMs = 50;
// ...so a click is taken within this much of the stream after it was due.
constexpr double kClickTakenMs = 100;
// Only a run that is never stopped gets here.
constexpr auto kNeverStopped = std::chrono::seconds(20);

enum class Way { Stop, WindowExit, Close };

struct Case {
    const char* line;
    Way way;
};

std::string Name(const Case& c) {
    const char* way = c.way == Way::Stop ? "Stop" : c.way == Way::WindowExit ? "WindowExit" : "Close";
    return std::string(c.line) + " / " + way;
}

// The frame number of the packet the program read last, when it is a frame
// of the stream (a pressure packet); -1 otherwise.
int LastFrame() {
    const auto& b = Replies.PacketBuffer;
    if (b[0] != 250) return -1;
    return b[4] * 256 + b[5];
}

class StreamStop : public FirmwareBench, public ::testing::WithParamInterface<Case> {
protected:
    void SetUp() override {
        FirmwareBench::SetUp();
        // The stream runs in real time: so does the program's clock.
        sys::setClock(nullptr);
        Defaults.PerfFrequency = sys::clock().perfFrequency();
        Routing.CmdDestList += "SC2PC1PC4OP5SHOCA1CV0";
        for (std::size_t i = 1; i <= Routing.CmdDestList.size() / 3; ++i) Routing.CmdDestRoute[i] = kRouteTcp;
        auto& r = SystemSetup.DeviceTable[1];
        r[kDevType] = kDeviceOstrel;
        r[kDevCrs] = 111;
        r[kDevSlot] = 1;
        SystemSetup.DeviceCount = 1;
        SystemSetup.MasterCrs = 111;
        Stress.PsuLogFolder = folder_ + "/psu/";
        sim::UnitConfig u;
        u.scanners = {0, kPorts, 0, 0, 0, 0, 0, 0, 0};
        u.channelRate = kChannelRate;
        // Every scan set streams its 16 ports as fast as the unit reads them,
        // in engineering units (a pressure packet per frame), until AD0; the
        // procedures' own scan definitions are acknowledged and not taken.
        for (int set = 1; set <= 5; ++set)
            u.startDefinitions.push_back("SD2 111 " + std::to_string(set) + " 1 0 0 0 FREE PAM 2 ;");
        u.acknowledgesOnly = {"SD1", "SD2", "SD3", "SD5"};
        sim.addUnit(u);
        ASSERT_TRUE(sim.start()) << sim.error();
        Connect(1, 0);
    }
    void TearDown() override {
        ClearWaitRequests();
        Stress = StressSettings();
        SpeedCheck.reset();
        Defaults.reset();
        FirmwareBench::TearDown();
    }
};

TEST_P(StreamStop, IsActedOnWithinAFewFramesOfTheClick) {
    const Case& c = GetParam();
    SCOPED_TRACE(Name(c));

    // Every pass of the event loop: the frames read since the last one.
    int lastFrame = 0;  // a stream's frames count from 0
    int widestGap = 0;
    int passes = 0;
    QTimer everyPass;
    QObject::connect(&everyPass, &QTimer::timeout, [&] {
        const int f = LastFrame();
        if (f < 0) return;
        ++passes;
        widestGap = std::max(widestGap, (f - lastFrame + 65536) % 65536);
        lastFrame = f;
    });
    everyPass.start(0);

    // The click: what the main window's Stop, a tool window's Exit or the
    // main window's close does.
    int frameAtClick = -1;
    bool clicked = false;
    QObject window;
    auto click = [&] {
        clicked = true;
        frameAtClick = LastFrame();
        if (c.way == Way::Stop) RequestStop();
        else if (c.way == Way::WindowExit) RequestWindowStop();
        else RequestEnd();
    };

    // Beside the program: the click posted once the stream has run a while,
    // what the unit had sent by then, and when its stream was stopped. A run
    // never stopped is ended by taking the unit away.
    std::atomic<uint64_t> sentAtDue{0};
    std::atomic<bool> runEnded{false};
    Steady::time_point due{}, stopped{};
    std::thread watch([&] {
        const Steady::time_point start = Steady::now();
        auto neverStopped = [&] {
            if (Steady::now() - start < kNeverStopped) return false;
            sim.stop();
            return true;
        };
        while (sim.framesSent(0) < kFramesBeforeClick) {
            if (runEnded || neverStopped()) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        due = Steady::now();
        sentAtDue = sim.framesSent(0);
        QMetaObject::invokeMethod(&window, click, Qt::QueuedConnection);
        // The stop is the first AD0 after the AD2 that started the stream.
        bool streaming = false;
        for (std::size_t seen = 0;;) {
            const bool ended = runEnded;
            const bool more = sim.waitForCommands(0, seen + 1, 2);
            const auto log = sim.commandLog(0);
            for (; seen < log.size(); ++seen) {
                streaming = streaming || log[seen].rfind("AD2", 0) == 0;
                if (streaming && log[seen].rfind("AD0", 0) == 0) {
                    stopped = Steady::now();
                    return;
                }
            }
            if ((ended && !more) || neverStopped()) return;
        }
    });

    std::string ended;
    try {
        Run(c.line);
    } catch (const ProgramEndRequested& e) {
        ended = e.what();
    } catch (const FunctionAborted& e) {
        ended = e.what();
    }
    runEnded = true;
    watch.join();
    everyPass.stop();

    EXPECT_EQ(ended, c.way == Way::Close ? "program end requested" : "stopped by the operator");
    ASSERT_NE(stopped, Steady::time_point{}) << "the unit's stream was never stopped";
    // The stream ran when the click came; otherwise nothing was measured.
    ASSERT_GE(sentAtDue.load(), kFramesBeforeClick) << "the click never came";
    ASSERT_TRUE(clicked) << "the click's handler never ran";
    ASSERT_GT(passes, 0);

    const double gapMs = widestGap * kFrameMs;
    // A click taken before the program read a frame of the stream (the last
    // packet it read is the reply to a set-up command) came after no frame.
    const int pastDue = std::max(frameAtClick, 0) - static_cast<int>(sentAtDue.load() % 65536);
    const double pastDueMs = ((pastDue + 65536 + 32768) % 65536 - 32768) * kFrameMs;
    const double lateMs = std::chrono::duration<double, std::milli>(stopped - due).count();
    char line[256];
    rt::CFormat(line, sizeof line,
                "[ stream ] %-28s widest gap between event passes %6.1f ms of stream, click taken %6.1f ms of "
                "stream past its due time, unit stopped %7.1f ms after the click was due\n",
                Name(c).c_str(), gapMs, pastDueMs, lateMs);
    std::fputs(line, stdout);
    EXPECT_LE(gapMs, kEventGapMs);
    EXPECT_LE(pastDueMs, kClickTakenMs);
}

const Case kCases[] = {
    {"XJ-TEST 1000000", Way::Stop},
    {"SPEED-CHECK-2", Way::Stop},
    {"RAWSPANTEST", Way::Stop},
    {"AD2-1-REPEAT 2", Way::Stop},
    {"XJ-TEST 1000000", Way::WindowExit},
    {"SPEED-CHECK-2", Way::Close},
    {"RAWSPANTEST", Way::Close},
};

INSTANTIATE_TEST_SUITE_P(Procedures, StreamStop, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) {
                             std::string n = Name(i.param);
                             for (char& ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

}  // namespace
}  // namespace trelwin::fwtesting
