#pragma once
// The final test's trigger throughput measurement.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace trelwin {

// One data packet of the step's stream: when its last byte reached the PC
// (after `after`, by `by`: an interval, as the PC's clock could tell it),
// and when the PC read it (seconds of the clock's counter); and the
// connection's byte count up to its last byte (TakenBytes; 0 where it came
// another way).
struct PacketArrival {
    double after = 0;
    double by = 0;
    double read = 0;
    uint64_t bytes = 0;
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
// does. The slowest rate the arrivals allow (the start count's frame at its
// earliest, the end count's at its latest), the fastest, and the rate
// between the middles of the two arrivals, which lies between them (an
// elapsed time of exactly 0 is taken as one second). All 0 when the end
// count was not reached; the fastest is infinite where the two arrivals'
// intervals meet.
struct RateSpan {
    float slowest = 0;
    float fastest = 0;
    float rate = 0;
};
// How far apart the slowest and fastest rates may lie for a step's figure
// to be filed as measured: a thousandth of its rate. An idle PC times every
// step this finely; a step timed no finer than that is measured again.
inline constexpr double kTightShare = 0.001;
// Whether the rates lie that close together (a step with no rates does).
bool TimedTightly(double slowest, double fastest, double rate);
RateSpan PacketRates(const PacketRateRun& run, int startCount, int endCount);

enum class StepVerdict { Passed, Failed, NotJudged };
// A run passes only with both counts reached, its end packet, and a rate
// strictly above the limit however its arrivals lay within their
// intervals; it fails where it is not above the limit however they lay (or
// a count or the end packet is missing). Between the two the PC could not
// time it: not judged.
StepVerdict JudgeRun(const PacketRateRun& run, int startCount, int endCount, float limit);

// One step of the last software-trigger run (or the hardware trigger's one).
struct ThroughputStep {
    int nominal = 0;  // Hz
    float limit = 0;
    // The frames timed: from the start count's to the end count's.
    int startCount = 0, endCount = 0;
    int tries = 0;    // acquisitions (AD2) the step took
    int kept = 0;     // the try its figure and verdict are from (1 to tries)
    StepVerdict verdict = StepVerdict::Failed;
    bool measured = false;  // both counts reached in the try kept
    // The kept try's rates (PacketRates).
    double slowest = 0, fastest = 0, rate = 0;
    // How wide, in seconds, the wider of the two counted frames' arrival
    // intervals was in the try kept: about the watch's tick where it ran on
    // time, its lateness where it did not (infinite: it noted nothing).
    double arrivalWidth = 0;
    // The two counted frames of the try kept, as they came and were read
    // (both zero where it was not measured).
    PacketArrival atStart, atEnd;
};

// A step the PC could not time, or timed no finer than kTightShare, is
// measured again, at most this many times in all; the tightest try judged
// is kept (none judged: the tightest try).
inline constexpr int kMostTries = 4;
// Whether a later try of a step takes the place of the one kept so far: a
// judged try before one not judged, then a try timed within kTightShare
// before one that was not; else only where its slowest and fastest rates
// lie closer together than the kept try's by more than kTightShare of the
// rate. By less the clock does not tell the two apart: a tie, which the
// earlier try keeps.
bool TakesThePlaceOf(const ThroughputStep& later, const ThroughputStep& kept);

// The scan list of the lowest-numbered scanner present (ports 1 to n when
// none is): "SD3 <crs> 4 <first>-<last>;".
std::string ThroughputScanList(int16_t crs, int ports);

}  // namespace trelwin
