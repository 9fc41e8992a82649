#pragma once
// What the scanner tool tests read of a unit, applied frame by frame to an
// acquisition (the settings are FrameReadings' block of them): a seeded
// scatter of the raw counts, frames whose values are all not a number, a
// drift from an acquisition on, and stray packets among the frames.
#include <cstdint>
#include <vector>

#include "sim/unit/frame_readings.h"
#include "sim/unit/packets.h"

namespace sim {

// The scatter of the raw counts: count moves, each within +-spread, in the
// order the unit adds them (every port of a frame in scan order, frame after
// frame) from the start of an acquisition.
std::vector<int> RawScatter(uint32_t seed, int spread, std::size_t count);

class ToolReadings {
public:
    // For one acquisition (from 1 since start-up) of ports in scan order.
    ToolReadings(const FrameReadings& readings, int acquisition, const std::vector<int>& ports, bool raw);
    // Whether any frame reads other than its neighbours.
    bool Varies() const;
    // Moves the values of frame f (from 0) of the acquisition; frames must
    // come in order, those that are not a number too (they take their
    // counts from the stream, so the frames after them read as without them).
    void Apply(int64_t f, std::vector<double>& values);
    bool NotNumber(int64_t f) const;
    // Whether a stray packet goes before frame f (from 0).
    bool StrayBefore(int64_t f) const;
    static Bytes StrayPacket();

private:
    const FrameReadings& r_;
    bool raw_;
    uint32_t seed_;
    std::vector<double> drift_;  // by scan position; empty: none
};

}  // namespace sim
