#include "communications/WaitSettings.h"

#include <atomic>
#include <cstdlib>
#include <string>

namespace communications {
namespace {

// A whole number of milliseconds from the environment; anything else is 0.
int32_t FromEnvironment(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return 0;
    char* end = nullptr;
    const long n = std::strtol(v, &end, 10);
    return (*end || n < 0 || n > INT32_MAX) ? 0 : static_cast<int32_t>(n);
}

struct Setting {
    explicit Setting(const char* name) : value(FromEnvironment(name)) {}
    std::atomic<int32_t> value;
};

Setting& TcpResponse() { static Setting s("TRELWIN_TCP_RESPONSE_TIMEOUT_MS"); return s; }
Setting& TcpConnect() { static Setting s("TRELWIN_TCP_CONNECT_TIMEOUT_MS"); return s; }
Setting& SerialRead() { static Setting s("TRELWIN_SERIAL_READ_TIMEOUT_MS"); return s; }
Setting& GpibRead() { static Setting s("TRELWIN_GPIB_READ_TIMEOUT_MS"); return s; }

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
