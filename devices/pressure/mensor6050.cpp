// The CPC6050: the CPC6000's driver with the calibration-disable switches,
// a channel switch that is read back, and its own reply layouts.
#include <cmath>

#include "communications/SerialPort.h"
#include "devices/pressure/Mensor.h"
#include "devices/pressure/pressure_members.h"
#include "platform/automation/error.h"
#include "platform/runtime/format.h"
#include "platform/runtime/strings.h"

namespace devices {

using automation::Variant;

namespace {
constexpr uint32_t E_POINTER_HR = 0x80004003u;
}  // namespace

// The identity text handed to the base is the same one that VerifyDevice looks for in the "ID?"
// reply.
MensorCPC6050::MensorCPC6050() : MensorCPC6000("MensorCPC6050", nullptr, "MENSOR,CPC6050") {}

MensorCPC6050::~MensorCPC6050() {
    // This class's own shut-down, before the CPC6000's destructor finds no
    // connection left to shut down. Its commands are bounded as the
    // CPC6000's are: a controller that is off must not hold the release.
    try {
        ShortBound bound(connection_);
        ShutDown();
    } catch (...) {
    }
    connection_.reset();
}

const automation::MemberTable* MensorCPC6050::Members() const {
    // Built on the first call and shared by all instances, so it must hold nothing that belongs to
    // one of them. The CalibrationDisabled setter passes an empty index, which leaves the active
    // channel as it is.
    static const automation::MemberTable table = [] {
        automation::MemberTableOf<MensorCPC6050> t;
        PressureMembers(t);
        t.Get("CalibrationDisabled", [](MensorCPC6050& o) { return Variant(o.CalibrationDisabled()); })
            .Let("CalibrationDisabled",
                 [](MensorCPC6050& o, const Variant& v) { o.SetCalibrationDisabled(Variant(), v.ToBoolean()); });
        return t.Table();
    }();
    return &table;
}

void MensorCPC6050::SetCommand(const std::string& value) {
    if (Initialize() != 0) return;
    ++exchange_;
    // The destructor lowers the count on each way out, also when Required or the connection
    // raises.
    struct Leave {
        int& n;
        ~Leave() { --n; }
    } leave{exchange_};
    Required();
    DropStaleReplies();
    connection_->SetCommand(value + "\r\n");
    // Reached only after the send came through: "CHAN?" leaves a reply open, "CHAN A" does not.
    awaitingReply_ = !value.empty() && value.back() == '?';
    tmrKeepAlive().Tag = "10";
    lastCommand_ = value;
}

// Index 1 and 2 of the reply are hex digits and the text starts at index 4. From " 3C Bad value"
// the digits give 3 * 16 + 12 = 60, raised as kMensorErrorBase + 60 with "Bad value". An empty
// reply, or no hex digit at index 1, gives 0 and raises nothing.
void MensorCPC6050::CheckForSystemError() {
    const std::string r = Ask("ERRORNO?");
    int n = 0;
    for (size_t i = 1; i < r.size() && i < 3; ++i) {
        const char c = r[i];
        if (!std::isxdigit(static_cast<unsigned char>(c))) break;
        n = n * 16 + (std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::toupper(c) - 'A' + 10);
    }
    if (n > 0)
        automation::Raise(kMensorErrorBase + static_cast<uint32_t>(n), ClassName(), r.size() > 4 ? r.substr(4) : "");
}

// Reading the two switches selects A and then B, so a first use leaves channel B active, even when
// it was SetCommand that brought it on.
int32_t MensorCPC6050::Initialize() {
    if (initialized_) return 0;
    if (!connection_)
        automation::Raise(communications::CONNERR_NOCONNECTION, ClassName(), "No connection established.");
    if (!VerifyDevice())
        Fail("There does not appear to be a Mensor CPC 6050 connected.\r\nIs it turned on?");
    initialized_ = connection_->Initialize() == 0;
    // A connection that reports not ready must not send the queries below
    // back into Initialize.
    if (!initialized_) return 0;
    tmrKeepAlive().SetEnabled(IsTcp(connection_));
    calA_ = CalibrationDisabled(Variant("A"));
    calB_ = CalibrationDisabled(Variant("B"));
    // Reached only when both reads came through; if either fails, ShutDown writes neither switch
    // back.
    calRead_ = true;
    return 0;
}

// Speaks to the connection directly, because SetCommand would enter Initialize and use the held
// connection, not the candidate. Without an argument the held one is tested.
bool MensorCPC6050::VerifyDevice(ConnectionPtr DeviceConnection) {
    ConnectionPtr c = DeviceConnection ? DeviceConnection : connection_;
    if (!c) automation::Raise(E_POINTER_HR, ClassName());
    if (auto serial = std::dynamic_pointer_cast<communications::SerialPort>(c)) {
        serial->SetRxTerminator("\r\n");
        // The commands carry their own CR LF, here and in SetCommand, so the port must add
        // nothing.
        serial->SetTxTerminator("");
    }
    c->SetCommand("ID?\r\n");
    const std::string r = c->Response();
    // The name has 14 characters and is compared from index 1, after one leading character, so a
    // shorter reply than 15 cannot match.
    return r.size() >= 15 && r.compare(1, 14, "MENSOR,CPC6050") == 0;
}

void MensorCPC6050::SetConnection(ConnectionPtr value) {
    if (value == connection_) return;
    tmrKeepAlive().Tag = "10";
    tmrKeepAlive().SetEnabled(false);
    if (value) {
        if (!VerifyDevice(value)) FailWrongDevice(value);
        const bool up = value->Initialized();
        if (IsTcp(value)) tmrKeepAlive().SetEnabled(up);
        initialized_ = up;
    } else {
        initialized_ = false;
    }
    // The remembered switches belong to the previous controller and must not be written to the
    // next one.
    calRead_ = false;
    connection_ = std::move(value);
    PropertyChanged("Connection");
}

// ---- channels

Variant MensorCPC6050::ActiveChannel() {
    ClearErrorQueue();
    return Variant(Ask("CHAN?"));
}

// The index is compared trimmed and in upper case but sent as given: "a" goes out as "CHAN a" and
// is held against "A" on the read-back. An empty index only clears the error queue, and a name
// other than A or B raises before anything is sent.
void MensorCPC6050::SetActiveChannel(const Variant& value) {
    const bool given = !(value.IsEmpty() || value.IsNull() || value.IsNothing());
    const std::string wanted = given ? Upper(rt::Trim(value.ToString())) : std::string();
    if (!wanted.empty() && wanted != "A" && wanted != "B") InvalidArgument();
    ClearErrorQueue();
    if (wanted.empty()) return;
    // Must be read before the switch, since it is what a refusal goes back to.
    const std::string previous = ActiveChannel().ToString();
    SetCommand("CHAN " + value.ToString());
    CheckForSystemError();
    if (ActiveChannel().ToString() == wanted) return;
    // Refused: back to the channel that was active, once, and the member that
    // asked must not act on a channel it did not ask for.
    const std::string back = Upper(rt::Trim(previous));
    if (back == "A" || back == "B") {
        ClearErrorQueue();
        SetCommand("CHAN " + previous);
        CheckForSystemError();
    }
    InvalidArgument();
}

void MensorCPC6050::SelectChannel(const Variant& Index) { SetActiveChannel(Index); }

// Gives a value or raises, so the callers here dereference the result unchecked.
std::optional<std::string> MensorCPC6050::Query(const Variant& Index, const std::string& q) {
    SelectChannel(Index);
    return Ask(q);
}

void MensorCPC6050::Setting(const Variant& Index, const std::string& s) {
    SelectChannel(Index);
    SetCommand(s);
    CheckForSystemError();
}

// ---- members

bool MensorCPC6050::AutoRanging(const Variant& Index) {
    const std::string w = Upper(rt::Trim(*Query(Index, "AUTORANGE?")));
    return w == "YES" || w == "ON";
}

bool MensorCPC6050::CalibrationDisabled(const Variant& Index) {
    return Upper(rt::Trim(*Query(Index, "CALDISABLE?"))) == "YES";
}

// Leaves calA_ and calB_ alone: ShutDown goes back to the states found by Initialize, not to the
// last ones set.
void MensorCPC6050::SetCalibrationDisabled(const Variant& Index, bool value) {
    Setting(Index, std::string("CALDISABLE ") + (value ? "YES" : "NO"));
}

bool MensorCPC6050::DifferentialMode(const Variant& Index) {
    return Upper(Query(Index, "PTYPE?")->substr(0, 5)) == "GAUGE";
}

void MensorCPC6050::Halt() {
    Vent(Variant("A"));
    Vent(Variant("B"));
}

bool MensorCPC6050::IsReZeroing(const Variant& Index) { return *Query(Index, "AUTOZERO?") != "0,0,0,0"; }

bool MensorCPC6050::IsBusy() {
    if (!connection_) return false;
    const std::string previous = ActiveChannel().ToString();
    bool busy = false;
    try {
        busy = IsReZeroing(Variant("A"));
        // The call stands left of || so that it runs even when channel A is busy already; the
        // other way round it would be skipped.
        busy = IsReZeroing(Variant("B")) || busy;
        busy = !PressureIsSet(Variant("A")) || busy;
        busy = !PressureIsSet(Variant("B")) || busy;
    } catch (...) {
        // The caller hears of the failure, with the channel put back first.
        try {
            SetActiveChannel(Variant(previous));
        } catch (...) {
        }
        throw;
    }
    SetActiveChannel(Variant(previous));
    return busy;
}

// The channel is named in the query itself ("b" gives "B?"), so the active channel does not
// change. A blank index sends a plain "?".
double MensorCPC6050::Pressure(const Variant& Index) {
    std::string q = "?";
    if (Given(Index) && !rt::Trim(Index.ToString()).empty()) q = ChannelOf(Index, true) + "?";
    ClearErrorQueue();
    return Number(q);
}

// The controller takes the window in percent of the span. A tolerance of -0.5 with limits 1000
// apart gives 0.05, sent as "STABLEWIN 0.05"; a span of 0 sends no setting.
void MensorCPC6050::SetPressureTolerance(const Variant& Index, double value) {
    CheckFinite(value);
    SelectChannel(Index);
    const double lo = Number("LOWERLIMIT?");
    const double hi = Number("UPPERLIMIT?");
    const double span = hi - lo;
    if (span == 0) return;
    std::string pct = rt::Format(std::fabs(value / span * 100), "0.######");
    // A whole number such as 1 can be formatted as "1." and must go out as "1".
    if (!pct.empty() && pct.back() == '.') pct.pop_back();
    SetCommand("STABLEWIN " + pct);
    CheckForSystemError();
}

double MensorCPC6050::ReferencePressure(const Variant& Index) { return Leading(*Query(Index, "TARE?")); }

void MensorCPC6050::ReZero(const Variant& Index) {
    if (!DifferentialMode(Index)) return;
    // Also selects the channel again, so the AUTOZERO below reaches the one that was asked for.
    SetCalibrationDisabled(Index, false);
    SetCommand("AUTOZERO");
    CheckForSystemError();
}

int32_t MensorCPC6050::SetValves(const Variant& Valves) {
    if (!Valves.IsEmpty() && !Valves.IsNull()) NotImplemented();
    for (const char* c : {"A", "B"}) {
        SetActiveChannel(Variant(c));
        SetCommand("STANDBY");
    }
    return 0;
}

// The steps fail separately, so a channel that cannot be vented does not keep the switches from
// being restored. Disconnecting comes last because the others need the line.
void MensorCPC6050::ShutDown() {
    try {
        Halt();
    } catch (...) {
    }
    // Only states read from this controller go back to it: writing the
    // defaults of switches never read would clear a switch the operator set.
    if (calRead_) {
        try {
            SetCalibrationDisabled(Variant("A"), calA_);
        } catch (...) {
        }
        try {
            SetCalibrationDisabled(Variant("B"), calB_);
        } catch (...) {
        }
    }
    try {
        if (ConnectionPtr c = Connection()) c->Disconnect();
    } catch (...) {
    }
}

}  // namespace devices
