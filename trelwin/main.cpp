#include "platform/system/files.h"
#include "platform/system/host.h"
#include "platform/ui/qt_backend.h"
#include "platform/ui/ui.h"
#include "trelwin/console/Trelwin_Main.h"
#include "trelwin/console/end_signals.h"
#include "trelwin/console/frmAbout.h"
#include "trelwin/link/discovery.h"
#include "trelwin/link/fast_log.h"
#include "trelwin/link/link_settings.h"
#include "trelwin/link/readiness.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Settings that a test bench (scripts/run) gives through the environment,
// read once at start.
const char* Env(const char* name) {
    const char* v = std::getenv(name);
    return v && *v ? v : nullptr;
}

bool EnvNumber(const char* name, unsigned long max, unsigned long& out) {
    const char* v = Env(name);
    if (!v) return false;
    char* end = nullptr;
    const unsigned long n = std::strtoul(v, &end, 10);
    if (!end || *end || n > max) {
        std::fprintf(stderr, "trelwin: %s=%s is not a number up to %lu; ignored\n", name, v, max);
        return false;
    }
    out = n;
    return true;
}

void ReadEnvironmentSettings() {
    // The discovery trace lies in the program folder, where the connection
    // step looks for it, whatever the current folder is.
    trelwin::DiscoveryConfig.TraceFile = sys::PathJoin(sys::ProgramFolder(), "QueryDebug.txt");
    unsigned long n = 0;
    if (const char* a = Env("TRELWIN_DISCOVERY_ADDRESS")) trelwin::DiscoveryConfig.BroadcastAddress = a;
    if (EnvNumber("TRELWIN_DISCOVERY_PORT", 65535, n)) trelwin::DiscoveryConfig.QueryPort = static_cast<uint16_t>(n);
    if (EnvNumber("TRELWIN_DISCOVERY_REPLY_PORT", 65535, n)) trelwin::DiscoveryConfig.ReplyPort = static_cast<uint16_t>(n);
    if (EnvNumber("TRELWIN_UNIT_PORT", 65535, n)) trelwin::Link.UnitPort = static_cast<uint16_t>(n);
    if (EnvNumber("TRELWIN_REPLY_TIMEOUT_MS", 0xFFFFFFFFul, n)) trelwin::Link.ReplyTimeoutMs = static_cast<uint32_t>(n);
    if (EnvNumber("TRELWIN_READY_TIMEOUT_MS", 0xFFFFFFFFul, n)) trelwin::Readiness.ReadyTimeoutMs = static_cast<uint32_t>(n);
    if (const char* p = Env("TRELWIN_PLAYBACK")) trelwin::FastLogConfig.PlaybackProgram = p;
    if (const char* w = Env("TRELWIN_TILDE_GUARD_WORD")) trelwin::Link.TildeGuardWord = w;
    if (const char* p = Env("TRELWIN_SYSINFO")) trelwin::AboutConfig.SysInfoProgram = p;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ReadEnvironmentSettings();
    ui::QtBackend dialogs;
    ui::SetBackend(&dialogs);
    ui::SetApplicationTitle(trelwin::kAppTitle);
    trelwin::SetLinkMessageHandler([](const std::string& text) { ui::MsgBox(text); });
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
