// The soak sequence of the temperature profile: one point set on the chamber,
// waited for, checked against the reference and held in three timed phases,
// every second reported to the client with both temperatures.
#include <algorithm>
#include <cmath>

#include "calvane/engine/TemperatureProfileClass.h"
#include "platform/automation/error.h"

namespace calvane::profiles {

namespace {

constexpr const char* kControllerSentence =
    "The temperature profile failed to communicate with the temperature controller.";
constexpr const char* kReferenceSentence =
    "The temperature profile failed to communicate with the temperature reference.";

// A count of seconds that fits the Long counters the events pass.
int32_t Clamp(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

}  // namespace

int32_t TemperatureProfileClass::SoakToTemperature(const ControllerPtr& controller, const ControllerPtr& reference,
                                                   int32_t point) {
    if (busy_) return RaiseException(RESULT_BUSY, ClassName(), "Temperature profile is already busy setting temperature.");
    if (!hasPoints_) return RESULT_NO_FURTHER_POINT;
    if (point > 0) current_ = point - 1;
    if (current_ < 0 || static_cast<size_t>(current_) >= points_.size()) return RESULT_NO_FURTHER_POINT;
    const auto target = PointNumber(points_[current_]);
    if (!target)
        return RaiseException(RESULT_NON_NUMERIC_POINT, ClassName(),
                              NonNumericPointText("Temperature", current_ + 1, points_[current_]));
    if (!controller) return RaiseException(RESULT_POINTER, ClassName(), "Temperature controller is invalid.");
    controller_ = controller;
    reference_ = reference ? reference : controller;
    int32_t r = RESULT_OK;
    try {
        busy_ = true;
        cancel_ = false;
        r = SendSetPoint(*target);
        if (r == RESULT_OK) r = HoldMinimum();
    } catch (...) {
        const auto e = automation::CurrentError();
        Release();
        return RaiseException(e.Number(), e.source.empty() ? ClassName() : e.source, e.description);
    }
    Release();
    ++current_;
    return r;
}

void TemperatureProfileClass::Release() {
    controller_.reset();
    reference_.reset();
    busy_ = false;
    StopTimer();
}

int32_t TemperatureProfileClass::CheckTemperatureIsSet() {
    return PollLoop([&] { return controller_->TemperatureIsSet(); }, kControllerSentence);
}

int32_t TemperatureProfileClass::ReadTemperatures(double& controller, double& reference, bool* referenceRead) {
    controller = 0;
    reference = 0;
    int32_t r = DecisionLoop([&] { controller = controller_->Temperature(); }, kControllerSentence, true);
    if (r != RESULT_OK) return r;
    bool read = false;
    r = DecisionLoop(
        [&] {
            reference = reference_->Temperature();
            read = true;
        },
        kReferenceSentence, true);
    if (r != RESULT_OK) return r;
    if (referenceRead) *referenceRead = read;
    return RESULT_OK;
}

int32_t TemperatureProfileClass::SendSetPoint(double target) {
    SettingTargetTemperature.Raise(target, temperatureUnits_);
    const int32_t r = DecisionLoop([&] { controller_->SetTemperature(target); },
                                   "Failed to communicate with the temperature controller.", false);
    if (r != RESULT_OK) return r;
    return WaitForSetPoint(target);
}

// The set-point limit's meaning in the soak: above 0 that many seconds; 0 or
// below no limit at all (a chamber may take as long as it takes; the poll,
// an error or Cancel ends the wait). Unlike the pressure profile, where 0
// means that the point is not waited for.
int32_t TemperatureProfileClass::WaitForSetPoint(double target) {
    const bool counted = setPointTimeOut_ > 0;
    for (;;) {
        int32_t elapsed = 0, remaining = setPointTimeOut_;
        const int32_t r = TickLoop([&]() -> std::optional<int32_t> {
            int32_t s = CheckTemperatureIsSet();
            if (s == RESULT_OK) return RESULT_OK;
            if (s != 1) return s;
            double controller = 0, reference = 0;
            s = ReadTemperatures(controller, reference);
            if (s != RESULT_OK) return s;
            elapsed = Clamp(int64_t{elapsed} + 1);
            if (counted) remaining = Clamp(int64_t{remaining} - 1);
            WaitingForTargetTemperature.Raise(controller, reference, temperatureUnits_, elapsed, remaining);
            if (counted && remaining < 1) return kTimedOut;
            return std::nullopt;
        });
        if (r == RESULT_OK) break;
        if (r != kTimedOut) return r;
        int32_t response = vbAbort;
        ErrorMessage.Raise(RESULT_FAIL, ClassName(),
                           "Temperature Controller failed to reach " + NumberText(target) + temperatureUnits_ +
                               " to within the temperature controller's tolerances.",
                           response);
        if (response == vbRetry) continue;
        // Ignore goes on as if the chamber had got there; any other answer
        // stops: a time-out is not a success because the question was closed.
        if (response == vbIgnore) break;
        return RESULT_ABORT;
    }
    return WaitForReference(target);
}

int32_t TemperatureProfileClass::WaitForReference(double target) {
    if (referenceTimeOut_ < 1) return RESULT_OK;
    int32_t elapsed = 0;
    BeginWaitingForTemperatureReference.Raise(elapsed);
    // Whatever the client says was spent, the reference is checked once.
    int32_t remaining = Clamp(std::max<int64_t>(int64_t{referenceTimeOut_} - elapsed, 1));
    for (;;) {
        const int32_t r = TickLoop([&]() -> std::optional<int32_t> {
            double controller = 0, reference = 0;
            bool referenceRead = false;
            const int32_t s = ReadTemperatures(controller, reference, &referenceRead);
            if (s != RESULT_OK) return s;
            // An ignored failure gave no reading; it is not judged (as 0 it
            // could pass at a target near 0).
            if (referenceRead && std::fabs(reference - target) < referenceTolerance_) return RESULT_OK;
            elapsed = Clamp(int64_t{elapsed} + 1);
            remaining = Clamp(int64_t{remaining} - 1);
            WaitingForTemperatureReference.Raise(controller, reference, temperatureUnits_, elapsed, remaining);
            if (remaining < 1) return kTimedOut;
            return std::nullopt;
        });
        if (r != kTimedOut) return r;
        int32_t response = vbAbort;
        ErrorMessage.Raise(RESULT_FAIL, ClassName(),
                           "Temperature Reference failed to reach " + NumberText(target) + temperatureUnits_ +
                               " to within +/-" + NumberText(referenceTolerance_) + temperatureUnits_ + ".",
                           response);
        if (response == vbIgnore) return RESULT_OK;
        if (response != vbRetry) return RESULT_ABORT;
        elapsed = 0;
        remaining = referenceTimeOut_;
    }
}

int32_t TemperatureProfileClass::HoldMinimum() {
    const int32_t r = Hold(minimumHoldTimes_[current_], BeginMinimumHoldTime, HoldingAtTargetTemperature, false);
    if (r != RESULT_OK) return r;
    return HoldMaximum();
}

int32_t TemperatureProfileClass::HoldMaximum() {
    const int64_t length =
        int64_t{maximumHoldTimes_[current_]} - minimumHoldTimes_[current_] - dwellTimes_[current_];
    const int32_t r = Hold(length, BeginMaximumHoldTime, HoldingAtTargetTemperature, holdSpecification_ == 1);
    if (r != RESULT_OK) return r;
    return DwellAtTemperature();
}

int32_t TemperatureProfileClass::DwellAtTemperature() {
    return Hold(dwellTimes_[current_], BeginDwelling, DwellingAtTargetTemperature, false);
}

// One timed phase: skipped when its length is below 1; the client may say at
// its begin event how much of it was already spent. untilStable: the client
// is asked for the devices' drift every DUTReadingsInterval seconds, and a
// drift below MaximumDUTReadingsDrift ends the phase.
int32_t TemperatureProfileClass::Hold(int64_t length, PhaseBeginEvent& begin, TemperatureProgressEvent& progress,
                                      bool untilStable) {
    if (length < 1) return RESULT_OK;
    int32_t elapsed = 0;
    begin.Raise(elapsed);
    const int64_t count = length - elapsed;
    if (count < 1) return RESULT_OK;
    int32_t remaining = Clamp(count);
    int32_t untilReadings = dutReadingsInterval_;
    // The drift starts at 0 and keeps the last value the client wrote, so a
    // client that does not measure the devices ends the extra hold at the
    // first request.
    double drift = 0;
    return TickLoop([&]() -> std::optional<int32_t> {
        double controller = 0, reference = 0;
        const int32_t s = ReadTemperatures(controller, reference);
        if (s != RESULT_OK) return s;
        elapsed = Clamp(int64_t{elapsed} + 1);
        remaining = Clamp(int64_t{remaining} - 1);
        progress.Raise(controller, reference, temperatureUnits_, elapsed, remaining);
        if (untilStable && (untilReadings = Clamp(int64_t{untilReadings} - 1)) < 1) {
            ReadDUTTemperatures.Raise(drift);
            untilReadings = dutReadingsInterval_;
            if (drift < maximumDUTReadingsDrift_) return RESULT_OK;
        }
        if (remaining <= 0) return RESULT_OK;
        return std::nullopt;
    });
}

}  // namespace calvane::profiles
