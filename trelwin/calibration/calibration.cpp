/*
 * Connects console input to calibration code: a keyword handler is given the typed line, a
 * launcher ties a command name to a function, and two further calls wire the runs and the
 * firmware.
 */
#include "trelwin/calibration/calibration.h"

#include "trelwin/calibration/cal_runs.h"

#include "trelwin/calibration/coef_dump.h"
#include "trelwin/calibration/coef_upload.h"
#include "trelwin/calibration/file_coef_upload.h"
#include "trelwin/calibration/firmware_download.h"
#include "trelwin/console/launchers.h"
#include "trelwin/console/process_cmd.h"

namespace trelwin {

void WireCalibration() {
    // DumpCoefficients parses its arguments from the line alone, so the second string is dropped.
    SetKeywordHandler("DUMP-JXT-COEFFS-SCANNER-TO-DISK",
                      [](std::string& line, std::string&) { DumpCoefficients(line); });
    SetKeywordHandler("FILE-COEF-UPLOAD", [](std::string& line, std::string&) { do_File_Coef_Upload(line); });
    SetLauncher("JXT_Coeff_Load", {"LOAD-COEFFS-DISK-TO-JXT-SCANNER"}, JXT_Coeff_Load);
    WireCalibrationRuns();
    WireFirmware();
}

}  // namespace trelwin
