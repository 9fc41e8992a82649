// The leak test: its row loader, the conversion of its target to engineering
// units and its run on a pressure controller.
#include "calvane/engine/LeakTest.h"

#include <cmath>

#include "calvane/engine/CatalogLoading.h"
#include "calvane/engine/CatalogSource.h"
#include "calvane/engine/Execution.h"
#include "calvane/engine/PressureProfile.h"
#include "platform/automation/error.h"
#include "platform/automation/registry.h"

namespace calvane {

namespace {

using automation::Variant;
using ConnectionPtr = std::shared_ptr<data::Connection>;
using ControllerPtr = LeakTest::PressureControllerPtr;

constexpr const char* kControllerText = "Leak test failed to communicate with the pressure controller.";
constexpr const char* kPollText = "The leak test failed to communicate with the pressure controller.";
constexpr const char* kIsolateText = "The leak test failed to isolate the target pressure.";
constexpr const char* kReferenceText = "The leak test failed to communicate with the pressure reference.";
constexpr const char* kUnitsText = "Leak test pressure units are not engineering units and ";

// A failed instrument call is asked about again at most this many times in a
// row; then the step ends as aborted, so a client that keeps answering with
// a retry cannot keep the run (and the thread) in the loop for ever.
constexpr int kRetryLimit = 100;

// Ends a countdown that ran out (never a poll's own answer).
constexpr int32_t kTimedOut = 2;

// What an answer to a failed call does. Commands (the target write, the vent)
// stop on Abort, Cancel and No and go on without the call on OK and Ignore;
// queries stop only on Abort and go on only on Ignore. Every other answer asks
// for the call again.
enum class CallKind { Command, Query };
enum class Answer { Retry, Ignore, Abort };
Answer Decide(CallKind kind, int32_t response) {
    if (kind == CallKind::Command) {
        if (response == vbAbort || response == vbCancel || response == vbNo) return Answer::Abort;
        if (response == vbOK || response == vbIgnore) return Answer::Ignore;
        return Answer::Retry;
    }
    if (response == vbAbort) return Answer::Abort;
    if (response == vbIgnore) return Answer::Ignore;
    return Answer::Retry;
}

bool NotEmptyNotNull(const Variant& v) { return !v.IsEmpty() && !v.IsNull(); }
std::string TextOrEmpty(const Variant& v) { return v.IsNull() || v.IsEmpty() ? std::string() : v.ToString(); }

// A drift error keeps its sign: a reading above the target, or a pressure
// that rose over the test time, gives a negative error, which passes. A full
// scale of 0 gives no finite error, and that is judged out of tolerance.
bool WithinTolerance(double error, double tolerance) {
    return std::isfinite(error) && error <= tolerance;
}

class LeakTestClass : public LeakTest, public LoadableTest, public LinkedTest, private Executor {
public:
    LeakTestClass() : Executor(PROGID_LEAKTEST), created_(NowDate()), modified_(created_) {}

    std::string ClassName() const override { return PROGID_LEAKTEST; }
    bool AbortOnFailure() const override { return abortOnFailure_; }
    bool Cancel() const override { return cancel_; }
    void SetCancel(bool value) override { cancel_ = value; }
    automation::Date DateCreated() const override { return created_; }
    automation::Date DateModified() const override { return modified_; }
    int32_t DwellTime() const override { return dwellTime_; }
    double FirstReadingDriftTolerance() const override { return firstTolerance_; }
    bool IsBusy() const override { return busy_; }
    int32_t IsolationStabilityTime() const override { return stabilityTime_; }
    std::string Label() const override { return label_; }
    int32_t LeakTestID() const override { return id_; }
    double MaximumPressure() const override { return maximum_; }
    double MinimumPressure() const override { return minimum_; }
    double PressureDriftFirstReading() const override { return firstReading_; }
    double PressureDriftFirstReadingError() const override { return firstError_; }
    double PressureDriftSecondReading() const override { return secondReading_; }
    double PressureDriftSecondReadingError() const override { return secondError_; }
    std::shared_ptr<calvane::PressureUnits> PressureUnits() const override { return units_; }
    int32_t PressureUnitsID() const override { return unitsId_; }
    double SecondReadingDriftTolerance() const override { return secondTolerance_; }
    int32_t SetTargetTimeout() const override { return setTargetTimeout_; }
    Variant Tag() const override { return tag_; }
    void SetTag(const Variant& value) override { tag_ = value; }
    double TargetPressure() const override { return target_; }
    int32_t CalvaneID() const override { return calvaneId_; }
    int32_t TestTime() const override { return testTime_; }
    double TrueTargetPressure() const override { return trueTarget_; }

