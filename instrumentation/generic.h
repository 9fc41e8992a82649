/*
 * Declares a generic instrument that holds the connection and the identity strings, and four
 * instrument kinds that wrap such an instrument instead of deriving from it. A common call enters
 * the wrapper and runs on the inner instrument; a failure either passes through unchanged or is
 * re-reported under the wrapper's class name, as its Texts table decides. The members special to a
 * kind are declared on its own class. Saving and restoring take the same path into the inner
 * instrument, except for the power supply, which stores nothing. The template at the end registers
 * the common members for callers that go by name.
 */
#pragma once
// The generic classes of the Instrumentation library (see Instrument.h). A
// client normally creates them by ProgID; the classes are public so that a
// driver that wraps one can hold it directly.
#include <memory>
#include <string>

#include "instrumentation/Instrument.h"

namespace instrumentation {

// "Instrumentation.Instrument": "Interfaces with a generic instrument which
// supports IEEE 488.2 and SCPI 99 commands."
class GenericInstrument : public virtual Instrument, public automation::Persistable {
public:
    // This text also turns up as the error source in callers of a wrapper when the inner error is
    // let through, so code that compares sources depends on it.
    std::string ClassName() const override { return "Instrumentation.Instrument"; }
    const automation::MemberTable* Members() const override;

    void CheckForSystemError() override;
    void ClearErrorQueue() override;
    std::string Command() override;
    void SetCommand(const std::string& value) override;
    // Hands out connection_ alone. A restored connection whose device did not answer sits in
    // unverified_ and does not show here.
    ConnectionPtr Connection() override { return connection_; }
    void SetConnection(ConnectionPtr value) override;
    // No CONNDLG_HIDE* flag is set, so no transport is ruled out.
    int32_t ConnectionsNotSupported() override { return 0; }
    int32_t Initialize() override;
    std::string Key() override;
    std::string LastResponse() override;
    std::string Manufacturer() override;
    std::string ModelNumber() override;
    int32_t OperationalStatus() override;
    automation::Variant Property(const std::string& Name) override;
    void SetProperty(const std::string& Name, const automation::Variant& value) override;
    int32_t QuestionableStatus() override;
    void Reset() override;
    std::string Response() override;
    std::string Revision() override;
    std::string SerialNumber() override;
    void ShutDown() override;
    // Default arguments follow the static type of the call, not the override that runs. The
    // nullptr is therefore repeated here and must stay the same as in Instrument.
    bool VerifyDevice(ConnectionPtr DeviceConnection = nullptr) override;

    void InitProperties() override;
    void ReadProperties(const automation::PropertyBag& bag) override;
    void WriteProperties(automation::PropertyBag& bag) override;

private:
    // A reference cannot stand for "no connection", so this has no return value for that case and
    // callers have no null to test.
    communications::Connection& Required();
    std::string& Identity(std::string& field);
    // "" when c answers *IDN? with four fields, else why not.
    static std::string Unverified(const ConnectionPtr& c);
    // Shared with whoever set it: the connection object lives on while either side holds it, and
    // changes made to it elsewhere, such as new terminators, take effect here too.
    ConnectionPtr connection_;
    // Restored, but its device did not answer: kept for saving, not used.
    ConnectionPtr unverified_;
    // Belongs to unverified_. Unverified reports its finding as text, with "" for a good device,
    // so a reason can be kept after the check is over.
    std::string unverifiedWhy_;
    // In the order of the *IDN? reply: "Ruska Instrument,7615,76150042,1.10" gives manufacturer,
    // model, serial number 76150042 and revision 1.10. ReadIdentity fills its slots by position,
    // so the order in which these are passed matters.
    std::string manufacturer_, model_, serial_, revision_;
};

// Property get and let by name on any object with a member table: only
// declared properties, letter case ignored. Let converts numbers, Booleans
// and numeric text to a double, anything else to text.
automation::Variant PropertyByName(automation::Object& object, const std::string& name);
// Because numeric text becomes a double, "007" reaches the setter as 7 and its leading zeros are
// gone. Call the typed setter when the exact text counts.
void LetPropertyByName(automation::Object& object, const std::string& name, const automation::Variant& value);

// The common members of the instrument-kind classes: each holds an inner
// GenericInstrument and passes the common members to it, re-reporting where
// its class does (Texts: nullptr = let the inner error pass).
class InstrumentWrapper : public virtual Instrument, public automation::Persistable {
public:
    // Each name is the member shown in a re-report: "Reset" for class X gives "An error in
    // X.Reset." The struct stores bare pointers, so the texts must outlive the wrapper, as string
    // literals do. In a list initialised by position, moving a field would shift the names to the
    // wrong members.
    struct Texts {
        const char* commandLet;
        const char* connectionSet;
        const char* initialize;
        // A switch, not a re-report name like its neighbours.
        bool ownKey;
        const char* manufacturer;
        const char* modelNumber;
        const char* operationalStatus;
        const char* questionableStatus;
        const char* reset;
        const char* revision;
        const char* serialNumber;
    };
    InstrumentWrapper(std::string className, const Texts& texts);

