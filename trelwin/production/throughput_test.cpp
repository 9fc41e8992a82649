// The final test's trigger throughput tests against a unit that sends the
// frames its last SD2 asked for: the nine steps' record table, the strict
// limits, the scan list of the lowest scanner, a stream cut short, the
// thermal update, the hardware trigger, streams that outlast their bound,
// stall or stop, and packets that are not frames of the step. How a step is
// timed and judged is in throughput_timing_test.cpp and packet_rate_test.cpp.
#include "trelwin/production/throughput_test_support.h"

#include <gtest/gtest.h>

namespace trelwin::throughputtest {
namespace {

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
}  // namespace trelwin::throughputtest