    // Loaded by the test definition catalog (Specifications.LoadLeakTest).
    bool LoadRecord(int32_t key, std::shared_ptr<automation::Object> group,
                    std::shared_ptr<Specifications> specifications, ConnectionPtr connection) override {
        return Load(key, std::dynamic_pointer_cast<GroupTestDefinition>(group),
                    CatalogRecordSource(std::move(specifications)), std::move(connection));
    }
    // Loaded by the group test definition that links it.
    bool LoadLinkedRecord(int32_t key, const std::shared_ptr<GroupTestDefinition>& group,
                          const std::shared_ptr<RecordSource>& source, ConnectionPtr connection) override {
        return Load(key, group, source, std::move(connection));
    }

    int32_t Execute(const ControllerPtr& controller, const Variant& controllerIndex, const ControllerPtr& reference,
                    const Variant& referenceIndex) override {
        if (!loaded_) return RaiseException(RESULT_NOT_INITIALIZED, ClassName(), "This leak test is not properly initialized.");
        if (busy_) return RaiseException(RESULT_BUSY, ClassName(), "This leak test is currently busy.");
        int32_t r = ConvertToEngineeringUnits(true);
        if (r != RESULT_OK) return r;
        if (!controller) return RaiseException(RESULT_POINTER, ClassName(), "Pressure Controller parameter is Nothing.");
        controller_ = controller;
        controllerIndex_ = controllerIndex;
        reference_ = reference ? reference : controller;
        referenceIndex_ = reference ? referenceIndex : controllerIndex;
        try {
            busy_ = true;
            cancel_ = false;
            r = SetTarget();
            if (r == RESULT_OK) r = DriftTest();
            // A run stopped by an answer, by Cancel or by a failed reading
            // still leaves the controller vented; its own result then counts
            // only when nothing failed before.
            if (vent_) {
                const int32_t vented = Vent();
                if (r == RESULT_OK) r = vented;
            }
        } catch (...) {
            const auto e = automation::CurrentError();
            Release();
            return RaiseException(e.Number(), e.source, e.description);
        }
        Release();
        return r;
    }

private:
    ErrorMessageEvent& ErrorMessageOf() override { return ErrorMessage; }
    ExceptionEvent& ExceptionOf() override { return Exception; }
    bool CancelFlag() const override { return cancel_; }

    void Release() {
        StopTimer();
        controller_.reset();
        reference_.reset();
        busy_ = false;
    }

    bool Load(int32_t key, const std::shared_ptr<GroupTestDefinition>& group,
              const std::shared_ptr<RecordSource>& specs, ConnectionPtr connection) {
        loaded_ = false;
        if (!specs) return false;
        if (!connection) {
            bool skip = true;
            connection = specs->OpenDatabaseConnection(&skip);
            if (!connection) return false;
        }
        auto rs = specs->OpenTestRecord(connection, "[Leak Test]", "LeakTestID", key, true);
        if (!rs) return false;
        if (!ReadColumns(*rs)) return false;
        if (!units_->LoadRecord(unitsId_, specs, connection)) return false;
        if (!group) {
            groupUnits_.reset();
            if (!units_->EngineeringUnit()) return false;
            // A target of 0 leaves no full scale to judge a drift against.
            if (target_ == 0) return false;
            minimum_ = 0;
            maximum_ = target_;
        } else {
            groupUnits_ = group->Units();
            minimum_ = group->MinimumPressure();
            maximum_ = group->MaximumPressure();
        }
        // No client listens to a leak test that is being loaded: a target
        // that cannot be converted is reported through Exception and the load
        // fails, rather than raising out of the loader.
        if (ConvertToEngineeringUnits(false) != RESULT_OK) return false;
        loaded_ = true;
        return true;
    }

    // The row's columns in their order; the first that breaks its rule ends
    // the load with false (the columns read before it keep their new values).
    bool ReadColumns(data::Recordset& rs) {
        auto whole = [&](const char* column, int32_t& target) {
            const Variant v = rs.Value(column);
            if (!IsNumericValue(v)) return false;
            target = v.ToLong();
            return true;
        };
        auto real = [&](const char* column, double& target) {
            const Variant v = rs.Value(column);
            if (!IsNumericValue(v)) return false;
            target = v.ToDouble();
            return true;
        };
        auto flag = [&](const char* column, bool& target) {
            const Variant v = rs.Value(column);
            if (!NotEmptyNotNull(v)) return false;
            target = v.ToBoolean();
            return true;
        };
        auto date = [&](const char* column, automation::Date& target) {
            Variant v = rs.Value(column);
            if (v.IsEmpty()) v = Variant(NowDate());
            if (!IsDateValue(v)) return false;
            target = v.ToDate();
            return true;
        };
        if (!whole("LeakTestID", id_)) return false;
        label_ = TextOrEmpty(rs.Value("Label"));
        return date("DateCreated", created_) && date("DateModified", modified_) && whole("CalvaneID", calvaneId_) &&
               whole("PressureUnitsID", unitsId_) && real("TargetPressure", target_) &&
               whole("SetTargetTimeout", setTargetTimeout_) && whole("DwellTime", dwellTime_) &&
               whole("IsolationStabilityTime", stabilityTime_) &&
               real("FirstReadingDriftTolerance", firstTolerance_) && whole("TestTime", testTime_) &&
               real("SecondReadingDriftTolerance", secondTolerance_) && flag("AbortOnFailure", abortOnFailure_) &&
               flag("VentTargetPressure", vent_) && whole("VentTargetTimeout", ventTimeout_);
    }

