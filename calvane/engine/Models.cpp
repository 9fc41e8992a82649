// The model classes of the engine: units records, the excitation test and the
// group test definition, each filled from its row of the test definition
// catalog.
#include <cmath>

#include "calvane/engine/Engine.h"
#include "calvane/engine/CatalogLoading.h"
#include "calvane/engine/CatalogSource.h"
#include "calvane/engine/Execution.h"
#include "calvane/engine/ProfileSupport.h"
#include "platform/automation/error.h"

namespace calvane {

namespace {

using automation::Variant;
using ConnectionPtr = std::shared_ptr<data::Connection>;
using profiles::LoaderConnection;
using profiles::TextOrEmpty;

// Guards the columns that are converted right after it. It rules out a missing value but not a
// wrong type, so text still reaches the conversion, while IsNumericValue is the stricter test used
// for keys and limits.
bool NotEmptyNotNull(const Variant& v) { return !v.IsEmpty() && !v.IsNull(); }

// One units row. EngineeringUnit decides how a pressure profile reads its points: True takes them
// as pressures, False as percentages to be converted through PercentageType.
class PressureUnitsClass : public PressureUnits {
public:
    std::string ClassName() const override { return PROGID_PRESSUREUNITS; }
    bool EngineeringUnit() const override { return engineeringUnit_; }
    std::string Label() const override { return label_; }
    Variant PercentageType() const override { return percentageType_; }
    int32_t PressureUnitsID() const override { return id_; }

    // Fields are assigned as their columns are read, so a false return can leave some of them from
    // this row and the rest from before. Callers in this file pass the false on and fail their own
    // load with it.
    bool LoadRecord(int32_t& key, const std::shared_ptr<RecordSource>& specs, ConnectionPtr connection) override {
        connection = LoaderConnection(specs, connection);
        if (!connection) return false;
        auto rs = specs->OpenTestRecord(connection, "[Pressure Units]", "PressureUnitsID", key, true);
        if (!rs) return false;
        Variant v = rs->Value("PressureUnitsID");
        if (!IsNumericValue(v)) return false;
        id_ = v.ToLong();
        label_ = TextOrEmpty(rs->Value("Label"));
        v = rs->Value("EngineeringUnit");
        if (!NotEmptyNotNull(v)) return false;
        engineeringUnit_ = v.ToBoolean();
        // Stored without a check, because an engineering unit needs no percentage type.
        // ConvertToEngineeringUnits tests it for a number at the point where it has to be used.
        percentageType_ = rs->Value("PercentageType");
        return true;
    }

private:
    int32_t id_ = 0;
    std::string label_;
    bool engineeringUnit_ = false;
    Variant percentageType_;
};

// The units row of an excitation test. Its measurement function is what the test sends to the
// multimeter before it reads.
class ExcitationUnitsClass : public ExcitationUnits {
public:
    std::string ClassName() const override { return PROGID_EXCITATIONUNITS; }
    std::string Label() const override { return label_; }
    std::string MeasurementFunction() const override { return function_; }
    double Multiplier() const override { return multiplier_; }
    std::string UnitsName() const override { return unitsName_; }
    int32_t ExcitationUnitsID() const override { return id_; }

    // The label may be missing and is then empty, but the measurement function, units name and
    // multiplier are required: a missing one fails this load and, through it, the load of the
    // excitation test.
    bool LoadRecord(int32_t& key, const std::shared_ptr<RecordSource>& specs, ConnectionPtr connection) override {
        connection = LoaderConnection(specs, connection);
        if (!connection) return false;
        auto rs = specs->OpenTestRecord(connection, "[Excitation Units]", "ExcitationUnitsID", key, true);
        if (!rs) return false;
        Variant v = rs->Value("ExcitationUnitsID");
        if (!NotEmptyNotNull(v)) return false;
        id_ = v.ToLong();
        label_ = TextOrEmpty(rs->Value("Label"));
        v = rs->Value("MeasurementFunction");
        if (!NotEmptyNotNull(v)) return false;
        function_ = v.ToString();
        v = rs->Value("UnitsName");
        if (!NotEmptyNotNull(v)) return false;
        unitsName_ = v.ToString();
        v = rs->Value("Multiplier");
        if (!NotEmptyNotNull(v)) return false;
        multiplier_ = v.ToDouble();
        return true;
    }

private:
    int32_t id_ = 0;
    std::string label_, function_, unitsName_;
    double multiplier_ = 0;
};

// One run is a chain in which each step calls the next on success: SetMeterFunction,
// WaitUntilReady, WaitAndRead, CheckSpecification, ReadExcitation. A result other than RESULT_OK
// travels back up unchanged to Execute, which releases the meter in one place.
class ExcitationTestClass : public ExcitationTest, public LoadableTest, private Executor {
public:
    // Both dates start out equal. This relies on created_ being declared before modified_, since
    // members are initialized in declaration order and modified_ copies created_.
    ExcitationTestClass() : Executor(PROGID_EXCITATIONTEST), created_(NowDate()), modified_(created_) {}

