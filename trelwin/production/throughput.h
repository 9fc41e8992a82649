#pragma once
// The final test's trigger throughput measurement.
#include <cstdint>
#include <string>

namespace trelwin {

// One timed run: the counter readings (seconds) at the start and end counts
// of data packets, and whether both counts were reached before the end packet.
struct PacketRateRun {
    bool completed = false;  // the end packet came within the wait's bound
    bool reachedStart = false, reachedEnd = false;
    bool started = false;    // a data packet came at all
    float startTime = 0, endTime = 0;
};

// Packets per second between the two counts; an elapsed time of exactly 0
// is taken as one second.
float PacketRate(const PacketRateRun& run, int startCount, int endCount);

// A run passes only with both counts reached, its end packet, and a rate
// strictly above the limit.
bool RatePasses(const PacketRateRun& run, float rate, float limit);

// The scan list of the lowest-numbered scanner present (ports 1 to n when
// none is): "SD3 <crs> 4 <first>-<last>;".
std::string ThroughputScanList(int16_t crs, int ports);

}  // namespace trelwin
