#pragma once
// The interface unit's raw data check: per-channel statistics of raw A/D
// counts and the port line with its error flags.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace trelwin {

inline constexpr int kRawChannels = 512;
inline constexpr int kRawDroppedFrames = 6;   // the first frames settle the unit
inline constexpr int kRawUsedFrames = 1000;   // samples the statistics use
inline constexpr int kRawAskedFrames = 1010;  // frames the check asks the unit for

struct RawChannelStats {
    int32_t maximum = 0;
    int32_t minimum = 65535;
    int64_t span = 0;  // maximum - minimum, which an int32_t cannot always hold
    float average = 0;
    float sd = 0;  // population standard deviation (divisor N)
};

struct RawStatistics {
    std::array<RawChannelStats, kRawChannels + 1> channel{};
    float averageSd = 0;
    float worstSd = 0;
};

// samples[s][c - 1] is channel c of sample s; every sample holds `channels` values.
RawStatistics ComputeRawStatistics(const std::vector<std::vector<int32_t>>& samples, int channels);

// The record line of port j (running port k's statistics and baseline);
// *flagged is set when any of the six error flags is raised.
std::string RawPortLine(int j, const RawChannelStats& s, int32_t refMax, int32_t refMin, int32_t refSpan, float refAvg,
                        float refSd, bool* flagged);

}  // namespace trelwin
