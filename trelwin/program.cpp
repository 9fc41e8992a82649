#include "trelwin/program.h"

#include "platform/ui/qt_backend.h"
#include "platform/ui/ui.h"
#include "platform/ui/window_fit.h"
#include "trelwin/console/Trelwin_Main.h"
#include "trelwin/console/caret_rest.h"
#include "trelwin/console/end_signals.h"
#include "trelwin/console/environment.h"
#include "trelwin/console/frmAbout.h"
#include "trelwin/link/link_settings.h"
#include "trelwin/program_modules.h"

#include <QApplication>

#include <cstdio>
#include <string>

namespace trelwin {

int RunProgram(QApplication& app) {
    // Tool windows hide the main window and close again; the last visible
    // window closing is no reason to end. The main window's close ends the loop.
    app.setQuitOnLastWindowClosed(false);
    for (const std::string& note : ReadEnvironmentSettings()) std::fprintf(stderr, "trelwin: %s\n", note.c_str());
    ui::QtBackend dialogs;
    ui::SetBackend(&dialogs);
    ui::SetApplicationTitle(kAppTitle);
    SetLinkMessageHandler([](const std::string& text) { ui::MsgBox(text); });
    WireProgramModules();
    int rc = 0;
    {
        const CaretRest caretRest;
        Trelwin_Main window;
        // Each tool window, dialog and message box opens with its whole frame
        // on the screen, wherever the window manager would put it; the main
        // window keeps the place stored for it.
        const ui::WindowsOnScreen onScreen(&window);
        // SIGTERM and SIGINT close the window as its close box does.
        if (!InstallEndSignals(&window)) std::fprintf(stderr, "trelwin: SIGTERM/SIGINT not handled\n");
        window.show();
        rc = app.exec();
        RemoveEndSignals();
        // A window the operator left open that deletes itself once closed (a
        // result window kept after its run) is closed with the program, not
        // left behind it.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w != &window && w->isVisible() && w->testAttribute(Qt::WA_DeleteOnClose)) w->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    SetLinkMessageHandler(nullptr);
    ui::SetBackend(nullptr);
    return rc;
}

}  // namespace trelwin
