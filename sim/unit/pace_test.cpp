// The simulated unit's streams keep their rate while every core of the
// machine is busy: each packet leaves at its deadline on the steady clock,
// and a sender woken late sends what it owes at once instead of going on
// from where it woke. Run alone (RUN_SERIAL): it loads every core on purpose.
#include "sim/unit/simulator.h"

#include "platform/net/net.h"
#include "testing/busy_cores.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <map>
#include <optional>
#include <thread>
#include <vector>

namespace {

using sim::Bytes;

using ::testing_support::BusyCores;

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Ends a receive that never comes; it judges no speed.
constexpr int kHungMs = 30000;

// The rate a stream kept between its first and its last `window` packets.
// `read` holds when each packet (by its number in the stream) was read; the
// unit meant packet i to leave i periods after a start the reader does not
// know. A packet that the load held up, in the unit or in the reader, only
// comes later than meant, so the least lateness within a window shows where
// the stream stood then: a sender that goes on from where a late wake left
// it falls behind from the first window to the last, one that keeps its
// deadlines does not. nullopt when a window has no packet.
std::optional<double> KeptRate(const std::map<int64_t, double>& read, double period, int64_t count, int64_t window) {
    const auto least = [&](int64_t from) {
        double m = std::numeric_limits<double>::infinity();
        for (auto it = read.lower_bound(from); it != read.end() && it->first < from + window; ++it)
            m = std::min(m, it->second - static_cast<double>(it->first) * period);
        return m;
    };
    const double first = least(0), last = least(count - window);
    if (first == std::numeric_limits<double>::infinity() || last == std::numeric_limits<double>::infinity())
        return std::nullopt;
    const double span = static_cast<double>(count - window) * period;
    return static_cast<double>(count - window) / (span + last - first);
}

// The bound of the final test's software-trigger step at 1000 Hz: what a
// stream of 1000 packets a second must keep.
constexpr double kBound = 995.0;

Bytes ReadExactly(net::Socket s, size_t n) {
    Bytes out;
    uint8_t buf[8192];
    while (out.size() < n) {
        const int k = net::recv(s, buf, std::min(sizeof buf, n - out.size()), kHungMs);
        if (k <= 0) break;
        out.insert(out.end(), buf, buf + k);
    }
    return out;
}

Bytes ReadPacket(net::Socket s) {
    Bytes p = ReadExactly(s, 4);
    if (p.size() < 4) return p;
    const size_t length = sim::GetU16(p, 2);
    if (length > 4) {
        const Bytes body = ReadExactly(s, length - 4);
        p.insert(p.end(), body.begin(), body.end());
    }
    return p;
}

void Exchange(net::Socket s, const std::string& cmd) {
    const Bytes f = sim::FrameCommand(cmd);
    ASSERT_EQ(net::send(s, f.data(), f.size()), static_cast<int>(f.size()));
    const Bytes p = ReadPacket(s);
    ASSERT_GE(p.size(), 8u) << cmd;
    EXPECT_EQ(p[1], sim::kTypeComplete) << cmd;
}

// An AD2 stream of 2500 frames a millisecond apart, as the final test's
// fastest step asks of a unit, read while every core is busy.
TEST(UnitPace, AnAcquisitionKeepsItsRateWhileEveryCoreIsBusy) {
    sim::UnitSimulator simu;
    sim::UnitConfig c;
    c.scanners = {0, 16, 0, 0, 0, 0, 0, 0, 0};
    simu.addUnit(c);
    ASSERT_TRUE(simu.start()) << simu.error();
    const net::Socket s = net::tcpSocket();
    ASSERT_EQ(net::connect(s, net::loopback(), simu.tcpPort(0)), 0);
    net::setNoDelay(s, true);
    Exchange(s, "SD2  111 1  1  0  2500  1  FREE  PAM  3 ;");
    Exchange(s, "SD3  111 1  101-116 ;");
    if (HasFatalFailure()) {
        net::closesocket(s);
        return;
    }

    constexpr int64_t kFrames = 2500;
    std::map<int64_t, double> read;
    BusyCores busy;
    const Bytes ad2 = sim::FrameCommand("AD2 1 ;");
    ASSERT_EQ(net::send(s, ad2.data(), ad2.size()), static_cast<int>(ad2.size()));
    int64_t frames = 0;
    bool ended = false;
    for (;;) {
        const Bytes p = ReadPacket(s);
        if (p.size() < 4) break;
        const double at = Now();
        if (p[0] == 102) {
            ended = true;
            break;
        }
        if (p[0] == 250) read[frames++] = at;
    }
    EXPECT_GT(busy.stop(), 0u);
    net::closesocket(s);
    ASSERT_TRUE(ended) << "the stream did not end";
    ASSERT_EQ(frames, kFrames);
    const auto rate = KeptRate(read, 0.001, kFrames, 250);
    ASSERT_TRUE(rate);
    EXPECT_GT(*rate, kBound);
}

// The unit's own UDP data stream, a thousand datagrams a second, read for
// two and a half seconds while every core is busy.
TEST(UnitPace, TheUdpDataStreamKeepsItsRateWhileEveryCoreIsBusy) {
    const net::Socket r = net::udpSocket();
    ASSERT_EQ(net::bind(r, net::loopback(), 0), 0);
    const int buffer = 1 << 22;
    ::setsockopt(r, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    constexpr int64_t kDatagrams = 2500;
    std::map<int64_t, double> read;
    {
        BusyCores busy;
        sim::UnitSimulator simu;
        sim::UnitConfig c;
        c.scanners = {0, 16, 0, 0, 0, 0, 0, 0, 0};
        c.udpDataPort = net::localPort(r);
        c.udpDataHz = 1000;
        simu.addUnit(c);
        ASSERT_TRUE(simu.start()) << simu.error();
        Bytes d(9000);
        while (read.size() < static_cast<size_t>(kDatagrams)) {
            const int n = net::recvFrom(r, d.data(), d.size(), nullptr, nullptr, kHungMs);
            if (n < 6) break;
            // The packet number (bytes 4 and 5) counts from 1.
            const int64_t number = sim::GetU16(d, 4);
            if (number >= 1 && number <= kDatagrams) read.emplace(number - 1, Now());
            if (number >= kDatagrams) break;
        }
        EXPECT_GT(busy.stop(), 0u);
    }
    net::closesocket(r);
    ASSERT_GE(read.size(), static_cast<size_t>(kDatagrams) * 9 / 10) << "too few datagrams came";
    const auto rate = KeptRate(read, 0.001, kDatagrams, 250);
    ASSERT_TRUE(rate);
    EXPECT_GT(*rate, kBound);
}

}  // namespace
