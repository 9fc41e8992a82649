#include "trelwin/displays/displays.h"

#include "platform/runtime/strings.h"
#include "platform/runtime/val.h"
#include "platform/system/events.h"
#include "trelwin/console/launchers.h"
#include "trelwin/console/process_cmd.h"
#include "trelwin/displays/Max_Performance_Demo.h"
#include "trelwin/displays/ShowScanForm.h"
#include "trelwin/displays/SpeedDemoForm.h"
#include "trelwin/displays/UDPSpeedDemoForm.h"
#include "trelwin/displays/display_tables.h"
#include "trelwin/link/wait.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>

namespace trelwin {

namespace {

constexpr uint32_t kPollMs = 50;

// Shows the window modally with the main window hidden, waits until done()
// (or the program is asked to end), then releases it and shows the main
// window again.
template <typename W, typename Load, typename Done>
void RunModal(Load load, Done done) {
    HideMainWindow();
    auto window = std::make_unique<W>();
    struct Restore {
        ~Restore() { ShowMainWindow(); }
    } restore;
    load(*window);
    window->setWindowModality(Qt::ApplicationModal);
    window->show();
    // The window's own loop runs inside these waits (its activation).
    while (!done(*window) && !EndIsRequested()) sys::waitWithEvents(kPollMs);
    window->hide();
    window.reset();
    sys::waitWithEvents(kPollMs);
    if (EndIsRequested()) throw ProgramEndRequested();
}

std::vector<std::string> Words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

}  // namespace

void showscan(std::string& line) {
    Displays.ToolFormDone = false;
    Dispatcher.ShowScanTsLog = rt::UCase(line).find("TS-LOG") != std::string::npos;
    RunModal<ShowScanForm>([](ShowScanForm& w) { w.Form_Load(); },
                           [](ShowScanForm&) { return Displays.ToolFormDone; });
}

void SpeedDemo(std::string& line) {
    Displays.ToolFormDone = false;
    const std::string upper = rt::UCase(line);
    const auto words = Words(upper);
    Dispatcher.AcqSetNumber = 2;
    if (words.size() > 1 && words[1] != "SHOWSTATS") {
        const double v = rt::Val(words[1].substr(0, 1));
        Dispatcher.AcqSetNumber = static_cast<int16_t>(v >= 1 && v <= 4 ? v : 2);
    }
    Displays.ShowStats = upper.find("SHOWSTATS") != std::string::npos;
    RunModal<SpeedDemoForm>([](SpeedDemoForm& w) { w.Form_Load(); },
                            [](SpeedDemoForm&) { return Displays.ToolFormDone; });
}

void MaxPDemo() {
    Displays.ToolFormDone = false;
    RunModal<Max_Performance_Demo>([](Max_Performance_Demo&) {},
                                   [](Max_Performance_Demo&) { return Displays.ToolFormDone; });
}

void Do_UDP_Speed_test() {
    RunModal<UDPSpeedDemoForm>([](UDPSpeedDemoForm& w) { w.Form_Load(); },
                               [](UDPSpeedDemoForm& w) { return !w.isVisible() && !w.LoopRunning(); });
}

void ReadDisplaySettings() {
    if (const char* folder = std::getenv("TRELWIN_DISPLAY_TRACE_FOLDER"); folder && *folder)
        DisplaysConfig.TraceFolder = folder;
    if (const char* port = std::getenv("TRELWIN_UDP_SPEED_PORT"); port && *port) {
        char* end = nullptr;
        const long v = std::strtol(port, &end, 10);
        if (end && *end == '\0' && v >= 0 && v <= 65535) DisplaysConfig.UdpPort = static_cast<uint16_t>(v);
        else std::fprintf(stderr, "trelwin: TRELWIN_UDP_SPEED_PORT=%s is not a port; %u kept\n", port,
                          static_cast<unsigned>(DisplaysConfig.UdpPort));
    }
}

void WireDisplays() {
    ReadDisplaySettings();
    SetLauncher("showscan", {"SHOWSCAN", "SHOSCN"}, [](std::string& line) { showscan(line); });
    SetLauncher("SpeedDemo", {"SPEED"}, [](std::string& line) { SpeedDemo(line); });
    SetLauncher("MaxPDemo", {"MAXPDEMO"}, [](std::string&) { MaxPDemo(); });
    SetLauncher("Do_UDP_Speed_test", {"UDP-SPEED"}, [](std::string&) { Do_UDP_Speed_test(); });
}

}  // namespace trelwin
