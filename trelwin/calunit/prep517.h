#pragma once
// The set-up program: the console dialogue that describes a calibration set
// of one to four units, the preparation of the units (system check, range,
// conversion, optional zero/span adjustment and digital re-zero, coefficient
// back-up, warm-up) and the set-up file that the other programs read.
namespace trelwin::calunit {

class ProgramConsole;

// Runs the whole program in the window.
void PREP517(ProgramConsole& w);

}  // namespace trelwin::calunit
