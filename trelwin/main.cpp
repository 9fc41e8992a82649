#include "platform/ui/qt_backend.h"
#include "platform/ui/ui.h"
#include "trelwin/calibration/calibration.h"
#include "trelwin/calunit/launcher.h"
#include "trelwin/console/Trelwin_Main.h"
#include "trelwin/console/end_signals.h"
#include "trelwin/console/environment.h"
#include "trelwin/console/frmAbout.h"
#include "trelwin/displays/displays.h"
#include "trelwin/link/link_settings.h"
#include "trelwin/production/production.h"
#include "trelwin/scanner_tests/scanner_tests.h"
#include "trelwin/setup/setup.h"
#include "trelwin/sheets/sheet_displays.h"
#include "trelwin/tests/console_tests.h"

#include <QApplication>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    for (const std::string& note : trelwin::ReadEnvironmentSettings()) std::fprintf(stderr, "trelwin: %s\n", note.c_str());
    ui::QtBackend dialogs;
    ui::SetBackend(&dialogs);
    ui::SetApplicationTitle(trelwin::kAppTitle);
    trelwin::SetLinkMessageHandler([](const std::string& text) { ui::MsgBox(text); });
    trelwin::calunit::RegisterCalUnit();
    trelwin::RegisterConsoleTests();
    trelwin::WireCalibration();
    trelwin::RegisterScannerTests();
    trelwin::WireDisplays();
    trelwin::RegisterProduction();
    trelwin::WireSetup();
    trelwin::WireSheetDisplays();
    int rc = 0;
    {
        trelwin::Trelwin_Main window;
        // SIGTERM and SIGINT close the window as its close box does.
        if (!trelwin::InstallEndSignals(&window)) std::fprintf(stderr, "trelwin: SIGTERM/SIGINT not handled\n");
        window.show();
        rc = app.exec();
        trelwin::RemoveEndSignals();
    }
    trelwin::SetLinkMessageHandler(nullptr);
    ui::SetBackend(nullptr);
    return rc;
}
