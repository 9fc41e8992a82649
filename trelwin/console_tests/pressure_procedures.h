#pragma once
// Pressure reference comparisons of two calibration units (PCUCOMP6,
// MENSOR-PCUCOMP7). Each takes the console line as received, keyword included.
#include <string>

namespace trelwin {

void do_PCUcomp6(std::string& CommandLine);
void do_Mensor_PCUcomp7(std::string& CommandLine);

// Wires their keywords in the command dispatcher.
void RegisterPressureTests();

}  // namespace trelwin
