#include "trelwin/console/environment.h"

#include "platform/system/files.h"
#include "platform/system/host.h"
#include "trelwin/console/frmAbout.h"
#include "trelwin/link/discovery.h"
#include "trelwin/link/fast_log.h"
#include "trelwin/link/link_settings.h"
#include "trelwin/link/readiness.h"

#include <cstdlib>

namespace trelwin {

namespace {

const char* Env(const char* name) {
    const char* v = std::getenv(name);
    return v && *v ? v : nullptr;
}

bool EnvNumber(const char* name, unsigned long max, unsigned long& out, std::vector<std::string>& notes) {
    const char* v = Env(name);
    if (!v) return false;
    char* end = nullptr;
    const unsigned long n = std::strtoul(v, &end, 10);
    if (!end || *end || n > max) {
        notes.push_back(std::string(name) + "=" + v + " is not a number up to " + std::to_string(max) + "; ignored");
        return false;
    }
    out = n;
    return true;
}

}  // namespace

std::vector<std::string> ReadEnvironmentSettings() {
    std::vector<std::string> notes;
    // The discovery trace lies in the program folder, where the connection
    // step looks for it, whatever the current folder is.
    DiscoveryConfig.TraceFile = sys::PathJoin(sys::ProgramFolder(), "QueryDebug.txt");
    unsigned long n = 0;
    if (const char* a = Env("TRELWIN_DISCOVERY_ADDRESS")) DiscoveryConfig.BroadcastAddress = a;
    if (EnvNumber("TRELWIN_DISCOVERY_PORT", 65535, n, notes)) DiscoveryConfig.QueryPort = static_cast<uint16_t>(n);
    if (EnvNumber("TRELWIN_DISCOVERY_REPLY_PORT", 65535, n, notes)) DiscoveryConfig.ReplyPort = static_cast<uint16_t>(n);
    if (EnvNumber("TRELWIN_UNIT_PORT", 65535, n, notes)) Link.UnitPort = static_cast<uint16_t>(n);
    if (EnvNumber("TRELWIN_REPLY_TIMEOUT_MS", 0xFFFFFFFFul, n, notes)) Link.ReplyTimeoutMs = static_cast<uint32_t>(n);
    if (EnvNumber("TRELWIN_READY_TIMEOUT_MS", 0xFFFFFFFFul, n, notes)) Readiness.ReadyTimeoutMs = static_cast<uint32_t>(n);
    if (const char* p = Env("TRELWIN_PLAYBACK")) FastLogConfig.PlaybackProgram = p;
    if (const char* w = Env("TRELWIN_TILDE_GUARD_WORD")) Link.TildeGuardWord = w;
    if (const char* m = Env("TRELWIN_MAC_VENDOR_PREFIX")) Link.MacVendorPrefix = m;
    if (const char* n = Env("TRELWIN_NETWORK_PREFIX")) Link.NetworkPrefix = n;
    if (const char* p = Env("TRELWIN_SYSINFO")) AboutConfig.SysInfoProgram = p;
    return notes;
}

}  // namespace trelwin
