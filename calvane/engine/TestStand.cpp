// TestStand: the client's facade of the station: its three database objects
// and a few instrument operations under the execution conventions.
#include "calvane/Calibrations.h"
#include "calvane/engine/Engine.h"
#include "calvane/engine/Execution.h"
#include "platform/automation/error.h"
#include "platform/automation/registry.h"
#include "platform/system/clock.h"

namespace calvane {

namespace {

using automation::Variant;

// A database object of the station by its class; nullptr while its class is
// not available, so the rest of the stand still works.
std::shared_ptr<automation::Object> NewOwned(const char* progId) {
    try {
        return automation::CreateNewObject(progId);
    } catch (...) {
        return nullptr;
    }
}

// The station's settings reach the equipment registry through its own
// interface; another class in its place is told late-bound.
void TellCalibrations(const std::shared_ptr<automation::Object>& cal, const char* member, const std::string& text) {
    // The registry is null when its class could not be created. The setters store the value in the
    // stand before they call this, so the setting still reads back.
    if (!cal) return;
    if (auto* registry = dynamic_cast<calvane::Calibrations*>(cal.get())) {
        // Copied into a std::string so that == compares text; on two const char* it would compare
        // addresses.
        const std::string m = member;
        if (m == "SetClientSoftware") return registry->SetClientSoftware(text);
        if (m == "SetClientSoftwareRev") return registry->SetClientSoftwareRev(text);
        if (m == "SetWorkStationName") return registry->SetWorkStationName(text);
    }
    // Reached by an object of another class, and also by a registry when the member is none of the
    // three names above. A new setting therefore works late-bound until it gets its own line.
    automation::Invoke(cal, member, {Variant(text)});
}

// Executor supplies the loops and waits the instrument operations run in. It is a private base, so
// clients see only the TestStand interface, and it reaches the stand's events and cancel flag
// through the private overrides further down.
class TestStandClass : public TestStand, private Executor {
public:
    TestStandClass() : Executor(PROGID_TESTSTAND) { CreateMissing(); }

    std::string ClassName() const override { return PROGID_TESTSTAND; }

    // May hand out nullptr, as may the two getters below: CreateMissing leaves a slot empty when
    // its class cannot be created.
    std::shared_ptr<automation::Object> Calibrations() override {
        PropertyChanged("Calibrations");
        return calibrations_;
    }
    std::shared_ptr<automation::Object> Specifications() override {
        PropertyChanged("Specifications");
        return specifications_;
    }
    std::shared_ptr<automation::Object> TestData() override {
        PropertyChanged("TestData");
        return testData_;
    }

    // Busy is the opposite of the last Cancel written: a stop request ends
    // the busy state, and clearing it puts the stand back into its test.
    bool Cancel() const override { return cancel_; }
    // After SetCancel(true) IsBusy is false and StartTest is accepted; after SetCancel(false) the
    // stand is busy, even if it was idle, and StartTest raises RESULT_BUSY.
    void SetCancel(bool value) override {
        cancel_ = value;
        busy_ = !value;
    }
    bool IsBusy() const override { return busy_; }

    std::string ClientSoftware() const override { return clientSoftware_; }
    // Passes each write on, even of an unchanged value, where SetWorkStationName stops at an equal
    // one.
    void SetClientSoftware(const std::string& value) override {
        clientSoftware_ = value;
        TellCalibrations(calibrations_, "SetClientSoftware", value);
    }
    std::string ClientSoftwareRev() const override { return clientSoftwareRev_; }
    void SetClientSoftwareRev(const std::string& value) override {
        clientSoftwareRev_ = value;
        TellCalibrations(calibrations_, "SetClientSoftwareRev", value);
    }
    std::string WorkStationName() const override { return workStationName_; }
    void SetWorkStationName(std::string& value) override {
        // An unchanged name ends here, so neither the registry nor the listeners hear of it.
        if (value == workStationName_) return;
        // Stored before anyone is told, so that a listener reading WorkStationName during the
        // notification gets the new name.
        workStationName_ = value;
        TellCalibrations(calibrations_, "SetWorkStationName", value);
        PropertyChanged("WorkStationName");
    }

    void Configure() override {}
    bool Configured() const override { return true; }
    bool ResumeTest() override { return true; }

