#pragma once
// The macro runner: runs a function of the macro store line by line through
// ProcessCmd, with CALL, INPUT, LET and PRINT, the five text variables A to E
// and the CONTINUE button that ends the operator waits.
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

// A click on the function list: runs the selected function (or, in device
// selection, shows the selected unit). A function that ends early (a
// FunctionAborted or a run-time error below it) is reported on the console and
// the window is unlocked all the same.
void lstMacroList_Click();
// Runs function k (1-based) as a click on its entry does.
void RunFunction(int k);

void CallFunction(std::string& rest);  // CALL
void getinput(std::string& rest);      // INPUT
void dolet(std::string& rest);         // LET
void prompt(std::string& line);        // PRINT (the whole line)
void cmdContinue_Click();              // the CONTINUE button

}  // namespace trelwin
