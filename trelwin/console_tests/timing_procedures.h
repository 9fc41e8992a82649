#pragma once
// Console benchmarks of the unit's timing: acquisition timing sweeps, the
// clock accuracy demonstration, the software-trigger and time-stamp sweeps,
// repeated command timing, AD2 packet arrival timing and the AD0 stop test.
// Each takes the console line as received, keyword included.
#include <string>

namespace trelwin {

void Do_AD1_AD2_timing(std::string& CommandLine);
void do_clock_accy_demo(std::string& CommandLine);
void do_Software_trigger_test(std::string& CommandLine);
void do_time_stamp_test(std::string& CommandLine);
void Do_LA4_test(std::string& CommandLine);
void do_AD2_1_Repeat(std::string& CommandLine);
void do_AD0_test(std::string& CommandLine);

// Wires their keywords in the command dispatcher.
void RegisterTimingTests();

}  // namespace trelwin
