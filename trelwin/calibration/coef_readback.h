#pragma once
// The step between two coefficient readings of the coefficient-load test:
// requests scanner 1's header block and trailer block from the unit, each
// under a scan definition set up for it, and then restores the standard
// scan definition of scanner 1 with 64 ports (channels 101 to 164). Every
// reply is read and decoded and none is kept.
#include <cstdint>
#include <string>
#include <vector>

namespace trelwin {

// The 14 commands, in order, for the unit address crs.
std::vector<std::string> ReadBackCommands(int16_t crs);

// Sends the 14 commands to the slot of the unit address crs (0 becomes 100
// in the caller's variable; the commands carry the address as given).
void ReadScannerCoefficients(int16_t& crs);

}  // namespace trelwin
