#pragma once
// The UDP data stream of a unit: datagrams whose byte 0 is their kind (250
// data, 251 other, 100 or 102 end of stream) followed by the rest of a data
// packet, and a sender of them on loopback.
#include "sim/unit/packets.h"
#include "sim/unit/unit_config.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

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

// The data datagram a unit sends at `seconds` of its clock: every port of
// its scanners, in order, reading its offset, noise and slow wave as the
// unit's frames read them.
Bytes MakeUnitDatagram(const UnitConfig& unit, double seconds, uint16_t number);

// A unit's own UDP data stream (UnitConfig::udpDataPort): from its start to
// its end, udpDataHz datagrams a second from the unit's address to the port
// on 127.0.0.1, each at its deadline on the host's steady clock.
class UdpDataStream {
public:
    UdpDataStream(const UnitConfig& unit, const std::string& from);
    ~UdpDataStream();
    UdpDataStream(const UdpDataStream&) = delete;
    UdpDataStream& operator=(const UdpDataStream&) = delete;
    bool ok() const { return sender_.ok(); }

private:
    void run();

    UnitConfig unit_;
    UdpDataSender sender_;
    mutable std::mutex mu_;
    std::condition_variable stop_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace sim
