#pragma once
// The TS1 repeat test (T1TEST): a thousand "TS1 111;" exchanges and the
// 64-bit values of their replies appended to "TS1TEST.CSV".
#include <string>

namespace trelwin {

void do_T1_test1(std::string& CommandLine);

// Wires T1TEST in the command dispatcher.
void RegisterTs1RepeatTest();

}  // namespace trelwin
