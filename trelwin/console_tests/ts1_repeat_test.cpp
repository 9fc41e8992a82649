// The TS1 repeat test against a simulated unit whose TS1 answers its 64-bit
// time-stamp counter in bytes 5 to 12 of the reply, counting on by one per
// answer; run with the program's reply time-out (none) and a short one.
#include "testing/reply_timeouts.h"
#include "trelwin/console_tests/fw_test_support.h"

#include <gtest/gtest.h>

namespace trelwin::fwtesting {
namespace {

class Ts1RepeatTest : public FirmwareBench, public ::testing::WithParamInterface<uint32_t> {
protected:
    void StartCounter(uint64_t first) {
        sim::UnitConfig u;
        u.timeStampCounter = first;
        sim.addUnit(u);
        ASSERT_TRUE(sim.start()) << sim.error();
        Connect(1, 0);
        Link.ReplyTimeoutMs = GetParam();
        Routing.CmdDestList += "TS1";
        Routing.CmdDestRoute[Routing.CmdDestList.size() / 3] = kRouteTcp;
    }
    std::size_t Ts1Sent() const {
        const auto log = sim.commandLog(0);
        return static_cast<std::size_t>(std::count(log.begin(), log.end(), "TS1 111;"));
    }
};

TEST_P(Ts1RepeatTest, AppendsOneValuePerReplyToTheDataFolder) {
    StartCounter(256);
    std::filesystem::create_directory(folder_ + "/data");
    SystemSetup.BasePath = folder_ + "/data";
    Run("T1TEST 5 extra words");
    Run("T1TEST");
    EXPECT_EQ(Ts1Sent(), 2002u);
    EXPECT_EQ(sim.commandLog(0).size(), 2002u);
    const auto lines = SplitLines(Read("data/TS1TEST.CSV"));
    ASSERT_EQ(lines.size(), 2000u);
    // Bytes 00 00 00 00 00 00 01 00 give 256; each row is the next reply;
    // the last reply of a run is read but not kept.
    EXPECT_EQ(lines[0], " 256. ");
    EXPECT_EQ(lines[1], " 257. ");
    EXPECT_EQ(lines[999], " 1255. ");
    EXPECT_EQ(lines[1000], " 1257. ");
    EXPECT_EQ(lines[1999], " 2256. ");
    EXPECT_FALSE(std::filesystem::exists(folder_ + "/TS1TEST.CSV"));
    EXPECT_EQ(Console().Text(), "T1 Test finished ");
}

TEST_P(Ts1RepeatTest, EightBytesAreOneBigEndianNumber) {
    // Bytes 00 00 01 02 03 04 05 06, position 5 most significant.
    StartCounter(0x010203040506);
    Run("T1TEST");
    const auto lines = SplitLines(Read("TS1TEST.CSV"));
    ASSERT_EQ(lines.size(), 1000u);
    EXPECT_EQ(lines[0], " 1108152157446. ");
    EXPECT_EQ(lines[999], " 1108152158445. ");
}

// Unrouted, the command is not sent and no reply read: every row repeats
// what the receive buffer held, the last reply of the run before.
TEST_P(Ts1RepeatTest, AnUnroutedCommandRepeatsTheLastReplyHeld) {
    StartCounter(7);
    Run("T1TEST");
    Routing.CmdDestList = kUnitCommands;
    Run("T1TEST");
    EXPECT_EQ(Ts1Sent(), 1001u);
    const auto lines = SplitLines(Read("TS1TEST.CSV"));
    ASSERT_EQ(lines.size(), 2000u);
    EXPECT_EQ(lines[999], " 1006. ");
    for (std::size_t i = 1000; i < 2000; ++i) ASSERT_EQ(lines[i], " 1007. ") << i;
    EXPECT_EQ(Console().Text(), "T1 Test finished ");
}

INSTANTIATE_TEST_SUITE_P(ReplyTimeouts, Ts1RepeatTest, ::testing::Values(0u, ::testing_support::kShortReplyTimeoutMs));

}  // namespace
}  // namespace trelwin::fwtesting
