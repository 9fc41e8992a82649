#pragma once
// The interface-unit resynchronisation calibration (SYNC-PFIUS): per data
// point one "AD2 1 1;", the EZ arrival of each interface unit 111 to 114 and
// the cal-ticks derived from its Px packet, appended to "PFIU-resync-cal.csv".
#include <cstdint>
#include <string>

namespace trelwin {

void do_PFIU_Sync_Cal(std::string& CommandLine);

// The cal-ticks of a unit from the millisecond part of its T0 and its
// raw-minus-resync time in milliseconds; remainder receives the milliseconds
// left to the next second (raised by whole seconds until not negative).
int32_t PfiuCalTicks(double t0MsecPart, double deltaMs, double& remainder);

// Wires SYNC-PFIUS in the command dispatcher.
void RegisterPfiuSyncCal();

}  // namespace trelwin
