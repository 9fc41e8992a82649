/*
 * Reads numbers out of controller replies and carries the connection and keep-alive work beneath
 * the chamber drivers. A new connection has to pass the driver's VerifyDevice before it is stored,
 * and an initialized TCP one starts the timer. Each tick then counts the timer's Tag down and
 * calls the driver's KeepAliveQuery when it runs out. That count is shared: SetConnection,
 * RestartCountdown and the tick itself write it.
 */
#include <cmath>

#include "common/replies.h"
#include "communications/SerialPort.h"
#include "communications/TcpIp.h"
#include "devices/chambers/Chambers.h"
#include "platform/automation/error.h"

namespace devices {

namespace chamber {

double Leading(const std::string& reply, const std::string& source) {
    double v = 0;
    if (!HeadNumber(reply, &v))
        common::RaiseNotANumber(source, reply);
    return v;
}

// Blanks on both sides are skipped, so " 10 " passes; "10x" fails because text is left behind the
// number.
bool WholeNumber(const std::string& text, double* value) {
    size_t i = text.find_first_not_of(' ');
    if (i == std::string::npos) return false;
    const size_t n = NumberLength(text, i);
    if (n == 0 || text.find_first_not_of(' ', i + n) != std::string::npos) return false;
    return HeadNumber(text, value);
}

// The range is tested after rounding: 2147483647.4 becomes 2147483647 and passes, while
// 2147483647.5 goes to the even 2147483648 and raises.
int32_t RoundEven(double v) {
    const double r = std::nearbyint(v);  // the default rounding mode: halves to even
    // A NaN fails both comparisons: it is no number of the range either.
    if (!(r <= 2147483647.0 && r >= -2147483648.0)) automation::Raise(0x800A0006u, "Devices", "Overflow");
    return static_cast<int32_t>(r);
}

void CheckFinite(double v, const std::string& source) {
    if (!std::isfinite(v)) automation::RaiseInvalidArgument(source, "The value is not a finite number.");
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
        // The callback captures this, so it is dropped before the timer goes.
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
    // An empty addressing text still adds its dash; nullopt leaves the whole part out.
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
    if (value && !VerifyDevice(value)) FailWrongDevice(value);
    connection_ = std::move(value);
    PropertyChanged("Connection");
    if (holder_ && IsTcp(connection_)) {
        // If Initialized fails, the timer stays off, as it was stopped above, and the connection
        // just stored is kept.
        try {
            holder_->tmrTick().SetEnabled(connection_->Initialized());
        } catch (...) {
        }
    }
}

// The flag is lowered before the clear, so a refused reply causes one clear at most; on a link
// that is no serial port it is lowered and nothing else happens.
void ChamberFrame::SettleLine(const ConnectionPtr& c) {
    if (!unsettled_) return;
    unsettled_ = false;
    if (auto port = std::dynamic_pointer_cast<communications::SerialPort>(c)) port->Clear();
}

void ChamberFrame::KeepAliveTick() {
    TimerControl& t = holder_->tmrTick();
    if (!connection_) {
        t.SetEnabled(false);
        t.Tag = kCountdown;
        return;
    }
    // The reply on the line belongs to the exchange in progress: the
    // keep-alive waits for a tick when none is open.
    if (ExchangeOpen()) return;
    try {
        if (!connection_->Initialized()) return;
        double v = 0;
        if (!chamber::WholeNumber(t.Tag, &v) || v != std::floor(v)) {
            if (!lenientTick_) automation::RaiseFail(ClassName(), "countdown");
            v = 10;
        }
        // Starting from "10", nine ticks store 9 down to 1; the tenth reaches 0, sends the query
        // and starts again at 10.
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
