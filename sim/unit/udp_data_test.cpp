/*
 * Checks the layout and size of a data datagram, then sends one over loopback and expects it
 * whole, from the default sender address.
 */
#include "sim/unit/udp_data.h"

#include "platform/net/net.h"

#include <gtest/gtest.h>

namespace {

using sim::Bytes;

TEST(UdpDatagrams, KindThenAPacketOfTheChannelsGiven) {
    const Bytes d = sim::MakeDataDatagram(251, 130, 7, 111, 14.0);
    ASSERT_EQ(d.size(), 24u + 130 * 4);
    EXPECT_EQ(d[0], 251);
    EXPECT_EQ(sim::GetU16(d, 6), 130);
    EXPECT_EQ(sim::GetU16(d, 4), 7);
    // Over-long datagrams keep their size: the receiver checks them.
    EXPECT_EQ(sim::MakeDataDatagram(250, 2100).size(), 24u + 2100 * 4);
    const net::Socket r = net::udpSocket();
    // Port 0 lets the system choose a free port, which localPort reads back as the sender's
    // target.
    ASSERT_EQ(net::bind(r, net::loopback(), 0), 0);
    sim::UdpDataSender sender;
    ASSERT_TRUE(sender.send(net::localPort(r), d));
    Bytes got(9000);
    uint32_t from = 0;
    EXPECT_EQ(net::recvFrom(r, got.data(), got.size(), &from, nullptr, 30000), static_cast<int>(d.size()));
    EXPECT_EQ(from, net::loopback());
    net::closesocket(r);
}

}  // namespace
