#pragma once
// The ADC noise statistics of the final test: per-port sample standard
// deviations over a run of fast-log records, and each scanner's largest.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace trelwin {

inline constexpr int kNoisePorts = 512;
inline constexpr int kNoiseScanners = 8;
// A scanner whose largest standard deviation is above this fails.
inline constexpr float kNoiseLimit = 16.0f;
// The frames each speed asks the unit for; a speed that got fewer is not judged as passed.
inline constexpr int kNoiseFrames = 5000;

struct AdcNoiseStatistics {
    bool readable = false;   // the file opened and held every record asked for
    int32_t accepted = 0;    // data records (first byte 250) in the run
    // Standard deviation of ports 1 to kNoisePorts; NaN for a port with fewer
    // than two values.
    std::array<double, kNoisePorts + 1> sd{};
};

// Reads `count` records from record `first` (0 = the file's first) of the
// fast-log file at path, decoding each packet through PacketBuffer, and
// works out every port's sample standard deviation (divisor n - 1). The file
// is opened for reading only: the program's own handle stays as it is.
AdcNoiseStatistics ReadAdcNoiseStatistics(const std::string& path, int64_t first, int64_t count);

struct ScannerNoise {
    float maximum = 0;     // largest standard deviation of the scanner's ports
    bool noData = false;   // a port of the scanner has no standard deviation
    bool failed() const { return noData || maximum > kNoiseLimit; }
};

// Scanners present (table entry > 0, the port count) own consecutive ports
// in ascending order; each gets its largest standard deviation.
std::array<ScannerNoise, kNoiseScanners + 1> ScannerNoiseMaxima(const std::array<int16_t, kNoiseScanners + 1>& table,
                                                                 const AdcNoiseStatistics& st);

}  // namespace trelwin
