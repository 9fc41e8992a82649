/*
 * Drives a pressure controller by sending text commands through an inner generic instrument, which
 * holds the connection. Queries empty the error queue, send and parse the reply; settings empty
 * it, send and then check for an error, so a refused command raises in the call that caused it. A
 * new connection is first tried on a separate instrument and replaces the inner one only when the
 * identity matches. The inner instrument is also what gets saved and restored.
 */
#include "devices/pressure/Ruska.h"

#include <cmath>
#include <cstdlib>

#include "common/replies.h"
#include "devices/Devices.h"
#include "devices/pressure/pressure_members.h"
#include "platform/automation/error.h"
#include "platform/automation/registry.h"
#include "platform/runtime/numtext.h"

// Registers the class under its ProgID, so that clients can create the driver by name.
AUTOMATION_REGISTER_CLASS(devices::PROGID_RUSKA7615, devices::Ruska7615PressureController)

namespace devices {

using automation::Variant;
using instrumentation::GenericInstrument;

namespace {

// The number at the head of a reply; a reply without one raises.
double Leading(const std::string& reply, const std::string& source) {
    double v = 0;
    if (!devices::HeadNumber(reply, &v))
        common::RaiseNotANumber(source, reply);
    return v;
}

}  // namespace

// The inner instrument exists from the start, without a connection, so the other methods can use
// it without a null check.
Ruska7615PressureController::Ruska7615PressureController()
    : DriverFrame("Ruska7615PressureController"), inner_(std::make_shared<GenericInstrument>()) {}

Ruska7615PressureController::~Ruska7615PressureController() {
    // An exception leaving a destructor would end the program, so a failing disconnect is
    // swallowed here.
    try {
        ShutDown();
    } catch (...) {
    }
    inner_.reset();
}

const automation::MemberTable* Ruska7615PressureController::Members() const {
    // Built once, on first use, and shared by all instances; the entries take the driver as an
    // argument and hold no instance state.
    static const automation::MemberTable table = [] {
        automation::MemberTableOf<Ruska7615PressureController> t;
        PressureMembers(t);
        automation::MemberTable table = t.Table();
        // Not members of the Ruska's own interface.
        table.Add("ActiveChannel") = automation::Member{"ActiveChannel", nullptr, nullptr, nullptr};
        // The shared pressure table brings these names in, so each is assigned an entry with no
        // handlers.
        table.Add("AutoRanging") = automation::Member{"AutoRanging", nullptr, nullptr, nullptr};
        table.Add("GetTransducerSNs") = automation::Member{"GetTransducerSNs", nullptr, nullptr, nullptr};
        return table;
    }();
    return &table;
}

// ---- patterns

std::string Ruska7615PressureController::Response() {
    std::string r = inner_->Response();
    while (!r.empty() && r.back() == '\n') r.pop_back();
    // Kept after the trailing line feeds are gone, so the stored text equals the returned one.
    lastResponse_ = r;
    return r;
}

std::string Ruska7615PressureController::Query(const std::string& q) {
    // Errors left by earlier commands are cleared before the query. None are checked afterwards,
    // so a bad reply is noticed only where the caller parses it.
    ClearErrorQueue();
    SetCommand(q);
    return Response();
}

double Ruska7615PressureController::Number(const std::string& q) { return Leading(Query(q), ClassName()); }

int32_t Ruska7615PressureController::StatusWord() {
    // Sent directly rather than through Query, so reading the status leaves the error queue alone.
    SetCommand(":STATUS:OPERATION:CONDITION?");
    const std::string r = Response();
    double v = 0;
    const size_t i = r.find_first_not_of(' ');
    // Finds the number after leading blanks; only blanks and line ends may follow it. "  16" gives
    // i = 2, n = 2 and the value 16, while "16 A", "1.5" and "-1" raise. The upper bound is the
    // largest int32_t, which keeps the cast below defined.
    const size_t n = i == std::string::npos ? 0 : NumberLength(r, i);
    if (n == 0 || r.find_first_not_of(" \r\n", i + n) != std::string::npos || !HeadNumber(r, &v) ||
        v != std::floor(v) || v < 0 || v > 2147483647.0)
        automation::RaiseFail(ClassName(), "The status reply \"" + Printable(r) + "\" is not a status word.");
    return static_cast<int32_t>(v);
}

void Ruska7615PressureController::Setting(const std::string& s) {
    // Emptying the queue first makes sure that an error found by the final check belongs to this
    // command.
    ClearErrorQueue();
    SetCommand(s);
    CheckForSystemError();
}

void Ruska7615PressureController::SettingWith(const std::string& s, double value) {
    // Infinity and NaN are refused before anything is sent, so neither the error queue nor the
    // controller is touched.
    if (!std::isfinite(value)) automation::RaiseInvalidArgument(ClassName());
    Setting(s + rt::GeneralText(value));
}

// ---- connection and identity

bool Ruska7615PressureController::IsRuska(instrumentation::Instrument& i) {
    // Both texts must match exactly, including case.
    return i.Manufacturer() == "Ruska Instrument" && i.ModelNumber() == "7615";
}

void Ruska7615PressureController::SetConnection(ConnectionPtr value) {
    if (!value) {
        // A null connection detaches the current one, and a failure while doing so is not
        // reported.
        try {
            inner_->SetConnection(nullptr);
        } catch (...) {
        }
        return;
    }
    // Setting the connection already in use does nothing, not even a new identification.
    if (value == inner_->Connection()) return;
    bool taken = false;
    try {
        // The candidate keeps the probe away from inner_: a wrong identity or an exception leaves
        // the working instrument as it was.
        auto candidate = std::make_shared<GenericInstrument>();
        candidate->SetConnection(value);
        if (IsRuska(*candidate)) {
            inner_ = candidate;
            taken = true;
        }
    } catch (...) {
    }
    // The previous connection stays; the caller hears that this one was not taken.
    if (!taken) FailWrongDevice(value);
}

bool Ruska7615PressureController::VerifyDevice(ConnectionPtr DeviceConnection) {
    try {
        // With a connection, a temporary instrument is asked and inner_ is not changed; with null,
        // the current instrument is asked. An error of either kind counts as "no".
        if (DeviceConnection) {
            auto candidate = std::make_shared<GenericInstrument>();
            candidate->SetConnection(DeviceConnection);
            return IsRuska(*candidate);
        }
        return IsRuska(*inner_);
    } catch (...) {
        return false;
    }
}

void Ruska7615PressureController::ShutDown() {
    // Disconnects only; no command is sent to the controller first.
    if (ConnectionPtr c = Connection()) c->Disconnect();
}

// ---- members

bool Ruska7615PressureController::DifferentialMode(const Variant&) { return Query(":SENSE:PRESSURE:MODE?") == "TARE"; }

void Ruska7615PressureController::SetDifferentialMode(const Variant&, bool value) {
    Setting(std::string(":SENSE:PRESSURE:MODE ") + (value ? "TARE" : "ABSOLUTE"));
}

double Ruska7615PressureController::FullScalePressure(const Variant&) { return Number(":SENSE:PRESSURE:RANGE:UPPER?"); }

void Ruska7615PressureController::SetFullScalePressure(const Variant&, double value) {
    SettingWith(":SENSE:PRESSURE:RANGE ", value);
}

double Ruska7615PressureController::Pressure(const Variant&) { return Number(":MEASURE:PRESSURE?"); }

void Ruska7615PressureController::SetPressure(const Variant&, double value) {
    // Checked here as well as in SettingWith, so that a bad value raises before the error queue is
    // emptied.
    if (!std::isfinite(value)) automation::RaiseInvalidArgument(ClassName());
    ClearErrorQueue();
    // The set point goes first, with its own error check. If it is refused, the call raises and
    // control is never switched on with the old target.
    SetPressureSetPoint(Variant(), value);
    SetCommand(":OUTPUT:MODE CONTROL");
    CheckForSystemError();
}

bool Ruska7615PressureController::PressureIsSet(const Variant&) {
    // The controller reports that it is still settling, so the pressure counts as set when that
    // bit is clear, whatever the other bits say.
    return (StatusWord() & Ruska7615StatusSettling) == 0;
}

double Ruska7615PressureController::PressureSetPoint(const Variant&) {
    return Number(":SOURCE:PRESSURE:LEVEL:IMMEDIATE:AMPLITUDE?");
}

void Ruska7615PressureController::SetPressureSetPoint(const Variant&, double value) {
    SettingWith(":SOURCE:PRESSURE:LEVEL:IMMEDIATE:AMPLITUDE ", value);
}

double Ruska7615PressureController::PressureTolerance(const Variant&) { return Number(":SOURCE:PRESSURE:TOLERANCE?"); }

void Ruska7615PressureController::SetPressureTolerance(const Variant&, double value) {
    SettingWith(":SOURCE:PRESSURE:TOLERANCE ", value);
}

double Ruska7615PressureController::ReferencePressure(const Variant&) { return Number(":CALCULATE:TARE:VALUE?"); }

void Ruska7615PressureController::SetReferencePressure(const Variant&, double value) {
    SettingWith(":CALCULATE:TARE:VALUE ", value);
}

void Ruska7615PressureController::ReZero(const Variant&) {
    // Differential mode is switched off before venting; if that raises, the vent is not sent.
    SetDifferentialMode(Variant(), false);
    Vent();
}

int32_t Ruska7615PressureController::SetValves(const Variant& Valves) {
    // An omitted argument is accepted as nothing to do and returns 0; any other value is reported
    // as not implemented.
    if (!Valves.IsEmpty()) NotImplemented();
    return 0;
}

// ---- persistence

void Ruska7615PressureController::InitProperties() { inner_ = std::make_shared<GenericInstrument>(); }

void Ruska7615PressureController::ReadProperties(const automation::PropertyBag& bag) {
    std::shared_ptr<GenericInstrument> restored;
    try {
        restored = bag.ReadProperty("Instrument", Variant::Nothing()).ToObjectAs<GenericInstrument>();
    } catch (...) {
    }
    // A failed or empty restore ends with a fresh, unconnected instrument, so inner_ is never null
    // afterwards.
    inner_ = restored ? restored : std::make_shared<GenericInstrument>();
}

void Ruska7615PressureController::WriteProperties(automation::PropertyBag& bag) {
    try {
        // Saves the whole inner instrument as an object under the name that ReadProperties looks
        // up. A failure is swallowed, so saving does not raise.
        bag.WriteProperty("Instrument", Variant(std::shared_ptr<automation::Object>(inner_)));
    } catch (...) {
    }
}

}  // namespace devices
