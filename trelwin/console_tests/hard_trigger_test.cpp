// The hardware-trigger sweep against a chain of simulated interface units.
#include "platform/gpib/gpib.h"
#include "sim/gpib/gpib_sim.h"
#include "sim/unit/packets.h"
#include "sim/unit/unit_chain.h"
#include "trelwin/console_tests/fw_test_support.h"
#include "trelwin/console_tests/hard_trigger.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace trelwin::fwtesting {
namespace {

class HardTriggerTest : public FirmwareBench {
protected:
    void StartChain(std::vector<int> addresses) {
        sim::ChainConfig c;
        c.addresses = std::move(addresses);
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
        chain_.reset();
        FirmwareBench::TearDown();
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

// Two interface units whose frames follow the triggers exactly, except that
// at 5 Hz unit 112 stamps every frame 3 ms late.
TEST_F(HardTriggerTest, SyncedRawFilesAreDroppedAndASkewedUnitsFileIsKept) {
    int frequency = 0, served = 0;
    sim.addUnit();
    sim.setResponder(0, [&](const std::string& cmd) -> std::optional<sim::Bytes> {
        if (cmd.rfind("SD2", 0) == 0) {
            frequency = (std::stoi(cmd.substr(cmd.find("  0 ") + 4)) - 10) / 100;
            served = 0;
        }
        if (cmd.rfind("SD", 0) == 0) return sim::MakeTextReply(sim::kTypeComplete, 0, "");
        if (cmd == "OD0 ;") return sim::MakeTextReply(sim::kTypeComplete, 0, "", 110);
        if (cmd == "AD1 2 ;") return sim::MakeTextReply(sim::kTypeComplete, 0, "", 101);
        if (cmd != "OD1 1;") return std::nullopt;
        const int unit = 111 + served % 2, frame = served / 2;
        ++served;
        int64_t ms = static_cast<int64_t>(frame) * 1000 / frequency + (frequency == 5 && unit == 112 ? 3 : 0);
        sim::DataHeader h;
        h.status = 250;
        h.packetNumber = static_cast<uint16_t>(frame);
        h.unitAddress = static_cast<uint16_t>(unit);
        h.hour = static_cast<uint8_t>(ms / 3600000);
        h.minute = static_cast<uint8_t>(ms / 60000 % 60);
        h.second = static_cast<uint8_t>(ms / 1000 % 60);
        h.milliseconds = static_cast<uint16_t>(ms % 1000);
        sim::Bytes b = sim::MakeDataPacket(h, {});
        const sim::Bytes end = sim::MakeTextReply(sim::kTypeComplete, 0, "", 111);
        b.insert(b.end(), end.begin(), end.end());
        return b;
    });
    ASSERT_TRUE(sim.start()) << sim.error();
    Connect(1, 0);
    StartGenerator();
    Run("HARD-TRIG-TEST 2 4 6");
    const auto lines = SplitLines(Read("HardTriggerSweep.csv"));
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[3].find("FAILED"), std::string::npos) << lines[3];
    EXPECT_NE(lines[4].find("  ******  FAILED ****** "), std::string::npos) << lines[4];
    EXPECT_EQ(lines[5].find("FAILED"), std::string::npos) << lines[5];
    int raws = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder_)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("HT-at-", 0) == 0) {
            ++raws;
            EXPECT_EQ(name.rfind("HT-at-5HZ-", 0), 0u) << name;
        }
    }
    EXPECT_EQ(raws, 1);
}

}  // namespace
}  // namespace trelwin::fwtesting
