#include "trelwin/scanner_tests/scanner_tests.h"

#include "trelwin/console/launchers.h"
#include "trelwin/scanner_tests/AAF.h"
#include "trelwin/scanner_tests/AATUserMode.h"
#include "trelwin/scanner_tests/accuracy.h"

namespace trelwin {

void RegisterScannerTests() {
    SetToolWindow(
        "AAF", [] { return std::make_unique<AAF>(); },
        [](QWidget& w, std::string& line) { RunAAT(static_cast<AAF&>(w), line); });
    SetToolWindow("AATUserMode", [] { return std::make_unique<AATUserMode>(); });
}

}  // namespace trelwin
