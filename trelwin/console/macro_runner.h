#pragma once
// The macro runner: runs a function of the macro store line by line through
// ProcessCmd, following CALL into the called function and back. The lines of
// the macro language itself (CALL, INPUT, LET, PRINT) and the runner's tables
// are in macro_lines.h.

namespace trelwin {

// A click on the function list: runs the selected function (or, in device
// selection, shows the selected unit). A function that ends early (a
// FunctionAborted or a run-time error below it) is reported on the console and
// the window is unlocked all the same.
void lstMacroList_Click();
// Runs function k (1-based) as a click on its entry does.
void RunFunction(int k);

}  // namespace trelwin
