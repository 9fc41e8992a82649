/*
 * Paces simulated data packets onto a unit's connections and builds single datagrams for a UDP
 * sender. Commands only change a unit's Stream record under mu_; one pacing thread reads that
 * record, builds a batch of bytes and hands it to the simulator. Because that thread also writes
 * the replies that end a stream, they follow the packets in byte order. Packets are prebuilt per
 * unit and patched in place before each copy, so building, patching and configuring all need mu_
 * once the thread runs.
 */
#include "sim/unit/streams.h"

#include "platform/net/net.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>

namespace sim {

namespace {

// Packets one pass of the pacing thread sends per unit at most, so that a
// late thread catches up in bounded batches.
constexpr uint64_t kMaxBatch = 512;

// Runs of separators yield no empty words: "AD2 5;" gives "AD2" and "5".
std::vector<std::string> words(const std::string& cmd) {
    std::vector<std::string> out;
    std::string w;
    for (char ch : cmd) {
        if (ch == ' ' || ch == '\t' || ch == ';' || ch == '\r' || ch == '\n') {
            if (!w.empty()) out.push_back(w);
            w.clear();
        } else {
            w += ch;
        }
    }
    if (!w.empty()) out.push_back(w);
    return out;
}

Bytes endReply(uint8_t code) { return MakeTextReply(kTypeComplete, 0, "", code); }

void append(Bytes& to, const Bytes& b) { to.insert(to.end(), b.begin(), b.end()); }

}  // namespace

// The order matters: streams_ gets its final size first, each unit's packets exist before its
// responder can be called, and the thread starts last because run() uses all of it.
DataStreams::DataStreams(UnitSimulator& sim, Seconds now) : sim_(sim), now_(std::move(now)) {
    streams_.resize(sim_.unitCount());
    for (size_t u = 0; u < streams_.size(); ++u) {
        streams_[u].data = buildPacket(static_cast<int>(u), kCodeData, 10);
        streams_[u].other = buildPacket(static_cast<int>(u), kCodeOtherData, 11);
        sim_.setResponder(static_cast<int>(u), [this, u](const std::string& cmd) { return command(static_cast<int>(u), cmd); });
    }
    thread_ = std::thread([this] { run(); });
}

// The thread is joined before members go away, and the responders are cleared because they capture
// this.
DataStreams::~DataStreams() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    for (size_t u = 0; u < streams_.size(); ++u) sim_.setResponder(static_cast<int>(u), nullptr);
}