    std::string ClassName() const override { return PROGID_EXCITATIONTEST; }
    bool Cancel() const override { return cancel_; }
    void SetCancel(bool value) override { cancel_ = value; }
    automation::Date DateCreated() const override { return created_; }
    automation::Date DateModified() const override { return modified_; }
    double Excitation() const override { return excitation_; }
    double ExcitationError() const override { return excitationError_; }
    int32_t ExcitationTestID() const override { return id_; }
    std::shared_ptr<ExcitationUnits> Units() const override { return units_; }
    int32_t ExcitationUnitsID() const override { return unitsId_; }
    double ExpectedOutput() const override { return expected_; }
    bool IsBusy() const override { return busy_; }
    std::string Label() const override { return label_; }
    bool NormalizeToSpec() const override { return normalize_; }
    bool OutOfTolerance() const override { return outOfTolerance_; }
    bool ShowSpecWarning() const override { return showSpecWarning_; }
    Variant Tag() const override { return tag_; }
    void SetTag(const Variant& value) override { tag_ = value; }
    int32_t CalvaneID() const override { return calvaneId_; }
    double ToleranceLimit() const override { return tolerance_; }

    // The busy test comes before anything is stored, so a call made from one of the run's own
    // events is refused and leaves the running meter_ and cancel_ alone. Cancel is cleared at the
    // start, so a value set before Execute has no effect on the run.
    int32_t Execute(const std::shared_ptr<instrumentation::Multimeter>& meter) override {
        if (busy_) return RaiseException(RESULT_BUSY, ClassName(), "Excitation Test is currently busy.");
        if (!meter) return RaiseException(RESULT_POINTER, ClassName(), "Multimeter parameter is Nothing.");
        meter_ = meter;
        busy_ = true;
        cancel_ = false;
        int32_t r = RESULT_OK;
        try {
            r = SetMeterFunction();
        } catch (...) {
            // The error is copied first and the test released next, so IsBusy is already False and
            // the meter let go when the exception is reported.
            const auto e = automation::CurrentError();
            Finish();
            return RaiseException(e.Number(), e.source, e.description);
        }
        Finish();
        return r;
    }

    // Loaded by the test definition catalog.
    bool LoadRecord(int32_t key, std::shared_ptr<automation::Object>, std::shared_ptr<Specifications> specifications,
                    ConnectionPtr connection) override {
        // Both entries end in the same loader. The group argument is ignored, since an excitation
        // test takes no range or units from its group.
        return LoadRecord(key, CatalogRecordSource(std::move(specifications)), std::move(connection));
    }

    bool LoadRecord(int32_t key, const std::shared_ptr<RecordSource>& specs, ConnectionPtr connection) override {
        connection = LoaderConnection(specs, connection);
        if (!connection) return false;
        auto rs = specs->OpenExcitationTestRecord(connection, key, true);
        if (!rs) return false;
        Variant v = rs->Value("ExcitationTestID");
        if (!IsNumericValue(v)) return false;
        id_ = v.ToLong();
        label_ = TextOrEmpty(rs->Value("Label"));
        v = rs->Value("DateCreated");
        // A missing date fails the load here, unlike in the group definition, where an Empty date
        // is replaced by the current time.
        if (!IsDateValue(v)) return false;
        created_ = v.ToDate();
        v = rs->Value("DateModified");
        if (!IsDateValue(v)) return false;
        modified_ = v.ToDate();
        // The pairs in one list must share a type, which is why long, double and Boolean columns
        // each have their own loop. This one has to run before the units are loaded, because it
        // fills unitsId_.
        for (auto [column, target] : {std::pair{"CalvaneID", &calvaneId_}, std::pair{"ExcitationUnitsID", &unitsId_}}) {
            v = rs->Value(column);
            if (!IsNumericValue(v)) return false;
            *target = v.ToLong();
        }
        for (auto [column, target] : {std::pair{"ExpectedOutput", &expected_}, std::pair{"ToleranceLimit", &tolerance_}}) {
            v = rs->Value(column);
            if (!IsNumericValue(v)) return false;
            *target = v.ToDouble();
        }
        for (auto [column, target] :
             {std::pair{"ShowSpecWarning", &showSpecWarning_}, std::pair{"NormalizeToSpec", &normalize_}}) {
            v = rs->Value(column);
            if (!NotEmptyNotNull(v)) return false;
            *target = v.ToBoolean();
        }
        // The units come last and decide the result: a test whose units row cannot be loaded has
        // no measurement function to send, so it counts as not loaded.
        return units_->LoadRecord(unitsId_, specs, connection);
    }

private:
    static constexpr const char* kMeterSentence = "The excitation test failed to communicate with the digital multimeter.";

