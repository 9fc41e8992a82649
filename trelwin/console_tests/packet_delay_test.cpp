// The packet-delay test against a simulated unit 112.
#include "sim/unit/unit_chain.h"
#include "trelwin/console_tests/fw_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace trelwin::fwtesting {
namespace {

class PacketDelayTest : public FirmwareBench {
protected:
    // The chain must be installed before the simulator starts, because the simulator's thread
    // answers through it.
    void StartUnit() {
        sim::ChainConfig c;
        c.addresses = {112};
        c.firmware.time = &time_;
        c.firmware.intervalUnitSeconds = 0.001;  // SD2's interval in milliseconds
        chain_ = std::make_unique<sim::UnitChain>(c);
        sim.addUnit();
        chain_->InstallOn(sim, 0);
        ASSERT_TRUE(sim.start()) << sim.error();
        Connect(1, 0);
    }
    void TearDown() override {
        // The simulator stops first: its thread answers through the chain.
        FirmwareBench::TearDown();
        // Released only after the base class has stopped the simulator, which may use the chain
        // until then.
        chain_.reset();
    }
    std::unique_ptr<sim::UnitChain> chain_;
};

TEST_F(PacketDelayTest, CountsRepliesBytesAndDataPacketsAndAppendsABlock) {
    StartUnit();
    // Earlier content shows that the run appends to the file and does not replace it.
    Write("x1test.txt", "earlier\r\n");
    // Text already on the console has to be gone afterwards, which the check for the heading at
    // position 0 proves.
    ConsolePrint("old text");
    Run("X1TEST ignored words");
    const auto log = sim.commandLog(0);
    // Fatal, so that the indexing below does not run past a shorter log.
    ASSERT_GE(log.size(), 5u);
    EXPECT_EQ(log[0], "SD1  112  1-4 64 1;");
    // The extra blanks are the ones NumText puts before 5 and 150.
    EXPECT_EQ(log[1], "sd2 112 1  1 0  5   150 free pam 1;");
    EXPECT_EQ(log[2], "sd3 112  1  101-464;");
    EXPECT_EQ(log[3], "sd5 112 -1 1200;");
    EXPECT_EQ(log[4], "AD2 1;");
    const auto lines = SplitLines(Read("x1test.txt"));
    // The earlier line plus the six lines of one block.
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0], "earlier");
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[2], " " + std::string(47, '*'));
    EXPECT_EQ(lines[3], "");
    // The date padded to 14 characters and a time of 8.
    EXPECT_EQ(lines[4].size(), 22u);
    EXPECT_EQ(lines[4].substr(10, 4), "    ");
    EXPECT_EQ(lines[5], "");
    // Every reply counts in the packets and bytes, only the 250s as data.
    EXPECT_EQ(lines[6], "delay=  0150  Tot-pkts =  00004  Tot-Bytes=  0000083  Data-pkts=  00001 ");
    const std::string console = Console().Text();
    // Searching backwards from position 0 can match at the start only, so this means "begins
    // with".
    EXPECT_EQ(console.rfind(" Measurement Set Delay vs number of data packets \r\n\r\n A test of JXT System Firmware \r\n\r\n", 0), 0u);
    EXPECT_NE(console.find("sd2 112 1  1 0  5   150 free pam 1;\r\n 0 : "), std::string::npos);
    EXPECT_NE(console.find("Dly=  0150  N-pkts  00004  T-bytes  0000083  n-data  00001 \r\n"), std::string::npos);
}

}  // namespace
}  // namespace trelwin::fwtesting
