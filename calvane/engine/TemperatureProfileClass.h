/*
 * Keeps one loaded profile row together with the state of a soak on it. LoadRecord fills the
 * fields and calls ParsePoints, which turns the point texts into parallel lists of temperatures
 * and times. The index members read those lists through Subscript. A record must therefore be
 * loaded before its points can be used, and a failed load can leave some fields filled.
 */
#pragma once
// The temperature profile's class, shared by its definition
// (TemperatureProfileClass.cpp) and its soak sequence (Soak.cpp).
#include <optional>
#include <string>
#include <vector>

#include "calvane/engine/CatalogLoading.h"
#include "calvane/engine/ProfileSupport.h"
#include "calvane/engine/TemperatureProfile.h"

namespace calvane::profiles {

// ProfileExecutor is a private base, so clients can't reach it through this class. The overrides
// ErrorMessageOf, ExceptionOf and CancelFlag give it this object's events and cancel flag.
class TemperatureProfileClass : public TemperatureProfile, public LoadableTest, private ProfileExecutor {
public:
    TemperatureProfileClass();

    std::string ClassName() const override { return PROGID_TEMPERATUREPROFILE; }
    bool Cancel() const override { return cancel_; }
    void SetCancel(bool value) override { cancel_ = value; }
    std::string CheckDUTSpecification() const override { return checkDUTSpecification_; }
    int32_t CurrentTemperaturePoint() const override { return current_; }
    automation::Date DateCreated() const override { return created_; }
    automation::Date DateModified() const override { return modified_; }
    int32_t DwellTime() const override { return dwellTime_; }
    int32_t DUTReadingsInterval() const override { return dutReadingsInterval_; }
    int32_t GetDwellTime(int32_t index) const override;
    int32_t GetMaximumHoldTime(int32_t index) const override;
    int32_t GetMinimumHoldTime(int32_t index) const override;
    double GetPoint(int32_t index) const override;
    int32_t HoldSpecification() const override { return holdSpecification_; }
    bool IsBusy() const override { return busy_; }
    std::string Label() const override { return label_; }
    double MaximumDUTReadingsDrift() const override { return maximumDUTReadingsDrift_; }
    int32_t MaximumHoldTime() const override { return maximumHoldTime_; }
    int32_t MinimumHoldTime() const override { return minimumHoldTime_; }
    automation::Variant Points() const override;
    int32_t ReferenceTimeOut() const override { return referenceTimeOut_; }
    int32_t SetPointTimeOut() const override { return setPointTimeOut_; }
    // The default for point is declared on TemperatureProfile only, so a call through this class
    // itself has to pass it.
    int32_t SoakToTemperature(const ControllerPtr& controller, const ControllerPtr& reference,
                              int32_t point) override;
    automation::Variant Tag() const override { return tag_; }
    void SetTag(const automation::Variant& value) override { tag_ = value; }
    int32_t TemperatureProfileID() const override { return id_; }
    int32_t TemperatureUnitsID() const override { return unitsId_; }
    int32_t CalvaneID() const override { return calvaneId_; }

    // Ignores the group, wraps the catalog as a record source and forwards to the overload below.
    bool LoadRecord(int32_t id, std::shared_ptr<automation::Object> group,
                    std::shared_ptr<Specifications> specifications,
                    std::shared_ptr<data::Connection> connection) override;
    // Returns false at the first required value that can't be read and keeps what was assigned
    // before it, so an object that answers false should be discarded.
    bool LoadRecord(int32_t key, const std::shared_ptr<RecordSource>& source,
                    std::shared_ptr<data::Connection> connection) override;

private:
    ErrorMessageEvent& ErrorMessageOf() override { return ErrorMessage; }
    ExceptionEvent& ExceptionOf() override { return Exception; }
    bool CancelFlag() const override { return cancel_; }

    // Must run after the point texts and the profile's times are read, and once per load.
    // "85:600:120" gives 600, 120 and a dwell of 0, and shortens the text to "85"; a second run
    // would see a lone temperature and replace those times with the profile's.
    void ParsePoints();
    // The index checked against the points, as a subscript.
    size_t Subscript(int32_t index) const;

    // The soak's phases (Soak.cpp).
    void Release();
    int32_t SendSetPoint(double target);
    int32_t WaitForSetPoint(double target);
    int32_t WaitForReference(double target);
    int32_t HoldMinimum();
    int32_t HoldMaximum();
    int32_t DwellAtTemperature();
    int32_t Hold(int64_t length, PhaseBeginEvent& begin, TemperatureProgressEvent& progress, bool untilStable);
    // The readings of one tick: 0 with both temperatures, or the result that
    // ends the phase. referenceRead: false when a failed reference reading was
    // ignored.
    int32_t ReadTemperatures(double& controller, double& reference, bool* referenceRead = nullptr);
    int32_t CheckTemperatureIsSet();

    bool cancel_ = false, busy_ = false;
    int32_t id_ = 0, calvaneId_ = 0, unitsId_ = 0;
    std::string label_;
    // Both start at the time of construction; a column that holds no date gives the time of
    // loading.
    automation::Date created_, modified_;
    // Tells a Null column from an empty text: Points answers Null only for the first.
    bool hasPoints_ = false;
    // The three time lists below have the same length and order, so one Subscript check covers
    // them all.
    std::vector<std::string> points_;  // the temperature text of each point
    // Per point; an absent time is 0.
    std::vector<int32_t> maximumHoldTimes_, minimumHoldTimes_, dwellTimes_;
    int32_t setPointTimeOut_ = 0, referenceTimeOut_ = 0, minimumHoldTime_ = 0, maximumHoldTime_ = 0;
    int32_t holdSpecification_ = 0, dutReadingsInterval_ = 0, dwellTime_ = 0;
    double referenceTolerance_ = 0, maximumDUTReadingsDrift_ = 0;
    // temperatureUnits_ is the label found through unitsId_ in [Temperature Units], not a column
    // of the profile row.
    std::string checkDUTSpecification_, temperatureUnits_;
    automation::Variant tag_;
    int32_t current_ = 0;
    ControllerPtr controller_, reference_;
};

}  // namespace calvane::profiles
