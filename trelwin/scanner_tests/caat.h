#pragma once
// The combined noise and accuracy test (CAAT, NOISE): the calibration unit of
// one logical range set to a pressure, one acquisition of 120 data sets of
// which the 5th to the 104th count, and every port of the range judged for
// accuracy (its average against the calibration unit's reading) and for noise
// (the sample standard deviation of its readings), both in percent of full
// scale. Shares the accuracy test's tables and group operations (accuracy.h).
#include <cstdint>
#include <string>
#include <vector>

namespace trelwin {

class NOISE;

inline constexpr int kCaatSetsNeeded = 100;  // data sets 5 to 104 of each acquiring row
inline constexpr int kCaatFirstSet = 5;
inline constexpr int kCaatLastSet = 104;

struct CaatTables {
    double NoiseSpecPercent = 0;
    double SpecPercent = 0;
    // Per port index (1 to 4096): the sum of the squares of its readings,
    // the readings summed, and its channel identifier (0: not of the range).
    std::vector<double> PortSumSq = std::vector<double>(4107, 0.0);
    std::vector<int32_t> PortCount = std::vector<int32_t>(4107, 0);
    std::vector<int32_t> DevicePortList = std::vector<int32_t>(4107, 0);
    int16_t LastDataCrs = 0;
    int32_t UsedSets = 0;  // data sets summed, all acquiring rows together

    // Results the final test reads.
    bool CaatPassed = false;
    int16_t CaatAccuracyFailCount = 0;
    int16_t CaatNoiseFailCount = 0;

    // The reduction's port counters.
    int16_t AccuracyGoodPorts = 0, AccuracyFlaggedPorts = 0, NoiseGoodPorts = 0, NoiseFlaggedPorts = 0;
    // Noise statistics of the last pass.
    float NoiseMean = 0, NoiseStdDev = 0;

    void reset() { *this = CaatTables(); }
};

extern CaatTables Caat;

// The test with window as its result window; line is the whole console line.
void RunCAAT(NOISE& window, const std::string& line);

// The display pass and the record pass.
void ShowNoiseResults(NOISE& window);
void WriteNoiseRecords();

// The texts.
std::string NoiseHeader();
std::string NoisePortLine(int crs, int32_t channel, float pavg, float e, double p, double s, double n,
                          bool accuracyFlagged, bool noiseFlagged);

}  // namespace trelwin
