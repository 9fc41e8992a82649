#pragma once
// The data-reduction program: reads the set-up file and each unit's raw data
// file, fits new coefficients by transducer type, appends the unit's two
// reports to "calrpt.txt" and, when the operator agrees, stores the new
// coefficients in the unit with PC3 commands.
namespace trelwin::calunit {

class ProgramConsole;

// Runs the whole program in the window.
void RDX517(ProgramConsole& w);

}  // namespace trelwin::calunit
