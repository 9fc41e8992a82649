/*
 * Checks the command frame, connecting, receiving, polling and disconnecting, partly by plain
 * calls and partly over connections to simulated units. Where a unit takes part, a test connects a
 * slot to it, lets it send, log or close, and then compares the shared tables Slots and Replies
 * and the collected messages with what is expected. Traffic arrives in its own time, so bytes and
 * commands are waited for before they are checked.
 */
#include "trelwin/link/senders.h"
#include "trelwin/link/read_ahead.h"
#include "trelwin/link/receives.h"
#include "trelwin/link/slots.h"

#include "platform/runtime/error.h"
#include "trelwin/link/link_test_support.h"

namespace trelwin {
namespace {

using testing_support::LinkFixture;
using testing_support::WaitFor;

TEST(FrameCommand, HeadAndLimits) {
    // The explicit length of 4 keeps the NUL byte, which would otherwise end the expected head
    // early; nine characters plus 4 give 13, or 0x0D.
    const std::string f = FrameCommand("LA4 111 ;");
    EXPECT_EQ(f, std::string("VK\0\x0D", 4) + "LA4 111 ;");
    struct Case { std::size_t n; uint8_t hi, lo; };
    // 252 + 4 = 256 is the first length to carry into the high byte, 8189 + 4 = 8193 = 32 * 256 +
    // 1 is the longest frame, and an empty text still counts its head of 4.
    for (const Case c : {Case{252, 1, 0}, Case{8189, 32, 1}, Case{0, 0, 4}}) {
        const std::string g = FrameCommand(std::string(c.n, 'A'));
        EXPECT_EQ(g.size(), c.n + 4);
        EXPECT_EQ(static_cast<uint8_t>(g[2]), c.hi);
        EXPECT_EQ(static_cast<uint8_t>(g[3]), c.lo);
    }
    try {
        FrameCommand(std::string(8190, 'A'));
        FAIL() << "no subscript error";
    } catch (const rt::RuntimeError& e) {
        EXPECT_EQ(e.number(), 9);
    }
}

class SlotsTest : public LinkFixture {};

TEST_F(SlotsTest, FramedCommandReachesTheUnitAndLongTextsAreRefusedBeforeSending) {
    Connect(1, 0);
    BX_send_command(1, "LA4 111 ;");
    ASSERT_TRUE(sim.waitForCommands(0, 1, 30000));
    EXPECT_EQ(sim.commandLog(0).at(0), "LA4 111 ;");
    BX_send_command(1, std::string(8189, 'B'));
    ASSERT_TRUE(sim.waitForCommands(0, 2, 30000));
    EXPECT_EQ(sim.commandLog(0).at(1).size(), 8189u);
    EXPECT_THROW(BX_send_command(1, std::string(8190, 'B')), rt::RuntimeError);
    EXPECT_FALSE(sim.waitForCommands(0, 3, 100));
    EXPECT_TRUE(messages.empty());
}

TEST_F(SlotsTest, ConnectFailures) {
    Slots.UnitIPAddress[2] = "300.300.300.300";
    BX_connect(2);
    EXPECT_FALSE(Slots.BX_is_connected[2]);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], " Cannot locate Module 300.300.300.300");

    // A port where nothing listens.
    const net::Socket probe = net::tcpSocket();
    // Port 0 lets the system pick a free port, which has to be read before the socket is closed.
    ASSERT_EQ(net::bind(probe, net::loopback(), 0), 0);
    const uint16_t freePort = net::localPort(probe);
    net::closesocket(probe);
    Slots.UnitIPAddress[2] = "127.0.0.1";
    Link.UnitPort = freePort;
    BX_connect(2);
    EXPECT_FALSE(Slots.BX_is_connected[2]);
    EXPECT_EQ(messages.at(1), " Connect failed with Device at 127.0.0.1");
}

TEST_F(SlotsTest, NoConnectedSlotPollsNothing) {
    EXPECT_EQ(BX_next_unit_with_data(), 0);
    EXPECT_EQ(Slots.NextUnitToPoll, 1);
}

