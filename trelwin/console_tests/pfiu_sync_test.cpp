// The interface-unit resynchronisation calibration against a chain of
// simulated PFIU interface units.
#include "testing/reply_timeouts.h"
#include "sim/unit/unit_chain.h"
#include "trelwin/link/defaults.h"
#include "trelwin/console_tests/fw_test_support.h"
#include "trelwin/console_tests/pfiu_sync.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace trelwin::fwtesting {
namespace {

// The first test checks the tick arithmetic alone. The others run a SYNC-PFIUS console line
// against a simulated chain of units and judge it by what it leaves behind: the CSV file, the
// console text and the log of commands that reached the simulator. StartUnits must come before Run
// in each of them, because it sets the counters the units answer with, starts the simulator and
// connects the link. The fixture's parameter is the link's reply time-out, so the same
// expectations are held with and without one.
TEST(PfiuCalTicks, RemainderToTheNextSecondInFifthsOfAMicrosecond) {
    struct Case {
        double msec, deltaMs, remainder;
        int32_t ticks;
    };
    // The remainder is 1000 less the sum of both times, raised by 1000 until not negative, and a
    // millisecond is 5000 ticks. 200 + 1400 gives -600, raised to 400, hence 2000000. A sum of -10
    // gives 1010, which is not brought below a second. 999 + 3001 gives -3000, raised three times
    // to 0.
    for (const Case& c : {Case{200, 1400, 400, 2000000}, Case{0, -10, 1010, 5050000}, Case{567.89, 0, 432.11, 2160550},
                          Case{0, 0, 1000, 5000000}, Case{999, 3001, 0, 0}}) {
        // No case expects -1, so a remainder that is never written fails the check below.
        double remainder = -1;
        EXPECT_EQ(PfiuCalTicks(c.msec, c.deltaMs, remainder), c.ticks) << c.msec << " " << c.deltaMs;
        EXPECT_NEAR(remainder, c.remainder, 1e-9);
    }
}

// PFIU interface units 111 to 114 and 119 behind the default unit, each
// with scan set 1 of twelve raw ports (113: two), answering "AD2 1 1;"
// with its EZ, Tx and Px packets; their Px packets carry T0, the raw and the
// resync counters. Run with no reply time-out and a short one.
class PfiuSyncTest : public FirmwareBench, public ::testing::WithParamInterface<uint32_t> {
protected:
    void StartUnits() {
        Defaults.PerfFrequency = clock_.perfFrequency();
        sim::ChainConfig c;
        c.addresses = {111, 112, 113, 114, 119};
        c.firmware.time = &time_;
        // T0-msec-part 200, delta-ms 1400; T0-msec-part 0, delta-ms -10;
        // T0 1,234,567,890, no delta.
        c.resyncCounters = {{111, {1200000, 7000000, 0}},
                            {112, {1234000000, 0, 50000}},
                            {114, {1234567890, 0, 0}},
                            {119, {1, 2, 3}}};
        chain_ = std::make_unique<sim::UnitChain>(c);
        for (int a : c.addresses) {
            const std::string unit = std::to_string(a);
            chain_->Unit(a)->Answer("SD1 " + unit + " 1 64 1 ;");
            chain_->Unit(a)->Answer("SD2 " + unit + " 1 1 0 1 0 FREE PAM 1 ;");
            chain_->Unit(a)->Answer("SD3 " + unit + (a == 113 ? " 1 101-102 ;" : " 1 101-112 ;"));
        }
        // The chain is installed on unit 0 once that unit is added and before the simulator
        // starts; Connect then needs it running.
        sim.addUnit();
        chain_->InstallOn(sim, 0);
        ASSERT_TRUE(sim.start()) << sim.error();
        Connect(1, 0);
        Link.ReplyTimeoutMs = GetParam();
    }
    // The chain is installed on the simulator, so it is kept alive until the bench's own tear-down
    // is done.
    void TearDown() override {
        FirmwareBench::TearDown();
        chain_.reset();
    }
    std::unique_ptr<sim::UnitChain> chain_;
};

// Splits at blank plus comma and drops whatever follows the last separator. The separator takes
// one blank with it, so " 5  , 6  ," gives " 5 " and " 6 ", the padded form the expectations use.
std::vector<std::string> Fields(const std::string& row) {
    std::vector<std::string> out;
    std::size_t at = 0, e;
    while ((e = row.find(" ,", at)) != std::string::npos) {
        out.push_back(row.substr(at, e - at));
        at = e + 2;
    }
    return out;
}

std::string Unblanked(std::string field) {
    field.erase(std::remove(field.begin(), field.end(), ' '), field.end());
    return field;
}

TEST_P(PfiuSyncTest, EachDataPointAppendsItsRowOfCalTicks) {
    StartUnits();
    Run("sync-pfius 2.5");
    const auto lines = SplitLines(Read("PFIU-resync-cal.csv"));
    // Three heading lines and two data rows: the count 2.5 comes to two data points.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[1].substr(0, 60), " Command-Down, EZ-1-back, EZ-2-back, EZ-3-back, EZ-4-back, P");
    EXPECT_NE(lines[1].find(" PFIU-4-T0,  PFIU-4-T0-msec-part,  PFIU-4-Raw-Counts,  PFIU-4-Resync-Counts, "
                            "PFIU-4-delta-counts,  PFIU-4-delta-ms, PFIU-4-cal-ticks, res-1,   res-2,  res-3,  res-4 "),
              std::string::npos);
    for (std::size_t i = 3; i < 5; ++i) {
        const auto f = Fields(lines[i]);
        // One command time, four EZ times, seven columns for each of four units and four repeated
        // tick values make 37. Unit n of 1 to 4 therefore starts at field 5 + 7 * (n - 1).
        ASSERT_EQ(f.size(), 37u) << lines[i];
        for (std::size_t ez = 1; ez <= 4; ++ez) EXPECT_NE(f[ez], " 0. ") << ez;  // every unit's EZ packet came
        // T0 is in microseconds: 1200000 is 200 ms past a whole second. 7000000 counts at 5000 per
        // millisecond are 1400 ms, which leads to the first case of the arithmetic test.
        EXPECT_EQ(f[5], " 1200000 ");
        EXPECT_EQ(f[6], " 200. ");
        EXPECT_EQ(f[7], " 7000000 ");
        EXPECT_EQ(f[8], " 0 ");
        EXPECT_EQ(f[9], " 7000000 ");
        EXPECT_EQ(f[10], " 1400. ");
        EXPECT_EQ(f[11], " 2000000 ");
        EXPECT_EQ(f[12], " 1234000000 ");
        EXPECT_EQ(f[13], " 0. ");
        // Resync-Counts above Raw-Counts: negative (the mask's sign leads it).
        EXPECT_EQ(Unblanked(f[16]), "-50000");
        EXPECT_EQ(Unblanked(f[17]), "-10.");
        EXPECT_EQ(f[18], " 5050000 ");
        EXPECT_EQ(f[19], " 0 ");  // unit 113's Px packet is too short to read
        EXPECT_EQ(f[25], " 0 ");
        EXPECT_EQ(f[26], " 1234567890 ");
        EXPECT_EQ(f[27], " 567.89 ");
        EXPECT_EQ(f[32], " 2160550 ");
        EXPECT_EQ(f[33], " 2000000 ");
        EXPECT_EQ(f[34], " 5050000 ");
        EXPECT_EQ(f[35], " 0 ");
        EXPECT_EQ(f[36], " 2160550 ");
    }
    const std::string console = Console().Text();
    // The text must start with point 2, so what point 1 showed has been replaced by then.
    EXPECT_EQ(console.rfind(" Data Point:  2\r\n\r\n EZ-Time(s) = ", 0), 0u) << console;
    EXPECT_NE(console.find(" PFIU Cal   =  2000000      5050000      0      2160550 \r\n\r\n"), std::string::npos)
        << console;
    const auto log = sim.commandLog(0);
    EXPECT_EQ(std::count(log.begin(), log.end(), "AD2 1 1;"), 2);
}

TEST_P(PfiuSyncTest, NoCountWritesTheHeaderAndSendsNoAcquisition) {
    StartUnits();
    // The word after the keyword is no number, so there are no data points; the 3 behind it is not
    // taken as the count.
    Run("SYNC-PFIUS RAND 3");
    EXPECT_EQ(SplitLines(Read("PFIU-resync-cal.csv")).size(), 3u);
    EXPECT_TRUE(sim.commandLog(0).empty());
}

TEST_P(PfiuSyncTest, AnUnroutedAcquisitionEndsTheRunInsteadOfWaiting) {
    StartUnits();
    // With just SD1 routed, AD2 cannot go out and no packet would ever come. With a time-out of 0
    // a wait for one would not end.
    Routing.CmdDestList = "SD1";
    Run("SYNC-PFIUS 3");
    EXPECT_NE(Console().Text().find("has no route"), std::string::npos) << Console().Text();
    EXPECT_EQ(SplitLines(Read("PFIU-resync-cal.csv")).size(), 3u);
    EXPECT_TRUE(sim.commandLog(0).empty());
}

INSTANTIATE_TEST_SUITE_P(ReplyTimeouts, PfiuSyncTest, ::testing::Values(0u, ::testing_support::kShortReplyTimeoutMs));

}  // namespace
}  // namespace trelwin::fwtesting
