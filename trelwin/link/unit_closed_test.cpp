// A unit that closes its connection while its reply is awaited ends the
// running function with a console line, even when replies may take forever.
#include "testing/reply_timeouts.h"
#include "sim/unit/faults.h"
#include "trelwin/link/units_test_support.h"
#include "trelwin/link/wait.h"

#include <chrono>

namespace trelwin {
namespace {

using testing_support::UnitsFixture;

// Runs the link against simulated units that close their connection or stay silent, and checks how
// the waiting reader ends. A test gives the unit a device row, connects slot 1, arranges the
// fault, sends a command where one is needed and then reads. A close has to surface as
// FunctionAborted, and the console text must tell it apart from a time-out. The bool parameter
// picks the reader: true for GetSocketResponse(1), false for GetResponse.
class UnitClosedTest : public UnitsFixture, public ::testing::WithParamInterface<bool> {};

TEST_P(UnitClosedTest, TheWaitEndsWithAConsoleLine) {
    Start({Unit(111)});
    Device(1, 1, 111, 1);
    Connect(1, 0);
    Link.ReplyTimeoutMs = 0;  // wait as long as the unit takes
    sim.setSilent(0, true);
    std::string cmd = "LA4";
    SendSocketCmd(cmd, 1);
    // The close must fall while the reply is owed, so the command has to reach the unit first; the
    // unit is silent, so no reply can get in before the close.
    ASSERT_TRUE(sim.waitForCommands(0, 1, 30000));
    sim.closeNow(0);
    const auto start = std::chrono::steady_clock::now();
    if (GetParam())
        EXPECT_THROW(GetSocketResponse(1), FunctionAborted);
    else
        EXPECT_THROW(GetResponse(), FunctionAborted);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    // The whole console text is compared, so a second report or a time-out line would fail too.
    // The blank before the 1 comes from NumText.
    EXPECT_EQ(console.Text(), " The unit 127.0.0.1 closed its connection while a reply was awaited : socket = 1\r\n");
}

INSTANTIATE_TEST_SUITE_P(Readers, UnitClosedTest, ::testing::Bool());

// A unit that closes in the middle of its reply: that read and every later
// read of the slot end at once, with the default reply time-out (wait as long
// as the unit takes) and with a short one.
class ClosedSlotTest : public UnitsFixture, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(ClosedSlotTest, EveryReadOfTheSlotEndsAtOnce) {
    Start({Unit(111)});
    Device(1, 1, 111, 1);
    Connect(1, 0);
    Link.ReplyTimeoutMs = GetParam();
    const sim::Bytes reply = sim::MakeTextReply(4, 0, std::string(200, 'x'), 135);
    // Half of the packet arrives before the close, so the reader has begun a reply that can never
    // be completed.
    sim.scriptReply(0, sim::faults::CloseMidPacket(reply, reply.size() / 2));
    std::string op5 = "OP5 111 5";
    SendSocketCmd(op5, 1);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(GetSocketResponse(1), FunctionAborted);
    // The first failed read marks the slot as not connected; the reads below rely on that mark to
    // end without a socket to wait on.
    EXPECT_FALSE(Slots.BX_is_connected[1]);
    // Read again without a send, as a loop that waits for a status does.
    for (int i = 0; i < 3; ++i) {
        EXPECT_THROW(GetSocketResponse(1), FunctionAborted);
        EXPECT_THROW(GetResponse(), FunctionAborted);
        EXPECT_THROW(ReadSocketPacket(1), FunctionAborted);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    // "No reply" begins the time-out's line. Its absence shows that the close ended the reads,
    // also when the short time-out is in force.
    EXPECT_EQ(console.Text().find("No reply"), std::string::npos) << console.Text();
}

TEST_P(ClosedSlotTest, AUnitClosingDuringItsFirstProbeIsReportedClosedNotBusy) {
    for (bool midPacket : {false, true}) {
        SCOPED_TRACE(midPacket ? "mid-packet" : "before its reply");
        // Each pass has a simulator of its own in place of the fixture's, so the scripted reply
        // and the poll count start afresh.
        sim::UnitSimulator one;
        one.addUnit(Unit(111));
        ASSERT_TRUE(one.start()) << one.error();
        ResetLink();
        Readiness.reset();
        Link.ReplyTimeoutMs = GetParam();
        Device(1, 1, 111, 1);
        // Start, which reads the routing file, is not used here, so the route of LA4 is set by
        // hand.
        Routing.CmdDestList = "LA4";
        Routing.CmdDestRoute[1] = kRouteTcp;
        if (midPacket) {
            const sim::Bytes ready = sim::MakeTextReply(8, 0, "System 5206 ver 3.05", 154);
            one.scriptReply(0, sim::faults::CloseMidPacket(ready, 10));
        } else {
            one.scriptReply(0, {sim::Action::close()});
        }
        Slots.UnitIPAddress[1] = "127.0.0.1";
        Link.UnitPort = one.tcpPort(0);
        BX_connect(1);
        ASSERT_TRUE(Slots.BX_is_connected[1]);
        const auto start = std::chrono::steady_clock::now();
        // Caught by hand because the text matters as well as the type: it names the close as the
        // reason.
        try {
            WaitForJXTSysReady(1);
            ADD_FAILURE() << "the readiness wait went on past the close";
        } catch (const FunctionAborted& e) {
            EXPECT_STREQ(e.what(), "unit closed its connection");
        }
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
        EXPECT_EQ(console.Text().find("128"), std::string::npos) << console.Text();
        EXPECT_EQ(console.Text().find("busy"), std::string::npos) << console.Text();
        EXPECT_EQ(console.Text().find("No reply"), std::string::npos) << console.Text();
        // A single poll shows that the wait did not ask again after the close.
        EXPECT_EQ(Readiness.ReadyPollCount, 1);
        // The sockets are closed before the reset forgets their handles, as the next pass connects
        // slot 1 again.
        for (int s = 1; s < kSlotCount; ++s)
            if (Slots.UnitTcpSocket[s] != net::INVALID_SOCKET) net::closesocket(Slots.UnitTcpSocket[s]);
        Slots.reset();
    }
}

INSTANTIATE_TEST_SUITE_P(ReplyTimeouts, ClosedSlotTest, ::testing::Values(0u, ::testing_support::kShortReplyTimeoutMs));

// The counterpart of the closes: silence alone neither brings data nor costs the connection, and
// the same slot answers once the unit speaks again. It does not call GetParam, so it can be a
// plain TEST_F.
TEST_F(UnitClosedTest, ASilentUnitAnswersNothing) {
    Start({Unit(111)});
    Device(1, 1, 111, 1);
    Connect(1, 0);
    sim.setSilent(0, true);
    std::string cmd = "LA4";
    SendSocketCmd(cmd, 1);
    ASSERT_TRUE(sim.waitForCommands(0, 1, 30000));
    // Leaves a reply sent by mistake the time to arrive; without it the check could pass merely by
    // looking too early.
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
