#pragma once
// Turning a configured device into an open connection: the lookup of its
// address among the discovered units, the operator's pick of a free unit when
// the configured one is not there, the connection itself with its lines in the
// address box and the discovery trace, and the console keywords RECONNECT and
// DISCONNECT.
#include <array>
#include <cstdint>
#include <string>

namespace trelwin {

inline constexpr int kMaxListedUnits = 24;

struct UnitConnectionTables {
    // Discovery replies whose unit is not in use (any family); set by every
    // ResolveDeviceIP.
    int16_t AvailableUnitCount = 0;
    // Discovery-table index of the unit ConnectJXT last looked up (0: none;
    // a NOQUERY device: its row number).
    int16_t QueryConnectIndex = 0;
    // The free units ListFreeUnits listed, 1 to 24 in list order.
    std::array<std::string, kMaxListedUnits + 1> ListedUnitIP{};
    std::array<int16_t, kMaxListedUnits + 1> ListedUnitIndex{};
    int16_t ListedUnitCount = 0;

    void reset() { *this = UnitConnectionTables(); }
};

extern UnitConnectionTables UnitConnection;

// True when device row's address belongs to a free discovered unit. For row
// 1, with no match and exactly one free unit of the scanner families, a free
// System 5206 is adopted as device 1's address.
bool ResolveDeviceIP(int16_t row);

// The operator picks one of the free units in the function list and presses
// CONNECT; its address becomes the row's address. Waits for the click.
void SelectDeviceFromList(int16_t row);

// Fills the function list with the free, valid discovered units (at most 24).
void ListFreeUnits();

// Connects device row (its own slot, 1 to 6) and reports the outcome in the
// address box, the discovery trace and Startup.ConnectSucceeded. Cancel on
// the missing-trace box throws ProgramEndRequested.
void ConnectJXT(int16_t row);

// RECONNECT: closes slot 1, connects device 1 again and waits for it to be ready.
void do_Reconnect();
// DISCONNECT: rolls a fast-log file that holds records and closes every connection.
void do_Disconnect();

// Discovery-table index of the default unit (device row 1, connection slot
// 1, where console lines without a unit address go): the first entry whose
// address is the one slot 1 was connected to; 1 for a NOQUERY device 1; 0
// when none. With several units QueryConnectIndex names the last one
// connected, which is not the unit the console's commands reach.
int16_t DefaultUnitQueryIndex();

// The trace file ConnectJXT appends to: QueryDebug.txt in the program folder
// (an existing file of that name in any letter case).
std::string ConnectTraceFile();

}  // namespace trelwin
