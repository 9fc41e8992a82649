// The final test's trigger throughput tests against a unit that sends the
// frames its last SD2 asked for: the nine steps' record table, the strict
// limits, the scan list of the lowest scanner and a stream cut short.
#include "testing/reply_timeouts.h"
#include "trelwin/production/Ostrel_Final_Test.h"
#include "trelwin/production/reply_loop.h"
#include "trelwin/production/throughput.h"

#include "platform/runtime/strings.h"
#include "trelwin/console/startup_state.h"
#include "trelwin/console/unit_connection.h"
#include "trelwin/link/discovery.h"
#include "trelwin/link/units_test_support.h"
#include "platform/runtime/cnumbers.h"
#include "trelwin/production/data_rates_test_support.h"

#include <QPushButton>

#include <algorithm>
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

// Packets from the start count on, read `period` seconds apart from second
// 5; stamped as the unit scanned them, `scanned` seconds apart, unless
// that is 0.
std::vector<PacketArrival> Arrivals(size_t n, double period, double scanned = 0) {
    std::vector<PacketArrival> out;
    for (size_t k = 0; k < n; ++k) {
        out.push_back({5.0 + static_cast<double>(k) * period, std::nullopt});
        if (scanned > 0) out.back().stamp = 1000.0 + std::round(static_cast<double>(k) * scanned * 1000.0) / 1000.0;
    }
    return out;
}

TEST(PacketRate, EqualToTheLimitFailsAndNoElapsedTimeCountsAsOneSecond) {
    PacketRateRun run;
    run.completed = run.reachedStart = run.reachedEnd = true;
    run.arrivals = Arrivals(996, 1.0 / 995);  // counts 10 to 1005 in one second
    EXPECT_FLOAT_EQ(PacketRate(run, 10, 1005, 995.0f), 995.0f);
    EXPECT_FALSE(RatePasses(run, PacketRate(run, 10, 1005, 995.0f), 995.0f));
    run.arrivals = Arrivals(997, 1.0 / 996);
    EXPECT_TRUE(RatePasses(run, PacketRate(run, 10, 1006, 995.0f), 995.0f));
    run.arrivals = Arrivals(101, 0);
    EXPECT_FLOAT_EQ(PacketRate(run, 10, 110, 9.95f), 100.0f);
    run.reachedEnd = false;  // the end packet came first
    EXPECT_FALSE(RatePasses(run, 1e6f, 9.95f));
    run.arrivals.resize(50);
    EXPECT_EQ(PacketRate(run, 10, 110, 9.95f), 0.0f);
}

// A 1000 Hz step (counts 10 to 1450, fifty packets after it) timed by when
// its data reached the PC: reads that a busy PC made late, of the first and
// the last counted packet too, do not move its rate; data that came slower
// than the unit scanned it does, whatever its stamps say; without usable
// stamps the counter readings of the two counted packets time it.
TEST(PacketRate, ReadsMadeLateDoNotMoveTheRateDataThatCameSlowDoes) {
    constexpr double kPeriod = 0.001;
    constexpr size_t kEnd = 1440, kPackets = 1491;
    // The PC read packet k so much late, and what came meanwhile right after it.
    const auto late = [](std::map<size_t, double> by) {
        return [by](std::vector<PacketArrival>& a) {
            for (const auto& [k, s] : by) {
                a[k].at += s;
                for (size_t j = k + 1; j < a.size(); ++j) a[j].at = std::max(a[j].at, a[j - 1].at + 1e-6);
            }
        };
    };
    const auto noStamps = [](std::vector<PacketArrival>& a) {
        for (auto& p : a) p.stamp.reset();
    };
    const auto standing = [](std::vector<PacketArrival>& a) {
        for (auto& p : a) p.stamp = 1000.0;
    };
    const auto backward = [](std::vector<PacketArrival>& a) {
        for (size_t k = 0; k < a.size(); ++k) a[k].stamp = 1000.0 - static_cast<double>(k) * kPeriod;
    };
    const auto both = [](auto f, auto g) {
        return [f, g](std::vector<PacketArrival>& a) {
            f(a);
            g(a);
        };
    };
    const struct {
        const char* name;
        double slow;      // the data comes this much slower than it was scanned
        double scanned;   // seconds between the stamps of two packets
        std::function<void(std::vector<PacketArrival>&)> change;
        double rate;
    } cases[] = {
        {"on time", 0, kPeriod, {}, 1000.0},
        {"first read late", 0, kPeriod, late({{0, 0.086}}), 1000.0},
        {"last read late", 0, kPeriod, late({{kEnd, 0.040}}), 1000.0},
        {"first and last read late", 0, kPeriod, late({{0, 0.086}, {1, 0.085}, {kEnd, 0.040}}), 1000.0},
        {"a busy spell", 0, kPeriod, late({{500, 0.086}}), 1000.0},
        {"every packet 50 ms behind", 0, kPeriod, [](auto& a) { for (auto& p : a) p.at += 0.05; }, 1000.0},
        // Behind from before the end count to the last packet: read in one go.
        {"behind to the end", 0, kPeriod, late({{1430, 0.086}}), 1000.0},
        // A unit that holds its data back half a second before the end count
        // gains no more than a late read may take out.
        {"held back before the end", 0, kPeriod, late({{1400, 0.5}}), 1440.0 / (1.4 + 0.5 + 40e-6 - 0.2)},
        {"one percent slow", 0.01, kPeriod, {}, 1000.0 / 1.01},
        {"half as slow again", 0.5, kPeriod, {}, 1000.0 / 1.5},
        {"one percent slow, first and last read late", 0.01, kPeriod, late({{0, 0.086}, {kEnd, 0.040}}),
         1000.0 / 1.01},
        // Stamps that claim a slower scan than the data came at are not taken
        // for more than the bound allows.
        {"stamps slower than the data", 0.01, 2 * kPeriod, late({{kEnd, 0.040}}), 1000.0 / 1.01},
        {"no stamps, last read late", 0, 0, both(noStamps, late({{kEnd, 0.040}})), 1440.0 / 1.48},
        {"standing stamps, last read late", 0, kPeriod, both(standing, late({{kEnd, 0.040}})), 1440.0 / 1.48},
        {"stamps running back, last read late", 0, kPeriod, both(backward, late({{kEnd, 0.040}})), 1440.0 / 1.48},
    };
    for (const auto& c : cases) {
        PacketRateRun run;
        run.completed = run.reachedStart = run.reachedEnd = true;
        run.arrivals = Arrivals(kPackets, kPeriod * (1 + c.slow), c.scanned);
        if (c.change) c.change(run.arrivals);
        EXPECT_NEAR(PacketRate(run, 10, 1450, 995.0f), c.rate, c.rate * 1e-3) << c.name;
    }
}

