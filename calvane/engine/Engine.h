/*
 * Sets the contracts between a test client, the model objects and the catalog's rows, mostly as
 * abstract classes. A model object comes from its New function and is filled by LoadRecord, which
 * reads through a RecordSource and answers with a bool. Execute and the instrument calls answer
 * with a RESULT_ code instead, and readings come back through reference parameters. Clients take
 * part through the public event members, whose non-const reference arguments let a handler write
 * an answer back.
 */
#pragma once
// The test execution engine of Calvane: the test stand facade, the units
// records, the group test definition and the excitation test.
//
// Every executor (TestStand, ExcitationTest) runs instrument calls under one
// set of rules: a failed call asks the client through ErrorMessage (answer
// preset to Abort), a failure nothing can mend is announced through Exception
// and raised unless the client clears RaiseException, and every wait sleeps on
// the clock seam while letting the thread's events through, with Cancel looked
// at on each pass.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "calvane/Calvane.h"
#include "instrumentation/Instrument.h"
#include "platform/automation/event.h"
#include "platform/automation/object.h"
#include "platform/automation/propertybag.h"
#include "platform/automation/variant.h"
#include "platform/data/data.h"

namespace calvane {

// Result codes of every engine operation.
inline constexpr int32_t RESULT_OK = 0;
// Positive, unlike the failure codes below, so a test for a negative result does not take it for a
// failure, while a test for anything other than RESULT_OK does.
inline constexpr int32_t RESULT_NO_FURTHER_POINT = 1;
// The literal does not fit a signed 32-bit integer, hence the u suffix and the cast. The stored
// value is negative: 0x80004003 becomes -2147467261. Compare against the constant, not against the
// unsigned literal in a wider type.
inline constexpr int32_t RESULT_POINTER = static_cast<int32_t>(0x80004003u);
inline constexpr int32_t RESULT_ABORT = static_cast<int32_t>(0x80004004u);
inline constexpr int32_t RESULT_FAIL = static_cast<int32_t>(0x80004005u);
// A pressure in percentage units that cannot be put into engineering units.
inline constexpr int32_t RESULT_UNITS_NOT_CONVERTIBLE = static_cast<int32_t>(0x80041107u);
// Also negative, so a caller that wants to try again later must test for this code before its
// general failure test.
inline constexpr int32_t RESULT_BUSY = static_cast<int32_t>(0x80010001u);

// Message-box answers carried by Response.
enum MsgAnswer : int32_t {
    // The numbers are those of the standard message box. Yes and No match catalog::kYes and
    // catalog::kNo (6 and 7), so the two sets must stay in step.
    vbOK = 1, vbCancel = 2, vbAbort = 3, vbRetry = 4, vbIgnore = 5, vbYes = 6, vbNo = 7
};

// These carry the "Calvane." prefix, while the catalog's makers are registered under the bare
// class name. The maker lookup is an exact match, so "Calvane.ExcitationTest" does not find what
// was registered as "ExcitationTest".
inline constexpr const char* PROGID_GROUPTEST = "Calvane.GroupTestDefinition";
inline constexpr const char* PROGID_EXCITATIONTEST = "Calvane.ExcitationTest";
inline constexpr const char* PROGID_PRESSUREUNITS = "Calvane.PressureUnits";
inline constexpr const char* PROGID_EXCITATIONUNITS = "Calvane.ExcitationUnits";

using ErrorMessageEvent = automation::Event<int32_t, const std::string&, const std::string&, int32_t&>;
using ExceptionEvent = automation::Event<int32_t, const std::string&, const std::string&, bool&>;
using ProgressEvent = automation::Event<int32_t&, int32_t&>;

// What the model classes need of the test definition catalog to load a row.
// The Specifications class provides it; a record that is not there comes back
// as nullptr.
class RecordSource : public virtual automation::Object {
public:
    // The flag is passed by pointer, so an implementation can change the caller's variable as well
    // as read it. CatalogSource hands the same pointer on to the catalog.
    virtual std::shared_ptr<data::Connection> OpenDatabaseConnection(bool* skipLoginDialog) = 0;
    // A general form in which the caller names the table and its key column; the two members below
    // fix these for their own kind of row. Test the result for nullptr before reading fields.
    virtual std::shared_ptr<data::Recordset> OpenTestRecord(const std::shared_ptr<data::Connection>& connection,
                                                            const std::string& table, const std::string& keyField,
                                                            int32_t key, bool readOnly) = 0;
    virtual std::shared_ptr<data::Recordset> OpenExcitationTestRecord(
        const std::shared_ptr<data::Connection>& connection, int32_t key, bool readOnly) = 0;
    virtual std::shared_ptr<data::Recordset> OpenGroupTestDefinitionRecord(
        const std::shared_ptr<data::Connection>& connection, int32_t key, bool readOnly) = 0;
};

// The virtual base gives an implementation that combines several of these interfaces a single
// automation::Object. Without it, converting such an object to Object would be ambiguous.
class TestStand : public virtual automation::Persistable {
public:
    ErrorMessageEvent ErrorMessage;                 // 1
    ExceptionEvent Exception;                       // 2
    ProgressEvent WaitingForTargetPressure;         // 3
    ProgressEvent WaitingOnTimeInterval;            // 4

