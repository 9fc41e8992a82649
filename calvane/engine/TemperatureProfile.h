#pragma once
// The temperature profile: one row of "[Temperature Profile]", a list of
// temperature points each with its own hold and dwell times, and the
// time-outs, tolerance and stabilisation rule that govern how a chamber is
// soaked at each point. SoakToTemperature soaks one point: set point, wait for
// the chamber, wait for the reference, a minimum hold, an extra hold that may
// end once the devices' readings are stable, and a dwell. A profile is made
// inside the library; the test definition catalog
// (Specifications.LoadTemperatureProfile) loads it.
#include <cstdint>
#include <memory>
#include <string>

#include "calvane/engine/Engine.h"
#include "instrumentation/Instrument.h"
#include "platform/automation/event.h"
#include "platform/automation/variant.h"

namespace calvane {

inline constexpr const char* PROGID_TEMPERATUREPROFILE = "Calvane.TemperatureProfile";

// A phase's begin event: SecondsElapsed (by reference; a client resuming an
// interrupted soak writes the seconds already spent).
using PhaseBeginEvent = automation::Event<int32_t&>;
// ControllerTemperature, ReferenceTemperature, TemperatureUnits,
// SecondsElapsed and SecondsRemaining (both by reference).
using TemperatureProgressEvent = automation::Event<double, double, const std::string&, int32_t&, int32_t&>;

class TemperatureProfile : public virtual automation::Object {
public:
    using ControllerPtr = std::shared_ptr<instrumentation::TemperatureController>;

    PhaseBeginEvent BeginDwelling;                                          // 1
    PhaseBeginEvent BeginMaximumHoldTime;                                   // 2
    PhaseBeginEvent BeginMinimumHoldTime;                                   // 3
    PhaseBeginEvent BeginWaitingForTemperatureReference;                    // 4
    TemperatureProgressEvent DwellingAtTargetTemperature;                   // 5
    ErrorMessageEvent ErrorMessage;                                         // 6
    ExceptionEvent Exception;                                               // 7
    TemperatureProgressEvent HoldingAtTargetTemperature;                    // 8
    automation::Event<double&> ReadDUTTemperatures;                         // 9: DUTReadingsDrift
    automation::Event<double&, const std::string&> SettingTargetTemperature;  // 10: Temperature, units
    TemperatureProgressEvent WaitingForTargetTemperature;                   // 11
    TemperatureProgressEvent WaitingForTemperatureReference;                // 12

    virtual bool Cancel() const = 0;
    virtual void SetCancel(bool value) = 0;
    virtual std::string CheckDUTSpecification() const = 0;
    virtual int32_t CurrentTemperaturePoint() const = 0;
    virtual automation::Date DateCreated() const = 0;
    virtual automation::Date DateModified() const = 0;
    virtual int32_t DwellTime() const = 0;
    virtual int32_t DUTReadingsInterval() const = 0;
    // The per-point times at a zero-based index (an absent time reads as 0).
    virtual int32_t GetDwellTime(int32_t index) const = 0;
    virtual int32_t GetMaximumHoldTime(int32_t index) const = 0;
    virtual int32_t GetMinimumHoldTime(int32_t index) const = 0;
    // The temperature of the point at a zero-based index.
    virtual double GetPoint(int32_t index) const = 0;
    virtual int32_t HoldSpecification() const = 0;
    virtual bool IsBusy() const = 0;
    virtual std::string Label() const = 0;
    virtual double MaximumDUTReadingsDrift() const = 0;
    virtual int32_t MaximumHoldTime() const = 0;
    virtual int32_t MinimumHoldTime() const = 0;
    // Null, or a zero-based array of the point temperatures as texts.
    virtual automation::Variant Points() const = 0;
    virtual int32_t ReferenceTimeOut() const = 0;
    virtual int32_t SetPointTimeOut() const = 0;
    // Soaks one point: point counts from 1, 0 takes CurrentTemperaturePoint;
    // without a reference the controller itself is the reference. 0 soaked,
    // 1 no point left, or a failure code.
    virtual int32_t SoakToTemperature(const ControllerPtr& controller, const ControllerPtr& reference,
                                      int32_t point = 0) = 0;
    virtual automation::Variant Tag() const = 0;
    virtual void SetTag(const automation::Variant& value) = 0;
    virtual int32_t TemperatureProfileID() const = 0;
    virtual int32_t TemperatureUnitsID() const = 0;
    virtual int32_t CalvaneID() const = 0;

    virtual bool LoadRecord(int32_t key, const std::shared_ptr<RecordSource>& source,
                            std::shared_ptr<data::Connection> connection) = 0;
};

std::shared_ptr<TemperatureProfile> NewTemperatureProfile();

}  // namespace calvane
