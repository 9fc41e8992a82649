/*
 * Calls the tool modules' registration routines in turn, filling the keyword and launcher tables
 * that the console looks up.
 */
#include "trelwin/program_modules.h"

#include "trelwin/calibration/calibration.h"
#include "trelwin/calunit/launcher.h"
#include "trelwin/displays/displays.h"
#include "trelwin/production/production.h"
#include "trelwin/scanner_tests/scanner_tests.h"
#include "trelwin/setup/setup.h"
#include "trelwin/sheets/sheet_displays.h"
#include "trelwin/console_tests/console_tests.h"

namespace trelwin {

// A new tool module needs its call here: a keyword or launcher left without a routine stays
// unavailable.
void WireProgramModules() {
    calunit::RegisterCalUnit();
    RegisterConsoleTests();
    WireCalibration();
    RegisterScannerTests();
    WireDisplays();
    RegisterProduction();
    WireSetup();
    WireSheetDisplays();
}

}  // namespace trelwin
