/*
 * Drives a Mensor pressure controller with text commands over serial, TCP or another connection,
 * and registers the CPC6000 and CPC6050 classes. The pressure members mainly go through Query and
 * Setting, which clear the device's error queue, select channel A or B if one is given, and then
 * exchange text through SetCommand and Response. The first command runs Initialize, which checks
 * the device's identity before the command is sent. Those exchanges share exchange_,
 * awaitingReply_ and the timer's Tag with the keep-alive tick, which reads the identity on a quiet
 * TCP connection.
 */
#include "devices/pressure/Mensor.h"

#include <cctype>
#include <cmath>

#include "communications/SerialPort.h"
#include "communications/TcpIp.h"
#include "common/replies.h"
#include "devices/Devices.h"
#include "devices/pressure/pressure_members.h"
#include "platform/automation/error.h"
#include "platform/automation/registry.h"
#include "platform/runtime/format.h"
#include "platform/runtime/numtext.h"
#include "platform/runtime/strings.h"
#include "platform/runtime/val.h"

AUTOMATION_REGISTER_CLASS(devices::PROGID_MENSORCPC6000, devices::MensorCPC6000)
AUTOMATION_REGISTER_CLASS(devices::PROGID_MENSORCPC6050, devices::MensorCPC6050)

namespace devices {

using automation::Variant;
using communications::SerialPort;

namespace {

constexpr uint32_t E_POINTER_HR = 0x80004003u;
constexpr uint32_t RT_SUBSCRIPT_HR = 0x800A0009u;  // run-time error 9
constexpr uint32_t RT_DIVISION_BY_ZERO_HR = 0x800A000Bu;  // run-time error 11
// Ticks without traffic before the keep-alive sends something; text, because the timer's Tag
// carries the count.
const char* const kCountdown = "10";

// The value of the hexadecimal digits at the head of s (at most two).
int HexHead(const std::string& s) {
    int n = 0;
    for (size_t i = 0; i < s.size() && i < 2; ++i) {
        const char c = s[i];
        if (!std::isxdigit(static_cast<unsigned char>(c))) break;
        // Both letter cases count: "1F" and "1f" give 1 * 16 + 15 = 31, while "G1" stops at once
        // and gives 0.
        n = n * 16 + (std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::toupper(c) - 'A' + 10);
    }
    return n;
}

// Keeps empty fields, so "a,,b" gives three. Even an empty string gives one empty field, which is
// why a caller may read element 0 without a check.
std::vector<std::string> Split(const std::string& s, char sep) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t p = s.find(sep, start);
        out.push_back(s.substr(start, p == std::string::npos ? std::string::npos : p - start));
        if (p == std::string::npos) break;
        start = p + 1;
    }
    return out;
}

}  // namespace

// ---- CPC6000: construction and the frame

MensorCPC6000::MensorCPC6000() : MensorCPC6000("MensorCPC6000", nullptr, "MENSOR, 600") {}

MensorCPC6000::MensorCPC6000(std::string_view className, const char*, const char* verifyPrefix)
    : DriverFrame(className), verifyPrefix_(verifyPrefix), holder_(std::make_unique<frmTimers>()) {
    tmrKeepAlive().SetInterval(60000);
    tmrKeepAlive().SetEnabled(false);
    tmrKeepAlive().Tag = kCountdown;
    // The callback holds this object's bare pointer, so the destructor has to detach it before the
    // object goes.
    tmrKeepAlive().OnTimer = [this] { KeepAliveTick(); };
}

MensorCPC6000::~MensorCPC6000() {
    // Nothing may escape a destructor, so a dead line or a refused command is swallowed.
    // ShortBound lives inside the block and is therefore gone before the connection is released.
    try {
        ShortBound bound(connection_);
        ShutDown();
    } catch (...) {
    }
    connection_.reset();
    tmrKeepAlive().OnTimer = nullptr;
    tmrKeepAlive().SetEnabled(false);
    holder_.reset();
}

const automation::MemberTable* MensorCPC6000::Members() const {
    static const automation::MemberTable table = [] {
        automation::MemberTableOf<MensorCPC6000> t;
        return PressureMembers(t).Table();
    }();
    return &table;
}

// With the cached identity cleared, Identity finds empty fields and asks the device again.
void MensorCPC6000::InitProperties() {
    DriverFrame::InitProperties();
    lastResponse_.clear();
    manufacturer_.clear();
    model_.clear();
    serial_.clear();
    revision_.clear();
}

// ---- helpers

