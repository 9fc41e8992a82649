#pragma once
// The final test's trigger throughput measurement.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace trelwin {

// One data packet as the PC decoded it: the counter reading then (seconds)
// and the time stamp the unit put on it (PacketStampSeconds).
struct PacketArrival {
    double at = 0;
    std::optional<double> stamp;
};

// One timed run: every data packet from the start count on, and whether
// both counts were reached before the end packet.
struct PacketRateRun {
    bool completed = false;  // the end packet came within the wait's bound
    bool reachedStart = false, reachedEnd = false;
    bool started = false;    // a data packet came at all
    // From the start count's packet on (entry 0), up to the end packet or
    // as many again as the counts span, whichever comes first.
    std::vector<PacketArrival> arrivals;
};

// Packets per second between the two counts, timed by when their data
// reached the PC. A busy PC reads a packet when it gets to it, later than it
// came; such a late read is taken out by the packets read after it (a packet
// came no later than a later one was read, less the time the unit took from
// scanning the one to scanning the other as their stamps tell, taken as at
// most the bound's period for each packet between), or, when the PC was
// still behind at the stream's last packet, by the read before the packets
// it read back to back (carried forward by at least the bound's period per
// packet, taking out no more than a fifth of a second). So a unit whose stamps
// run on while its data comes slowly is timed by its data. Without usable
// stamps (none, standing, running back) the counter readings of the two
// counted packets time it alone. An elapsed time of exactly 0 is taken as
// one second; 0 when the end count was not reached.
float PacketRate(const PacketRateRun& run, int startCount, int endCount, float limit);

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
