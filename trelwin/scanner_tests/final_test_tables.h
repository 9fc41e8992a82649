#pragma once
// The production final test's scanner tables that the accuracy tests read:
// the final test's scanner discovery fills the serial numbers and port
// counts, and before an accuracy point with FILE-BY-SCANNER it sets each
// scanner's span of scan positions. They name and bound the per-scanner
// record files.
#include <array>
#include <cstdint>

namespace trelwin {

inline constexpr int kFinalTestScanners = 64;  // scanners 0 to 64

struct FinalTestTables {
    std::array<int32_t, kFinalTestScanners + 1> ScannerSerialNo{};
    std::array<int16_t, kFinalTestScanners + 1> ScannerPortCount{};
    // The pressure range from each scanner's header record.
    std::array<float, kFinalTestScanners + 1> ScannerRange{};
    // Column 1: the scan position of the scanner's first port, column 2 that
    // of its last; column 1 is 0 for a scanner that gets no record.
    std::array<std::array<int16_t, 3>, kFinalTestScanners + 1> ScannerSetSpan{};
    // Whether a production window's scanner discovery (the connector
    // check's) has looked since start-up: until one has, no range is known,
    // and a scanner table without scanners says nothing of the unit.
    bool ScannersSought = false;
    // Whether the last of those had the unit's list of its scanners: one that
    // had no answer (or a refusal) found nothing, whatever the scanner table
    // holds (the console's discovery fills it too).
    bool ScannersListed = false;

    void reset() { *this = FinalTestTables(); }
};

extern FinalTestTables FinalTest;

}  // namespace trelwin
