// The temperature profile's definition: loading its row, parsing its point
// texts into per-point temperatures and times, and its read-only members.
#include <cmath>

#include "calvane/engine/CatalogSource.h"
#include "calvane/engine/TemperatureProfileClass.h"
#include "common/boundary.h"
#include "platform/automation/error.h"
#include "platform/runtime/error.h"
#include "platform/runtime/integers.h"

namespace calvane {
namespace profiles {

using automation::Variant;
using ConnectionPtr = std::shared_ptr<data::Connection>;

TemperatureProfileClass::TemperatureProfileClass()
    : ProfileExecutor(PROGID_TEMPERATUREPROFILE), created_(NowDate()), modified_(created_) {}

Variant TemperatureProfileClass::Points() const {
    if (!hasPoints_) return Variant::Null();
    automation::Array a;
    for (const auto& p : points_) a.items.emplace_back(p);
    return Variant(std::move(a));
}

size_t TemperatureProfileClass::Subscript(int32_t index) const {
    if (!hasPoints_ || index < 0 || static_cast<size_t>(index) >= points_.size()) {
        try {
            throw rt::RuntimeError(rt::err::SubscriptOutOfRange);
        } catch (...) {
            common::RaiseAsAutomation(ClassName());
        }
    }
    return static_cast<size_t>(index);
}

int32_t TemperatureProfileClass::GetDwellTime(int32_t index) const { return dwellTimes_[Subscript(index)]; }
int32_t TemperatureProfileClass::GetMaximumHoldTime(int32_t index) const {
    return maximumHoldTimes_[Subscript(index)];
}
int32_t TemperatureProfileClass::GetMinimumHoldTime(int32_t index) const {
    return minimumHoldTimes_[Subscript(index)];
}

// A profile without points and a point text that is no number give 0; an
// index outside the points is the usual subscript error.
double TemperatureProfileClass::GetPoint(int32_t index) const {
    if (!hasPoints_) return 0;
    return PointNumber(points_[Subscript(index)]).value_or(0);
}

bool TemperatureProfileClass::LoadRecord(int32_t id, std::shared_ptr<automation::Object>,
                                         std::shared_ptr<Specifications> specifications, ConnectionPtr connection) {
    return LoadRecord(id, CatalogRecordSource(std::move(specifications)), std::move(connection));
}

bool TemperatureProfileClass::LoadRecord(int32_t key, const std::shared_ptr<RecordSource>& source,
                                         ConnectionPtr connection) {
    connection = LoaderConnection(source, std::move(connection));
    if (!connection) return false;
    auto rs = source->OpenTestRecord(connection, "[Temperature Profile]", "TemperatureProfileID", key, true);
    if (!rs) return false;
    if (!ReadLong(rs->Value("TemperatureProfileID"), id_)) return false;
    label_ = TextOrEmpty(rs->Value("Label"));
    for (auto [column, target] : {std::pair{"DateCreated", &created_}, std::pair{"DateModified", &modified_}}) {
        const Variant v = rs->Value(column);
        *target = IsDateValue(v) ? v.ToDate() : NowDate();
    }
    if (!ReadLong(rs->Value("CalvaneID"), calvaneId_)) return false;
    if (!ReadLong(rs->Value("TemperatureUnitsID"), unitsId_)) return false;
    const Variant points = rs->Value("Points");
    hasPoints_ = !points.IsNull();
    // An empty text is a profile without points: it loads, and a soak answers
    // that no point is left.
    points_ = hasPoints_ ? SplitText(TextOrEmpty(points), ';') : std::vector<std::string>{};
    if (!ReadLong(rs->Value("SetPointTimeOut"), setPointTimeOut_)) return false;
    if (!ReadDouble(rs->Value("ReferenceTolerance"), referenceTolerance_)) return false;
    for (auto [column, target] : {std::pair{"ReferenceTimeOut", &referenceTimeOut_},
                                  std::pair{"MinimumHoldTime", &minimumHoldTime_},
                                  std::pair{"MaximumHoldTime", &maximumHoldTime_},
                                  std::pair{"HoldSpecification", &holdSpecification_}}) {
        if (!ReadLong(rs->Value(column), *target)) return false;
    }
    checkDUTSpecification_ = TextOrEmpty(rs->Value("CheckDUTSpecification"));
    if (!ReadDouble(rs->Value("MaximumDUTReadingsDrift"), maximumDUTReadingsDrift_)) return false;
    if (!ReadLong(rs->Value("DUTReadingsInterval"), dutReadingsInterval_)) return false;
    if (!ReadLong(rs->Value("DwellTime"), dwellTime_)) return false;
    ParsePoints();
    auto units = source->OpenTestRecord(connection, "[Temperature Units]", "TemperatureUnitsID", unitsId_, true);
    if (!units) return false;
    temperatureUnits_ = TextOrEmpty(units->Value("Label"));
    return true;
}

namespace {

// A time field of a point text: the nearest whole number of seconds, or
// nullopt when it is no number of a Long.
std::optional<int32_t> PointSeconds(const std::string& text) {
    const auto v = PointNumber(text);
    if (!v) return std::nullopt;
    const double rounded = rt::RoundHalfEven(*v);  // as a whole-number field takes a number
    if (rounded < -2147483648.0 || rounded > 2147483647.0) return std::nullopt;
    return static_cast<int32_t>(rounded);
}

}  // namespace

// Each point text is "T[:maximum hold[:minimum hold[:dwell]]]". A point of the
// temperature alone takes the profile's three times; one with fields takes
// the profile's value for each field it gives that does not convert, and 0 for
// each field it leaves out. Fields beyond the fourth are ignored.
void TemperatureProfileClass::ParsePoints() {
    const size_t n = points_.size();
    maximumHoldTimes_.assign(n, 0);
    minimumHoldTimes_.assign(n, 0);
    dwellTimes_.assign(n, 0);
    if (!hasPoints_) return;
    for (size_t i = 0; i < n; ++i) {
        const auto fields = SplitText(points_[i], ':');
        if (fields.empty()) continue;
        if (fields.size() == 1) {
            maximumHoldTimes_[i] = maximumHoldTime_;
            minimumHoldTimes_[i] = minimumHoldTime_;
            dwellTimes_[i] = dwellTime_;
            continue;
        }
        points_[i] = fields[0];
        struct Field {
            std::vector<int32_t>& entries;
            int32_t profileValue;
        } times[] = {{maximumHoldTimes_, maximumHoldTime_},
                     {minimumHoldTimes_, minimumHoldTime_},
                     {dwellTimes_, dwellTime_}};
        for (size_t f = 1; f < fields.size() && f <= 3; ++f) {
            const auto seconds = PointSeconds(fields[f]);
            times[f - 1].entries[i] = seconds ? *seconds : times[f - 1].profileValue;
        }
    }
}

const CatalogClassRegistrar kTemperatureProfile("TemperatureProfile",
                                                [] { return std::make_shared<TemperatureProfileClass>(); });

}  // namespace profiles

std::shared_ptr<TemperatureProfile> NewTemperatureProfile() {
    return std::make_shared<profiles::TemperatureProfileClass>();
}

}  // namespace calvane
