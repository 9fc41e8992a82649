#pragma once
// The calibration valves of a unit's scanners: the position read back (LA1),
// the shift test that moves every valve back and forth with CV1 and counts
// how often each follows, and the position report of READ-VALVE-POS.
#include <cstdint>
#include <string>

namespace trelwin {

inline constexpr int kValveRunBit = 64;      // bit of LA1's value: set RUNPOS, clear CALPOS
inline constexpr int kShiftTestEntries = 16;  // scanners one shift test follows

// The LA1 command that reads scanner `scanner` of unit `unit`.
std::string La1Command(int16_t unit, int16_t scanner);

// Reads one scanner's valve: position := 64 (RUNPOS) or 0 (CALPOS). Returns
// false, with a console line and position -1, when there is no position to
// give: the command was not sent, or the unit answered with an error or a
// reply of another kind.
bool ReadLA1(int16_t unit, int16_t scanner, int16_t& position);

// SHIFT-TEST cycles unit [position-unit scanner scanner ...] (the whole line).
void ShiftTest(const std::string& line);

// READ-VALVE-POS unit scanner, or RD-VALVE-POS (the whole line); unit 0
// reports every present scanner of the units 101 to 199.
void ReadValvePosition(const std::string& line);

}  // namespace trelwin
