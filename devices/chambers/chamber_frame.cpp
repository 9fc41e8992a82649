#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "communications/TcpIp.h"
#include "devices/chambers/Chambers.h"
#include "platform/automation/error.h"

namespace devices {

namespace chamber {

namespace {

// The length of the number at s[i...] (0 when none).
size_t NumberLength(const std::string& s, size_t i) {
    size_t j = i;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    bool digits = false;
    while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j, digits = true;
    if (j < s.size() && s[j] == '.') {
        ++j;
        while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j, digits = true;
    }
    if (!digits) return 0;
    if (j < s.size() && (s[j] == 'E' || s[j] == 'e')) {
        size_t k = j + 1;
        if (k < s.size() && (s[k] == '+' || s[k] == '-')) ++k;
        if (k < s.size() && std::isdigit(static_cast<unsigned char>(s[k]))) {
            while (k < s.size() && std::isdigit(static_cast<unsigned char>(s[k]))) ++k;
            j = k;
        }
    }
    return j - i;
}

}  // namespace

double Leading(const std::string& reply) {
    size_t i = reply.find_first_not_of(' ');
    if (i == std::string::npos) return 0;
    const size_t n = NumberLength(reply, i);
    if (n == 0) return 0;
    // strtod reads the C locale's point, which is the controllers' point.
    const double v = std::strtod(reply.substr(i, n).c_str(), nullptr);
    return std::isfinite(v) ? v : 0;
}

bool WholeNumber(const std::string& text, double* value) {
    size_t i = text.find_first_not_of(' ');
    if (i == std::string::npos) return false;
    const size_t n = NumberLength(text, i);
    if (n == 0 || text.find_first_not_of(' ', i + n) != std::string::npos) return false;
    *value = Leading(text);
    return true;
}

int32_t RoundEven(double v) {
    const double r = std::nearbyint(v);  // the default rounding mode: halves to even
    if (r > 2147483647.0 || r < -2147483648.0) automation::Raise(0x800A0006u, "Devices", "Overflow");
    return static_cast<int32_t>(r);
}

}  // namespace chamber

namespace {
const char* const kCountdown = "10";
}

ChamberFrame::ChamberFrame(std::string_view className, bool keepAlive) : DriverFrame(className) {
    if (!keepAlive) return;
    holder_ = std::make_unique<frmTimers>();
    holder_->tmrTick().SetInterval(60000);
    holder_->tmrTick().SetEnabled(false);
    holder_->tmrTick().Tag = kCountdown;
    holder_->tmrTick().OnTimer = [this] { KeepAliveTick(); };
}

ChamberFrame::~ChamberFrame() {
    connection_.reset();
    if (holder_) {
        holder_->tmrTick().OnTimer = nullptr;
        holder_->tmrTick().SetEnabled(false);
        holder_.reset();
    }
}

bool ChamberFrame::IsTcp(const ConnectionPtr& c) {
    return c && std::dynamic_pointer_cast<communications::TcpIp>(c) != nullptr;
}

std::string ChamberFrame::Key() {
    const std::string name = Row().className;
    if (!connection_) return name + "-Nothing";
    std::string k = name + "-";
    if (auto a = AddressingText()) k += *a + "-";
    return k + BareClassName(*connection_) + "-" + connection_->Key();
}

void ChamberFrame::RestartCountdown() {
    if (holder_) holder_->tmrTick().Tag = kCountdown;
}

void ChamberFrame::SetConnection(ConnectionPtr value) {
    if (value == connection_) return;
    if (holder_) {
        holder_->tmrTick().SetEnabled(false);
        holder_->tmrTick().Tag = kCountdown;
    }
    if (value && !VerifyDevice(value)) Fail(Row().wrongDevice);
    connection_ = std::move(value);
    PropertyChanged("Connection");
    if (holder_ && IsTcp(connection_)) {
        try {
            holder_->tmrTick().SetEnabled(connection_->Initialized());
        } catch (...) {
        }
    }
}

std::string ChamberFrame::PeekComplete(communications::SerialPort& port) {
    std::string peek = port.PeekResponse();
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(0, port.ReadTimeOut()));
    while (peek.empty() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        peek = port.PeekResponse();
    }
    return peek;
}

void ChamberFrame::KeepAliveTick() {
    TimerControl& t = holder_->tmrTick();
    if (!connection_) {
        t.SetEnabled(false);
        t.Tag = kCountdown;
        return;
    }
    try {
        if (!connection_->Initialized()) return;
        double v = 0;
        if (!chamber::WholeNumber(t.Tag, &v) || v != std::floor(v)) {
            if (!lenientTick_) automation::RaiseFail(ClassName(), "countdown");
            v = 10;
        }
        int n = static_cast<int>(v) - 1;
        if (n < 1) {
            if (lenientTick_)
                automation::ResumeNext([&] { KeepAliveQuery(); });
            else
                KeepAliveQuery();
            n = 10;
        }
        t.Tag = std::to_string(n);
    } catch (...) {
        // Nobody waits for a tick: a failing one stops the timer until the
        // next connection or Initialize.
        t.SetEnabled(false);
        t.Tag = kCountdown;
    }
}

}  // namespace devices
