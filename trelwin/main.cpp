#include "platform/ui/qt_backend.h"
#include "platform/ui/ui.h"
#include "trelwin/console/Trelwin_Main.h"
#include "trelwin/console/end_signals.h"
#include "trelwin/console/environment.h"
#include "trelwin/console/frmAbout.h"
#include "trelwin/link/link_settings.h"
#include "trelwin/program_modules.h"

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
    trelwin::WireProgramModules();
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