    virtual std::shared_ptr<automation::Object> Calibrations() = 0;
    virtual bool Cancel() const = 0;
    // Waits let the thread's events through, so a client can call this from a handler while an
    // operation is still on the stack. Implementations must therefore expect the flag to change in
    // the middle of a wait.
    virtual void SetCancel(bool value) = 0;
    virtual std::string ClientSoftware() const = 0;
    virtual void SetClientSoftware(const std::string& value) = 0;
    virtual std::string ClientSoftwareRev() const = 0;
    virtual void SetClientSoftwareRev(const std::string& value) = 0;
    virtual void Configure() = 0;
    virtual bool Configured() const = 0;
    virtual std::shared_ptr<automation::Object> ConnectionDialog() = 0;
    virtual void SetConnectionDialog(std::shared_ptr<automation::Object> value) = 0;
    virtual int32_t GetElapsedTime() = 0;
    virtual bool IsEditingTest() = 0;
    virtual bool IsBusy() const = 0;
    // The return value says whether the call worked and the reading comes back through the
    // reference, so check the result against RESULT_OK before using the number.
    virtual int32_t ReadMultimeter(const std::shared_ptr<instrumentation::Multimeter>& meter, double& reading) = 0;
    // The default index is an empty Variant. Default arguments follow the static type of the call,
    // so an override that declares another default would behave differently when called through
    // TestStand.
    virtual int32_t ReadPressureController(const std::shared_ptr<instrumentation::PressureController>& controller,
                                           double& pressure, const automation::Variant& index = {}) = 0;
    // The non-const reference binds only to a variable of exactly this pointer type. A temporary
    // or a pointer to a derived controller does not compile, and an implementation may replace the
    // caller's pointer.
    virtual int32_t ReadTemperatureController(
        std::shared_ptr<instrumentation::TemperatureController>& controller, double& temperature) = 0;
    virtual bool ResumeTest() = 0;
    virtual int32_t SendInstrumentCommand(std::shared_ptr<instrumentation::Instrument>& instrument,
                                          std::string& command) = 0;
    // autoRanging Empty: left as it is.
    virtual int32_t SetMultimeterFunction(std::shared_ptr<instrumentation::Multimeter>& meter,
                                          automation::Variant& measurementFunction,
                                          automation::Variant& autoRanging) = 0;
    // Going by the parameter names, the wait is in seconds here but in milliseconds in
    // WaitForTimeInterval, so 5 here corresponds to 5000 there. Pressure, index and wait time are
    // all references, and the caller's variables may differ after the call.
    virtual int32_t SetPressureController(std::shared_ptr<instrumentation::PressureController>& controller,
                                          double& pressure, automation::Variant& index,
                                          int32_t& waitTimeSeconds) = 0;
    // Typed as a plain Object because this header does not include the catalog. A caller needs
    // dynamic_pointer_cast to reach the catalog's own members. Within this class the name means
    // this method and hides the class Specifications.
    virtual std::shared_ptr<automation::Object> Specifications() = 0;
    // A bool, not a result code: false has the same numeric value as RESULT_OK, so comparing this
    // with the codes turns the meaning round.
    virtual bool StartTest() = 0;
    virtual std::shared_ptr<automation::Object> TestData() = 0;
    // An int32_t of milliseconds ends at 2147483647, a little under 25 days. Convert longer waits
    // or seconds with care, as a signed product past that limit is undefined.
    virtual int32_t WaitForTimeInterval(int32_t waitTimeMilliseconds) = 0;
    virtual std::string WorkStationName() const = 0;
    // Unlike the other string setters this takes a non-const reference, so a literal must first go
    // into a string variable.
    virtual void SetWorkStationName(std::string& value) = 0;
};

class PressureUnits : public virtual automation::Object {
public:
    virtual bool EngineeringUnit() const = 0;
    virtual std::string Label() const = 0;
    virtual automation::Variant PercentageType() const = 0;
    virtual int32_t PressureUnitsID() const = 0;
    // The key is a non-const reference, so an id held in a Variant or a constant must first be
    // copied to an int32_t variable. The connection is taken by value: an implementation can
    // replace its own copy without changing the caller's pointer.
    virtual bool LoadRecord(int32_t& key, const std::shared_ptr<RecordSource>& specs,
                            std::shared_ptr<data::Connection> connection) = 0;
};

class ExcitationUnits : public virtual automation::Object {
public:
    virtual std::string Label() const = 0;
    virtual std::string MeasurementFunction() const = 0;
    virtual double Multiplier() const = 0;
    virtual std::string UnitsName() const = 0;
    virtual int32_t ExcitationUnitsID() const = 0;
    virtual bool LoadRecord(int32_t& key, const std::shared_ptr<RecordSource>& specs,
                            std::shared_ptr<data::Connection> connection) = 0;
};

class ExcitationTest : public virtual automation::Object {
public:
    ErrorMessageEvent ErrorMessage;                                                     // 1
    ExceptionEvent Exception;                                                           // 2
    automation::Event<int32_t&> SpecWarning;                                            // 3
    automation::Event<const std::shared_ptr<instrumentation::Multimeter>&> PostRead;    // 4
    // The meter pointer is const here, but the number and the flag are not, so a handler can
    // change both before control returns to the raiser. PostRead passes the meter alone and has no
    // such way back.
    automation::Event<const std::shared_ptr<instrumentation::Multimeter>&, int32_t&, bool&> PreRead;  // 5
    ProgressEvent Timer;                                                                // 6

