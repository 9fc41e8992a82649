#pragma once
// Wires the calibration and coefficient commands into the console: the
// keywords DUMP-JXT-COEFFS-SCANNER-TO-DISK and FILE-COEF-UPLOAD, and the
// launchers JXT_Coeff_Load of LOAD-COEFFS-DISK-TO-JXT-SCANNER, GoMultiPointCal
// of MULTI-POINT-CAL and GoSensitiveCal of SENSITIVE-CAL.
namespace trelwin {

void WireCalibration();

}  // namespace trelwin
