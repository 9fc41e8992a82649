// The EZ timing demonstration against interface units that answer
// "AD2 1 1;" with their EZ packets; each unit's EZ packet arrives a fixed
// time after the command, a little later for every further scanner set up.
#include "sim/unit/packets.h"
#include "trelwin/link/defaults.h"
#include "trelwin/link/replies.h"
#include "trelwin/console_tests/fw_test_support.h"

#include <gtest/gtest.h>

#include <atomic>

namespace trelwin::fwtesting {
namespace {

// The counter stands still, except that a read made while the receive
// buffer holds a unit's EZ packet sees that unit's delay added.
class EzDelayClock : public ReplyFreeClock {
public:
    int64_t perfCounter() override {
        const auto& b = Replies.PacketBuffer;
        int64_t us = 0;
        if (b[0] == 251 && b[11] == 13) {
            const int unit = b[8] * 100 + b[9] * 10 + b[10];
            us = (unit - 110) * 2500 + groups * 100;
        }
        return 5000000 + us;
    }
    std::atomic<int> groups{0};
};

class EzTimesTest : public FirmwareBench {
protected:
    void StartUnits(int units) {
        sys::setClock(&ezClock_);
        Defaults.PerfFrequency = ezClock_.perfFrequency();
        sim.addUnit();
        sim.setResponder(0, [this, units](const std::string& cmd) -> std::optional<sim::Bytes> {
            if (cmd.rfind("SD3", 0) == 0) ezClock_.groups = static_cast<int>(std::count(cmd.begin(), cmd.end(), '-'));
            if (cmd.rfind("SD", 0) == 0) return sim::MakeTextReply(sim::kTypeComplete, 0, "");
            if (cmd != "AD2 1 1;") return std::nullopt;
            sim::Bytes all;
            for (int u = units; u >= 1; --u) {
                sim::DataHeader h;
                h.status = 251;
                h.kind = 13;
                h.unitAddress = static_cast<uint16_t>(110 + u);
                const sim::Bytes b = sim::MakeDataPacket(h, {});
                all.insert(all.end(), b.begin(), b.end());
            }
            const sim::Bytes end = sim::MakeTextReply(sim::kTypeComplete, 0, "", 102);
            all.insert(all.end(), end.begin(), end.end());
            return all;
        });
        ASSERT_TRUE(sim.start()) << sim.error();
        Connect(1, 0);
    }
    EzDelayClock ezClock_;
    std::vector<std::string> Commands() { return sim.commandLog(0); }
};

TEST_F(EzTimesTest, TwoUnitsGiveOneRowEachPerScanModeFromTheirDelays) {
    StartUnits(2);
    Run("ez-times 10 2");
    const auto lines = SplitLines(Read("EZ_TIMES_DEMO.csv"));
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[1], " PFIU #, scan-mode, avg-and-delay, EZ-back-1, EZ-back-2, EZ-back-3, EZ-back-4, EZ-back-5, "
                        "EZ-back-6, EZ-back-7, EZ-back-8");
    const char* labels[] = {" PAM, single-point-no-delay, ", " PAM, 64-avg-8000-delay, ", " SEQ, single-point-no-delay, ",
                            " SEQ, 64-avg-8000-delay, "};
    for (int m = 0; m < 4; ++m)
        for (int p = 1; p <= 2; ++p) {
            std::string row = " " + std::to_string(p) + ",  " + labels[m];
            for (int k = 1; k <= 8; ++k) {
                std::string t = "0.00" + std::to_string(p * 25 + k);
                if (t.back() == '0') t.pop_back();  // trailing zeros are dropped, the point stays
                row += " " + t + "  ,";
            }
            EXPECT_EQ(lines[static_cast<std::size_t>(3 + m * 2 + p - 1)], row);
        }
    const auto log = Commands();
    // Per scan mode and scanner count: four set-up commands per unit, then ten measurements.
    EXPECT_EQ(std::count(log.begin(), log.end(), "AD2 1 1;"), 4 * 8 * 10);
    EXPECT_EQ(std::count(log.begin(), log.end(), "SD5  112 -1 0 ;"), 4 * 8);
    EXPECT_NE(std::find(log.begin(), log.end(), "SD2  111  1 64 8000 1 0 free seq 1 ;"), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), "SD3  112 1 101-116 201-216 ;"), log.end());
}

TEST_F(EzTimesTest, AZeroCountIsRefusedAndAnUnroutedCommandEndsTheRun) {
    StartUnits(1);
    Run("EZ-TIMES 0");
    EXPECT_FALSE(std::filesystem::exists(folder_ + "/EZ_TIMES_DEMO.csv"));
    EXPECT_NE(Console().Text().find("must not be 0"), std::string::npos) << Console().Text();

    Routing.CmdDestList = "SD1SD2SD3SD5";
    Run("EZ-TIMES 3 7");
    const auto log = Commands();
    EXPECT_EQ(std::count(log.begin(), log.end(), "AD2 1 1;"), 0);
    EXPECT_NE(Console().Text().find("has no route"), std::string::npos) << Console().Text();
    EXPECT_EQ(SplitLines(Read("EZ_TIMES_DEMO.csv")).size(), 3u);
}

}  // namespace
}  // namespace trelwin::fwtesting