// A packet's stamp in seconds of the unit's calendar, across a midnight at
// the turn of a year; no date and time, no stamp.
TEST(PacketRate, APacketsStampIsItsDateAndTime) {
    const auto stamp = [](std::array<float, 7> h) {
        std::copy(h.begin(), h.end(), Packets.Header.begin() + 13);
        return PacketStampSeconds();
    };
    const auto newYear = stamp({27, 1, 1, 0, 0, 0, 5});
    const auto eve = stamp({26, 12, 31, 23, 59, 59, 995});
    ASSERT_TRUE(newYear && eve);
    EXPECT_NEAR(*newYear - *eve, 0.010, 1e-6);
    EXPECT_NEAR(*newYear, 1798761600.005, 1e-6);  // 1 January 2027, 00:00:00.005
    for (const std::array<float, 7> bad : {std::array<float, 7>{26, 0, 1, 0, 0, 0, 0}, {26, 2, 30, 0, 0, 0, 0},
                                           {26, 1, 1, 24, 0, 0, 0}, {26, 1, 1, 0, 0, 0, 1000}, {0, 0, 0, 0, 0, 0, 0}})
        EXPECT_FALSE(stamp(bad)) << bad[1] << "/" << bad[2] << " " << bad[3] << " " << bad[6];
    Packets.Header.fill(0);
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
        {"hangs", [](sim::UnitConfig& u) { u.sendsEndReply = false; }, "FAILED ******  (no end packet)\r\n",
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
        EXPECT_NE(Record().find(" Hardware Trigger Test  ************ FAILED *********** \r\n"), std::string::npos);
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
        // The stamps of the 1000 Hz step's packets are a millisecond apart;
        // their data is not.
        std::string sd2 = "SD2 111 4   1  0  1500  1 free pam 3 ;";
        SendCmd(sd2);
        GetResponse();
        const PacketRateRun run = w.MeasurePacketRate(10, 1450, 30000);
        ASSERT_GT(run.arrivals.size(), 1440u);
        ASSERT_TRUE(run.arrivals[0].stamp && run.arrivals[1440].stamp);
        EXPECT_NEAR(*run.arrivals[1440].stamp - *run.arrivals[0].stamp, 1.44, 0.002);
        EXPECT_NEAR(run.arrivals[1440].at - run.arrivals[0].at, 1.44 * (1 + slow), 0.01);
        EXPECT_NEAR(PacketRate(run, 10, 1450, 995.0f), 1000.0 / (1 + slow), 5.0 / (1 + slow));
    }
}

// A unit whose packets carry no usable time stamps (one stamp standing
// still, or no date) is timed by the PC's counter readings.
TEST_F(Throughput_, AUnitWithoutUsableTimeStampsIsTimedByThePcsCounter) {
    StartUnit();
    for (const uint8_t month : {1, 0}) {
        SCOPED_TRACE(month);
        sim.setResponder(0, [this, month](const std::string& cmd) -> std::optional<sim::Bytes> {
            if (cmd.rfind("AD2", 0) != 0) return std::nullopt;
            sim::DataHeader h;
            h.status = 250;
            h.kind = 10;
            h.unitAddress = 111;
            h.year = 26;
            h.month = month;
            h.hour = 12;
            std::vector<sim::TimedPacket> packets;
            for (int k = 1; k <= 200; ++k) packets.push_back({k * 0.005, sim::MakeDataPacket(h, {1.0})});
            packets.push_back({200 * 0.005, sim::MakeTextReply(sim::kTypeComplete, 0, "", 102)});
            sim.startStream(0, std::move(packets));
            return sim::Bytes();
        });
        Ostrel_Final_Test w;
        w.Activate();
        const PacketRateRun run = w.MeasurePacketRate(10, 190, 30000);
        ASSERT_TRUE(run.completed && run.reachedStart && run.reachedEnd);
        for (const PacketArrival& a : run.arrivals) EXPECT_EQ(a.stamp, month ? run.arrivals[0].stamp : std::nullopt);
        EXPECT_NEAR(PacketRate(run, 10, 190, 199.0f), 200.0, 1.0);
        EXPECT_FLOAT_EQ(PacketRate(run, 10, 190, 199.0f), 180.0f / static_cast<float>(run.arrivals[180].at - run.arrivals[0].at));
    }
    sim.setResponder(0, {});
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
