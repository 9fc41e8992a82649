/*
 * Alters the frames of one acquisition the way its settings ask. The constructor fixes the seed
 * and the drift, then Apply draws one move per value and so depends on being called frame after
 * frame. RawScatter draws from the same generator, which lets a test work out the expected counts
 * beforehand.
 */
#include "sim/unit/tool_readings.h"

#include <algorithm>

namespace sim {

namespace {

// A linear congruential step; the count is taken from its upper half.
int NextMove(uint32_t& seed, int spread) {
    seed = seed * 1103515245u + 12345u;
    const auto span = static_cast<uint32_t>(2 * spread + 1);
    // Spread 3 gives a span of 7, so the remainder 0 to 6 becomes -3 to 3.
    return static_cast<int>((seed >> 16) % span) - spread;
}

}  // namespace

std::vector<int> RawScatter(uint32_t seed, int spread, std::size_t count) {
    std::vector<int> out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) out.push_back(spread > 0 ? NextMove(seed, spread) : 0);
    return out;
}

// With a scatter for each acquisition, seed 7 becomes 9 in the third; otherwise every acquisition
// repeats the same moves. The readings are held by reference and must outlive this object.
ToolReadings::ToolReadings(const FrameReadings& readings, int acquisition, const std::vector<int>& ports, bool raw)
    : r_(readings), raw_(raw),
      seed_(readings.rawSeed + (readings.rawScatterEachAcquisition && acquisition > 0
                                    ? static_cast<uint32_t>(acquisition - 1)
                                    : 0u)) {
    if (r_.driftFromAcquisition > 0 && acquisition >= r_.driftFromAcquisition && !r_.drift.empty()) {
        // One entry per port, zero where no drift is set, so that Apply can index it by scan
        // position.
        drift_.assign(ports.size(), 0.0);
        for (std::size_t i = 0; i < ports.size(); ++i)
            if (const auto d = r_.drift.find(ports[i]); d != r_.drift.end()) drift_[i] = d->second;
    }
}

bool ToolReadings::Varies() const { return (raw_ && r_.rawSpread > 0) || !drift_.empty() || !r_.notNumberFrames.empty(); }

void ToolReadings::Apply(int64_t, std::vector<double>& values) {
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (raw_ && r_.rawSpread > 0) values[i] += NextMove(seed_, r_.rawSpread);
        if (!drift_.empty()) values[i] += drift_[i];
    }
}

// The list counts frames from 1: an entry of 2 means f = 1.
bool ToolReadings::NotNumber(int64_t f) const {
    return std::find(r_.notNumberFrames.begin(), r_.notNumberFrames.end(), f + 1) != r_.notNumberFrames.end();
}

// Every 2 puts a stray before f = 1 and f = 3; testing for 0 first avoids a division by zero.
bool ToolReadings::StrayBefore(int64_t f) const { return r_.strayPacketEvery > 0 && (f + 1) % r_.strayPacketEvery == 0; }

Bytes ToolReadings::StrayPacket() { return MakeTextReply(kTypeComplete, 0, "", 7); }

}  // namespace sim
