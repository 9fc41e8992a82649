#pragma once
// What the final test's accuracy and scatter tests take from the first
// scanner's pressure range: the row of the range table that applies, the
// pressure points of each run and the console command of each point.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace trelwin {

struct AccuracyRange {
    float lower, upper;  // the row applies strictly between them
    float fullScale;
    float normalFirst, normalLast, normalStep;
    float sensitiveFirst, sensitiveLast, sensitiveStep;
    float normalTolerance, sensitiveTolerance;
    float normalScatter, sensitiveScatter;
};

extern const std::array<AccuracyRange, 12> AccuracyRangeTable;

// The row whose bounds hold the test range strictly; none for a range no row holds.
std::optional<AccuracyRange> AccuracyRangeFor(float testRange);

// The points from first while not above last, each the one before plus the
// step in single precision (the accumulated value decides the last point).
std::vector<float> AccuracyPoints(float first, float last, float step);

// The AAT and CAAT command texts of point p of the normal or sensitive run;
// unitAddress is the scanners' unit address CAAT names.
std::string Build_AAT_Command(const AccuracyRange& row, float p, bool sensitive);
std::string Build_CAAT_Command(const AccuracyRange& row, float p, bool sensitive, int16_t unitAddress);

// A patterned text with its first "- " turned into " -".
std::string SignMoved(const std::string& patterned);

}  // namespace trelwin
