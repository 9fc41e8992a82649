#pragma once
// The UDP data stream of a unit: datagrams whose byte 0 is their kind (250
// data, 251 other, 100 or 102 end of stream) followed by the rest of a data
// packet, and a sender of them on loopback.
#include "sim/unit/packets.h"

#include <cstdint>
#include <string>

namespace sim {

// A datagram of the UDP data stream: the kind, then a type-19 data packet of
// `channels` values (from byte 24) for the unit address; values are
// base + channel / 1000.
Bytes MakeDataDatagram(uint8_t kind, int channels, uint16_t number = 1, int address = 111, double base = 14.0);

// Sends datagrams to a port on 127.0.0.1 from a loopback address of its own.
class UdpDataSender {
public:
    explicit UdpDataSender(const std::string& from = "127.0.0.1");
    ~UdpDataSender();
    UdpDataSender(const UdpDataSender&) = delete;
    UdpDataSender& operator=(const UdpDataSender&) = delete;
    bool ok() const { return sock_ >= 0; }
    bool send(uint16_t port, const Bytes& datagram);

private:
    int sock_ = -1;
};

}  // namespace sim
