#pragma once
// The final test's trigger throughput measurement.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace trelwin {

// One data packet of the step's stream: when its last byte reached the PC,
// and when the PC read it (seconds of the clock's counter).
struct PacketArrival {
    double at = 0;
    double read = 0;
};

// One timed run: the frames of the step's own stream (the pressure packets
// of the unit under test's scan set 4) from the start count to the end
// count, and whether both counts were reached before the end packet.
struct PacketRateRun {
    bool completed = false;  // the end packet came within the wait's bound
    bool reachedStart = false, reachedEnd = false;
    bool started = false;    // a frame of the stream came at all
    // From the start count's packet (entry 0) to the end count's.
    std::vector<PacketArrival> arrivals;
};

// Frames per second between the two counts, timed by when their data
// reached the PC, on its own clock: a PC that read them late does not lower
// it, a unit whose data came late (slow, or held back and sent in one go)
// does. An elapsed time of exactly 0 is taken as one second; 0 when the end
// count was not reached.
float PacketRate(const PacketRateRun& run, int startCount, int endCount);

// A run passes only with both counts reached, its end packet, and a rate
// strictly above the limit.
bool RatePasses(const PacketRateRun& run, float rate, float limit);

// The scan list of the lowest-numbered scanner present (ports 1 to n when
// none is): "SD3 <crs> 4 <first>-<last>;".
std::string ThroughputScanList(int16_t crs, int ports);

}  // namespace trelwin
