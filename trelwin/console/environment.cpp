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

// A number setting: what it counts, and what its value 0 means (nullptr:
// nothing of its own).
struct NumberSetting {
    const char* name;
    unsigned long max;
    const char* what;      // "a port number", "a whole number of milliseconds"
    const char* zeroMeans;
};

// The value the program goes on with, in words: a mistyped time-out must not
// leave the operator believing that a safety is in force.
std::string InForce(const NumberSetting& s, unsigned long value) {
    std::string text = std::to_string(value);
    if (value == 0 && s.zeroMeans) text += " (" + std::string(s.zeroMeans) + ")";
    return text;
}

// Takes the variable when it is digits only and not above the setting's
// largest value; otherwise notes which value the program uses instead (its
// current one, current).
bool EnvNumber(const NumberSetting& s, unsigned long current, unsigned long& out, std::vector<std::string>& notes) {
    const char* v = Env(s.name);
    if (!v) return false;
    const std::string text = v;
    bool digits = text.size() <= 10;
    for (char c : text) digits = digits && c >= '0' && c <= '9';
    const unsigned long long n = digits ? std::strtoull(v, nullptr, 10) : 0;
    if (!digits || n > s.max) {
        notes.push_back(std::string(s.name) + "=" + text + " is not " + s.what + " from 0 to " + std::to_string(s.max) +
                        "; the program uses " + InForce(s, current));
        return false;
    }
    out = static_cast<unsigned long>(n);
    return true;
}

constexpr const char* kPort = "a port number";
constexpr const char* kMs = "a whole number of milliseconds";

}  // namespace

std::vector<std::string> ReadEnvironmentSettings() {
    std::vector<std::string> notes;
    // The discovery trace lies in the program folder, where the connection
    // step looks for it, whatever the current folder is.
    DiscoveryConfig.TraceFile = sys::PathJoin(sys::ProgramFolder(), "QueryDebug.txt");
    unsigned long n = 0;
    if (const char* a = Env("TRELWIN_DISCOVERY_ADDRESS")) DiscoveryConfig.BroadcastAddress = a;
    if (EnvNumber({"TRELWIN_DISCOVERY_PORT", 65535, kPort, nullptr}, DiscoveryConfig.QueryPort, n, notes))
        DiscoveryConfig.QueryPort = static_cast<uint16_t>(n);
    if (EnvNumber({"TRELWIN_DISCOVERY_REPLY_PORT", 65535, kPort, nullptr}, DiscoveryConfig.ReplyPort, n, notes))
        DiscoveryConfig.ReplyPort = static_cast<uint16_t>(n);
    if (EnvNumber({"TRELWIN_UNIT_PORT", 65535, kPort, nullptr}, Link.UnitPort, n, notes))
        Link.UnitPort = static_cast<uint16_t>(n);
    if (EnvNumber({"TRELWIN_REPLY_TIMEOUT_MS", 0xFFFFFFFFul, kMs,
                   "no reply time-out: a unit's reply is awaited as long as it takes"},
                  Link.ReplyTimeoutMs, n, notes))
        Link.ReplyTimeoutMs = static_cast<uint32_t>(n);
    if (EnvNumber({"TRELWIN_READY_TIMEOUT_MS", 0xFFFFFFFFul, kMs,
                   "no bound: a unit's readiness is awaited as long as it takes"},
                  Readiness.ReadyTimeoutMs, n, notes))
        Readiness.ReadyTimeoutMs = static_cast<uint32_t>(n);
    if (const char* p = Env("TRELWIN_PLAYBACK")) FastLogConfig.PlaybackProgram = p;
    if (const char* w = Env("TRELWIN_TILDE_GUARD_WORD")) Link.TildeGuardWord = w;
    if (const char* m = Env("TRELWIN_MAC_VENDOR_PREFIX")) Link.MacVendorPrefix = m;
    if (const char* n = Env("TRELWIN_NETWORK_PREFIX")) Link.NetworkPrefix = n;
    if (const char* p = Env("TRELWIN_SYSINFO")) AboutConfig.SysInfoProgram = p;
    return notes;
}

}  // namespace trelwin
