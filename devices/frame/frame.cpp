/*
 * Gives instrument drivers their common behaviour and takes the differences between classes from a
 * constant table. A driver hands its bare class name to the DriverFrame constructor, which binds
 * the matching row for the object's life; the key format, the treatment of a new connection and
 * the persisted keys are then read from that row. A candidate connection goes through
 * SetConnection, which can verify it before it replaces connection_, and later traffic reaches it
 * through Required, which raises when there is none. Saving and restoring work on the same
 * connection_ and serialNumber_. The free routines handle waiting, reading numbers from replies
 * and temporarily shortening a connection's time limit.
 */
#include "devices/frame/frame.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "common/componentinfo.h"
#include "communications/SerialPort.h"
#include "communications/TcpIp.h"
#include "communications/constants.h"
#include "instrumentation/generic.h"
#include "platform/automation/error.h"
#include "platform/automation/registry.h"
#include "platform/gpib/gpib.h"
#include "platform/system/clock.h"
#include "platform/system/events.h"
#include "platform/runtime/cnumbers.h"

COMMON_REGISTER_COMPONENT_INFO("Devices", 1, 0, 0)

namespace devices {

using automation::Variant;

// ---- The deviation table

const std::vector<Deviation>& DeviationTable() {
    using K = KeyForm;
    using C = ConnectionRule;
    using R = RestoreRule;
    // Built on the first call and never changed afterwards, so the references that drivers keep to
    // their rows stay valid. The values are positional and follow the field order of Deviation. Of
    // the bag keys, the frame itself handles only "Connection" and "SerialNumber".
    static const std::vector<Deviation> table = {
        {"Keithley192Multimeter", K::K, 5, {"Connection", "SerialNumber"}, C::Verify,
         "This device does not appear to be a Keithley 192 Digital Multi-meter.", R::ThroughSet, true,
         {"QuestionableStatus", "Revision"}},
        {"Keithley195Multimeter", K::K, 5, {"Connection", "SerialNumber"}, C::Verify,
         "This device does not appear to be a Keithley 195 Digital Multi-meter.", R::ThroughSet, true,
         {"QuestionableStatus", "Revision"}},
        {"Keithley196Multimeter", K::K, 5, {"Connection", "SerialNumber"}, C::Verify,
         "This device does not appear to be a Keithley 196 Digital Multi-meter.", R::ThroughSet, true,
         {"QuestionableStatus", "Revision"}},
        {"Keithley197Multimeter", K::K, 5, {"Connection", "SerialNumber"}, C::AnyObject, nullptr, R::Direct, false,
         {"QuestionableStatus", "Revision", "Multimeter.MeasurementFunction let"}},
        {"Keithley199Multimeter", K::K, 5, {"Keithley196Multimeter"}, C::Verify,
         "This device does not appear to be a Keithley 199 Digital Multi-meter.", R::InnerObject, false,
         {"QuestionableStatus", "Revision"}},
        {"Fluke8842Multimeter", K::K, 5, {"Connection", "SerialNumber"}, C::Verify,
         "This device does not appear to be a Fluke 8842 Digital Multi-meter.", R::ThroughSet, true,
         {"QuestionableStatus", "Instrument.Revision"}},
        {"Fluke8840Multimeter", K::K, 5, {"Connection", "SerialNumber"}, C::Verify,
         "This device does not appear to be a Fluke 8840 Digital Multi-meter.", R::ThroughSet, true,
         {"QuestionableStatus"}},
        {"Keithley2000Multimeter", K::K, 4, {"Connection"}, C::ProbeInnerMeter,
         "This device does not appear to be a Keithley 2000 Digital Multi-meter.", R::ThroughSet, true, {}},
        {"MensorCPC6000", K::C, 0, {"Connection"}, C::Verify, "The device does not appear to be a Mensor CPC 6000.",
         R::Direct, true,
         {"OperationalStatus", "QuestionableStatus", "GetValveNames", "GetValves",
          "PressureController.ReferencePressure let", "PressureController.Temperature let"}},
        {"MensorCPC6050", K::C, 0, {"Connection"}, C::Verify,
         "The device does not appear to be a Mensor CPC 6050.  Is it on?", R::Direct, true,
         {"OperationalStatus", "QuestionableStatus", "GetValveNames", "GetValves",
          "PressureController.ReferencePressure let", "PressureController.Temperature let"}},
        {"DHIPPC3", K::D, 4, {"Connection"}, C::Verify, "Could not verify device at specified connection.",
         R::ThroughSet, false,
         {"QuestionableStatus", "PressureController.ActiveChannel", "PressureController.ReferencePressure let",
          "PressureController.Temperature"}},
        {"Ruska7615PressureController", K::R, 4, {"Instrument"}, C::InnerInstrument,
         "The device does not appear to be a Ruska 7615.", R::InnerObject, false,
         {"PressureController.ActiveChannel", "PressureController.AutoRanging", "GetValveNames", "GetValves",
          "PressureController.SetValves with Valves", "PressureController.Temperature let"}},
        {"Thermotron2800Oven", K::K, 0, {"UsePrefixProtocol", "TemperatureTolerance", "Connection", "SerialNumber"},
         C::Verify, "Could not verify device with specified connection.", R::Direct, true, {}},
        {"Thermotron3200Oven", K::K, 0, {"UsePrefixProtocol", "Terminator", "SendAcknowledgement", "Connection"},
         C::Verify, "Connection does not appear to be a Thermotron 3200.", R::ThroughSet, false, {}},
        {"SunChamberEC1x", K::K, 4, {"TemperatureTolerance", "SerialNumber", "Connection"}, C::Verify,
         "Could not verify device with specified connection.", R::ThroughSet, false,
         {"CheckForSystemError", "ClearErrorQueue", "OperationalStatus", "QuestionableStatus",
          "TemperatureController.Humidity"}},
    };
    return table;
}

const Deviation& DeviationOf(std::string_view className) {
    // The match is exact and case-sensitive: "Keithley192Multimeter" is found,
    // "Devices.Keithley192Multimeter" is not.
    for (const auto& row : DeviationTable())
        if (className == row.className) return row;
    throw std::out_of_range("not a class of the Devices library");
}

// ---- Shared routines

void Delay(int32_t Milliseconds, bool DoEvents) {
    // Must come before the casts below: a negative value turned into uint32_t would become a wait
    // of weeks.
    if (Milliseconds < 1) return;
    if (DoEvents)
        sys::waitWithEvents(static_cast<uint32_t>(Milliseconds));
    else
        sys::clock().sleep(static_cast<uint32_t>(Milliseconds));
}

// The length of the number at s[i...] (0 when none).
size_t NumberLength(const std::string& s, size_t i) {
    // j runs ahead over the text accepted so far, so the result is j - i. "+1.5E-3V" from 0 gives
    // 7, "12E" gives 2 and "-" gives 0. An i at or past the end gives 0, since each access is
    // guarded by the size.
    size_t j = i;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    // Set by a digit on either side of the point, so "5." and ".5" both count as numbers while "."
    // does not. The casts to unsigned char are needed because isdigit is undefined for negative
    // char values, which bytes above 127 can be.
    bool digits = false;
    while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j, digits = true;
    if (j < s.size() && s[j] == '.') {
        ++j;
        while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j, digits = true;
    }
    if (!digits) return 0;
    if (j < s.size() && (s[j] == 'E' || s[j] == 'e')) {
        // The exponent is tried with a separate index, and j moves only once a digit is found. In
        // "12E+" the number therefore ends after "12" instead of being rejected.
        size_t k = j + 1;
        if (k < s.size() && (s[k] == '+' || s[k] == '-')) ++k;
        if (k < s.size() && std::isdigit(static_cast<unsigned char>(s[k]))) {
            while (k < s.size() && std::isdigit(static_cast<unsigned char>(s[k]))) ++k;
            j = k;
        }
    }
    return j - i;
}

bool HeadNumber(const std::string& reply, double* value) {
    // Only spaces are skipped, so a reply that starts with a tab or a letter yields false. Text
    // after the number is ignored: " 12.5 PSI" gives 12.5. On false, *value is left untouched.
    size_t i = reply.find_first_not_of(' ');
    if (i == std::string::npos) return false;
    const size_t n = NumberLength(reply, i);
    if (n == 0) return false;
    // Read in the C locale, whose point is the instruments' point, whatever the process locale is.
    const double v = rt::CStrtod(reply.substr(i, n).c_str(), nullptr);
    // NumberLength already rules out spelled-out infinities and NaNs because it demands digits;
    // this catches digits whose value does not fit a double.
    if (!std::isfinite(v)) return false;
    *value = v;
    return true;
}

std::string BareClassName(const automation::Object& object) {
    std::string n = object.ClassName();
    // Cuts at the last dot; a name without one is returned whole.
    size_t dot = n.rfind('.');
    return dot == std::string::npos ? n : n.substr(dot + 1);
}

ShortBound::ShortBound(ConnectionPtr connection) : connection_(std::move(connection)) {
    if (!connection_) return;
    // A limit of zero or below is replaced as well as one that is too long: 500 stays, while 5000
    // and 0 become 1000.
    auto shorter = [](int32_t now) { return now <= 0 || now > kMilliseconds; };
    // The connection kinds are told apart by cast, since each has its own time limit setting. A
    // connection of another kind is left as it is, and saved_ stays at -1.
    try {
        if (auto t = std::dynamic_pointer_cast<communications::TcpIp>(connection_)) {
            if (shorter(t->ResponseTimeOut())) {
                // The old limit is read before the new one is set, as it could not be recovered
                // afterwards.
                saved_ = t->ResponseTimeOut();
                t->SetResponseTimeOut(kMilliseconds);
            }
        } else if (auto s = std::dynamic_pointer_cast<communications::SerialPort>(connection_)) {
            if (shorter(s->ReadTimeOut())) {
                saved_ = s->ReadTimeOut();
                s->SetReadTimeOut(kMilliseconds);
            }
        } else if (auto g = std::dynamic_pointer_cast<communications::GpibDevice>(connection_)) {
            const int32_t now = g->TimeOut();
            // GPIB limits are codes, not milliseconds, so T1s takes the place of kMilliseconds.
            // TNONE, the code for no limit, is tested by itself because its position among the
            // codes does not express a length.
            if (now == gpib::TNONE || now > gpib::T1s) {
                saved_ = now;
                g->SetTimeOut(gpib::T1s);
            }
        }
    } catch (...) {
        // Nothing leaves the constructor, and the -1 tells the destructor to leave the connection
        // alone.
        saved_ = -1;
    }
}

ShortBound::~ShortBound() {
    // Zero is a limit that can be restored, so only negative values mean there is nothing to put
    // back.
    if (saved_ < 0) return;
    // An exception escaping a destructor would end the program, so a failed restore is dropped.
    try {
        if (auto t = std::dynamic_pointer_cast<communications::TcpIp>(connection_))
            t->SetResponseTimeOut(saved_);
        else if (auto s = std::dynamic_pointer_cast<communications::SerialPort>(connection_))
            s->SetReadTimeOut(saved_);
        else if (auto g = std::dynamic_pointer_cast<communications::GpibDevice>(connection_))
            g->SetTimeOut(saved_);
    } catch (...) {
    }
}

// ---- The frame

DriverFrame::DriverFrame(std::string_view className)
    : row_(DeviationOf(className)), className_(std::string("Devices.") + row_.className) {}

DriverFrame::~DriverFrame() {
    // The derived driver's destructor and its members are finished by now, so pointers they held
    // no longer count. Any other copy, including one in a living ShortBound, makes the count
    // exceed 1 and keeps the connection online.
    if (connection_ && connection_.use_count() == 1) {
        try {
            connection_->Disconnect();
        } catch (...) {
            // Nothing can report it any more.
        }
    }
}

void DriverFrame::Fail(const std::string& description) const {
    automation::Raise(communications::CONNERR_GENERIC, ClassName(), description);
}

void DriverFrame::FailWrongDevice(const ConnectionPtr& tried) const {
    // The connection is passed in because connection_ still holds the previous one when
    // SetConnection refuses a candidate.
    if (auto device = std::dynamic_pointer_cast<communications::GpibDevice>(tried)) {
        std::shared_ptr<communications::GpibBoard> board;
        // Failing to get the board only loses the more specific message; the class's own text is
        // raised below.
        try {
            board = device->GpibBoard();
        } catch (...) {
        }
        if (board) {
            const int index = board->BoardIndex();
            if (gpib::BoardController(index).empty()) {
                // Board index 0 gives "GPIB0", and the message then names TRELWIN_GPIB0.
                const std::string name = "GPIB" + std::to_string(index);
                Fail("GPIB board " + name + " has no controller setting, so no device on it can answer: set TRELWIN_" +
                     name + " (or " + name + "= in the file named by TRELWIN_GPIB_CONFIG).");
            }
        }
    }
    // Needs a non-null text, since a std::string cannot be built from nullptr. The one row with
    // nullptr uses AnyObject, for which SetConnection never comes here.
    Fail(row_.wrongDevice);
}

void DriverFrame::NotImplemented(const std::string& description) const {
    automation::RaiseNotImplemented(ClassName(), description);
}

communications::Connection& DriverFrame::Required() {
    if (!connection_)
        automation::Raise(communications::CONNERR_NOCONNECTION, ClassName(), "No connection established.");
    // The reference is good only while something holds the connection; replacing connection_ may
    // end it, so callers should not store it.
    return *connection_;
}

std::shared_ptr<communications::GpibDevice> DriverFrame::GpibConnection() const {
    return std::dynamic_pointer_cast<communications::GpibDevice>(connection_);
}

std::string DriverFrame::Key() {
    // Form K uses the bare class name and the others the full one. Without a connection, a
    // Keithley 192 gives "Keithley192Multimeter-Nothing-Nothing" and a CPC 6000 gives
    // "Devices.MensorCPC6000-Nothing".
    switch (row_.key) {
        case KeyForm::K:
            if (!connection_) return std::string(row_.className) + "-Nothing-Nothing";
            return std::string(row_.className) + "-" + BareClassName(*connection_) + "-" + connection_->Key();
        case KeyForm::C:
            return ClassName() + "-" + (connection_ ? connection_->Key() : std::string("Nothing"));
        case KeyForm::D:
            return connection_ ? ClassName() + "-" + connection_->Key() : ClassName() + "-No connection";
        case KeyForm::R:
            // connection_ is not consulted here. A class of this form must override
            // InnerInstrumentKey, whose default raises.
            return ClassName() + "-" + InnerInstrumentKey();
    }
    // Each KeyForm returns above, so this is reached only by a value outside the enum.
    return ClassName();
}

ConnectionPtr DriverFrame::Connection() {
    // For rows with this flag even a read has a side effect, which is why code in the frame that
    // only needs the pointer uses connection_ directly.
    if (row_.connectionGetNotifies) PropertyChanged("Connection");
    return connection_;
}

void DriverFrame::SetConnection(ConnectionPtr value) {
    // Setting the same object again neither verifies it nor notifies anyone.
    if (value == connection_) return;
    switch (row_.connectionSet) {
        case ConnectionRule::Verify:
            // Verification runs on the candidate before anything is assigned, so a refusal or an
            // exception leaves the old connection in use. A null value skips the check and simply
            // clears the connection.
            if (value && !VerifyDevice(value)) FailWrongDevice(value);
            break;
        case ConnectionRule::AnyObject:
            break;
        default:
            NotImplemented();  // the classes with inner objects take connections themselves
    }
    // The old connection is released without a Disconnect from here, as others may hold it.
    // Listeners are notified after the assignment, so they read the new one.
    connection_ = std::move(value);
    PropertyChanged("Connection");
}

int32_t DriverFrame::Initialize() {
    try {
        // Required is called inside the try, so a missing connection is also re-reported as an
        // error in Initialize.
        return Required().Initialize();
    } catch (...) {
        ComErrors::RaiseError(ClassName(), "Initialize");
    }
}

// These pass-through members add no context of their own: errors from Required or from the
// connection reach the caller unwrapped, unlike those of Initialize.
std::string DriverFrame::Command() { return Required().Command(); }
void DriverFrame::SetCommand(const std::string& value) { Required().SetCommand(value); }
std::string DriverFrame::Response() { return Required().Response(); }
std::string DriverFrame::LastResponse() { return Required().LastResponse(); }

void DriverFrame::SetSerialNumber(const std::string& value) {
    // Notifies even when the value is unchanged. ReadProperties assigns the field directly and so
    // bypasses this notification.
    serialNumber_ = value;
    PropertyChanged("SerialNumber");
}

void DriverFrame::ShutDown() {
    // Going through Connection() lets an override supply the object and also triggers the read
    // notification where the row asks for it. The driver keeps its pointer after the Disconnect;
    // without a connection nothing happens.
    if (ConnectionPtr c = Connection()) c->Disconnect();
}

Variant DriverFrame::Property(const std::string& Name) {
    try {
        return instrumentation::PropertyByName(*this, Name);
    } catch (...) {
        ComErrors::RaiseError(ClassName(), "Property (read) property");
    }
}

void DriverFrame::SetProperty(const std::string& Name, const Variant& value) {
    try {
        const automation::MemberTable* t = Members();
        const automation::Member* m = t ? t->Find(Name) : nullptr;
        // A member that exists but has no setter is reported just like an unknown name, and so is
        // a driver without a member table.
        if (!m || !m->let)
            automation::Raise(automation::MEMBER_NOT_FOUND_HR, ClassName(),
                              "Object doesn't support this property or method");
        // Numbers, Booleans, Empty and numeric text arrive as a Double,
        // everything else as text.
        m->let(*this, value.IsNumeric() ? Variant(value.ToDouble()) : Variant(value.ToString()));
    } catch (...) {
        ComErrors::RaiseError(ClassName(), "Property (write) property");
    }
}

bool DriverFrame::HasBagKey(std::string_view key) const {
    // Comparing with a string_view compares the characters, not the pointers.
    for (const char* k : row_.bagKeys)
        if (key == k) return true;
    return false;
}

void DriverFrame::InitProperties() {
    // The fields are reset directly, with no Disconnect and no notification.
    connection_.reset();
    serialNumber_.clear();
}

namespace {

// Runs each step; the first failure is raised once every step has run.
class Steps {
public:
    template <class F>
    void Run(F&& f) {
        try {
            f();
        } catch (...) {
            // Later failures are dropped in favour of the first, yet their steps have still been
            // attempted.
            if (!first_) first_ = std::current_exception();
        }
    }
    void Finish() {
        // Rethrows the original exception with its type intact. A caller that leaves out Finish
        // loses the failure silently.
        if (first_) std::rethrow_exception(first_);
    }

private:
    std::exception_ptr first_;
};

}  // namespace

void DriverFrame::ReadProperties(const automation::PropertyBag& bag) {
    if (HasBagKey("Connection")) {
        try {
            Variant v = bag.ReadProperty("Connection", Variant::Nothing());
            auto c = v.ToObjectAs<communications::Connection>();
            // Nothing and Empty are valid and mean that no connection was saved. Any other value
            // that is not a connection raises, and the catch below turns that into having no
            // connection.
            if (!c && !v.IsNothing() && !v.IsEmpty())
                automation::Raise(automation::INVALID_BAG_HR, ClassName(), "The saved \"Connection\" is not a connection.");
            // Direct stores the pointer without verification, traffic or notification. The other
            // branch calls the virtual SetConnection, so a driver's override applies; rows marked
            // InnerObject do not list "Connection" and never get here.
            if (row_.restored == RestoreRule::Direct)
                connection_ = c;
            else
                SetConnection(c);
        } catch (...) {
            // Needed even after a refusal, because SetConnection leaves the earlier connection in
            // place and that one does not belong to the restored state.
            connection_.reset();
        }
    }
    if (HasBagKey("SerialNumber")) {
        // Has its own try so that a failure with one key does not affect the other; on failure
        // serialNumber_ keeps its current value.
        try {
            serialNumber_ = bag.ReadProperty("SerialNumber", Variant("")).ToString();
        } catch (...) {
        }
    }
}

void DriverFrame::WriteProperties(automation::PropertyBag& bag) {
    Steps steps;
    if (HasBagKey("Connection")) {
        // Saves what SavedConnection returns, which an override may make different from
        // connection_. The default of Nothing matches the one ReadProperties passes, so a value
        // left out of the bag reads back as no connection.
        steps.Run([&] {
            bag.WriteProperty("Connection", Variant(std::shared_ptr<automation::Object>(SavedConnection())),
                              Variant::Nothing());
        });
    }
    if (HasBagKey("SerialNumber"))
        steps.Run([&] { bag.WriteProperty("SerialNumber", Variant(serialNumber_), Variant("")); });
    // Raises only now, so a connection that cannot be saved does not prevent the serial number
    // from being written.
    steps.Finish();
}

}  // namespace devices
