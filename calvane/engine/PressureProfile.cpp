// The pressure profile: loading its row, converting its points into
// engineering units, and setting, venting and re-zeroing on a controller under
// the engine's decision loop and timed waits.
#include "calvane/engine/PressureProfile.h"

#include <cmath>

#include "calvane/engine/CatalogLoading.h"
#include "calvane/engine/CatalogSource.h"
#include "calvane/engine/ProfileSupport.h"
#include "common/boundary.h"
#include "platform/automation/error.h"
#include "platform/runtime/error.h"

namespace calvane {

// Touches no state and raises no event: the outcome is in the returned record, and the caller
// decides how to report a failure. The group units may be null, which matters only if the
// profile's own units are percentages.
EngineeringPressure ConvertToEngineeringUnits(double point, const PressureUnits& own, const PressureUnits* group,
                                              double minimumPressure, double maximumPressure) {
    EngineeringPressure out;
    // The point is already a pressure, so it is taken unchanged and the maximum serves as full
    // scale. Neither the group units nor the percentage type is looked at.
    if (own.EngineeringUnit()) {
        out.unitsName = own.Label();
        out.fullScale = maximumPressure;
        out.target = point;
        return out;
    }
    // Each reason is the second half of a sentence that Convert begins, which is why the texts
    // start in lower case and one reads "neither are".
    std::string why;
    const automation::Variant type = own.PercentageType();
    if (!group) {
        why = "the group pressure units are unknown.";
    } else if (!group->EngineeringUnit()) {
        why = "neither are the group pressure units.";
    } else if (!IsNumericValue(type)) {
        why = "the pressure units show an invalid percentage type.";
    } else if (type.ToDouble() == 1) {  // percent of the maximum
        out.unitsName = group->Label();
        // The minimum plays no part here: a point of 50 with a maximum of 200 gives a target of
        // 100 and a full scale of 200.
        out.target = point * maximumPressure / 100;
        out.fullScale = maximumPressure;
        return out;
    } else if (type.ToDouble() == 2) {  // percent of the span
        out.unitsName = group->Label();
        out.fullScale = maximumPressure - minimumPressure;
        // The percentage is taken of the span and then shifted by the minimum. With a range of
        // -100 to 300 the span is 400, so a point of 25 gives 100 - 100 = 0, while the full scale
        // is 400.
        out.target = (maximumPressure - minimumPressure) * point / 100 + minimumPressure;
        return out;
    } else {
        why = "the group pressure units show an unknown percentage type.";
    }
    // Reached only when no branch above could convert. The target and full scale are not filled
    // in, so a caller must look at the result before using them.
    out.result = RESULT_UNITS_NOT_CONVERTIBLE;
    out.reason = why;
    return out;
}

namespace {

using automation::Variant;
using ConnectionPtr = std::shared_ptr<data::Connection>;
using ControllerPtr = PressureProfile::ControllerPtr;
using namespace profiles;

constexpr const char* kBusy = "The pressure profile is busy setting a pressure.";
constexpr const char* kNoController = "The pressure controller parameter is invalid.";
constexpr const char* kControllerSentence = "The pressure profile failed to communicate with the pressure controller.";
constexpr const char* kReferenceSentence = "The pressure profile failed to communicate with the pressure reference.";

// Setting and venting share controller_, the cancel flag and the busy flag, so only one of them
// runs at a time. The index of the current point outlives an operation, which lets a client walk
// through the profile one call after another.
class PressureProfileClass : public PressureProfile, public LoadableTest, public LinkedTest, private ProfileExecutor {
public:
    // modified_ copies created_, which works because created_ is declared first.
    PressureProfileClass() : ProfileExecutor(PROGID_PRESSUREPROFILE), created_(NowDate()), modified_(created_) {}

