#pragma once
// What a unit's packets read (FrameReadings): the settings the firmware model
// and the simulated unit share, below both of them.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace sim {

// Set for the firmware model and, through the simulator's unit settings
// (UnitConfig), for a simulated unit.
struct FrameReadings {
    // Trigger pulses per second reaching the unit's hardware trigger input;
    // a scan set with the trigger ATRIG (or 2) takes one frame per pulse.
    double hardwareTriggerHz = 20.0;
    // Seconds from the start of such an acquisition to the first pulse (a
    // trigger the operator starts late): its frames wait that much longer.
    double hardwareTriggerStartSeconds = 0;
    // A unit (or a link) that cannot deliver as fast as it scans: each
    // packet of an acquisition leaves this much later in proportion to its
    // time from the start (0.01: data comes one percent slower), while its
    // time stamp still says when its frame was scanned; 0: none.
    double deliverySlowBy = 0;
    // A unit that holds its data back once in each acquisition: the frame
    // numbered stallFrame (from 1) leaves stallSeconds after its time, the
    // frames due meanwhile with it, all at once; those after it on time
    // again. Their stamps say when they were scanned. 0: none.
    int stallFrame = 0;
    double stallSeconds = 0;
    // What the excitation packet carries per scanner position, in volts
    // (positions not named: 4.6 and a hundredth per position), and the
    // unit's ZERO reading after them (engineering-unit formats).
    std::map<int, double> excitation{};
    double zeroReading = 0.0003;
    // Temperature readings by port address (scanner * 100 + port); ports not
    // named read 25 and a hundredth per last digit of their port number.
    std::map<int, double> temperatures{};
    // What a port reads above the pressure (SetPressure) by port address;
    // ports not named: a thousandth per position in the scan list.
    std::map<int, double> pressureOffsets{};
    // Raw counts (format 1, one average) by port address; ports not named
    // read 32768 and a count per position in the scan list.
    std::map<int, double> rawCounts{};
    // A port's noise by port address, in the units of its data (counts in
    // format 1): frames with an odd number read this much above, the others
    // this much below, so that a port's population deviation is its noise.
    std::map<int, double> noise{};
    // A PFIU interface unit: its pressure packets carry, in place of their
    // first twelve readings, three 64-bit figures as four 16-bit words
    // each, most significant first: its time stamp T0 in microseconds, its
    // raw 5 MHz counter, and that counter at its last resynchronisation.
    std::optional<std::array<uint64_t, 3>> resyncCounters{};
    // The time the unit takes to read each scanner's excitation and zero
    // when an acquisition starts: its excitation packet leaves that long
    // times the scanners scanned after the start, its frames that much later.
    double zeroReadSeconds = 0;
    // By port address: the frame (counted from 0 in each acquisition) from
    // which the port reads this much more, as when its input jumps.
    std::map<int, std::pair<int64_t, double>> steps{};
    // The first frames of every acquisition read this much above the rest
    // (in the units of the data), as a converter settles.
    int settleFrames = 0;
    double settleOffset = 0;
    // By port address: the amplitude and the period in frames of a sine the
    // port's reading follows about its value.
    std::map<int, std::pair<double, double>> waves{};
    // By port address: the amplitude and the period in seconds of the unit's
    // clock of a sine the port's reading follows, so that it moves slowly
    // whatever the scan rate (a live display's drift).
    std::map<int, std::pair<double, double>> slowWaves{};
    // Header byte 13 of every data packet the unit sends. The host passes it
    // on without reading a meaning into it; the data comparison sheet divides
    // its channel by it, so a unit that should be compared sets it.
    uint8_t headerByte13 = 0;
    // The unit's UDP data stream, which it sends on its own from its start:
    // a data datagram (kind 250) of every port of its scanners, udpDataHz a
    // second, to this port on 127.0.0.1 from the unit's own address; 0: none.
    uint16_t udpDataPort = 0;
    double udpDataHz = 50.0;
    // A unit that warms while it scans: each temperature packet of an
    // acquisition reads this much more (engineering units) per frame taken
    // before it, so that readings spread over the packets of one run.
    double temperatureRisePerFrame = 0;

    // What the scanner tool tests read of a unit (tool_readings.h).
    // Raw counts (format 1) that scatter: every value of every frame, in
    // scan order, moves by a count within +-rawSpread drawn from a stream
    // seeded with rawSeed at the start of each acquisition; 0: none.
    int rawSpread = 0;
    uint32_t rawSeed = 1;
    // The stream starts anew from rawSeed plus the acquisition's number less
    // one, so that no two acquisitions scatter alike, as a converter's
    // noise does not repeat (off: every acquisition reads the same scatter).
    bool rawScatterEachAcquisition = false;
    // Frames (from 1, in each acquisition) sent in floating point with
    // every value not a number, as a unit whose converter failed.
    std::vector<int> notNumberFrames{};
    // From this acquisition (AD1 or AD2, from 1 since start-up) on, each
    // port address named reads this much more (in the data's units); 0: never.
    int driftFromAcquisition = 0;
    std::map<int, double> drift{};
    // A stray packet (a reply with code 7) goes before every n-th frame of
    // an acquisition; 0: none.
    int strayPacketEvery = 0;
};

}  // namespace sim
