/*
 * Turns a scanner's pressure range into the console commands of an accuracy or scatter run. A
 * caller looks up the row for its range, expands that row's normal or sensitive first, last and
 * step values into points, and builds one command per point. The row and the sensitive choice must
 * stay the same throughout, since the builders take full scale and tolerances from them again.
 * Nothing here keeps state or sends anything.
 */
#include "trelwin/production/accuracy_points.h"

#include "platform/runtime/format.h"
#include "platform/runtime/numtext.h"

namespace trelwin {

// Values follow the field order of AccuracyRange. The bounds of the rows do not overlap, so at
// most one row can match; a range in a gap, such as 0.2, has none.
const std::array<AccuracyRange, 12> AccuracyRangeTable = {{
    {0.14f, 0.15f, 1000, -1000, 1000, 200, -300, 300, 50, 0.25f, 0.75f, 0.15f, 0.45f},
    {0.34f, 0.38f, 10, -10, 10, 2, -3, 3, 1, 0.1f, 0.5f, 0.08f, 0.24f},
    {0.68f, 0.75f, 20, -20, 20, 4, -8, 8, 2, 0.1f, 0.5f, 0.08f, 0.24f},
    {0.98f, 1.05f, 1, -1, 1, 0.2f, -0.3f, 0.3f, 0.1f, 0.1f, 0.5f, 0.08f, 0.24f},
    {2.45f, 2.65f, 2.5f, -2.5f, 2.5f, 0.5f, -0.8f, 0.8f, 0.2f, 0.1f, 0.5f, 0.08f, 0.24f},
    {4.95f, 5.15f, 5, -5, 5, 1, -1.25f, 1.25f, 0.25f, 0.05f, 0.1f, 0.025f, 0.05f},
    {9.95f, 10.15f, 10, -10, 10, 2, -3.25f, 3.25f, 0.5f, 0.05f, 0.1f, 0.025f, 0.05f},
    {14.95f, 15.15f, 15, -12, 15, 3, -5, 5, 1, 0.05f, 0.1f, 0.025f, 0.05f},
    {29.95f, 30.15f, 30, -12, 30, 6, -10, 10, 2, 0.05f, 0.1f, 0.025f, 0.05f},
    {44.95f, 45.15f, 45, -10, 45, 5, -10, 15, 5, 0.05f, 0.1f, 0.025f, 0.05f},
    {49.95f, 50.15f, 50, -10, 50, 5, -10, 15, 5, 0.05f, 0.1f, 0.025f, 0.05f},
    {99.95f, 100.15f, 100, -10, 100, 10, -10, 30, 5, 0.05f, 0.1f, 0.025f, 0.05f},
}};

std::optional<AccuracyRange> AccuracyRangeFor(float testRange) {
    for (const AccuracyRange& r : AccuracyRangeTable)
        if (r.lower < testRange && testRange < r.upper) return r;
    return std::nullopt;
}

// From -10 to 10 in steps of 2 this gives 11 points; a first above last gives an empty list.
std::vector<float> AccuracyPoints(float first, float last, float step) {
    std::vector<float> points;
    // A point list holds at most 40 entries; a step that does not advance ends it there.
    for (float p = first; p <= last && points.size() < 40; p = static_cast<float>(p + step)) points.push_back(p);
    return points;
}

std::string SignMoved(const std::string& patterned) {
    std::string s = patterned;
    // Same length after the swap: "- 5.0" becomes " -5.0". Text without "- " passes unchanged.
    if (const auto at = s.find("- "); at != std::string::npos) s.replace(at, 2, " -");
    return s;
}

namespace {
std::string Points(const AccuracyRange& row, float p, bool sensitive) {
    // Only the point can be negative in the table, so only it needs its sign moved. A sensitive
    // run states a third of full scale: 30 becomes 10.
    return SignMoved(rt::Format(p, " #####0.### ")) +
           rt::Format(sensitive ? static_cast<float>(row.fullScale / 3.0f) : row.fullScale, " #####0.### ") +
           rt::Format(sensitive ? row.sensitiveTolerance : row.normalTolerance, " ##0.#### ");
}
}  // namespace

std::string Build_AAT_Command(const AccuracyRange& row, float p, bool sensitive) {
    return "AAT 1 " + Points(row, p, sensitive) +
           (sensitive ? " 10 1    AUTOCLOSE   FILE-BY-SCANNER " : " 10 1    AUTOCLOSE    FILE-BY-SCANNER ");
}

std::string Build_CAAT_Command(const AccuracyRange& row, float p, bool sensitive, int16_t unitAddress) {
    // Unlike AAT, the scatter limit and unit address come between "10 1" and the keywords.
    return "CAAT 1 " + Points(row, p, sensitive) + " 10 1 " +
           rt::Format(sensitive ? row.sensitiveScatter : row.normalScatter, " ###.#### ") + rt::NumText(unitAddress) +
           (sensitive ? "  AUTOCLOSE    FILE-BY-SCANNER " : "  AUTOCLOSE   FILE-BY-SCANNER ");
}

}  // namespace trelwin
