#pragma once
// The acquisition program: takes the calibration points of a set of one to
// four calibration units against typed true pressures, retakes a point whose
// readings scatter more than the tolerance, and leaves one raw data file and
// one parameter record file per unit.
#include "trelwin/calunit/reduction_run.h"

#include <array>
#include <cstdint>
#include <string>

namespace trelwin::calunit {

class ProgramConsole;

struct AcquisitionUnit {
    int16_t crs = 0;
    std::string serial;
    double fullScale = 0;
    std::string rawDataFile;
    int16_t type = kTypeNone;
    int16_t mode = 0;
    int16_t transducerCode = 0;
    int16_t savedParameter26 = 0;
    bool parameter26Read = false;  // savedParameter26 is known (read, or 5 of a digital Mensor)
    float revision = 0;
    float startTemperature = 0;
    float endTemperature = 0;
    float currentTemperature = 0;
    double sum = 0;
    double sumOfSquares = 0;
    double mean = 0;
    double deviation = 0;
    std::array<double, kMaxDataPoints + 1> pointMeans{};
    std::array<double, kMaxDataPoints + 1> pointDeviations{};
};

struct AcquisitionRun {
    std::string startTime;
    double conversionFactor = 1.0;
    bool typedPressure = true;
    bool ruska = false;
    std::string technician;
    std::string piston;
    std::string warmUpStart;
    std::array<std::string, kMaxUnits + 1> orderTexts{};
    std::array<AcquisitionUnit, kMaxUnits + 1> units{};
    int16_t acceptedPoints = 0;
    std::array<double, kMaxDataPoints + 1> truePressures{};
    double truePressure = 0;  // of the point being taken
    double stdDevTol = 0.003;
};

// Readings a point takes of every unit.
inline constexpr int kSamplesPerPoint = 10;
// Counts of a Mensor unit's full range.
inline constexpr double kMensorCounts = 29788;
// The bound of each command that puts a unit back after a run ended early.
inline constexpr uint32_t kRestoreBoundMs = 2000;

// Runs the whole program in the window.
void ACQ517(ProgramConsole& w);

// The sample standard deviation of kSamplesPerPoint readings from their sum
// and sum of squares; 0 where rounding leaves the variance below 0.
double SampleDeviation(double sum, double sumOfSquares);

}  // namespace trelwin::calunit
