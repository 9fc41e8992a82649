#include "sim/unit/udp_data.h"

#include "platform/net/net.h"

#include <cstring>
#include <vector>

namespace sim {

Bytes MakeDataDatagram(uint8_t kind, int channels, uint16_t number, int address, double base) {
    DataHeader h;
    h.status = kind;
    h.type = kTypeDataFloat;
    h.packetNumber = number;
    h.unitAddress = static_cast<uint16_t>(address);
    h.kind = 10;
    h.scanSet = 1;
    h.year = 26;
    std::vector<double> values;
    for (int i = 1; i <= channels; ++i) values.push_back(base + i / 1000.0);
    Bytes b = MakeDataPacket(h, values);
    // A datagram is not cut to a TCP packet's size: the receiver checks it.
    if (static_cast<size_t>(24 + 4 * channels) > b.size()) {
        const size_t old = b.size();
        b.resize(static_cast<size_t>(24 + 4 * channels), 0);
        for (size_t at = old; at + 4 <= b.size(); at += 4) {
            const float f = static_cast<float>(base);
            uint32_t bits;
            std::memcpy(&bits, &f, 4);
            PutU32(b, at, bits);
        }
    }
    return b;
}

UdpDataSender::UdpDataSender(const std::string& from) {
    sock_ = net::udpSocket();
    if (sock_ < 0) return;
    if (net::bind(sock_, net::inetAddr(from), 0) != 0) {
        net::closesocket(sock_);
        sock_ = -1;
    }
}

UdpDataSender::~UdpDataSender() {
    if (sock_ >= 0) net::closesocket(sock_);
}

bool UdpDataSender::send(uint16_t port, const Bytes& datagram) {
    if (sock_ < 0) return false;
    return net::sendTo(sock_, datagram.data(), datagram.size(), net::loopback(), port) ==
           static_cast<int>(datagram.size());
}

}  // namespace sim
