#pragma once
// Console checks that repeat one exchange with the unit many times or log
// every packet of an acquisition: the repeated command checks (SP0-TEST,
// CMD-TEST, ENDLESS-OD0-AD1-OD1, SHOW_AD2_BUG), the configuration stress
// tests (SC2-TEST, CA3-TEST), the power-supply test (PSU-TEST) and the packet
// arrival log (XJ-TEST). Each takes the console line as received, keyword
// included.
#include <cstdint>
#include <string>

namespace trelwin {

// How long the repeating procedures run, and where the power-supply log
// goes. Tests shorten the runs; the defaults are the full runs.
struct StressSettings {
    int32_t Sp0Repetitions = 60000;
    int32_t TortureCycles = 1000000;
    // 0: the endless loop runs until the operator's Stop.
    int32_t EndlessCycles = 0;
    // The file number at which the packet arrival log stops.
    int32_t XjLastFile = 500;
    std::string PsuLogFolder = "C:\\Data-Test\\";
    void reset() { *this = StressSettings(); }
};
extern StressSettings Stress;

void Do_SP0_Test(std::string& CommandLine);
void Do_CMD_Test(std::string& CommandLine);
void Do_OD0_AD1_OD1_endlessly(std::string& CommandLine);
void Show_AD2_bug(std::string& CommandLine);
void Do_SC2_torture_test(std::string& CommandLine);
void Do_CA3_torture_test(std::string& CommandLine);
void do_PSU_test(std::string& CommandLine);
void do_XJ_Test(std::string& CommandLine);

// Wires their keywords in the command dispatcher.
void RegisterStressTests();

}  // namespace trelwin
