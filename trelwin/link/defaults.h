#pragma once
// The start-up's setting of the program-wide start values (default_values.h)
// and of those kept by the other tables of the link.
#include "trelwin/link/default_values.h"

namespace trelwin {

// Gives every value above its start value, and those kept elsewhere:
// UnitIndex, ShowBuffer and ShowTemperature (ConsoleFlags, console_flags.h), the logging switch and the two log objects (named in the program
// folder, not opened), the fast-log numbering with a provisional FastLogFile
// (from the current BasePath and BaseFile, so the start-up sets BasePath to
// the program folder first), and CmdContinued.
void InitDefaults();

// The FFT display's start values, part of InitDefaults: port 101 in the block
// 101 to 116 of device row 1, 512 points, free-running, the logarithmic chart.
void InitFftDefaults();

}  // namespace trelwin