    // The full scale, the true target and the units name from the stored
    // target, range and units. raise: a failure is raised unless the
    // Exception handler clears RaiseException; otherwise it is only reported.
    int32_t ConvertToEngineeringUnits(bool raise) {
        const auto c = calvane::ConvertToEngineeringUnits(target_, *units_, groupUnits_.get(), minimum_, maximum_);
        if (c.result == RESULT_OK) {
            unitsName_ = c.unitsName;
            trueTarget_ = c.target;
            fullScale_ = c.fullScale;
            return RESULT_OK;
        }
        const std::string why = c.reason;
        if (raise) return RaiseException(RESULT_UNITS_NOT_CONVERTIBLE, ClassName(), kUnitsText + why);
        bool raiseException = true;
        Exception.Raise(RESULT_UNITS_NOT_CONVERTIBLE, ClassName(), kUnitsText + why, raiseException);
        return RESULT_UNITS_NOT_CONVERTIBLE;
    }

    // One instrument call under the retry loop: 0 when it succeeded or its
    // failure was passed over, RESULT_ABORT when the client stopped it.
    int32_t Call(CallKind kind, const std::string& text, const std::function<void()>& call) {
        for (int retries = 0;; ++retries) {
            automation::ErrorRecord failure;
            try {
                call();
                return RESULT_OK;
            } catch (...) {
                failure = automation::CurrentError();
            }
            int32_t response = vbAbort;
            ErrorMessage.Raise(failure.Number(), failure.source, text + "\r\n" + failure.description, response);
            switch (Decide(kind, response)) {
                case Answer::Ignore: return RESULT_OK;
                case Answer::Abort: return RESULT_ABORT;
                case Answer::Retry:
                    if (retries + 1 >= kRetryLimit) return RESULT_ABORT;
                    break;
            }
        }
    }

    // A time-out: Retry waits again, Ignore goes on without the wait's goal;
    // every other answer stops the run, so no answer but Ignore passes.
    int32_t TimedOut(const std::string& text, bool& again) {
        int32_t response = vbAbort;
        ErrorMessage.Raise(RESULT_FAIL, ClassName(), text, response);
        again = response == vbRetry;
        if (again || response == vbIgnore) return RESULT_OK;
        return RESULT_ABORT;
    }

    // A wait of length seconds with its event on every tick (none for 0 or less).
    int32_t CountedWait(int32_t length, ProgressEvent& progress) {
        if (length <= 0) return RESULT_OK;
        int32_t remaining = length;
        return CountdownWait(remaining, [] { return 1; }, progress, RESULT_OK);
    }

    int32_t SetTarget() {
        SettingTargetPressure.Raise(trueTarget_, unitsName_);
        const int32_t r = Call(CallKind::Command, kControllerText,
                               [&] { controller_->SetPressure(controllerIndex_, trueTarget_); });
        if (r != RESULT_OK) return r;
        return SetPointWait();
    }

    int32_t SetPointWait() {
        if (setTargetTimeout_ == 0) return Hold();
        for (;;) {
            int32_t remaining = setTargetTimeout_;
            const int32_t r = CountdownWait(
                remaining,
                [&] {
                    bool set = true;  // an ignored failure counts as set
                    const int32_t c = Call(CallKind::Query, kPollText,
                                           [&] { set = controller_->PressureIsSet(controllerIndex_); });
                    if (c != RESULT_OK) return c;
                    return set ? RESULT_OK : 1;
                },
                WaitingForTargetPressure, kTimedOut);
            if (r == RESULT_OK) return Hold();
            if (r != kTimedOut) return r;
            bool again = false;
            const int32_t answer = TimedOut("The pressure controller failed to set the target pressure.", again);
            if (!again) return answer;
        }
    }

    int32_t Hold() {
        if (dwellTime_ <= 0) return RESULT_OK;
        BeginDwelling.Raise();
        return CountedWait(dwellTime_, DwellingAtTargetPressure);
    }

