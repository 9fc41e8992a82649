#pragma once
// Texts the production checks write for a value.
#include <cstddef>
#include <cstdint>
#include <string>

namespace trelwin {

// The number text of a serial number with blanks in front up to 7 characters.
std::string SerialText(int32_t serial);

// A value through a "#" pattern in a decimal field: blanks in front until the
// point is at place pointAt (from 1) or later, blanks behind up to width, then
// a bare or signed point repaired ("12." to "12.0", ".5" to "0.5").
std::string DecimalField(float v, const char* pattern, size_t pointAt, size_t width);

// What a check says of a stream that ended before the frames it asked for:
// " Only 100 of 5000 frames received ".
std::string FramesReceivedText(int32_t received, int32_t asked);

// A connector's line in a record's connector results: "     Connector 3 works,
// using s/n 500       of range  15      " or "     Connector 3 Failed or Not
// Tested ".
std::string ConnectorResultLine(int connector, bool works, int32_t serial, float range);

// The scan list's port ranges of the connectors that have ports, each with
// two blanks behind: "101-116  201-232  ".
std::string ConnectorPortRanges();

}  // namespace trelwin