    std::string ClassName() const override { return PROGID_PRESSUREPROFILE; }
    bool Cancel() const override { return cancel_; }
    void SetCancel(bool value) override { cancel_ = value; }
    int32_t CurrentPressurePoint() const override { return current_; }
    automation::Date DateCreated() const override { return created_; }
    automation::Date DateModified() const override { return modified_; }
    int32_t HoldTime() const override { return holdTime_; }
    bool IsBusy() const override { return busy_; }
    std::string Label() const override { return label_; }
    // Null tells a row without points from a list. The points are returned as the texts of the
    // row, unconverted, in a new array, so changing it does not change the profile.
    Variant Points() const override {
        if (!hasPoints_) return Variant::Null();
        automation::Array a;
        for (const auto& p : points_) a.items.emplace_back(p);
        return Variant(std::move(a));
    }
    int32_t PressureProfileID() const override { return id_; }
    std::shared_ptr<PressureUnits> Units() const override { return units_; }
    int32_t PressureUnitsID() const override { return unitsId_; }
    int32_t ReferenceTimeOut() const override { return referenceTimeOut_; }
    double ReferenceTolerance() const override { return referenceTolerance_; }
    int32_t SetPointTimeOut() const override { return setPointTimeOut_; }
    int32_t CalvaneID() const override { return calvaneId_; }
    bool VentWhenSettingZero() const override { return ventWhenSettingZero_; }
    // Set by the client and not read from the row, so loading a profile leaves it as it is.
    void SetVentWhenSettingZero(bool value) override { ventWhenSettingZero_ = value; }

    // ---- Loading

    bool LoadRecord(int32_t id, std::shared_ptr<automation::Object> group,
                    std::shared_ptr<Specifications> specifications, ConnectionPtr connection) override {
        auto owner = std::dynamic_pointer_cast<GroupTestDefinition>(group);
        // No group at all is allowed and makes the profile find its own range. An object that is
        // not a group definition is refused instead of being treated as no group.
        if (group && !owner) return false;
        return LoadRecord(id, owner, CatalogRecordSource(std::move(specifications)), std::move(connection));
    }

    bool LoadLinkedRecord(int32_t key, const std::shared_ptr<GroupTestDefinition>& group,
                          const std::shared_ptr<RecordSource>& source, ConnectionPtr connection) override {
        return LoadRecord(key, group, source, std::move(connection));
    }

    // All load entries end here. A group supplies the units and range for converting percentages;
    // without one the profile must stand on its own points.
    bool LoadRecord(int32_t key, const std::shared_ptr<GroupTestDefinition>& group,
                    const std::shared_ptr<RecordSource>& source, ConnectionPtr connection) override {
        connection = LoaderConnection(source, std::move(connection));
        if (!connection) return false;
        auto rs = source->OpenTestRecord(connection, "[Pressure Profile]", "PressureProfileID", key, true);
        if (!rs) return false;
        if (!ReadLong(rs->Value("PressureProfileID"), id_)) return false;
        label_ = TextOrEmpty(rs->Value("Label"));
        for (auto [column, target] : {std::pair{"DateCreated", &created_}, std::pair{"DateModified", &modified_}}) {
            Variant v = rs->Value(column);
            if (v.IsEmpty()) v = Variant(NowDate());
            if (!IsDateValue(v)) return false;
            *target = v.ToDate();
        }
        if (!ReadLong(rs->Value("CalvaneID"), calvaneId_)) return false;
        if (!ReadLong(rs->Value("PressureUnitsID"), unitsId_)) return false;
        const Variant points = rs->Value("Points");
        // Kept apart from the list so that a missing column can be told from a list with nothing
        // in it: Points then returns Null and SetPressurePoint has no point to set.
        hasPoints_ = !points.IsNull() && !points.IsEmpty();
        // "0;50;100" becomes three texts. They are not checked for numbers here, so one bad point
        // does not stop the load and is reported when its turn comes.
        points_ = hasPoints_ ? SplitText(points.ToString(), ';') : std::vector<std::string>{};
        if (!ReadLong(rs->Value("SetPointTimeOut"), setPointTimeOut_)) return false;
        if (!ReadDouble(rs->Value("ReferenceTolerance"), referenceTolerance_)) return false;
        if (!ReadLong(rs->Value("ReferenceTimeOut"), referenceTimeOut_)) return false;
        if (!ReadLong(rs->Value("HoldTime"), holdTime_)) return false;
        if (!ReadLong(rs->Value("VentTargetTimeout"), ventTargetTimeout_)) return false;
        // Needs unitsId_ from the row, and must come before the check below that asks whether the
        // units are engineering units.
        if (!units_->LoadRecord(unitsId_, source, connection)) return false;
        if (group) {
            groupUnits_ = group->Units();
            // The range is copied, so the profile keeps the values the group had at this moment,
            // even if the group is loaded again later.
            minimum_ = group->MinimumPressure();
            maximum_ = group->MaximumPressure();
            return true;
        }
        // Percentages need a group's range and units, so a profile without a group must use
        // engineering units, and it must have points to take a range from.
        if (!units_->EngineeringUnit() || !hasPoints_) return false;
        // Without a group the range is the span of the points.
        if (points_.empty()) return true;
        const auto first = PointNumber(points_.front());
        // Without a first number there is nothing to start the range from. The load still succeeds
        // and the range stays as it was.
        if (!first) return true;
        minimum_ = maximum_ = *first;
        for (size_t i = 1; i < points_.size(); ++i) {
            // Points that are not numbers are passed over: "10;-5;abc;40" gives a range of -5 to
            // 40.
            if (const auto p = PointNumber(points_[i])) {
                if (*p < minimum_) minimum_ = *p;
                if (*p > maximum_) maximum_ = *p;
            }
        }
        return true;
    }