    std::shared_ptr<automation::Object> ConnectionDialog() override {
        // Created at the first read. Unlike NewOwned this lets a creation error reach the caller,
        // and as nothing is stored then, the next read tries again. Setting nullptr also makes the
        // next read create a new dialog.
        if (!connectionDialog_) connectionDialog_ = automation::CreateObject("Communications.ConnectionDialog");
        return connectionDialog_;
    }
    void SetConnectionDialog(std::shared_ptr<automation::Object> value) override {
        connectionDialog_ = std::move(value);
    }

    bool IsEditingTest() override {
        if (!specifications_) return false;
        return automation::GetProperty(specifications_, "IsEditingTest").ToBoolean();
    }

    bool StartTest() override {
        // A second start is an error for the caller, not a false result; the method has no path
        // that returns false.
        if (busy_) automation::Raise(RESULT_BUSY, ClassName(), "Test stand is currently busy.");
        busy_ = true;
        startTick_ = sys::clock().tickCount();
        return true;
    }

    int32_t GetElapsedTime() override {
        // The difference is taken modulo 2^32, so it survives a wrap of the counter: a start at
        // 0xFFFFFFF0 and a reading of 0x10 give 32. Before the first StartTest the start is 0 and
        // the result is the tick count itself.
        return static_cast<int32_t>(sys::clock().tickCount() - startTick_);
    }

    int32_t ReadMultimeter(const std::shared_ptr<instrumentation::Multimeter>& meter, double& reading) override {
        if (!meter) return RaiseException(RESULT_POINTER, ClassName(), "The multimeter parameter is nothing.");
        // A missing object is reported before the loop, since a retry could not bring it into
        // being.
        return DecisionLoop([&] { reading = meter->Reading(); },
                            "The test stand failed to communicate with the multimeter.", true);
    }

    int32_t ReadPressureController(const std::shared_ptr<instrumentation::PressureController>& controller,
                                   double& pressure, const Variant& index) override {
        if (!controller)
            return RaiseException(RESULT_POINTER, ClassName(), "The Pressure Controller parameter is invalid.");
        // pressure is assigned only after the driver has returned, so a failed read leaves the
        // caller's old value in place. The other two read operations work the same way.
        return DecisionLoop([&] { pressure = controller->Pressure(index); },
                            "The test stand failed to communicate with the pressure instrument.", true);
    }

    int32_t ReadTemperatureController(std::shared_ptr<instrumentation::TemperatureController>& controller,
                                      double& temperature) override {
        if (!controller)
            return RaiseException(RESULT_POINTER, ClassName(), "The Temperature Controller parameter is invalid.");
        return DecisionLoop([&] { temperature = controller->Temperature(); },
                            "The test stand failed to communicate with the temperature instrument.", true);
    }

    int32_t SendInstrumentCommand(std::shared_ptr<instrumentation::Instrument>& instrument,
                                  std::string& command) override {
        if (!instrument) return RaiseException(RESULT_POINTER, ClassName(), "The instrument parameter is nothing.");
        return DecisionLoop([&] { instrument->SetCommand(command); },
                            "The test stand failed to communicate with the instrument.", true);
    }

    int32_t SetMultimeterFunction(std::shared_ptr<instrumentation::Multimeter>& meter, Variant& function,
                                  Variant& autoRanging) override {
        if (!meter) return RaiseException(RESULT_POINTER, ClassName(), "The multimeter parameter is nothing.");
        // Both settings form one attempt: if the second fails and the client answers Retry, the
        // measurement function is sent again as well.
        return DecisionLoop(
            [&] {
                meter->SetMeasurementFunction(function);
                // An Empty autoRanging means the caller has no wish, and the meter's ranging is
                // left as it is; false is a real value and is sent.
                if (!autoRanging.IsEmpty()) meter->SetAutoRanging(autoRanging.ToBoolean());
            },
            "The test stand failed to communicate with the multimeter.", true);
    }

    int32_t SetPressureController(std::shared_ptr<instrumentation::PressureController>& controller,
                                  double& pressure, Variant& index, int32_t& waitTimeSeconds) override {
        if (!controller)
            return RaiseException(RESULT_POINTER, ClassName(), "The Pressure Controller parameter is invalid.");
        const int32_t r = DecisionLoop([&] { controller->SetPressure(index, pressure); },
                                       "The test stand failed to communicate with the pressure instrument.", true);
        // After an abort there is no set point to wait for, so the method returns before any
        // progress event is raised.
        if (r == RESULT_ABORT) return r;
        // waitTimeSeconds is counted down in the caller's variable. With 5 and a pressure that
        // never settles, the progress events carry 1,4 then 2,3 and so on to 5,0, the variable
        // ends at 0 and the result is RESULT_FAIL. When the pressure settles in time, the seconds
        // left remain in it.
        return CountdownWait(
            waitTimeSeconds,
            [&] {
                return PollLoop([&] { return controller->PressureIsSet(index); },
                                "The test stand failed to communicate with the pressure controller.");
            },
            WaitingForTargetPressure, RESULT_FAIL);
    }

