/*
 * Holds the process-wide time-outs in milliseconds for TCP replies, TCP connects, serial reads and
 * GPIB reads. Each starts from its environment variable on first use, and a setter then replaces
 * it for the whole process. The values are atomic, so threads may read and set them without a
 * lock.
 */
#include "communications/WaitSettings.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace communications {
namespace {

// A whole number of milliseconds from the environment; anything else is 0,
// said on standard error, so that a mistyped bound is not taken for one in
// force.
int32_t FromEnvironment(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return 0;
    char* end = nullptr;
    errno = 0;
    const long n = std::strtol(v, &end, 10);
    // strtol alone would accept leading blanks and a sign, so the first character must be a digit:
    // "+100" and " 100" are refused, as is "100ms" for its tail. errno catches values too large
    // for long.
    if (*end || end == v || errno || n < 0 || n > INT32_MAX || !std::isdigit(static_cast<unsigned char>(*v))) {
        std::fprintf(stderr,
                     "communications: %s=%s is not a whole number of milliseconds from 0 to %d; the library uses 0 "
                     "(each connection's own time-out)\n",
                     name, v, INT32_MAX);
        return 0;
    }
    return static_cast<int32_t>(n);
}

struct Setting {
    explicit Setting(const char* name) : value(FromEnvironment(name)) {}
    std::atomic<int32_t> value;
};

// A function-local static is built once, on the first get or set, even with several threads; later
// changes to the environment variable have no effect.
Setting& TcpResponse() { static Setting s("TRELWIN_TCP_RESPONSE_TIMEOUT_MS"); return s; }
Setting& TcpConnect() { static Setting s("TRELWIN_TCP_CONNECT_TIMEOUT_MS"); return s; }
Setting& SerialRead() { static Setting s("TRELWIN_SERIAL_READ_TIMEOUT_MS"); return s; }
Setting& GpibRead() { static Setting s("TRELWIN_GPIB_READ_TIMEOUT_MS"); return s; }

// Negative values become 0, so readers never see one.
void Store(Setting& s, int32_t ms) { s.value.store(ms < 0 ? 0 : ms); }

}  // namespace

int32_t DefaultTcpResponseTimeOut() { return TcpResponse().value.load(); }
void SetDefaultTcpResponseTimeOut(int32_t ms) { Store(TcpResponse(), ms); }
int32_t TcpConnectTimeOut() { return TcpConnect().value.load(); }
void SetTcpConnectTimeOut(int32_t ms) { Store(TcpConnect(), ms); }
int32_t SerialReadTimeOut() { return SerialRead().value.load(); }
void SetSerialReadTimeOut(int32_t ms) { Store(SerialRead(), ms); }
int32_t GpibReadTimeOut() { return GpibRead().value.load(); }
void SetGpibReadTimeOut(int32_t ms) { Store(GpibRead(), ms); }

}  // namespace communications