    // ---- Operations

    int32_t SetPressurePoint(const ControllerPtr& controller, const Variant& controllerIndex, int32_t point,
                             const ControllerPtr& reference, const Variant& referenceIndex) override {
        if (busy_) return RaiseException(RESULT_BUSY, ClassName(), kBusy);
        if (!hasPoints_) return RESULT_NO_FURTHER_POINT;
        if (point > 0) current_ = point - 1;
        // Running past the end is the normal close of a profile and raises no exception event. A
        // group's Execute takes the same code as success when its client passes it on.
        if (current_ < 0 || static_cast<size_t>(current_) >= points_.size()) return RESULT_NO_FURTHER_POINT;
        const auto value = PointNumber(points_[current_]);
        // The message counts points from 1, as the client does. The index stays on the bad point,
        // so a following call with 0 meets the same point again.
        if (!value)
            return RaiseException(RESULT_NON_NUMERIC_POINT, ClassName(),
                                  NonNumericPointText("Pressure", current_ + 1, points_[current_]));
        int32_t r = Convert(*value);
        if (r != RESULT_OK) return r;
        if (!controller) return RaiseException(RESULT_POINTER, ClassName(), kNoController);
        // The reference deviation is a share of the full scale; a full scale
        // of 0 cannot be checked against, so it is reported before anything
        // is sent rather than ending the point in a division by zero.
        if (referenceTimeOut_ >= 1 && fullScale_ == 0)
            return RaiseException(RESULT_UNITS_NOT_CONVERTIBLE, ClassName(),
                                  "The full scale of the pressure profile is 0, so the pressure reference cannot "
                                  "be checked.");
        controller_ = controller;
        controllerIndex_ = controllerIndex;
        // Without a separate reference the controller is checked against its own reading, and then
        // its index must be used as well.
        reference_ = reference ? reference : controller;
        referenceIndex_ = reference ? referenceIndex : controllerIndex;
        try {
            busy_ = true;
            cancel_ = false;
            r = SendSetPoint();
            // The reference is looked at only after the controller reports its set point, or the
            // client ignored that it did not.
            if (r == RESULT_OK) r = WaitForReference();
        } catch (...) {
            return ErrorPath();
        }
        Release();
        // The index moves on whatever the result, also after an abort. To repeat a point the
        // client has to name its number. An exception leaves through ErrorPath and does not move
        // it.
        ++current_;
        return r;
    }

    // Needs no loaded points and leaves the current point index alone, so a profile can be vented
    // between two points and then continued.
    int32_t VentTargetPressure(const ControllerPtr& controller, const Variant& controllerIndex) override {
        if (busy_) return RaiseException(RESULT_BUSY, ClassName(), kBusy);
        reference_.reset();
        if (!controller) return RaiseException(RESULT_POINTER, ClassName(), kNoController);
        controller_ = controller;
        controllerIndex_ = controllerIndex;
        int32_t r = RESULT_OK;
        try {
            busy_ = true;
            cancel_ = false;
            // Raised after the busy flag is set, so a handler that starts another set or vent from
            // here is refused with RESULT_BUSY.
            BeginVenting.Raise();
            r = SendVent();
            // Waits until the controller is no longer busy; the pressure itself is not read. The
            // time limit comes from the row and follows the rules of TimedWait.
            if (r == RESULT_OK) r = TimedWait(ventTargetTimeout_, ControllerIdle(controller_, controllerIndex_),
                                              VentingTargetPressure,
                                              "Pressure controller failed to vent within the time out period.");
        } catch (...) {
            // A failure nobody expected still leaves the profile ready for the
            // next operation.
            return ErrorPath();
        }
        Release();
        return r;
    }

