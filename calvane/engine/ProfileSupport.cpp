/*
 * Runs the profiles' waits and turns row columns and point texts into checked values. A wait hands
 * TickLoop a callback that does one tick's work and decides whether to go on. ReadLong builds on
 * ReadDouble, and both leave the output argument untouched when they return false.
 */
#include "calvane/engine/ProfileSupport.h"

#include <cmath>

#include "platform/runtime/numtext.h"

namespace calvane::profiles {

using automation::Variant;

int32_t ProfileExecutor::TickLoop(const std::function<std::optional<int32_t>()>& onTick) {
    // The first onTick runs only after the first tick, so a condition already met still costs
    // about a second.
    StartTimer(1000);
    for (;;) {
        WaitStep();
        if (CancelFlag()) {
            StopTimer();
            return RESULT_ABORT;
        }
        if (!tick_) continue;
        // Cleared before onTick, so a tick flagged while it runs is kept for the next pass;
        // several collapse into one, so waits count handled ticks, not clock time.
        tick_ = false;
        std::optional<int32_t> result;
        try {
            result = onTick();
        } catch (...) {
            StopTimer();
            throw;
        }
        if (result) {
            StopTimer();
            return *result;
        }
    }
}

std::shared_ptr<data::Connection> LoaderConnection(const std::shared_ptr<RecordSource>& source,
                                                   std::shared_ptr<data::Connection> connection) {
    // Without a source even a given connection is not used.
    if (!source) return nullptr;
    if (connection) return connection;
    bool skip = true;
    return source->OpenDatabaseConnection(&skip);
}

std::string TextOrEmpty(const Variant& v) { return v.IsNull() || v.IsEmpty() ? std::string() : v.ToString(); }

bool ReadDouble(const Variant& v, double& out) {
    if (!IsNumericValue(v)) return false;
    const double d = v.ToDouble();
    if (!std::isfinite(d)) return false;
    out = d;
    return true;
}

bool ReadLong(const Variant& v, int32_t& out) {
    double d = 0;
    if (!ReadDouble(v, d)) return false;
    // A value beyond a Long is not a number of this field; it fails the load
    // instead of overflowing out of the loader.
    if (std::nearbyint(d) < -2147483648.0 || std::nearbyint(d) > 2147483647.0) return false;
    out = v.ToLong();
    return true;
}

// "10;;20;" split at ";" gives "10", "", "20" and "", so an empty piece keeps its place and later
// points keep their numbers.
std::vector<std::string> SplitText(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    if (text.empty()) return pieces;
    size_t from = 0;
    for (;;) {
        const size_t at = text.find(separator, from);
        pieces.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos) break;
        from = at + 1;
    }
    return pieces;
}

std::optional<double> PointNumber(const std::string& text) {
    if (!automation::IsNumericText(text)) return std::nullopt;
    const double d = automation::NumberFromText(text);
    if (!std::isfinite(d)) return std::nullopt;
    return d;
}

std::string NonNumericPointText(const std::string& kind, int32_t oneBasedNumber, const std::string& text) {
    return kind + " point " + std::to_string(oneBasedNumber) + " has a non-numeric value of \"" + text + "\".";
}

std::string NumberText(double v) { return rt::GeneralText(v, rt::Precision::Double); }

}  // namespace calvane::profiles
