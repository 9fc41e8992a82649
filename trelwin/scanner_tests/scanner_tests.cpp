/*
 * Fills the launcher table with tool windows, each entry pairing a name with a factory and, except
 * for AATUserMode, a routine to run on the window. Each routine casts its QWidget to the class
 * made by the factory beside it, so the two must change together.
 */
#include "trelwin/scanner_tests/scanner_tests.h"

#include "trelwin/console/launchers.h"
#include "trelwin/scanner_tests/AAF.h"
#include "trelwin/scanner_tests/AATUserMode.h"
#include "trelwin/scanner_tests/accuracy.h"
#include "trelwin/scanner_tests/ChannelCheck.h"
#include "trelwin/scanner_tests/Histogram.h"
#include "trelwin/scanner_tests/NOISE.h"
#include "trelwin/scanner_tests/caat.h"

namespace trelwin {

void RegisterScannerTests() {
    SetToolWindow(
        "AAF", [] { return std::make_unique<AAF>(); },
        [](QWidget& w, std::string& line) { RunAAT(static_cast<AAF&>(w), line); });
    SetToolWindow("AATUserMode", [] { return std::make_unique<AATUserMode>(); });
    SetToolWindow(
        "NOISE", [] { return std::make_unique<NOISE>(); },
        [](QWidget& w, std::string& line) { RunCAAT(static_cast<NOISE&>(w), line); });
    SetToolWindow(
        "ChannelCheck", [] { return std::make_unique<ChannelCheck>(); },
        [](QWidget& w, std::string& line) { RunChannelCheck(static_cast<ChannelCheck&>(w), line); });
    // The line argument stays unnamed because the histogram run takes no text from it.
    SetToolWindow(
        "Histogram", [] { return std::make_unique<Histogram>(); },
        [](QWidget& w, std::string&) { RunHistogramTest(static_cast<Histogram&>(w)); });
}

}  // namespace trelwin
