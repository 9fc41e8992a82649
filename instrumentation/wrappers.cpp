/*
 * Exposes four generic instruments as automation classes, each a thin layer over a shared
 * GenericInstrument that handles the connection, command and response. A call arrives directly or
 * by name through the table from Members, builds a SCPI command and sends it through the inner
 * instrument. As runs the work under a member name so that a failure can be reported with class
 * and member. Setters that reach the device clear its error queue, send, then check for an error,
 * in that order. Members that a generic device cannot offer raise E_NOTIMPL without sending
 * anything.
 */
#include <cstring>

#include "common/boundary.h"
#include "common/errors.h"
#include "instrumentation/ComErrors.h"
#include "instrumentation/ScpiCommon.h"
#include "instrumentation/generic.h"
#include "platform/automation/error.h"
#include "platform/automation/registry.h"
#include "platform/runtime/integers.h"

// These names are repeated in the constructors below, where they become className_ and so appear
// in error reports and keys. Change both places together.
AUTOMATION_REGISTER_CLASS("Instrumentation.Multimeter", instrumentation::GenericMultimeter)
AUTOMATION_REGISTER_CLASS("Instrumentation.PressureController", instrumentation::GenericPressureController)
AUTOMATION_REGISTER_CLASS("Instrumentation.TemperatureController", instrumentation::GenericTemperatureController)
AUTOMATION_REGISTER_CLASS("Instrumentation.PowerSupply", instrumentation::GenericPowerSupply)

