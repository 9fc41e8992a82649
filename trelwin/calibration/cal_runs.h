#pragma once
// The two calibration runs and their launchers: MULTI-POINT-CAL calibrates
// the zero and span of every port of the chosen scanners of one device (reset,
// readiness, scanner choice, backup, scan set-up, points, fit, report);
// SENSITIVE-CAL calibrates the sensitivity of every scanner of the default
// unit (header reads, points, fit, table). Both wait for EXIT at the end,
// while the window's store button can send and store the results.
#include <string>

namespace trelwin {

class MultiPointCalibration;
class SensitiveCalibration;

// line: the upper-cased console line. Returns when the run ends (EXIT).
void RunMultiPointCal(MultiPointCalibration& window, const std::string& line);
void RunSensitiveCal(SensitiveCalibration& window, const std::string& line);

// The launchers: a new window, the main window hidden, the run, then the
// window unloaded and the main window shown again.
void GoMultiPointCal(std::string& line);
void GoSensitiveCal(std::string& line);

// Puts the two launchers in the launcher table with their keywords.
void WireCalibrationRuns();

}  // namespace trelwin
