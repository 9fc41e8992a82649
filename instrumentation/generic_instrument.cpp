/*
 * Gives a SCPI instrument its connection, identity, status reads and access to members by name. A
 * connection is verified with an identity query before it is taken into use; one that fails during
 * restore is set aside in `unverified_`, so it can still be saved and explained. Members that talk
 * to the device go through `Required()` or hand the held pointer to `ScpiCommon`, and most wrap
 * their work in `Reported`, which names the failing member in the error. The four identity fields
 * are a cache filled by one query and dropped when the connection changes.
 */
#include "common/boundary.h"
#include "common/componentinfo.h"
#include "common/errors.h"
#include "instrumentation/ComErrors.h"
#include "instrumentation/ScpiCommon.h"
#include "instrumentation/generic.h"
#include "platform/automation/error.h"
#include "platform/automation/registry.h"
#include "platform/runtime/integers.h"

COMMON_REGISTER_COMPONENT_INFO("Instrumentation", 1, 0, 0)
AUTOMATION_REGISTER_CLASS("Instrumentation.Instrument", instrumentation::GenericInstrument)

namespace instrumentation {

using automation::Variant;
using ComErrors::Reported;

namespace {

// Keeps what follows the last dot: "Communications.TcpIp" gives "TcpIp", and a name without a dot
// comes back whole.
std::string ShortClassName(const automation::Object& o) {
    std::string n = o.ClassName();
    size_t dot = n.rfind('.');
    return dot == std::string::npos ? n : n.substr(dot + 1);
}

}  // namespace

// ---- properties by name

Variant PropertyByName(automation::Object& object, const std::string& name) {
    const automation::MemberTable* t = object.Members();
    const automation::Member* m = t ? t->Find(name) : nullptr;
    // A missing table, an unknown name and a member without a getter all end in the same error, so
    // a method such as Reset cannot be read as a property.
    if (!m || !m->get)
        automation::Raise(automation::MEMBER_NOT_FOUND_HR, object.ClassName(),
                          "Object doesn't support this property or method");
    return m->get(object);
}

void LetPropertyByName(automation::Object& object, const std::string& name, const Variant& value) {
    const automation::MemberTable* t = object.Members();
    const automation::Member* m = t ? t->Find(name) : nullptr;
    if (!m || !m->let)
        automation::Raise(automation::MEMBER_NOT_FOUND_HR, object.ClassName(),
                          "Object doesn't support this property or method");
    // Plain values reach the setter in one of two forms, Double or text. The text "5" arrives as
    // 5.0, and True arrives as -1.
    bool numeric = false;
    switch (value.Type()) {
        case automation::VarType::Boolean:
        case automation::VarType::Integer:
        case automation::VarType::Long:
        case automation::VarType::Single:
        case automation::VarType::Double:
        case automation::VarType::Currency:
            numeric = true;
            break;
        case automation::VarType::String:
            numeric = automation::IsNumericText(value.ToString());
            break;
        default:
            break;
    }
    // Objects are passed through untouched, since converting them to a number or text would lose
    // the reference.
    if (value.IsObject()) {
        m->let(object, value);
    } else if (numeric) {
        m->let(object, Variant(value.ToDouble()));
    } else {
        m->let(object, Variant(value.ToString()));
    }
}

// ---- GenericInstrument

communications::Connection& GenericInstrument::Required() {
    // Members that cannot work without a device call this first, so they fail with one error
    // number and text instead of using a null pointer.
    if (!connection_) {
        std::string text = "No connection established.";
        // A connection restored while its device did not answer is kept for
        // the next save; say why it is not in use.
        if (unverified_) text += "\r\nThe restored connection " + unverified_->Key() + " was not verified: " + unverifiedWhy_;
        automation::Raise(communications::CONNERR_NOCONNECTION, ClassName(), text);
    }
    return *connection_;
}

// Returns empty text when the device gave all four identity fields, otherwise the reason it did
// not. Errors from the link are caught and turned into that reason. The caller must pass a
// connection that is not null, because the message reads its last response.
std::string GenericInstrument::Unverified(const ConnectionPtr& c) {
    try {
        // Read into locals, so that checking another device leaves the cached identity alone.
        std::string a, b, s, r;
        ScpiCommon::ReadIdentity(c.get(), {&a, &b, &s, &r});
        if (!a.empty() && !b.empty() && !s.empty() && !r.empty()) return {};
        return "The identity \"" + ScpiCommon::TrimLineBreaks(c->LastResponse()) + "\" lacks a field.";
    } catch (...) {
        const automation::ErrorRecord e = automation::CurrentError();
        // Trailing line breaks are cut because callers put this text at the end of their own
        // message.
        std::string d = e.description;
        while (!d.empty() && (d.back() == '\n' || d.back() == '\r')) d.pop_back();
        return (e.source.empty() ? std::string() : e.source + ": ") + d;
    }
}

// This and the next member pass the held pointer even when it is null; the four after them go
// through `Required()`, which raises before the device is used.
void GenericInstrument::CheckForSystemError() { ScpiCommon::CheckForSystemError(connection_.get(), ClassName()); }
void GenericInstrument::ClearErrorQueue() { ScpiCommon::ClearErrorQueue(connection_.get(), ClassName()); }
std::string GenericInstrument::Command() { return Required().Command(); }
void GenericInstrument::SetCommand(const std::string& value) { Required().SetCommand(value); }
std::string GenericInstrument::LastResponse() { return Required().LastResponse(); }
std::string GenericInstrument::Response() { return Required().Response(); }

void GenericInstrument::SetConnection(ConnectionPtr value) {
    // Setting the same connection again, or none when none is held, sends nothing and marks
    // nothing as changed.
    if (value == connection_) return;
    // None verifies the connection already held.
    const ConnectionPtr checked = value ? value : connection_;
    // The check comes before any assignment, so a failure leaves the held connection and its
    // cached identity as they were.
    if (std::string why = Unverified(checked); !why.empty())
        automation::Raise(communications::CONNERR_GENERIC, ClassName(),
                          "Could not verify device at specified connection.\r\n" + why);
    unverified_.reset();
    unverifiedWhy_.clear();
    if (value) {
        // What was read from the former instrument does not describe this one.
        manufacturer_.clear();
        model_.clear();
        serial_.clear();
        revision_.clear();
        connection_ = std::move(value);
    } else {
        connection_.reset();
        manufacturer_.clear();
        model_.clear();
        serial_.clear();
        revision_.clear();
    }
    PropertyChanged("Connection");
}

int32_t GenericInstrument::Initialize() {
    return Reported(ClassName(), "Initialize", [&] {
        int32_t r = Required().Initialize();
        // A result other than 0 goes back to the caller and the device is not reset.
        if (r == 0) Reset();
        return r;
    });
}

void GenericInstrument::Reset() {
    Reported(ClassName(), "Reset", [&] {
        // Emptied first, so that the check after *RST sees errors of the reset and not older ones.
        ClearErrorQueue();
        SetCommand("*RST");
        ScpiCommon::CheckForSystemError(connection_.get(), ClassName());
        Required().Clear();
    });
}

std::string GenericInstrument::Key() {
    return Reported(ClassName(), "Key (read) property", [&] {
        // The explicit `std::string` gives both returns of the lambda the same type; a bare
        // literal would not compile.
        if (!connection_) return std::string("Instrument-Nothing-Nothing");
        return "Instrument-" + ShortClassName(*connection_) + "-" + connection_->Key();
    });
}

// `field` must be one of the four cached members: a single query fills them all, and the reference
// then shows the new value. A field that stays empty is asked for again on the next call.
std::string& GenericInstrument::Identity(std::string& field) {
    if (field.empty())
        ScpiCommon::ReadIdentity(connection_.get(), {&manufacturer_, &model_, &serial_, &revision_});
    return field;
}

std::string GenericInstrument::Manufacturer() {
    return Reported(ClassName(), "Manufacturer (read) property", [&] { return Identity(manufacturer_); });
}
std::string GenericInstrument::ModelNumber() {
    return Reported(ClassName(), "ModelNumber (read) property", [&] { return Identity(model_); });
}
std::string GenericInstrument::SerialNumber() {
    return Reported(ClassName(), "SerialNumber (read) property", [&] { return Identity(serial_); });
}
std::string GenericInstrument::Revision() {
    return Reported(ClassName(), "Revision (read) property", [&] { return Identity(revision_); });
}

int32_t GenericInstrument::OperationalStatus() {
    return Reported(ClassName(), "OperationalStatus (read) property", [&] {
        // The query has to be sent before `Response()` is read; a reply of "512" gives 512.
        SetCommand(":STATUS:OPERATION:CONDITION?");
        return rt::CLng(ScpiCommon::ReplyNumber(Response()));
    });
}

int32_t GenericInstrument::QuestionableStatus() {
    return Reported(ClassName(), "QuestionableStatus (read) property", [&] {
        SetCommand(":STATUS:QUESTIONABLE:CONDITION?");
        return rt::CLng(ScpiCommon::ReplyNumber(Response()));
    });
}

Variant GenericInstrument::Property(const std::string& Name) {
    return Reported(ClassName(), "Property (read) property", [&] { return PropertyByName(*this, Name); });
}

void GenericInstrument::SetProperty(const std::string& Name, const Variant& value) {
    Reported(ClassName(), "Property (write) property", [&] { LetPropertyByName(*this, Name, value); });
}

void GenericInstrument::ShutDown() {
    // The connection is closed but still held, so `Connection` keeps returning it.
    if (connection_) connection_->Disconnect();
}

bool GenericInstrument::VerifyDevice(ConnectionPtr DeviceConnection) {
    // Null means the held connection. With neither the answer is false, and nothing is stored in
    // either case.
    ConnectionPtr c = DeviceConnection ? DeviceConnection : connection_;
    return c && Unverified(c).empty();
}

void GenericInstrument::InitProperties() {
    connection_.reset();
    // `unverifiedWhy_` may keep old text, which is harmless as it is read only while `unverified_`
    // is set.
    unverified_.reset();
}

void GenericInstrument::ReadProperties(const automation::PropertyBag& bag) {
    automation::ResumeNext([&] {
        Variant v = bag.ReadProperty("Connection", Variant::Nothing());
        auto c = v.ToObjectAs<communications::Connection>();
        if (!c) return;
        // A device that is off at restore leaves the instrument without a
        // connection, but its settings stay for the next save, and the
        // members that need it say why it is missing.
        if (std::string why = Unverified(c); !why.empty()) {
            unverified_ = c;
            unverifiedWhy_ = why;
            return;
        }
        // Assigned directly, not through `SetConnection`, so restoring neither verifies twice nor
        // marks the settings changed.
        connection_ = c;
    });
}

void GenericInstrument::WriteProperties(automation::PropertyBag& bag) {
    automation::ResumeNext([&] {
        // The live connection is preferred to one that failed at restore; with neither, nothing is
        // written.
        const ConnectionPtr& c = connection_ ? connection_ : unverified_;
        if (c) bag.WriteProperty("Connection", Variant(std::shared_ptr<automation::Object>(c)));
    });
}

const automation::MemberTable* GenericInstrument::Members() const {
    // Built on the first call and shared by all instances, so the returned pointer stays valid
    // after the object is gone.
    static const automation::MemberTable table = [] {
        automation::MemberTableOf<GenericInstrument> t;
        AddCommonMembers(t);
        return common::Guarded(t.Table());
    }();
    return &table;
}

}  // namespace instrumentation