TEST_F(SlotsTest, ReceiveFailureKeepsGbr) {
    Connect(1, 0);
    // Set beforehand so that an overwrite by the failing receive would show.
    Slots.GBR = 77;
    sim.closeNow(0);
    EXPECT_FALSE(BX_Get_One(1));
    EXPECT_EQ(Slots.GBR, 77);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], " receive error ( BX_Get_One ): ws_rc =  0 socket =  1");
}

TEST_F(SlotsTest, GetResponseAndGetMoreCounts) {
    Connect(1, 0);
    sim.sendNow(0, sim::Bytes(200, 7));
    ASSERT_TRUE(BytesWaitOn(1, 200));
    ASSERT_TRUE(BX_Get_Response(1, 100));
    EXPECT_EQ(Slots.GBR, 104);
    ASSERT_TRUE(BX_Get_More(1, 100, 104));
    EXPECT_EQ(Slots.GBR, 100);
    EXPECT_THROW(BX_Get_More(1, 1, 8193), rt::RuntimeError);
}

TEST_F(SlotsTest, ClearOutTakesOnePlusTwoThousand) {
    Connect(1, 0);
    sim::Bytes bytes(4500);
    // The drain steps begin at bytes 0, 2001 and 4002, which hold 0, 244 and 237, so what an
    // earlier step left in the buffer cannot pass for the last one.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i % 251);
    sim.sendNow(0, bytes);
    ASSERT_TRUE(BytesWaitOn(1, 4500));
    BX_clear_out(1);
    EXPECT_FALSE(BX_data_waiting(1));
    // The last step took byte 4002 alone and then the 497 after it.
    EXPECT_EQ(Slots.GBR, 497);
    EXPECT_EQ(Replies.PacketBuffer[0], 4002 % 251);
    EXPECT_EQ(Replies.PacketBuffer[1], 4003 % 251);
    EXPECT_EQ(Replies.PacketBuffer[497], 4499 % 251);

    // A single byte is taken alone with nothing after it, so the count stays 1.
    sim.sendNow(0, {42});
    ASSERT_TRUE(BytesWaitOn(1, 1));
    BX_clear_out(1);
    EXPECT_EQ(Slots.GBR, 1);
    EXPECT_EQ(Replies.PacketBuffer[0], 42);
}

class TwoUnits : public LinkFixture {
protected:
    TwoUnits() { units = 2; }
};

TEST_F(TwoUnits, RoundRobinPolling) {
    Connect(1, 0);
    Connect(2, 1);
    sim.sendNow(0, {1, 2, 3});
    sim.sendNow(1, {4, 5, 6});
    ASSERT_TRUE(BytesWaitOn(1, 3));
    ASSERT_TRUE(BytesWaitOn(2, 3));
    // Polling leaves the bytes unread, so both units stay ready; the turns alternate only because
    // each poll starts past the unit found last.
    EXPECT_EQ(BX_next_unit_with_data(), 1);
    EXPECT_EQ(BX_next_unit_with_data(), 2);
    EXPECT_EQ(BX_next_unit_with_data(), 1);
    EXPECT_EQ(BX_next_unit_with_data(), 2);
}

TEST_F(TwoUnits, DisconnectOfASharedRowLeavesTheConnection) {
    Connect(1, 0);
    SystemSetup.DeviceTable[1][kDevSlot] = 1;
    SystemSetup.DeviceTable[2][kDevSlot] = 1;
    SystemSetup.DeviceTable[2][kDevShared] = kSharedConnection;
    // Row 2 is marked as sharing, so BX_disconnect returns before it touches a socket; row 1 owns
    // slot 1 and does close it.
    BX_disconnect(2);
    EXPECT_TRUE(Slots.BX_is_connected[1]);
    BX_disconnect(1);
    EXPECT_FALSE(Slots.BX_is_connected[1]);
    EXPECT_TRUE(WaitFor([&] { return sim.connectionCount(0) == 0; }));
}

}  // namespace
}  // namespace trelwin
