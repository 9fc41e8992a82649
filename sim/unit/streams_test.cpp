#include "sim/unit/streams.h"

#include "platform/net/net.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using sim::Bytes;

struct Host {
    net::Socket s = net::INVALID_SOCKET;
    // rcvbuf > 0: the socket's receive buffer is made that small first.
    explicit Host(uint16_t port, int rcvbuf = 0) {
        s = net::tcpSocket();
        if (rcvbuf > 0) ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
        EXPECT_EQ(net::connect(s, net::loopback(), port), 0);
    }
    ~Host() { net::closesocket(s); }
    void send(const std::string& text) {
        const Bytes f = sim::FrameCommand(text);
        net::send(s, f.data(), f.size());
    }
    Bytes read(size_t n) {
        Bytes out(n);
        size_t got = 0;
        while (got < n) {
            const int k = net::recv(s, out.data() + got, n - got, 2000);
            if (k <= 0) break;
            got += static_cast<size_t>(k);
        }
        out.resize(got);
        return out;
    }
    Bytes packet() {
        Bytes p = read(4);
        if (p.size() < 4) return p;
        const Bytes body = read(sim::GetU16(p, 2) - 4u);
        p.insert(p.end(), body.begin(), body.end());
        return p;
    }
};

struct StreamsTest : ::testing::Test {
    void SetUp() override {
        sim::UnitConfig c;
        c.address = 112;
        c.scanners = {0, 0, 16};
        sim.addUnit(c);
        ASSERT_TRUE(sim.start());
    }
    std::atomic<double> now{0};
    sim::UnitSimulator sim;
};

TEST_F(StreamsTest, Ad2StreamsAtTheRateOfTheGivenClockUntilAd0) {
    sim::DataStreams streams(sim, [this] { return now.load(); });
    streams.configure(0, {50, 0, 5});
    Host h(sim.tcpPort(0));
    h.send("AD2 2;");
    for (int i = 0; i < 2000 && !streams.streaming(0); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(streams.streaming(0));
    now = 1.0;  // one second of the test's clock: 50 packets are due
    ASSERT_TRUE(streams.waitForData(0, 50, 3000));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(streams.dataSent(0), 50u);
    EXPECT_EQ(streams.otherSent(0), 10u);
    const Bytes first = h.packet();
    ASSERT_EQ(first.size(), 24u + 16 * 4);
    EXPECT_EQ(first[0], 250);
    EXPECT_EQ(first[1], 19);
    EXPECT_EQ(sim::GetU16(first, 4), 1);   // packet number
    EXPECT_EQ(sim::GetU16(first, 6), 16);  // values
    EXPECT_EQ((Bytes{first[8], first[9], first[10]}), (Bytes{1, 1, 2}));
    EXPECT_EQ(first[12], 2);  // the scan set of the AD2
    h.send("AD0;");
    // Every packet sent comes before the end reply of the AD2, then the AD0 reply.
    int data = 1, other = 0;
    Bytes p;
    for (p = h.packet(); p.size() >= 4 && p[0] != 102; p = h.packet()) (p[0] == 250 ? data : other)++;
    ASSERT_GE(p.size(), 4u);
    EXPECT_EQ(p[1], 4);
    EXPECT_EQ(data, 50);
    EXPECT_EQ(other, 10);
    const Bytes ad0 = h.packet();
    ASSERT_GE(ad0.size(), 4u);
    EXPECT_EQ(ad0[0], 100);
    EXPECT_EQ(ad0[1], 4);
    EXPECT_FALSE(streams.streaming(0));
}

TEST_F(StreamsTest, AScanOfACountEndsWithItsEndReply) {
    sim::DataStreams streams(sim);
    streams.configure(0, {5000, 3});
    Host h(sim.tcpPort(0));
    h.send("AD2 1;");
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(sim::GetU16(h.packet(), 4), i);
    const Bytes end = h.packet();
    ASSERT_GE(end.size(), 4u);
    EXPECT_EQ(end[0], 102);
    h.send("PC4 1 3 ;");
    EXPECT_EQ(h.packet()[1], 4);
    h.send("AD0;");
    EXPECT_EQ(h.packet()[0], 100);  // no stream ran: only the AD0 reply
}

// A host that does not read: by default the unit's sender waits for it and
// every packet comes; with dropUnread the data packets its socket cannot take
// are dropped whole, the packets that come are intact and in order, and the
// end replies still come.
TEST_F(StreamsTest, AHostThatDoesNotReadMakesTheUnitWaitOrDropDataPackets) {
    for (const bool drop : {false, true}) {
        SCOPED_TRACE(drop ? "dropUnread" : "default");
        now = 0;
        sim::DataStreams streams(sim, [this] { return now.load(); });
        sim::StreamConfig cfg;
        cfg.rate = 60000;
        cfg.dropUnread = drop;
        streams.configure(0, cfg);
        Host h(sim.tcpPort(0), 8192);
        h.send("AD2 2;");
        for (int i = 0; i < 2000 && !streams.streaming(0); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(streams.streaming(0));
        // 60,000 packets due (numbers short of the 16-bit wrap), far more
        // than the sockets between hold.
        now = 1.0;
        ASSERT_TRUE(streams.waitForData(0, 60000, 10000));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        h.send("AD0;");
        long data = 0;
        int last = 0;
        bool inOrder = true;
        Bytes p;
        for (p = h.packet(); p.size() >= 4 && p[0] == 250; p = h.packet()) {
            ASSERT_EQ(p.size(), 24u + 16 * 4);
            const int number = sim::GetU16(p, 4);
            inOrder = inOrder && number > last;
            last = number;
            ++data;
        }
        EXPECT_TRUE(inOrder);
        ASSERT_GE(p.size(), 4u);
        EXPECT_EQ(p[0], 102);
        const Bytes ad0 = h.packet();
        ASSERT_GE(ad0.size(), 4u);
        EXPECT_EQ(ad0[0], 100);
        const auto sent = static_cast<long>(streams.dataSent(0));
        EXPECT_GE(sent, 60000);
        if (drop) {
            EXPECT_GT(data, 0);
            EXPECT_LT(data, sent);
        } else {
            EXPECT_EQ(data, sent);
        }
    }
}

TEST(UdpDatagrams, KindThenAPacketOfTheChannelsGiven) {
    const Bytes d = sim::MakeDataDatagram(251, 130, 7, 111, 14.0);
    ASSERT_EQ(d.size(), 24u + 130 * 4);
    EXPECT_EQ(d[0], 251);
    EXPECT_EQ(sim::GetU16(d, 6), 130);
    EXPECT_EQ(sim::GetU16(d, 4), 7);
    // Over-long datagrams keep their size: the receiver checks them.
    EXPECT_EQ(sim::MakeDataDatagram(250, 2100).size(), 24u + 2100 * 4);
    const net::Socket r = net::udpSocket();
    ASSERT_EQ(net::bind(r, net::loopback(), 0), 0);
    sim::UdpDataSender sender;
    ASSERT_TRUE(sender.send(net::localPort(r), d));
    Bytes got(9000);
    uint32_t from = 0;
    EXPECT_EQ(net::recvFrom(r, got.data(), got.size(), &from, nullptr, 2000), static_cast<int>(d.size()));
    EXPECT_EQ(from, net::loopback());
    net::closesocket(r);
}

}  // namespace
