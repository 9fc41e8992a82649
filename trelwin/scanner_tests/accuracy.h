#pragma once
// The auto accuracy test: the AAT line, the run against the calibration unit
// of a logical range, the reduction and statistics of the ports of that range,
// and what the test shows (result window, console, session log) and records
// (one file per scanner of the final test).
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace trelwin {

class AAF;

inline constexpr int kPortPositions = 4106;   // PortSum 0 to 4106
inline constexpr int kSummedPositions = 4096; // positions 1 to 4096 take part
inline constexpr int kAccuracyRows = 20;      // PortsPerDevice rows 0 to 20

// Sums of one group of ports (the main group or the alternate one).
struct AccuracySums {
    double SumP = 0, SumE = 0, SumE2 = 0;
    int32_t Count = 0, OverTol = 0;
};

struct AccuracyStatistics {
    float MeanPx = 0;
    float MeanError = 0;
    float StdDevError = 0;
    float Confidence99 = 0;
    double MeanErrorPctFS = 0;
    double StdDevPctFS = 0;
    double MeanPlus3SdPctFS = 0;
};

// The program-level state of the accuracy tests, and the values of one run.
struct AccuracyTables {
    // Read from the line.
    int16_t Lrn = 0;
    double DesiredPx = 0;
    double FullScale = 0;
    float SpecPercent = 0;
    float SettleSeconds = 0;
    int16_t SetCount = 0;
    int16_t AltPressureCheck = 0;
    double TolerancePx = 0;
    double AltPx = 0;
    bool UserMode = false, OldDataSet = false, InvertPx = false, FileByScanner = false;
    int64_t NoZero = 0;  // where "NOZERO" stands in the line; 0 when absent

    // Results the final test reads.
    bool AatPassed = false;
    int16_t AatFailCount = 0;

    // Per scan position.
    std::vector<double> PortSum = std::vector<double>(kPortPositions + 1, 0.0);
    std::vector<float> PortTemperature = std::vector<float>(kPortPositions + 1, 0.0f);
    // Px values taken per scan position over the run's data sets: a position
    // that missed a data set has not been measured.
    std::vector<int16_t> PortReadings = std::vector<int16_t>(kPortPositions + 1, 0);

    // Group sums.
    AccuracySums Main, Alt;

    // The run's values.
    int16_t CalUnitCrs = 0;
    double ActualPx = 0;
    double ActualPxSum = 0;
    float LastActualPx = 0;
    double AltPxSum = 0;
    std::array<int16_t, kAccuracyRows + 1> PortsPerDevice{};
    int16_t ScanSet = 0;

    // The reduction's port counters.
    int16_t GoodPorts = 0, FlaggedPorts = 0, AltGoodPorts = 0, AltFlaggedPorts = 0;

    void reset() { *this = AccuracyTables(); }
};

extern AccuracyTables Accuracy;

// Reads an AAT line into Accuracy and the result window's input boxes (the
// window may be null); false, reported on the console, when the line names a
// logical range outside 0 to 13 or a whole number that does not fit.
bool ReadAatLine(AAF* window, const std::string& line);

// The auto accuracy test with window as its result window.
void RunAAT(AAF& window, const std::string& line);

// The display pass and the record pass.
void ShowAccuracyResults(AAF& window);
void WriteScannerRecords();

// The group operations.
void ResetAccuracySums();
void AddMainPort(double pavg);
void AddAltPort(double pavg);
AccuracyStatistics ComputeAccuracyStatistics(const AccuracySums& group);

// The texts of the output.
std::string AccuracyHeader();
std::string AccuracyPortLine(int crs, int32_t channel, double pavg, double e, double p, bool flagged, float temperature);
// The statistics block of the session log (record = false) or the record file.
std::vector<std::string> AccuracyStatisticsBlock(const AccuracyStatistics& main, const AccuracyStatistics& alt,
                                                 bool record);
// The record file of scanner s (1 to 64).
std::string ScannerRecordPath(int s);

}  // namespace trelwin