    // Returns the text given to the constructor, which is why the kind classes below need no
    // override of their own.
    std::string ClassName() const override { return className_; }
    void CheckForSystemError() override;
    void ClearErrorQueue() override;
    std::string Command() override;
    void SetCommand(const std::string& value) override;
    // The wrapper has no connection field. Asking the inner instrument keeps one source for it, so
    // the two cannot disagree.
    ConnectionPtr Connection() override;
    void SetConnection(ConnectionPtr value) override;
    // Answered here without asking the inner instrument. A driver that cannot use some transport
    // has to override this, as the Ruska driver's answer of 4 shows.
    int32_t ConnectionsNotSupported() override { return 0; }
    int32_t Initialize() override;
    std::string Key() override;
    std::string LastResponse() override;
    std::string Manufacturer() override;
    std::string ModelNumber() override;
    int32_t OperationalStatus() override;
    automation::Variant Property(const std::string& Name) override;
    void SetProperty(const std::string& Name, const automation::Variant& value) override;
    int32_t QuestionableStatus() override;
    void Reset() override;
    std::string Response() override;
    std::string Revision() override;
    std::string SerialNumber() override;
    void ShutDown() override;
    bool VerifyDevice(ConnectionPtr DeviceConnection = nullptr) override;

    // The caller shares ownership of the instrument the wrapper itself uses, so a connection set
    // through it changes the wrapper too. Errors from calls made this way do not carry the
    // wrapper's class name.
    std::shared_ptr<GenericInstrument> Inner() const { return inner_; }

protected:
    // Persistence of the inner instrument under "Instrument"; report: raise
    // failures to the host instead of ignoring them.
    void ReadInner(const automation::PropertyBag& bag, bool report);
    // The multimeter passes false for report, while the pressure and temperature controllers pass
    // true.
    void WriteInner(automation::PropertyBag& bag, bool report);
    // Runs f, re-reporting a failure as member (nullptr: pass it through).
    template <class F>
    auto As(const char* member, F&& f) -> decltype(f());

