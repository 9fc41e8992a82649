/*
 * Presents a 199 meter by wrapping a private 196 driver whose limits are replaced for function
 * codes 0 to 6. Commands, replies, error checks, readings and function or range selection go to
 * the inner driver, whose errors carry its own class name. Identification and whatever depends on
 * the range digit are done here, because the inner driver looks for a different model and a
 * different position. The inner driver must exist at all times, since forwarding calls use it
 * unchecked; restoring replaces it whole.
 */
#include "devices/multimeters/keithley199.h"

#include <algorithm>
#include <exception>

#include "devices/Devices.h"
#include "devices/multimeters/meter_members.h"
#include "platform/automation/error.h"
#include "platform/automation/registry.h"

AUTOMATION_REGISTER_CLASS(devices::PROGID_KEITHLEY199, devices::Keithley199Multimeter)

namespace devices {

using automation::Variant;

namespace {

// These positions count from 1, so position 22 is index 21 of the reply.
constexpr size_t kFunctionPos = 6;
constexpr size_t kRangePos = 22;
constexpr size_t kTerminatorPos = 31;

// The 199's limits for codes 0 to 6 of the 196 table; only the current
// functions (3 and 4) differ from the 196's.
const std::vector<double> k199Limits[] = {
    {300, 0.3, 3, 30, 300, 300, 300, 300},
    {300, 0.3, 3, 30, 300, 300, 300, 300},
    {300000000, 300, 3000, 30000, 300000, 3000000, 30000000, 300000000},
    {3, 0.03, 3, 3, 3, 3, 3, 3},
    {3, 0.03, 3, 3, 3, 3, 3, 3},
    {300, 300, 300, 300, 300, 300, 300, 300},
    {3, 3, 3, 3, 3, 3, 3, 3},
};

// The reply endings of terminator codes 0 to 3.
const char* const kEndings[] = {"\r\n", "\n\r", "\r", "\n"};

}  // namespace

Keithley199Multimeter::Keithley199Multimeter() : DriverFrame("Keithley199Multimeter"), inner_(NewInner()) {}

Keithley199Multimeter::~Keithley199Multimeter() = default;

// MeterFunctions hands out the inner driver's own table, so the limits written here take effect in
// that driver. Codes 0 to 6 all exist in the 196 table; its code 7 keeps the 196 limits.
std::shared_ptr<Keithley196Multimeter> Keithley199Multimeter::NewInner() {
    auto inner = std::make_shared<Keithley196Multimeter>();
    auto table = inner->MeterFunctions();
    for (int code = 0; code <= 6; ++code) table->Find(Variant(code))->RangeUpperLimits = k199Limits[code];
    return inner;
}

const automation::MemberTable* Keithley199Multimeter::Members() const {
    static const automation::MemberTable table =
        MeterMemberTable<Keithley199Multimeter>({"QuestionableStatus", "Revision"});
    return &table;
}

// Reading the connection also signals a property change. The methods below that merely inspect it
// call inner_->Connection() and so avoid this signal.
ConnectionPtr Keithley199Multimeter::Connection() {
    ConnectionPtr c = inner_->Connection();
    PropertyChanged("Keithley196Multimeter");
    return c;
}

// Setting the same connection again causes no bus traffic, and null is accepted without a test.
// Any other connection must pass the 199 test here. It is then handed over unverified, because the
// inner driver's own test expects "196" and would refuse it.
void Keithley199Multimeter::SetConnection(ConnectionPtr value) {
    if (value == inner_->Connection()) return;
    if (value && !VerifyDevice(value)) FailWrongDevice(value);
    inner_->SetConnection(std::move(value), WithoutVerification{});
    PropertyChanged("Keithley196Multimeter");
}

int32_t Keithley199Multimeter::Initialize() {
    try {
        return inner_->Initialize();
    } catch (...) {
        ComErrors::RaiseError(ClassName(), "Initialize");
    }
}

// Combines the 199's name with the connection's class and key, so two drivers on the same
// connection have equal keys.
std::string Keithley199Multimeter::Key() {
    ConnectionPtr c = inner_->Connection();
    return std::string("Keithley199Multimeter-") + (c ? BareClassName(*c) + "-" + c->Key() : "Nothing-Nothing");
}

void Keithley199Multimeter::SetSerialNumber(const std::string& value) {
    inner_->SetSerialNumber(value);
    PropertyChanged("Keithley196Multimeter");
}

bool Keithley199Multimeter::VerifyDevice(ConnectionPtr DeviceConnection) {
    ConnectionPtr c = DeviceConnection ? DeviceConnection : inner_->Connection();
    if (!c) return false;
    try {
        c->SetCommand("X");
        c->SetCommand("U0X");
        const std::string r = c->Response();
        if (r.compare(0, 3, "199") != 0) return false;
        // The status announces the terminator the meter ends its replies with.
        const int t = ReplyDigit(r, kTerminatorPos);
        // Higher codes announce no known ending and would index past kEndings.
        if (t > 3) return false;
        const std::string ending = kEndings[t];
        // With code 2 the reply must end in a carriage return, so one ending in "\r\n" fails. The
        // size test keeps the subtraction from wrapping below zero.
        return r.size() >= ending.size() && r.compare(r.size() - ending.size(), ending.size(), ending) == 0;
    } catch (...) {
        return false;
    }
}

// Clears errors itself, unlike the inner driver's method of the same name, so the callers here go
// straight to the status.
std::string Keithley199Multimeter::QueryStatus() {
    inner_->ClearErrorQueue();
    SetCommand("U0X");
    return Response();
}

bool Keithley199Multimeter::AutoRanging() {
    const bool on = StatusDigit(ClassName(), QueryStatus(), kRangePos) == 0;
    CheckForSystemError();
    return on;
}

// Uses this class's own remembered range, not the inner driver's, because the digit must come from
// position 22. Code 0 is stored as 1 so that switching off yields a fixed range.
void Keithley199Multimeter::SetAutoRanging(bool value) {
    const std::string s = QueryStatus();
    if (value) {
        rememberedRange_ = std::max(1, StatusDigit(ClassName(), s, kRangePos));
        SetCommand("R0X");
    } else {
        auto f = MeterFunctions()->Find(Variant(StatusDigit(ClassName(), s, kFunctionPos)));
        rememberedRange_ = RangeToResume(f.get(), rememberedRange_);
        SetCommand("R" + std::to_string(rememberedRange_) + "X");
    }
    CheckForSystemError();
}

// With function 3, digit 1 gives 0.03 and digit 0 gives slot 0, which is 3. The digit is looked up
// here, whereas SetRange can be forwarded because it needs the function digit alone.
double Keithley199Multimeter::Range() {
    const std::string s = QueryStatus();
    auto f = MeterFunctions()->Find(Variant(StatusDigit(ClassName(), s, kFunctionPos)));
    if (!f) Fail("Failed to find current measurement function.");
    const double limit = RangeLimit(ClassName(), *f, StatusDigit(ClassName(), s, kRangePos));
    CheckForSystemError();
    return limit;
}

// A new inner driver discards the connection, the serial number and any edits to the table.
void Keithley199Multimeter::InitProperties() { inner_ = NewInner(); }

// Without a nested object the present inner driver stays as it is. Serial number and connection
// are restored in separate try blocks, so a failure of one does not cost the other. SetConnection
// runs the identity test, which means that restoring talks to the meter.
void Keithley199Multimeter::ReadProperties(const automation::PropertyBag& bag) {
    const automation::PersistedObject* saved = bag.Nested("Keithley196Multimeter");
    if (!saved) return;
    inner_ = NewInner();
    // A meter that is off or not a 199 leaves the driver without a
    // connection; the saved serial number stays, and no error reaches the
    // container (the client sees the missing connection).
    try {
        inner_->SetSerialNumber(saved->bag.ReadProperty("SerialNumber", Variant("")).ToString());
    } catch (...) {
    }
    try {
        Variant v = saved->bag.ReadProperty("Connection", Variant::Nothing());
        SetConnection(v.ToObjectAs<communications::Connection>());
    } catch (...) {
    }
}

// The nested object carries the saved state; the remembered range is not written.
void Keithley199Multimeter::WriteProperties(automation::PropertyBag& bag) {
    bag.WriteProperty("Keithley196Multimeter", Variant(std::shared_ptr<automation::Object>(inner_)),
                      Variant::Nothing());
}

}  // namespace devices
