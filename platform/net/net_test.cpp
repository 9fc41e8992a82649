#include "platform/net/net.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "testing/stalled_listener.h"

namespace {

// A listening socket on 127.0.0.1 with an OS-chosen port.
struct Listener {
    net::Socket s = net::INVALID_SOCKET;
    uint16_t port = 0;
    Listener() {
        s = net::tcpSocket();
        // A constructor cannot use the ASSERT_ macros, because they return a value-less result
        // from the function. A failed EXPECT_ is recorded and construction carries on.
        EXPECT_EQ(net::bind(s, net::loopback(), 0), 0);
        EXPECT_EQ(net::listen(s, 4), 0);
        // Port 0 in the bind let the system choose, so the real number has to be read back before
        // a client can connect.
        port = net::localPort(s);
    }
    ~Listener() {
        if (s != net::INVALID_SOCKET) net::closesocket(s);
    }
};

// A connected pair: client (ours) and the accepted server end.
struct Pair {
    // Being a member, the listener is ready before the constructor body connects, and it is closed
    // only after the destructor body has closed both ends.
    Listener l;
    net::Socket client = net::INVALID_SOCKET, server = net::INVALID_SOCKET;
    Pair() {
        client = net::tcpSocket();
        // Connecting before accepting works on one thread because the system completes the
        // handshake into the listener's backlog.
        EXPECT_EQ(net::connect(client, net::loopback(), l.port), 0);
        server = net::accept(l.s);
        EXPECT_NE(server, net::INVALID_SOCKET);
    }
    ~Pair() {
        // A test that closes an end itself must set the field to INVALID_SOCKET. Otherwise the
        // same descriptor number is closed twice, and by then it may belong to another socket.
        if (client != net::INVALID_SOCKET) net::closesocket(client);
        if (server != net::INVALID_SOCKET) net::closesocket(server);
    }
};

TEST(NetAddress, DottedTextsAndResolution) {
    struct Case {
        const char* text;
        uint32_t expected;  // network order
    } cases[] = {
        {"127.0.0.1", net::loopback()},
        {"0.0.0.0", 0},
        {"not an address", net::AddrNone},
        {"", net::AddrNone},
        {"300.1.1.1", net::AddrNone},
    };
    for (auto& c : cases) EXPECT_EQ(net::inetAddr(c.text), c.expected) << c.text;
    EXPECT_EQ(net::inetNtoa(net::loopback()), "127.0.0.1");
    EXPECT_EQ(net::resolveHost("127.0.0.1"), net::loopback());
    EXPECT_EQ(net::resolveHost("localhost"), net::loopback());
    // The .invalid top-level domain is reserved, so no real host can have this name.
    EXPECT_EQ(net::resolveHost("no-such-host.invalid"), net::AddrNone);
    EXPECT_EQ(net::lastError(), net::WSAHOST_NOT_FOUND);
    std::string name;
    EXPECT_EQ(net::localHostName(name), 0);
    EXPECT_FALSE(name.empty());
}

TEST(NetErrors, TextsAndErrnoMapping) {
    EXPECT_EQ(net::wsaErrorText(10061), "Connection refused.");
    EXPECT_EQ(net::wsaErrorText(10054), "Connection reset by peer.");
    EXPECT_EQ(net::wsaErrorText(10053), "Software caused connection abort.");
    EXPECT_EQ(net::wsaErrorText(10035), "Operation would block.");
    // 10101 has a text although CONST_WSAErrors has no name for it.
    EXPECT_EQ(net::wsaErrorText(10101), "Disconnect.");
    EXPECT_EQ(net::wsaErrorText(11003), "Nonrecoverable error.");
    EXPECT_EQ(net::wsaErrorText(11004), "Valid name, no data record of requested type.");
    EXPECT_EQ(net::wsaErrorText(12345), "");
    EXPECT_EQ(net::wsaErrorText(0), "");
    EXPECT_EQ(net::errnoToWsa(ECONNREFUSED), net::WSAECONNREFUSED);
    EXPECT_EQ(net::errnoToWsa(ECONNRESET), net::WSAECONNRESET);
    EXPECT_EQ(net::errnoToWsa(EAGAIN), net::WSAEWOULDBLOCK);
    EXPECT_EQ(net::errnoToWsa(ETIMEDOUT), net::WSAETIMEDOUT);
    EXPECT_EQ(net::errnoToWsa(EADDRINUSE), net::WSAEADDRINUSE);
    EXPECT_EQ(net::WSANO_DATA, net::WSANO_ADDRESS);
}

TEST(NetStartup, SucceedsAndCanBeMadeToFail) {
    EXPECT_EQ(net::startup(0x0101), 0);
    net::simulateStartupFailure(true);
    EXPECT_NE(net::startup(0x0101), 0);
    // The switch outlives this test, so leaving it on would make later startup() calls in the
    // process fail.
    net::simulateStartupFailure(false);
    EXPECT_EQ(net::cleanup(), 0);
}

TEST(NetTcp, ConnectRefusedGivesWinsockNumber) {
    uint16_t port;
    {
        Listener l;  // take a free port, then let it go: nobody listens there
        port = l.port;
    }
    net::Socket s = net::tcpSocket();
    ASSERT_NE(s, net::INVALID_SOCKET);
    EXPECT_EQ(net::connect(s, net::loopback(), port), net::SOCKET_ERROR);
    EXPECT_EQ(net::lastError(), net::WSAECONNREFUSED);
    // Reading lastError() does not clear it, so this second read still gives 10061.
    EXPECT_EQ(net::wsaErrorText(net::lastError()), "Connection refused.");
    net::closesocket(s);
}

TEST(NetTcp, BoundedConnectEndsAtItsTimeOut) {
    testing_support::StalledListener stalled;
    net::Socket s = net::tcpSocket();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(net::connect(s, net::loopback(), stalled.port(), 100), net::SOCKET_ERROR);
    EXPECT_EQ(net::lastError(), net::WSAETIMEDOUT);
    // The bound is far above the 100 ms asked for, so a slow machine does not fail the test.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    // Still a blocking socket afterwards.
    EXPECT_EQ(::fcntl(s, F_GETFL, 0) & O_NONBLOCK, 0);
    net::closesocket(s);
}

TEST(NetTcp, SendRecvBytesWaitingAndClose) {
    Pair p;
    EXPECT_EQ(net::setNoDelay(p.client, true), 0);
    const std::string text = "LA4  111 ;";
    std::string msg = "VK";
    msg += '\0';
    // The fourth byte holds the length of the whole message: 10 characters of text plus 4 bytes in
    // front make 14.
    msg += static_cast<char>(text.size() + 4);
    msg += text;
    EXPECT_EQ(net::send(p.client, msg), static_cast<int>(msg.size()));
    ASSERT_EQ(net::waitReadable(p.server, 30000), 1);
    // Starting at -1 makes the loop run at least once, even if the count were to be 0.
    int32_t waiting = -1;
    // Loopback delivers the bytes together; allow for them to land.
    for (int i = 0; i < 30000 && waiting < static_cast<int32_t>(msg.size()); ++i) {
        EXPECT_EQ(net::ioctlBytesWaiting(p.server, waiting), 0);
        if (waiting < static_cast<int32_t>(msg.size())) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(waiting, static_cast<int32_t>(msg.size()));
    char buf[64];
    EXPECT_EQ(net::recv(p.server, buf, 4), 4);
    EXPECT_EQ(std::string(buf, 4), msg.substr(0, 4));
    // The buffer has room for 64 bytes, but recv returns what is there: the 10 left of the 14.
    EXPECT_EQ(net::recv(p.server, buf, sizeof buf), static_cast<int>(msg.size() - 4));

    // Nothing waits: a receive with a time-out gives up with WSAETIMEDOUT.
    EXPECT_EQ(net::recv(p.server, buf, sizeof buf, 20), net::SOCKET_ERROR);
    EXPECT_EQ(net::lastError(), net::WSAETIMEDOUT);
    EXPECT_EQ(net::waitReadable(p.server, 0), 0);

    // The peer closes: recv gives 0.
    net::closesocket(p.client);
    p.client = net::INVALID_SOCKET;
    EXPECT_EQ(net::recv(p.server, buf, sizeof buf, 30000), 0);
}

TEST(NetTcp, LargeSendArrivesWhole) {
    Pair p;
    std::vector<char> big(1 << 20);
    // The low byte of i * 7 takes all 256 values before it repeats, so most lost or shifted
    // stretches show up in the comparison. For i = 37 the product is 259, stored as 3.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
    std::vector<char> got;
    // The blocking send needs someone reading at the same time. Once the socket buffers were full,
    // it would otherwise wait forever.
    std::thread reader([&] {
        char buf[65536];
        while (got.size() < big.size()) {
            int n = net::recv(p.server, buf, sizeof buf, 30000);
            // Leaving on a close, error or time-out lets join() return, and the short result then
            // fails the comparison.
            if (n <= 0) break;
            got.insert(got.end(), buf, buf + n);
        }
    });
    EXPECT_EQ(net::send(p.client, big.data(), big.size()), static_cast<int>(big.size()));
    // The reader writes to got, so it may be looked at only after the join.
    reader.join();
    EXPECT_EQ(got, big);
}

TEST(NetTcp, NonBlockingReceiveWouldBlock) {
    Pair p;
    EXPECT_EQ(net::setBlocking(p.server, false), 0);
    char c;
    EXPECT_EQ(net::recv(p.server, &c, 1), net::SOCKET_ERROR);
    EXPECT_EQ(net::lastError(), net::WSAEWOULDBLOCK);
}

TEST(NetTcp, SendToClosedPeerFailsWithoutSignal) {
    Pair p;
    net::closesocket(p.server);
    p.server = net::INVALID_SOCKET;
    std::string chunk(65536, 'x');
    int rc = 0;
    // The first sends can succeed, because the reset comes back only after data has reached the
    // closed end. Up to 50 chunks of 64 KiB give it time to arrive.
    for (int i = 0; i < 50 && rc != net::SOCKET_ERROR; ++i) rc = net::send(p.client, chunk);
    EXPECT_EQ(rc, net::SOCKET_ERROR);
    EXPECT_TRUE(net::lastError() == net::WSAECONNRESET || net::lastError() == net::WSAESHUTDOWN)
        << net::lastError();
}

TEST(NetUdp, DatagramRoundTripWithSender) {
    net::Socket a = net::udpSocket(), b = net::udpSocket();
    ASSERT_NE(a, net::INVALID_SOCKET);
    EXPECT_EQ(net::setBroadcast(a, true), 0);
    // Binding the sender as well fixes the address and port that the receiver should see.
    EXPECT_EQ(net::bind(a, net::loopback(), 0), 0);
    EXPECT_EQ(net::bind(b, net::loopback(), 0), 0);
    const uint16_t pa = net::localPort(a), pb = net::localPort(b);
    EXPECT_EQ(net::sendTo(a, "vok5000", 7, net::loopback(), pb), 7);
    char buf[300];
    uint32_t from = 0;
    uint16_t fromPort = 0;
    EXPECT_EQ(net::recvFrom(b, buf, sizeof buf, &from, &fromPort, 30000), 7);
    EXPECT_EQ(std::string(buf, 7), "vok5000");
    EXPECT_EQ(from, net::loopback());
    EXPECT_EQ(fromPort, pa);
    EXPECT_EQ(net::recvFrom(b, buf, sizeof buf, nullptr, nullptr, 10), net::SOCKET_ERROR);
    EXPECT_EQ(net::lastError(), net::WSAETIMEDOUT);
    net::closesocket(a);
    net::closesocket(b);
}

TEST(NetUdp, BindingATakenPortFails) {
    net::Socket a = net::udpSocket(), b = net::udpSocket();
    EXPECT_EQ(net::bind(a, net::loopback(), 0), 0);
    // Socket a is still open and neither socket has set address reuse, so the same address and
    // port are refused.
    EXPECT_EQ(net::bind(b, net::loopback(), net::localPort(a)), net::SOCKET_ERROR);
    EXPECT_EQ(net::lastError(), net::WSAEADDRINUSE);
    net::closesocket(a);
    net::closesocket(b);
}

}  // namespace