    std::string className_;
    // A copy of the table, though the texts it points to are not copied.
    Texts texts_;
    // Holds the state behind the common members: connection, identity and last reply. The wrapper
    // adds only its name and its texts.
    std::shared_ptr<GenericInstrument> inner_;
};

// The members of the common face in a member table of a wrapper class T.
template <class T>
void AddCommonMembers(automation::MemberTableOf<T>& t);

// Both bases reach Instrument through virtual inheritance, so there is a single Instrument part
// and the wrapper's overrides also fulfil the pure members that Multimeter inherits. Drop one
// "virtual" and those members stay unimplemented on the other path, leaving the class abstract.
// The other kinds rely on the same arrangement.
class GenericMultimeter : public InstrumentWrapper, public virtual Multimeter {
public:
    GenericMultimeter();
    const automation::MemberTable* Members() const override;
    bool AutoRanging() override;
    void SetAutoRanging(bool value) override;
    automation::Variant MeasurementFunction() override;
    void SetMeasurementFunction(const automation::Variant& value) override;
    void SetRange(double value) override;
    double Range() override;
    double Reading() override;
    // With report false, a meter whose inner instrument cannot be restored still loads, and the
    // host hears nothing of the failure.
    void ReadProperties(const automation::PropertyBag& bag) override { ReadInner(bag, false); }
    void WriteProperties(automation::PropertyBag& bag) override { WriteInner(bag, false); }

private:
    std::string Function();
};

class GenericPressureController : public InstrumentWrapper, public virtual PressureController {
public:
    GenericPressureController();
    const automation::MemberTable* Members() const override;
    Variant ActiveChannel() override;
    void SetActiveChannel(const Variant& value) override;
    // Index is Empty when left out. As ScpiCommon::IndexText has it, Empty adds nothing to a
    // command header, 2 adds the digit 2, and 10000 is refused.
    bool AutoRanging(const Variant& Index = {}) override;
    // Here Index comes before the value and so can have no default. To omit it, callers write
    // Variant(), as in SetPressure(Variant(), 55).
    void SetAutoRanging(const Variant& Index, bool value) override;
    bool DifferentialMode(const Variant& Index = {}) override;
    void SetDifferentialMode(const Variant& Index, bool value) override;
    bool DifferentialUnit(const Variant& Index = {}) override;
    double FullScalePressure(const Variant& Index = {}) override;
    void SetFullScalePressure(const Variant& Index, double value) override;
    Variant GetValveNames() override;
    Variant GetValves(const Variant& Valves = {}) override;
    Variant GetTransducerSNs(const Variant& Index = {}) override;
    void Halt() override;
    bool IsBusy() override;
    bool IsReZeroing(const Variant& Index = {}) override;
    void IsolatePressureOutput(const Variant& Index = {}) override;
    double Pressure(const Variant& Index = {}) override;
    void SetPressure(const Variant& Index, double value) override;
    bool PressureIsSet(const Variant& Index = {}) override;
    double PressureSetPoint(const Variant& Index = {}) override;
    void SetPressureSetPoint(const Variant& Index, double value) override;
    double PressureTolerance(const Variant& Index = {}) override;
    void SetPressureTolerance(const Variant& Index, double value) override;
    double ReferencePressure(const Variant& Index = {}) override;
    void SetReferencePressure(const Variant& Index, double value) override;
    void ReZero(const Variant& Index = {}) override;
    int32_t SetValves(const Variant& Valves = {}) override;
    double Temperature(const Variant& Index = {}) override;
    void SetTemperature(const Variant& Index, double value) override;
    void Vent(const Variant& Index = {}) override;
    // Takes the place of the wrapper's version, which hands the call to the inner instrument. The
    // multimeter and the power supply keep that one.
    void ShutDown() override;
    // With report true, a failed restore reaches the host, unlike in the multimeter.
    void ReadProperties(const automation::PropertyBag& bag) override { ReadInner(bag, true); }
    void WriteProperties(automation::PropertyBag& bag) override { WriteInner(bag, true); }

private:
    // Being [[noreturn]], it can end a member that has a result type without a dummy return value.
    [[noreturn]] void NotImpl(const char* text);
    // The command arrives complete, with any index and number already in it, so those have to be
    // checked before this call.
    void Setting(const char* member, const std::string& command);
    // A query's reply as a number; a measured value (measured) must be one.
    double Query(const char* member, const std::string& command, bool measured = false);
};

// Its members take no Index, so one object stands for one controlled temperature.
class GenericTemperatureController : public InstrumentWrapper, public virtual TemperatureController {
public:
    GenericTemperatureController();
    const automation::MemberTable* Members() const override;
    void Halt() override;
    double Humidity() override;
    double Temperature() override;
    void SetTemperature(double value) override;
    bool TemperatureIsSet() override;
    double TemperatureSetPoint() override;
    void SetTemperatureSetPoint(double value) override;
    double TemperatureTolerance() override;
    void SetTemperatureTolerance(double value) override;
    void ShutDown() override;
    void ReadProperties(const automation::PropertyBag& bag) override { ReadInner(bag, true); }
    void WriteProperties(automation::PropertyBag& bag) override { WriteInner(bag, true); }

private:
    [[noreturn]] void NotImpl(const char* text);
};

class GenericPowerSupply : public InstrumentWrapper, public virtual PowerSupply {
public:
    GenericPowerSupply();
    const automation::MemberTable* Members() const override;
    Variant ActiveChannel() override;
    void SetActiveChannel(const Variant& value) override;
    double Current(const Variant& Index = {}) override;
    void SetCurrent(const Variant& Index, double value) override;
    Variant MaximumCurrent(const Variant& Index = {}) override;
    // Limits travel as Variant in both directions, while Current and Voltage are plain doubles. A
    // caller must therefore be ready for a value that is not a number.
    void SetMaximumCurrent(const Variant& Index, const Variant& value) override;
    Variant MaximumVoltage(const Variant& Index = {}) override;
    void SetMaximumVoltage(const Variant& Index, const Variant& value) override;
    // Has no setter, unlike Current, which can be both read and set.
    double MeasuredCurrent(const Variant& Index = {}) override;
    double MeasuredVoltage(const Variant& Index = {}) override;
    Variant MinimumCurrent(const Variant& Index = {}) override;
    void SetMinimumCurrent(const Variant& Index, const Variant& value) override;
    Variant MinimumVoltage(const Variant& Index = {}) override;
    void SetMinimumVoltage(const Variant& Index, const Variant& value) override;
    bool OutputOn(const Variant& Index = {}) override;
    void SetOutputOn(const Variant& Index, bool value) override;
    bool OverCurrentProtection(const Variant& Index = {}) override;
    void SetOverCurrentProtection(const Variant& Index, bool value) override;
    bool OverVoltageProtection(const Variant& Index = {}) override;
    void SetOverVoltageProtection(const Variant& Index, bool value) override;
    double Voltage(const Variant& Index = {}) override;
    void SetVoltage(const Variant& Index, double value) override;
    // Keeps no settings.
    void ReadProperties(const automation::PropertyBag&) override {}
    // Not even the connection goes into the bag. A restored supply is as it was constructed and
    // must be given its connection again.
    void WriteProperties(automation::PropertyBag&) override {}

private:
    // Takes the name of a quantity, where the other kinds' NotImpl takes a text.
    [[noreturn]] void NotImpl(const char* quantity);
};

}  // namespace instrumentation

