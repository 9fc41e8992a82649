#pragma once
// The coefficient file upload: the launcher that opens the CoeffLoad window
// for the console keyword LOAD-COEFFS-DISK-TO-JXT-SCANNER, and the routine
// that sends the chosen file to the default unit line by line, one reply per
// command, reporting in the window's status box.
#include <string>

namespace trelwin {

class CoeffLoad;

// Waits for the operator's choice in the window, then uploads the chosen file.
// The upload stops at the first command the unit refuses (or that could not
// be sent) and reports it, also on the console.
void UploadCoefficientFile(CoeffLoad& window);

// The launcher: clears the choice, hides the main window, opens the window,
// runs the upload, closes the window and shows the main window again.
void JXT_Coeff_Load(std::string& line);

}  // namespace trelwin