    // These three overrides give the shared Executor this object's own events and cancel flag, so
    // questions asked inside DecisionLoop reach the clients of this test.
    ErrorMessageEvent& ErrorMessageOf() override { return ErrorMessage; }
    ExceptionEvent& ExceptionOf() override { return Exception; }
    bool CancelFlag() const override { return cancel_; }

    // Runs on both ways out of Execute. Without it the test would stay busy and refuse the next
    // run, and would go on holding the client's meter.
    void Finish() {
        busy_ = false;
        StopTimer();
        meter_.reset();
    }

    // A command failure the client answers with Ignore comes back as RESULT_OK, so the run then
    // goes on with whatever function the meter already has.
    int32_t SetMeterFunction() {
        const int32_t r = DecisionLoop([&] { meter_->SetMeasurementFunction(Variant(units_->MeasurementFunction())); },
                                       kMeterSentence, true);
        if (r != RESULT_OK) return r;
        return WaitUntilReady();
    }

    // Asks the client through PreRead whether the reading may start and how long to wait first.
    // The presets are ready and 0 ms, so a client without a handler is not held up. A wait time
    // written in one round is still there as the preset of the next.
    int32_t WaitUntilReady() {
        bool ready = true;
        int32_t waitMs = 0;
        PreRead.Raise(meter_, waitMs, ready);
        if (cancel_) return RESULT_ABORT;
        while (!ready) {
            // Preset to abort, so an unhandled question ends the run instead of looping forever.
            int32_t response = vbAbort;
            ErrorMessage.Raise(RESULT_FAIL, ClassName(), "The excitation test is not ready to start.", response);
            // Retry raises PreRead again, Ignore goes on as if the client were ready, and any
            // other answer aborts. A cancel set in the handler wins over both.
            if (cancel_ || response != vbRetry) {
                if (!cancel_ && response == vbIgnore) break;
                return RESULT_ABORT;
            }
            PreRead.Raise(meter_, waitMs, ready);
            if (cancel_) return RESULT_ABORT;
        }
        return WaitAndRead(waitMs);
    }

    // The wait watches the cancel flag, and a result other than RESULT_OK ends the run before a
    // reading is taken.
    int32_t WaitAndRead(int32_t ms) {
        const int32_t r = IntervalWait(ms, Timer, [this] { return cancel_; });
        if (r != RESULT_OK) return r;
        return CheckSpecification();
    }

    // Repeats the reading while it is out of tolerance and the client answers Retry. Ignore
    // accepts the reading as it is, and the run still ends in RESULT_OK, so OutOfTolerance has to
    // be asked for the verdict. With ShowSpecWarning False the first reading stands without a
    // question.
    int32_t CheckSpecification() {
        int32_t r = ReadExcitation();
        bool aborted = false;
        while (r == RESULT_OK && outOfTolerance_ && showSpecWarning_) {
            int32_t response = vbAbort;
            SpecWarning.Raise(response);
            if (cancel_ || (response != vbRetry && response != vbIgnore)) {
                aborted = true;
                break;
            }
            if (response == vbIgnore) break;
            r = ReadExcitation();
        }
        // Raised for a reading that passed or was accepted, not after an abort or a failure. The
        // cancel flag is tested afterwards, so a handler that cancels here still turns the run
        // into RESULT_ABORT.
        if (!aborted && r == RESULT_OK) PostRead.Raise(meter_);
        if (aborted || (r == RESULT_OK && cancel_)) return RESULT_ABORT;
        return r;
    }

