#pragma once
// The live displays' way in: their launchers in the console's launcher table
// and the console commands that run them.
#include <string>

namespace trelwin {

// UDP-SPEED: the UDP speed demonstration. The other displays (SHOWSCAN,
// SHOSCN, SPEED, MAXPDEMO) run through the launcher table's own launchers.
void Do_UDP_Speed_test();

// The displays' settings from the environment: TRELWIN_DISPLAY_TRACE_FOLDER
// (the trace files' folder) and TRELWIN_UDP_SPEED_PORT (the UDP port).
void ReadDisplaySettings();

// Reads the settings and gives the launcher table the display windows (and
// UDP-SPEED its launcher); their commands are wired with them.
void WireDisplays();

}  // namespace trelwin