bool MensorCPC6000::Given(const Variant& Index) {
    // An empty string counts as no channel too; the members then work on whichever channel is
    // active.
    if (Index.IsEmpty() || Index.IsNull() || Index.IsNothing()) return false;
    return !(Index.IsString() && Index.ToString().empty());
}

std::string MensorCPC6000::Upper(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

double MensorCPC6000::Leading(const std::string& reply) const {
    // A number at the head of the reply, nothing after it counts; a reply
    // without one (garbage, another instrument's answer) is no value.
    double v = 0;
    if (!HeadNumber(reply, &v))
        common::RaiseNotANumber(ClassName(), reply);
    return v;
}

std::string MensorCPC6000::NumberText(double v) { return rt::GeneralText(v); }

void MensorCPC6000::InvalidArgument() const { automation::RaiseInvalidArgument(ClassName()); }

// Turns away NaN and infinities; setters call it first, so a bad number never reaches the command
// text.
void MensorCPC6000::CheckFinite(double v) const {
    if (!std::isfinite(v)) InvalidArgument();
}

// Returns "A" or "B" and raises for anything else. Lower case is accepted, but " a" passes only
// with trim set.
std::string MensorCPC6000::ChannelOf(const Variant& Index, bool trim) const {
    std::string c = Index.ToString();
    if (trim) c = rt::Trim(c);
    c = Upper(c);
    if (c != "A" && c != "B") InvalidArgument();
    return c;
}

bool MensorCPC6000::IsTcp(const ConnectionPtr& c) const {
    return c && std::dynamic_pointer_cast<communications::TcpIp>(c) != nullptr;
}

void MensorCPC6000::DropStaleReplies() {
    if (auto t = std::dynamic_pointer_cast<communications::TcpIp>(connection_)) t->Clear();
}

std::string MensorCPC6000::Ask(const std::string& q) {
    SetCommand(q);
    return Response();
}

// ---- sending and reading

void MensorCPC6000::SetCommand(const std::string& value) {
    // Initialize sends its own "CERR" through this method; that inner call passes because
    // initialized_ is already true. A nonzero result ends the call without sending value.
    if (Initialize() != 0) return;
    ++exchange_;
    // The destructor lowers the count on an exception as well; a count left above zero would
    // silence the keep-alive for good.
    struct Leave {
        int& n;
        ~Leave() { --n; }
    } leave{exchange_};
    if (auto serial = std::dynamic_pointer_cast<SerialPort>(connection_)) {
        // Serial text goes out bare because VerifyDevice has set the port's terminators; other
        // connections get CR LF added below.
        serial->SetCommand(value);
    } else {
        Required();
        // A late answer to an earlier query would otherwise be read as the reply to this one.
        DropStaleReplies();
        connection_->SetCommand(value + "\r\n");
    }
    // Covers the gap between sending a query and calling Response, when exchange_ is back at zero
    // but a reply is still due.
    awaitingReply_ = !value.empty() && value.back() == '?';
    tmrKeepAlive().Tag = kCountdown;
    lastCommand_ = value;
}

std::string MensorCPC6000::Response() {
    if (!connection_)
        automation::Raise(communications::CONNERR_NOCONNECTION, ClassName(), "No connection established.");
    ++exchange_;
    struct Leave {
        int& n;
        ~Leave() { --n; }
    } leave{exchange_};
    // Cleared before the read, so a read that fails does not leave the keep-alive blocked.
    awaitingReply_ = false;
    std::string r = connection_->Response();
    // TCP delivers a reply in pieces: it is whole at its CR LF. A line that
    // closes before then raises from the connection instead of passing a
    // piece off as the reply.
    if (IsTcp(connection_))
        while (r.size() < 2 || r.compare(r.size() - 2, 2, "\r\n") != 0) r += connection_->Response();
    tmrKeepAlive().Tag = kCountdown;
    if (r.size() >= 2 && r.compare(r.size() - 2, 2, "\r\n") == 0) r.resize(r.size() - 2);
    // The first character of a reply is not part of the value: " 12.5" is stored as "12.5", and a
    // reply of one character or none becomes empty.
    lastResponse_ = r.size() <= 1 ? std::string() : r.substr(1);
    return lastResponse_;
}

int32_t MensorCPC6000::Initialize() {
    if (initialized_) return 0;
    // Set before the work is done, because SetCommand below calls Initialize again and would
    // otherwise recurse.
    initialized_ = true;
    try {
        if (!connection_)
            automation::Raise(communications::CONNERR_NOCONNECTION, ClassName(), "No connection established.");
        if (!VerifyDevice()) FailWrongDevice(connection_);
        const int32_t result = connection_->Initialize();
        tmrKeepAlive().SetEnabled(IsTcp(connection_));
        SetCommand("CERR");
        return result;
    } catch (...) {
        // Lets the next command try the whole start again.
        initialized_ = false;
        ComErrors::RaiseError(ClassName(), "Initialize");
    }
}

// Talks to the connection directly instead of through SetCommand, since it also serves connections
// not yet taken and runs inside Initialize. The serial terminators it sets stay in force for later
// commands.
bool MensorCPC6000::VerifyDevice(ConnectionPtr DeviceConnection) {
    ConnectionPtr c = DeviceConnection ? DeviceConnection : connection_;
    if (!c) automation::Raise(E_POINTER_HR, ClassName());
    if (auto serial = std::dynamic_pointer_cast<SerialPort>(c)) {
        serial->SetRxTerminator("\r\n");
        serial->SetTxTerminator("\r\n");
        serial->SetCommand("ID?");
    } else {
        c->SetCommand("ID?\r\n");
    }
    const std::string r = c->Response();
    // Skips the leading character and compares 11 characters, the length of "MENSOR, 600"; a match
    // therefore needs at least 12. The first size test keeps compare from throwing on an empty
    // reply.
    return r.size() > 1 && r.compare(1, 11, verifyPrefix_) == 0 && r.size() >= 12;
}

ConnectionPtr MensorCPC6000::Connection() { return DriverFrame::Connection(); }

void MensorCPC6000::SetConnection(ConnectionPtr value) {
    if (value == connection_) return;
    tmrKeepAlive().Tag = kCountdown;
    tmrKeepAlive().SetEnabled(false);
    if (value) {
        // The new device is checked before connection_ is replaced. A null value skips the check
        // and simply detaches the driver.
        if (!VerifyDevice(value)) FailWrongDevice(value);
        try {
            if (IsTcp(value)) tmrKeepAlive().SetEnabled(value->Initialized());
        } catch (...) {
        }
    }
    // Makes the next command run Initialize on the new connection.
    initialized_ = false;
    connection_ = std::move(value);
    PropertyChanged("Connection");
}

// ---- errors and identity

void MensorCPC6000::ClearErrorQueue() { SetCommand("CERR"); }

void MensorCPC6000::CheckForSystemError() {
    const std::string r = Ask("ERRORNO?");
    const int n = HexHead(r);
    // The reply holds two hexadecimal digits, a separator and the message: "1F,text" raises
    // kMensorErrorBase + 31 with "text". Zero, or no digit at the head, means no error.
    if (n > 0) automation::Raise(kMensorErrorBase + static_cast<uint32_t>(n), ClassName(), r.size() > 3 ? r.substr(3) : "");
}

void MensorCPC6000::ReadIdentity() {
    SetCommand("CERR");
    const std::string r = Ask("ID?");
    if (r.empty()) automation::Raise(RT_SUBSCRIPT_HR, ClassName(), "Subscript out of range");
    auto f = Split(r, ',');
    std::string* fields[] = {&manufacturer_, &model_, &serial_, &revision_};
    // Fields past the fourth are ignored, and a short reply leaves the remaining members as they
    // were.
    for (size_t i = 0; i < f.size() && i < 4; ++i) *fields[i] = rt::Trim(f[i]);
}

// Reads the identity on first use only; a field the device leaves blank is asked for again at each
// call.
std::string& MensorCPC6000::Identity(std::string& field) {
    if (field.empty()) ReadIdentity();
    return field;
}

void MensorCPC6000::KeepAliveTick() {
    // A tick that arrives while the driver is in the middle of an exchange
    // waits for the next one: the reply on the line belongs to the exchange.
    if (exchange_ > 0 || awaitingReply_) return;
    ConnectionPtr c = Connection();
    if (!c) {
        tmrKeepAlive().SetEnabled(false);
        tmrKeepAlive().Tag = kCountdown;
        return;
    }
    try {
        if (!c->Initialized()) return;
    } catch (...) {
        return;
    }
    int n = 10;
    const std::string& tag = tmrKeepAlive().Tag;
    // From "10", nine ticks count down to 1 and the tenth reaches 0 and sends. SetCommand and
    // Response put the Tag back to "10", so ordinary traffic postpones this.
    if (automation::IsNumericText(tag)) n = static_cast<int>(std::nearbyint(automation::NumberFromText(tag)));
    n -= 1;
    if (n < 1) {
        try {
            // The exchange itself is the purpose; a failure is dropped because no caller is there
            // to receive it, and the count starts over.
            ReadIdentity();
        } catch (...) {
        }
        n = 10;
    }
    tmrKeepAlive().Tag = std::to_string(n);
}

// ---- channels

Variant MensorCPC6000::ActiveChannel() {
    SetCommand("CERR");
    return Variant(Upper(Ask("CHAN?")));
}

void MensorCPC6000::SetActiveChannel(const Variant& value) {
    // Validated before anything is sent. Without a channel, only the error queue is cleared.
    if (Given(value)) ChannelOf(value, false);
    SetCommand("CERR");
    if (!Given(value)) return;
    SetCommand("CHAN " + value.ToString());
    CheckForSystemError();
}

// Reads the channel back, so a selection the controller did not follow returns false instead of
// letting the next command act on the other channel.
bool MensorCPC6000::Select(const std::string& c) {
    SetActiveChannel(Variant(c));
    return ActiveChannel().ToString() == c;
}

// A given channel is selected and stays active afterwards; nothing restores the former one.
std::optional<std::string> MensorCPC6000::Query(const Variant& Index, const std::string& q) {
    if (!Given(Index)) {
        SetCommand("CERR");
        return Ask(q);
    }
    // A channel the controller does not take has no value to give.
    if (!Select(ChannelOf(Index, false))) InvalidArgument();
    return Ask(q);
}

// Clears old errors first so that the final check reports only this command. With a channel given,
// Select has already sent "CERR".
void MensorCPC6000::Setting(const Variant& Index, const std::string& s) {
    if (!Given(Index)) {
        SetCommand("CERR");
    } else if (!Select(ChannelOf(Index, false))) {
        InvalidArgument();
    }
    SetCommand(s);
    CheckForSystemError();
}

// ---- members

bool MensorCPC6000::AutoRanging(const Variant& Index) {
    auto r = Query(Index, "AUTORANGE?");
    if (!r) return false;
    const std::string w = Upper(rt::Trim(*r));
    return w == "YES" || w == "ON";
}

void MensorCPC6000::SetAutoRanging(const Variant& Index, bool value) {
    Setting(Index, std::string("AUTORANGE ") + (value ? "ON" : "OFF"));
}

bool MensorCPC6000::DifferentialMode(const Variant& Index) {
    auto r = Query(Index, "PTYPE?");
    return r && Upper(rt::Trim(*r)) == "GAUGE";
}

void MensorCPC6000::SetDifferentialMode(const Variant& Index, bool value) {
    Setting(Index, std::string("PTYPE ") + (value ? "GAUGE" : "ABSOLUTE"));
}

double MensorCPC6000::FullScalePressure(const Variant& Index) {
    auto r = Query(Index, "UPPERLIMIT?");
    return r ? Leading(*r) : 0;
}

void MensorCPC6000::SetFullScalePressure(const Variant& Index, double value) {
    CheckFinite(value);
    Setting(Index, "UPPERLIMIT " + NumberText(value));
}

Variant MensorCPC6000::GetTransducerSNs(const Variant& Index) {
    // Narrower than Given: an empty string goes on to the single-channel path and lists the active
    // channel.
    if (Index.IsEmpty() || Index.IsNull() || Index.IsNothing()) {
        std::vector<Variant> all;
        for (const char* c : {"A", "B"}) {
            Variant v = GetTransducerSNs(Variant(c));
            // A channel that failed comes back as an error number, not an array, and adds nothing
            // to the joined list.
            if (v.IsArray())
                for (const auto& e : v.ToArray().items) all.push_back(e);
        }
        if (all.empty()) return Variant::Null();
        automation::Array a;
        a.lowerBound = 1;
        a.items = std::move(all);
        return Variant(std::move(a));
    }
    try {
        SetActiveChannel(Index);
        const std::string r = Ask("LISTCAL?");
        automation::Array a;
        for (const auto& record : Split(r, ';')) {
            auto f = Split(record, ',');
            const std::string kind = rt::Trim(f[0]);
            // The serial number's place depends on the kind: "PRI,123" gives "123" and "BAR,x,456"
            // gives "456". Other kinds add an empty entry, which keeps the positions of the
            // records.
            size_t field = kind == "PRI" || kind == "SEC" ? 1 : kind == "BAR" ? 2 : 0;
            if (field == 0) {
                a.items.emplace_back();
                continue;
            }
            if (field >= f.size()) automation::Raise(RT_SUBSCRIPT_HR, ClassName(), "Subscript out of range");
            a.items.emplace_back(f[field]);
        }
        return Variant(std::move(a));
    } catch (...) {
        return Variant(automation::CurrentError().Number());
    }
}

void MensorCPC6000::Halt() {
    for (const char* c : {"A", "B"}) {
        SetActiveChannel(Variant(c));
        // Without this test, Vent would raise an invalid argument for a channel the controller did
        // not select, and the loop would end.
        if (ActiveChannel().ToString() == c) Vent(Variant(c));
    }
}

bool MensorCPC6000::IsReZeroing(const Variant& Index) {
    if (!Given(Index)) {
        const bool a = IsReZeroing(Variant("A"));
        const bool b = IsReZeroing(Variant("B"));
        return a || b;
    }
    auto r = Query(Index, "AUTOZERO?");
    // Only exactly "0,0,0,0" means idle; "0,1,0,0" counts as zeroing.
    return r && *r != "0,0,0,0";
}

bool MensorCPC6000::IsBusy() {
    // All three results are fetched before they are combined, so the same queries go out whatever
    // the first answers are, and channel B is left active.
    const bool zeroing = IsReZeroing();
    const bool a = PressureIsSet(Variant("A"));
    const bool b = PressureIsSet(Variant("B"));
    return zeroing || !a || !b;
}

void MensorCPC6000::IsolatePressureOutput(const Variant& Index) { Setting(Index, "MEASURE"); }

double MensorCPC6000::Pressure(const Variant& Index) {
    std::string q = "?";
    if (Given(Index)) {
        ChannelOf(Index, true);
        // The channel is named in the query itself, as in "A?", so the active channel does not
        // change.
        q = rt::Trim(Index.ToString()) + "?";
    }
    SetCommand("CERR");
    return Number(q);
}

void MensorCPC6000::SetPressure(const Variant& Index, double value) {
    SetPressureSetPoint(Index, value);
    // Sent only after the set point was accepted, and to the channel that SetPressureSetPoint left
    // active.
    SetCommand("CONTROL");
    CheckForSystemError();
}

bool MensorCPC6000::PressureIsSet(const Variant& Index) {
    auto r = Query(Index, "STABLE?");
    return !r || Upper(*r) == "YES";
}

double MensorCPC6000::PressureSetPoint(const Variant& Index) {
    auto r = Query(Index, "SETPT?");
    return r ? Leading(*r) : 0;
}

void MensorCPC6000::SetPressureSetPoint(const Variant& Index, double value) {
    CheckFinite(value);
    Setting(Index, "SETPT " + NumberText(value));
}

double MensorCPC6000::PressureTolerance(const Variant& Index) {
    auto r = Query(Index, "RANGEMIN?");
    if (!r) return 0;
    const double min = Leading(*r);
    const double max = Number("RANGEMAX?");
    const double w = Number("STABLEWIN?");
    // The stability window is a percentage of the range: 0 to 200 with a window of 0.01 gives a
    // tolerance of 0.02.
    return (max - min) * w / 100;
}

void MensorCPC6000::SetPressureTolerance(const Variant& Index, double value) {
    CheckFinite(value);
    if (!Given(Index)) {
        SetCommand("CERR");
    } else if (!Select(ChannelOf(Index, false))) {
        InvalidArgument();
    }
    const double lo = Number("LOWERLIMIT?");
    const double hi = Number("UPPERLIMIT?");
    if (hi == lo) automation::Raise(RT_DIVISION_BY_ZERO_HR, ClassName(), "Division by zero");
    // Converts pressure to a percentage of the span between the limits: 0.02 over 0 to 200 becomes
    // 0.01. Equal limits have been turned away above.
    SetCommand("STABLEWIN " + NumberText(value / (hi - lo) * 100));
    CheckForSystemError();
}

double MensorCPC6000::ReferencePressure(const Variant& Index) {
    auto r = Query(Index, "BARO?");
    return r ? Leading(*r) : 0;
}

void MensorCPC6000::Reset() {
    // Vents the channels before the defaults are loaded.
    Halt();
    SetCommand("DEFAULT");
}

void MensorCPC6000::ReZero(const Variant& Index) { Setting(Index, "AUTOZERO"); }

int32_t MensorCPC6000::SetValves(const Variant& Valves) {
    // Single valves cannot be set; only a call without an argument is taken, and it puts both
    // channels in standby.
    if (!Valves.IsEmpty()) NotImplemented();
    for (const char* c : {"A", "B"}) {
        SetActiveChannel(Variant(c));
        SetCommand("STANDBY");
    }
    return 0;
}

void MensorCPC6000::ShutDown() {
    // Separate blocks, so a failed Halt still leads to the disconnect.
    try {
        Halt();
    } catch (...) {
    }
    try {
        if (ConnectionPtr c = Connection()) c->Disconnect();
    } catch (...) {
    }
}

void MensorCPC6000::Vent(const Variant& Index) { Setting(Index, "VENT"); }

}  // namespace devices