    int32_t ReZeroPressureController(const ControllerPtr& controller, const Variant& controllerIndex,
                                     int32_t waitTimeSeconds) override {
        if (!controller)
            return RaiseException(RESULT_POINTER, ClassName(), "The pressure controller parameter is nothing.");
        // The re-zero neither checks nor sets IsBusy, so it may run while a
        // point is being set (from one of its events): it works on its own
        // controller and leaves the instruments of that operation alone.
        const int32_t r = DecisionLoop([&] { controller->ReZero(controllerIndex); },
                                       "The re-zero command for the pressure controller failed.", false);
        if (r != RESULT_OK) return r;
        return TimedWait(waitTimeSeconds, ControllerIdle(controller, controllerIndex), WaitingForReZero,
                         "Pressure controller failed to re-zero within the specified time-out period.");
    }

    // An Empty index returns the target last converted. Otherwise the index counts from 0, unlike
    // the point number of SetPressurePoint, which counts from 1. A value that is not a number, a
    // bad point or units that cannot be converted give Null.
    Variant TrueTargetPressure(const Variant& index) override {
        if (index.IsEmpty()) return Variant(trueTarget_);
        if (!hasPoints_ || !IsNumericValue(index)) return Variant::Null();
        const int32_t i = common::AsAutomation(ClassName(), [&] {
            const int32_t at = index.ToLong();
            // A number outside the list is an error for the caller, not a Null: with three points,
            // 0 to 2 are accepted and 3 throws.
            if (at < 0 || static_cast<size_t>(at) >= points_.size()) throw rt::RuntimeError(rt::err::SubscriptOutOfRange);
            return at;
        });
        const auto value = PointNumber(points_[i]);
        if (!value) return Variant::Null();
        if (Convert(*value) != RESULT_OK) return Variant::Null();
        return Variant(trueTarget_);
    }

private:
    // Connects the shared executor to this profile's events and cancel flag, so its decision loops
    // and waits question this profile's clients.
    ErrorMessageEvent& ErrorMessageOf() override { return ErrorMessage; }
    ExceptionEvent& ExceptionOf() override { return Exception; }
    bool CancelFlag() const override { return cancel_; }

    // Lets go of the instruments but keeps the target, full scale and units name, so the true
    // target can still be asked for after the operation.
    void Release() {
        busy_ = false;
        StopTimer();
        controller_.reset();
        reference_.reset();
    }

    // The operation's unexpected failure: the profile is released and the
    // error reported with its own number, source and description.
    int32_t ErrorPath() {
        const auto e = automation::CurrentError();
        Release();
        return RaiseException(e.Number(), e.source.empty() ? ClassName() : e.source, e.description);
    }

    // The target, full scale and units name change together and only on success, so they belong to
    // the same point. A failure is reported here, and callers just pass the result on or return
    // Null.
    int32_t Convert(double point) {
        const auto c = ConvertToEngineeringUnits(point, *units_, groupUnits_.get(), minimum_, maximum_);
        if (c.result != RESULT_OK)
            return RaiseException(c.result, ClassName(),
                                  "Pressure profile pressure units are not engineering units and " + c.reason);
        trueTarget_ = c.target;
        fullScale_ = c.fullScale;
        unitsName_ = c.unitsName;
        return RESULT_OK;
    }

    // A timed wait on a poll. The limit's meaning here: below 0 no limit, 0
    // no wait at all (the point is sent and not waited for), above 0 that many
    // one-second polls. On a time-out the client decides: Retry waits again
    // from the full limit, Ignore goes on as if the controller had got there,
    // and every other answer stops the operation (a time-out is not a success
    // because the client closed the question some other way).
    int32_t TimedWait(int32_t limit, const std::function<int32_t()>& poll, ProgressEvent& progress,
                      const std::string& message) {
        for (;;) {
            // The countdown works on a copy, so Retry starts again from the full limit and the
            // configured value is left alone.
            int32_t remaining = limit;
            const int32_t r = CountdownWait(remaining, poll, progress, kTimedOut);
            // kTimedOut is a marker between the wait and this loop and is not returned to the
            // client. Any other result, including an abort, ends the wait as it is.
            if (r != kTimedOut) return r;
            int32_t response = vbAbort;
            ErrorMessage.Raise(RESULT_FAIL, ClassName(), message, response);
            if (response == vbRetry) continue;
            return response == vbIgnore ? RESULT_OK : RESULT_ABORT;
        }
    }