// Called with mu_ held by command() and run(), so a supplied clock must not call methods here that
// lock mu_; the mutex is not recursive.
double DataStreams::now() const {
    if (now_) return now_();
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The config is stored before the packets are rebuilt because buildPacket() reads the channel
// count from it. A running stream keeps its start and counts, so a new rate applies to the whole
// elapsed time: 10 s into a stream, going from 50 to 100 raises the packets due from 500 to 1000.
void DataStreams::configure(int unit, const StreamConfig& config) {
    std::lock_guard<std::mutex> l(mu_);
    Stream& s = streams_.at(static_cast<size_t>(unit));
    s.cfg = config;
    s.data = buildPacket(unit, kCodeData, 10);
    s.other = buildPacket(unit, kCodeOtherData, 11);
    s.data[13] = s.other[13] = static_cast<uint8_t>(config.byte13);
}

uint64_t DataStreams::dataSent(int unit) const {
    std::lock_guard<std::mutex> l(mu_);
    return streams_.at(static_cast<size_t>(unit)).dataSent;
}

uint64_t DataStreams::otherSent(int unit) const {
    std::lock_guard<std::mutex> l(mu_);
    return streams_.at(static_cast<size_t>(unit)).otherSent;
}

bool DataStreams::streaming(int unit) const {
    std::lock_guard<std::mutex> l(mu_);
    return streams_.at(static_cast<size_t>(unit)).streaming;
}

// A batch already built may still go out after this returns, and a pending AD0 still gets its own
// reply.
void DataStreams::halt(int unit) {
    std::lock_guard<std::mutex> l(mu_);
    streams_.at(static_cast<size_t>(unit)).streaming = false;
}

// n is compared with the total over every AD2, not the running one. Returns false if the total is
// still short at the time-out.
bool DataStreams::waitForData(int unit, uint64_t n, int timeoutMs) const {
    std::unique_lock<std::mutex> l(mu_);
    return sentChanged_.wait_for(l, std::chrono::milliseconds(timeoutMs),
                                 [&] { return streams_.at(static_cast<size_t>(unit)).dataSent >= n; });
}

Bytes DataStreams::buildPacket(int unit, uint8_t code, uint8_t kind) const {
    const UnitConfig& uc = sim_.config(unit);
    const int given = unit < static_cast<int>(streams_.size()) ? streams_[static_cast<size_t>(unit)].cfg.channels : 0;
    std::vector<int> codes;
    if (given > 0) {
        // Codes run in groups of 64: i = 0 gives 101, i = 63 gives 164 and i = 64 gives 201.
        for (int i = 0; i < given; ++i) codes.push_back(100 * (1 + i / 64) + 1 + i % 64);
    } else {
        for (int s = 1; s <= 8; ++s)
            for (int p = 1; p <= uc.scanners[static_cast<size_t>(s)]; ++p) codes.push_back(s * 100 + p);
        if (codes.empty())
            for (int p = 1; p <= 16; ++p) codes.push_back(100 + p);
    }
    DataHeader h;
    h.status = code;
    h.type = kTypeDataFloat;
    h.unitAddress = static_cast<uint16_t>(uc.address);
    h.kind = kind;
    h.scanSet = 1;
    h.year = 26;
    std::vector<double> values;
    values.reserve(codes.size());
    // Each port reads its own code in thousandths, so a test can tell which
    // position a shown value came from.
    for (int c : codes) values.push_back(c / 1000.0);
    return MakeDataPacket(h, values);
}

// Overwrites bytes 4-5 and 17-21 in place. A clock at 3661.25 s gives 3661250 ms, stamped as 1 h,
// 1 min, 1 s, 250 ms.
void DataStreams::stamp(Bytes& p, uint16_t number) const {
    PutU16(p, 4, number);
    const double t = now();
    // The clock's seconds as the time of the stamp (hours from its start).
    const double day = std::fmod(std::max(t, 0.0), 86400.0);
    const auto ms = static_cast<uint32_t>(day * 1000.0);
    p[17] = static_cast<uint8_t>(ms / 3600000);
    p[18] = static_cast<uint8_t>(ms / 60000 % 60);
    p[19] = static_cast<uint8_t>(ms / 1000 % 60);
    PutU16(p, 20, static_cast<uint16_t>(ms % 1000));
}

// An empty Bytes means the command was taken and the pacing thread does the rest; nullopt means it
// was not handled here. Only the first word selects the command.
std::optional<Bytes> DataStreams::command(int unit, const std::string& cmd) {
    const auto w = words(cmd);
    if (w.empty()) return std::nullopt;
    std::lock_guard<std::mutex> l(mu_);
    Stream& s = streams_.at(static_cast<size_t>(unit));
    if (w[0] == "AD2") {
        s.streaming = true;
        s.start = now();
        s.scanSent = 0;
        // A stop left pending would make the pacing thread end the new stream on its next pass.
        s.stopPending = false;
        s.set = w.size() > 1 ? std::atoi(w[1].c_str()) : 1;
        s.data[12] = s.other[12] = static_cast<uint8_t>(s.set >= 0 && s.set <= 255 ? s.set : 1);
        return Bytes{};  // the pacing thread sends the stream
    }
    if (w[0] == "AD0") {
        // Answered by the pacing thread, after the packets it has queued.
        s.stopPending = true;
        return Bytes{};
    }
    if (w[0] == "PC4") return MakeTextReply(kTypeComplete, 0, "", 0);
    return std::nullopt;
}

void DataStreams::run() {
    while (!stopping_) {
        for (size_t u = 0; u < streams_.size(); ++u) {
            Bytes batch;
            bool dropUnread = false;
            {
                std::lock_guard<std::mutex> l(mu_);
                Stream& s = streams_[u];
                dropUnread = s.cfg.dropUnread;
                if (s.streaming) {
                    const double elapsed = now() - s.start;
                    // Counting from the start rather than from the last pass keeps sleep errors
                    // from adding up: 0.25 s at rate 50 gives 12.5, so 12 packets are due. The
                    // floor at zero guards the unsigned cast if the clock steps back.
                    auto due = static_cast<uint64_t>(std::max(0.0, std::floor(elapsed * s.cfg.rate)));
                    if (s.cfg.packetsPerScan > 0) due = std::min<uint64_t>(due, static_cast<uint64_t>(s.cfg.packetsPerScan));
                    // The comparison keeps the unsigned subtraction from wrapping. With 1000 due
                    // and none sent, one pass sends 512 and the next 488.
                    uint64_t n = due > s.scanSent ? std::min(due - s.scanSent, kMaxBatch) : 0;
                    batch.reserve(n * s.data.size());
                    // True once per AD2, since scanSent rises in this same pass. Lead frames carry
                    // the current number without advancing it.
                    if (s.scanSent == 0 && n > 0)
                        for (int k = 0; k < s.cfg.leadFrames; ++k) {
                            stamp(s.other, s.number);
                            append(batch, s.other);
                            ++s.otherSent;
                        }
                    while (n-- > 0) {
                        ++s.number;
                        stamp(s.data, s.number);
                        // Position p fills the four bytes from 24 + 4(p - 1), so position 3 is
                        // bytes 32-35; a position past the packet's end is skipped.
                        if (s.cfg.sinePosition > 0 &&
                            24 + 4 * static_cast<std::size_t>(s.cfg.sinePosition) <= s.data.size()) {
                            const double v = s.cfg.sineBase +
                                             s.cfg.sineAmplitude * std::sin(2 * std::numbers::pi * static_cast<double>(s.scanSent) /
                                                                            s.cfg.sinePeriod);
                            const float f = static_cast<float>(v);
                            uint32_t bits;
                            std::memcpy(&bits, &f, 4);
                            PutU32(s.data, 24 + 4 * static_cast<std::size_t>(s.cfg.sinePosition - 1), bits);
                        }
                        append(batch, s.data);
                        ++s.scanSent;
                        ++s.dataSent;
                        // dataSent runs on across AD2s, so the spacing does too: with otherEvery 3
                        // and a first AD2 of 4 packets, the next code-251 packet follows the
                        // second packet of the next AD2.
                        if (s.cfg.otherEvery > 0 && s.dataSent % static_cast<uint64_t>(s.cfg.otherEvery) == 0) {
                            stamp(s.other, s.number);
                            append(batch, s.other);
                            ++s.otherSent;
                        }
                    }
                    if (s.cfg.packetsPerScan > 0 && s.scanSent >= static_cast<uint64_t>(s.cfg.packetsPerScan)) {
                        append(batch, endReply(kCodeAd2End));
                        s.streaming = false;
                    }
                }
                // Comes after the packet limit check, which clears streaming, so a stream that
                // ended in this pass does not get a second end reply.
                if (s.stopPending) {
                    if (s.streaming) append(batch, endReply(kCodeAd2End));
                    append(batch, endReply(kCodeAd0Reply));
                    s.streaming = false;
                    s.stopPending = false;
                }
            }
            // Sent after mu_ is released, so a slow send does not hold up commands or the
            // counters.
            if (!batch.empty()) {
                sim_.sendNow(static_cast<int>(u), std::move(batch), dropUnread);
                sentChanged_.notify_all();
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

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

// Port 0 lets the system choose the source port. If the bind fails, sock_ returns to -1, which
// makes ok() and send() report false.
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

// True means the whole datagram was accepted for sending, not that anyone received it.
bool UdpDataSender::send(uint16_t port, const Bytes& datagram) {
    if (sock_ < 0) return false;
    return net::sendTo(sock_, datagram.data(), datagram.size(), net::loopback(), port) ==
           static_cast<int>(datagram.size());
}

}  // namespace sim
