#pragma once
// The final test's trigger throughput measurement.
#include <cstdint>
#include <optional>
#include <string>

namespace trelwin {

// One timed run: the counter readings (seconds) at the start and end counts
// of data packets, and whether both counts were reached before the end packet.
struct PacketRateRun {
    bool completed = false;  // the end packet came within the wait's bound
    bool reachedStart = false, reachedEnd = false;
    bool started = false;    // a data packet came at all
    float startTime = 0, endTime = 0;
    // The time stamps the unit put on those two packets (PacketStampSeconds).
    std::optional<double> unitStartTime, unitEndTime;
};

// Packets per second between the two counts, timed by the unit's own time
// stamps when both are there and the later one is later: the PC reads a
// packet when it gets to it, which on a busy PC (or behind a unit's send
// that the PC's load held up) is later than the unit scanned it, so the
// counter readings would judge the PC's load. Without such stamps the
// counter readings time it. An elapsed time of exactly 0 is taken as one
// second.
float PacketRate(const PacketRateRun& run, int startCount, int endCount);

// The time stamp of the data packet decoded last (Header 13 to 19: year of
// the century, month, day, hour, minute, second, millisecond) in seconds
// since 1 January 1970 of the unit's calendar; nullopt when it is no date
// and time.
std::optional<double> PacketStampSeconds();

// A run passes only with both counts reached, its end packet, and a rate
// strictly above the limit.
bool RatePasses(const PacketRateRun& run, float rate, float limit);

// The scan list of the lowest-numbered scanner present (ports 1 to n when
// none is): "SD3 <crs> 4 <first>-<last>;".
std::string ThroughputScanList(int16_t crs, int ports);

}  // namespace trelwin