    virtual bool Cancel() const = 0;
    virtual void SetCancel(bool value) = 0;
    virtual automation::Date DateCreated() const = 0;
    virtual automation::Date DateModified() const = 0;
    virtual double Excitation() const = 0;
    virtual double ExcitationError() const = 0;
    virtual int32_t ExcitationTestID() const = 0;
    virtual std::shared_ptr<ExcitationUnits> Units() const = 0;
    virtual int32_t ExcitationUnitsID() const = 0;
    virtual int32_t Execute(const std::shared_ptr<instrumentation::Multimeter>& meter) = 0;
    virtual double ExpectedOutput() const = 0;
    virtual bool IsBusy() const = 0;
    virtual std::string Label() const = 0;
    virtual bool NormalizeToSpec() const = 0;
    virtual bool OutOfTolerance() const = 0;
    virtual bool ShowSpecWarning() const = 0;
    virtual automation::Variant Tag() const = 0;
    virtual void SetTag(const automation::Variant& value) = 0;
    virtual int32_t CalvaneID() const = 0;
    virtual double ToleranceLimit() const = 0;
    // Here the key is passed by value, unlike in the two units classes, so a converted field value
    // can be passed directly.
    virtual bool LoadRecord(int32_t key, const std::shared_ptr<RecordSource>& specs,
                            std::shared_ptr<data::Connection> connection) = 0;
};

class GroupTestDefinition : public virtual automation::Object {
public:
    // Each of these events carries one int32_t by reference, the sole argument through which a
    // handler can report back. With several handlers attached they share that variable, so a later
    // one can overwrite an earlier answer.
    automation::Event<int32_t&> PerformDataAcquisition;                  // 1
    automation::Event<int32_t&> PerformExcitationTest;                   // 2
    automation::Event<int32_t&> PerformLeakTest;                         // 3
    automation::Event<int32_t&> PerformPressureProfileSetFirstPoint;     // 4
    automation::Event<int32_t&> PerformPressureProfileSetNextPoint;      // 5
    automation::Event<int32_t&> PerformPressureProfileSetPointComplete;  // 6
    automation::Event<int32_t&> PerformPressureProfileVentPoint;         // 7

