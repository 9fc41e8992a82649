/*
 * Drives an oven controller by short text codes over serial, GPIB or TCP/IP connections. Readings
 * go through Query and actions through Order; both empty the controller's error queue first and
 * check it afterwards, so an error found at the end belongs to the exchange just made. Below them
 * SetCommand frames the text and ReadReply removes the framing again, which matters on serial
 * ports only. The prefix setting and the port's multi-drop address must therefore not change
 * between a command and its reply. VerifyDevice works outside these paths and leaves the record of
 * the last command alone.
 */
#include <cmath>

#include "communications/GpibDevice.h"
#include "communications/SerialPort.h"
#include "communications/TcpIp.h"
#include "devices/chambers/Chambers.h"
#include "devices/chambers/chamber_members.h"
#include "platform/automation/error.h"
#include "platform/automation/registry.h"
#include "platform/runtime/format.h"

AUTOMATION_REGISTER_CLASS(devices::PROGID_THERMOTRON2800, devices::Thermotron2800Oven)

namespace devices {

using automation::Variant;
using communications::SerialPort;

namespace {

// The error number for replies whose multi-drop framing is missing or names another address.
constexpr uint32_t MULTIDROP_HR = 0x8000FFFFu;
const char kPrefix = static_cast<char>(255);

// The position in the table is the controller's error code, so entries must keep their order.
// Index 0 means no error, and index 7 is the invalid run command that SetTemperature looks for.
const char* const k2800CodeTexts[28] = {
    "",
    "Input buffer overflow.  The 2800 can hold up to 100 characters.",
    "Illegal GPIB GET (group execute trigger) command.  The 2800 must be in the stop mode before it may execute "
    "the trigger command.",
    "No program to run for trigger command.  The 2800 will try to run program 1; it must exist.",
    "GPIB bus error.",
    "Serial interface input line error.",
    "Invalid primary command.  The 2800 could not parse the first letter of the command.  The allowed primary "
    "commands are R, S, H, D, L, I, P, C.",
    "Invalid run command.",
    "Invalid stop command.  The 2800 was not in run or hold mode.",
    "Invalid hold command.  The 2800 must be in run program mode to execute the hold command.",
    "Invalid dump command.  The primary command D was followed by an illegal secondary command.",
    "Invalid load command.  The primary command L was followed by an illegal secondary command.",
    "Data out of range.  The numeric data sent with the load command is out of the limits allowable for that "
    "command.",
    "Output buffer overflow.  The 2800 output buffer has been filled up.",
    "Not in stop mode for DPM command.",
    "Program requested in DPM command does not exist.",
    "Illegal load program memory command.  The 2800 must be in stop mode to execute this command.",
    "Insufficient interval space available for number specified in LPMp,i command.",
    "Error in program memory sent with LPI command.  The data sent with the command must be exactly the data "
    "previously received from a Dump command.",
    "The test that was loaded using the LPI0 command has the wrong configuration code.",
    "Invalid program number specified in the LPM or DPM command.  Numbers 1 through 10 are valid.",
    "Invalid program number in LPI command.  The intervals must be sent in sequence, and must not exceed the "
    "number sent with the LPM command.  Interval numbers from 0 to 127 are valid.",
    "Number of intervals specified in the LPM command does not match number of intervals in program.",
    "Command not allowed in current operating mode.",
    "Error in number format.",
    "Channel not present.",
    "2800 detected a RAM failure while running or attempting to run.",
    "Real time clock not present for a LRT or DRT command.",
};

// Addresses 0 to 127 are real ones. Any other value, by convention -1, means that the line is used
// without addressing.
bool Addressed(int32_t a) { return a >= 0 && a <= 127; }

// The code of a "DEC" reply: the nearest whole number, its low five bits.
// A reply that holds no number is no code: it raises.
int CodeOf(const std::string& reply, const std::string& source) {
    // Masking maps 39 to 7 and 32 to 0. The result lies between 0 and 31, which is four codes more
    // than the text table covers.
    return chamber::RoundEven(chamber::Leading(reply, source)) & 31;
}

}  // namespace

Thermotron2800Oven::Thermotron2800Oven() : ChamberFrame("Thermotron2800Oven", true) {}

// The bound is set up before ShutDown and lives until after it, so it covers the stop exchange and
// the disconnect. Errors are swallowed, since none may leave a destructor.
Thermotron2800Oven::~Thermotron2800Oven() {
    try {
        ShortBound bound(connection_);
        ShutDown();
    } catch (...) {
    }
}

// Built once, on the first call, and shared by all objects. A multi-drop address set by name is
// rounded to a whole number before the setter sees it.
const automation::MemberTable* Thermotron2800Oven::Members() const {
    static const automation::MemberTable table = [] {
        using T = Thermotron2800Oven;
        automation::MemberTableOf<T> t;
        TemperatureMembers(t)
            .Get("AlarmStatus", [](T& o) { return Variant(o.AlarmStatus()); })
            .Get("Status", [](T& o) { return Variant(o.Status()); })
            .Get("MultiDropAddress", [](T& o) { return Variant(o.MultiDropAddress()); })
            .Let("MultiDropAddress", [](T& o, const Variant& v) { o.SetMultiDropAddress(chamber::RoundEven(v.ToDouble())); })
            .Get("UsePrefixProtocol", [](T& o) { return Variant(o.UsePrefixProtocol()); })
            .Let("UsePrefixProtocol", [](T& o, const Variant& v) { o.SetUsePrefixProtocol(v.ToBoolean()); });
        return t.Table();
    }();
    return &table;
}

// ---- framing

std::string Thermotron2800Oven::FormatCommand(const std::string& text, bool prefix, const ConnectionPtr& c) const {
    // This check comes first because a null connection would fail the cast below and pass for one
    // that needs no framing.
    if (!c) automation::Raise(communications::CONNERR_NOCONNECTION, ClassName(), "No connection established.");
    auto port = std::dynamic_pointer_cast<SerialPort>(c);
    if (!port) return text;
    std::string head;
    // The prefix byte comes first, then the pound sign and the address, then the text. ReadReply
    // counts its positions in this same order, so the two have to change together.
    if (prefix) head += kPrefix;
    const int32_t a = port->MultiDropAddress();
    if (Addressed(a)) {
        head += '#';
        // The address travels as a single raw byte, not as digits. Address 0 puts a zero byte into
        // the frame, so the frame must be handled by its length and not as a C string.
        head += static_cast<char>(a);
    }
    return head + text;
}

std::string Thermotron2800Oven::ReadReply(bool prefix, ConnectionPtr c) {
    // A null argument stands for the object's own connection.
    if (!c) c = connection_;
    if (!c) automation::Raise(communications::CONNERR_NOCONNECTION, ClassName(), "No connection established.");
    auto port = std::dynamic_pointer_cast<SerialPort>(c);
    if (!port) return c->Response();
    // The reply is taken off the line whatever it holds, so the next
    // command's reply is the next one read; a silent controller ends as the
    // port's time-out. One framed for another address is nobody's answer
    // here: it is dropped and raised, never read as this command's.
    const std::string r = port->Response();
    const int32_t a = port->MultiDropAddress();
    // The index of the first byte after the prefix. The prefix byte is skipped by position,
    // without comparing its value.
    size_t start = prefix ? 1 : 0;
    if (Addressed(a)) {
        // The length is tested before the byte is looked at, so an empty or cut-off reply ends as
        // an error and not as a read past the end.
        if (r.size() <= start || r[start] != '#') {
            // The line is marked before raising, since nothing after the raise would run.
            LineUnsettled();
            automation::Raise(MULTIDROP_HR, ClassName(), "Expected pound sign character in multi-drop addressing mode.");
        }
        if (r.size() <= start + 1 || r[start + 1] != static_cast<char>(a)) {
            LineUnsettled();
            automation::Raise(MULTIDROP_HR, ClassName(),
                              "The reply was framed for another multi-drop address: \"" + Printable(r) + "\".");
        }
        start += 2;
    }
    // With the prefix on and address 5, the reply FF # 05 25.0 has its start moved from 1 to 3,
    // which leaves "25.0". A reply holding nothing beyond its framing gives an empty string.
    return r.size() > start ? r.substr(start) : std::string();
}

void Thermotron2800Oven::DiscardTcpIpReply(const ConnectionPtr& c) {
    // Over TCP/IP a command that asks for nothing is answered as well, and that answer has to be
    // read off or it would be taken for the next reply. On other connections this does nothing. It
    // must not follow a dump command, whose answer is wanted.
    if (auto t = std::dynamic_pointer_cast<communications::TcpIp>(c)) t->Response();
}

void Thermotron2800Oven::SetCommand(const std::string& value) {
    // The frame is made first, so a missing connection raises before the line is touched.
    const std::string frame = FormatCommand(value, prefix_, connection_);
    SettleLine(connection_);
    connection_->SetCommand(frame);
    // The dumps are answered: until the answer is read, the line is this
    // exchange's.
    awaiting_ = !value.empty() && value[0] == 'D';
    RestartCountdown();
    // What is remembered is the plain text without prefix or address, and only after it was sent.
    lastCommand_ = value;
}

std::string Thermotron2800Oven::Response() {
    // Cleared before the read, so a read that fails does not leave the line marked as still
    // waiting for an answer.
    awaiting_ = false;
    lastResponse_ = ReadReply(prefix_, connection_);
    RestartCountdown();
    return lastResponse_;
}

// ---- error codes

void Thermotron2800Oven::RaiseCode(int code) const {
    // Codes 28 to 31 have no entry in the table and get a text with the number in it. The code is
    // added to the base, so callers can recognise a particular error by its number.
    const std::string text = code < 28 ? k2800CodeTexts[code] : "Unknown error code " + std::to_string(code) + " found.";
    automation::Raise(chamber::kErrorBase + static_cast<uint32_t>(code), ClassName(), text);
}

void Thermotron2800Oven::ClearErrorQueue() {
    // A controller that never reports 0 would keep this asking for ever: the
    // rounds are bounded and the code still reported is raised.
    int code = 0;
    // Each round asks for one code, and a code other than 0 is dropped and asked for again, until
    // the controller reports none or the rounds run out.
    for (int round = 0; round < kClearRounds; ++round) {
        SetCommand("CB");
        DiscardTcpIpReply(connection_);
        SetCommand("DEC");
        const std::string r = Response();
        code = CodeOf(r, ClassName());
        // Both tests are needed, because the code is only the low five bits: a reply of 32 gives
        // code 0 although it is not zero.
        if (code == 0 && chamber::Leading(r, ClassName()) == 0) return;
    }
    // When the last reply was not zero but its code was, 31 is raised in its place, so that the
    // failure does not look like "no error".
    RaiseCode(code == 0 ? 31 : code);
}

// Unlike ClearErrorQueue, this asks just once and raises the code it finds, so the queue should
// have been emptied before the command being checked.
void Thermotron2800Oven::CheckForSystemError() {
    if (!connection_) automation::Raise(communications::CONNERR_NOCONNECTION, ClassName(), "No connection established.");
    if (auto g = std::dynamic_pointer_cast<communications::GpibDevice>(connection_)) g->ResponseByte();
    SetCommand("CB");
    DiscardTcpIpReply(connection_);
    SetCommand("DEC");
    const int code = CodeOf(Response(), ClassName());
    if (code != 0) RaiseCode(code);
}

// ---- the two exchange patterns

std::string Thermotron2800Oven::Query(const std::string& code) {
    // Old errors are cleared first so that they are not blamed on this reading. The reply is kept
    // until the check has passed; if the check raises, the caller never sees it.
    ClearErrorQueue();
    SetCommand("CB");
    DiscardTcpIpReply(connection_);
    SetCommand(code);
    const std::string r = Response();
    CheckForSystemError();
    return r;
}

void Thermotron2800Oven::Order(const std::string& code) {
    ClearErrorQueue();
    SetCommand(code);
    DiscardTcpIpReply(connection_);
    // After the "I" command the connection is cleared as well, before the error check starts a new
    // exchange on it.
    if (code == "I") connection_->Clear();
    CheckForSystemError();
}

// ---- members

int32_t Thermotron2800Oven::AlarmStatus() {
    // The number at the start of the reply is taken and rounded to a whole one; a reply without a
    // number raises.
    return Wrapped("AlarmStatus (read) property", [&] { return chamber::RoundEven(chamber::Leading(Query("DAL"), ClassName())); });
}

int32_t Thermotron2800Oven::Status() {
    return Wrapped("Status (read) property", [&] { return chamber::RoundEven(chamber::Leading(Query("DST"), ClassName())); });
}

double Thermotron2800Oven::Humidity() {
    return Wrapped("Humidity (read) property", [&] { return chamber::Leading(Query("D2V"), ClassName()); });
}

double Thermotron2800Oven::Temperature() {
    return Wrapped("Temperature (read) property", [&] { return chamber::Leading(Query("D1V"), ClassName()); });
}

double Thermotron2800Oven::TemperatureSetPoint() {
    return Wrapped("TemperatureSetPoint (read) property", [&] { return chamber::Leading(Query("D1S"), ClassName()); });
}

std::string Thermotron2800Oven::ModelNumber() {
    // The identification reads like 2800-V3.1: its first four characters are the model, and what
    // follows the six characters "2800-V" is the revision, here 3.1.
    return Wrapped("ModelNumber (read) property", [&] { return chamber::TrimLineEnds(Query("DID")).substr(0, 4); });
}

std::string Thermotron2800Oven::Revision() {
    return Wrapped("Revision (read) property", [&] {
        const std::string r = chamber::TrimLineEnds(Query("DID"));
        // A reply of six characters or fewer carries no revision. The test is also what keeps
        // substr from raising on a short one.
        return r.size() > 6 ? r.substr(6) : std::string();
    });
}

void Thermotron2800Oven::Halt() {
    // A controller that is neither running nor holding can refuse this with code 8, which reaches
    // the caller as an error.
    Wrapped("Halt", [&] { Order("S"); });
}

void Thermotron2800Oven::Reset() {
    Wrapped("Reset", [&] { Order("I"); });
}

void Thermotron2800Oven::SetTemperatureSetPoint(double value) {
    // The pattern writes a point whatever the locale: the controller's own.
    Wrapped("TemperatureSetPoint (write) property", [&] {
        chamber::CheckFinite(value, ClassName());
        // One decimal is sent, so 25 becomes L1S25.0.
        Order("L1S" + rt::Format(value, "#.0"));
    });
}

void Thermotron2800Oven::SetTemperature(double value) {
    Wrapped("Temperature (write) property", [&] {
        // Checked before the mode is asked for, so an unusable value neither stops the oven nor
        // sends anything.
        chamber::CheckFinite(value, ClassName());
        try {
            // An oven already in manual run just gets the new set point. In any other mode it is
            // stopped first, then given the set point, and only then started, so it does not start
            // towards an old one.
            if ((Status() & THERM_OPERATINGMODE) != THERM_OM_RUNMANUAL) Halt();
            SetTemperatureSetPoint(value);
            // This goes to Order directly, so a refusal arrives below with the number RaiseCode
            // gave it, the base plus 7. Any other error is passed on.
            Order("RM");
        } catch (...) {
            // The controller's "invalid run command" ends the setting quietly.
            if (static_cast<uint32_t>(automation::CurrentError().Number()) != chamber::kErrorBase + 7) throw;
        }
    });
}

// The limit itself counts as reached: with a set point of 25 and a tolerance of 1, a reading of
// 24.0 is set. Both values are read from the controller, each in a full exchange with its own
// error checks.
bool Thermotron2800Oven::TemperatureIsSet() {
    const double sp = TemperatureSetPoint();
    const double t = Temperature();
    return std::fabs(sp - t) <= tolerance_;
}

void Thermotron2800Oven::SetTemperatureTolerance(double value) {
    chamber::CheckFinite(value, ClassName());
    // The sign is dropped, so -2 is stored as 2. The comparison with the old value comes after
    // that, and setting -2 over 2 raises no event.
    const double v = std::fabs(value);
    if (v == tolerance_) return;
    tolerance_ = v;
    PropertyChanged("TemperatureTolerance");
}

// The setting applies from the next frame on, to what is sent as well as to how replies are cut.
void Thermotron2800Oven::SetUsePrefixProtocol(bool value) {
    if (value == prefix_) return;
    prefix_ = value;
    PropertyChanged("UsePrefixProtocol");
}

void Thermotron2800Oven::SetSerialNumber(const std::string& value) {
    if (value == serialNumber_) return;
    serialNumber_ = value;
    PropertyChanged("SerialNumber");
}

// The address belongs to the serial port and is not stored here. -1 is the answer for other
// connections, for no connection, and for a port without a usable address.
int32_t Thermotron2800Oven::MultiDropAddress() {
    auto port = std::dynamic_pointer_cast<SerialPort>(connection_);
    if (!port) return -1;
    const int32_t a = port->MultiDropAddress();
    return Addressed(a) ? a : -1;
}

void Thermotron2800Oven::SetMultiDropAddress(int32_t value) {
    auto port = std::dynamic_pointer_cast<SerialPort>(connection_);
    if (!port) return;
    // Values outside 0 to 127 switch addressing off. An error from the port is passed over, and
    // the change of the connection is announced all the same.
    automation::ResumeNext([&] { port->SetMultiDropAddress(Addressed(value) ? value : -1); });
    PropertyChanged("Connection");
}

std::optional<std::string> Thermotron2800Oven::AddressingText() {
    // The mark appears only when the prefix is really sent, which takes both the setting and a
    // serial port. Otherwise the text is empty, but there is still a value.
    return std::string(prefix_ && std::dynamic_pointer_cast<SerialPort>(connection_) ? "[FF]" : "");
}

ConnectionPtr Thermotron2800Oven::Connection() {
    // Reading the property already raises the change event, before the connection is handed out.
    PropertyChanged("Connection");
    return connection_;
}

void Thermotron2800Oven::SetConnection(ConnectionPtr value) {
    Wrapped("Connection (write) property", [&] { ChamberFrame::SetConnection(std::move(value)); });
}

bool Thermotron2800Oven::VerifyDevice(ConnectionPtr DeviceConnection) {
    return VerifyDevice(std::move(DeviceConnection), Variant());
}

// An empty variant means the object's own prefix setting. Any failure, from a missing connection
// to a time-out, counts as "not this device" and gives false, never an error.
bool Thermotron2800Oven::VerifyDevice(ConnectionPtr DeviceConnection, const Variant& UsePrefixProtocol) {
    try {
        const bool prefix = UsePrefixProtocol.IsEmpty() ? prefix_ : UsePrefixProtocol.ToBoolean();
        ConnectionPtr c = DeviceConnection ? DeviceConnection : connection_;
        if (!c) return false;
        // The commands go straight to the connection and not through SetCommand, so a connection
        // other than the object's own can be probed, and the last command and the countdown stay
        // as they were.
        c->SetCommand(FormatCommand("CB", prefix, c));
        DiscardTcpIpReply(c);
        c->SetCommand(FormatCommand("DID", prefix, c));
        const std::string r = ReadReply(prefix, c);
        // A reply shorter than six characters compares unequal, so it is simply not a match.
        return r.compare(0, 6, "2800-V") == 0;
    } catch (...) {
        return false;
    }
}

int32_t Thermotron2800Oven::Initialize() {
    return Wrapped("Initialize", [&] {
        if (!connection_)
            automation::Raise(communications::CONNERR_NOCONNECTION, ClassName(), "No connection established.");
        const int32_t r = connection_->Initialize();
        // Only a result of 0 counts as success. With any other, the controller is not reset and
        // the result is passed back for the caller to judge.
        if (r == 0) {
            RestartCountdown();
            // The keep-alive timer runs for TCP connections only, and is switched off when the
            // object has moved to another kind.
            tmrKeepAlive()->SetEnabled(IsTcp(connection_));
            Reset();
        }
        return r;
    });
}

void Thermotron2800Oven::ShutDown() {
    // The two steps are guarded separately, so an oven that cannot be stopped is still
    // disconnected. Without a connection the stop raises and is passed over too.
    automation::ResumeNext([&] { Halt(); });
    if (connection_) automation::ResumeNext([&] { connection_->Disconnect(); });
}

// The reply is of no interest but must be read, or it would be taken for the answer to the next
// command. The exchange also replaces the last command and last response.
void Thermotron2800Oven::KeepAliveQuery() {
    SetCommand("DID");
    Response();
}

// ---- the property bag

void Thermotron2800Oven::InitProperties() {
    // The fields are set directly, so no change events are raised and nothing is sent.
    connection_.reset();
    prefix_ = false;
    tolerance_ = 1.0;
    serialNumber_.clear();
    lastCommand_.clear();
    lastResponse_.clear();
}

void Thermotron2800Oven::ReadProperties(const automation::PropertyBag& bag) {
    using automation::ResumeNext;
    // Each entry is guarded on its own, so one that cannot be converted leaves its field unchanged
    // and the rest are still read. The prefix has to be restored before the verification at the
    // end, which uses it to frame its commands.
    ResumeNext([&] { prefix_ = bag.ReadProperty("UsePrefixProtocol", Variant(false)).ToBoolean(); });
    ResumeNext([&] { tolerance_ = std::fabs(bag.ReadProperty("TemperatureTolerance", Variant(1.0)).ToDouble()); });
    ResumeNext([&] {
        connection_ = bag.ReadProperty("Connection", Variant::Nothing()).ToObjectAs<communications::Connection>();
    });
    ResumeNext([&] { serialNumber_ = bag.ReadProperty("SerialNumber", Variant("")).ToString(); });
    // The restored connection is kept only if a 2800 answers on it, so loading causes traffic and
    // an oven that is switched off ends up without a connection.
    if (connection_ && !VerifyDevice()) connection_.reset();
}

void Thermotron2800Oven::WriteProperties(automation::PropertyBag& bag) {
    using automation::ResumeNext;
    // Values equal to the default in the last argument are left out, and one entry that fails does
    // not keep the others from being written.
    ResumeNext([&] { bag.WriteProperty("UsePrefixProtocol", Variant(prefix_), Variant(false)); });
    ResumeNext([&] { bag.WriteProperty("TemperatureTolerance", Variant(tolerance_), Variant(1.0)); });
    ResumeNext([&] {
        bag.WriteProperty("Connection", Variant(std::shared_ptr<automation::Object>(connection_)), Variant::Nothing());
    });
    ResumeNext([&] { bag.WriteProperty("SerialNumber", Variant(serialNumber_), Variant("")); });
}

}  // namespace devices
