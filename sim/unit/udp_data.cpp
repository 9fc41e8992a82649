/*
 * Builds float data packets and sends them as UDP datagrams to the local host. A datagram holds
 * either a plain pattern or a unit's own readings at a given time. The stream joins the parts: its
 * thread works out which datagrams are due, builds each from the unit's settings and passes it to
 * the sender, until the destructor stops it.
 */
#include "sim/unit/udp_data.h"

#include "platform/net/net.h"

#include <chrono>
#include <cmath>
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
        // Reached when the packet came back shorter than 24 bytes plus 4 per channel, which is 88
        // for 16 channels. The added values all read base, without the step of a thousandth per
        // channel.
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
    // Port 0 lets the system pick a free one. After a failure the socket stays at -1, and send
    // returns false.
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
    // True means that the whole datagram was handed over, not that anyone received it.
    return net::sendTo(sock_, datagram.data(), datagram.size(), net::loopback(), port) ==
           static_cast<int>(datagram.size());
}

Bytes MakeUnitDatagram(const UnitConfig& unit, double seconds, uint16_t number) {
    std::vector<double> values;
    // Noise is added in odd-numbered datagrams and subtracted in even ones.
    const double sign = number % 2 ? 1.0 : -1.0;
    for (int s = 1; s <= 8; ++s) {
        for (int p = 1; p <= unit.scanners[static_cast<std::size_t>(s)]; ++p) {
            const int port = 100 * s + p;
            const auto o = unit.pressureOffsets.find(port);
            // A port without an offset reads a thousandth per step along its scanner: port 103
            // gives 0.002.
            double v = o != unit.pressureOffsets.end() ? o->second : 0.001 * (p - 1);
            if (const auto n = unit.noise.find(port); n != unit.noise.end()) v += sign * n->second;
            // A period of 0 would divide by zero, so such a wave is left out. Amplitude 1 and
            // period 4 add 1.0 at second 1.
            if (const auto w = unit.slowWaves.find(port); w != unit.slowWaves.end() && w->second.second > 0)
                v += w->second.first * std::sin(2 * M_PI * seconds / w->second.second);
            values.push_back(v);
        }
    }
    DataHeader h;
    h.status = 250;
    h.type = kTypeDataFloat;
    h.packetNumber = number;
    h.unitAddress = static_cast<uint16_t>(unit.address);
    h.kind = 10;
    h.scanSet = 1;
    h.byte13 = unit.headerByte13;
    return MakeDataPacket(h, values);
}

UdpDataStream::UdpDataStream(const UnitConfig& unit, const std::string& from) : unit_(unit), sender_(from) {
    // Without a socket, a port or a positive rate no thread starts, which also keeps 1 / udpDataHz
    // in run finite.
    if (sender_.ok() && unit_.udpDataPort != 0 && unit_.udpDataHz > 0) thread_ = std::thread([this] { run(); });
}

UdpDataStream::~UdpDataStream() {
    {
        // Set under the lock, so that the change cannot slip in between the thread's check of the
        // flag and its sleep, where the wake-up would be missed.
        std::lock_guard<std::mutex> l(mu_);
        stopping_ = true;
    }
    stop_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void UdpDataStream::run() {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const auto period = std::chrono::duration<double>(1.0 / unit_.udpDataHz);
    // Each datagram has its deadline on the steady clock, counted from the
    // start: a sender that a busy host woke late sends the ones it owes at
    // once, so that its rate over any second stays the unit's and never
    // drifts.
    uint64_t sent = 0;
    // Wraps to 0 after 65535, while the 64-bit count goes on setting the deadlines.
    uint16_t number = 0;
    std::unique_lock<std::mutex> l(mu_);
    while (!stopping_) {
        l.unlock();
        for (;;) {
            // At 50 Hz a thread that wakes at 0.25 s with 10 sent sends those due at 0.20, 0.22
            // and 0.24 s, then stops at 0.26.
            const auto due = start + std::chrono::duration_cast<Clock::duration>(period * static_cast<double>(sent));
            if (due > Clock::now()) break;
            // Nobody listening is no fault of the sender: the datagram is lost.
            const double seconds = std::chrono::duration<double>(due - start).count();
            // The readings are taken for the due time, so a late wake-up does not bend the waves.
            sender_.send(unit_.udpDataPort, MakeUnitDatagram(unit_, seconds, ++number));
            ++sent;
        }
        l.lock();
        const auto next = start + std::chrono::duration_cast<Clock::duration>(period * static_cast<double>(sent));
        // Sleeps to the next deadline, or less when the destructor signals a stop.
        stop_.wait_until(l, next, [this] { return stopping_; });
    }
}

}  // namespace sim