namespace instrumentation {

// T is the concrete class, so the entries call its members and an overridden ShutDown is the one
// that runs. The body stands in the header so that a driver can fill a table for its own type.
template <class T>
void AddCommonMembers(automation::MemberTableOf<T>& t) {
    using automation::Variant;
    using V = std::vector<Variant>;
    // Methods without a result return an Empty Variant. A Get and a Let under one name make a
    // property that can be written; here just Command and Connection have a Let, so assigning to
    // another common name, such as Key, finds no setter in this table.
    t.Method("CheckForSystemError", [](T& o, V&) { o.CheckForSystemError(); return Variant(); })
        .Get("ClassName", [](T& o) { return Variant(o.ClassName()); })
        .Method("ClearErrorQueue", [](T& o, V&) { o.ClearErrorQueue(); return Variant(); })
        .Get("Command", [](T& o) { return Variant(o.Command()); })
        .Let("Command", [](T& o, const Variant& v) { o.SetCommand(v.ToString()); })
        .Get("Connection", [](T& o) { return Variant(std::shared_ptr<automation::Object>(o.Connection())); })
        .Let("Connection", [](T& o, const Variant& v) { o.SetConnection(v.ToObjectAs<communications::Connection>()); })
        .Get("ConnectionsNotSupported", [](T& o) { return Variant(o.ConnectionsNotSupported()); })
        .Method("Initialize", [](T& o, V&) { return Variant(o.Initialize()); })
        .Get("Key", [](T& o) { return Variant(o.Key()); })
        .Get("LastResponse", [](T& o) { return Variant(o.LastResponse()); })
        .Get("Manufacturer", [](T& o) { return Variant(o.Manufacturer()); })
        .Get("ModelNumber", [](T& o) { return Variant(o.ModelNumber()); })
        .Get("OperationalStatus", [](T& o) { return Variant(o.OperationalStatus()); })
        .Get("QuestionableStatus", [](T& o) { return Variant(o.QuestionableStatus()); })
        .Method("Reset", [](T& o, V&) { o.Reset(); return Variant(); })
        .Get("Response", [](T& o) { return Variant(o.Response()); })
        .Get("Revision", [](T& o) { return Variant(o.Revision()); })
        .Get("SerialNumber", [](T& o) { return Variant(o.SerialNumber()); })
        .Method("ShutDown", [](T& o, V&) { o.ShutDown(); return Variant(); })
        .Method("VerifyDevice", [](T& o, V& a) {
            // Called without arguments, it passes nullptr and the instrument checks its own
            // connection. Arguments after the first are ignored.
            return Variant(o.VerifyDevice(a.empty() ? nullptr : a[0].template ToObjectAs<communications::Connection>()));
        });
}

}  // namespace instrumentation
