/*
 * Forwards the multimeter interface to an inner driver that is chosen each time a new connection
 * is set. SetConnection has GetCorrectMeterType build and try the candidates, and only a
 * successful one replaces inner_ and gets its function table rewritten from the rows below. The
 * language is not stored: CommandLanguage derives it from the dynamic type of inner_. Without a
 * connection inner_ is a plain generic meter, so forwarded calls have a target. The serial number
 * is held here and outlives a change of inner meter.
 */
#include "devices/multimeters/keithley2000.h"

#include <algorithm>

#include "communications/SerialPort.h"
#include "devices/multimeters/fluke.h"
#include "devices/multimeters/keithley199.h"
#include "devices/multimeters/meter_members.h"
#include "instrumentation/generic.h"
#include "platform/automation/error.h"
#include "platform/automation/registry.h"

AUTOMATION_REGISTER_CLASS(devices::PROGID_KEITHLEY2000, devices::Keithley2000Multimeter)

namespace devices {

using automation::Variant;

namespace {

// One edit of an inner driver's function table. With added false, the function number must already
// be in the table.
struct Patch {
    int32_t number;
    const char* newName;  // nullptr: the name stays
    bool added;
    // Replaces the whole list. The index is the range number: in 8842 row 1 the limit 0.1 stands
    // at index 8, so a range of 0.05 is sent as R8.
    std::vector<double> limits;
};

// The 2000's functions and ranges in the Fluke 8842 language.
const Patch kFlukePatch[] = {
    {1, nullptr, false, {0, 1, 10, 100, 1000, 1000, 1000, 0, 0.1}},
    {2, nullptr, false, {0, 1, 10, 100, 750, 750, 750, 0, 0}},
    {3, nullptr, false, {0, 1000, 10000, 100000, 1000000, 10000000, 100000000, 0, 100}},
    {4, nullptr, false, {0, 1000, 10000, 100000, 1000000, 10000000, 100000000, 0, 100}},
    {5, nullptr, false, {0, 0.01, 0.01, 0.1, 1, 3, 3, 0, 0}},
    {6, nullptr, false, {0, 0, 0, 0, 1, 3, 3, 0, 0}},
    {7, "FREQ", true, {0, 1, 10, 100, 750, 750, 750, 0, 0}},
    {8, "TEMP", true, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
};

// The 2000's functions and ranges in the Keithley 199 language.
const Patch k199Patch[] = {
    {0, nullptr, false, {1000, 1, 10, 100, 1000, 1000, 1000, 1000}},
    {1, nullptr, false, {750, 1, 10, 100, 750, 750, 750, 750}},
    {2, nullptr, false, {100000000, 1000, 10000, 100000, 1000000, 10000000, 100000000, 100000000}},
    {3, nullptr, false, {3, 0.1, 3, 3, 3, 3, 3, 3}},
    {4, nullptr, false, {3, 1, 3, 3, 3, 3, 3, 3}},
    {5, nullptr, false, {750, 1, 10, 100, 750, 750, 750, 750}},
    {6, nullptr, false, {3, 1, 3, 3, 3, 3, 3, 3}},
    {7, "FREQ", false, {750, 0.1, 1, 10, 100, 750, 0, 0}},
    {8, "TEMP", true, {0, 0, 0, 0, 0, 0, 0, 0}},
    {9, "FRES", true, {100000000, 1000, 10000, 100000, 1000000, 10000000, 100000000, 100000000}},
};

// Edits the table in place, row by row. Added rows call Add on every run, so this belongs on the
// table of a newly made inner driver, once.
template <size_t N>
void Apply(MeterFunctions& table, const Patch (&rows)[N]) {
    for (const auto& row : rows) {
        std::shared_ptr<MeterFunction> f;
        if (row.added) {
            f = table.Add();
            f->FunctionNumber = row.number;
        } else {
            // Find looks up by function number; Item, by contrast, counts positions from one.
            f = table.Find(Variant(row.number));
            if (!f) throw rt::RuntimeError(rt::err::ObjectNotSet);
        }
        if (row.newName) f->FunctionName = row.newName;
        f->RangeUpperLimits = row.limits;
    }
}

// Errors of a candidate only decide which candidate is taken.
template <class F>
void Quietly(F&& f) {
    // When the body throws, an assignment it had not reached leaves the caller's variable at its
    // initial value, which callers then test.
    try {
        f();
    } catch (...) {
    }
}

}  // namespace

Keithley2000Multimeter::Keithley2000Multimeter()
    : DriverFrame("Keithley2000Multimeter"), inner_(std::make_shared<instrumentation::GenericMultimeter>()) {}

Keithley2000Multimeter::~Keithley2000Multimeter() {
    // As every driver: the connection goes offline only when no one else
    // holds it. The generic meter does not take it offline itself.
    ConnectionPtr c;
    // Both calls on the connection are wrapped because an exception leaving a destructor would end
    // the program.
    Quietly([&] { c = inner_->Connection(); });
    // The inner meter's reference has to go first; otherwise the count below could not fall to
    // one, the local c.
    inner_.reset();
    if (c && c.use_count() == 1) Quietly([&] { c->Disconnect(); });
}

const automation::MemberTable* Keithley2000Multimeter::Members() const {
    // Built on the first call and shared by all instances, so the getter takes the object as an
    // argument instead of capturing this.
    static const automation::MemberTable table = [] {
        automation::MemberTable t = MeterMemberTable<Keithley2000Multimeter>();
        t.Add("CommandLanguage").get = [](automation::Object& o) {
            return Variant(static_cast<int32_t>(dynamic_cast<Keithley2000Multimeter&>(o).CommandLanguage()));
        };
        return t;
    }();
    return &table;
}

// A generic inner meter means SCPI only if it has a connection; without one it is just the
// placeholder, and the answer is unknown.
CONST_K2000CommandLanguage Keithley2000Multimeter::CommandLanguage() {
    if (std::dynamic_pointer_cast<Fluke8842Multimeter>(inner_)) return K2000CL_FLUKE8842;
    if (std::dynamic_pointer_cast<Keithley199Multimeter>(inner_)) return K2000CL_KEITHLEY199;
    ConnectionPtr c;
    Quietly([&] { c = inner_->Connection(); });
    return c ? K2000CL_SCPI : K2000CL_UNKNOWN;
}

ConnectionPtr Keithley2000Multimeter::Connection() {
    ConnectionPtr c = inner_->Connection();
    PropertyChanged("Connection");
    return c;
}

std::shared_ptr<instrumentation::Multimeter> Keithley2000Multimeter::GetCorrectMeterType(const ConnectionPtr& c) {
    if (!c) return nullptr;
    std::shared_ptr<instrumentation::Multimeter> found;
    Quietly([&] {
        auto scpi = std::make_shared<instrumentation::GenericMultimeter>();
        scpi->SetConnection(c);
        // Each property sends its own identity query. A different manufacturer skips the second; a
        // model such as 2010 fails on it, and found stays null.
        if (scpi->Manufacturer() == "KEITHLEY INSTRUMENTS INC." && scpi->ModelNumber() == "2000") found = scpi;
    });
    if (found) return found;
    Quietly([&] { c->Clear(); });
    // The meter speaks the emulated languages on the bus only.
    if (std::dynamic_pointer_cast<communications::SerialPort>(c)) return nullptr;
    Quietly([&] {
        auto k199 = std::make_shared<Keithley199Multimeter>();
        k199->SetConnection(c);
        // Assigned last, so a candidate whose SetConnection throws is not taken.
        found = k199;
    });
    if (found) return found;
    Quietly([&] { c->Clear(); });
    Quietly([&] {
        auto fluke = std::make_shared<Fluke8842Multimeter>();
        fluke->SetConnection(c);
        found = fluke;
    });
    if (found) return found;
    Quietly([&] { c->Clear(); });
    return nullptr;
}

// At most one of the casts succeeds. A SCPI meter matches neither and is left unchanged.
void Keithley2000Multimeter::PatchMeterFunctions() {
    if (auto f = std::dynamic_pointer_cast<Fluke8842Multimeter>(inner_)) Apply(*f->MeterFunctions(), kFlukePatch);
    if (auto k = std::dynamic_pointer_cast<Keithley199Multimeter>(inner_)) Apply(*k->MeterFunctions(), k199Patch);
}

void Keithley2000Multimeter::SetConnection(ConnectionPtr value) {
    // Compares objects, not addresses: a second connection object for the same meter is probed
    // again.
    if (value == inner_->Connection()) return;
    if (!value) {
        inner_ = std::make_shared<instrumentation::GenericMultimeter>();
        PropertyChanged("Connection");
        return;
    }
    auto found = GetCorrectMeterType(value);
    // This raises, so a refused connection leaves the previous inner meter, and with it the old
    // connection, in place.
    if (!found) FailWrongDevice(value);
    inner_ = std::move(found);
    // Runs before the notification, so whoever reacts to it finds the finished table.
    PatchMeterFunctions();
    PropertyChanged("Connection");
}

int32_t Keithley2000Multimeter::Initialize() {
    try {
        return inner_->Initialize();
    } catch (...) {
        // Only names are passed, yet the inner error's code is kept, so the call has to stay
        // inside the handler.
        ComErrors::RaiseError(ClassName(), "Initialize");
    }
}

std::string Keithley2000Multimeter::Key() {
    ConnectionPtr c = inner_->Connection();
    return std::string("Keithley2000Multimeter-") + (c ? BareClassName(*c) + "-" + c->Key() : "Nothing-Nothing");
}

std::string Keithley2000Multimeter::SerialNumber() {
    // An empty result is not kept, so the meter is asked again next time; a number once found or
    // assigned is returned without asking.
    if (serialNumber_.empty()) {
        std::string s = inner_->SerialNumber();
        // A meter without a serial number reports a row of "?".
        if (std::all_of(s.begin(), s.end(), [](char c) { return c == '?'; })) s.clear();
        serialNumber_ = s;
    }
    return serialNumber_;
}

void Keithley2000Multimeter::SetSerialNumber(const std::string& value) {
    // Repeating the current number is accepted before the check below, which may query the meter.
    if (value == serialNumber_) return;
    if (!SerialNumber().empty())
        automation::RaiseNotImplemented(ClassName(), "Cannot assign serial number to meter that has a valid serial number.");
    serialNumber_ = value;
}

double Keithley2000Multimeter::Reading() {
    const double v = inner_->Reading();
    // The generic SCPI meter reads a reply without a number as 0; that is no
    // reading of this meter (garbage, another instrument at the address).
    if (std::dynamic_pointer_cast<instrumentation::GenericMultimeter>(inner_)) {
        // Must follow the reading, whose reply it inspects.
        const std::string r = inner_->LastResponse();
        double n = 0;
        if (!HeadNumber(r, &n)) Fail("The reply \"" + Printable(r) + "\" is not a reading.");
    }
    return v;
}

bool Keithley2000Multimeter::VerifyDevice(ConnectionPtr DeviceConnection) {
    ConnectionPtr c = DeviceConnection;
    if (!c) Quietly([&] { c = inner_->Connection(); });
    if (!c) return false;
    bool found = false;
    Quietly([&] {
        const bool wasOnline = c->Initialized();
        found = GetCorrectMeterType(c) != nullptr;
        // Only a connection that the probe itself brought online is taken offline. The result is
        // already stored, so a failing disconnect does not change it.
        if (!wasOnline && c->Initialized()) c->Disconnect();
    });
    return found;
}

}  // namespace devices
