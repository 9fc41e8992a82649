#pragma once
// The EZ timing demonstration (EZ-TIMES): how long one to four interface
// units take from "AD2 1 1;" to their EZ packet, per scan mode and scanner
// count, averaged and appended to "EZ_TIMES_DEMO.csv".
#include <string>

namespace trelwin {

void do_EZ_TIMES(std::string& CommandLine);

// Wires EZ-TIMES in the command dispatcher.
void RegisterEzTimesDemo();

}  // namespace trelwin
