// A Stop, a tool window's Exit or the main window's close, given while a
// procedure reads a stream whose packets come closer together than the
// link's first sleep on the socket, is acted on at once. The wait lets the
// window's events through once 20 ms have gone since they last ran or 64
// packets have been looked for, whichever comes first; each half of that is
// what keeps the events running at one of the two paces the unit streams at
// here (16 ports a frame, on the real clock):
// - a frame every 0.4 ms: 64 frames are 25.6 ms of stream. One pass of the
//   window's events is made slow (a heavy repaint) so that the program falls
//   well behind the stream and then reads what waits far faster than it
//   came: only the count keeps the passes within 64 frames of each other.
// - a frame every 1.5 ms: 64 frames are 96 ms of stream; only the 20 ms keeps
//   the passes closer than that while the program keeps up with the stream.
// The click comes from outside the program's loop, as the window system's
// does: once the unit has sent 250 frames (whatever the set-up before them
// took), a thread posts it to the program's event loop, and that moment is
// when it was due; its handler runs at the loop's next pass.
//
// What judges the build holds on a busy machine too: everything is counted
// in the stream's own frames, not in the host's time. At 0.4 ms a frame the
// widest gap between two passes, and the frames the program read past what
// the unit had sent by the time the click was due, are bounded by the count
// whatever the load. At 1.5 ms a frame a program the host kept from running
// falls behind and reads what waited 64 frames at a time, as it should, and
// a unit's thread the host held up sends what it owes at once; so only the
// gaps the program began and ended level with a stream that came on time are
// judged there. Each half judges enough gaps to prove its rule, or fails: the
// click waits until the gaps that prove it have been seen (at 0.4 ms a
// frame, gaps begun further behind the stream than the widest gap allowed;
// at 1.5 ms, level gaps), so a busy host makes the run longer, not the proof
// weaker. The time from the click's due moment to the unit's stop is
// reported, and bounds only a run that never stops.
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
#include <functional>
#include <thread>
#include <tuple>
#include <vector>