    // Takes one reading and judges it. RESULT_OK means the step is complete, not that the reading
    // is good: the judgement is left in outOfTolerance_ for CheckSpecification.
    int32_t ReadExcitation() {
        bool read = false;
        const int32_t r = DecisionLoop(
            [&] {
                excitation_ = meter_->Reading();
                // Reached only if Reading did not throw. It tells a real reading from an ignored
                // failure, since DecisionLoop returns RESULT_OK for both.
                read = true;
            },
            kMeterSentence, true);
        if (r != RESULT_OK) return r;
        // A failed read that the client ignored is not judged: the previous
        // reading says nothing about this one, so it counts as out of tolerance.
        if (!read) {
            outOfTolerance_ = true;
            return RESULT_OK;
        }
        // An expected output of 0 gives no percentage: the reading cannot be
        // judged and counts as out of tolerance.
        if (expected_ == 0) {
            excitationError_ = 0;
            outOfTolerance_ = true;
            return RESULT_OK;
        }
        // A signed percentage of the expected output. Expected 4 and reading 4.5 give 12.5,
        // reading 3.5 gives -12.5. The sign is dropped for the judgement and the limit itself
        // passes, so with a tolerance of 12.5 both are in tolerance.
        excitationError_ = (excitation_ - expected_) / expected_ * 100.0;
        outOfTolerance_ = std::abs(excitationError_) > tolerance_;
        return RESULT_OK;
    }

    // Made with the object and kept for its lifetime, so Units never returns null. Before a load
    // it is an empty record with ID 0.
    std::shared_ptr<ExcitationUnits> units_ = NewExcitationUnits();
    std::shared_ptr<instrumentation::Multimeter> meter_;
    bool cancel_ = false, busy_ = false;
    int32_t id_ = 0, calvaneId_ = 0, unitsId_ = 0;
    std::string label_;
    automation::Date created_, modified_;
    double expected_ = 0, tolerance_ = 0, excitation_ = 0, excitationError_ = 0;
    // Out of tolerance until a reading says otherwise, so a test that has not run does not look
    // passed. Execute does not reset it: the last judgement stays until the next reading.
    bool showSpecWarning_ = true, normalize_ = true, outOfTolerance_ = true;
    Variant tag_;
};

// Until a loader is set, a group loads its linked tests through the classes
// registered with the catalog.
LinkedTestLoader CatalogLinkedLoader(const char* className) {
    // The lambda keeps only the pointer to the name, so the text must outlive the loader. Both
    // callers below pass string literals, which do.
    return [className](int32_t key, const std::shared_ptr<GroupTestDefinition>& group,
                       const std::shared_ptr<RecordSource>& specs, const ConnectionPtr& connection) {
        return LoadCatalogLinkedTest(className, key, group, specs, connection);
    };
}
// Built on first use, so it is ready even if a loader is set while other static objects are still
// being constructed. The reference lets SetLeakTestLoader replace the one shared instance.
LinkedTestLoader& LeakLoader() {
    static LinkedTestLoader loader = CatalogLinkedLoader("LeakTest");
    return loader;
}
LinkedTestLoader& ProfileLoader() {
    static LinkedTestLoader loader = CatalogLinkedLoader("PressureProfile");
    return loader;
}

// The group speaks to no instrument itself. Execute raises an event for each step, the client runs
// the linked test in its handler and writes the result back, and that result decides whether the
// next step follows.
class GroupTestDefinitionClass : public GroupTestDefinition, public LoadableTest {
public:
    GroupTestDefinitionClass() : created_(NowDate()), modified_(created_) {}

    std::string ClassName() const override { return PROGID_GROUPTEST; }
    automation::Date DateCreated() const override { return created_; }
    automation::Date DateModified() const override { return modified_; }
    Variant Description() const override { return description_; }
    std::shared_ptr<ExcitationTest> Excitation() const override { return excitation_; }
    Variant ExcitationTestID() const override { return excitationId_; }
    int32_t GroupTestDefinitionID() const override { return id_; }
    std::string Label() const override { return label_; }
    std::shared_ptr<automation::Object> LeakTest() const override { return leak_; }
    Variant LeakTestID() const override { return leakId_; }
    double MaximumPressure() const override { return max_; }
    double MinimumPressure() const override { return min_; }
    std::shared_ptr<automation::Object> PressureProfile() const override { return profile_; }
    Variant PressureProfileID() const override { return profileId_; }
    std::shared_ptr<PressureUnits> Units() const override { return units_; }
    int32_t PressureUnitsID() const override { return unitsId_; }
    Variant Tag() const override { return tag_; }
    void SetTag(const Variant& value) override { tag_ = value; }
    int32_t CalvaneID() const override { return calvaneId_; }
    bool VentPressurePoint() const override { return vent_; }

