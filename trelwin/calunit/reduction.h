#pragma once
// The data reduction of one unit by its transducer type: the fit of new
// coefficients, every point evaluated with the old and the new ones, the
// error statistics and maxima, and the new coefficients with the zero and
// span adjustments.
#include "trelwin/calunit/reduction_run.h"

#include <array>
#include <string>
#include <vector>

namespace trelwin::calunit {

struct PointEvaluation {
    double reported = 0;   // PR: with the old coefficients
    double error = 0;      // E1 = PR - P
    double errorFs = 0;    // E1 in %FS
    double predicted = 0;  // PC: with the new coefficients
    double residual = 0;   // E2 = PC - P
    double residualFs = 0; // E2 in %FS
};

struct UnitReduction {
    bool reduced = false;  // a type of 1 to 6 with a sound fit
    std::string failure;   // why the unit could not be reduced (empty when it was, or has no type)
    std::array<double, 7> c{};  // C(0) to C(6)
    double b = 0, m = 0;
    std::vector<PointEvaluation> points;  // index 0 is point 1
    double rms1 = 0, rms1Fs = 0, rms2 = 0, rms2Fs = 0;
    double sd1 = 0, sd1Fs = 0, sd2 = 0, sd2Fs = 0;
    double maxDeviation = 0, maxError = 0, maxResidual = 0;  // MS, ME, MR
    double zero = 0, span = 0;                               // Z (%FS) and G (%)
    // New coefficients by type: QUARTZ A, B, T0; MENSOR A, B, C; TEMP and
    // TARVIX C1, T1 (first two); DIGITAL M, B (first two); HASS code 13 the
    // new zero and span coefficients (first two).
    std::array<double, 3> fresh{};
    double a0 = 0, spanError = 0;  // HASS other than code 13: zero offset, span error (%)
};

// The title line drawn on the window for the type ("" for none).
std::string FitLine(int16_t type);

// Fits, evaluates and adjusts the current unit of the run (its data points
// 1 to the point count, the run's old coefficients and Hass table). A unit
// whose arithmetic fails (full scale 0, fewer than 2 points, a failed fit,
// slope 0, a result that is not a finite number) comes back with reduced
// false and the reason in failure.
UnitReduction ReduceUnit(const ReductionRun& run, const ReductionUnit& unit);

}  // namespace trelwin::calunit
