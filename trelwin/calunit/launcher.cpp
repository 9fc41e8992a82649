#include "trelwin/calunit/launcher.h"

#include "platform/system/clock.h"
#include "platform/system/events.h"
#include "trelwin/calunit/PCU_CAL.h"
#include "trelwin/console/launchers.h"
#include "trelwin/console/process_cmd.h"
#include "trelwin/console/startup_state.h"
#include "trelwin/link/closing.h"
#include "trelwin/link/discovery.h"
#include "trelwin/link/wait.h"

#include <memory>

namespace trelwin::calunit {

namespace {
constexpr uint32_t kPauseMs = 250;
constexpr const char* kLauncherName = "do_PCU_CAL";
}  // namespace

void do_PCU_CAL() {
    Launchers.FormBusy = true;
    sys::doEvents();
    auto window = std::make_unique<PCU_CAL>();
    window->show();
    sys::doEvents();
    HideMainWindow();
    // The window's buttons run their programs inside this wait.
    SleepUntil([] { return !Launchers.FormBusy || EndIsRequested(); }, kPauseMs);
    for (int i = 0; i < 3; ++i) sys::doEvents();
    sys::clock().sleep(kPauseMs);
    window->close();
    window.reset();
    Launchers.FormBusy = false;
    if (EndIsRequested()) throw ProgramEndRequested();
    ShowMainWindow();
    sys::doEvents();
    sys::clock().sleep(kPauseMs);
    // A unit that has gone silent holds the function only for a short while.
    ClosingResyncAll("Resynchronisation after the window");
    sys::doEvents();
    sys::doEvents();
}

void RegisterCalUnit() {
    SetLauncher(kLauncherName, {"PCU-CAL"}, [](std::string&) { do_PCU_CAL(); });
}

}  // namespace trelwin::calunit