    int32_t Isolate() {
        int32_t result = 1;
        IsolatePressure.Raise(controller_, controllerIndex_, result);
        if (result < 0) {
            int32_t response = vbAbort;
            ErrorMessage.Raise(result, ClassName(), std::string(kIsolateText) + "\r\n", response);
            if (response == vbAbort) return RESULT_ABORT;
            if (response == vbIgnore) return result;
            result = 1;
        }
        if (result == 1) {
            result = 0;
            const int32_t r = Call(CallKind::Query, kIsolateText,
                                   [&] { controller_->IsolatePressureOutput(controllerIndex_); });
            if (r != RESULT_OK) return r;
        }
        return result;
    }

    // One reading of the reference: reading is 0 until it is taken; taken
    // says whether it was (false after an ignored failure).
    int32_t Read(double& reading, bool& taken) {
        reading = 0;
        taken = false;
        return Call(CallKind::Query, kReferenceText, [&] {
            reading = reference_->Pressure(referenceIndex_);
            taken = true;
        });
    }

    int32_t DriftTest() {
        int32_t r = Isolate();
        if (r != RESULT_OK) return r;
        r = CountedWait(stabilityTime_, DwellingAtTargetPressure);
        if (r != RESULT_OK) return r;

        bool firstTaken = false;
        r = Read(firstReading_, firstTaken);
        if (r != RESULT_OK) return r;
        // An ignored reading stays 0 and its error is worked out from that 0,
        // so no error of an earlier run is left standing; the reading was not
        // taken, though, so it is never judged in tolerance.
        firstError_ = (trueTarget_ - firstReading_) / fullScale_ * 100.0;
        bool inTolerance = firstTaken && WithinTolerance(firstError_, firstTolerance_);
        PressureDriftFirstReadingTested.Raise(unitsName_, inTolerance);
        if (!inTolerance && abortOnFailure_) return RESULT_FAIL;

        r = CountedWait(testTime_, IsolatingTargetPressure);
        if (r != RESULT_OK) return r;

        bool secondTaken = false;
        r = Read(secondReading_, secondTaken);
        if (r != RESULT_OK) return r;
        secondError_ = (firstReading_ - secondReading_) / fullScale_ * 100.0;
        inTolerance = firstTaken && secondTaken && WithinTolerance(secondError_, secondTolerance_);
        PressureDriftSecondReadingTested.Raise(unitsName_, inTolerance);
        // Without AbortOnFailure the judgements are only reported: the client
        // has seen both through the Tested events and decides for itself.
        return !inTolerance && abortOnFailure_ ? RESULT_FAIL : RESULT_OK;
    }

    int32_t Vent() {
        BeginVenting.Raise();
        const int32_t r = Call(CallKind::Command, kControllerText, [&] { controller_->Vent(controllerIndex_); });
        if (r != RESULT_OK) return r;
        if (ventTimeout_ == 0) return RESULT_OK;
        for (;;) {
            int32_t remaining = ventTimeout_;
            const int32_t w = CountdownWait(
                remaining,
                [&] {
                    bool busy = false;  // an ignored failure counts as done
                    const int32_t c = Call(CallKind::Query, kPollText, [&] { busy = ControllerBusy(*controller_, controllerIndex_); });
                    if (c != RESULT_OK) return c;
                    return busy ? 1 : RESULT_OK;
                },
                VentingTargetPressure, kTimedOut);
            if (w != kTimedOut) return w;
            bool again = false;
            const int32_t answer = TimedOut(
                "The pressure controller did not finish venting before the time out period expired.", again);
            if (!again) return answer;
        }
    }

    bool cancel_ = false, busy_ = false, loaded_ = false;
    int32_t id_ = 0;
    std::string label_;
    automation::Date created_, modified_;
    int32_t calvaneId_ = 0, unitsId_ = 0;
    double target_ = 0;
    int32_t setTargetTimeout_ = 60, dwellTime_ = 5, stabilityTime_ = 5, testTime_ = 5;
    double firstTolerance_ = 0.5, secondTolerance_ = 0.5;
    bool abortOnFailure_ = true, vent_ = true;
    int32_t ventTimeout_ = 60;
    double minimum_ = 0, maximum_ = 0;
    std::shared_ptr<calvane::PressureUnits> units_ = NewPressureUnits();
    std::shared_ptr<calvane::PressureUnits> groupUnits_;
    double firstReading_ = 0, secondReading_ = 0, firstError_ = 0, secondError_ = 0;
    Variant tag_;
    double trueTarget_ = 0, fullScale_ = 0;
    std::string unitsName_;
    ControllerPtr controller_, reference_;
    Variant controllerIndex_, referenceIndex_;
};

const CatalogClassRegistrar kLeakTest("LeakTest", [] { return std::make_shared<LeakTestClass>(); });
const automation::Registrar kLeakTestProgId(PROGID_LEAKTEST, [] {
    return std::shared_ptr<automation::Object>(std::make_shared<LeakTestClass>());
});

}  // namespace

}  // namespace calvane
