#pragma once
// A UDP port that no socket holds now: for a test to hand to a program that
// binds it itself, later and more than once (the discovery's reply port).
// Ports the system hands out for port 0 are avoided: every test's simulators
// and clients bind such ports all the time, and one of them could take the
// port between two binds of the program. The port is picked at random below
// the system's range for those and tried here; where none is free, the
// system chooses.
#include "platform/net/net.h"

#include <cstdint>
#include <fstream>
#include <random>

namespace testsupport {

inline uint16_t FreeUdpPort() {
    int low = 32768;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low;
    std::random_device seed;
    std::mt19937 pick(seed());
    std::uniform_int_distribution<int> below(10000, low > 10001 ? low - 1 : 10001);
    for (int i = 0; i < 64; ++i) {
        const auto port = static_cast<uint16_t>(below(pick));
        net::Socket s = net::udpSocket();
        const bool free = net::bind(s, 0, port) != net::SOCKET_ERROR;
        net::closesocket(s);
        if (free) return port;
    }
    net::Socket s = net::udpSocket();
    net::bind(s, net::inetAddr("127.0.0.1"), 0);
    const uint16_t port = net::localPort(s);
    net::closesocket(s);
    return port;
}

}  // namespace testsupport
