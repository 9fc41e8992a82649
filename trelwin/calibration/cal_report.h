#pragma once
// The reports of the calibration runs: the errors at every point with the
// old and the new coefficients, their averages and worst values and the
// coefficient table (window and session log), the detailed report by port
// (session log), and the old and new sensitivities of the scanners.
#include "trelwin/calibration/cal_fit.h"

#include <string>

namespace trelwin {

class CalibrationWindow;

// The mask text of v with its minus sign moved next to the first digit, or
// with one blank in front when it has no minus.
std::string FixMinusPosition(const std::string& text);

// Computes PredictedPx, ErrOld and ErrNew of the fitted positions and shows
// the averages, worst values and the coefficient table in Text2 (and the
// session log while logging is on).
void ShowCoefficientTable(CalibrationWindow& window, CalRecord& r);
// The detailed report by port, into the session log only.
void LogCalibrationReport(const CalRecord& r);
// The old and new sensitivities of the present scanners.
void ShowSensitivityTable(CalibrationWindow& window, const CalRecord& r);

}  // namespace trelwin
