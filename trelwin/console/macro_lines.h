#pragma once
// The macro language's own lines, which the dispatcher runs: CALL, INPUT,
// LET and PRINT, the five text variables A to E, the CONTINUE button that
// ends an operator's wait, and the runner's tables they work on. Running a
// function's lines one after the other is the runner's (macro_runner.h),
// which sits above the dispatcher.
#include <array>
#include <cstdint>
#include <string>

namespace trelwin {

inline constexpr int kMaxCallDepth = 500;

struct RunnerTables {
    int16_t MacroPC = 0;   // position of the next line to run
    int16_t MacroEnd = 0;  // the NUL after the last line of the running function
    // Row d: MacroPC (column 1) and MacroEnd (column 2) to return to from depth d.
    std::array<std::array<int16_t, 3>, kMaxCallDepth + 1> CallStack{};

    std::string MacroVarA, MacroVarB, MacroVarC, MacroVarD, MacroVarE;
    std::string InputVarName;   // the argument of the last INPUT line
    bool PauseWaiting = false;  // a PAUSE line waits for CONTINUE
    int16_t ContinueCount = 0;  // clicks of CONTINUE (or CONNECT)
    bool DeviceSelectMode = false;  // the function list shows free units

    void reset() { *this = RunnerTables(); }
};

extern RunnerTables Runner;

// The variable named by letter (A to E, either case); nullptr for any other.
std::string* MacroVar(char letter);

void CallFunction(std::string& rest);  // CALL
void getinput(std::string& rest);      // INPUT
void dolet(std::string& rest);         // LET
void prompt(std::string& line);        // PRINT (the whole line)
void cmdContinue_Click();              // the CONTINUE button

}  // namespace trelwin
