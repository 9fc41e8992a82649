#include "trelwin/displays/displays.h"

#include "platform/system/events.h"
#include "trelwin/console/launchers.h"
#include "trelwin/displays/Max_Performance_Demo.h"
#include "trelwin/displays/ShowScanForm.h"
#include "trelwin/displays/SpeedDemoForm.h"
#include "trelwin/displays/UDPSpeedDemoForm.h"
#include "trelwin/displays/display_tables.h"
#include "trelwin/link/wait.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace trelwin {

namespace {

constexpr uint32_t kPollMs = 50;

// A display window as the launcher table opens it: made, and loaded once it
// is on the screen (its load waits on the units).
template <typename W>
ToolWindowFactory Loaded() {
    return [] {
        auto w = std::make_unique<W>();
        w->LoadWhenShown();
        return std::unique_ptr<QWidget>(std::move(w));
    };
}

}  // namespace

void Do_UDP_Speed_test() {
    // Its receive loop may still be ending after the window hid itself, so
    // this launcher waits for both before it lets the window go.
    HideMainWindow();
    auto window = std::make_unique<UDPSpeedDemoForm>();
    struct Restore {
        ~Restore() { ShowMainWindow(); }
    } restore;
    window->Form_Load();
    window->setWindowModality(Qt::ApplicationModal);
    window->show();
    SleepUntil([&] { return (!window->isVisible() && !window->LoopRunning()) || EndIsRequested(); }, kPollMs);
    window->hide();
    window.reset();
    sys::waitWithEvents(kPollMs);
    if (EndIsRequested()) throw ProgramEndRequested();
}

void ReadDisplaySettings() {
    if (const char* folder = std::getenv("TRELWIN_DISPLAY_TRACE_FOLDER"); folder && *folder)
        DisplaysConfig.TraceFolder = folder;
    if (const char* port = std::getenv("TRELWIN_UDP_SPEED_PORT"); port && *port) {
        char* end = nullptr;
        const long v = std::strtol(port, &end, 10);
        if (end && *end == '\0' && v >= 0 && v <= 65535) DisplaysConfig.UdpPort = static_cast<uint16_t>(v);
        else std::fprintf(stderr, "trelwin: TRELWIN_UDP_SPEED_PORT=%s is not a port number from 0 to 65535; the program uses %u\n", port,
                          static_cast<unsigned>(DisplaysConfig.UdpPort));
    }
}

void WireDisplays() {
    ReadDisplaySettings();
    SetToolWindow("ShowScanForm", Loaded<ShowScanForm>());
    SetToolWindow("SpeedDemoForm", Loaded<SpeedDemoForm>());
    SetToolWindow("Max_Performance_Demo", [] { return std::unique_ptr<QWidget>(std::make_unique<Max_Performance_Demo>()); });
    SetLauncher("Do_UDP_Speed_test", {"UDP-SPEED"}, [](std::string&) { Do_UDP_Speed_test(); });
}

}  // namespace trelwin
