// The EZ timing demonstration against a chain of simulated PFIU interface
// units behind the default unit. Each unit reads every scanner's excitation
// and zero before its EZ packet leaves, so that its EZ packet follows
// "AD2 1 1;" by its own time per scanner set up; the units' packets come
// paced on the test's clock. Discovery finds eight 64-port scanners on each
// (device rows 2 and 3, sharing the default unit's connection).
#include "testing/reply_timeouts.h"
#include "trelwin/link/defaults.h"
#include "trelwin/link/setup_file.h"
#include "sim/unit/unit_chain.h"
#include "trelwin/console_tests/fw_test_support.h"
#include "platform/runtime/cnumbers.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace trelwin::fwtesting {
namespace {

// Seconds per scanner set up before the EZ packet, of units 111 and 112.
constexpr double kZeroRead[] = {0.010, 0.020};

// The host's clock, which the units' streams are paced on too: a wait on the
// unit's socket with nothing to read runs it to the time the unit's next
// packet is due, then waits for the packet, so that every packet is read at
// the time it leaves the unit.
class UnitPacedClock : public ReplyFreeClock {
public:
    explicit UnitPacedClock(const sim::UnitSimulator& s) : sim_(s) {}
    void waitForSockets(const int* sockets, std::size_t count, uint32_t ms) override {
        std::vector<pollfd> fds;
        for (std::size_t i = 0; i < count; ++i) fds.push_back({sockets[i], POLLIN, 0});
        if (::poll(fds.data(), fds.size(), 0) > 0) return;
        if (const auto due = sim_.nextDue(0); due && *due > now()) {
            // What the unit sent last may still be on its way: it is read
            // at its own time, before the clock runs on.
            if (::poll(fds.data(), fds.size(), 10) > 0) return;
            advance(*due - now());
        }
        ::poll(fds.data(), fds.size(), 1);
        ReplyFreeClock::waitForSockets(sockets, count, std::min<uint32_t>(ms, 1));
    }

private:
    const sim::UnitSimulator& sim_;
};

class EzTimesTest : public FirmwareBench, public ::testing::WithParamInterface<uint32_t> {
protected:
    void StartUnits(int units) {
        sys::setClock(&paced_);
        Defaults.PerfFrequency = paced_.perfFrequency();
        sim.setClock([this] { return paced_.now(); });
        sim::ChainConfig c;
        c.addresses.clear();
        for (int u = 1; u <= units; ++u) {
            c.addresses.push_back(110 + u);
            c.zeroReadSeconds[110 + u] = kZeroRead[u - 1];
        }
        c.pacedAd2 = true;
        chain_ = std::make_unique<sim::UnitChain>(c);
        sim::UnitConfig u;
        u.scanners = {0, 64, 64, 64, 64, 64, 64, 64, 64};
        sim.addUnit(u);
        chain_->InstallOn(sim, 0);
        ASSERT_TRUE(sim.start()) << sim.error();
        Connect(1, 0);
        Link.ReplyTimeoutMs = GetParam();
        // Row 1, the default unit; PFIU p's scanners are those of row p + 1.
        for (int row = 1; row <= units + 1; ++row) {
            auto& r = SystemSetup.DeviceTable[static_cast<std::size_t>(row)];
            r[kDevType] = kDeviceOstrel;
            r[kDevCrs] = static_cast<int16_t>(row == 1 ? 111 : 109 + row);
            r[kDevSlot] = 1;
            if (row > 1) r[kDevShared] = kSharedConnection;
        }
        SystemSetup.DeviceCount = static_cast<int16_t>(units + 1);
        // Discovery reads the scanners' channel codes.
        Routing.CmdDestList += "OP5";
        Routing.CmdDestRoute[Routing.CmdDestList.size() / 3] = kRouteTcp;
    }
    void TearDown() override {
        FirmwareBench::TearDown();
        chain_.reset();
    }
    std::vector<std::string> Commands() { return sim.commandLog(0); }
    UnitPacedClock paced_{sim};
    std::unique_ptr<sim::UnitChain> chain_;
};

// The cells of a row after its label, as numbers.
std::vector<double> Cells(const std::string& row, const std::string& head) {
    std::vector<double> out;
    if (row.rfind(head, 0) != 0) return out;
    std::size_t at = head.size();
    std::size_t comma;
    while ((comma = row.find(',', at)) != std::string::npos) {
        out.push_back(rt::CStrtod(row.substr(at, comma - at).c_str(), nullptr));
        at = comma + 1;
    }
    return out;
}

TEST_P(EzTimesTest, TwoUnitsGiveOneRowEachPerScanModeFromTheirDelays) {
    StartUnits(2);
    Run("ez-times 2 2");
    const auto lines = SplitLines(Read("EZ_TIMES_DEMO.csv"));
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[1], " PFIU #, scan-mode, avg-and-delay, EZ-back-1, EZ-back-2, EZ-back-3, EZ-back-4, EZ-back-5, "
                        "EZ-back-6, EZ-back-7, EZ-back-8");
    EXPECT_EQ(lines[2], "");
    const char* labels[] = {" PAM, single-point-no-delay, ", " PAM, 64-avg-8000-delay, ", " SEQ, single-point-no-delay, ",
                            " SEQ, 64-avg-8000-delay, "};
    for (int m = 0; m < 4; ++m)
        for (int p = 1; p <= 2; ++p) {
            const std::string& row = lines[static_cast<std::size_t>(3 + m * 2 + p - 1)];
            const auto cells = Cells(row, " " + std::to_string(p) + ",  " + labels[m]);
            ASSERT_EQ(cells.size(), 8u) << row;
            EXPECT_EQ(row.back(), ',');
            for (int k = 1; k <= 8; ++k) {
                // Each mode's average alone: the unit's time for k scanners.
                EXPECT_NEAR(cells[static_cast<std::size_t>(k - 1)], kZeroRead[p - 1] * k, 1e-9) << row << " k=" << k;
            }
        }
    const auto log = Commands();
    // Per scan mode and scanner count: four set-up commands per unit, then two measurements.
    EXPECT_EQ(std::count(log.begin(), log.end(), "AD2 1 1;"), 4 * 8 * 2);
    EXPECT_EQ(std::count(log.begin(), log.end(), "SD5  112 -1 0 ;"), 4 * 8);
    EXPECT_NE(std::find(log.begin(), log.end(), "SD2  111  1 64 8000 1 0 free seq 1 ;"), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), "SD3  112 1 101-116 201-216 ;"), log.end());
    // The set-ups were taken: no error line.
    EXPECT_EQ(Console().Text().find("error in"), std::string::npos) << Console().Text();
}

TEST_P(EzTimesTest, AZeroCountIsRefusedAndAnUnroutedCommandEndsTheRun) {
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

INSTANTIATE_TEST_SUITE_P(ReplyTimeouts, EzTimesTest, ::testing::Values(0u, ::testing_support::kShortReplyTimeoutMs));

}  // namespace
}  // namespace trelwin::fwtesting
