#pragma once
// The diagnostics function file "diags.txt": ready-made console functions
// built from the configuration dialog's choices, loaded back through
// ReadFunctionFile.
#include "trelwin/setup/setup_files.h"

#include <array>
#include <string>

namespace trelwin::setup {

inline constexpr int kRatePositions = 27;  // 0 hardware trigger, 1 no delay, 2..26 1000 Hz .. 1 Hz

// Rate in hertz of each rate position, as the dialog keeps it.
float RateValue(int position);

// Number of points of a timed set-up row as the dialog shows it: the time
// times the rate, rounded to the nearest (halves to the even neighbour).
double TimedPoints(const std::string& timeText, int position);

struct DiagsForm {
    int unitPosition = 1;  // position in the unit list (0 "User")
    bool fft = false;      // start the FFT display after each data point
    bool thermOne = false; // "One Only" thermal update
    std::array<SetupRowForm, kDialogSetupRows> rows{};
};

std::string DiagsFileText(const DiagsForm& form);

// Writes "diags.txt" in the program folder; false (logged) on failure.
bool WriteDiagsFile(const DiagsForm& form);

}  // namespace trelwin::setup
