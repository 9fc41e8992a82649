#pragma once
// The calibration record that a multi-point or sensitive-range run fills, the
// results kept for the whole program (new zero and span per data position,
// old and new sensitivity per scanner, the calibrated ranges), the table of
// the units of measure, the straight-line fit and the two reductions that
// turn recorded points into new coefficients. Nothing here talks to a unit.
#include "trelwin/calibration/scanner_records.h"
#include "trelwin/fits/fits.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace trelwin {

inline constexpr int kCalPositions = 520;     // data positions 0 to 520
inline constexpr int kCalPositionsUsed = 512; // the reductions look at 1 to 512
inline constexpr int kCalPoints = 25;         // points 0 to 25
inline constexpr int kCalMaxPoints = 10;      // the ten pressure boxes
inline constexpr int kCalRanges = 66;         // RangeCalDone 0 to 66
inline constexpr int kCalScanners = 8;

using PositionRow = std::array<float, kCalPositions + 1>;

// The record of one run; every element 0 when the run starts.
struct CalRecord {
    int16_t NumPoints = 0;
    int16_t LogicalRange = 0;
    float FullScale = 0;  // in the selected unit; psi after ComputeNewCoefficients
    std::array<float, kCalPoints + 1> SetPointPx{};
    std::array<double, kCalPoints + 1> TruePx{};
    std::vector<PositionRow> IndicatedPx = std::vector<PositionRow>(kCalPoints + 1, PositionRow{});
    std::vector<PositionRow> PredictedPx = std::vector<PositionRow>(kCalPoints + 1, PositionRow{});
    std::vector<PositionRow> ErrOld = std::vector<PositionRow>(kCalPoints + 1, PositionRow{});
    std::vector<PositionRow> ErrNew = std::vector<PositionRow>(kCalPoints + 1, PositionRow{});
    std::array<PositionRow, 4> OldCoef{};
    std::array<PositionRow, 3> FitCoef{};
    std::array<float, kCalPoints + 1> FitX{}, FitY{}, FitC{};
    int16_t PortsInRange = 0;
    bool UserMode = false;
    std::array<int16_t, 11> ScannerSeq{};
    std::vector<std::array<float, 11>> ScannerAvgPx = std::vector<std::array<float, 11>>(kCalPoints + 1);
    // The device row whose position tables (the scan-definition mirror) name
    // the data positions: the run's device.
    int16_t Row = 1;
    // Positions whose fit succeeded in this run; the others keep their
    // earlier results and are left out of the report's statistics.
    std::array<bool, kCalPositions + 1> Fitted{};
};

// A multi-point result as it was fitted: the channel it was measured on
// (scanner x 100 + port) and the logical range that channel had then. Data
// positions do not outlive a run (the default scan set-up that follows EXIT
// maps them anew), so a later store finds the port by its channel.
struct FittedPort {
    int16_t LogicalRange = 0;
    float Zero = 0;
    float Span = 0;
};

// The window flags of the calibration windows and the results of the runs,
// kept until the program ends.
struct CalibrationTables {
    bool CalRunActive = false;
    bool ManualPressureSet = false;
    int16_t CalDevice = 0;
    bool UnitOfMeasureChosen = false;
    int16_t CalUnitCode = 0;
    bool BackupRequested = false;

    std::array<float, kCalPositions + 1> NewZero{};
    std::array<float, kCalPositions + 1> NewSpan{};
    // NewZero and NewSpan of the position hold a fitted value (never a NaN or
    // the start value): only those are ever stored in a scanner.
    std::array<bool, kCalPositions + 1> NewCoefValid{};
    // Every fitted result by device row and channel, ordered so; a later fit
    // of the same channel replaces it. The store writes from here.
    std::map<std::pair<int16_t, int32_t>, FittedPort> FittedPorts;
    std::array<float, 10> OldSens{};
    std::array<float, 11> NewSens{};
    std::array<bool, 11> NewSensValid{};
    float czconversionfactor = 1.0f;
    std::array<bool, kCalRanges + 1> RangeCalDone{};
    std::array<ScannerHeader, 10> ScannerHeaders{};

    void reset() { *this = CalibrationTables(); }
};

extern CalibrationTables Calibration;

// The units of measure, code 0 to 12: the label text and units per psi.
struct UnitOfMeasure {
    const char* label;
    float factor;
};
extern const std::array<UnitOfMeasure, 13> UnitFactorTable;

// The data position p of the record's range (1 to 512) and its port label.
bool InLogicalRange(const CalRecord& r, int p);
int32_t PortLabel(const CalRecord& r, int p);

// The straight-line (degree m) least-squares fit through points 1..n of X and
// Y, into C(0..m), as singles. Anything but Ok leaves C without meaning.
fits::FitStatus FitPolynomial(const std::array<float, kCalPoints + 1>& X,
                                 const std::array<float, kCalPoints + 1>& Y, std::array<float, kCalPoints + 1>& C,
                                 int16_t n, int16_t m);

// czconversionfactor from CalUnitCode. A code outside 1..12 asks (Abort,
// Retry, Ignore); Ignore goes on with 1.0, the others end the running
// function (FunctionAborted).
void SetConversionFactor();

// The new zero and span of every position of the range. A position whose fit
// is singular or not finite is reported (in notes) and keeps its earlier
// results. Returns the number of positions fitted.
int ComputeNewCoefficients(CalRecord& r, std::vector<std::string>* notes = nullptr);

// The new sensitivity of every present scanner (ScannerTable of the record's
// row) from the mean of its positions. A scanner without positions, without
// a header, or whose fit fails keeps 1.0 and is not valid for the store.
int ComputeNewSensitivities(CalRecord& r, std::vector<std::string>* notes = nullptr);

}  // namespace trelwin
