/*
 * Drives a temperature chamber with short text commands over a serial line, GPIB or TCP. Members
 * build a command such as "SETP1,25" and pass it to Ask or Setting, which empty the controller's
 * error queue first; SetCommand then frames and sends it, and ReadFrom picks the way to read the
 * answer from the type of connection. An adopted TCP connection is event driven: its handlers fill
 * rx_ while a read polls, and a closed one is replaced on the spot. Terminator, prefix and
 * acknowledgement settings belong before SetConnection, whose identity check already uses the
 * framing.
 */
#include <cmath>
#include <iterator>

#include "communications/GpibDevice.h"
#include "communications/SerialPort.h"
#include "communications/TcpIp.h"
#include "devices/chambers/Chambers.h"
#include "devices/chambers/chamber_members.h"
#include "netrova/TcpIp.h"
#include "platform/automation/error.h"
#include "platform/automation/registry.h"
#include "platform/runtime/numtext.h"
#include "platform/system/clock.h"

AUTOMATION_REGISTER_CLASS(devices::PROGID_THERMOTRON3200, devices::Thermotron3200Oven)

namespace devices {

using automation::Variant;
using communications::SerialPort;

namespace {

constexpr uint32_t NO_CONNECTION_HR = 0x80041107u;
constexpr uint32_t WRONG_DEVICE_HR = 0x80070057u;

// The index is the controller's code; 0 means no error and has no text. The table's size also
// decides which acknowledgements ReadAcknowledgement takes for refusals, and RaiseCode repeats the
// upper limit as 19, so a new entry needs both kept in step.
const char* const k3200CodeTexts[20] = {
    "",
    "Serial interface error.",
    "Input buffer overflow.",
    "Output buffer overflow.",
    "Unidentified command.",
    "Number parse error.",
    "Value loaded was too high.",
    "Value loaded was too low.",
    "Incorrect channel number.",
    "Bad command syntax.",
    "Illegal program number.",
    "Illegal interval number sequence.",
    "Not enough program memory.",
    "Illegal stop command.",
    "Illegal hold command.",
    "Illegal run manual command.",
    "Incorrect operating mode.",
    "Run program error.",
    "Resume command error.",
    "Options not configured.",
};

bool EndsWith(const std::string& s, const std::string& t) {
    // The size test comes first because the subtraction is unsigned and would wrap for a short
    // text. An empty ending matches everything, which is why callers check for an empty terminator
    // beforehand.
    return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

// A serial port's address when it is addressed (0 to 127).
std::optional<int32_t> AddressOf(SerialPort& port) {
    const int32_t a = port.MultiDropAddress();
    if (a >= 0 && a <= 127) return a;
    return std::nullopt;
}

// Carries over the host and port alone. WriteProperties uses it to store a plain connection in
// place of the event-driven one.
std::shared_ptr<communications::TcpIp> PlainCopy(communications::TcpIp& from) {
    auto t = automation::CreateObjectAs<communications::TcpIp>("Communications.TcpIp");
    t->SetRemoteHost(from.RemoteHost());
    t->SetRemotePort(from.RemotePort());
    return t;
}

}  // namespace

Thermotron3200Oven::Thermotron3200Oven() : ChamberFrame("Thermotron3200Oven", true) { lenientTick_ = true; }

Thermotron3200Oven::~Thermotron3200Oven() {
    // The wait for replies is shortened before ShutDown, which sends commands and reads answers: a
    // chamber that has gone silent must not hold up the release of the object. ResumeNext keeps
    // errors from leaving the destructor.
    replyMs_ = ShortBound::kMilliseconds;
    {
        ShortBound bound(connection_);
        automation::ResumeNext([&] { ShutDown(); });
    }
    // The event handlers hold a bare pointer to this object, so their subscriptions have to end
    // before it does.
    ReleaseEventDriven();
    retired_.clear();
}

const automation::MemberTable* Thermotron3200Oven::Members() const {
    // Built once, on the first call, and shared by the instances; the handlers therefore take the
    // object as an argument and capture none.
    static const automation::MemberTable table = [] {
        using T = Thermotron3200Oven;
        using V = std::vector<Variant>;
        automation::MemberTableOf<T> t;
        // An index that is left out means 1.
        auto idx = [](V& a) { return a.empty() ? 1 : chamber::RoundEven(a[0].ToDouble()); };
        TemperatureMembers(t)
            .Method("AlarmStatus", [idx](T& o, V& a) { return Variant(o.AlarmStatus(idx(a))); })
            .Method("Deviation", [idx](T& o, V& a) { return Variant(o.Deviation(idx(a))); })
            .Method("ProcessVariable", [idx](T& o, V& a) { return Variant(o.ProcessVariable(idx(a))); })
            .Method("SetPoint", [idx](T& o, V& a) { return Variant(o.SetPoint(idx(a))); })
            .Get("Status", [](T& o) { return Variant(o.Status()); })
            .Get("SendAcknowledgement", [](T& o) { return Variant(o.SendAcknowledgement()); })
            .Let("SendAcknowledgement", [](T& o, const Variant& v) { o.SetSendAcknowledgement(v.ToBoolean()); })
            .Get("Terminator", [](T& o) { return Variant(o.Terminator()); })
            .Let("Terminator", [](T& o, const Variant& v) { o.SetTerminator(chamber::RoundEven(v.ToDouble())); })
            .Get("UsePrefixProtocol", [](T& o) { return Variant(o.UsePrefixProtocol()); })
            .Let("UsePrefixProtocol", [](T& o, const Variant& v) { o.SetUsePrefixProtocol(v.ToBoolean()); });
        return t.Table();
    }();
    return &table;
}

void Thermotron3200Oven::NoConnection() const {
    automation::Raise(NO_CONNECTION_HR, ClassName(), "No connection established.");
}

// ---- by name: unwrapped, values as given

Variant Thermotron3200Oven::Property(const std::string& Name) {
    return instrumentation::PropertyByName(*this, Name);
}

void Thermotron3200Oven::SetProperty(const std::string& Name, const Variant& value) {
    const automation::MemberTable* t = Members();
    const automation::Member* m = t->Find(Name);
    if (!m || !m->let)
        automation::Raise(automation::MEMBER_NOT_FOUND_HR, ClassName(), "Object doesn't support this property or method");
    // Numbers reach the handler as doubles, whatever numeric type the caller used; an empty value
    // is passed on unchanged and not turned into a number.
    m->let(*this, value.IsNumeric() && !value.IsEmpty() ? Variant(value.ToDouble()) : value);
}

// ---- the link

std::string Thermotron3200Oven::T() const {
    // THERM_TERM_LASTINPUT works like CR. A value outside the four gives an empty text, and Frame
    // and ReadFrom then leave the serial port's own terminators as they are.
    switch (terminator_) {
        case THERM_TERM_LASTINPUT:
        case THERM_TERM_CR: return "\r";
        case THERM_TERM_LF: return "\n";
        case THERM_TERM_CRLF: return "\r\n";
        default: return "";
    }
}

// On a serial port the terminator is handed to the port and the text gets a header; on other
// connections the terminator is appended to the text. With the prefix on and address 5, "IDEN?" is
// preceded by the bytes FF, "#" and 05; over GPIB with CR it becomes "IDEN?\r".
std::string Thermotron3200Oven::Frame(const std::string& text, const ConnectionPtr& c) {
    if (auto port = std::dynamic_pointer_cast<SerialPort>(c)) {
        std::string head;
        if (prefix_) head += static_cast<char>(255);
        if (auto a = AddressOf(*port)) {
            head += '#';
            // The address travels as one raw byte, not as digits: 65 is sent as the character "A".
            head += static_cast<char>(*a);
        }
        if (!T().empty()) port->SetTxTerminator(T());
        return head + text;
    }
    return text + T();
}

void Thermotron3200Oven::RefuseNested() const {
    // reading_ is above zero while ReadFrom is at work. A handler that sent a command at that
    // moment would empty rx_ under the waiting read and mix two exchanges.
    if (reading_ > 0)
        automation::RaiseFail(ClassName(), "The controller is busy with another exchange; try again when it has answered.");
}

void Thermotron3200Oven::SetCommand(const std::string& value) {
    RefuseNested();
    if (!connection_) NoConnection();
    // What is left of an earlier reply must not be taken for the answer to this command.
    rx_.clear();
    // No read is under way here, so the subscriptions that OnClosed set aside can be let go.
    retired_.clear();
    // The local copy keeps framing and sending on one connection, since OnClosed may replace
    // connection_.
    ConnectionPtr c = connection_;
    SettleLine(c);
    c->SetCommand(Frame(value, c));
    // Queries are answered, and with acknowledgements every other command
    // too: until the answer is read, the line is this exchange's.
    awaiting_ = ack_ || (!value.empty() && value.back() == '?');
    RestartCountdown();
    // Holds the text without its frame, and is reached only when sending did not raise.
    lastCommand_ = value;
}

std::string Thermotron3200Oven::Response() {
    RefuseNested();
    if (!connection_) NoConnection();
    // Cleared before the read, so that a read that fails does not leave the driver waiting for an
    // answer. lastResponse_ keeps its old text in that case.
    awaiting_ = false;
    lastResponse_ = ReadFrom(connection_);
    RestartCountdown();
    return lastResponse_;
}

std::string Thermotron3200Oven::ReadFrom(const ConnectionPtr& c) {
    ++reading_;
    // The destructor lowers the count on each way out, exceptions included; otherwise one time-out
    // would make RefuseNested turn down every later command.
    struct Leave {
        int& n;
        ~Leave() { --n; }
    } leave{reading_};
    if (auto port = std::dynamic_pointer_cast<SerialPort>(c)) {
        if (!T().empty()) port->SetRxTerminator(T());
        auto a = AddressOf(*port);
        if (!a) return port->Response();
        // The header expected is the one Frame sends: with the prefix and address 5, three bytes
        // that are cut off the reply again.
        std::string head = prefix_ ? std::string(1, static_cast<char>(255)) : std::string();
        head += '#';
        head += static_cast<char>(*a);
        // The reply is taken off the line whatever it holds (a silent
        // controller ends as the port's time-out); one framed for another
        // address is dropped and raised, never read as this command's.
        const std::string r = port->Response();
        // A reply shorter than the header, an empty one included, also compares as different and
        // is raised.
        if (r.compare(0, head.size(), head) != 0) {
            LineUnsettled();
            automation::RaiseFail(ClassName(),
                                  "The reply was framed for another multi-drop address: \"" + Printable(r) + "\".");
        }
        return r.substr(head.size());
    }
    // While SetConnection checks a new connection, mpTcpIp_ does not point to it yet, so that
    // check is read by one of the branches below.
    if (mpTcpIp_ && c == std::dynamic_pointer_cast<communications::Connection>(mpTcpIp_)) return ReadEventDriven();
    if (std::dynamic_pointer_cast<communications::TcpIp>(c)) return ReadPlainTcp(c);
    return chamber::TrimLineEnds(c->Response());
}

std::string Thermotron3200Oven::ReadPlainTcp(const ConnectionPtr& c) {
    // Only the check of a new connection reads here; a device that never
    // ends its reply must not hold the check up: the read is bounded.
    auto tcp = std::dynamic_pointer_cast<communications::TcpIp>(c);
    const int32_t saved = tcp->ResponseTimeOut();
    const uint32_t start = sys::clock().tickCount();
    auto elapsed = [&] { return static_cast<int64_t>(sys::clock().tickCount() - start); };
    // Stays at 1 or more, so a used-up allowance is not passed on as a zero or negative time-out.
    auto left = [&] { return static_cast<int32_t>(std::max<int64_t>(1, kReplyMs - elapsed())); };
    std::string r;
    try {
        // The shorter of the connection's own time-out and the time left applies: with 500 set and
        // 200 left, the read gets 200. A setting of zero or less counts as none, and the time left
        // is used alone.
        tcp->SetResponseTimeOut(saved > 0 ? std::min(saved, left()) : left());
        r = tcp->Response();
        // A reply may arrive in pieces; they are joined until the text ends with the terminator.
        while (!T().empty() && !EndsWith(r, T())) {
            if (elapsed() >= kReplyMs)
                automation::Raise(communications::CONNERR_TIMEDOUT, ClassName(), "The controller did not finish its reply.");
            tcp->SetResponseTimeOut(saved > 0 ? std::min(saved, left()) : left());
            r += tcp->Response();
        }
    } catch (...) {
        // The caller's time-out is put back after a failure too, and an error in doing so must not
        // hide the first one.
        automation::ResumeNext([&] { tcp->SetResponseTimeOut(saved); });
        throw;
    }
    tcp->SetResponseTimeOut(saved);
    return chamber::TrimLineEnds(r);
}

std::string Thermotron3200Oven::ReadEventDriven() {
    // This copy keeps the connection alive through the loop and later shows whether OnClosed has
    // put another in its place.
    auto t = mpTcpIp_;
    // Polling runs OnDataReceived, which appends to rx_; data that is already there is thus taken
    // without waiting.
    t->Poll();
    const uint32_t start = sys::clock().tickCount();
    const std::string term = T();
    while (!term.empty() && !EndsWith(rx_, term)) {
        // Sleep on the socket until data comes, instead of spinning. Only the
        // connection's own notifications are taken (Poll): the client's
        // timers and posted calls run after this call, never inside it.
        const int fd = static_cast<int>(t->SocketHandle());
        sys::clock().waitReadable(&fd, 1, 20);
        t->Poll();
        if (t != mpTcpIp_) {
            // The peer closed the line: what came is not a whole reply.
            rx_.clear();
            automation::Raise(communications::CONNERR_GENERIC, ClassName(),
                              "The chamber closed the connection before it finished its reply.");
        }
        if (static_cast<int64_t>(sys::clock().tickCount() - start) > replyMs_) {
            // When the time is up, silence is an error, but text without an ending is taken as the
            // whole reply. Adding the terminator ends the loop: "25.0" becomes "25.0\r" and is
            // trimmed back to "25.0".
            if (rx_.empty())
                automation::Raise(communications::CONNERR_TIMEDOUT, ClassName(),
                                  "The chamber did not reply within " + std::to_string(replyMs_) + " ms.");
            rx_ += term;
        }
    }
    std::string r = rx_;
    rx_.clear();
    return chamber::TrimLineEnds(r);
}

void Thermotron3200Oven::ReadAcknowledgement(const ConnectionPtr& c) {
    // With acknowledgements off the controller is not expected to answer a setting, and a read
    // would just run into its time-out.
    if (!ack_) return;
    if (c == connection_) awaiting_ = false;
    const std::string r = ReadFrom(c);
    if (c == connection_) lastResponse_ = r;
    // Controllers acknowledge in words of their own ("0", "OK", ...); any
    // acknowledgement is taken. One that is nothing but the code of a
    // refusal (a set point out of the controller's limits) is this command's
    // error, or the setting would read as done.
    double v = 0;
    // "7" raises "Value loaded was too low.", while 0, 20 and 2.5 are no codes from the table and
    // pass as acknowledgements.
    if (chamber::WholeNumber(r, &v) && v == std::floor(v) && v >= 1 && v < static_cast<double>(std::size(k3200CodeTexts)))
        RaiseCode(static_cast<int>(v));
}

void Thermotron3200Oven::OnDataReceived() {
    auto t = mpTcpIp_;
    if (!t) return;
    rx_ += t->Response();
    const std::string term = T();
    if (!term.empty() && !EndsWith(rx_, term)) {
        const size_t p = rx_.find(term);
        // A terminator inside the buffer ends an older reply, so everything up to it is dropped:
        // "0\r25." leaves "25." for the reply still coming in.
        if (p != std::string::npos) rx_.erase(0, p + term.size());
    }
    RestartCountdown();
}

void Thermotron3200Oven::OnClosed() {
    auto old = mpTcpIp_;
    if (!old) return;
    auto fresh = automation::CreateObjectAs<netrova::TcpIp>(netrova::TCPIP_CLASS);
    fresh->SetRemoteHost(old->RemoteHost());
    fresh->SetRemotePort(old->RemotePort());
    // The old connection is raising this event: its subscriptions go once
    // it is done.
    for (auto& s : subscriptions_) retired_.push_back(std::move(s));
    // The moved-from entries are cleared before TakeEventDriven adds those of the new connection
    // to the same list.
    subscriptions_.clear();
    TakeEventDriven(fresh);
    // connection_ and mpTcpIp_ must name the same object, or ReadFrom would no longer choose the
    // event-driven read.
    connection_ = std::dynamic_pointer_cast<communications::Connection>(fresh);
    RestartCountdown();
}

void Thermotron3200Oven::TakeEventDriven(const std::shared_ptr<netrova::TcpIp>& t) {
    mpTcpIp_ = t;
    subscriptions_.push_back(t->DataReceived.Connect([this] { OnDataReceived(); }));
    subscriptions_.push_back(t->Closed.Connect([this] { OnClosed(); }));
}

void Thermotron3200Oven::ReleaseEventDriven() {
    subscriptions_.clear();
    mpTcpIp_.reset();
}

void Thermotron3200Oven::SetConnection(ConnectionPtr value) {
    if (value == connection_) return;
    // The keep-alive query must not fall into the identity check; the timer is started again
    // below, for TCP only.
    tmrKeepAlive()->SetEnabled(false);
    RestartCountdown();
    // The end-of-string character has to be in place before the identity reply is read. It is 13
    // for CR and 10 for LF; CR LF also ends in 10, so both share that case.
    if (auto g = std::dynamic_pointer_cast<communications::GpibDevice>(value)) {
        if (terminator_ == 0 || terminator_ == 1) g->SetEndOfString(13);
        if (terminator_ == 2 || terminator_ == 3) g->SetEndOfString(10);
    }
    // A null connection skips the check and simply disconnects the driver. A GPIB device that
    // fails is turned down without an error, other connections raise; either way connection_ keeps
    // its former value.
    if (value && !VerifyDevice(value)) {
        if (std::dynamic_pointer_cast<communications::GpibDevice>(value)) return;
        automation::Raise(WRONG_DEVICE_HR, ClassName(), Row().wrongDevice);
    }
    // The old handlers are released only now, after the new device has passed its check.
    ReleaseEventDriven();
    connection_ = value;
    if (IsTcp(value)) {
        automation::ResumeNext([&] {
            if (auto n = std::dynamic_pointer_cast<netrova::TcpIp>(value)) {
                TakeEventDriven(n);
            } else {
                // A plain TCP connection is exchanged for an event-driven one to the same host and
                // port, so connection_ is then not the object the caller passed in.
                auto plain = std::dynamic_pointer_cast<communications::TcpIp>(value);
                auto fresh = automation::CreateObjectAs<netrova::TcpIp>(netrova::TCPIP_CLASS);
                fresh->SetRemoteHost(plain->RemoteHost());
                fresh->SetRemotePort(plain->RemotePort());
                TakeEventDriven(fresh);
                connection_ = std::dynamic_pointer_cast<communications::Connection>(fresh);
            }
        });
        automation::ResumeNext([&] { tmrKeepAlive()->SetEnabled(value->Initialized()); });
    }
    PropertyChanged("Connection");
}

bool Thermotron3200Oven::VerifyDevice(ConnectionPtr DeviceConnection) {
    try {
        ConnectionPtr c = DeviceConnection ? DeviceConnection : connection_;
        if (!c) return false;
        // Sends on the connection directly and not through SetCommand: it may not be adopted yet,
        // and the driver's last command and response stay untouched.
        c->SetCommand(Frame("IDEN?", c));
        const std::string r = ReadFrom(c);
        // An empty identity names no model.
        static const std::string model = "3200 Chamber Controller";
        // The reply must be a beginning of the model text: "3200" passes, "2800" does not, and
        // neither does the full text with something after it.
        return !r.empty() && model.compare(0, r.size(), r) == 0 && r.size() <= model.size();
    } catch (...) {
        return false;
    }
}

// ---- error codes

void Thermotron3200Oven::RaiseCode(int code) const {
    // The range is tested before the table is indexed, so a code such as 20 or -1 gets the general
    // text.
    const std::string text = code >= 1 && code <= 19 ? k3200CodeTexts[code] : "Unknown error number.";
    automation::Raise(chamber::kErrorBase + static_cast<uint32_t>(code), ClassName(),
                      "Thermotron 3200 Error Code = " + std::to_string(code) + ".\r\n" + text);
}

void Thermotron3200Oven::CheckForSystemError() {
    SetCommand("IERR?");
    const int code = chamber::RoundEven(chamber::Leading(Response(), ClassName()));
    if (code != 0) RaiseCode(code);
}

void Thermotron3200Oven::ClearErrorQueue() {
    // Bounded: a controller that keeps reporting an error ends as that error.
    int code = 0;
    // With 5 and 12 waiting, the rounds read 5, 12 and 0 and the third returns. If no round reads
    // 0, the code read last is raised.
    for (int round = 0; round < kClearRounds; ++round) {
        SetCommand("IERR?");
        code = chamber::RoundEven(chamber::Leading(Response(), ClassName()));
        if (code == 0) return;
    }
    RaiseCode(code);
}

// ---- the three patterns

std::string Thermotron3200Oven::Ask(const std::string& q) {
    // Codes left by earlier commands are read away first, so that a later check does not blame
    // this query for them.
    ClearErrorQueue();
    SetCommand(q);
    return Response();
}

void Thermotron3200Oven::Setting(const std::string& s) {
    ClearErrorQueue();
    SetCommand(s);
    // A refusal shows up here only when acknowledgements are on; otherwise nothing is read, and a
    // caller that must know follows with CheckForSystemError, as Halt does.
    ReadAcknowledgement(connection_);
}

// ---- members

int32_t Thermotron3200Oven::AlarmStatus(int32_t Channel) {
    return chamber::RoundEven(Number("ALRM" + std::to_string(Channel) + "?"));
}
double Thermotron3200Oven::Deviation(int32_t Index) { return Number("DEVN" + std::to_string(Index) + "?"); }
void Thermotron3200Oven::SetDeviation(int32_t Index, double value) {
    // Checked before Setting, so a value that is not finite causes no traffic at all. The same
    // command name asks and sets: "DEVN1?" reads, "DEVN1,2.5" writes.
    chamber::CheckFinite(value, ClassName());
    Setting("DEVN" + std::to_string(Index) + "," + rt::GeneralText(value));
}
double Thermotron3200Oven::ProcessVariable(int32_t Index) { return Number("PVAR" + std::to_string(Index) + "?"); }
double Thermotron3200Oven::SetPoint(int32_t Index) { return Number("SETP" + std::to_string(Index) + "?"); }
void Thermotron3200Oven::SetSetPoint(int32_t Index, double value) {
    chamber::CheckFinite(value, ClassName());
    // The general format writes a point whatever the locale.
    Setting("SETP" + std::to_string(Index) + "," + rt::GeneralText(value));
}
int32_t Thermotron3200Oven::Status() { return chamber::RoundEven(Number("STAT?")); }

double Thermotron3200Oven::TemperatureTolerance() {
    const double d = Deviation(1);
    // A deviation of zero or less would leave TemperatureIsSet without a band it could ever meet,
    // so 1 stands in for it.
    return d <= 0 ? 1 : d;
}

bool Thermotron3200Oven::TemperatureIsSet() {
    const double sp = TemperatureSetPoint();
    const double tol = TemperatureTolerance();
    const double t = Temperature();
    // The edge of the band does not count: with set point 25 and tolerance 1, 24.1 is set and 24
    // is not.
    return std::fabs(t - sp) < tol;
}

void Thermotron3200Oven::Halt() {
    Setting("STOP");
    CheckForSystemError();
}

void Thermotron3200Oven::SetTemperature(double value) {
    // The set point goes first, so that the manual run started at the end already has the new
    // value.
    SetTemperatureSetPoint(value);
    // Read once, before RESM, and used for both tests. A chamber that is only held gets RESM and
    // RUNM; one that is running gets STOP with its error check and then RUNM; an idle one gets
    // RUNM alone.
    const int32_t s = Status();
    if (s & (THERM_OM_3200_HOLDPROGRAM | THERM_OM_3200_HOLDMANUAL)) {
        SetCommand("RESM");
        ReadAcknowledgement(connection_);
    }
    if (s & (THERM_OM_3200_RUNPROGRAM | THERM_OM_3200_RUNMANUAL)) Halt();
    SetCommand("RUNM");
    ReadAcknowledgement(connection_);
}

void Thermotron3200Oven::Reset() {
    SetCommand("INIT");
    ReadAcknowledgement(connection_);
}

std::string Thermotron3200Oven::ModelNumber() { return Ask("IDEN?").substr(0, 4); }
std::string Thermotron3200Oven::Revision() { return Ask("VRSN?"); }

std::string Thermotron3200Oven::SerialNumber() {
    if (serialCache_.empty()) {
        serialCache_ = Ask("SERL?");
        double n = 0;
        // A reply that does not start with a number, or starts with zero, is not kept: the next
        // call asks again, and SetSerialNumber may supply a number instead.
        if (!HeadNumber(serialCache_, &n) || n == 0) serialCache_.clear();
    }
    return serialCache_;
}

void Thermotron3200Oven::SetSerialNumber(const std::string& value) {
    // The number the controller reports wins, as does one that was set earlier; the given value is
    // used only when there is neither. With an empty cache this call queries the controller.
    if (SerialNumber().empty()) serialCache_ = value;
}

void Thermotron3200Oven::SetSendAcknowledgement(bool value) {
    if (value == ack_) return;
    ack_ = value;
    PropertyChanged("SendAcknowledgement");
}

void Thermotron3200Oven::SetTerminator(int32_t value) {
    if (value == terminator_) return;
    // T() reads this value for each command, but the end-of-string character of a GPIB device is
    // set only in SetConnection, so choose the terminator before connecting.
    terminator_ = value;
    PropertyChanged("Terminator");
}

void Thermotron3200Oven::SetUsePrefixProtocol(bool value) {
    if (value == prefix_) return;
    prefix_ = value;
    PropertyChanged("UsePrefixProtocol");
}

std::optional<std::string> Thermotron3200Oven::AddressingText() {
    auto port = std::dynamic_pointer_cast<SerialPort>(connection_);
    if (!port) return std::string();
    const int32_t a = port->MultiDropAddress();
    if (a < 1 || a > 127) return std::string();
    // Address 5 with the prefix gives "[FF]#[5]". Without an address the text is empty, even when
    // the prefix is on.
    return std::string(prefix_ ? "[FF]" : "") + "#[" + std::to_string(a) + "]";
}

int32_t Thermotron3200Oven::Initialize() {
    if (!connection_) automation::Raise(communications::CONNERR_NOCONNECTION, ClassName(), "No connection established.");
    const int32_t r = connection_->Initialize();
    RestartCountdown();
    automation::ResumeNext([&] { tmrKeepAlive()->SetEnabled(IsTcp(connection_)); });
    // The controller is initialised only when the connection reports success with 0; another
    // result goes back to the caller without any command being sent.
    if (r == 0) Reset();
    return r;
}

void Thermotron3200Oven::ShutDown() {
    // Two separate guards: a chamber that cannot be stopped, or a missing connection, must not
    // prevent the disconnect.
    automation::ResumeNext([&] { Halt(); });
    if (connection_) automation::ResumeNext([&] { connection_->Disconnect(); });
}

void Thermotron3200Oven::KeepAliveQuery() {
    SetCommand("IDEN?");
    // The answer is read and left in lastResponse_; unread, it would be waiting on the line when
    // the next command is sent.
    Response();
}

// ---- the property bag

void Thermotron3200Oven::InitProperties() {
    SetUsePrefixProtocol(true);
    SetTerminator(THERM_TERM_LASTINPUT);
    SetSendAcknowledgement(true);
    // A null connection needs no identity check, so this sends nothing.
    automation::ResumeNext([&] { SetConnection(nullptr); });
}

void Thermotron3200Oven::ReadProperties(const automation::PropertyBag& bag) {
    using automation::ResumeNext;
    // The framing settings are restored before the connection because SetConnection talks to the
    // controller with them. Each property has its own guard, so one that cannot be read does not
    // stop the others.
    ResumeNext([&] { SetUsePrefixProtocol(bag.ReadProperty("UsePrefixProtocol", Variant(true)).ToBoolean()); });
    ResumeNext([&] { SetTerminator(chamber::RoundEven(bag.ReadProperty("Terminator", Variant(0)).ToDouble())); });
    ResumeNext([&] { SetSendAcknowledgement(bag.ReadProperty("SendAcknowledgement", Variant(true)).ToBoolean()); });
    ResumeNext([&] {
        SetConnection(bag.ReadProperty("Connection", Variant::Nothing()).ToObjectAs<communications::Connection>());
    });
}

void Thermotron3200Oven::WriteProperties(automation::PropertyBag& bag) {
    using automation::ResumeNext;
    using O = std::shared_ptr<automation::Object>;
    // The last argument is the default and has to match the one ReadProperties uses for the same
    // name.
    ResumeNext([&] { bag.WriteProperty("UsePrefixProtocol", Variant(prefix_), Variant(true)); });
    ResumeNext([&] { bag.WriteProperty("Terminator", Variant(terminator_), Variant(0)); });
    ResumeNext([&] { bag.WriteProperty("SendAcknowledgement", Variant(ack_), Variant(true)); });
    ResumeNext([&] {
        O saved = connection_;
        // The driver's own event-driven connection is saved as a plain one; on restoring,
        // SetConnection checks it and makes a new event-driven one from its host and port.
        if (mpTcpIp_ && connection_ == std::dynamic_pointer_cast<communications::Connection>(mpTcpIp_))
            saved = PlainCopy(*mpTcpIp_);
        bag.WriteProperty("Connection", Variant(saved), Variant::Nothing());
    });
}

}  // namespace devices
