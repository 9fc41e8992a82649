#pragma once
// The leak test: one row of [Leak Test] with its units and range, run on a
// pressure controller (and optionally a separate pressure reference). It sets
// the target, waits for the set point, holds, has the pressure isolated, lets
// it settle, takes two readings and judges their drift, then vents.
//
// A usable leak test is made and loaded inside the library (the catalog's
// LoadLeakTest, or a group test definition that links one); an object a client
// creates by ProgID stays unloaded and its Execute refuses to run.
//
// Drift judgement: each drift error is a signed percentage of the full scale,
// error <= tolerance, so a reading above the target or a pressure that rose
// over the test time gives a negative error, which passes. An out-of-tolerance
// drift fails the run only while AbortOnFailure is True; otherwise both
// judgements are reported through their events and the run ends in 0. A
// reading that could not be taken (its failure answered Ignore) is not judged
// as a reading of 0: it counts as out of tolerance, and so does a second drift
// that has no first reading to compare with. An error that is not a finite
// number (full scale 0) is out of tolerance.
#include <cstdint>
#include <memory>
#include <string>

#include "calvane/engine/Engine.h"

namespace calvane {

inline constexpr const char* PROGID_LEAKTEST = "Calvane.LeakTest";

// The leak test was never loaded.
inline constexpr int32_t RESULT_NOT_INITIALIZED = static_cast<int32_t>(0x800401F0u);

class LeakTest : public virtual automation::Object {
public:
    using PressureControllerPtr = std::shared_ptr<instrumentation::PressureController>;

    automation::Event<> BeginDwelling;
    automation::Event<> BeginVenting;
    ProgressEvent DwellingAtTargetPressure;
    ErrorMessageEvent ErrorMessage;
    ExceptionEvent Exception;
    // PressureController, PressureControllerIndex, Result (preset 1: the
    // library isolates; 0: the handler isolated; negative: its isolation failed).
    automation::Event<const PressureControllerPtr&, const automation::Variant&, int32_t&> IsolatePressure;
    ProgressEvent IsolatingTargetPressure;
    // UnitsName, InTolerance (preset to the judgement).
    automation::Event<const std::string&, bool&> PressureDriftFirstReadingTested;
    automation::Event<const std::string&, bool&> PressureDriftSecondReadingTested;
    // Pressure (preset to the true target; a change is what is set), UnitsName.
    automation::Event<double&, const std::string&> SettingTargetPressure;
    ProgressEvent VentingTargetPressure;
    ProgressEvent WaitingForTargetPressure;

    virtual bool AbortOnFailure() const = 0;
    virtual bool Cancel() const = 0;
    virtual void SetCancel(bool value) = 0;
    virtual automation::Date DateCreated() const = 0;
    virtual automation::Date DateModified() const = 0;
    virtual int32_t DwellTime() const = 0;
    // An index left Empty is passed on as missing; reference nullptr: the
    // controller (with its index) also gives the readings.
    virtual int32_t Execute(const PressureControllerPtr& controller, const automation::Variant& controllerIndex = {},
                            const PressureControllerPtr& reference = nullptr,
                            const automation::Variant& referenceIndex = {}) = 0;
    virtual double FirstReadingDriftTolerance() const = 0;
    virtual bool IsBusy() const = 0;
    virtual int32_t IsolationStabilityTime() const = 0;
    virtual std::string Label() const = 0;
    virtual int32_t LeakTestID() const = 0;
    virtual double MaximumPressure() const = 0;
    virtual double MinimumPressure() const = 0;
    virtual double PressureDriftFirstReading() const = 0;
    virtual double PressureDriftFirstReadingError() const = 0;
    virtual double PressureDriftSecondReading() const = 0;
    virtual double PressureDriftSecondReadingError() const = 0;
    virtual std::shared_ptr<calvane::PressureUnits> PressureUnits() const = 0;
    virtual int32_t PressureUnitsID() const = 0;
    virtual double SecondReadingDriftTolerance() const = 0;
    virtual int32_t SetTargetTimeout() const = 0;
    // Tag: an object is held by reference, any other value copied.
    virtual automation::Variant Tag() const = 0;
    virtual void SetTag(const automation::Variant& value) = 0;
    virtual double TargetPressure() const = 0;
    virtual int32_t CalvaneID() const = 0;
    virtual int32_t TestTime() const = 0;
    virtual double TrueTargetPressure() const = 0;
};

}  // namespace calvane
