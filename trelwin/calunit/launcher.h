#pragma once
// The calibration-unit program's way in: the PCU-CAL command of the console
// and its launcher, which opens the calibration window and waits for it.
namespace trelwin::calunit {

// Opens the calibration window (the main window hidden meanwhile), waits
// until the window clears FormBusy, closes it, shows the main window and
// resynchronises the units.
void do_PCU_CAL();

// Puts the launcher in the console's launcher table and wires the PCU-CAL
// command to it.
void RegisterCalUnit();

}  // namespace trelwin::calunit
