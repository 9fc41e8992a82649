#pragma once
// The firmware of a scanner unit as the firmware validation expects it: the
// scan definitions SD1, SD2, SD3 and SD5 with their limits and refusals, the
// data buffer of AD1 with OD0, OD1 and OD4, the output formats of OD9, the
// AD2 data stream, the unit clock that SP5 sets and that stamps the data
// packets, and the LA4 answers. A "shifted" firmware breaks one rule (the
// averaging limit of SD2 is one too high), so that a validation can be shown
// to catch it.
//
// It is installed on a simulated unit as that unit's responder; commands it
// does not know fall through to the simulator's built-in set.
#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/unit/frame_readings.h"
#include "sim/unit/packets.h"
#include "sim/unit/responder_seat.h"

namespace sim {

// Where the unit's clock takes its time from, and how the time that an
// acquisition takes passes. Tests give one over a driven clock.
class UnitTimeSource {
public:
    virtual ~UnitTimeSource() = default;
    // Local calendar time as seconds since 1970-01-01 00:00, fractions kept.
    virtual double now() = 0;
    // The unit has spent this long acquiring (a driven clock moves on).
    virtual void pass(double seconds) = 0;
};

// The host's own clock: time passes by itself.
class SystemTimeSource : public UnitTimeSource {
public:
    double now() override;
    void pass(double) override {}
};

// Refusal numbers (the value of a type-128 reply).
namespace fw {
inline constexpr int32_t kNotThisUnit = -1;
inline constexpr int32_t kTooSmall = -6;
inline constexpr int32_t kTooLarge = -7;
inline constexpr int32_t kBadWord = -11;
inline constexpr int32_t kBadPortAddress = -18;
inline constexpr int32_t kPortNotDefined = -19;
inline constexpr int32_t kWrongPortCount = -103;
inline constexpr int32_t kNoScanner = -105;
}  // namespace fw

struct FirmwareConfig : FrameReadings {
    enum class Flavor {
        Reference,  // every rule as the validation expects it
        Shifted,    // SD2 takes 128 averages, one more than it may
    };
    Flavor flavor = Flavor::Reference;
    int address = 111;  // the unit address that the scan definitions name
    // Ports of the scanner on connectors 1 to 8 (index 0 unused; 0: none).
    std::array<int, 9> connectors{0, 64, 64, 64, 64, 64, 64, 64, 64};
    // What SD1 answers, per connector, for a port count its scanner cannot
    // take; an old firmware answers -18 (kBadPortAddress) here.
    std::array<int32_t, 9> wrongPortsRefusal{0, -103, -103, -103, -103, -103, -103, -103, -103};
    // The warning value of an SD1 that gives its scanners different port
    // counts: one number when connector 1 is among them, another otherwise.
    int32_t mixedWarningFront = 94;
    int32_t mixedWarningRear = 99;
    // Ports read per second; a frame of p ports and a averages takes p * a / rate.
    double channelRate = 200000.0;
    // What one count of SD2's frame-interval field is worth, in seconds
    // (microseconds by default; a unit paced in milliseconds takes 0.001).
    double intervalUnitSeconds = 1e-6;
    // The unit clock against the time source, in seconds (-60: a minute behind).
    double clockOffsetSeconds = 0;
    // nullptr: the host's clock.
    UnitTimeSource* time = nullptr;
    std::string readyText = "System 5206 ver 3.05";

    // A faulty unit: its first so many AD2 acquisitions send no pressure
    // packets (the excitation and temperature packets still go).
    int ad2WithoutFrames = 0;
};



// What the unit keeps of one scan set.
struct ScanSetState {
    int averages = 1;
    int delay = 0;
    int frames = 1;
    int intervalUs = 0;  // least time from one frame to the next
    std::string trigger = "FREE";
    std::string mode = "PAM";
    int format = 1;           // 1 raw, 2 engineering units, 3 engineering units with zero and temperatures
    int temperatureEvery = 0; // a temperature packet every so many frames; 0: once
    std::vector<int> ports;   // port addresses c * 100 + p in scan order
};

class UnitFirmware {
public:
    // Buffer the unit reports free when nothing is held.
    static constexpr int32_t kBufferBytes = 20000000;
    // What one buffered acquisition takes besides its frames.
    static constexpr int32_t kAcquisitionOverhead = 4156;

