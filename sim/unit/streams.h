#pragma once
// Continuous data streams of simulated units, for the live displays and the
// speed demonstrations: an AD2 starts a stream of data packets (reply code
// 250, type 19, the packet number, the unit address digits, a time stamp and
// one value per port of the unit's scan list) paced at a rate on a clock the
// test gives; the stream ends by itself after a number of packets with the
// AD2 end reply (102, type 4), or on AD0, which is answered with the AD2 end
// reply (when a stream ran) and then its own reply (100, type 4). PC4 is
// acknowledged. OP5 and LA4 stay the simulator's own answers.
//
// And the UDP data stream: datagrams whose byte 0 is their kind (250 data,
// 251 other, 100 or 102 end of stream) followed by the rest of a data packet.
#include "sim/unit/packets.h"
#include "sim/unit/simulator.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sim {

inline constexpr uint8_t kCodeAd0Reply = 100;
inline constexpr uint8_t kCodeAd2End = 102;
inline constexpr uint8_t kCodeData = 250;
inline constexpr uint8_t kCodeOtherData = 251;

struct StreamConfig {
    double rate = 50;        // data packets per second of the clock (must be > 0)
    int packetsPerScan = 0;  // packets of one AD2 before its end reply; 0: until AD0
    int otherEvery = 0;      // after every n data packets one code-251 packet (byte 11 = 11); 0: none
    int channels = 0;        // values per packet; 0: one per port of the unit's scanners (16 without any)
    // Code-251 packets (byte 11 = 11, the temperature frame among them) sent
    // at the start of every AD2, before its data packets.
    int leadFrames = 0;
    // The value at this position (from 1) of every data packet follows
    // sineBase + sineAmplitude * sin(2 pi n / sinePeriod), n the data packet
    // of the AD2 counted from 0; 0: none.
    int sinePosition = 0;
    double sinePeriod = 32;
    double sineAmplitude = 1;
    double sineBase = 0;
    // Header byte 13 of every packet of the stream.
    int byte13 = 0;
    // Data packets the host's socket cannot take at once are dropped, not
    // waited for (a unit's sender does not wait for a slow host).
    bool dropUnread = false;
};

class DataStreams {
public:
    // Seconds of the clock that paces the streams (the test's driven clock);
    // empty: the real steady clock.
    using Seconds = std::function<double()>;

    // Installs the stream commands as every unit's responder. The simulator
    // must outlive this object; start it before or after.
    explicit DataStreams(UnitSimulator& sim, Seconds now = {});
    ~DataStreams();  // stops the pacing thread
    DataStreams(const DataStreams&) = delete;
    DataStreams& operator=(const DataStreams&) = delete;

    void configure(int unit, const StreamConfig& config);
    // Data packets (code 250) a unit has sent since it was built.
    uint64_t dataSent(int unit) const;
    uint64_t otherSent(int unit) const;
    bool streaming(int unit) const;
    // The unit's stream stops where it is, without an end reply (a unit
    // that went quiet).
    void halt(int unit);
    // Waits (real time, at most timeoutMs) until the unit has sent n data packets.
    bool waitForData(int unit, uint64_t n, int timeoutMs) const;

private:
    struct Stream {
        StreamConfig cfg;
        bool streaming = false;
        double start = 0;           // clock seconds when the stream started
        uint64_t scanSent = 0;      // data packets of the running AD2
        uint64_t dataSent = 0;
        uint64_t otherSent = 0;
        uint16_t number = 0;        // packet number (wraps)
        int set = 1;
        bool stopPending = false;   // an AD0 waits to be answered in order
        Bytes data;                 // the packet sent, number and stamp patched
        Bytes other;
    };
    std::optional<Bytes> command(int unit, const std::string& cmd);
    void run();
    double now() const;
    Bytes buildPacket(int unit, uint8_t code, uint8_t kind) const;
    void stamp(Bytes& packet, uint16_t number) const;

    UnitSimulator& sim_;
    Seconds now_;
    std::vector<Stream> streams_;
    mutable std::mutex mu_;
    mutable std::condition_variable sentChanged_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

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
