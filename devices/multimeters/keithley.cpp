/*
 * Drives four bench meters through one shared implementation that takes status positions, error
 * texts, command variants and range tables from a constant record per model. A typical operation
 * clears a pending device error, requests the machine status with U0X, picks digits from fixed
 * positions, looks the function up in the driver's table, sends a command if something is to
 * change, and polls again for errors. The range digit doubles as an index into a function's
 * limits, with slot 0 standing for auto ranging. Each driver owns its function table and
 * remembered range, while the records and member tables are shared statics.
 */
#include "devices/multimeters/keithley.h"

#include "common/boundary.h"
#include "devices/Devices.h"
#include "devices/multimeters/meter_members.h"
#include "instrumentation/generic.h"
#include "platform/automation/error.h"
#include "platform/automation/registry.h"
#include "platform/runtime/error.h"
#include "platform/runtime/val.h"

AUTOMATION_REGISTER_CLASS(devices::PROGID_KEITHLEY192, devices::Keithley192Multimeter)
AUTOMATION_REGISTER_CLASS(devices::PROGID_KEITHLEY195, devices::Keithley195Multimeter)
AUTOMATION_REGISTER_CLASS(devices::PROGID_KEITHLEY196, devices::Keithley196Multimeter)
AUTOMATION_REGISTER_CLASS(devices::PROGID_KEITHLEY197, devices::Keithley197Multimeter)

