#pragma once
// The pressure profile: one row of "[Pressure Profile]", an ordered list of
// pressure points with the time-outs, tolerance and hold time that govern how
// each point is set. The client steps through the points with
// SetPressurePoint; VentTargetPressure and ReZeroPressureController drive the
// controller between points. A profile is made inside the library: the test
// definition catalog (Specifications.LoadPressureProfile) and a group that
// names one load it.
#include <cstdint>
#include <memory>
#include <string>

#include "calvane/engine/Engine.h"
#include "instrumentation/Instrument.h"
#include "platform/automation/event.h"
#include "platform/automation/variant.h"

namespace calvane {

inline constexpr const char* PROGID_PRESSUREPROFILE = "Calvane.PressureProfile";


class PressureProfile : public virtual automation::Object {
public:
    using ControllerPtr = std::shared_ptr<instrumentation::PressureController>;

    automation::Event<> BeginDwelling;                                   // 1
    automation::Event<> BeginVenting;                                    // 2
    automation::Event<> BeginWaitingForPressureReference;                // 3
    ProgressEvent DwellingAtTargetPressure;                              // 4
    ErrorMessageEvent ErrorMessage;                                      // 5
    ExceptionEvent Exception;                                            // 6
    automation::Event<double&, const std::string&> SettingTargetPressure;  // 7: Pressure, UnitsName
    ProgressEvent VentingTargetPressure;                                 // 8
    ProgressEvent WaitingForPressureReference;                           // 9
    ProgressEvent WaitingForReZero;                                      // 10
    ProgressEvent WaitingForTargetPressure;                              // 11

    virtual bool Cancel() const = 0;
    virtual void SetCancel(bool value) = 0;
    virtual int32_t CurrentPressurePoint() const = 0;
    virtual automation::Date DateCreated() const = 0;
    virtual automation::Date DateModified() const = 0;
    virtual int32_t HoldTime() const = 0;
    virtual bool IsBusy() const = 0;
    virtual std::string Label() const = 0;
    // Null, or a zero-based array of the point texts.
    virtual automation::Variant Points() const = 0;
    virtual int32_t PressureProfileID() const = 0;
    virtual std::shared_ptr<PressureUnits> Units() const = 0;
    virtual int32_t PressureUnitsID() const = 0;
    virtual int32_t ReferenceTimeOut() const = 0;
    virtual double ReferenceTolerance() const = 0;
    // Re-zeroes the controller and waits while it is busy.
    virtual int32_t ReZeroPressureController(const ControllerPtr& controller,
                                             const automation::Variant& controllerIndex = {},
                                             int32_t waitTimeSeconds = 90) = 0;
    virtual int32_t SetPointTimeOut() const = 0;
    // Sets one point: point counts from 1, 0 takes CurrentPressurePoint.
    // Without a reference the controller itself is the reference. 0 success,
    // 1 no point left, or a failure code.
    virtual int32_t SetPressurePoint(const ControllerPtr& controller, const automation::Variant& controllerIndex = {},
                                     int32_t point = 0, const ControllerPtr& reference = nullptr,
                                     const automation::Variant& referenceIndex = {}) = 0;
    // Without an index (Empty) the current target; with one, the target of the
    // point at that zero-based index (Null when it has none).
    virtual automation::Variant TrueTargetPressure(const automation::Variant& index = {}) = 0;
    virtual int32_t CalvaneID() const = 0;
    virtual int32_t VentTargetPressure(const ControllerPtr& controller,
                                       const automation::Variant& controllerIndex = {}) = 0;
    virtual bool VentWhenSettingZero() const = 0;
    virtual void SetVentWhenSettingZero(bool value) = 0;

    // Fills the profile from its row; group may be nullptr.
    virtual bool LoadRecord(int32_t key, const std::shared_ptr<GroupTestDefinition>& group,
                            const std::shared_ptr<RecordSource>& source,
                            std::shared_ptr<data::Connection> connection) = 0;
};

std::shared_ptr<PressureProfile> NewPressureProfile();

// A point put into engineering units: the rule of the pressure profile, which
// the leak test follows for its target pressure too. The own units are the
// point's; the group's units and range give the percentages their meaning.
struct EngineeringPressure {
    int32_t result = RESULT_OK;  // or RESULT_UNITS_NOT_CONVERTIBLE
    double target = 0;
    double fullScale = 0;
    std::string unitsName;
    std::string reason;  // why not, when result is not 0 ("the group pressure units are unknown.")
};
EngineeringPressure ConvertToEngineeringUnits(double point, const PressureUnits& own, const PressureUnits* group,
                                              double minimumPressure, double maximumPressure);

}  // namespace calvane
