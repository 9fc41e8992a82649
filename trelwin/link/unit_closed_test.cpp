// A unit that closes its connection while its reply is awaited ends the
// running function with a console line, even when replies may take forever.
#include "trelwin/link/units_test_support.h"

#include <chrono>

namespace trelwin {
namespace {

using testing_support::UnitsFixture;

class UnitClosedTest : public UnitsFixture, public ::testing::WithParamInterface<bool> {};

TEST_P(UnitClosedTest, TheWaitEndsWithAConsoleLine) {
    Start({Unit(111)});
    Device(1, 1, 111, 1);
    Connect(1, 0);
    Link.ReplyTimeoutMs = 0;  // wait as long as the unit takes
    sim.setSilent(0, true);
    std::string cmd = "LA4";
    SendSocketCmd(cmd, 1);
    ASSERT_TRUE(sim.waitForCommands(0, 1, 3000));
    sim.closeNow(0);
    const auto start = std::chrono::steady_clock::now();
    if (GetParam())
        EXPECT_THROW(GetSocketResponse(1), FunctionAborted);
    else
        EXPECT_THROW(GetResponse(), FunctionAborted);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(console.Text(), " The unit 127.0.0.1 closed its connection while a reply was awaited : socket = 1\r\n");
}

INSTANTIATE_TEST_SUITE_P(Readers, UnitClosedTest, ::testing::Bool());

TEST_F(UnitClosedTest, ASilentUnitAnswersNothing) {
    Start({Unit(111)});
    Device(1, 1, 111, 1);
    Connect(1, 0);
    sim.setSilent(0, true);
    std::string cmd = "LA4";
    SendSocketCmd(cmd, 1);
    ASSERT_TRUE(sim.waitForCommands(0, 1, 3000));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(BX_data_waiting(1));
    sim.setSilent(0, false);
    SendSocketCmd(cmd, 1);
    GetSocketResponse(1);
    DecodePacket();
    EXPECT_EQ(Packets.Header[1], 154.0f);
}

}  // namespace
}  // namespace trelwin