namespace devices {

using automation::Variant;
using communications::Connection;
using communications::GpibDevice;

namespace {

const char* const kErrorHeader = "The following errors occurred within the device:";

// The order of the limits is part of the command protocol: with VOLT:DC active, status digit 3
// reads 20, and SetRange(15) sends R3X because 15 exceeds 0.2 and 2 but not 20. Dropping or
// reordering a value changes the code sent. Drivers keep a reference to the record, so it must
// outlive them.
const KeithleyModel k192{
    "Keithley192Multimeter", "192", 2, 3, false, true, "    ",
    {{8, "No Remote Mode"},
     {4, "Calibration conflict"},
     {2, "Illegal device dependent command option"},
     {1, "Illegal device dependent command"}},
    nullptr,
    {{"VOLT:DC", 0, {2000, 0.2, 2, 20, 200, 2000}},
     {"VOLT:AC", 1, {2000, 0.2, 2, 20, 200, 2000}},
     {"RES", 2, {20000000, 0.2, 2, 20, 200, 2000, 20000000}}}};

// Limits are repeated where several range codes share one, so that a status digit up to 7 still
// finds an entry. SetRange takes the first match: for VOLT:DC a value of 1000 sends R6X, not R7X.
const KeithleyModel k195{
    "Keithley195Multimeter", "195", 6, 7, true, true, "\t",
    {{16, "Self test error"},
     {8, "Trigger overrun"},
     {4, "No remote mode"},
     {2, "Illegal device dependent command"},
     {1, "Illegal device dependent command option"}},
    nullptr,
    {{"VOLT:DC", 0, {1000, 0.02, 0.2, 2, 20, 200, 1000, 1000}},
     {"VOLT:AC", 1, {700, 0.2, 0.2, 2, 20, 200, 700, 700}},
     {"RES", 2, {20000000, 20, 200, 2000, 20000, 200000, 2000000, 20000000}},
     {"CURR:DC", 3, {2, 0.00002, 0.0002, 0.002, 0.02, 0.2, 2, 2}},
     {"CURR:AC", 4, {2, 0.00002, 0.0002, 0.002, 0.02, 0.2, 2, 2}}}};

// The list of error bits is empty because the 196 overrides CheckForSystemError and reads its
// causes from the U1X reply. Two function numbers may share a name: codes 1 and 5 both read back
// as VOLT:AC, but code 5 has the limit 300 for every range code.
const KeithleyModel k196{
    "Keithley196Multimeter", "196", 6, 21, true, true, "\t", {}, "U1X",
    {{"VOLT:DC", 0, {300, 0.3, 3, 30, 300, 300, 300, 300}},
     {"VOLT:AC", 1, {300, 0.3, 3, 30, 300, 300, 300, 300}},
     {"RES", 2, {300000000, 300, 3000, 30000, 300000, 3000000, 30000000, 300000000}},
     {"CURR:DC", 3, {3, 0.0003, 0.003, 0.03, 0.3, 3, 3, 3}},
     {"CURR:AC", 4, {3, 0.0003, 0.003, 0.03, 0.3, 3, 3, 3}},
     {"VOLT:AC", 5, {300, 300, 300, 300, 300, 300, 300, 300}},
     {"CURR:AC", 6, {3, 3, 3, 3, 3, 3, 3, 3}},
     {"RES", 7, {30000, 300, 3000, 30000, 30000, 30000, 30000, 30000}}}};

// The function numbers have a gap (2 is followed by 4), so rows are found by number, not by
// position. With checkSendsX false, an error check polls without sending anything first.
const KeithleyModel k197{
    "Keithley197Multimeter", "197", 4, 5, true, false, "\t",
    {{4, "No remote mode"}, {2, "Illegal device dependent command"}, {1, "Illegal device dependent command option"}},
    nullptr,
    {{"VOLT:DC", 0, {1000, 0.2, 2, 20, 200, 1000, 1000, 1000}},
     {"VOLT:AC", 1, {1000, 0.2, 2, 20, 200, 1000, 1000, 1000}},
     {"RES", 2, {1000000, 200, 2000, 20000, 200000, 1000000, 1000000, 1000000}},
     {"CURR:DC", 4, {10, 0.0002, 0.002, 0.02, 0.2, 2, 10, 10}},
     {"CURR:AC", 5, {10, 0.0002, 0.002, 0.02, 0.2, 2, 10, 10}},
     {"VOLT:DC", 6, {1000, 0.2, 2, 20, 200, 1000, 1000, 1000}},
     {"VOLT:AC", 7, {1000, 0.2, 2, 20, 200, 1000, 1000, 1000}}}};

// The character at a 1-based position, or '\0' beyond the text.
char At(const std::string& s, size_t pos) { return pos >= 1 && pos <= s.size() ? s[pos - 1] : '\0'; }

// A control character as the meters echo it in their status.
unsigned char Echo(unsigned char c) { return static_cast<unsigned char>((c & 15) | 48); }

// The members reachable by name: those of the meter's own interface.
automation::MemberTable MeterMembers(bool functionLet) {
    using T = KeithleyMeter;
    automation::MemberTableOf<T> t;
    instrumentation::AddCommonMembers(t);
    t.Let("SerialNumber", [](T& o, const Variant& v) { o.SetSerialNumber(v.ToString()); })
        .Get("AutoRanging", [](T& o) { return Variant(o.AutoRanging()); })
        .Let("AutoRanging", [](T& o, const Variant& v) { o.SetAutoRanging(v.ToBoolean()); })
        .Get("MeasurementFunction", [](T& o) { return o.MeasurementFunction(); })
        .Get("Range", [](T& o) { return Variant(o.Range()); })
        .Let("Range", [](T& o, const Variant& v) { o.SetRange(v.ToDouble()); })
        .Get("Reading", [](T& o) { return Variant(o.Reading()); });
    // The 197 passes false here, so by name its function can be read but not set.
    if (functionLet)
        t.Let("MeasurementFunction", [](T& o, const Variant& v) { o.SetMeasurementFunction(v); });
    // The two getters are removed after wrapping, directly on the table that is returned, so they
    // have no wrapper either.
    automation::MemberTable table = common::Guarded(t.Table());
    // Not members of these meters' own interface.
    table.Add("QuestionableStatus").get = nullptr;
    table.Add("Revision").get = nullptr;
    return table;
}

}  // namespace

// ---- KeithleyMeter: the 192's behaviour

KeithleyMeter::KeithleyMeter(const KeithleyModel& model) : DriverFrame(model.className), model_(model) {
    BuildMeterFunctions();
}

// Builds a separate MeterFunctions object for each driver. The table can be edited at run time,
// and a change must not reach other drivers of the same model.
void KeithleyMeter::BuildMeterFunctions() {
    functions_ = std::make_shared<devices::MeterFunctions>();
    for (const auto& row : model_.functions) {
        auto f = functions_->Add();
        f->FunctionName = row.name;
        f->FunctionNumber = row.number;
        f->RangeUpperLimits = row.limits;
    }
}

// The table is built on the first call and then shared by the drivers that use this version. It
// holds no state of a particular meter, since its functions receive the object as an argument.
const automation::MemberTable* KeithleyMeter::Members() const {
    static const automation::MemberTable table = MeterMembers(true);
    return &table;
}

int KeithleyMeter::Digit(const std::string& status, size_t pos) const {
    return StatusDigit(ClassName(), status, pos);
}

double KeithleyMeter::Limit(const MeterFunction& f, int n) const { return RangeLimit(ClassName(), f, n); }

// The request must come directly before the read, so that the reply is the status and not the
// answer to another command. This version does not clear errors; callers do that first.
std::string KeithleyMeter::QueryStatus() {
    SetCommand("U0X");
    return Response();
}

// Without a GPIB connection there is no serial poll, and the check passes silently. Otherwise a
// byte without the error bit ends it, even if cause bits are set. For the 192, a byte of 37 (32 +
// 4 + 1) raises the header followed by "Calibration conflict" and "Illegal device dependent
// command". If none of the listed bits is set, the header stands alone.
void KeithleyMeter::CheckForSystemError() {
    auto g = GpibConnection();
    if (!g) return;
    if (model_.checkSendsX) SetCommand("X");
    // The byte is kept so that the error bit and the cause bits come from the same poll.
    const int stb = g->ResponseByte();
    if (!(stb & kMeterErrorBit)) return;
    std::string d = kErrorHeader;
    for (const auto& [bit, text] : model_.errorBits)
        if (stb & bit) d += std::string("\r\n") + model_.errorSeparator + text;
    Fail(d);
}

// Each pass tries two remedies, reading a reply and then sending "X", with a delay and a poll
// after each. A failing read is not caught here and ends the passes with its exception. A meter
// that never clears costs ten delays of 500.
bool KeithleyMeter::ClearPasses(communications::Connection& c, GpibDevice& g) {
    for (int pass = 0; pass < 5; ++pass) {
        if (model_.clearRequest) c.SetCommand(model_.clearRequest);
        c.Response();
        Delay(500, true);
        if (!(g.ResponseByte() & kMeterErrorBit)) return true;
        c.SetCommand("X");
        Delay(500, true);
        if (!(g.ResponseByte() & kMeterErrorBit)) return true;
    }
    return false;
}

// The usual case costs one "X" and one poll; the slow passes start when the error bit is still set
// after that. Operations call this first so that an old error is not blamed on their own command.
void KeithleyMeter::ClearErrorQueue() {
    auto g = GpibConnection();
    if (!g) return;
    SetCommand("X");
    if (!(g->ResponseByte() & kMeterErrorBit)) return;
    if (!ClearPasses(Required(), *g)) Fail("Could not clear the error condition.");
}

// Returns the raw serial-poll byte, error bit included. Zero is ambiguous: it also stands for a
// missing GPIB connection and for a poll that failed.
int32_t KeithleyMeter::OperationalStatus() {
    auto g = GpibConnection();
    if (!g) return 0;
    try {
        return g->ResponseByte();
    } catch (...) {
        return 0;
    }
}

// A connection passed in takes precedence over the driver's own, so a candidate can be examined
// before it is adopted. Exceptions from Identify, such as those of a failed transfer, become a
// plain "no".
bool KeithleyMeter::VerifyDevice(ConnectionPtr DeviceConnection) {
    ConnectionPtr c = DeviceConnection ? DeviceConnection : connection_;
    if (!c) return false;
    try {
        return Identify(*c);
    } catch (...) {
        return false;
    }
}

// Recognises the 192 by elimination and by a repeated character: the reply must not begin with
// "19", as the other models' replies do, and its eighth character must match its last one. A final
// control character is compared in echoed form; a line feed (10) becomes 58, which is ':'.
bool KeithleyMeter::Identify(communications::Connection& c) {
    if (auto* g = dynamic_cast<GpibDevice*>(&c)) {
        c.SetCommand("X");
        // A condition that stays set is not reported here.
        if (g->ResponseByte() & kMeterErrorBit) ClearPasses(c, *g);
    }
    c.SetCommand("X");
    Delay(500, true);
    c.SetCommand("X");
    c.SetCommand("U0X");
    const std::string r = c.Response();
    if (r.empty() || r.compare(0, 2, "19") == 0) return false;
    unsigned char code = static_cast<unsigned char>(r.back());
    if (code <= 32) code = Echo(code);
    // The length test comes first because r[7] exists only from eight characters on.
    return r.size() >= 8 && static_cast<unsigned char>(r[7]) == code;
}

bool KeithleyMeter::AutoRanging() {
    ClearErrorQueue();
    const bool on = Digit(QueryStatus(), model_.rangePos) == 0;
    CheckForSystemError();
    return on;
}

// Switching on stores the current fixed range before R0X makes the meter forget it. A meter
// already on code 0 is stored as 1, because resuming with R0X would leave it auto ranging.
// Switching off resumes the stored code after RangeToResume has fitted it to the current function,
// which may have changed meanwhile.
void KeithleyMeter::SetAutoRanging(bool value) {
    ClearErrorQueue();
    SetCommand("U0X");
    const std::string s = Response();
    if (value) {
        rememberedRange_ = std::max(1, Digit(s, model_.rangePos));
        SetCommand("R0X");
    } else {
        auto f = functions_->Find(Variant(Digit(s, model_.functionPos)));
        rememberedRange_ = RangeToResume(f.get(), rememberedRange_);
        SetCommand("R" + std::to_string(rememberedRange_) + "X");
    }
    CheckForSystemError();
}

// A function number without a row in the table gives Null rather than an error, unlike Range,
// which raises.
Variant KeithleyMeter::MeasurementFunction() {
    Variant result = Variant::Null();
    ClearErrorQueue();
    auto f = functions_->Find(Variant(Digit(QueryStatus(), model_.functionPos)));
    CheckForSystemError();
    if (f) result = Variant(f->FunctionName);
    return result;
}

// The value is resolved through the table, so an unknown function fails before any F command is
// sent. The code relies on Fail not returning, since f is used right after it.
void KeithleyMeter::SetMeasurementFunction(const Variant& value) {
    ClearErrorQueue();
    auto f = functions_->Find(value);
    if (!f) Fail("Measurement function \"" + value.ToString() + "\" cannot be found.");
    SetCommand("F" + std::to_string(f->FunctionNumber) + "X");
    CheckForSystemError();
}

// While auto ranging the digit is 0 and the result is the function's slot 0, not the range the
// meter has currently picked.
double KeithleyMeter::Range() {
    ClearErrorQueue();
    const std::string s = QueryStatus();
    auto f = functions_->Find(Variant(Digit(s, model_.functionPos)));
    if (!f) Fail("Failed to find current measurement function.");
    const double limit = Limit(*f, Digit(s, model_.rangePos));
    CheckForSystemError();
    return limit;
}

// Searches from slot 1, since code 0 would switch on auto ranging, and takes the first limit that
// is not below the value. Zero and negative values therefore select code 1. A function without
// limits sends no range command.
void KeithleyMeter::SetRange(double value) {
    ClearErrorQueue();
    auto f = functions_->Find(Variant(Digit(QueryStatus(), model_.functionPos)));
    if (!f) Fail("Failed to find current measurement function.");
    if (f->RangeUpperLimits) {
        const auto& limits = *f->RangeUpperLimits;
        size_t n = 1;
        while (n < limits.size() && !(value <= limits[n])) ++n;
        // A value above every limit (or not a number) selects nothing.
        if (n == limits.size()) Fail("Range value " + Variant(value).ToString() + " is too high.");
        SetCommand("R" + std::to_string(n) + "X");
    }
    CheckForSystemError();
}

double KeithleyMeter::Reading() {
    ClearErrorQueue();
    if (model_.readingRequest) SetCommand("G0X");
    const std::string r = Response();
    // The reading follows the four-character prefix; a reply without one
    // (garbage, another instrument) is no reading.
    double v = 0;
    // The length is tested before substr(4), which would throw its own exception on a reply
    // shorter than four characters. A malformed reply is raised ahead of any device error.
    if (r.size() < 5 || !HeadNumber(r.substr(4), &v)) Fail("The reply \"" + Printable(r) + "\" is not a reading.");
    CheckForSystemError();
    return v;
}

// ---- 192, 195 and 196

Keithley192Multimeter::Keithley192Multimeter() : KeithleyMeter(k192) {}

Keithley195Multimeter::Keithley195Multimeter() : KeithleyMeter(k195) {}

namespace {

// The 195 and 196: the model at the head of the status, and characters 21 and
// 22 repeated (control characters as echoed) at 23 and 24.
bool IdentifyByRepeat(Connection& c, const std::string& model) {
    c.SetCommand("X");
    c.SetCommand("U0X");
    const std::string r = c.Response();
    if (r.compare(0, 3, model) != 0) return false;
    for (size_t p : {23u, 24u}) {
        // A position past the end reads as '\0', whose echo is '0'. As an example of a full reply,
        // "=:" at 21 and 22 matches a carriage return and line feed at 23 and 24, because 13
        // becomes '=' and 10 becomes ':'.
        unsigned char code = static_cast<unsigned char>(At(r, p));
        if (code < 32) code = Echo(code);
        if (p - 2 > r.size() || static_cast<unsigned char>(r[p - 3]) != code) return false;
    }
    return true;
}

}  // namespace

bool Keithley195Multimeter::Identify(communications::Connection& c) { return IdentifyByRepeat(c, "195"); }

Keithley196Multimeter::Keithley196Multimeter() : KeithleyMeter(k196) {}

bool Keithley196Multimeter::Identify(communications::Connection& c) { return IdentifyByRepeat(c, "196"); }

// Polls first and requests the error word when the error bit is set. Flags start at position 4 of
// the word: a '1' at position 12 picks text 8, "Illegal device dependent command", and one at
// position 13 gives "Translator error 9".
void Keithley196Multimeter::CheckForSystemError() {
    auto g = GpibConnection();
    if (!g) return;
    SetCommand("X");
    if (!(g->ResponseByte() & kMeterErrorBit)) return;
    SetCommand("U1X");
    const std::string word = Response();
    static const char* const kTexts[] = {"Trigger overrun",     "Interval overrun",  "Big string",
                                         "Invalid calibration", "Calibration locked", "Calibration conflict",
                                         "Translator error",    "No remote mode",    "Illegal device dependent command"};
    std::string d = kErrorHeader;
    for (size_t p = 4; p <= word.size(); ++p) {
        if (word[p - 1] != '1') continue;
        // Positions from 13 on are numbered translator errors.
        d += "\r\n\t" + (p <= 12 ? std::string(kTexts[p - 4]) : "Translator error " + std::to_string(p - 4));
    }
    Fail(d);
}

// ---- 197

Keithley197Multimeter::Keithley197Multimeter() : KeithleyMeter(k197) {}

const automation::MemberTable* Keithley197Multimeter::Members() const {
    static const automation::MemberTable table = MeterMembers(false);
    return &table;
}

// Unlike the shared version, this one neither waits nor reads a reply. At most six "X" commands
// are sent, each followed by a poll, and the sixth poll that still shows the error bit raises.
void Keithley197Multimeter::ClearErrorQueue() {
    // Without a connection the first "X" reports it.
    if (connection_ && !GpibConnection()) return;
    SetCommand("X");
    auto g = GpibConnection();
    int attempts = 0;
    while (g->ResponseByte() & kMeterErrorBit) {
        if (++attempts == 6) Fail("Unable to clear the error queue.");
        SetCommand("X");
    }
}

// Range codes 0 and 7 both count as auto ranging on this model.
bool Keithley197Multimeter::AutoRanging() {
    ClearErrorQueue();
    const int r = Digit(QueryStatus(), model_.rangePos);
    CheckForSystemError();
    return r == 0 || r == 7;
}

void Keithley197Multimeter::SetAutoRanging(bool value) {
    // Leaving early when nothing changes protects the remembered range: a second switch to auto
    // ranging would otherwise overwrite it with an auto code.
    if (AutoRanging() == value) return;
    ClearErrorQueue();
    const std::string s = QueryStatus();
    if (value) {
        rememberedRange_ = Digit(s, model_.rangePos);
        SetCommand("R0X");
    } else {
        auto f = functions_->Find(Variant(Digit(s, model_.functionPos)));
        // Codes outside 1 to 6 cannot be resumed; 0 is the initial value, so a driver that never
        // stored a range sends R1X.
        if (!f || rememberedRange_ < 1 || rememberedRange_ > 6) rememberedRange_ = 1;
        SetCommand("R" + std::to_string(rememberedRange_) + "X");
    }
    CheckForSystemError();
}

void Keithley197Multimeter::SetMeasurementFunction(const Variant&) {
    NotImplemented("MeasurementFunction property is read only in Keithley 197 DMMs.");
}

double Keithley197Multimeter::Range() {
    ClearErrorQueue();
    const std::string s = QueryStatus();
    CheckForSystemError();
    auto f = functions_->Find(Variant(Digit(s, model_.functionPos)));
    if (!f) Fail("Failed to find current measurement function.");
    int n = Digit(s, model_.rangePos);
    // Holds the code to the last slot, so digit 9 with eight limits reads slot 7 instead of
    // raising. Without limits the code goes to Limit unchanged.
    if (f->RangeUpperLimits) n = std::min(n, static_cast<int>(f->RangeUpperLimits->size()) - 1);
    return Limit(*f, n);
}

void Keithley197Multimeter::SetSerialNumber(const std::string& value) {
    // An unchanged value does not reach the base setter or anything that setter triggers.
    if (value != serialNumber_) KeithleyMeter::SetSerialNumber(value);
}

bool Keithley197Multimeter::Identify(communications::Connection& c) {
    c.SetCommand("X");
    c.SetCommand("U0X");
    const std::string r = c.Response();
    // The length test guards the accesses to r[15] and r[13] below. Character 14 must repeat
    // character 16, so a line feed at 16 calls for ':' at 14.
    if (r.compare(0, 3, "197") != 0 || r.size() < 16) return false;
    unsigned char code = static_cast<unsigned char>(r[15]);
    if (code < 32) code = Echo(code);
    return static_cast<unsigned char>(r[13]) == code;
}

}  // namespace devices