    int32_t WaitForTimeInterval(int32_t ms) override {
        // Guards against a second wait begun from a WaitingOnTimeInterval handler. It has its own
        // flag because busy_ is set during a running test, in which waiting must stay possible.
        if (waitRunning_) return RaiseException(RESULT_BUSY, ClassName(), "The test stand is currently busy.");
        waitRunning_ = true;
        int32_t r = RESULT_OK;
        try {
            r = IntervalWait(ms, WaitingOnTimeInterval);
        } catch (...) {
            // Without this reset an exception would leave the flag set, and later calls would all
            // return RESULT_BUSY.
            waitRunning_ = false;
            throw;
        }
        waitRunning_ = false;
        return r;
    }

    void InitProperties() override {
        // Keeps the objects the constructor made and tries again only for those it could not
        // create.
        CreateMissing();
        tick_ = false;
        startTick_ = 0;
        clientSoftware_.clear();
        clientSoftwareRev_.clear();
        workStationName_.clear();
        connectionDialog_.reset();
    }
    void ReadProperties(const automation::PropertyBag& bag) override {
        ReadOwned(bag, "Calibrations", calibrations_, PROGID_CALIBRATIONS);
        ReadOwned(bag, "Specifications", specifications_, PROGID_SPECIFICATIONS);
        ReadOwned(bag, "TestData", testData_, PROGID_TESTDATA);
        automation::ResumeNext([&] { workStationName_ = bag.ReadProperty("WorkStationName", "").ToString(); });
    }
    void WriteProperties(automation::PropertyBag& bag) override {
        // std::pair deduces const char* for the keys, so the three pairs have one type despite
        // literals of different length, as the braced list requires.
        for (const auto& owned : {std::pair{"Calibrations", calibrations_},
                                  std::pair{"Specifications", specifications_}, std::pair{"TestData", testData_}}) {
            // An object that is missing is not written; ReadOwned then finds none under the key
            // and creates a new one.
            if (owned.second) automation::ResumeNext([&] { bag.WriteProperty(owned.first, Variant(owned.second)); });
        }
        // The default "" has to match the one in ReadProperties, so that a name left out of the
        // bag reads back as empty.
        automation::ResumeNext([&] { bag.WriteProperty("WorkStationName", workStationName_, ""); });
    }

private:
    // Returns the stand's own public event by reference, so that what Executor raises reaches the
    // clients connected to it.
    ErrorMessageEvent& ErrorMessageOf() override { return ErrorMessage; }
    ExceptionEvent& ExceptionOf() override { return Exception; }
    bool CancelFlag() const override { return cancel_; }

    void CreateMissing() {
        if (!calibrations_) calibrations_ = NewOwned(PROGID_CALIBRATIONS);
        if (!specifications_) specifications_ = NewOwned(PROGID_SPECIFICATIONS);
        if (!testData_) testData_ = NewOwned(PROGID_TESTDATA);
    }
    static void ReadOwned(const automation::PropertyBag& bag, const char* key,
                          std::shared_ptr<automation::Object>& held, const char* progId) {
        automation::ResumeNext([&] {
            // Read into a local first, so a missing key or a value that is no object leaves held
            // untouched. An object of another class is ignored too. held then keeps what it had,
            // and only an empty slot gets a new object.
            auto o = bag.ReadProperty(key).ToObject();
            if (o && o->ClassName() == progId) held = o;
        });
        if (!held) held = NewOwned(progId);
    }

    std::shared_ptr<automation::Object> calibrations_, specifications_, testData_, connectionDialog_;
    bool cancel_ = false;
    bool busy_ = false;
    bool waitRunning_ = false;
    uint32_t startTick_ = 0;
    std::string clientSoftware_, clientSoftwareRev_, workStationName_;
};

}  // namespace

}  // namespace calvane

// The class sits in an unnamed namespace, so other source files cannot name it and get a stand
// through this registration, by ProgID.
AUTOMATION_REGISTER_CLASS(calvane::PROGID_TESTSTAND, calvane::TestStandClass);
