#pragma once
// The interface-unit data test (ZUB-TEST-1): one channel of a continuous
// "AD2 2;" stream watched against a baseline; each jump of the threshold or
// more is reported and recorded in "zub-msdi-test1.txt", then the test starts
// again. It runs until the operator's Stop or the end of the program.
#include <string>

namespace trelwin {

void do_msdi_data_test1(std::string& CommandLine);

// Wires ZUB-TEST-1 in the command dispatcher.
void RegisterMsdiDataTest();

}  // namespace trelwin