    explicit UnitFirmware(FirmwareConfig config = {});

    // The answer to a framed command (several packets for a data stream);
    // nullopt for a command this firmware leaves to the simulator.
    std::optional<Bytes> Answer(const std::string& cmd);
    // Puts the firmware behind a unit of its host (a simulator), until the
    // firmware goes.
    void InstallOn(ResponderHost& host, int unit);
    // An AD2 as the unit sends it, each packet at the time the unit would
    // (the end reply last); nullopt for any other command. A refused AD2 is
    // its refusal at time 0. A scan set of 0 frames scans until AD0: its
    // stream comes in blocks (`more` set, no end reply), the next one asked
    // for with the frame it begins at, its times counted from its own start.
    struct Acquired {
        std::vector<TimedPacket> packets;
        bool more = false;
        // The frames a second its scan definition sets (its trigger's for a
        // hardware-triggered one), before any slowness of its delivery.
        double framesPerSecond = 0;
    };
    std::optional<Acquired> Acquisition(const std::string& cmd, int64_t from = 0);
    // Frames of one block of an endless stream.
    static constexpr int kBlockFrames = 256;

    // The scanner definition that the simulator's own SD1 accepted.
    void SetDefined(const std::array<int, 9>& defined);
    // The pressure that the engineering-unit frames carry (in the data's
    // pressure unit); each port reads it plus a thousandth per port number.
    void SetPressure(double value);

    // What the unit's packets read from now on (a unit changed while it runs).
    void SetReadings(const FrameReadings& readings);

    // Copies of what the unit keeps (any thread).
    std::array<int, 9> Defined() const;
    ScanSetState Set(int set) const;
    int OutputFormat() const;
    double ClockOffset() const;

private:
    struct Stream;
    std::optional<Bytes> Sd1(const std::vector<std::string>& w, uint8_t code);
    std::optional<Bytes> Sd2(const std::vector<std::string>& w, uint8_t code);
    std::optional<Bytes> Sd3(const std::vector<std::string>& w, uint8_t code);
    std::optional<Bytes> Sd5(const std::vector<std::string>& w, uint8_t code);
    std::optional<Bytes> Sp5(const std::vector<std::string>& w, uint8_t code);
    Stream Acquire(int set, int frames, std::vector<TimedPacket>* timed = nullptr, int64_t from = 0);
    // The pieces of an acquisition (firmware.cpp).
    struct PortReadings;
    struct ScannerReadings;
    class Stamper;
    PortReadings PortsOf(const ScanSetState& s, bool eu) const;
    ScannerReadings ScannersOf(const ScanSetState& s, bool eu) const;
    double FrameTime(const ScanSetState& s) const;
    bool HardwareTriggered(const ScanSetState& s) const;
    Bytes Deliver(std::vector<Bytes> chunks);
    void LoseFramesOfThisAd2();
    int ValueType(const ScanSetState& s) const;
    int FrameBytes(const ScanSetState& s) const;
    UnitTimeSource& Time();

    FirmwareConfig cfg_;
    mutable std::mutex mu_;
    std::array<int, 9> defined_{};
    std::array<ScanSetState, 6> sets_{};  // 1 to 5
    int outputFormat_ = 0;
    double clockOffset_ = 0;
    std::vector<Bytes> buffer_;  // packets of the last AD1, sent by OD1
    int32_t bufferUsed_ = 0;  // what OD4 counts as taken
    double pressure_ = 0;
    int acquisitions_ = 0;  // AD1 and AD2 acquisitions since start-up
    int framesLostLeft_ = 0;  // AD2 acquisitions still to lose their frames
    bool losingFrames_ = false;
    ResponderSeat seat_;  // last: it leaves first, while the rest is whole
};

}  // namespace sim