    virtual automation::Date DateCreated() const = 0;
    virtual automation::Date DateModified() const = 0;
    virtual automation::Variant Description() const = 0;
    virtual std::shared_ptr<ExcitationTest> Excitation() const = 0;
    // A Variant, where ExcitationTest gives its own id as int32_t, because it can also be Empty or
    // Null. Test for that before converting it to a number; the same goes for the leak test and
    // pressure profile ids.
    virtual automation::Variant ExcitationTestID() const = 0;
    virtual int32_t Execute() = 0;
    virtual int32_t GroupTestDefinitionID() const = 0;
    virtual std::string Label() const = 0;
    // A plain Object, since the concrete class is known only to whoever registered it or set a
    // loader. LoadCatalogLinkedTest passes the group to the test as a shared_ptr; a test that
    // stores it that way while the group holds the test would keep both alive, so a weak_ptr is
    // the form to store.
    virtual std::shared_ptr<automation::Object> LeakTest() const = 0;
    virtual automation::Variant LeakTestID() const = 0;
    virtual double MaximumPressure() const = 0;
    virtual double MinimumPressure() const = 0;
    virtual std::shared_ptr<automation::Object> PressureProfile() const = 0;
    virtual automation::Variant PressureProfileID() const = 0;
    virtual std::shared_ptr<PressureUnits> Units() const = 0;
    virtual int32_t PressureUnitsID() const = 0;
    virtual automation::Variant Tag() const = 0;
    virtual void SetTag(const automation::Variant& value) = 0;
    virtual int32_t CalvaneID() const = 0;
    virtual bool VentPressurePoint() const = 0;
    virtual bool LoadRecord(int32_t key, const std::shared_ptr<RecordSource>& specs,
                            std::shared_ptr<data::Connection> connection) = 0;
};

// Model objects made inside the library (the loaders hand them out).
std::shared_ptr<PressureUnits> NewPressureUnits();
std::shared_ptr<ExcitationUnits> NewExcitationUnits();
std::shared_ptr<ExcitationTest> NewExcitationTest();
std::shared_ptr<GroupTestDefinition> NewGroupTestDefinition();

// Loaders of the linked tests that later builds provide (leak test, pressure
// profile); until one is set, a group naming such a test fails its load.
using LinkedTestLoader = std::function<std::shared_ptr<automation::Object>(
    int32_t key, const std::shared_ptr<GroupTestDefinition>& group, const std::shared_ptr<RecordSource>& specs,
    const std::shared_ptr<data::Connection>& connection)>;
// LinkedTestLoader has the parameters of LoadCatalogLinkedTest without the class name, so a lambda
// that fixes "LeakTest" and forwards the rest fits here.
void SetLeakTestLoader(LinkedTestLoader loader);
// Both setters take the same function type and the loaded tests are plain Objects, so the compiler
// cannot notice two loaders that have been swapped.
void SetPressureProfileLoader(LinkedTestLoader loader);

}  // namespace calvane
