// How the final test's throughput check times its steps: a step the PC
// cannot tell is measured again and then not judged, a coarsely timed step
// keeps its tightest try, a unit whose data comes slower than its stamps say,
// a 1000 Hz step at its bound, and a window thread that reads late.
#include "trelwin/production/throughput_test_support.h"

#include <gtest/gtest.h>

namespace trelwin::throughputtest {
namespace {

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

}  // namespace
}  // namespace trelwin::throughputtest