namespace trelwin::fwtesting {
namespace {

using Steady = std::chrono::steady_clock;

constexpr int kPorts = 16;
constexpr uint64_t kFramesBeforeClick = 250;
// The window's events run at least this often in the stream's own time...
constexpr double kEventGapMs = 50;
// ...so a click is taken within this much of the stream after it was due.
constexpr double kClickTakenMs = 100;
// Only a run that is never stopped gets here.
constexpr auto kNeverStopped = std::chrono::seconds(30);
// A pass made once the program has read this many frames of the stream is
// the slow one (at the pace that has one).
constexpr int kStallAtFrame = 25;
// The program is level with the stream at a pass when no more than this
// many frames the unit has sent are still unread.
constexpr int kLevelFrames = 3;
// The gaps each pace must have judged. At 1.5 ms a frame a level gap lasts
// 64 frames without the 20 ms; a gap cut short by a pass of the reader's own
// sleep (the unit a little late) proves nothing, so many are judged. At
// 0.4 ms a frame each gap begun far behind proves the count on its own.
constexpr int kLevelGapsJudged = 20;
constexpr int kBehindGapsJudged = 2;

struct Pace {
    const char* name;
    double frameMs;
    // How long the one slow pass of the window's events lasts (0: none). At
    // 0.4 ms a frame 80 ms leave 200 frames waiting.
    int stallMs;
};

const Pace kPaces[] = {{"Fast", 0.4, 80}, {"Slow", 1.5, 0}};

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

struct Frames {
    int frame;      // the frame the program read last
    uint64_t sent;  // the frames the unit had sent by then
    Steady::time_point at;
};

int FrameGap(int from, int to) { return (to - from + 65536) % 65536; }

// The frames the unit had sent that the program had not read at a pass.
int Unread(const Frames& p) { return FrameGap(p.frame, static_cast<int>(p.sent % 65536)); }

// A gap the slow pace judges: the program began and ended it level with a
// stream that was flowing (not between two acquisitions, or after the stop)
// and on time (the unit's thread, held up by the host, sends what it owes at
// once: more frames than the gap's time holds). The host's time only picks
// the gaps; what is judged is counted in frames.
bool LevelGap(const Frames& from, const Frames& to, double frameMs) {
    const double spanFrames = std::chrono::duration<double, std::milli>(to.at - from.at).count() / frameMs;
    const bool onTime = static_cast<double>(to.sent - from.sent) <= spanFrames + kLevelFrames;
    return to.sent > from.sent && onTime && Unread(from) <= kLevelFrames && Unread(to) <= kLevelFrames;
}

// A gap the fast pace judges: begun with more of the stream waiting than the
// widest gap allowed holds, so that only the count of looks keeps it narrow.
bool BehindGap(const Frames& from, double frameMs) { return Unread(from) > kEventGapMs / frameMs; }

// Every pass of the event loop: the frame read last and what the unit had
// sent by then, and the gaps that prove the pace's rule so far.
struct PassLog {
    std::vector<Frames> passes;
    std::size_t stalledAt = SIZE_MAX;  // the slow pass, in passes
    std::atomic<int> judged{0};
    int toJudge = 0;
};

// Beside the program: what the unit had sent when the click was due, and
// when its stream was stopped.
struct StopWatch {
    std::atomic<uint64_t> sentAtDue{0};
    std::atomic<bool> runEnded{false};
    Steady::time_point due{}, stopped{};
};

// The frames read between two passes (a stream's frames count from 1), the
// widest of all, of the level gaps and of the gaps begun behind.
struct GapFigures {
    std::vector<int> gaps;
    int widestGap = 0, widestLevelGap = 0, levelGaps = 0, widestBehindGap = 0, behindGaps = 0;
};

GapFigures MeasureGaps(const std::vector<Frames>& passes, double frameMs) {
    GapFigures g;
    for (std::size_t i = 0; i < passes.size(); ++i) {
        const int gap = FrameGap(i == 0 ? 0 : passes[i - 1].frame, passes[i].frame);
        g.gaps.push_back(gap);
        g.widestGap = std::max(g.widestGap, gap);
        if (i == 0) continue;
        if (LevelGap(passes[i - 1], passes[i], frameMs)) {
            ++g.levelGaps;
            g.widestLevelGap = std::max(g.widestLevelGap, gap);
        }
        if (BehindGap(passes[i - 1], frameMs)) {
            ++g.behindGaps;
            g.widestBehindGap = std::max(g.widestBehindGap, gap);
        }
    }
    return g;
}

// At the pace with a slow pass: the count of looks, every gap and those begun
// far behind the stream (after the slow pass) above all.
void ExpectLooksCounted(const PassLog& log, const GapFigures& g, const Pace& pace) {
    char line[320];
    rt::CFormat(line, sizeof line, "[ stream ] of %3d gaps begun behind the stream the widest %6.1f ms\n", g.behindGaps,
                g.widestBehindGap * pace.frameMs);
    std::fputs(line, stdout);
    EXPECT_GE(g.behindGaps, kBehindGapsJudged) << "too few gaps began behind the stream to judge the count";
    EXPECT_LE(g.widestGap * pace.frameMs, kEventGapMs);
    const std::vector<Frames>& passes = log.passes;
    if (log.stalledAt == SIZE_MAX) {
        // A loaded host had left the program far behind already.
        std::fputs("[ stream ] no slow pass was needed\n", stdout);
    } else if (log.stalledAt + 1 < passes.size()) {
        rt::CFormat(line, sizeof line, "[ stream ] after the slow pass %d frames were read, %d sent\n",
                    g.gaps[log.stalledAt + 1],
                    static_cast<int>(passes[log.stalledAt + 1].sent - passes[log.stalledAt].sent));
        std::fputs(line, stdout);
    } else {
        // Only when the click was handled in the slow pass itself.
        std::fputs("[ stream ] no pass after the slow one\n", stdout);
    }
}

class StreamStop : public FirmwareBench, public ::testing::WithParamInterface<std::tuple<Case, Pace>> {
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
        u.channelRate = kPorts * 1000.0 / std::get<Pace>(GetParam()).frameMs;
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

    // At the pace that has one, a pass is slow once the program has read a
    // few frames, and again at a pass level with the stream for as long as
    // too few gaps begun behind it were judged.
    void LookAtPass(PassLog& log, const Pace& pace) {
        const int f = LastFrame();
        if (f < 0) return;
        std::vector<Frames>& passes = log.passes;
        passes.push_back({f, sim.framesSent(0), Steady::now()});
        if (passes.size() >= 2) {
            const Frames& from = passes[passes.size() - 2];
            if (pace.stallMs > 0 ? BehindGap(from, pace.frameMs) : LevelGap(from, passes.back(), pace.frameMs))
                ++log.judged;
        }
        if (pace.stallMs > 0 && f >= kStallAtFrame && log.judged < log.toJudge &&
            (log.stalledAt == SIZE_MAX || Unread(passes.back()) <= kLevelFrames)) {
            log.stalledAt = passes.size() - 1;
            std::this_thread::sleep_for(std::chrono::milliseconds(pace.stallMs));
        }
    }

