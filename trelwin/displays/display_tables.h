#pragma once
// The tables the live displays and demonstrations share with the console:
// the scan lists of the last OP5 query (their launchers' done flag and the
// statistics switch are the launcher table's); with the settings of the
// displays (where their trace files go, the UDP port, the bounds of their
// waits).
#include "trelwin/link/closing.h"

#include <array>
#include <cstdint>
#include <string>

namespace trelwin {

struct DisplayTables {
    // Entries of each device row's scan list (rows 0 to 25) as OP5 gave them.
    std::array<int16_t, 26> ScanListLength{};
    // Entry (row - 1) * 8 + scanner: the row's scan-list entries on that scanner.
    std::array<double, 411> ScannerPortTally{};
    // The scan list of the unit of address 111 (from entry 1), for the
    // console procedures that take their default port range from it.
    std::array<int16_t, 601> MasterScanList{};
    int16_t MasterScanListLength = 0;

    void reset() { *this = DisplayTables(); }
};

extern DisplayTables Displays;

struct DisplaySettings {
    // Folder of the packet-type traces and the time-stamp log; empty: the
    // folder "data-test" in the program folder.
    std::string TraceFolder;
    // Local port the UDP speed demonstration listens on (0: the system picks).
    uint16_t UdpPort = 9001;
    // The poll step of the live scan display's wait for data and the polls
    // it waits before it ends a silent pass.
    uint32_t ScanPollMs = 50;
    int32_t ScanPollLimit = 200;
    // Bound of the closing LA4 exchanges and of the wait for the units'
    // stop replies, in milliseconds of the clock: closing commands, which a
    // silent unit holds only for a short while.
    uint32_t CloseWaitMs = kClosingCommandMs;
    // The display period of the speed displays, in milliseconds of the clock.
    uint32_t DisplayPeriodMs = 5000;

    void reset() { *this = DisplaySettings(); }
};

extern DisplaySettings DisplaysConfig;

// The trace folder in force, ending in "/".
std::string DisplayTraceFolder();

}  // namespace trelwin