namespace instrumentation {

using automation::Variant;
using V = std::vector<Variant>;

// ---- the common members

InstrumentWrapper::InstrumentWrapper(std::string className, const Texts& texts)
    : className_(std::move(className)), texts_(texts), inner_(std::make_shared<GenericInstrument>()) {}

// Runs f under a member name for error reporting. A null name calls f directly, so its exceptions
// pass through unchanged; the Texts tables use this to choose, class by class, which common
// members are reported.
template <class F>
auto InstrumentWrapper::As(const char* member, F&& f) -> decltype(f()) {
    if (!member) return f();
    return ComErrors::Reported(className_, member, std::forward<F>(f));
}

// The queue and command members go straight to the inner instrument. The members that use them
// already run inside their own As, which names the property the caller asked for.
void InstrumentWrapper::CheckForSystemError() { inner_->CheckForSystemError(); }
void InstrumentWrapper::ClearErrorQueue() { inner_->ClearErrorQueue(); }
std::string InstrumentWrapper::Command() { return inner_->Command(); }
void InstrumentWrapper::SetCommand(const std::string& value) {
    As(texts_.commandLet, [&] { inner_->SetCommand(value); });
}
ConnectionPtr InstrumentWrapper::Connection() { return inner_->Connection(); }
void InstrumentWrapper::SetConnection(ConnectionPtr value) {
    // Setting the connection already in use does nothing and sends no change notice.
    if (value == inner_->Connection()) return;
    As(texts_.connectionSet, [&] { inner_->SetConnection(value); });
    // The text doubles as a switch: a class whose connectionSet is null, such as the power supply,
    // sets its connection without a notice.
    if (texts_.connectionSet) PropertyChanged("Connection");
}
int32_t InstrumentWrapper::Initialize() { return As(texts_.initialize, [&] { return inner_->Initialize(); }); }
std::string InstrumentWrapper::Key() {
    if (!texts_.ownKey) return inner_->Key();
    // Takes the part after the last dot, so "Instrumentation.Multimeter" gives keys that start
    // with "Multimeter-". For a name without a dot, rfind returns npos, the addition wraps to 0
    // and the whole name is used.
    std::string shortName = className_.substr(className_.rfind('.') + 1);
    return As("Key (read) property", [&] { return shortName + "-" + inner_->Key(); });
}
std::string InstrumentWrapper::LastResponse() { return inner_->LastResponse(); }
std::string InstrumentWrapper::Manufacturer() { return As(texts_.manufacturer, [&] { return inner_->Manufacturer(); }); }
std::string InstrumentWrapper::ModelNumber() { return As(texts_.modelNumber, [&] { return inner_->ModelNumber(); }); }
int32_t InstrumentWrapper::OperationalStatus() {
    return As(texts_.operationalStatus, [&] { return inner_->OperationalStatus(); });
}
int32_t InstrumentWrapper::QuestionableStatus() {
    return As(texts_.questionableStatus, [&] { return inner_->QuestionableStatus(); });
}
// The name is looked up on the wrapper itself, not on the inner instrument, so the members of the
// derived class can be reached too. The text is fixed here, so a failure is labelled even in
// classes whose Texts are null.
Variant InstrumentWrapper::Property(const std::string& Name) {
    return As("Property (read) property", [&] { return PropertyByName(*this, Name); });
}
void InstrumentWrapper::SetProperty(const std::string& Name, const Variant& value) {
    As("Property (write) property", [&] { LetPropertyByName(*this, Name, value); });
}
void InstrumentWrapper::Reset() { As(texts_.reset, [&] { inner_->Reset(); }); }
std::string InstrumentWrapper::Response() { return inner_->Response(); }
std::string InstrumentWrapper::Revision() { return As(texts_.revision, [&] { return inner_->Revision(); }); }
std::string InstrumentWrapper::SerialNumber() { return As(texts_.serialNumber, [&] { return inner_->SerialNumber(); }); }
void InstrumentWrapper::ShutDown() { inner_->ShutDown(); }
bool InstrumentWrapper::VerifyDevice(ConnectionPtr c) { return inner_->VerifyDevice(std::move(c)); }

// With report false, a failed read is swallowed and the wrapper keeps the instrument it had. With
// report true the exception reaches the caller, and the old instrument is likewise still in place.
void InstrumentWrapper::ReadInner(const automation::PropertyBag& bag, bool report) {
    try {
        auto inner = bag.ReadProperty("Instrument", Variant::Nothing()).ToObjectAs<GenericInstrument>();
        if (!inner)
            automation::Raise(automation::INVALID_BAG_HR, className_, "No usable \"Instrument\" value.");
        // Assigned only after the null check, because the other members use inner_ without testing
        // it.
        inner_ = inner;
    } catch (...) {
        if (report) throw;
    }
}

// Stores the inner instrument under the same "Instrument" name that ReadInner looks for; the two
// must stay in step.
void InstrumentWrapper::WriteInner(automation::PropertyBag& bag, bool report) {
    try {
        bag.WriteProperty("Instrument", Variant(std::shared_ptr<automation::Object>(inner_)));
    } catch (...) {
        if (report) throw;
    }
}

// ---- Multimeter

namespace {
// The entries are positional. The flag after "Initialize" is ownKey, which makes Key add the class
// prefix.
const InstrumentWrapper::Texts kMultimeterTexts{
    "Command (write) property", "Connection (write) property", "Initialize", true,
    "Manufacturer (read) property", "ModelNumber (read) property", "OperationalStatus (read) property",
    "QuestionableStatus (read) property", "Reset", "Revision (read) property", "SerialNumber (read) property"};
// The null first entry lets SetCommand run without a label of its own. When it is called from a
// member such as Setting, that member's As supplies the name, so the failure is not wrapped twice.
const InstrumentWrapper::Texts kPressureTexts{
    nullptr, "Connection (write) property", "Initialize", true,
    "Manufacturer (read) property", "ModelNumber (read) property", "OperationalStatus (read) property",
    "QuestionableStatus (read) property", "Reset", "Revision property", "SerialNumber property"};
const InstrumentWrapper::Texts kTemperatureTexts{
    nullptr, "Connection (write) property", "Initialize", true,
    "Manufacturer property", "ModelNumber property", "OperationalStatus (read) property",
    "QuestionableStatus (read) property", "Reset", "Revision property", "SerialNumber property"};
// With every text null and ownKey false, the common members of the power supply pass the inner
// instrument's errors on unchanged and Key returns the inner key without a prefix.
const InstrumentWrapper::Texts kSupplyTexts{nullptr, nullptr, nullptr, false, nullptr, nullptr,
                                            nullptr, nullptr, nullptr, nullptr, nullptr};

// The inner instrument is shut down whatever happened before; the first
// failure, the earlier one or its own, is then reported under ShutDown.
void FinishShutDown(const std::string& className, GenericInstrument& inner, std::exception_ptr failure) {
    try {
        inner.ShutDown();
    } catch (...) {
        // An earlier failure is kept, since it came first; the one from the disconnect is then
        // dropped.
        if (!failure) failure = std::current_exception();
    }
    if (failure) {
        // RaiseError reads the current error, so the stored exception is thrown again and the
        // report is made inside the handler.
        try {
            std::rethrow_exception(failure);
        } catch (...) {
            ComErrors::RaiseError(className, "ShutDown");
        }
    }
}

}  // namespace

GenericMultimeter::GenericMultimeter() : InstrumentWrapper("Instrumentation.Multimeter", kMultimeterTexts) {}

// Asks the instrument for its active function, because the range commands carry that name in their
// header. The reply is checked like a caller's value, so an empty or odd reply raises an error
// instead of producing a malformed command. Each use costs one extra query.
std::string GenericMultimeter::Function() {
    return ScpiCommon::CheckedFunction(MeasurementFunction().ToString(), ClassName());
}

Variant GenericMultimeter::MeasurementFunction() {
    return As("MeasurementFunction (read) property", [&] {
        SetCommand(":SENSE:FUNCTION?");
        std::string reply = Response();
        // NextField drops the quotes around the name, so "VOLT:DC" in quotes comes back as plain
        // VOLT:DC. If the reply lists several functions separated by commas outside the quotes,
        // the first one is returned.
        return Variant(ScpiCommon::NextField(reply));
    });
}

void GenericMultimeter::SetMeasurementFunction(const Variant& value) {
    As("MeasurementFunction (write) property", [&] {
        // Checked before anything is sent, so a refused value leaves the instrument and its error
        // queue as they were.
        std::string f = ScpiCommon::CheckedFunction(value.ToString(), ClassName());
        // Old entries are removed first; otherwise the check after the command could report an
        // error that an earlier command had left behind.
        ClearErrorQueue();
        SetCommand(":SENSE:FUNCTION '" + f + "'");
        CheckForSystemError();
    });
}

bool GenericMultimeter::AutoRanging() {
    return As("AutoRanging (read) property", [&] {
        // The function is queried before the command is set, since both exchanges use the same
        // connection and the reply read last must belong to the range query. With VOLT:DC active,
        // the query is ":SENSE:VOLT:DC:RANGE:AUTO?".
        std::string f = Function();
        SetCommand(":SENSE:" + f + ":RANGE:AUTO?");
        // A reply without a number reads as 0 and so as false.
        return ScpiCommon::ReplyNumber(Response()) != 0;
    });
}

void GenericMultimeter::SetAutoRanging(bool value) {
    As("AutoRanging (write) property", [&] {
        ClearErrorQueue();
        // Queried after the queue is cleared, so an error caused by this query is also found by
        // the check at the end.
        std::string f = Function();
        SetCommand(":SENSE:" + f + ":RANGE:AUTO " + (value ? "1" : "0"));
        CheckForSystemError();
    });
}

void GenericMultimeter::SetRange(double value) {
    As("Range (write) property", [&] {
        // A value that is not finite is refused before the first exchange with the instrument.
        std::string n = ScpiCommon::NumberText(value, ClassName());
        ClearErrorQueue();
        std::string f = Function();
        SetCommand(":SENSE:" + f + ":RANGE:UPPER " + n);
        CheckForSystemError();
    });
}

double GenericMultimeter::Range() {
    return As("Range (read) property", [&] {
        std::string f = Function();
        SetCommand(":SENSE:" + f + ":RANGE:UPPER?");
        // Uses the lenient reading: a reply without a number gives 0, whereas Reading raises an
        // error for it.
        return ScpiCommon::ReplyNumber(Response());
    });
}

double GenericMultimeter::Reading() {
    return As("Reading (read) property", [&] {
        SetCommand("FETCH?");
        // A reading must be a real number. Returning 0 for an unreadable reply would look like a
        // valid measurement.
        return ScpiCommon::MeasuredNumber(Response(), ClassName());
    });
}

// The table is built on the first call and shared by all multimeters, which is why the lambdas
// take the object as a parameter and capture nothing. Values written by name are converted in the
// lambda, before the setter and its As are entered.
const automation::MemberTable* GenericMultimeter::Members() const {
    static const automation::MemberTable table = [] {
        automation::MemberTableOf<GenericMultimeter> t;
        AddCommonMembers(t);
        t.Get("AutoRanging", [](GenericMultimeter& o) { return Variant(o.AutoRanging()); })
            .Let("AutoRanging", [](GenericMultimeter& o, const Variant& v) { o.SetAutoRanging(v.ToBoolean()); })
            .Get("MeasurementFunction", [](GenericMultimeter& o) { return o.MeasurementFunction(); })
            .Let("MeasurementFunction", [](GenericMultimeter& o, const Variant& v) { o.SetMeasurementFunction(v); })
            .Get("Range", [](GenericMultimeter& o) { return Variant(o.Range()); })
            .Let("Range", [](GenericMultimeter& o, const Variant& v) { o.SetRange(v.ToDouble()); })
            .Get("Reading", [](GenericMultimeter& o) { return Variant(o.Reading()); });
        return common::Guarded(t.Table());
    }();
    return &table;
}

// ---- PressureController

GenericPressureController::GenericPressureController()
    : InstrumentWrapper("Instrumentation.PressureController", kPressureTexts) {}

// Must not return: the members that call it and have a result type contain no return statement.
void GenericPressureController::NotImpl(const char* text) {
    automation::Raise(common::E_NOTIMPL_HR, ClassName(),
                      std::string(text) + " not currently available for generic pressure controllers.");
}

// The shared path of the single-command setters. Callers build the whole command first, so a bad
// index or number is raised before the error queue is touched.
void GenericPressureController::Setting(const char* member, const std::string& command) {
    As(member, [&] {
        ClearErrorQueue();
        SetCommand(command);
        CheckForSystemError();
    });
}

// Sends one query and reads one number. With measured true, a reply without a number is an error;
// with false it counts as 0, which suits the flag queries.
double GenericPressureController::Query(const char* member, const std::string& command, bool measured) {
    return As(member, [&] {
        SetCommand(command);
        const std::string reply = Response();
        return measured ? ScpiCommon::MeasuredNumber(reply, ClassName()) : ScpiCommon::ReplyNumber(reply);
    });
}

// Both macros have their own As because arguments are evaluated before Query or Setting enters
// theirs; without it a bad value would be raised without the member's name. PC_INDEX picks up the
// parameter called Index, so it works only in functions that have one.
#define PC_INDEX(member) As(member, [&] { return ScpiCommon::IndexText(Index, ClassName()); })
#define PC_NUMBER(member, v) As(member, [&] { return ScpiCommon::NumberText(v, ClassName()); })

Variant GenericPressureController::ActiveChannel() { NotImpl("ActiveChannel property"); }
void GenericPressureController::SetActiveChannel(const Variant&) { NotImpl("ActiveChannel property"); }

// An index of 2 gives ":SENSE:PRESSURE2:RANGE:AUTO?"; an empty index gives
// ":SENSE:PRESSURE:RANGE:AUTO?". The other indexed members form their headers in the same way.
bool GenericPressureController::AutoRanging(const Variant& Index) {
    const char* m = "AutoRanging (read) property";
    return Query(m, ":SENSE:PRESSURE" + PC_INDEX(m) + ":RANGE:AUTO?") != 0;
}
void GenericPressureController::SetAutoRanging(const Variant& Index, bool value) {
    const char* m = "AutoRanging (write) property";
    Setting(m, ":SENSE:PRESSURE" + PC_INDEX(m) + ":RANGE:AUTO " + (value ? "1" : "0"));
}
bool GenericPressureController::DifferentialMode(const Variant& Index) {
    const char* m = "DifferentialMode (read) property";
    // Worked out before the As below, since PC_INDEX already reports under the same member and
    // nesting the two would wrap the error twice.
    std::string n = PC_INDEX(m);
    return As(m, [&] {
        SetCommand(":SENSE:PRESSURE" + n + ":MODE?");
        // The test is for exactly "ABSOLUTE" in the first eight characters, so a trailing line
        // break does no harm. Any other reply, an empty one included, gives true.
        return Response().substr(0, 8) != "ABSOLUTE";
    });
}
void GenericPressureController::SetDifferentialMode(const Variant& Index, bool value) {
    const char* m = "DifferentialMode (write) property";
    Setting(m, ":SENSE:PRESSURE" + PC_INDEX(m) + ":MODE " + (value ? "DIFFERENTIAL" : "ABSOLUTE"));
}
// The query asks about the opposite property, hence the comparison with 0: a reply of 1 gives
// false and 0 gives true. A reply without a number also counts as 0.
bool GenericPressureController::DifferentialUnit(const Variant& Index) {
    const char* m = "DifferentialUnit (read) property";
    return Query(m, ":SENSE:PRESSURE" + PC_INDEX(m) + ":ABS?") == 0;
}
double GenericPressureController::FullScalePressure(const Variant& Index) {
    const char* m = "FullScalePressure (read) property";
    // Read as a measurement, so an unreadable reply raises an error and is not taken for a full
    // scale of 0.
    return Query(m, ":SENSE:PRESSURE" + PC_INDEX(m) + ":RANGE:UPPER?", true);
}
void GenericPressureController::SetFullScalePressure(const Variant& Index, double value) {
    const char* m = "FullScalePressure (write) property";
    Setting(m, ":SENSE:PRESSURE" + PC_INDEX(m) + ":RANGE:UPPER " + PC_NUMBER(m, value));
}
Variant GenericPressureController::GetValveNames() { NotImpl("GetValveNames method"); }
Variant GenericPressureController::GetValves(const Variant&) { NotImpl("GetValves method"); }
Variant GenericPressureController::GetTransducerSNs(const Variant&) { NotImpl("GetTransducerSNs method"); }
// Halting vents the output without a channel suffix. Errors are therefore reported under "Vent",
// not "Halt".
void GenericPressureController::Halt() { Vent(); }
bool GenericPressureController::IsBusy() { NotImpl("IsBusy property"); }
bool GenericPressureController::IsReZeroing(const Variant&) { NotImpl("IsReZeroing function"); }
void GenericPressureController::IsolatePressureOutput(const Variant&) { NotImpl("IsolatePressureOutput function"); }
double GenericPressureController::Pressure(const Variant& Index) {
    const char* m = "Pressure (read) property";
    return Query(m, ":MEASURE:PRESSURE" + PC_INDEX(m) + "?", true);
}
void GenericPressureController::SetPressure(const Variant& Index, double value) {
    const char* m = "Pressure (write) property";
    // Index and value are both turned into text before the first command, so bad input cannot
    // leave the two-step change half done.
    std::string n = PC_INDEX(m);
    std::string v = PC_NUMBER(m, value);
    As(m, [&] {
        ClearErrorQueue();
        SetCommand(":SOURCE:PRESSURE" + n + ":LEVEL:IMMEDIATE:AMPLITUDE " + v);
        // The set point is checked before the output is switched. An error here leaves the
        // function, so the controller is not put into control mode with a set point it has
        // refused. For 50 without an index the commands are
        // ":SOURCE:PRESSURE:LEVEL:IMMEDIATE:AMPLITUDE 50" and ":OUTPUT:MODE CONTROL".
        CheckForSystemError();
        SetCommand(":OUTPUT" + n + ":MODE CONTROL");
        CheckForSystemError();
    });
}
bool GenericPressureController::PressureIsSet(const Variant&) { NotImpl("PressureIsSet property"); }
double GenericPressureController::PressureSetPoint(const Variant&) { NotImpl("PressureSetPoint property"); }
void GenericPressureController::SetPressureSetPoint(const Variant&, double) { NotImpl("PressureSetPoint property"); }
double GenericPressureController::PressureTolerance(const Variant& Index) {
    const char* m = "PressureTolerance (read) property";
    return Query(m, ":SOURCE:TOLERANCE" + PC_INDEX(m) + "?", true);
}
void GenericPressureController::SetPressureTolerance(const Variant& Index, double value) {
    const char* m = "PressureTolerance (write) property";
    Setting(m, ":SOURCE:TOLERANCE" + PC_INDEX(m) + " " + PC_NUMBER(m, value));
}
double GenericPressureController::ReferencePressure(const Variant&) { NotImpl("ReferencePressure property"); }
void GenericPressureController::SetReferencePressure(const Variant&, double) { NotImpl("ReferencePressure property"); }
void GenericPressureController::ReZero(const Variant&) { NotImpl("ReZero method"); }
int32_t GenericPressureController::SetValves(const Variant&) { NotImpl("SetValves method"); }
double GenericPressureController::Temperature(const Variant& Index) {
    const char* m = "Temperature (read) property";
    return Query(m, ":MEASURE:TEMPERATURE" + PC_INDEX(m) + "?", true);
}
void GenericPressureController::SetTemperature(const Variant&, double) { NotImpl("Temperature property"); }
// The header is built like that of the control command in SetPressure, so the same index that
// started control on a channel also vents it.
void GenericPressureController::Vent(const Variant& Index) {
    Setting("Vent", ":OUTPUT" + PC_INDEX("Vent") + ":MODE VENT");
}

// A controller that cannot be vented is still disconnected, and the failure
// is then reported: a pressure left on the output must not pass unnoticed.
void GenericPressureController::ShutDown() {
    std::exception_ptr failure;
    // Without a connection no vent is tried, but the inner instrument is still shut down below.
    if (Connection()) {
        try {
            Vent();
        } catch (...) {
            // Held back, not thrown, so that the disconnect still takes place; FinishShutDown
            // reports it afterwards.
            failure = std::current_exception();
        }
    }
    FinishShutDown(ClassName(), *inner_, failure);
}

// Access by name has no place for a channel in properties: getters use the default index and
// setters pass an empty one. Methods take their first argument as the parameter, or an empty
// Variant when there is none, and ignore the rest.
const automation::MemberTable* GenericPressureController::Members() const {
    using T = GenericPressureController;
    static const automation::MemberTable table = [] {
        automation::MemberTableOf<T> t;
        AddCommonMembers(t);
        // An empty Variant makes IndexText return no suffix. The lambdas capture it by value
        // because the table outlives this local variable.
        const Variant none;
        t.Get("ActiveChannel", [](T& o) { return o.ActiveChannel(); })
            .Let("ActiveChannel", [](T& o, const Variant& v) { o.SetActiveChannel(v); })
            .Get("AutoRanging", [](T& o) { return Variant(o.AutoRanging()); })
            .Let("AutoRanging", [none](T& o, const Variant& v) { o.SetAutoRanging(none, v.ToBoolean()); })
            .Get("DifferentialMode", [](T& o) { return Variant(o.DifferentialMode()); })
            .Let("DifferentialMode", [none](T& o, const Variant& v) { o.SetDifferentialMode(none, v.ToBoolean()); })
            .Get("DifferentialUnit", [](T& o) { return Variant(o.DifferentialUnit()); })
            .Get("FullScalePressure", [](T& o) { return Variant(o.FullScalePressure()); })
            .Let("FullScalePressure", [none](T& o, const Variant& v) { o.SetFullScalePressure(none, v.ToDouble()); })
            .Method("GetValveNames", [](T& o, V&) { return o.GetValveNames(); })
            .Method("GetValves", [](T& o, V& a) { return o.GetValves(a.empty() ? Variant() : a[0]); })
            .Method("GetTransducerSNs", [](T& o, V& a) { return o.GetTransducerSNs(a.empty() ? Variant() : a[0]); })
            .Method("Halt", [](T& o, V&) { o.Halt(); return Variant(); })
            .Get("IsBusy", [](T& o) { return Variant(o.IsBusy()); })
            .Get("IsReZeroing", [](T& o) { return Variant(o.IsReZeroing()); })
            .Method("IsolatePressureOutput", [](T& o, V& a) { o.IsolatePressureOutput(a.empty() ? Variant() : a[0]); return Variant(); })
            .Get("Pressure", [](T& o) { return Variant(o.Pressure()); })
            .Let("Pressure", [none](T& o, const Variant& v) { o.SetPressure(none, v.ToDouble()); })
            .Get("PressureIsSet", [](T& o) { return Variant(o.PressureIsSet()); })
            .Get("PressureSetPoint", [](T& o) { return Variant(o.PressureSetPoint()); })
            .Let("PressureSetPoint", [none](T& o, const Variant& v) { o.SetPressureSetPoint(none, v.ToDouble()); })
            .Get("PressureTolerance", [](T& o) { return Variant(o.PressureTolerance()); })
            .Let("PressureTolerance", [none](T& o, const Variant& v) { o.SetPressureTolerance(none, v.ToDouble()); })
            .Get("ReferencePressure", [](T& o) { return Variant(o.ReferencePressure()); })
            .Let("ReferencePressure", [none](T& o, const Variant& v) { o.SetReferencePressure(none, v.ToDouble()); })
            .Method("ReZero", [](T& o, V& a) { o.ReZero(a.empty() ? Variant() : a[0]); return Variant(); })
            .Method("SetValves", [](T& o, V& a) { return Variant(o.SetValves(a.empty() ? Variant() : a[0])); })
            .Get("Temperature", [](T& o) { return Variant(o.Temperature()); })
            .Let("Temperature", [none](T& o, const Variant& v) { o.SetTemperature(none, v.ToDouble()); })
            .Method("Vent", [](T& o, V& a) { o.Vent(a.empty() ? Variant() : a[0]); return Variant(); });
        return common::Guarded(t.Table());
    }();
    return &table;
}

// ---- TemperatureController

GenericTemperatureController::GenericTemperatureController()
    : InstrumentWrapper("Instrumentation.TemperatureController", kTemperatureTexts) {}

// ShutDown recognises this error by its HRESULT, so Halt must go on raising E_NOTIMPL for as long
// as it does nothing.
void GenericTemperatureController::NotImpl(const char* text) {
    automation::Raise(common::E_NOTIMPL_HR, ClassName(),
                      std::string(text) + " not currently available for generic temperature controllers.");
}

void GenericTemperatureController::Halt() { NotImpl("Halt procedure"); }
double GenericTemperatureController::Humidity() { NotImpl("Humidity property"); }
bool GenericTemperatureController::TemperatureIsSet() { NotImpl("TemperatureIsSet property"); }
double GenericTemperatureController::TemperatureSetPoint() { NotImpl("TemperatureSetPoint property"); }
void GenericTemperatureController::SetTemperatureSetPoint(double) { NotImpl("TemperatureSetPoint property"); }

// These commands carry no channel, unlike those of the pressure controller. An unreadable reply is
// an error, so it cannot be mistaken for a temperature of 0.
double GenericTemperatureController::Temperature() {
    return As("Temperature (read) property", [&] {
        SetCommand(":MEASURE:TEMPERATURE?");
        return ScpiCommon::MeasuredNumber(Response(), ClassName());
    });
}
void GenericTemperatureController::SetTemperature(double value) {
    As("Temperature (write) property", [&] {
        // The number is checked inside the As, so a refused value is reported under this property,
        // and before the queue is cleared or anything is sent.
        std::string v = ScpiCommon::NumberText(value, ClassName());
        ClearErrorQueue();
        SetCommand(":TEMPERATURE " + v);
        CheckForSystemError();
    });
}
double GenericTemperatureController::TemperatureTolerance() {
    return As("TemperatureTolerance (read) property", [&] {
        SetCommand(":TOLERANCE?");
        return ScpiCommon::MeasuredNumber(Response(), ClassName());
    });
}
// Follows the same order as SetTemperature: check the value, clear old errors, send, then look for
// a new one.
void GenericTemperatureController::SetTemperatureTolerance(double value) {
    As("TemperatureTolerance (write) property", [&] {
        std::string v = ScpiCommon::NumberText(value, ClassName());
        ClearErrorQueue();
        SetCommand(":TOLERANCE " + v);
        CheckForSystemError();
    });
}

// Halt is not performed by the generic class; any other failure of Halt or
// of the disconnect is reported after the connection has been let go.
void GenericTemperatureController::ShutDown() {
    std::exception_ptr failure;
    try {
        Halt();
    } catch (const automation::AutomationError& e) {
        // The expected E_NOTIMPL leaves failure empty, so an ordinary shutdown ends without an
        // error unless the disconnect itself fails. Other automation errors are kept and reported.
        if (e.HResult() != common::E_NOTIMPL_HR) failure = std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }
    FinishShutDown(ClassName(), *inner_, failure);
}

// Members that are not available are listed too, so reaching them by name gives the same E_NOTIMPL
// error as a direct call.
const automation::MemberTable* GenericTemperatureController::Members() const {
    using T = GenericTemperatureController;
    static const automation::MemberTable table = [] {
        automation::MemberTableOf<T> t;
        AddCommonMembers(t);
        t.Method("Halt", [](T& o, V&) { o.Halt(); return Variant(); })
            .Get("Humidity", [](T& o) { return Variant(o.Humidity()); })
            .Get("Temperature", [](T& o) { return Variant(o.Temperature()); })
            .Let("Temperature", [](T& o, const Variant& v) { o.SetTemperature(v.ToDouble()); })
            .Get("TemperatureIsSet", [](T& o) { return Variant(o.TemperatureIsSet()); })
            .Get("TemperatureSetPoint", [](T& o) { return Variant(o.TemperatureSetPoint()); })
            .Let("TemperatureSetPoint", [](T& o, const Variant& v) { o.SetTemperatureSetPoint(v.ToDouble()); })
            .Get("TemperatureTolerance", [](T& o) { return Variant(o.TemperatureTolerance()); })
            .Let("TemperatureTolerance", [](T& o, const Variant& v) { o.SetTemperatureTolerance(v.ToDouble()); });
        return common::Guarded(t.Table());
    }();
    return &table;
}

// ---- PowerSupply

GenericPowerSupply::GenericPowerSupply() : InstrumentWrapper("Instrumentation.PowerSupply", kSupplyTexts) {}

// Puts the quantity at the start of the message, as in "Maximum Current property not currently
// available...". Like the other two versions it must not return, since its callers rely on that.
void GenericPowerSupply::NotImpl(const char* quantity) {
    automation::Raise(common::E_NOTIMPL_HR, ClassName(),
                      std::string(quantity) + " property not currently available for generic power supplies.");
}

// From here to the member table, every member raises E_NOTIMPL and ignores its arguments, so no
// voltage, current or output state is read or changed. What works for this class are the common
// members of InstrumentWrapper.
Variant GenericPowerSupply::ActiveChannel() { NotImpl("ActiveChannel"); }
void GenericPowerSupply::SetActiveChannel(const Variant&) { NotImpl("ActiveChannel"); }
double GenericPowerSupply::Current(const Variant&) { NotImpl("Current"); }
void GenericPowerSupply::SetCurrent(const Variant&, double) { NotImpl("Current"); }
Variant GenericPowerSupply::MaximumCurrent(const Variant&) { NotImpl("Maximum Current"); }
void GenericPowerSupply::SetMaximumCurrent(const Variant&, const Variant&) { NotImpl("Maximum Current"); }
Variant GenericPowerSupply::MaximumVoltage(const Variant&) { NotImpl("Maximum Voltage"); }
void GenericPowerSupply::SetMaximumVoltage(const Variant&, const Variant&) { NotImpl("Maximum Voltage"); }
double GenericPowerSupply::MeasuredCurrent(const Variant&) { NotImpl("Measured Current"); }
double GenericPowerSupply::MeasuredVoltage(const Variant&) { NotImpl("Measured Voltage"); }
Variant GenericPowerSupply::MinimumCurrent(const Variant&) { NotImpl("Minimum Current"); }
void GenericPowerSupply::SetMinimumCurrent(const Variant&, const Variant&) { NotImpl("Minimum Current"); }
Variant GenericPowerSupply::MinimumVoltage(const Variant&) { NotImpl("Minimum Voltage"); }
void GenericPowerSupply::SetMinimumVoltage(const Variant&, const Variant&) { NotImpl("Minimum Voltage"); }
// The message calls this property "Output", while the table below exposes it as OutputOn.
bool GenericPowerSupply::OutputOn(const Variant&) { NotImpl("Output"); }
void GenericPowerSupply::SetOutputOn(const Variant&, bool) { NotImpl("Output"); }
bool GenericPowerSupply::OverCurrentProtection(const Variant&) { NotImpl("Over Current Protection"); }
void GenericPowerSupply::SetOverCurrentProtection(const Variant&, bool) { NotImpl("Over Current Protection"); }
bool GenericPowerSupply::OverVoltageProtection(const Variant&) { NotImpl("Over Voltage Protection"); }
void GenericPowerSupply::SetOverVoltageProtection(const Variant&, bool) { NotImpl("Over Voltage Protection"); }
double GenericPowerSupply::Voltage(const Variant&) { NotImpl("Voltage"); }
void GenericPowerSupply::SetVoltage(const Variant&, double) { NotImpl("Voltage"); }

// Numeric and boolean values are converted before the setter is called, so a value that cannot be
// converted fails there and not with E_NOTIMPL. The minimum and maximum limits are passed on as
// Variants without conversion.
const automation::MemberTable* GenericPowerSupply::Members() const {
    using T = GenericPowerSupply;
    static const automation::MemberTable table = [] {
        automation::MemberTableOf<T> t;
        AddCommonMembers(t);
        // Stands for the channel, which cannot be given when a property is set by name.
        const Variant none;
        t.Get("ActiveChannel", [](T& o) { return o.ActiveChannel(); })
            .Let("ActiveChannel", [](T& o, const Variant& v) { o.SetActiveChannel(v); })
            .Get("Current", [](T& o) { return Variant(o.Current()); })
            .Let("Current", [none](T& o, const Variant& v) { o.SetCurrent(none, v.ToDouble()); })
            .Get("MaximumCurrent", [](T& o) { return o.MaximumCurrent(); })
            .Let("MaximumCurrent", [none](T& o, const Variant& v) { o.SetMaximumCurrent(none, v); })
            .Get("MaximumVoltage", [](T& o) { return o.MaximumVoltage(); })
            .Let("MaximumVoltage", [none](T& o, const Variant& v) { o.SetMaximumVoltage(none, v); })
            .Get("MeasuredCurrent", [](T& o) { return Variant(o.MeasuredCurrent()); })
            .Get("MeasuredVoltage", [](T& o) { return Variant(o.MeasuredVoltage()); })
            .Get("MinimumCurrent", [](T& o) { return o.MinimumCurrent(); })
            .Let("MinimumCurrent", [none](T& o, const Variant& v) { o.SetMinimumCurrent(none, v); })
            .Get("MinimumVoltage", [](T& o) { return o.MinimumVoltage(); })
            .Let("MinimumVoltage", [none](T& o, const Variant& v) { o.SetMinimumVoltage(none, v); })
            .Get("OutputOn", [](T& o) { return Variant(o.OutputOn()); })
            .Let("OutputOn", [none](T& o, const Variant& v) { o.SetOutputOn(none, v.ToBoolean()); })
            .Get("OverCurrentProtection", [](T& o) { return Variant(o.OverCurrentProtection()); })
            .Let("OverCurrentProtection", [none](T& o, const Variant& v) { o.SetOverCurrentProtection(none, v.ToBoolean()); })
            .Get("OverVoltageProtection", [](T& o) { return Variant(o.OverVoltageProtection()); })
            .Let("OverVoltageProtection", [none](T& o, const Variant& v) { o.SetOverVoltageProtection(none, v.ToBoolean()); })
            .Get("Voltage", [](T& o) { return Variant(o.Voltage()); })
            .Let("Voltage", [none](T& o, const Variant& v) { o.SetVoltage(none, v.ToDouble()); });
        return common::Guarded(t.Table());
    }();
    // Points to a static table that lives until the program ends; callers must not free it.
    return &table;
}

}  // namespace instrumentation