    // Runs the excitation test, the leak test and then the profile points, and stops at the first
    // result that is not RESULT_OK. A group without a profile is finished after the leak test.
    int32_t Execute() override {
        int32_t r = Step(excitation_ != nullptr, PerformExcitationTest);
        if (r != RESULT_OK) return r;
        r = Step(leak_ != nullptr, PerformLeakTest);
        if (r != RESULT_OK) return r;
        if (!profile_) return RESULT_OK;
        r = Step(true, PerformPressureProfileSetFirstPoint);
        // With two points the client answers OK for the first point, its acquisition and
        // completion, then the same for the second, and then RESULT_NO_FURTHER_POINT. That code is
        // how the loop normally ends, so it is returned as RESULT_OK.
        while (r == RESULT_OK) {
            r = CompletePoint(Step(true, PerformDataAcquisition));
            if (r != RESULT_OK) break;
            r = Step(true, PerformPressureProfileSetNextPoint);
        }
        return r == RESULT_NO_FURTHER_POINT ? RESULT_OK : r;
    }

    // Loaded by the test definition catalog.
    bool LoadRecord(int32_t key, std::shared_ptr<automation::Object>, std::shared_ptr<Specifications> specifications,
                    ConnectionPtr connection) override {
        return LoadRecord(key, CatalogRecordSource(std::move(specifications)), std::move(connection));
    }

    bool LoadRecord(int32_t key, const std::shared_ptr<RecordSource>& specs, ConnectionPtr connection) override {
        if (!specs) return false;
        connection = LoaderConnection(specs, connection);
        if (!connection) return false;
        auto rs = specs->OpenGroupTestDefinitionRecord(connection, key, true);
        if (!rs) return false;
        Variant v = rs->Value("GroupTestDefinitionID");
        if (!IsNumericValue(v)) return false;
        id_ = v.ToLong();
        label_ = TextOrEmpty(rs->Value("Label"));
        for (auto [column, target] : {std::pair{"DateCreated", &created_}, std::pair{"DateModified", &modified_}}) {
            v = rs->Value(column);
            // Only an Empty date is replaced by the current time. Any other value that is not a
            // date fails the load.
            if (v.IsEmpty()) v = Variant(NowDate());
            if (!IsDateValue(v)) return false;
            *target = v.ToDate();
        }
        for (auto [column, target] : {std::pair{"CalvaneID", &calvaneId_}, std::pair{"PressureUnitsID", &unitsId_}}) {
            v = rs->Value(column);
            if (!IsNumericValue(v)) return false;
            *target = v.ToLong();
        }
        for (auto [column, target] : {std::pair{"MinimumPressure", &min_}, std::pair{"MaximumPressure", &max_}}) {
            v = rs->Value(column);
            if (!IsNumericValue(v)) return false;
            *target = v.ToDouble();
        }
        // The three links are kept as the row holds them. A value that is not a number, such as
        // Null, means the group has no such test and is not an error.
        excitationId_ = rs->Value("ExcitationTestID");
        leakId_ = rs->Value("LeakTestID");
        profileId_ = rs->Value("PressureProfileID");
        description_ = rs->Value("Description");
        v = rs->Value("VentPressurePoint");
        if (!NotEmptyNotNull(v)) return false;
        vent_ = v.ToBoolean();
        // The units and the pressure range must be in place before the linked tests load, because
        // a pressure profile takes them from the group during its own load.
        if (!units_->LoadRecord(unitsId_, specs, connection)) return false;
        // A link the row no longer names is cleared rather than kept from an
        // earlier load, so the group never runs a test its row does not hold.
        if (IsNumericValue(excitationId_)) {
            // A new test is made for each load, so an excitation test handed out earlier is not
            // refilled under its holder.
            excitation_ = NewExcitationTest();
            if (!excitation_->LoadRecord(excitationId_.ToLong(), specs, connection)) return false;
        } else {
            excitation_.reset();
        }
        // The linked tests receive the group as a shared pointer, so the group must itself be
        // owned by one, as the factory and the registrar both ensure with make_shared.
        auto self = std::dynamic_pointer_cast<GroupTestDefinition>(shared_from_this());
        if (!LoadLinked(leakId_, leak_, LeakLoader(), self, specs, connection)) return false;
        if (!LoadLinked(profileId_, profile_, ProfileLoader(), self, specs, connection)) return false;
        return true;
    }

private:
    // A step that is not linked counts as done. The result is preset to RESULT_FAIL, so a linked
    // step whose event nobody handles stops the group rather than passing unnoticed.
    static int32_t Step(bool linked, automation::Event<int32_t&>& event) {
        if (!linked) return RESULT_OK;
        int32_t result = RESULT_FAIL;
        event.Raise(result);
        return result;
    }