    // The click posted once the stream has run a while and the gaps were
    // judged, then the wait for the unit's stop: the first AD0 after the AD2
    // that started the stream. A run never stopped is ended by taking the
    // unit away.
    void PostClickAndWatchStop(StopWatch& w, const PassLog& log, QObject& window, const std::function<void()>& click) {
        const Steady::time_point start = Steady::now();
        auto neverStopped = [&] {
            if (Steady::now() - start < kNeverStopped) return false;
            sim.stop();
            return true;
        };
        while (sim.framesSent(0) < kFramesBeforeClick || log.judged < log.toJudge) {
            if (w.runEnded || neverStopped()) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        w.due = Steady::now();
        w.sentAtDue = sim.framesSent(0);
        QMetaObject::invokeMethod(&window, click, Qt::QueuedConnection);
        bool streaming = false;
        for (std::size_t seen = 0;;) {
            const bool ended = w.runEnded;
            const bool more = sim.waitForCommands(0, seen + 1, 2);
            const auto commands = sim.commandLog(0);
            for (; seen < commands.size(); ++seen) {
                streaming = streaming || commands[seen].rfind("AD2", 0) == 0;
                if (streaming && commands[seen].rfind("AD0", 0) == 0) {
                    w.stopped = Steady::now();
                    return;
                }
            }
            if ((ended && !more) || neverStopped()) return;
        }
    }
};

TEST_P(StreamStop, IsActedOnWithinAFewFramesOfTheClick) {
    const Case& c = std::get<Case>(GetParam());
    const Pace& pace = std::get<Pace>(GetParam());
    SCOPED_TRACE(Name(c) + " at " + pace.name);

    PassLog log;
    log.passes.reserve(4096);
    log.toJudge = pace.stallMs > 0 ? kBehindGapsJudged : kLevelGapsJudged;
    QTimer everyPass;
    QObject::connect(&everyPass, &QTimer::timeout, [&] { LookAtPass(log, pace); });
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
    StopWatch w;
    std::thread watch([&] { PostClickAndWatchStop(w, log, window, click); });

    std::string ended;
    try {
        Run(c.line);
    } catch (const ProgramEndRequested& e) {
        ended = e.what();
    } catch (const FunctionAborted& e) {
        ended = e.what();
    }
    w.runEnded = true;
    watch.join();
    everyPass.stop();

    EXPECT_EQ(ended, c.way == Way::Close ? "program end requested" : "stopped by the operator");
    ASSERT_NE(w.stopped, Steady::time_point{}) << "the unit's stream was never stopped; " << log.judged << " of the "
                                               << log.toJudge << " gaps that prove the rule were judged";
    // The stream ran when the click came; otherwise nothing was measured.
    ASSERT_GE(w.sentAtDue.load(), kFramesBeforeClick) << "the click never came";
    ASSERT_TRUE(clicked) << "the click's handler never ran";
    ASSERT_FALSE(log.passes.empty());

    const GapFigures g = MeasureGaps(log.passes, pace.frameMs);
    const double gapMs = g.widestGap * pace.frameMs;
    const double levelMs = g.widestLevelGap * pace.frameMs;
    // A click taken before the program read a frame of the stream (the last
    // packet it read is the reply to a set-up command) came after no frame.
    const int pastDue = std::max(frameAtClick, 0) - static_cast<int>(w.sentAtDue.load() % 65536);
    const double pastDueMs = ((pastDue + 65536 + 32768) % 65536 - 32768) * pace.frameMs;
    const double lateMs = std::chrono::duration<double, std::milli>(w.stopped - w.due).count();
    char line[320];
    rt::CFormat(line, sizeof line,
                "[ stream ] %-28s %-4s widest gap between event passes %6.1f ms of stream, of %3d level "
                "gaps %6.1f ms, click taken %6.1f ms of stream past its due time, unit stopped %7.1f ms after the "
                "click was due\n",
                Name(c).c_str(), pace.name, gapMs, g.levelGaps, levelMs, pastDueMs, lateMs);
    std::fputs(line, stdout);
    EXPECT_LE(pastDueMs, kClickTakenMs);
    if (pace.stallMs > 0) {
        ExpectLooksCounted(log, g, pace);
    } else {
        // The 20 ms: the program level with the stream.
        EXPECT_GE(g.levelGaps, kLevelGapsJudged) << "too few level gaps to judge the 20 ms";
        EXPECT_LE(levelMs, kEventGapMs);
    }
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

INSTANTIATE_TEST_SUITE_P(Procedures, StreamStop,
                         ::testing::Combine(::testing::ValuesIn(kCases), ::testing::ValuesIn(kPaces)),
                         [](const ::testing::TestParamInfo<std::tuple<Case, Pace>>& i) {
                             std::string n = Name(std::get<Case>(i.param)) + "_" + std::get<Pace>(i.param).name;
                             for (char& ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

}  // namespace
}  // namespace trelwin::fwtesting
