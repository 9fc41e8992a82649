#pragma once
// The firmware download: UPDATE-FIRMWARE opens the FirmDn window, and
// UpdateFirmware sends the chosen firmware image (a text file of S-record
// lines) through the unit's loader commands, resets the unit, reconnects it
// and waits until it reports ready, then waits for the next choice until EXIT.
// An image is checked whole before anything is sent to the unit: a unit must
// never be left with half an image because of a bad line.
#include <optional>
#include <string>
#include <vector>

namespace trelwin {

class FirmDn;

// One line of a firmware file that goes to the unit.
struct FirmwareLine {
    int number = 0;     // line number in the file, from 1
    std::string text;   // as sent: leading blanks removed, trailing blanks kept
};

// The S-record lines of the firmware file, checked: every record well formed
// (hex digits, byte count, checksum, a known type and its address length), a
// header record first, the count record right, a termination record last.
// A file without any S line gives an empty image. On failure returns nullopt
// with why ("line 12: checksum ...").
std::optional<std::vector<FirmwareLine>> ReadFirmwareImage(const std::string& path, std::string& why);

// The lines of a text file; a line ends at CR, CR LF or LF. nullopt when the
// file cannot be read.
std::optional<std::vector<std::string>> ReadFirmwareTextLines(const std::string& path);

// Returns when EXIT was clicked (at the top of its loop, after any run).
void UpdateFirmware(FirmDn& window);

// The launcher of UPDATE-FIRMWARE.
void GoUpdateFirmware(std::string& line);

// Puts the firmware and identity launchers in the launcher table.
void WireFirmware();

}  // namespace trelwin
