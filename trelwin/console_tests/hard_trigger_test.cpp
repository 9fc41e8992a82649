// The hardware-trigger sweep against a chain of simulated interface units.
#include "platform/gpib/gpib.h"
#include "sim/gpib/gpib_sim.h"
#include "sim/unit/unit_chain.h"
#include "trelwin/console_tests/fw_test_support.h"
#include "trelwin/console_tests/hard_trigger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace trelwin::fwtesting {
namespace {

class HardTriggerTest : public FirmwareBench {
protected:
    void StartChain(std::vector<int> addresses, std::map<int, double> clockAhead = {}) {
        sim::ChainConfig c;
        c.addresses = std::move(addresses);
        c.clockAhead = std::move(clockAhead);
        c.firmware.time = &time_;
        c.firmware.intervalUnitSeconds = 0.001;
        chain_ = std::make_unique<sim::UnitChain>(c);
        sim.addUnit();
        chain_->InstallOn(sim, 0);
        ASSERT_TRUE(sim.start()) << sim.error();
        Connect(1, 0);
    }
    // The generator "DEV1" at primary address 10 of board 0.
    std::shared_ptr<sim::EchoIdnDevice> StartGenerator() {
        auto dev = std::make_shared<sim::EchoIdnDevice>("GEN");
        bus_.attach(10, dev);
        EXPECT_TRUE(bus_.start());
        gpib::SetBoardController(0, bus_.where());
        gpib::SetDeviceName("DEV1", "GPIB0:10");
        return dev;
    }
    int RawFiles() const {
        int raws = 0;
        for (const auto& e : std::filesystem::directory_iterator(folder_))
            if (e.path().filename().string().rfind("HT-at-", 0) == 0) ++raws;
        return raws;
    }
    void TearDown() override {
        gpib::ResetForTests();
        // The simulator stops first: its thread answers through the chain.
        FirmwareBench::TearDown();
        chain_.reset();
    }
    std::unique_ptr<sim::UnitChain> chain_;
    sim::GpibControllerSim bus_;
};

TEST_F(HardTriggerTest, SettingsOutsideTheTablesAreRefusedBeforeAnythingIsSent) {
    StartChain({111});
    for (const char* line : {"HARD-TRIG-TEST 5 4 6", "HARD-TRIG-TEST 2 0 6", "HARD-TRIG-TEST 2 4 500",
                             "HARD-TRIG-TEST 2 4 6 0", "HARD-TRIG-TEST 2 500 MANUAL"}) {
        Run(line);
        EXPECT_TRUE(sim.commandLog(0).empty()) << line;
        EXPECT_NE(Console().Text().find(" HARD-TRIG-TEST not run: "), std::string::npos) << line;
    }
}

TEST_F(HardTriggerTest, ManualRunMeasuresOneFrequencyAndKeepsItsRawFile) {
    StartChain({111, 112});
    Run("HARD-TRIG-TEST 2 1 MANUAL");
    const auto log = sim.commandLog(0);
    EXPECT_EQ(std::count(log.begin(), log.end(), "SD2  111  2   1  0  110  0    ATRIG PAM 1 ;"), 1);
    EXPECT_EQ(std::count(log.begin(), log.end(), "OD1 1;"), 220);
    const auto lines = SplitLines(Read("HardTriggerSweep.csv"));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_NE(lines[3].find(" 1.0  , 100.0  ,"), std::string::npos) << lines[3];
    int raws = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder_))
        if (e.path().filename().string().rfind("HT-at-1HZ-", 0) == 0) {
            ++raws;
            EXPECT_EQ(SplitLines(Read(e.path().filename().string())).size(), 220u);
        }
    EXPECT_EQ(raws, 1);
}

TEST_F(HardTriggerTest, SweepSetsTheGeneratorPerFrequencyAndWritesOneLineEach) {
    StartChain({111, 112});
    auto generator = StartGenerator();
    Run("HARD-TRIG-TEST 2 4 6");
    const std::vector<std::string> expected{"FU2",   "AM5.0VO", "OF2.50VO", "FR20HZ", "FR0HZ",
                                            "FR4.0HZ", "FR0HZ",  "FR5.0HZ",  "FR0HZ",  "FR6.0HZ"};
    EXPECT_EQ(generator->writes(), expected);
    const auto lines = SplitLines(Read("HardTriggerSweep.csv"));
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_NE(lines[5].find(" 6.0  , 600.0  ,"), std::string::npos) << lines[5];
}

TEST_F(HardTriggerTest, NoEraseKeepsEveryRawFile) {
    StartChain({111});
    StartGenerator();
    Run("HARD-TRIG-TEST 1 4 5 1 NOERASE");
    // One raw file per frequency measured: 4 Hz and 5 Hz.
    EXPECT_EQ(RawFiles(), 2);
}

// Two interface units on one trigger, unit 112's clock running ahead of
// 111's: the frames are stamped that far apart. The check allows 1 ms at
// 1 Hz and 2 ms at every other frequency; a frequency that fails keeps its
// raw file, one that passes loses it (a manual run keeps it in any case).
struct SkewCase {
    double aheadMs;
    const char* line;
    int frequencies;   // lines after the header block
    bool failed;       // every line marked failed, or none
    int rawFiles;
    uint32_t replyTimeoutMs;
};

class HardTriggerSkew : public HardTriggerTest, public ::testing::WithParamInterface<SkewCase> {};

TEST_P(HardTriggerSkew, StampsFurtherApartThanTheToleranceFailAndKeepTheRawFile) {
    const SkewCase& c = GetParam();
    StartChain({111, 112}, {{112, c.aheadMs / 1000.0}});
    Link.ReplyTimeoutMs = c.replyTimeoutMs;
    StartGenerator();
    Run(c.line);
    const auto lines = SplitLines(Read("HardTriggerSweep.csv"));
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(3 + c.frequencies));
    for (std::size_t i = 3; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].find("  ******  FAILED ****** "), c.failed ? lines[i].size() - 24 : std::string::npos)
            << lines[i];
    }
    EXPECT_EQ(RawFiles(), c.rawFiles);
}

INSTANTIATE_TEST_SUITE_P(Cases, HardTriggerSkew,
                         ::testing::Values(SkewCase{2, "HARD-TRIG-TEST 2 4 6", 3, false, 0, 0},
                                           SkewCase{3, "HARD-TRIG-TEST 2 4 6", 3, true, 3, 300},
                                           SkewCase{1, "HARD-TRIG-TEST 2 1 MANUAL", 1, false, 1, 300},
                                           SkewCase{2, "HARD-TRIG-TEST 2 1 MANUAL", 1, true, 1, 0}));

}  // namespace
}  // namespace trelwin::fwtesting
