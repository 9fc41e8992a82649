#pragma once
// The readers of the data streams that AD2 and OD1 start: each reads packets
// until the unit's end marker, AD2 printing every value, OD1 counting the
// packets and keeping them in the fast log while logging is on.
#include <cstdint>
#include <string>
#include <vector>

namespace trelwin {

// Status bytes of the packet that ends a stream.
inline constexpr int kAd2EndStatus = 102;
inline constexpr int kOd1EndStatus = 111;

// One stream to read: the slot of a unit the command went to, and the links
// on which it went out.
struct StreamSource {
    int16_t slot = 1;
    bool tcp = false;
    bool gpib = false;
};

// The source of the command last sent to the default unit (slot 1).
StreamSource LastCommandSource(int16_t slot = 1);

// One console line of an AD2 value: label, unit address, value number,
// channel code and value.
std::string Ad2Line(int kind, int unitAddress, int i, int channelCode, float value);
// The value part of that line (also what the session log gets).
std::string Ad2ValueText(float value);

// Reads every source's stream to its end marker, one source after the other.
void Read_AD2_data(const std::vector<StreamSource>& sources);
void Read_OD1_data(const std::vector<StreamSource>& sources);
// The default unit's stream, on the links of the last command.
void Read_AD2_data();
void Read_OD1_data();

}  // namespace trelwin
