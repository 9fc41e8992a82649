#pragma once
// The host side of a simulated unit's connection, for the simulator's own
// tests: a socket with bounded reads, and what they read of packets.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "platform/net/net.h"
#include "sim/unit/packets.h"

namespace sim_test {

using sim::Bytes;

// The host side of a unit connection, with bounded reads.
struct Host {
    net::Socket s = net::INVALID_SOCKET;
    // rcvbuf > 0: the socket's receive buffer is made that small first.
    explicit Host(uint16_t port, int rcvbuf = 0) {
        s = net::tcpSocket();
        if (rcvbuf > 0) ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
        EXPECT_EQ(net::connect(s, net::loopback(), port), 0);
        net::setNoDelay(s, true);
    }
    ~Host() {
        if (s != net::INVALID_SOCKET) net::closesocket(s);
    }
    void sendFramed(const std::string& text) {
        Bytes f = sim::FrameCommand(text);
        ASSERT_EQ(net::send(s, f.data(), f.size()), static_cast<int>(f.size()));
    }
    // Exactly n bytes, or fewer when the unit closes or a receive waits
    // kHungMs (a bound that only ends a hung test: a busy machine may hold
    // the unit's thread for seconds; silence is checked with short receives).
    static constexpr int kHungMs = 30000;
    Bytes read(size_t n) {
        Bytes out;
        uint8_t buf[8192];
        while (out.size() < n) {
            int k = net::recv(s, buf, std::min(sizeof buf, n - out.size()), kHungMs);
            if (k <= 0) break;
            out.insert(out.end(), buf, buf + k);
        }
        return out;
    }
    // One response packet by its head.
    Bytes readPacket() {
        Bytes p = read(4);
        if (p.size() < 4) return p;
        size_t len = sim::GetU16(p, 2);
        if (len > 4) {
            Bytes body = read(len - 4);
            p.insert(p.end(), body.begin(), body.end());
        }
        return p;
    }
    bool closedByPeer() {
        uint8_t b;
        return net::recv(s, &b, 1, kHungMs) == 0;
    }
};

inline float floatAt(const Bytes& b, size_t at) {
    uint32_t u = sim::GetU32(b, at);
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}

// Packets until one with the given first byte (that one included), each with
// its arrival time in seconds from the call.
inline std::vector<std::pair<double, Bytes>> readUntil(Host& h, uint8_t last) {
    std::vector<std::pair<double, Bytes>> out;
    const auto t0 = std::chrono::steady_clock::now();
    for (;;) {
        Bytes p = h.readPacket();
        if (p.size() < 4) break;
        out.emplace_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), p);
        if (p[0] == last) break;
    }
    return out;
}

// The data packets (code 250) among those readUntil reads.
inline std::vector<Bytes> dataFramesUntil(Host& h, uint8_t last) {
    std::vector<Bytes> frames;
    for (const auto& [t, p] : readUntil(h, last))
        if (p[0] == 250) frames.push_back(p);
    return frames;
}

inline void expectAccepted(Host& h, const std::string& cmd, uint8_t code) {
    h.sendFramed(cmd);
    const Bytes p = h.readPacket();
    ASSERT_GE(p.size(), 8u) << cmd;
    EXPECT_EQ(p[0], code) << cmd;
    EXPECT_EQ(p[1], sim::kTypeComplete) << cmd;
}

// The frame's time stamp (bytes 14 to 21) in seconds since 1970.
inline double StampSeconds(const Bytes& f) {
    std::tm t{};
    t.tm_year = 100 + f[14];
    t.tm_mon = f[15] - 1;
    t.tm_mday = f[16];
    t.tm_hour = f[17];
    t.tm_min = f[18];
    t.tm_sec = f[19];
    return static_cast<double>(timegm(&t)) + (f[20] * 256 + f[21]) / 1000.0;
}

}  // namespace sim_test
