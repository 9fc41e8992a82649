/*
 * Runs the TCP client object against a simulated instrument server on the loopback address and
 * checks what a caller sees: replies, reconnects, time-outs, error numbers and saved state. The
 * fixture gives each test a fresh server and a client with a long reply bound. Tests that push
 * data from the server first wait for its accept, and wait for the bytes to arrive where the next
 * call discards input without waiting. The process-wide time-outs and the simulated startup
 * failure outlive a test, so the tests that set them put them back.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "communications/Connection.h"
#include "communications/TcpIp.h"
#include "communications/constants.h"
#include "platform/automation/error.h"
#include "platform/automation/propertybag.h"
#include "platform/automation/registry.h"
#include "platform/net/net.h"
#include "sim/instruments/instrument_sim.h"
#include "testing/raised_error.h"
#include "testing/stalled_listener.h"

using communications::Connection;
using communications::TcpIp;

namespace {

using testing_support::RaisedError;

constexpr int32_t kHungReplyMs = 30000;  // ends a hung test only

class TcpIpTest : public ::testing::Test {
protected:
    void SetUp() override {
        tcp = automation::CreateObjectAs<TcpIp>("Communications.TcpIp");
        // No test waits on a silent peer for ever; a peer that answers may
        // take as long as a busy machine holds its thread up.
        tcp->SetResponseTimeOut(kHungReplyMs);
    }
    // TcpIp and Connection are separate bases of the implementation, so this casts across from one
    // to the other; the result shares ownership with tcp.
    std::shared_ptr<Connection> conn() { return std::dynamic_pointer_cast<Connection>(tcp); }
    // A port above 32767 goes in as a positive int32_t; Connect keeps its low 16 bits and stores
    // them in a signed 16-bit port.
    void connectToServer() { tcp->Connect(automation::Variant("127.0.0.1"), automation::Variant(int32_t{server.port()})); }

    // The order matters: the server is built on dmm, and members are destroyed in reverse, so the
    // client goes first, then the server, then the responder.
    sim::ScpiResponder dmm;
    sim::TcpInstrumentServer server{dmm};
    std::shared_ptr<TcpIp> tcp;
};

TEST_F(TcpIpTest, CommandAndReply) {
    EXPECT_FALSE(tcp->Initialized());
    EXPECT_EQ(tcp->SocketHandle(), -1);
    tcp->SetRemoteHost("127.0.0.1");
    tcp->SetRemotePort(static_cast<int16_t>(server.port()));
    auto c = conn();
    c->SetCommand("*IDN?\n");  // opens lazily
    EXPECT_TRUE(c->Initialized());
    EXPECT_EQ(c->Response(), "TRELWIN SIM,LINE INSTRUMENT,0,1.0\n");
    EXPECT_EQ(c->Command(), "*IDN?\n");
    EXPECT_EQ(c->LastResponse(), "TRELWIN SIM,LINE INSTRUMENT,0,1.0\n");
    EXPECT_EQ(c->Key(), "127.0.0.1:" + std::to_string(server.port()));
    // Each byte shows as two hex digits and a space: 54 52 is "TR", the start of the reply.
    EXPECT_EQ(c->GetAsciiHexResponse(40).substr(0, 6), "54 52 ");
    c->Clear();
    EXPECT_EQ(c->Command(), "");
    EXPECT_EQ(c->LastResponse(), "");
    EXPECT_TRUE(c->Initialized());  // Clear does not close
}

TEST_F(TcpIpTest, ReplySplitAcrossSegmentsArrivesInTwoResponses) {
    connectToServer();
    // A connect can succeed while the connection still sits in the listen queue, so wait until the
    // server has a client to send to.
    ASSERT_TRUE(server.waitForAccepts(1, 30000));
    ASSERT_TRUE(server.sendNow("1.23"));
    EXPECT_EQ(tcp->Response(), "1.23");
    // Sent only after the first piece was read, so the two cannot merge. Response returns what one
    // receive delivers and does not wait for a line end.
    ASSERT_TRUE(server.sendNow("4E+00\n"));
    EXPECT_EQ(tcp->Response(), "4E+00\n");
    // Clear throws away what waits on the socket.
    ASSERT_TRUE(server.sendNow("late\n"));
    // Clear discards only what has already arrived; without this wait "late\n" could turn up in
    // the Response below.
    ASSERT_EQ(net::waitReadable(tcp->SocketHandle(), 30000), 1);
    tcp->Clear();
    ASSERT_TRUE(server.sendNow("fresh\n"));
    EXPECT_EQ(tcp->Response(), "fresh\n");
}

TEST_F(TcpIpTest, AReplyTooLateForItsQueryDoesNotAnswerTheNext) {
    tcp->SetResponseTimeOut(50);
    connectToServer();
    ASSERT_TRUE(server.waitForAccepts(1, 30000));
    // Nothing was sent, so this gives up after 50 ms and marks the client stale, which makes the
    // next SetCommand drain the socket before it sends.
    EXPECT_EQ(RaisedError([&] { tcp->Response(); }).HResult(), communications::CONNERR_TIMEDOUT);
    ASSERT_TRUE(server.sendNow("late\n"));
    // The waiting bytes also keep SetCommand from taking the line for closed: a socket that is
    // readable with nothing to read would make it reconnect instead of drain.
    ASSERT_EQ(net::waitReadable(tcp->SocketHandle(), 30000), 1);
    tcp->SetResponseTimeOut(kHungReplyMs);
    tcp->SetCommand("*IDN?\n");
    EXPECT_EQ(tcp->Response(), "TRELWIN SIM,LINE INSTRUMENT,0,1.0\n");
}

TEST_F(TcpIpTest, ConnectIsBoundedByTheProcessWideSetting) {
    testing_support::StalledListener stalled;
    communications::SetTcpConnectTimeOut(100);
    tcp->SetRemoteHost("127.0.0.1");
    tcp->SetRemotePort(static_cast<int16_t>(stalled.port()));
    const auto t0 = std::chrono::steady_clock::now();
    auto e = RaisedError([&] { tcp->Initialize(); });
    // Reset before the checks, because the setting belongs to the process; 0 lets later connects
    // run without this bound.
    communications::SetTcpConnectTimeOut(0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
    // 10060 is the Winsock time-out code, ORed into the client's base for socket errors:
    // 0x8007274C.
    EXPECT_EQ(e.HResult(), 0x80070000u | 10060u);
    EXPECT_EQ(e.Description(), "Connection timed out.");
    EXPECT_FALSE(tcp->Initialized());
    // A new object's ResponseTimeOut comes from its own process-wide setting.
    communications::SetDefaultTcpResponseTimeOut(150);
    // The client copies the default when it is constructed, so an object created after the change
    // shows 150 while the fixture's keeps its own value.
    EXPECT_EQ(automation::CreateObjectAs<TcpIp>("Communications.TcpIp")->ResponseTimeOut(), 150);
    communications::SetDefaultTcpResponseTimeOut(0);
}

TEST_F(TcpIpTest, ReconnectsWhenThePeerClosed) {
    server.setGreeting("HELLO\n");
    connectToServer();
    ASSERT_TRUE(server.waitForAccepts(1, 30000));
    EXPECT_EQ(tcp->Response(), "HELLO\n");
    server.closeClient();
    // The next Response notices the close, connects again and returns what the
    // new connection delivers first.
    EXPECT_EQ(tcp->Response(), "HELLO\n");
    // The first connect plus one reconnect: Response receives 0 bytes, closes its socket, opens a
    // new one and reads again within the same call.
    EXPECT_EQ(server.acceptCount(), 2);
    tcp->SetCommand("*IDN?\n");
    EXPECT_EQ(tcp->Response(), "TRELWIN SIM,LINE INSTRUMENT,0,1.0\n");
}

TEST_F(TcpIpTest, ResponseIsBoundedByItsTimeOut) {
    tcp->SetResponseTimeOut(100);
    connectToServer();
    const auto t0 = std::chrono::steady_clock::now();
    auto e = RaisedError([&] { tcp->Response(); });
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(e.HResult(), communications::CONNERR_TIMEDOUT);
    EXPECT_EQ(e.Source(), "Communications.TcpIp");
    // Its own bound, not the fixture's: however long a busy machine holds
    // the thread up past it.
    EXPECT_GE(ms, 90);
    EXPECT_LT(ms, kHungReplyMs);
    // The time-out is raised before the received text is stored, so LastResponse stays as it was.
    EXPECT_EQ(tcp->LastResponse(), "");
}

TEST_F(TcpIpTest, RefusedConnectionRaisesTheSocketErrorAndStaysClosed) {
    // A port with nobody listening: bind one, note it, close it.
    net::Socket s = net::tcpSocket();
    // Port 0 lets the system pick a free port, which localPort then reads back.
    ASSERT_EQ(net::bind(s, net::loopback(), 0), 0);
    const uint16_t port = net::localPort(s);
    net::closesocket(s);
    tcp->SetRemoteHost("127.0.0.1");
    tcp->SetRemotePort(static_cast<int16_t>(port));
    auto e = RaisedError([&] { tcp->SetCommand("*IDN?\n"); });
    EXPECT_EQ(e.HResult(), 0x80070000u | 10061u);
    // 10061 is 0x274D, so this is the number above written out in full.
    EXPECT_EQ(e.HResult(), 0x8007274Du);
    EXPECT_EQ(e.Source(), "Communications.TcpIp");
    EXPECT_EQ(e.Description(), "Connection refused.");
    // A command is recorded only after its send succeeds; here the connect failed before that.
    EXPECT_EQ(tcp->Command(), "");
    EXPECT_FALSE(tcp->Initialized());  // a failed connect leaves nothing open
    EXPECT_EQ(tcp->SocketHandle(), -1);
}

TEST_F(TcpIpTest, HostAndPortCannotChangeWhileConnected) {
    connectToServer();
    const std::string key = tcp->Key();
    tcp->SetRemoteHost("127.0.0.1");  // the same text: nothing happens
    tcp->SetRemotePort(static_cast<int16_t>(server.port()));
    // "localhost" may name the same machine, but the setter compares text, so it counts as a
    // change.
    for (auto change : {std::function<void()>([&] { tcp->SetRemoteHost("localhost"); }),
                        std::function<void()>([&] { tcp->SetRemotePort(1); })}) {
        auto e = RaisedError(change);
        EXPECT_EQ(e.HResult(), 0x8007271Du);
        EXPECT_EQ(e.Description(), "Connection already opened.");
    }
    // The setters raise before they assign anything, so host, address and port are untouched.
    EXPECT_EQ(tcp->RemoteHost(), "127.0.0.1");
    EXPECT_EQ(tcp->Key(), key);
    tcp->Disconnect();
    tcp->SetRemotePort(1);
    EXPECT_EQ(tcp->RemotePort(), 1);
}

TEST_F(TcpIpTest, KeyAndPortPatterns) {
    EXPECT_EQ(tcp->Key(), "255.255.255.255:0");
    // The port is a signed 16-bit value: 50000 - 65536 = -15536 is stored, and Key casts it back
    // to unsigned to print 50000.
    tcp->SetRemotePort(static_cast<int16_t>(50000 - 65536));
    EXPECT_EQ(tcp->RemotePort(), -15536);
    EXPECT_EQ(tcp->Key(), "255.255.255.255:50000");
    // A name that does not resolve raises nothing here; its address just reads as 255.255.255.255.
    tcp->SetRemoteHost("no-such-host.invalid");
    EXPECT_EQ(tcp->RemoteHostIP(), "255.255.255.255");
    tcp->SetRemoteHost("127.0.0.1");
    EXPECT_EQ(tcp->RemoteHostIP(), "127.0.0.1");
    EXPECT_EQ(automation::GetProperty(tcp, "Key").ToString(), "127.0.0.1:50000");
}

TEST_F(TcpIpTest, ConnectTakesTheLow16BitsOfThePort) {
    // The server's port plus 65536 reaches the server.
    tcp->Connect(automation::Variant("127.0.0.1"), automation::Variant(server.port() + 65536.0));
    // For port 50000 the argument would be 115536, and 115536 & 0xFFFF is 50000 again. The cast is
    // needed because RemotePort is negative above 32767.
    EXPECT_EQ(static_cast<uint16_t>(tcp->RemotePort()), server.port());
    EXPECT_TRUE(server.waitForAccepts(1, 30000));
}

TEST_F(TcpIpTest, ValuesThatDoNotConvertFailAsErrorsOfTheClass) {
    // Error 6 is overflow and 13 is type mismatch: 70000 does not fit 16 bits, "port" is not a
    // number, and 1e300 does not fit the 32-bit value Connect converts to first.
    struct Case { std::function<void()> call; uint32_t number; };
    const Case cases[] = {
        {[&] { automation::SetProperty(tcp, "RemotePort", automation::Variant(int32_t{70000})); }, 6},
        {[&] { tcp->Connect(automation::Variant("127.0.0.1"), automation::Variant("port")); }, 13},
        {[&] { automation::Invoke(tcp, "Connect", {automation::Variant("127.0.0.1"), automation::Variant(1e300)}); }, 6},
    };
    for (const auto& c : cases) {
        const auto e = RaisedError(c.call);
        EXPECT_EQ(e.HResult(), c.number);
        EXPECT_EQ(e.Source(), "Communications.TcpIp");
    }
    // Conversion fails before Connect reaches Initialize, so no socket is opened, although the
    // host has been set by then.
    EXPECT_FALSE(tcp->Initialized());
}

TEST_F(TcpIpTest, PropertyBagRoundTripThroughCreateObject) {
    tcp->SetRemoteHost("127.0.0.1");
    tcp->SetRemotePort(static_cast<int16_t>(50000 - 65536));
    const std::string text = automation::SaveObjectToText(tcp);
    auto restored = std::dynamic_pointer_cast<TcpIp>(automation::RestoreObjectFromText(text));
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->RemoteHost(), "127.0.0.1");
    EXPECT_EQ(restored->RemotePort(), -15536);
    EXPECT_EQ(restored->Key(), "127.0.0.1:50000");
    // Defaults are left out of the bag.
    auto fresh = automation::CreateNewObject("Communications.TcpIp");
    EXPECT_EQ(automation::SaveObject(fresh).bag.Names().size(), 0u);
    EXPECT_EQ(automation::GetProperty(fresh, "RemoteHost").ToString(), "255.255.255.255");
}

TEST_F(TcpIpTest, SocketLibraryNotStarted) {
    // The failure must be on while the object is created, since that is when it tries to start the
    // library. Initialize only looks at the outcome and does not try again, so it still raises
    // after the switch is off.
    net::simulateStartupFailure(true);
    std::shared_ptr<TcpIp> t;
    {
        // Other objects of the thread hold the library; drop ours so the
        // new object has to start it.
        tcp.reset();
        t = automation::CreateObjectAs<TcpIp>("Communications.TcpIp");
    }
    net::simulateStartupFailure(false);
    auto e = RaisedError([&] { t->Initialize(); });
    // The low 16 bits, 0x2AFB, are 11003, the Winsock code WSANO_RECOVERY.
    EXPECT_EQ(e.HResult(), 0x80072AFBu);
    EXPECT_EQ(e.Description(), "Nonrecoverable error.");
    EXPECT_FALSE(t->Initialized());
}

}  // namespace
