#pragma once
// The live displays' way in: their launchers in the console's launcher table
// and the console commands that run them.
#include <string>

namespace trelwin {

// SHOWSCAN, SHOSCN: the live scan display ("TS-LOG" keeps the time-stamp file).
void showscan(std::string& line);
// SPEED [n] [SHOWSTATS]: the speed demonstration on scan list n (1 to 4, 2 by default).
void SpeedDemo(std::string& line);
// MAXPDEMO: the maximum-performance demonstration.
void MaxPDemo();
// UDP-SPEED: the UDP speed demonstration.
void Do_UDP_Speed_test();

// The displays' settings from the environment: TRELWIN_DISPLAY_TRACE_FOLDER
// (the trace files' folder) and TRELWIN_UDP_SPEED_PORT (the UDP port).
void ReadDisplaySettings();

// Reads the settings, puts the four launchers in the table and wires their commands.
void WireDisplays();

}  // namespace trelwin
