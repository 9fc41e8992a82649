#pragma once
// Scanner discovery (which scanners hang on each unit, into ScannerTable) and
// the default scan set-up every unit gets after it (SD1, SD2 and SD3 for scan
// sets 1 to 3, SD5), each command mirrored, sent and its reply decoded.
#include <array>
#include <cstdint>
#include <string>

namespace trelwin {

// How the default set-up reaches the unit of a device row: the
// resynchronisation of its connection, and one command sent with its reply
// read and decoded. The closing set-up of a tool window (closing.h) bounds
// them per unit.
class SetUpExchange {
public:
    virtual ~SetUpExchange() = default;
    // ResyncSocket(slot).
    virtual void Resync(int16_t row, int16_t slot);
    // SendSetUpCommand, then, when it went out, TakeSetUpReply.
    virtual void Exchange(int16_t row, std::string& text, int16_t slot);
};

// Sends a command of the default set-up on the slot (the sender completes
// text in place); false when it went out on no link (no reply to read).
bool SendSetUpCommand(std::string& text, int16_t slot);
// Reads the reply of that command and decodes it; a refusal is said on the
// console.
void TakeSetUpReply(const std::string& text, int16_t slot);

// The default scan definition for device row `row` (1 to 64).
void DefaultInitsForDevice(int16_t row);
// The same, the unit reached through exchange.
void DefaultInitsForDevice(int16_t row, SetUpExchange& exchange);
// Whether a device row gets the default set-up: a row of type 1, 7 or 13.
bool GetsDefaultSetUp(int16_t row);
// DefaultInitsForDevice for every row that GetsDefaultSetUp, then
// ScanTablesCleared := false.
void DefaultInitsAll();
// Scanner discovery on device row `row`: unit addresses 101 to 163 only.
void DiscoverScanners(int16_t row);
// Clears ScannerTable slots 1 to 64.
void ClearScannerTable();
// The ScannerTable slots of device row row (1 to 8), scanner 1 first; a row
// past the eighth has none (all 0, and setting them does nothing).
using ScannerRow = std::array<int16_t, 8>;
ScannerRow ScannersOf(int16_t row);
void SetScanners(int16_t row, const ScannerRow& scanners);
// ClearScannerTable, then DiscoverScanners for every row.
void DiscoverAllScanners();

}  // namespace trelwin
