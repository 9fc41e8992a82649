#pragma once
// The hardware-trigger sweep (HARD-TRIG-TEST): the interface units 111 to 114
// take frames on the triggers of the function generator "DEV1", frequency
// by frequency, and each frequency's frames go to the trigger timing record.
#include <string>

namespace trelwin {

void do_hardware_trigger_test(std::string& CommandLine);

// Wires HARD-TRIG-TEST in the command dispatcher.
void RegisterHardTriggerTest();

}  // namespace trelwin
