// The final test's trigger throughput tests against a unit that sends the
// frames its last SD2 asked for: the nine steps' record table, the strict
// limits, the scan list of the lowest scanner and a stream cut short.
#include "testing/reply_timeouts.h"
#include "trelwin/production/Ostrel_Final_Test.h"
#include "trelwin/production/reply_loop.h"
#include "trelwin/production/throughput.h"
#include "trelwin/link/arrivals.h"

#include "platform/runtime/strings.h"
#include "trelwin/console/startup_state.h"
#include "trelwin/console/unit_connection.h"
#include "trelwin/link/discovery.h"
#include "trelwin/link/units_test_support.h"
#include "platform/runtime/cnumbers.h"
#include "trelwin/production/data_rates_test_support.h"

#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <thread>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

namespace trelwin {
namespace {

using namespace testing_support;
namespace fs = std::filesystem;

// Packets from the start count on, come and read `period` seconds apart
// from second 5, each known to the microsecond.
std::vector<PacketArrival> Arrivals(size_t n, double period) {
    std::vector<PacketArrival> out;
    for (size_t k = 0; k < n; ++k) {
        const double at = 5.0 + static_cast<double>(k) * period;
        out.push_back({at, at, at});
    }
    return out;
}

TEST(PacketRate, EqualToTheLimitFailsAndNoElapsedTimeCountsAsOneSecond) {
    PacketRateRun run;
    run.completed = run.reachedStart = run.reachedEnd = true;
    run.arrivals = Arrivals(996, 1.0 / 995);  // counts 10 to 1005 in one second
    EXPECT_FLOAT_EQ(PacketRates(run, 10, 1005).rate, 995.0f);
    EXPECT_EQ(JudgeRun(run, 10, 1005, 995.0f), StepVerdict::Failed);
    run.arrivals = Arrivals(997, 1.0 / 996);
    EXPECT_EQ(JudgeRun(run, 10, 1006, 995.0f), StepVerdict::Passed);
    run.arrivals = Arrivals(101, 0);
    EXPECT_FLOAT_EQ(PacketRates(run, 10, 110).rate, 100.0f);
    run.reachedEnd = false;  // the end packet came first
    EXPECT_EQ(JudgeRun(run, 10, 110, 9.95f), StepVerdict::Failed);
    run.arrivals.resize(50);
    EXPECT_EQ(PacketRates(run, 10, 110).rate, 0.0f);
}

// A step's decision from what a watch noted, for a healthy unit and one 1 %
// slow: frames of 100 bytes at their pace, the watch looking every
// millisecond and as each frame comes, but for a spell in which neither it
// nor the window thread ran. Whatever the spell, the slow unit never passes and the healthy one
// never fails; where the watch ran on time both are judged.
TEST(PacketRate, AStepIsDecidedOnlyWhereTheNotesTellAndNeverWrongly) {
    const struct {
        const char* name;
        bool aroundEnd;          // the spell is placed around the end count's frame, else the start's
        double from, to;         // the spell, from that frame's arrival
        double readLate;         // the window thread reads each frame this late
        bool judged;             // both units judged
    } cases[] = {
        {"on time", false, 0, 0, 0, true},
        {"the window thread reads 300 ms late", false, 0, 0, 0.3, true},
        {"the start's note 300 ms late", false, 0, 0.3, 0, false},
        {"the end's note 300 ms late", true, 0, 0.3, 0, false},
        {"no look around the start", false, -0.2, 0.2, 0, false},
        {"no look around the end", true, -0.2, 0.2, 0, false},
    };
    const struct {
        double pace;
        int endCount;
        float limit;
    } steps[] = {{10, 110, 9.95f}, {200, 450, 199.0f}, {1000, 1450, 995.0f}};
    constexpr int kStart = 10;
    constexpr uint64_t kFrameBytes = 100, kBefore = 16;
    for (const auto& st : steps) {
        for (const auto& c : cases) {
            for (const double slow : {0.0, 0.01}) {
                SCOPED_TRACE(::testing::Message() << st.pace << " Hz, " << c.name << ", slow by " << slow);
                const double period = (1 + slow) / st.pace;
                const int frames = st.endCount + 20;
                const auto cameAt = [&](int count) { return 100.0 + count * period; };
                const auto bytesAt = [&](double t) {
                    int n = 0;
                    while (n < frames && cameAt(n + 1) <= t) ++n;
                    return kBefore + kFrameBytes * static_cast<uint64_t>(n);
                };
                const double anchor = cameAt(c.aroundEnd ? st.endCount : kStart);
                const auto asleep = [&](double t) { return c.to > c.from && t > anchor + c.from && t <= anchor + c.to; };
                // The looks in time order: a tick a millisecond, and one 20 us after each frame.
                std::vector<double> looks;
                for (double t = cameAt(0); t < cameAt(frames) + 0.5; t += 0.001) looks.push_back(t);
                for (int k = 1; k <= frames; ++k) looks.push_back(cameAt(k) + 20e-6);
                std::sort(looks.begin(), looks.end());
                ArrivalNotes notes;
                for (const double t : looks)
                    if (!asleep(t)) notes.Add(t, bytesAt(t + 1e-6), t + 2e-6);
                PacketRateRun run;
                run.completed = run.reachedStart = run.reachedEnd = true;
                for (int k = kStart; k <= st.endCount; ++k) {
                    const ArrivalSpan span = notes.Span(kBefore + kFrameBytes * static_cast<uint64_t>(k));
                    // The window thread, starved as the watch was, reads no earlier.
                    double read = cameAt(k) + c.readLate + 1e-4;
                    if (asleep(cameAt(k))) read = std::max(read, anchor + c.to + 1e-4);
                    run.arrivals.push_back({span.after, std::min(span.by, read), read});
                }
                const RateSpan r = PacketRates(run, kStart, st.endCount);
                const double truth = st.pace / (1 + slow);
                EXPECT_LE(r.slowest, truth * 1.000001);
                EXPECT_GE(r.fastest, truth * 0.999999);
                const StepVerdict v = JudgeRun(run, kStart, st.endCount, st.limit);
                EXPECT_NE(v, slow > 0 ? StepVerdict::Passed : StepVerdict::Failed) << r.slowest << " " << r.fastest;
                if (c.judged) {
                    EXPECT_EQ(v, slow > 0 ? StepVerdict::Failed : StepVerdict::Passed);
                }
            }
        }
    }
}

// Which of a step's tries stands, at 10 Hz (a thousandth of the rate: 0.01
// Hz): one judged before one not judged, however wide; then one timed within
// that thousandth before one that was not; else a later try only where its
// rates lie closer together by more than that. Closer by less is a tie,
// which the earlier try keeps.
TEST(PacketRate, ALaterTryTakesTheKeptOnesPlaceOnlyWhereTheClockTellsItTighter) {
    const auto at = [](StepVerdict v, double slowest, double fastest) {
        ThroughputStep s;
        s.verdict = v;
        s.slowest = slowest;
        s.fastest = fastest;
        s.rate = (slowest + fastest) / 2;
        return s;
    };
    constexpr StepVerdict kPassed = StepVerdict::Passed, kNot = StepVerdict::NotJudged;
    const struct {
        const char* name;
        ThroughputStep kept, later;
        bool takes;
    } cases[] = {
        {"not judged alike", at(kNot, 9.90, 10.02), at(kNot, 9.90, 10.02), false},
        {"not judged, tighter by less than the clock tells", at(kNot, 9.90, 10.02), at(kNot, 9.905, 10.02), false},
        {"not judged, tighter by more", at(kNot, 9.90, 10.02), at(kNot, 9.92, 10.02), true},
        {"judged coarsely, tighter by less than the clock tells", at(kPassed, 9.96, 10.04), at(kPassed, 9.962, 10.036),
         false},
        {"judged coarsely, tighter by more", at(kPassed, 9.96, 10.04), at(kPassed, 9.97, 10.03), true},
        {"judged, where the kept one was not, though wider", at(kNot, 9.90, 10.00), at(kPassed, 9.96, 10.10), true},
        {"not judged, where the kept one was, however tight", at(kPassed, 9.96, 10.04), at(kNot, 9.949, 9.951), false},
        {"timed within the thousandth, where the kept one was not", at(kPassed, 9.996, 10.011),
         at(kPassed, 9.998, 10.006), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TakesThePlaceOf(c.later, c.kept), c.takes);
    }
}

// On the test's clock the watch looks just before each frame the unit
// sends and at the moment it comes: every step is timed to within a
// thousandth of its rate at its first try, and judged there, at every pace
// (1000 Hz included), unless a test holds the PC up on purpose.
void ExpectJudgedAtTheFirstTry(const std::vector<ThroughputStep>& steps, std::size_t from = 0) {
    for (std::size_t i = from; i < steps.size(); ++i) {
        const ThroughputStep& s = steps[i];
        SCOPED_TRACE(::testing::Message() << "step " << i + 1 << ", " << s.nominal << " Hz");
        EXPECT_EQ(s.tries, 1);
        EXPECT_EQ(s.kept, 1);
        EXPECT_NE(s.verdict, StepVerdict::NotJudged);
        EXPECT_TRUE(TimedTightly(s.slowest, s.fastest, s.rate)) << s.slowest << " to " << s.fastest;
    }
}

class Throughput_ : public UnitsFixture {
protected:
    void SetUp() override {
        UnitsFixture::SetUp();
        sys::setClock(&clock_);
        Discovery.reset();
        UnitConnection.reset();
        SystemSetup.ZFTPath = scratch_ / "zft/";
        UnitConnection.QueryConnectIndex = 2;
        // Entry 2 is the default unit's: the address of slot 1.
        Discovery.QueryResponseCount = 2;
        Slots.UnitIPAddress[1] = "127.0.0.1";
        Discovery.QueryIP[2] = "127.0.0.1";
        Discovery.QuerySerial[2] = 37;
        fs::create_directories(scratch_ / "zft/Ostrel/Sn0037");
        SystemSetup.MasterCrs = 111;
        ScanMirror.ScannerTable[2] = 16;
        ScanMirror.ScannerTable[5] = 16;
    }
    // The simulated unit paces its streams on the test's clock; a faulty one
    // ends a stream after `framesBeforeEnd` frames.
    void StartUnit(int framesBeforeEnd = -1, double triggerHz = 20.0,
                   const std::function<void(sim::UnitConfig&)>& more = {}) {
        sim::UnitConfig c = Unit(111, {0, 0, 32, 0, 0, 32});
        c.framesBeforeEnd = framesBeforeEnd;
        c.hardwareTriggerHz = triggerHz;
        if (more) more(c);
        Start({c});
        sim.setClock([this] { return clock_.now(); });
        Device(1, kDeviceOstrel, 111, 1);
        Connect(1, 0);
    }
    void TearDown() override {
        UnitsFixture::TearDown();
        ScanMirror.reset();
        SystemSetup.reset();
        Discovery.reset();
        UnitConnection.reset();
        sys::setClock(nullptr);
    }
    std::string Record() const {
        std::ifstream in(scratch_ / "zft/Ostrel/Sn0037/FT0037.txt", std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    sys::PacedClock clock_;
    testsupport::ScratchDir scratch_;
};

TEST_F(Throughput_, NineStepsWithTheirRecordTable) {
    StartUnit();
    Ostrel_Final_Test w;
    w.Activate();
    w.Click("Throughput_Test_soft_trig");
    const std::string r = Record();
    // A unit that keeps every pace passes: the verdict, the colour, and no
    // step flagged.
    EXPECT_NE(r.find(" Software Trigger Throughput Test  -- Passed \r\n"), std::string::npos) << r << w.Text1();
    EXPECT_EQ(r.find("Failed"), std::string::npos) << r;
    EXPECT_EQ(w.ResultColour("Soft_trig_results"), kPassedColour) << w.Text1();
    EXPECT_NE(r.find(" \r\n     Nominal Speed    10 Hz  Actual Speed "), std::string::npos) << r << w.Text1();
    for (const char* nominal : {"   20 Hz ", "   50 Hz ", "  100 Hz ", "  200 Hz ", "  500 Hz ", " 1000 Hz ", "  650 Hz "})
        EXPECT_NE(r.find(std::string("     Nominal Speed ") + nominal + " Actual Speed "), std::string::npos) << nominal;
    const std::string t = w.Text1();
    EXPECT_EQ(t.rfind(" scan list command : SD3  111 4 201-216;\r\n", 0), 0u) << t;
    EXPECT_NE(t.find(" SD3 command : SD3  111 4 201-232;\r\n"), std::string::npos) << t;
    EXPECT_NE(t.find(" Testing 10 Hz - start of test,  SD2 command : SD2  111 4   1  0  200  100 free pam 3 ;\r\n"),
              std::string::npos)
        << t;
    EXPECT_TRUE(w.Button("Throughput_Test_soft_trig")->isEnabled());
    // Each step measures the pace its SD2 asked of the unit, closer than the
    // half percent a step may lose, and above the step's limit.
    const std::vector<double> rates = Rates(t);
    ASSERT_EQ(rates.size(), kStepPace.size()) << t;
    for (std::size_t i = 0; i < rates.size(); ++i) {
        EXPECT_NEAR(rates[i], kStepPace[i], kStepPace[i] * 0.005) << i;
        EXPECT_GT(rates[i], kStepLimit[i]) << i;
    }
    // Each in one stream, judged at its first try: nothing measured again.
    ASSERT_EQ(w.ThroughputSteps().size(), kStepPace.size());
    ExpectJudgedAtTheFirstTry(w.ThroughputSteps());
    const auto log = sim.commandLog(0);
    EXPECT_EQ(std::count(log.begin(), log.end(), "AD2 4 ;"), static_cast<long>(kStepPace.size()));
    EXPECT_EQ(t.find("measuring again"), std::string::npos) << t;
}

TEST_F(Throughput_, AStepCutShortFails) {
    StartUnit(4400);  // only the 650 Hz step asks for more frames
    Ostrel_Final_Test w;
    w.Activate();
    w.Click("Throughput_Test_soft_trig");
    EXPECT_EQ(w.ResultColour("Soft_trig_results"), kFailedColour);
    EXPECT_NE(Record().find(" Software Trigger Throughput Test  ************ FAILED *********** \r\n"), std::string::npos);
    EXPECT_NE(Record().find("  650 Hz  Actual Speed "), std::string::npos);
    EXPECT_NE(w.Text1().find(" (too few packets)"), std::string::npos) << w.Text1();
}

// The thermal-update set-up reads the firmware version from the last six
// characters of the unit's ready answer; these units right-align it there.
struct ThermalCase {
    const char* name;
    const char* readyText;
    bool factory;
    bool firmware3;
    const char* sd5;  // nullptr: none sent
};

void PrintTo(const ThermalCase& c, std::ostream* os) { *os << c.name; }

class ThermalUpdate_ : public Throughput_, public ::testing::WithParamInterface<ThermalCase> {};

TEST_P(ThermalUpdate_, FollowsTheFirmwareVersionAndFactoryMode) {
    const ThermalCase& c = GetParam();
    SystemSetup.LowThermUpdate = 5000;
    // A fast trigger: only the set-up before the stream is looked at.
    StartUnit(-1, 200.0, [&c](sim::UnitConfig& u) { u.readyText = c.readyText; });
    Startup.FactoryMode = c.factory;
    Readiness.Is5206System[1] = c.firmware3;
    Ostrel_Final_Test w;
    w.Activate();
    w.Click("Hard_Trig_Test");
    Startup.FactoryMode = false;
    const auto log = sim.commandLog(0);
    const bool anySd5 = std::any_of(log.begin(), log.end(), [](const std::string& s) { return s.rfind("SD5", 0) == 0; });
    if (c.sd5) EXPECT_NE(std::find(log.begin(), log.end(), std::string(c.sd5)), log.end());
    else EXPECT_FALSE(anySd5);
    // Below firmware 3 the version is not asked for either.
    EXPECT_EQ(std::count(log.begin(), log.end(), "LA4  111;"), c.firmware3 ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ThermalUpdate_,
    ::testing::Values(ThermalCase{"Version214", "System 5206 ver  2.14", false, true, nullptr},
                      ThermalCase{"Version215", "System 5206 ver  2.15", false, true, "SD5  111 -1  5000 ;"},
                      ThermalCase{"Version215Factory", "System 5206 ver  2.15", true, true, "SD5  111 -1  2 ;"},
                      ThermalCase{"NotFirmware3", "System 5206 ver  2.15", true, false, nullptr}),
    [](const ::testing::TestParamInfo<ThermalCase>& i) { return std::string(i.param.name); });

TEST_F(Throughput_, HardwareTriggerPasses) {
    StartUnit();
    Ostrel_Final_Test w;
    w.Activate();
    w.Click("Hard_Trig_Test");
    EXPECT_EQ(w.ResultColour("Hard_Trig_Results"), kPassedColour) << w.Text1();
    EXPECT_NE(Record().find(" Hardware Trigger Test  -- Passed \r\n"), std::string::npos);
    // The unit's trigger gives 20 frames a second.
    EXPECT_NEAR(Rates(w.Text1()).at(0), 20.0, 0.2) << w.Text1();
    ExpectJudgedAtTheFirstTry(w.ThroughputSteps());
}

TEST_F(Throughput_, HardwareTriggerFailsWhenCutShort) {
    StartUnit(300);
    Ostrel_Final_Test w;
    w.Activate();
    w.Click("Hard_Trig_Test");
    EXPECT_EQ(w.ResultColour("Hard_Trig_Results"), kFailedColour) << w.Text1();
    EXPECT_NE(Record().find(" Hardware Trigger Test  ************ FAILED *********** \r\n"), std::string::npos);
}

// A trigger of 11 Hz passes, though its 400 frames take 36 s: the wait is
// bounded by the frames at the slowest rate that passes, not by a fixed time.
TEST_F(Throughput_, AHardwareTriggerJustAboveItsLimitPassesHoweverLongItsFramesTake) {
    StartUnit(-1, 11.0);
    Ostrel_Final_Test w;
    w.Activate();
    w.Click("Hard_Trig_Test");
    EXPECT_EQ(w.ResultColour("Hard_Trig_Results"), kPassedColour) << w.Text1();
    EXPECT_GE(clock_.now(), 36.0);
    ExpectJudgedAtTheFirstTry(w.ThroughputSteps());
}

// The operator starts the hardware trigger a while after the button: a
// 10 Hz trigger started 20 s late passes, its frames given their time from
// the first one on; with the program's reply time-out and a short one.
TEST_F(Throughput_, AHardwareTriggerStartedLatePasses) {
    StartUnit(-1, 10.0, [](sim::UnitConfig& u) { u.hardwareTriggerStartSeconds = 20; });
    for (uint32_t replyTimeout : {0u, ::testing_support::kShortReplyTimeoutMs}) {
        SCOPED_TRACE(replyTimeout);
        Link.ReplyTimeoutMs = replyTimeout;
        const double start = clock_.now();
        Ostrel_Final_Test w;
        w.Activate();
        w.Click("Hard_Trig_Test");
        EXPECT_EQ(w.ResultColour("Hard_Trig_Results"), kPassedColour) << w.Text1();
        EXPECT_NEAR(Rates(w.Text1()).at(0), 10.0, 0.1) << w.Text1();
        EXPECT_GE(clock_.now() - start, 60.0);
        ExpectJudgedAtTheFirstTry(w.ThroughputSteps());
    }
}

// How often `part` stands in `text`.
size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// A trigger whose rate is the bound itself: however finely the PC times it,
// the rates its frames allow lie on both sides of the bound. The step is
// measured again, four times in all, and then said not judged: never a pass,
// the unit not called slow, and the PC, which timed it finely, not called
// busy. Every try is a stream of its own that waits for its trigger as the
// first does: also where the operator starts the trigger 20 s after each
// AD2, with the reply time-out in force and without it.
TEST_F(Throughput_, AStepThePcCannotTellIsMeasuredAgainAndThenNotJudged) {
    StartUnit(-1, 9.95);
    for (const auto& [startSeconds, replyTimeout] :
         {std::pair<double, uint32_t>{0, 0}, {20, ::testing_support::kShortReplyTimeoutMs}, {20, 0}}) {
        SCOPED_TRACE(::testing::Message() << "trigger after " << startSeconds << " s, reply time-out " << replyTimeout);
        sim.changeConfig(0, [&](sim::UnitConfig& u) { u.hardwareTriggerStartSeconds = startSeconds; });
        Link.ReplyTimeoutMs = replyTimeout;
        fs::remove(scratch_ / "zft/Ostrel/Sn0037/FT0037.txt");
        sim.clearLog();
        Ostrel_Final_Test w;
        w.Activate();
        w.Click("Hard_Trig_Test");
        const std::string t = w.Text1();
        ASSERT_EQ(w.ThroughputSteps().size(), 1u);
        const ThroughputStep& step = w.ThroughputSteps()[0];
        EXPECT_EQ(step.verdict, StepVerdict::NotJudged) << t;
        EXPECT_EQ(step.tries, kMostTries);
        EXPECT_LE(step.slowest, 9.95f);
        EXPECT_GT(step.fastest, 9.95f);
        EXPECT_TRUE(TimedTightly(step.slowest, step.fastest, step.rate)) << step.slowest << " " << step.fastest;
        const std::string again = " its rate is at its bound, closer than the PC can time (9.9";
        EXPECT_EQ(Count(t, again), static_cast<size_t>(kMostTries)) << t;
        EXPECT_EQ(Count(t, " Hz): measuring again \r\n"), static_cast<size_t>(kMostTries - 1)) << t;
        EXPECT_NE(t.find("       data rate =  9.9"), std::string::npos) << t;
        EXPECT_NE(t.find("      NOT JUDGED - its rate is at its bound, closer than the PC can time (9.9"), std::string::npos)
            << t;
        for (const char* absent : {"FAILED", "busy", "TEST ENDED EARLY", "no trigger"})
            EXPECT_EQ(t.find(absent), std::string::npos) << absent << t;
        EXPECT_EQ(w.ResultColour("Hard_Trig_Results"), kFailedColour);
        EXPECT_NE(Record().find(" Hardware Trigger Test  ************ FAILED *********** NOT JUDGED - its rate is at "
                                "its bound, closer than the PC can time\r\n"),
                  std::string::npos)
            << Record();
        // Each try was a stream of its own, each streamed whole.
        const auto log = sim.commandLog(0);
        EXPECT_EQ(std::count(log.begin(), log.end(), "AD2 4 ;"), kMostTries);
        const std::vector<sim::SentStream> sent = sim.sentStreams(0);
        ASSERT_EQ(sent.size(), static_cast<size_t>(kMostTries));
        for (const sim::SentStream& s : sent) EXPECT_EQ(s.frames, 400);
    }
    Link.ReplyTimeoutMs = 0;
}

// A PC held up as a busy machine holds it, on the test's clock: once a
// stream, when its frame `before` has been read, the clock jumps on by the
// next of `jumps` (no more once they are used up) while neither the watch
// nor the simulated unit runs.
class HoldUp {
public:
    HoldUp(sys::PacedClock& clock, int before, std::vector<double> jumps) : jumps_(std::move(jumps)) {
        QObject::connect(&timer_, &QTimer::timeout, [this, &clock, before] {
            if (Packets.Header[1] != 250) return;
            if (Packets.Header[7] < 100) jumped_ = false;
            if (jumped_ || Packets.Header[7] != before) return;
            jumped_ = true;
            if (next_ < jumps_.size()) clock.advance(jumps_[next_++]);
        });
        timer_.start(0);
    }
    HoldUp(const HoldUp&) = delete;
    HoldUp& operator=(const HoldUp&) = delete;

private:
    std::vector<double> jumps_;
    size_t next_ = 0;
    bool jumped_ = false;
    QTimer timer_;
};

// A PC held up around a step's end count (on the test's clock: its time
// jumps while neither the watch nor the unit run, so that the end count's
// frame is known only to within the jump) times the step coarsely. A step
// judged from a coarse interval (wider than a thousandth of its rate) is
// measured again and the tightest judged try kept, its figure and verdict;
// a step the jumps leave on both sides of its bound in every try is not
// judged, the PC called too busy (the tightest try kept). A try timed
// within that thousandth stands before one that was not; else tries that
// are tighter than the first by less than the clock can tell (a thousandth
// of the rate: at 20 Hz a jump some 17 ms shorter, at 10 Hz 35 ms) tie with
// it, equal jumps or not, and the first stands: where each try is held up
// alike, the moments the PC happened to take decide nothing. The hardware
// trigger's step, at 20 Hz and at 10 Hz, the jump of each try in turn.
TEST_F(Throughput_, AStepTimedCoarselyIsMeasuredAgainAndItsTightestTryKept) {
    const struct {
        const char* name;
        double triggerHz;
        std::vector<double> jumps;  // seconds, one a try; none beyond
        int tries, kept;
        StepVerdict verdict;
        const char* again;  // the text that shows each try measured again
        const char* shown;
        const char* record;
    } cases[] = {
        {"coarse, then fine", 20, {0.1}, 2, 2, StepVerdict::Passed, " the PC timed it only to within (",
         "      PASSED ", " Hardware Trigger Test  -- Passed \r\n"},
        {"coarse in every try", 20, {0.1, 0.06, 0.2, 0.15}, 4, 2, StepVerdict::Passed,
         " the PC timed it only to within (", "      PASSED ", " Hardware Trigger Test  -- Passed \r\n"},
        {"coarse alike in every try", 20, {0.06, 0.05, 0.06, 0.055}, 4, 1, StepVerdict::Passed,
         " the PC timed it only to within (", "      PASSED ", " Hardware Trigger Test  -- Passed \r\n"},
        {"too coarse to tell", 10, {0.4, 0.4, 0.4, 0.4}, 4, 1, StepVerdict::NotJudged,
         " the PC was too busy to time it (", "      NOT JUDGED - the PC was too busy to time it (",
         " Hardware Trigger Test  ************ FAILED *********** NOT JUDGED - the PC was too busy to time it\r\n"},
        {"too coarse to tell, a little less so later", 10, {0.4, 0.38, 0.39, 0.38}, 4, 1, StepVerdict::NotJudged,
         " the PC was too busy to time it (", "      NOT JUDGED - the PC was too busy to time it (",
         " Hardware Trigger Test  ************ FAILED *********** NOT JUDGED - the PC was too busy to time it\r\n"},
    };
    StartUnit();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim.changeConfig(0, [&c](sim::UnitConfig& u) { u.hardwareTriggerHz = c.triggerHz; });
        fs::remove(scratch_ / "zft/Ostrel/Sn0037/FT0037.txt");
        Ostrel_Final_Test w;
        w.Activate();
        {
            const HoldUp heldBeforeTheEndCount(clock_, 359, c.jumps);
            w.Click("Hard_Trig_Test");
        }
        const std::string t = w.Text1();
        ASSERT_EQ(w.ThroughputSteps().size(), 1u);
        const ThroughputStep& step = w.ThroughputSteps()[0];
        EXPECT_EQ(step.tries, c.tries) << t;
        EXPECT_EQ(step.kept, c.kept) << t;
        EXPECT_EQ(step.verdict, c.verdict) << t;
        // The kept try's interval is its jump wide at the end count, or a
        // moment of the clock where none.
        const size_t k = static_cast<size_t>(step.kept - 1);
        const double jump = k < c.jumps.size() ? c.jumps[k] : 0;
        EXPECT_NEAR(350 / step.slowest - 350 / step.fastest, jump, 0.003) << step.slowest << " " << step.fastest;
        EXPECT_EQ(Count(t, std::string(c.again)), static_cast<size_t>(c.tries - 1) + (c.verdict == StepVerdict::NotJudged))
            << t;
        EXPECT_EQ(Count(t, " Hz): measuring again \r\n"), static_cast<size_t>(c.tries - 1)) << t;
        EXPECT_NE(t.find(c.shown), std::string::npos) << t;
        // The figure shown is the kept try's.
        EXPECT_NEAR(Rates(t).at(0), step.rate, step.rate * 1e-6) << t;
        if (c.verdict == StepVerdict::Passed) {
            EXPECT_NEAR(step.rate, c.triggerHz, c.triggerHz * 0.002);
        }
        EXPECT_NE(Record().find(c.record), std::string::npos) << Record();
    }
}

// The software trigger check with its 10 Hz step held up so around its end
// count in each of its four tries that the PC cannot tell it (as above):
// that one step is not judged and said so in the check's text, its record
// line and verdict; the other steps are judged as ever.
TEST_F(Throughput_, ASoftwareTriggerStepNotJudgedIsSaidSoOnce) {
    StartUnit();
    Ostrel_Final_Test w;
    w.Activate();
    {
        // The 10 Hz step's four tries are the check's first four streams.
        const HoldUp heldBeforeTheEndCount(clock_, 109, std::vector<double>(kMostTries, 0.4));
        w.Click("Throughput_Test_soft_trig");
    }
    const std::string t = w.Text1();
    const std::vector<ThroughputStep>& steps = w.ThroughputSteps();
    ASSERT_EQ(steps.size(), kStepPace.size()) << t;
    EXPECT_EQ(steps[0].verdict, StepVerdict::NotJudged) << t;
    EXPECT_EQ(steps[0].tries, kMostTries) << t;
    for (size_t i = 1; i < steps.size(); ++i) EXPECT_EQ(steps[i].verdict, StepVerdict::Passed) << i << t;
    ExpectJudgedAtTheFirstTry(steps, 1);
    EXPECT_EQ(Count(t, " the PC was too busy to time it ("), static_cast<size_t>(kMostTries)) << t;
    EXPECT_EQ(Count(t, "\r\n 1 step was not judged: the PC was too busy to time it. Run the test again on a "
                       "quieter PC. \r\n"),
              1u)
        << t;
    const std::string r = Record();
    EXPECT_NE(r.find(" Software Trigger Throughput Test  ************ FAILED *********** NOT JUDGED - the PC was too "
                     "busy to time 1 step\r\n     Nominal Speed    10 Hz  Actual Speed "),
              std::string::npos)
        << r;
    EXPECT_NE(r.find(" Hz  ** Not judged - PC too busy ** \r\n     Nominal Speed    20 Hz "), std::string::npos) << r;
    EXPECT_EQ(w.ResultColour("Soft_trig_results"), kFailedColour);
}

// A hardware trigger nobody starts within the operator's 5 minutes is told
// apart from a unit that hangs in its stream.
TEST_F(Throughput_, AHardwareTriggerNotStartedIsNotAUnitThatHangs) {
    const struct {
        const char* name;
        std::function<void(sim::UnitConfig&)> unit;
        const char* shown;
        const char* notShown;
    } cases[] = {
        {"not started", [](sim::UnitConfig& u) { u.hardwareTriggerStartSeconds = 400; },
         "       data rate = not started      FAILED ******  (no trigger within 5 minutes)\r\n", "no end packet"},
        // With the reply time-out in force, a unit silent after its frames
        // has stopped sending.
        {"hangs", [](sim::UnitConfig& u) { u.sendsEndReply = false; }, " TEST ENDED EARLY - unit 111 stopped sending\r\n",
         "not started"},
    };
    StartUnit();
    const sim::UnitConfig healthy = sim.config(0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim.changeConfig(0, c.unit);
        Ostrel_Final_Test w;
        w.Activate();
        w.Click("Hard_Trig_Test");
        EXPECT_EQ(w.ResultColour("Hard_Trig_Results"), kFailedColour);
        EXPECT_NE(w.Text1().find(c.shown), std::string::npos) << w.Text1();
        EXPECT_EQ(w.Text1().find(c.notShown), std::string::npos) << w.Text1();
        EXPECT_NE(Record().find(std::string(" Hardware Trigger Test  ************ FAILED *********** ") +
                                (c.shown[1] == 'T' ? c.shown + 1 : "\r\n")),
                  std::string::npos)
            << Record();
        sim.changeConfig(0, [&](sim::UnitConfig& u) { u = healthy; });
    }
}

// A stream that outlasts its bound fails the step, and the unit is stopped,
// not left streaming.
TEST_F(Throughput_, AStreamThatOutlastsItsBoundIsStopped) {
    StartUnit();
    for (uint32_t replyTimeout : {0u, ::testing_support::kShortReplyTimeoutMs}) {
        Link.ReplyTimeoutMs = replyTimeout;
        // Scan set 4 scans until AD0, a frame every 10 ms.
        std::string sd2 = "SD2 111 4 1 0 0 10 FREE PAM 3 ;";
        SendCmd(sd2);
        GetResponse();
        sim.clearLog();
        int packets = 0;
        EXPECT_FALSE(RunReplyLoop("AD2 4 ;", -1, [] {}, [] {}, [&] { ++packets; }, 2000));
        EXPECT_GT(packets, 100);
        EXPECT_EQ(sim.commandLog(0), (std::vector<std::string>{"AD2 4 ;", "AD0 ;"}));
        EXPECT_FALSE(sim.state(0).scanning);
        EXPECT_FALSE(BX_data_waiting(1));
    }
}

// A unit whose data comes slower than it scans it (one that buffers, or a
// link that cannot carry the rate), its stamps as scanned, is judged by
// when its data came: each step shows that rate and fails where it is not
// above the step's bound.
TEST_F(Throughput_, AUnitWhoseDataComesSlowerThanItsStampsSayFails) {
    StartUnit();
    for (const double slow : {0.01, 0.5}) {
        SCOPED_TRACE(slow);
        sim.changeConfig(0, [slow](sim::UnitConfig& u) { u.deliverySlowBy = slow; });
        Ostrel_Final_Test w;
        w.Activate();
        w.Click("Throughput_Test_soft_trig");
        const std::string t = w.Text1();
        EXPECT_EQ(w.ResultColour("Soft_trig_results"), kFailedColour) << t;
        EXPECT_NE(Record().find(" Software Trigger Throughput Test  ************ FAILED *********** \r\n"),
                  std::string::npos);
        const std::vector<std::string> lines = RateLines(t);
        const std::vector<double> rates = Rates(t);
        ASSERT_EQ(rates.size(), kStepPace.size()) << t;
        for (std::size_t i = 0; i < rates.size(); ++i) {
            const double came = kStepPace[i] / (1 + slow);
            EXPECT_NEAR(rates[i], came, came * 0.005) << i << t;
            // The 650 Hz step's unit reads its 32 ports fast enough for its
            // bound even so.
            EXPECT_EQ(lines[i].find("FAILED") != std::string::npos, came <= kStepLimit[i]) << lines[i];
        }
        ExpectJudgedAtTheFirstTry(w.ThroughputSteps());
        // The 1000 Hz step's packets were scanned a millisecond apart; their
        // data did not come so.
        std::string sd2 = "SD2 111 4   1  0  1500  1 free pam 3 ;";
        SendCmd(sd2);
        GetResponse();
        const PacketRateRun run = w.MeasurePacketRate(10, 1450, 30000);
        ASSERT_EQ(run.arrivals.size(), 1441u);
        EXPECT_NEAR(run.arrivals[1440].by - run.arrivals[0].by, 1.44 * (1 + slow), 0.01);
        // On the test's clock each frame is known to within the look just
        // before it came, however late the machine ran the watch.
        for (const size_t k : {size_t{0}, size_t{1440}}) {
            EXPECT_GE(run.arrivals[k].by - run.arrivals[k].after, 0.0) << k;
            EXPECT_LE(run.arrivals[k].by - run.arrivals[k].after, 2 * sys::PacedClock::kLookBefore) << k;
        }
        EXPECT_NEAR(PacketRates(run, 10, 1450).rate, 1000.0 / (1 + slow), 5.0 / (1 + slow));
    }
}

// A unit whose 1000 Hz step delivers its bound itself, 995 frames a second:
// timed finely at its first stream, its rates lie on both sides of the
// bound however closely they are timed, which is the step at its bound,
// not a PC too busy to time it (the check measures such a step again and
// then says so).
TEST_F(Throughput_, AThousandHertzStepAtItsBoundIsTimedFinelyAtItsFirstStream) {
    StartUnit();
    sim.changeConfig(0, [](sim::UnitConfig& u) { u.deliverySlowBy = 1000.0 / 995.0 - 1; });
    Ostrel_Final_Test w;
    w.Activate();
    for (std::string cmd : {ThroughputScanList(111, 16), std::string("SD2 111 4   1  0  1500  1 free pam 3 ;")}) {
        SendCmd(cmd);
        GetResponse();
    }
    const PacketRateRun run = w.MeasurePacketRate(10, 1450, 30000);
    const RateSpan r = PacketRates(run, 10, 1450);
    EXPECT_EQ(JudgeRun(run, 10, 1450, 995.0f), StepVerdict::NotJudged) << r.slowest << " to " << r.fastest;
    EXPECT_TRUE(TimedTightly(r.slowest, r.fastest, r.rate)) << r.slowest << " to " << r.fastest;
    EXPECT_NEAR(r.rate, 995.0, 0.05);
}

// A unit that scans on time but holds its data back just before a step's
// end count, then sends what it held at once and goes on, is judged by when
// its data came: each step fails with the rate it delivered.
TEST_F(Throughput_, AUnitThatStallsBeforeTheEndCountFails) {
    StartUnit();
    const struct {
        const char* sd2;
        int endCount;
        double pace;
        float limit;
        double stall;
    } steps[] = {
        {"SD2 111 4   1  0  200  100 free pam 3 ;", 110, 10, 9.95f, 2.0},
        {"SD2 111 4   1  0  500  10 free pam 3 ;", 450, 100, 99.5f, 0.5},
        {"SD2 111 4   1  0  1500  1 free pam 3 ;", 1450, 1000, 995.0f, 0.05},
    };
    Ostrel_Final_Test w;
    w.Activate();
    std::string list = ThroughputScanList(111, 16);
    SendCmd(list);
    GetResponse();
    for (const auto& st : steps) {
        SCOPED_TRACE(st.sd2);
        sim.changeConfig(0, [&st](sim::UnitConfig& u) {
            u.stallFrame = st.endCount;
            u.stallSeconds = st.stall;
        });
        std::string sd2 = st.sd2;
        SendCmd(sd2);
        GetResponse();
        const PacketRateRun run = w.MeasurePacketRate(10, static_cast<int16_t>(st.endCount), 60000);
        const double span = st.endCount - 10;
        const double delivered = span / (span / st.pace + st.stall);
        const float rate = PacketRates(run, 10, st.endCount).rate;
        EXPECT_NEAR(rate, delivered, delivered * 0.005);
        EXPECT_EQ(JudgeRun(run, 10, st.endCount, st.limit), StepVerdict::Failed) << rate;
    }
    // In the window: the 10 Hz step shows and records what its unit delivered.
    sim.changeConfig(0, [](sim::UnitConfig& u) {
        u.stallFrame = 110;
        u.stallSeconds = 2;
    });
    w.Click("Throughput_Test_soft_trig");
    const std::vector<double> rates = Rates(w.Text1());
    ASSERT_FALSE(rates.empty()) << w.Text1();
    EXPECT_NEAR(rates[0], 100.0 / 12.0, 0.05) << w.Text1();
    EXPECT_NE(RateLines(w.Text1())[0].find("FAILED"), std::string::npos) << w.Text1();
    ExpectJudgedAtTheFirstTry(w.ThroughputSteps());
    const std::string r = Record();
    EXPECT_NE(r.find(" Software Trigger Throughput Test  ************ FAILED *********** \r\n"
                     "     Nominal Speed    10 Hz  Actual Speed  8.33"),
              std::string::npos)
        << r;
    EXPECT_EQ(w.ResultColour("Soft_trig_results"), kFailedColour);
}

// A unit that stops sending in the middle of a step, without its end reply.
// With a reply time-out the check ends early once nothing has come for that
// long, "unit 111 stopped sending", the steps it measured kept under the
// early-end line, the stream stopped and the unit put back; without one, the
// step's bound ends the step, which fails, and the check goes on through the
// eight more steps whose streams stall the same way.
TEST_F(Throughput_, AUnitThatStopsSendingInAStep) {
    // The 10 Hz step's 200 frames come whole; the 20 Hz step's unit goes
    // silent after frame 250, its end count.
    StartUnit();
    sim.changeConfig(0, [](sim::UnitConfig& u) {
        u.stallFrame = 251;
        u.stallSeconds = 3600;
    });
    for (const uint32_t replyTimeout : {::testing_support::kShortReplyTimeoutMs, 0u}) {
        SCOPED_TRACE(replyTimeout);
        Link.ReplyTimeoutMs = replyTimeout;
        fs::remove(scratch_ / "zft/Ostrel/Sn0037/FT0037.txt");
        sim.clearLog();
        Ostrel_Final_Test w;
        w.Activate();
        const double start = clock_.now();
        w.Click("Throughput_Test_soft_trig");
        const std::string t = w.Text1();
        const std::string r = Record();
        EXPECT_EQ(w.ResultColour("Soft_trig_results"), kFailedColour) << t;
        EXPECT_EQ(r.find(" -- Passed "), std::string::npos) << r;
        EXPECT_FALSE(sim.state(0).scanning);
        if (replyTimeout > 0) {
            EXPECT_NE(t.find(" TEST ENDED EARLY - unit 111 stopped sending\r\n"), std::string::npos) << t;
            EXPECT_NE(r.find(" Software Trigger Throughput Test  ************ FAILED *********** TEST ENDED EARLY - "
                             "unit 111 stopped sending\r\n     Nominal Speed    10 Hz  Actual Speed "),
                      std::string::npos)
                << r << t;
            EXPECT_EQ(r.find("Nominal Speed    20 Hz"), std::string::npos) << r;
            // The last frame left 20 s and 12.5 s into the two streams; the
            // check ended within the reply time-out of it, and its putting-back.
            EXPECT_LT(clock_.now() - start, 32.5 + replyTimeout / 1000.0 + 5.0);
            // The unit has taken the stop and the putting-back (it may read
            // them after the check has moved on).
            for (const char* command : {"AD0 ;", "wbb00 32"}) {
                bool taken = false;
                for (size_t n = 1; !taken && sim.waitForCommands(0, n, 10000); ++n) {
                    const auto log = sim.commandLog(0);
                    taken = std::find(log.begin(), log.end(), std::string(command)) != log.end();
                }
                EXPECT_TRUE(taken) << command;
            }
        } else {
            EXPECT_EQ(t.find(" TEST ENDED EARLY"), std::string::npos) << t;
            EXPECT_NE(t.find(" (no end packet)"), std::string::npos) << t;
            EXPECT_NE(r.find(" Software Trigger Throughput Test  ************ FAILED *********** \r\n"), std::string::npos)
                << r;
        }
    }
    Link.ReplyTimeoutMs = 0;
}

// A check that ends early after a step had already failed keeps one verdict
// line, the early end's, in the verdict's place with the steps under it, and
// its block ends with an empty line before the next check's verdict.
TEST_F(Throughput_, ACheckEndedEarlyAfterAFailedStepHasOneVerdictLine) {
    // The 10 Hz step's data comes a percent slow (it fails); the 20 Hz
    // step's unit goes silent after its end count.
    StartUnit();
    sim.changeConfig(0, [](sim::UnitConfig& u) {
        u.deliverySlowBy = 0.01;
        u.stallFrame = 251;
        u.stallSeconds = 3600;
    });
    Link.ReplyTimeoutMs = ::testing_support::kShortReplyTimeoutMs;
    Ostrel_Final_Test w;
    w.Activate();
    w.Click("Throughput_Test_soft_trig");
    sim.changeConfig(0, [](sim::UnitConfig& u) {
        u.deliverySlowBy = 0;
        u.stallFrame = 0;
    });
    w.Click("Hard_Trig_Test");
    const std::string r = Record();
    const std::string title = " Software Trigger Throughput Test ";
    EXPECT_EQ(r.find(title), r.rfind(title)) << r;
    const size_t at = r.find(title + " ************ FAILED *********** TEST ENDED EARLY - unit 111 stopped sending\r\n"
                                     "     Nominal Speed    10 Hz  Actual Speed  9.9");
    ASSERT_NE(at, std::string::npos) << r;
    EXPECT_NE(r.find(" Hz  ****** Failed ****** \r\n\r\n Hardware Trigger Test  -- Passed \r\n", at), std::string::npos) << r;
}

// A unit left sending a temperature packet every ten frames (the data
// comparison sheet's "SD5 111 -1 10") keeps every step's pace: its
// temperature packets are not frames.
TEST_F(Throughput_, TemperaturePacketsAreNotFrames) {
    StartUnit();
    std::string sd5 = "SD5 111 -1 10 ;";
    SendCmd(sd5);
    GetResponse();
    Ostrel_Final_Test w;
    w.Activate();
    w.Click("Throughput_Test_soft_trig");
    const std::vector<double> rates = Rates(w.Text1());
    ASSERT_EQ(rates.size(), kStepPace.size()) << w.Text1();
    for (std::size_t i = 0; i < rates.size(); ++i) EXPECT_NEAR(rates[i], kStepPace[i], kStepPace[i] * 0.005) << i;
    EXPECT_EQ(w.ResultColour("Soft_trig_results"), kPassedColour) << w.Text1();
    ExpectJudgedAtTheFirstTry(w.ThroughputSteps());
}

// Only the frames of the step's own stream are counted: its unit's
// temperature packets (every ten frames, as an earlier function's SD5 may
// have left it), packets of another scan set and another unit's packets on
// the same connection come between its frames and change nothing.
TEST_F(Throughput_, PacketsOfAnotherStreamAreNotCounted) {
    StartUnit();
    sim.setResponder(0, [this](const std::string& cmd) -> std::optional<sim::Bytes> {
        if (cmd.rfind("AD2", 0) != 0) return std::nullopt;
        sim::DataHeader own, temperature, otherSet, otherUnit;
        own.status = otherSet.status = otherUnit.status = 250;
        temperature.status = 251;
        own.kind = otherSet.kind = otherUnit.kind = 10;
        temperature.kind = 11;
        own.unitAddress = temperature.unitAddress = otherSet.unitAddress = 111;
        otherUnit.unitAddress = 112;
        own.scanSet = temperature.scanSet = otherUnit.scanSet = 4;
        otherSet.scanSet = 1;
        std::vector<sim::TimedPacket> packets;
        for (int k = 1; k <= 200; ++k) {
            own.packetNumber = temperature.packetNumber = static_cast<uint16_t>(k);
            if (k % 10 == 0) packets.push_back({k * 0.01, sim::MakeDataPacket(temperature, {25.0})});
            packets.push_back({k * 0.01, sim::MakeDataPacket(own, {1.0})});
            if (k % 10 == 0) packets.push_back({k * 0.01, sim::MakeDataPacket(otherSet, {1.0})});
            if (k % 10 == 5) packets.push_back({k * 0.01, sim::MakeDataPacket(otherUnit, {1.0})});
        }
        packets.push_back({2.0, sim::MakeTextReply(sim::kTypeComplete, 0, "", 102)});
        sim.startStream(0, std::move(packets));
        return sim::Bytes();
    });
    Ostrel_Final_Test w;
    w.Activate();
    const PacketRateRun run = w.MeasurePacketRate(10, 190, 30000);
    sim.setResponder(0, {});
    ASSERT_TRUE(run.completed && run.reachedStart && run.reachedEnd);
    EXPECT_NEAR(PacketRates(run, 10, 190).rate, 100.0, 0.5);
}

// On the PC's own clock: a window thread that reads late (a busy PC, a long
// handler) does not make a healthy unit slow. Blocked 300 ms just after a
// 100 Hz step's 440th frame, it reads the end count's frame late, yet the
// step is timed by when the frame came. The machine may hold up the
// simulated unit, its stack and the watch as well, so the test asks what
// the check must make of when the frames truly came (the simulator's send
// times and a watch of the test's own: CameBetween), whatever the load:
// rates that have theirs in common, so that the late read took nothing off
// them; and a verdict they allow, which is a pass where the frames came on
// time by more than the check's notes are wide.
class ThroughputOnThePcsClock_ : public Throughput_ {
protected:
    void SetUp() override {
        Throughput_::SetUp();
        sys::setClock(nullptr);
        Start({Unit(111, {0, 0, 32, 0, 0, 32})});
        Device(1, kDeviceOstrel, 111, 1);
        Connect(1, 0);
    }
};

TEST_F(ThroughputOnThePcsClock_, AWindowThreadThatReadsLateDoesNotLowerTheRate) {
    Ostrel_Final_Test w;
    w.Activate();
    for (const std::string& text : {ThroughputScanList(111, 16), std::string("SD2 111 4   1  0  500  10 free pam 3 ;")}) {
        std::string cmd = text;
        SendCmd(cmd);
        GetResponse();
    }
    sim.clearLog();
    double blockEnded = 0;
    QTimer late;
    QObject::connect(&late, &QTimer::timeout, [&] {
        if (blockEnded > 0 || Packets.Header[1] != 250 || Packets.Header[7] < 440) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        blockEnded = sys::counterSeconds();
    });
    late.start(0);
    // When the counted frames came, as the test knows it apart from the
    // check (CameBetween).
    const ArrivalWatch seen(1);
    const PacketRateRun run = w.MeasurePacketRate(10, 450, 30000);
    late.stop();
    ASSERT_GT(blockEnded, 0);
    ASSERT_EQ(run.arrivals.size(), 441u);
    // The end count's frame was read after the block, which began once the
    // 440th had been read.
    EXPECT_GT(run.arrivals[440].read, blockEnded);
    const std::vector<sim::SentStream> streams = sim.sentStreams(0);
    ASSERT_EQ(streams.size(), 1u);
    const DeliveredStep sent = DeliveredBy(streams[0], 10, 450);
    ASSERT_TRUE(sent.sent);
    const RateSpan r = PacketRates(run, 10, 450);
    const PacketArrival& a = run.arrivals.front();
    const PacketArrival& b = run.arrivals.back();
    const double width = std::max(a.by - a.after, b.by - b.after);
    const CameBetween came = Came(sent, seen.Span(a.bytes), seen.Span(b.bytes));
    const StepVerdict v = JudgeRun(run, 10, 450, 99.5f);
    char line[512];
    rt::CFormat(line, sizeof line,
                "rates %.3f (%.3f to %.3f), sent %.3f (%.3f to %.3f), came %.3f to %.3f, watch %.2f ms, the unit "
                "%.1f ms behind at most, held %.2f ms after its write, the end count's frame read %.1f ms after it "
                "was sent: %s",
                r.rate, r.slowest, r.fastest, sent.rate, sent.slowest, sent.fastest, came.slowest, came.fastest,
                width * 1000, sent.mostBehind * 1000, came.heldAfterSent * 1000,
                (b.read - streams[0].frameSent[449]) * 1000,
                v == StepVerdict::Passed ? "passed" : v == StepVerdict::Failed ? "failed" : "not judged");
    std::printf("%s\n", line);
    // Rates in common with those the frames' coming allows: none taken off
    // by the late read (nor added). The check's are single precision.
    EXPECT_LE(r.slowest, came.fastest * (1 + 1e-6));
    EXPECT_GE(r.fastest, came.slowest * (1 - 1e-6));
    // Never a pass they do not bear out, never a failure of a unit whose
    // frames came on time; a pass wherever the check's notes could tell it.
    if (came.NotAbove(99.5)) {
        EXPECT_NE(v, StepVerdict::Passed);
    }
    if (came.Above(99.5)) {
        EXPECT_NE(v, StepVerdict::Failed);
    }
    if (came.MustPass(99.5, width)) {
        EXPECT_EQ(v, StepVerdict::Passed);
    }
}

// A stream that brings no counted packet states no speed: the window and the
// record say "no data" and the test fails.
TEST_F(Throughput_, NoPacketsIsNoDataAndAFailure) {
    StartUnit(0);  // every stream ends before its first frame
    {
        Ostrel_Final_Test w;
        w.Activate();
        w.Click("Throughput_Test_soft_trig");
        EXPECT_EQ(w.ResultColour("Soft_trig_results"), kFailedColour);
        EXPECT_NE(w.Text1().find(" data rate = no data      FAILED ******  (too few packets)"), std::string::npos) << w.Text1();
        const std::string r = Record();
        EXPECT_NE(r.find(" Software Trigger Throughput Test  ************ FAILED *********** \r\n"
                         "     Nominal Speed    10 Hz  Actual Speed  no data  ****** Failed ****** \r\n"),
                  std::string::npos)
            << r;
        EXPECT_EQ(r.find(" Hz  ****** Failed"), std::string::npos) << r;
    }
    Ostrel_Final_Test w;
    w.Activate();
    w.Click("Hard_Trig_Test");
    EXPECT_EQ(w.ResultColour("Hard_Trig_Results"), kFailedColour);
    EXPECT_NE(w.Text1().find("       data rate = no data"), std::string::npos) << w.Text1();
    EXPECT_NE(Record().find(" Hardware Trigger Test  ************ FAILED *********** \r\n"), std::string::npos);
}

}  // namespace
}  // namespace trelwin