    int32_t CompletePoint(int32_t acquisition) {
        if (acquisition == RESULT_OK) {
            // Without venting the point is already done when the completion
            // is raised, so a client that does not handle it loses nothing.
            int32_t result = vent_ ? RESULT_FAIL : RESULT_OK;
            if (vent_) PerformPressureProfileVentPoint.Raise(result);
            PerformPressureProfileSetPointComplete.Raise(result);
            return result;
        }
        // After a failed acquisition the pressure is still vented if the group asks for it, but
        // the answers of both handlers are dropped and the acquisition's failure is returned.
        if (vent_) {
            int32_t result = acquisition;
            PerformPressureProfileVentPoint.Raise(result);
            PerformPressureProfileSetPointComplete.Raise(result);
        }
        return acquisition;
    }

    // No link clears the held test and succeeds. A link without a loader, or one whose loader
    // returns null, fails the whole group; in the second case the held test is gone too.
    static bool LoadLinked(const Variant& key, std::shared_ptr<automation::Object>& held,
                           const LinkedTestLoader& loader, const std::shared_ptr<GroupTestDefinition>& self,
                           const std::shared_ptr<RecordSource>& specs, const ConnectionPtr& connection) {
        if (!IsNumericValue(key)) {
            held.reset();
            return true;
        }
        if (!loader) return false;
        held = loader(key.ToLong(), self, specs, connection);
        return held != nullptr;
    }

    int32_t id_ = 0, calvaneId_ = 0, unitsId_ = 0;
    std::string label_;
    automation::Date created_, modified_;
    double min_ = 0, max_ = 0;
    // Null means not linked, so a group that was never loaded reports no tests.
    Variant excitationId_ = Variant::Null(), leakId_ = Variant::Null(), profileId_ = Variant::Null(),
            description_ = Variant::Null();
    bool vent_ = false;
    Variant tag_;
    std::shared_ptr<PressureUnits> units_ = NewPressureUnits();
    std::shared_ptr<ExcitationTest> excitation_;
    std::shared_ptr<automation::Object> leak_, profile_;
};

}  // namespace

std::shared_ptr<PressureUnits> NewPressureUnits() { return std::make_shared<PressureUnitsClass>(); }
std::shared_ptr<ExcitationUnits> NewExcitationUnits() { return std::make_shared<ExcitationUnitsClass>(); }
std::shared_ptr<ExcitationTest> NewExcitationTest() { return std::make_shared<ExcitationTestClass>(); }
std::shared_ptr<GroupTestDefinition> NewGroupTestDefinition() { return std::make_shared<GroupTestDefinitionClass>(); }
namespace {
// Constructing these objects at start-up registers the classes with the catalog under the given
// names. The names are lookup keys and must stay as the catalog asks for them.
const CatalogClassRegistrar kExcitationTest("ExcitationTest", [] { return std::make_shared<ExcitationTestClass>(); });
const CatalogClassRegistrar kGroupTestDefinition("GroupTestDefinition",
                                                 [] { return std::make_shared<GroupTestDefinitionClass>(); });
}  // namespace

// Applies to groups loaded from now on; a group already loaded keeps the test it holds. An empty
// loader makes groups with a leak test link fail to load, while groups without one still load.
void SetLeakTestLoader(LinkedTestLoader loader) { LeakLoader() = std::move(loader); }
void SetPressureProfileLoader(LinkedTestLoader loader) { ProfileLoader() = std::move(loader); }

}  // namespace calvane
