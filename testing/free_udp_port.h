#pragma once
// A UDP port on 127.0.0.1 that the system has just chosen and that no socket
// holds now: for a test to hand to a program that binds it itself (the
// discovery's reply port).
#include "platform/net/net.h"

#include <cstdint>

namespace testsupport {

inline uint16_t FreeUdpPort() {
    net::Socket s = net::udpSocket();
    net::bind(s, net::inetAddr("127.0.0.1"), 0);
    const uint16_t port = net::localPort(s);
    net::closesocket(s);
    return port;
}

}  // namespace testsupport