    // A poll of IsBusy (asked of the whole controller): 0 when it is idle (or
    // the failure was ignored), 1 while it is busy.
    std::function<int32_t()> ControllerIdle(ControllerPtr controller, Variant index) {
        // The controller and index are captured by value, so the poll keeps its own hold on the
        // controller and does not depend on the member fields.
        return [this, controller, index] {
            return PollLoop([&] { return !ControllerBusy(*controller, index); }, kControllerSentence);
        };
    }

    // Announces the target once per call, not once per retry of the command. When the reference
    // check sends the point again, the event is raised again too.
    int32_t SendSetPoint() {
        SettingTargetPressure.Raise(trueTarget_, unitsName_);
        bool first = true;
        const int32_t r = DecisionLoop(
            [&] {
                // The test is on the converted target, not on the point: 25 percent of a span from
                // -100 to 300 is also 0 and vents if the client asked for it.
                const bool vent = first && trueTarget_ == 0 && ventWhenSettingZero_;
                // Cleared before the commands run. If it came after them, a command that throws
                // would leave it set and the retry would vent again.
                first = false;
                if (vent) {
                    // The set point goes to 0 before the vent, so the controller is not left with
                    // the target of an earlier point.
                    controller_->SetPressureSetPoint(controllerIndex_, 0);
                    controller_->Vent(controllerIndex_);
                } else {
                    // A retry always sets the pressure, also after a failed
                    // set-point-and-vent.
                    controller_->SetPressure(controllerIndex_, trueTarget_);
                }
            },
            kControllerSentence, true);
        if (r != RESULT_OK) return r;
        return WaitForSetPoint();
    }

    // Asks the controller whether it regards its pressure as set, within its own tolerance. The
    // profile's reference tolerance comes into play only in the later check.
    int32_t WaitForSetPoint() {
        return TimedWait(
            setPointTimeOut_,
            [this] { return PollLoop([&] { return controller_->PressureIsSet(controllerIndex_); }, kControllerSentence); },
            WaitingForTargetPressure, "Pressure controller failed to set pressure within tolerances of the instrument.");
    }

    // The reference check: below 1 second of ReferenceTimeOut neither the
    // check nor the dwell takes place.
    int32_t WaitForReference() {
        if (referenceTimeOut_ < 1) return RESULT_OK;
        BeginWaitingForPressureReference.Raise();
        // Each round is one full time-out of reference polls. A reading within tolerance leads to
        // the dwell, and so does Ignore after a time-out.
        for (;;) {
            int32_t remaining = referenceTimeOut_;
            int32_t r = CountdownWait(remaining, [this] { return CheckReferencePressure(); },
                                      WaitingForPressureReference, kTimedOut);
            if (r == RESULT_OK) return DwellAtPressure();
            if (r != kTimedOut) return r;
            int32_t response = vbAbort;
            ErrorMessage.Raise(RESULT_FAIL, ClassName(),
                               "The pressure reference failed to reach the target pressure within " +
                                   NumberText(referenceTolerance_) + "%.",
                               response);
            if (response == vbIgnore) return DwellAtPressure();
            if (response != vbRetry) return RESULT_ABORT;
            // Retry here does more than wait again: it sends the set point once more and waits for
            // the controller before the reference gets a new full time-out.
            r = SendSetPoint();
            if (r != RESULT_OK) return r;
        }
    }

