// The interface-unit resynchronisation calibration against interface units
// 111 and 112 that answer "AD2 1 1;" with EZ and Px packets.
#include "sim/unit/packets.h"
#include "trelwin/link/defaults.h"
#include "trelwin/console_tests/fw_test_support.h"
#include "trelwin/console_tests/pfiu_sync.h"

#include <gtest/gtest.h>

namespace trelwin::fwtesting {
namespace {

TEST(PfiuCalTicks, RemainderToTheNextSecondInFifthsOfAMicrosecond) {
    struct Case {
        double msec, deltaMs, remainder;
        int32_t ticks;
    };
    for (const Case& c : {Case{200, 1400, 400, 2000000}, Case{0, -10, 1010, 5050000}, Case{567.89, 0, 432.11, 2160550},
                          Case{0, 0, 1000, 5000000}, Case{999, 3001, 0, 0}}) {
        double remainder = -1;
        EXPECT_EQ(PfiuCalTicks(c.msec, c.deltaMs, remainder), c.ticks) << c.msec << " " << c.deltaMs;
        EXPECT_NEAR(remainder, c.remainder, 1e-9);
    }
}

std::vector<double> Words(std::initializer_list<uint64_t> values) {
    std::vector<double> w;
    for (uint64_t v : values)
        for (int i = 3; i >= 0; --i) w.push_back(static_cast<double>((v >> (16 * i)) & 0xFFFF));
    return w;
}

sim::Bytes Packet(uint8_t status, uint8_t kind, uint16_t unit, const std::vector<double>& values = {}) {
    sim::DataHeader h;
    h.status = status;
    h.kind = kind;
    h.type = sim::kTypeData16;
    h.unitAddress = unit;
    return sim::MakeDataPacket(h, values);
}

class PfiuSyncTest : public FirmwareBench {
protected:
    void StartUnits() {
        Defaults.PerfFrequency = clock_.perfFrequency();
        sim.addUnit();
        sim.setResponder(0, [](const std::string& cmd) -> std::optional<sim::Bytes> {
            if (cmd != "AD2 1 1;") return std::nullopt;
            sim::Bytes all;
            for (const sim::Bytes& b :
                 {Packet(251, 13, 112), Packet(250, 10, 111, Words({1200000, 7000000, 0})),
                  Packet(251, 13, 111), Packet(250, 10, 112, Words({1234000000, 0, 50000})),
                  Packet(250, 10, 119, Words({1, 2, 3})), Packet(250, 10, 113, {1, 2}),
                  sim::MakeTextReply(sim::kTypeComplete, 0, "", 102)})
                all.insert(all.end(), b.begin(), b.end());
            return all;
        });
        ASSERT_TRUE(sim.start()) << sim.error();
        Connect(1, 0);
    }
};

std::vector<std::string> Fields(const std::string& row) {
    std::vector<std::string> out;
    std::size_t at = 0, e;
    while ((e = row.find(" ,", at)) != std::string::npos) {
        out.push_back(row.substr(at, e - at));
        at = e + 2;
    }
    return out;
}

TEST_F(PfiuSyncTest, EachDataPointAppendsItsRowOfCalTicks) {
    StartUnits();
    Run("sync-pfius 2.5");
    const auto lines = SplitLines(Read("PFIU-resync-cal.csv"));
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[1].substr(0, 60), " Command-Down, EZ-1-back, EZ-2-back, EZ-3-back, EZ-4-back, P");
    EXPECT_NE(lines[1].find(" PFIU-4-T0,  PFIU-4-T0-msec-part,  PFIU-4-Raw-Counts,  PFIU-4-Resync-Counts, "
                            "PFIU-4-delta-counts,  PFIU-4-delta-ms, PFIU-4-cal-ticks, res-1,   res-2,  res-3,  res-4 "),
              std::string::npos);
    for (std::size_t i = 3; i < 5; ++i) {
        const auto f = Fields(lines[i]);
        ASSERT_EQ(f.size(), 37u) << lines[i];
        EXPECT_EQ(f[5], " 1200000 ");
        EXPECT_EQ(f[6], " 200. ");
        EXPECT_EQ(f[7], " 7000000 ");
        EXPECT_EQ(f[10], " 1400. ");
        EXPECT_EQ(f[11], " 2000000 ");
        EXPECT_EQ(f[13], " 0. ");
        EXPECT_EQ(f[18], " 5050000 ");
        EXPECT_EQ(f[19], " 0 ");  // unit 113's short packet is skipped
        EXPECT_EQ(f[33], " 2000000 ");
        EXPECT_EQ(f[34], " 5050000 ");
        EXPECT_EQ(f[35], " 0 ");
    }
    const std::string console = Console().Text();
    EXPECT_EQ(console.rfind(" Data Point:  2\r\n\r\n EZ-Time(s) = ", 0), 0u) << console;
    EXPECT_NE(console.find(" PFIU Cal   =  2000000      5050000      0      0 \r\n\r\n"), std::string::npos) << console;
    const auto log = sim.commandLog(0);
    EXPECT_EQ(std::count(log.begin(), log.end(), "AD2 1 1;"), 2);
}

TEST_F(PfiuSyncTest, NoCountWritesTheHeaderAndSendsNoAcquisition) {
    StartUnits();
    Run("SYNC-PFIUS RAND 3");
    EXPECT_EQ(SplitLines(Read("PFIU-resync-cal.csv")).size(), 3u);
    EXPECT_TRUE(sim.commandLog(0).empty());
}

TEST_F(PfiuSyncTest, AnUnroutedAcquisitionEndsTheRunInsteadOfWaiting) {
    StartUnits();
    Routing.CmdDestList = "SD1";
    Run("SYNC-PFIUS 3");
    EXPECT_NE(Console().Text().find("has no route"), std::string::npos) << Console().Text();
    EXPECT_EQ(SplitLines(Read("PFIU-resync-cal.csv")).size(), 3u);
    EXPECT_TRUE(sim.commandLog(0).empty());
}

}  // namespace
}  // namespace trelwin::fwtesting
