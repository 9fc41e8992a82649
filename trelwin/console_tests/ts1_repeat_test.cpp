// The TS1 repeat test against a unit whose "TS1 111;" answers a 64-bit
// counter in bytes 5 to 12 of its reply.
#include "sim/unit/packets.h"
#include "trelwin/console_tests/fw_test_support.h"

#include <gtest/gtest.h>

#include <atomic>

namespace trelwin::fwtesting {
namespace {

class Ts1RepeatTest : public FirmwareBench {
protected:
    void StartCounter(uint64_t first) {
        counter_ = first;
        sim.addUnit();
        sim.setResponder(0, [this](const std::string& cmd) -> std::optional<sim::Bytes> {
            if (cmd != "TS1 111;") return std::nullopt;
            sim::Bytes b = sim::MakeTextReply(sim::kTypeValueText, 0, std::string(5, '\0'));
            const uint64_t v = counter_++;
            for (int i = 0; i < 8; ++i) b[static_cast<std::size_t>(5 + i)] = static_cast<uint8_t>(v >> (56 - 8 * i));
            return b;
        });
        ASSERT_TRUE(sim.start()) << sim.error();
        Connect(1, 0);
        Routing.CmdDestList += "TS1";
        Routing.CmdDestRoute[Routing.CmdDestList.size() / 3] = kRouteTcp;
    }
    std::atomic<uint64_t> counter_{0};
};

TEST_F(Ts1RepeatTest, AppendsOneValuePerReplyToTheDataFolder) {
    StartCounter(256);
    std::filesystem::create_directory(folder_ + "/data");
    SystemSetup.BasePath = folder_ + "/data";
    Run("T1TEST 5 extra words");
    Run("T1TEST");
    EXPECT_EQ(sim.commandLog(0).size(), 2002u);
    const auto lines = SplitLines(Read("data/TS1TEST.CSV"));
    ASSERT_EQ(lines.size(), 2000u);
    // Bytes 00 00 00 00 00 00 01 00 give 256; the last reply of a run is read but not kept.
    EXPECT_EQ(lines[0], " 256. ");
    EXPECT_EQ(lines[999], " 1255. ");
    EXPECT_EQ(lines[1000], " 1257. ");
    EXPECT_FALSE(std::filesystem::exists(folder_ + "/TS1TEST.CSV"));
    EXPECT_EQ(Console().Text(), "T1 Test finished ");
}

}  // namespace
}  // namespace trelwin::fwtesting