    // Works as a poll for the countdown: 0 means within tolerance, 1 means keep waiting, and a
    // failed decision loop ends the wait with its own result.
    int32_t CheckReferencePressure() {
        double reading = 0;
        bool read = false;
        const int32_t r = DecisionLoop(
            [&] {
                reading = reference_->Pressure(referenceIndex_);
                read = true;
            },
            kReferenceSentence, true);
        if (r != RESULT_OK) return r;
        // An ignored failure gave no reading: it is not judged (as a reading
        // of 0 it could pass at a target near 0), the wait goes on.
        if (!read) return 1;
        // The deviation is a percentage of full scale, not of the target. With target 50 and full
        // scale 200, a reading of 51 deviates by 0.5 and passes a tolerance of 1; 53 deviates by
        // 1.5 and waits. The division relies on SetPressurePoint having refused a full scale of 0.
        const double deviation = std::fabs((reading - trueTarget_) / fullScale_ * 100);
        // The sign of the tolerance is ignored, and a deviation equal to it passes.
        return std::fabs(referenceTolerance_) >= deviation ? 0 : 1;
    }

    // Holds the pressure for the hold time of the row; below 1 there is no dwell and BeginDwelling
    // is not raised.
    int32_t DwellAtPressure() {
        if (holdTime_ < 1) return RESULT_OK;
        BeginDwelling.Raise();
        int32_t elapsed = 0, remaining = holdTime_;
        // A hold time of 3 raises the event with 1 and 2, then 2 and 1, then 3 and 0, and ends. An
        // empty return value asks for another tick. The counters stop at the limits of their type
        // instead of overflowing.
        return TickLoop([&]() -> std::optional<int32_t> {
            if (elapsed < INT32_MAX) ++elapsed;
            if (remaining > INT32_MIN) --remaining;  // the client may have written any value
            DwellingAtTargetPressure.Raise(elapsed, remaining);
            // Tested after the event, so a handler that writes 0 to the remaining time ends the
            // dwell at once, and a larger value extends it.
            if (remaining <= 0) return RESULT_OK;
            return std::nullopt;
        });
    }

    // The vent command's own answers: OK or Ignore go on to the wait; Cancel,
    // Abort or No stop; Retry, Yes or any larger value vent again.
    int32_t SendVent() {
        for (;;) {
            automation::ErrorRecord failure;
            try {
                controller_->Vent(controllerIndex_);
                return RESULT_OK;
            } catch (...) {
                // The error is copied out so that the client is asked after the catch block has
                // ended, with the exception no longer being handled.
                failure = automation::CurrentError();
            }
            int32_t response = vbAbort;
            const std::string sentence = "Pressure profile failed to communicate with the pressure controller.";
            ErrorMessage.Raise(failure.Number(), failure.source,
                               failure.description.empty() ? sentence : sentence + "\r\n" + failure.description,
                               response);
            if (response == vbOK || response == vbIgnore) return RESULT_OK;
            // Any value above vbNo, such as 8, counts as a retry, while 0 and negative values fall
            // through to the abort. The preset is vbAbort, so an unhandled question stops the
            // operation.
            if (response == vbRetry || response == vbYes || response > vbNo) continue;
            return RESULT_ABORT;
        }
    }

    bool cancel_ = false, busy_ = false;
    int32_t id_ = 0, calvaneId_ = 0, unitsId_ = 0;
    std::string label_;
    automation::Date created_, modified_;
    bool hasPoints_ = false;
    std::vector<std::string> points_;
    int32_t setPointTimeOut_ = 0, referenceTimeOut_ = 0, holdTime_ = 0, ventTargetTimeout_ = 0;
    double referenceTolerance_ = 0;
    std::shared_ptr<PressureUnits> units_ = NewPressureUnits();
    std::shared_ptr<PressureUnits> groupUnits_;
    double minimum_ = 0, maximum_ = 0;
    // Counts from 0 and names the point that the next call without a number will set.
    int32_t current_ = 0;
    double trueTarget_ = 0, fullScale_ = 0;
    std::string unitsName_;
    // Held only while a point is set or a vent is running; Release drops both so the profile does
    // not keep the client's instruments alive.
    ControllerPtr controller_, reference_;
    Variant controllerIndex_, referenceIndex_;
    bool ventWhenSettingZero_ = false;
};

// Registers the class under the name that the default profile loader of the group definition asks
// for, so the two texts have to match.
const CatalogClassRegistrar kPressureProfile("PressureProfile",
                                             [] { return std::make_shared<PressureProfileClass>(); });

}  // namespace

// Gives an empty profile. Until it is loaded it has no points, so SetPressurePoint answers
// RESULT_NO_FURTHER_POINT.
std::shared_ptr<PressureProfile> NewPressureProfile() { return std::make_shared<PressureProfileClass>(); }

}  // namespace calvane
