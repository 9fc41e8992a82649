#pragma once
// Scanner discovery (which scanners hang on each unit, into ScannerTable) and
// the default scan set-up every unit gets after it (SD1, SD2 and SD3 for scan
// sets 1 to 3, SD5), each command mirrored, sent and its reply decoded.
#include <cstdint>

namespace trelwin {

// The default scan definition for device row `row` (1 to 64).
void DefaultInitsForDevice(int16_t row);
// DefaultInitsForDevice for every row of type 1, 7 or 13, then
// ScanTablesCleared := false.
void DefaultInitsAll();
// Scanner discovery on device row `row`: unit addresses 101 to 163 only.
void DiscoverScanners(int16_t row);
// Clears ScannerTable slots 1 to 64, then DiscoverScanners for every row.
void DiscoverAllScanners();

}  // namespace trelwin
