/*
 * Drives a PPC3 pressure controller with text commands over a serial or GPIB connection and offers
 * its members by name through a shared table. Most members start with Preamble, which initializes
 * on the first use and empties the error queue, so that the "ERR?" after a command speaks of that
 * command alone. Settings go out through SendCommand and queries through Ask. A new connection is
 * verified before it replaces the old one, and it makes the next member initialize again.
 * Releasing the driver shuts the controller down and disconnects.
 */
#include "devices/pressure/PPC3.h"

#include <cctype>
#include <cmath>

#include "communications/SerialPort.h"
#include "communications/TcpIp.h"
#include "common/replies.h"
#include "devices/Devices.h"
#include "devices/pressure/pressure_members.h"
#include "platform/automation/error.h"
#include "platform/automation/registry.h"
#include "platform/runtime/numtext.h"
#include "platform/runtime/strings.h"

AUTOMATION_REGISTER_CLASS(devices::PROGID_DHIPPC3, devices::DHIPPC3)

namespace devices {

using automation::Variant;
using communications::GpibDevice;
using communications::SerialPort;

namespace {

constexpr uint32_t NO_CONNECTION_READ_HR = 0x80041107u;
constexpr uint32_t CATASTROPHIC_HR = 0x8000FFFFu;
constexpr uint32_t RT_TYPE_MISMATCH_HR = 0x800A000Du;
// An error queue deeper than this is not emptying: the controller keeps
// reporting, and the caller hears of it instead of waiting for ever.
constexpr int kMaxErrorReads = 64;
// The text form of Valve reads a single digit, so this count cannot go above 9 without changing
// that parser.
constexpr int kValves = 8;

std::string Upper(std::string s) {
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char above 127 can have.
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The number at the head of a reply; a reply without one (garbage,
// another instrument's answer) raises.
double Leading(const std::string& reply) {
    double v = 0;
    if (!devices::HeadNumber(reply, &v))
        common::RaiseNotANumber(devices::PROGID_DHIPPC3, reply);
    return v;
}

}  // namespace

DHIPPC3::DHIPPC3() : DriverFrame("DHIPPC3") {}

DHIPPC3::~DHIPPC3() {
    // A destructor must not let an exception out, so whatever the shut-down raises ends here and
    // the connection is still released.
    try {
        ShortBound bound(connection_);
        ShutDown();
    } catch (...) {
    }
    connection_.reset();
}

const automation::MemberTable* DHIPPC3::Members() const {
    static const automation::MemberTable table = [] {
        automation::MemberTableOf<DHIPPC3> t;
        PressureMembers(t);
        t.Get("IsInitialized", [](DHIPPC3& o) { return Variant(o.IsInitialized()); })
            .Method("GetValveNames", [](DHIPPC3& o, std::vector<Variant>&) { return o.GetValveNames(); })
            .Method("GetValves", [](DHIPPC3& o, std::vector<Variant>& a) {
                return o.GetValves(a.empty() ? Variant() : a[0]);
            })
            .Method("SetValves", [](DHIPPC3& o, std::vector<Variant>& a) {
                return Variant(o.SetValves(a.empty() ? Variant() : a[0]));
            });
        automation::MemberTable table = t.Table();
        // PressureMembers has entered the common names. These two entries stay in the table but
        // lose what this driver does not offer: the first its getter, the second its accessors
        // altogether.
        table.Add("QuestionableStatus").get = nullptr;
        table.Add("ActiveChannel") = automation::Member{"ActiveChannel", nullptr, nullptr, nullptr};
        return table;
    }();
    return &table;
}

// Properties by name: errors pass out as the member raised them, and a
// value that is no number reaches the member as it is.
Variant DHIPPC3::Property(const std::string& Name) { return instrumentation::PropertyByName(*this, Name); }

// A name that is unknown or has no setter raises "member not found". Numeric values are turned
// into a double first, so the text "5" reaches the member as 5.
void DHIPPC3::SetProperty(const std::string& Name, const Variant& value) {
    const automation::MemberTable* t = Members();
    const automation::Member* m = t->Find(Name);
    if (!m || !m->let)
        automation::Raise(automation::MEMBER_NOT_FOUND_HR, ClassName(), "Object doesn't support this property or method");
    m->let(*this, value.IsNumeric() ? Variant(value.ToDouble()) : value);
}

// ---- sending and reading

bool DHIPPC3::IsSerial() const { return std::dynamic_pointer_cast<SerialPort>(connection_) != nullptr; }

void DHIPPC3::SetCommand(const std::string& value) {
    Required().SetCommand(value);
    // Remembered only when the send came through; a command that raised leaves the earlier one in
    // place.
    lastCommand_ = value;
}

std::string DHIPPC3::Response() {
    if (!connection_) automation::Raise(NO_CONNECTION_READ_HR, ClassName(), "No connection established.");
    std::string r = connection_->Response();
    // A GPIB controller set for CR LF leaves both: neither is part of a value.
    while (!r.empty() && (r.back() == '\n' || r.back() == '\r')) r.pop_back();
    lastResponse_ = r;
    return r;
}

// Over a serial line a setting is answered too. That reply must be taken off the line here, or the
// next Ask would read it as its own. Its text is not judged; errors are found through "ERR?".
void DHIPPC3::SendCommand(const std::string& text) {
    SetCommand(text);
    if (IsSerial()) Response();
}

std::string DHIPPC3::Ask(const std::string& q) {
    SetCommand(q);
    return Response();
}

// Reads one entry of the error queue and raises its text unless it is "OK". It tells about the
// last command only if the queue was empty before, which Preamble sees to.
void DHIPPC3::CheckForSystemError() {
    const std::string r = Ask("ERR?");
    if (r != "OK") Fail(r);
}

void DHIPPC3::ClearErrorQueue() {
    for (int i = 0; i < kMaxErrorReads; ++i)
        if (Ask("ERR?") == "OK") return;
    Fail("Unable to clear the error queue.");
}

// Uses SetCommand, Ask and SendCommand directly, since a member with a Preamble would lead back
// here. initialized_ is set last, so a step that raises leaves the driver uninitialized and the
// next use runs the whole sequence again.
int32_t DHIPPC3::Initialize() {
    if (initialized_) return 0;
    if (!connection_) Fail("No connection established.");
    const bool up = connection_->Initialized();
    // Only a GPIB connection that is not up yet is initialized here, and it gets half a second
    // before the first command.
    if (auto g = std::dynamic_pointer_cast<GpibDevice>(connection_); g && !up) {
        g->Initialize();
        Delay(500, true);
    }
    SetCommand("*CLS");
    Delay(500, true);
    if (Ask("MSGFMT? 1") != "1") Fail("Failed to set enhanced command format.");
    SendCommand("REMOTE");
    CheckForSystemError();
    initialized_ = true;
    return 0;
}

bool DHIPPC3::Preamble() {
    if (Initialize() != 0) return false;
    ClearErrorQueue();
    return true;
}

// Answers false instead of raising, also when there is no connection at all; SetConnection turns
// that into the wrong-device error. Given no argument, it tests the held connection.
bool DHIPPC3::VerifyDevice(ConnectionPtr DeviceConnection) {
    ConnectionPtr c = DeviceConnection ? DeviceConnection : connection_;
    if (!c) return false;
    try {
        if (auto s = std::dynamic_pointer_cast<SerialPort>(c)) {
            // The terminators must be in place before the first command, or the replies would not
            // be split where they end.
            s->SetRxTerminator("\n");
            s->SetTxTerminator("\r\n");
            s->Clear();
        } else if (auto g = std::dynamic_pointer_cast<GpibDevice>(c)) {
            g->Initialize();
            Delay(500, true);
        } else {
            return false;  // TCP: not offered, and nothing is sent
        }
        c->SetCommand("*CLS");
        Delay(500, true);
        c->SetCommand("MSGFMT? 1");
        // A reply with no number at its head makes Leading raise, and the catch below turns that
        // into false.
        if (Leading(c->Response()) != 1) return false;
        c->SetCommand("*IDN?");
        // Compares the first 24 characters only, so whatever follows the model name in the reply
        // may differ.
        return c->Response().compare(0, 24, "DH INSTRUMENTS INC, PPC3") == 0;
    } catch (...) {
        return false;
    }
}

void DHIPPC3::SetConnection(ConnectionPtr value) {
    if (value == connection_) return;
    // Tested before anything is changed: a refused device leaves the old connection and its state
    // in place.
    if (value && !VerifyDevice(value)) FailWrongDevice(value);
    connection_ = std::move(value);
    autoRanging_ = false;
    initialized_ = false;
    PropertyChanged("Connection");
}

// ---- identity

void DHIPPC3::ReadIdentity() {
    if (!Preamble()) return;
    const std::string r = Ask("*IDN?");
    CheckForSystemError();
    const size_t first = r.find(',');
    if (first == std::string::npos) {
        manufacturer_.clear();
        model_.clear();
        revision_.clear();
        return;
    }
    manufacturer_ = rt::Trim(r.substr(0, first));
    const size_t second = r.find(',', first + 1);
    model_ = second == std::string::npos ? std::string() : rt::Trim(r.substr(first + 1, second - first - 1));
    revision_ = rt::Trim(r.substr(r.rfind(',') + 1));
}

std::string DHIPPC3::Manufacturer() {
    // An empty text means not read yet, so a field that came back empty is asked for again on the
    // next call.
    if (manufacturer_.empty()) ReadIdentity();
    return manufacturer_;
}

std::string DHIPPC3::ModelNumber() {
    if (model_.empty()) ReadIdentity();
    return model_;
}

std::string DHIPPC3::Revision() {
    if (revision_.empty()) ReadIdentity();
    return revision_;
}

std::string DHIPPC3::SerialNumber() {
    if (serial_.empty()) {
        if (!Preamble()) return {};
        serial_ = Ask("SN?");
    }
    return serial_;
}

// ---- members

void DHIPPC3::CheckFinite(double v) const {
    if (!std::isfinite(v)) automation::RaiseInvalidArgument(ClassName());
}

bool DHIPPC3::DifferentialMode(const Variant&) {
    if (!Preamble()) return false;
    const std::string m = Upper(rt::Trim(Ask("MMODE?")));
    // Both N and G count as differential, since SetDifferentialMode falls back from one to the
    // other.
    return m == "N" || m == "G";
}

// With auto-ranging the mode is the last field of the range command, so the present unit and full
// scale must be sent along. A full scale of 100 and the unit reply "kPa a" give "ARANGE 100, kPa,
// N"; without auto-ranging it is "MMODE N".
void DHIPPC3::SetDifferentialMode(const Variant&, bool value) {
    if (!Preamble()) return;
    std::string head = "MMODE ";
    if (autoRanging_) {
        std::string u = Ask("UNIT?");
        if (size_t b = u.find(' '); b != std::string::npos) u = u.substr(0, b);
        const double f = FullScalePressure();
        head = "ARANGE " + rt::GeneralText(f) + ", " + u + ", ";
    }
    if (value) {
        SendCommand(head + "N");
        if (Ask("ERR?") == "OK") return;
        // The controller knows no N mode: gauge instead.
        ClearErrorQueue();
        // The queue was emptied just before, so the check at the end reports on the G command and
        // not on the refused N.
        SendCommand(head + "G");
    } else {
        SendCommand(head + "A");
    }
    CheckForSystemError();
}

double DHIPPC3::FullScalePressure(const Variant&) {
    if (!Preamble()) return 0;
    return Leading(Ask("UL?"));
}

// The value 0 is a request of its own: it reads "ARANGE?" and sends the part after the last comma
// as the range, so "1,2,3" leads to "RANGE 3". Other values set the upper limit, or the automatic
// range when auto-ranging is on.
void DHIPPC3::SetFullScalePressure(const Variant&, double value) {
    CheckFinite(value);
    if (!Preamble()) return;
    if (value == 0) {
        const std::string r = Ask("ARANGE?");
        const size_t last = r.rfind(',');
        SetCommand("RANGE " + (last == std::string::npos ? r : r.substr(last + 1)));
    } else if (!autoRanging_) {
        SendCommand("UL " + rt::GeneralText(value));
    } else {
        std::string u = Ask("UNIT?");
        // The first space separates the unit from its second word, which has to be a field of its
        // own: "kPa a" becomes "kPa,a" and goes out as "KPA,A".
        if (size_t b = u.find(' '); b != std::string::npos) u[b] = ',';
        SendCommand("ARANGE " + rt::GeneralText(value) + "," + Upper(u));
    }
    CheckForSystemError();
}

Variant DHIPPC3::GetValveNames() {
    automation::Array a;
    for (int32_t n = 1; n <= kValves; ++n) a.items.emplace_back(n);
    return Variant(std::move(a));
}

int DHIPPC3::Valve(const Variant& v) const {
    if (!v.IsNumeric() || v.IsEmpty()) automation::RaiseInvalidArgument(ClassName());
    const double d = v.ToDouble();
    // Written as a negated range so that NaN, for which both comparisons are false, is refused
    // too. The floor test refuses fractions such as 2.5.
    if (!(d >= 1 && d <= kValves) || d != std::floor(d)) automation::RaiseInvalidArgument(ClassName());
    return static_cast<int>(d);
}

int DHIPPC3::Valve(const std::string& text) const {
    const std::string t = rt::Trim(text);
    // Exactly one digit from 1 to 8 after trimming: "9", "01" and an empty text raise.
    if (t.size() != 1 || t[0] < '1' || t[0] > '0' + kValves) automation::RaiseInvalidArgument(ClassName());
    return t[0] - '0';
}

// Calls itself for arrays, so the result has the same nesting and lower bounds as the input. A
// valve number is checked before its query is sent, and the first bad one ends the whole call.
Variant DHIPPC3::ReadValveState(const Variant& v) {
    if (v.IsArray()) {
        const auto& in = v.ToArray();
        automation::Array out;
        out.lowerBound = in.lowerBound;
        for (const auto& e : in.items) out.items.push_back(ReadValveState(e));
        return Variant(std::move(out));
    }
    const int n = Valve(v);
    ClearErrorQueue();
    const double state = Leading(Ask("DRV" + std::to_string(n) + "?"));
    CheckForSystemError();
    return Variant(static_cast<int32_t>(std::nearbyint(state)));
}

Variant DHIPPC3::GetValves(const Variant& Valves) {
    // Without an argument the list of valve names serves as the input, which asks for valves 1 to
    // 8 in order.
    return ReadValveState(Valves.IsEmpty() ? GetValveNames() : Valves);
}

// Takes "valve=state" texts, also in nested arrays: "3=on" is sent as "DRV3 1". Anything that is
// not text is treated as empty, has no "=" and raises. Settings sent before a bad entry stay in
// force.
void DHIPPC3::SetValveState(const Variant& e) {
    if (e.IsArray()) {
        for (const auto& x : e.ToArray().items) SetValveState(x);
        return;
    }
    const std::string text = e.IsString() ? e.ToString() : std::string();
    const size_t eq = text.find('=');
    if (eq == std::string::npos) automation::RaiseInvalidArgument(ClassName());
    const int valve = Valve(text.substr(0, eq));
    const std::string state = Upper(rt::Trim(text.substr(eq + 1)));
    const char* on = nullptr;
    if (state == "TRUE" || state == "ON" || state == "1") on = " 1";
    else if (state == "FALSE" || state == "OFF" || state == "0") on = " 0";
    else automation::RaiseInvalidArgument(ClassName());
    SendCommand("DRV" + std::to_string(valve) + on);
    CheckForSystemError();
}

int32_t DHIPPC3::SetValves(const Variant& Valves) {
    if (!Preamble()) return 0;
    // No argument switches the valves off one after the other; an error stops at that valve and
    // leaves the later ones untouched.
    if (Valves.IsEmpty()) {
        for (int n = 1; n <= kValves; ++n) {
            SendCommand("DRV" + std::to_string(n) + " 0");
            CheckForSystemError();
        }
        return 0;
    }
    // A single value is not a list of valve settings.
    if (!Valves.IsArray()) automation::RaiseInvalidArgument(ClassName());
    for (const auto& e : Valves.ToArray().items) SetValveState(e);
    return 0;
}

// Stops the running action before venting. If "ABORT" brings an error, it is raised and Vent is
// not reached.
void DHIPPC3::Halt() {
    if (!Preamble()) return;
    SendCommand("ABORT");
    CheckForSystemError();
    Vent();
}

bool DHIPPC3::IsReZeroing(const Variant&) {
    if (!Preamble()) return false;
    // A query like every other: its one reply is the answer on every line.
    const std::string r = rt::Trim(Ask("AUTOZERO?"));
    const std::string u = Upper(r);
    if (u == "TRUE") return true;
    if (u == "FALSE") return false;
    // Besides the two words a number is accepted, where 0 means no and anything else yes; other
    // text raises a type mismatch.
    if (automation::IsNumericText(r)) return automation::NumberFromText(r) != 0;
    automation::Raise(RT_TYPE_MISMATCH_HR, ClassName(), "Type mismatch");
}

// Only "R" and "NR" are answers. The other states raise, so a caller waiting for a stable pressure
// stops on an overpressure or a failure and does not wait on.
bool DHIPPC3::PressureIsSet(const Variant&) {
    if (!Preamble()) return false;
    const std::string r = Ask("SR?");
    if (r == "R") return true;
    if (r == "NR") return false;
    if (r == "OL" || r == "OP") automation::Raise(CATASTROPHIC_HR, ClassName(), "QRPT Overpressured");
    if (r == "ER") automation::Raise(CATASTROPHIC_HR, ClassName(), "Internal Failure found.");
    automation::Raise(CATASTROPHIC_HR, ClassName(), "Unknown response to SR query.");
}

bool DHIPPC3::IsBusy() {
    // Both questions are put before the results are combined, so an error in the second is raised
    // even when the first already means busy.
    const bool set = PressureIsSet();
    const bool zeroing = IsReZeroing();
    return !set || zeroing;
}

void DHIPPC3::IsolatePressureOutput(const Variant&) {
    if (!Preamble()) return;
    SendCommand("ABORT");
    CheckForSystemError();
}

int32_t DHIPPC3::OperationalStatus() {
    if (!Preamble()) return 0;
    return static_cast<int32_t>(std::nearbyint(Leading(Ask("STAT?"))));
}

// The number is taken from behind the first comma, so "R,101.3" gives 101.3. A reply with no comma
// is read from its start.
double DHIPPC3::Pressure(const Variant&) {
    if (!Preamble()) return 0;
    const std::string r = Ask("QPRR?");
    const size_t comma = r.find(',');
    return Leading(comma == std::string::npos ? r : r.substr(comma + 1));
}

void DHIPPC3::SetPressure(const Variant&, double value) {
    CheckFinite(value);
    if (!Preamble()) return;
    SendCommand("PS " + rt::GeneralText(value));
    CheckForSystemError();
}

// Only remembers the value and sends nothing. SetPressure is the member that sends a pressure to
// the controller.
void DHIPPC3::SetPressureSetPoint(const Variant&, double value) {
    CheckFinite(value);
    setPoint_ = value;
}

double DHIPPC3::PressureTolerance(const Variant&) {
    if (!Preamble()) return 0;
    return Leading(Ask("SS?"));
}

void DHIPPC3::SetPressureTolerance(const Variant&, double value) {
    CheckFinite(value);
    if (!Preamble()) return;
    SendCommand("SS " + rt::GeneralText(value));
    CheckForSystemError();
}

double DHIPPC3::ReferencePressure(const Variant&) {
    if (!Preamble()) return 0;
    const double v = Leading(Ask("ATM?"));
    CheckForSystemError();
    return v;
}

void DHIPPC3::Reset() {
    if (!Preamble()) return;
    SendCommand("RESET");
    CheckForSystemError();
}

void DHIPPC3::ReZero(const Variant&) {
    if (!Preamble()) return;
    SendCommand("AUTOZERO 1");
    CheckForSystemError();
}

void DHIPPC3::Vent(const Variant&) {
    if (!Preamble()) return;
    SendCommand("VENT 1");
    CheckForSystemError();
}

// A step that fails must not keep the next ones from running, so each has its own try. Halt comes
// first, as it stops and vents, and "LOCAL" follows once the remote commands are done. On a
// connection not used before, the Preamble in Halt initializes the controller first.
void DHIPPC3::ShutDown() {
    if (!connection_) return;
    try {
        Halt();
    } catch (...) {
    }
    try {
        // The value 0 selects the range reported by "ARANGE?", not a full scale of zero.
        SetFullScalePressure(Variant(), 0);
    } catch (...) {
    }
    try {
        SendCommand("LOCAL");
    } catch (...) {
    }
    try {
        SetCommand("*CLS");
    } catch (...) {
    }
    try {
        connection_->Disconnect();
    } catch (...) {
    }
}

}  // namespace devices
