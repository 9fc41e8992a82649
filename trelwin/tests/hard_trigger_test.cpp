// The hardware-trigger sweep against a chain of simulated interface units.
#include "sim/unit/unit_chain.h"
#include "trelwin/tests/fw_test_support.h"
#include "trelwin/tests/hard_trigger.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace trelwin::fwtesting {
namespace {

// Bench on which a single simulated unit carries a whole chain of interface units, so the commands
// to all addresses end up in commandLog(0).
class HardTriggerTest : public FirmwareBench {
protected:
    void StartChain(std::vector<int> addresses) {
        sim::ChainConfig c;
        c.addresses = std::move(addresses);
        // The chain runs on the bench's own clock, with one interval unit lasting a millisecond.
        c.firmware.time = &time_;
        c.firmware.intervalUnitSeconds = 0.001;
        chain_ = std::make_unique<sim::UnitChain>(c);
        // The unit has to be added first, so that index 0 exists when the chain installs itself
        // there.
        sim.addUnit();
        chain_->InstallOn(sim, 0);
        ASSERT_TRUE(sim.start()) << sim.error();
        Connect(1, 0);
    }
    void TearDown() override {
        chain_.reset();
        FirmwareBench::TearDown();
    }
    std::unique_ptr<sim::UnitChain> chain_;
};

TEST_F(HardTriggerTest, SettingsOutsideTheTablesAreRefusedBeforeAnythingIsSent) {
    StartChain({111});
    // Measured against 2 4 6, the first four lines are off in one place each: 5 as first value, 0
    // as second, 500 as third, 0 as an added fourth. The last puts 500 before MANUAL.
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
    // 220 is twice the 110 in the SD2 command, and the raw file checked below has the same number
    // of lines.
    EXPECT_EQ(std::count(log.begin(), log.end(), "OD1 1;"), 220);
    const auto lines = SplitLines(Read("HardTriggerSweep.csv"));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_NE(lines[3].find(" 1.0  , 100.0  ,"), std::string::npos) << lines[3];
    int raws = 0;
    // The file name continues after the prefix, so the folder is searched, and exactly one match
    // is expected.
    for (const auto& e : std::filesystem::directory_iterator(folder_))
        if (e.path().filename().string().rfind("HT-at-1HZ-", 0) == 0) {
            ++raws;
            EXPECT_EQ(SplitLines(Read(e.path().filename().string())).size(), 220u);
        }
    EXPECT_EQ(raws, 1);
}

}  // namespace
}  // namespace trelwin::fwtesting
