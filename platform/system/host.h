#pragma once
// Facts about the computer and the running program.
#include <string>
#include <vector>

namespace sys {

// The computer's host name up to its first dot; "" when it cannot be had.
std::string ComputerName();

// The program folder: $TRELWIN_HOME when set and not empty, else the current
// folder; normalized, without a final "/" (except the root itself).
std::string ProgramFolder();

// Full path of the running program file (from /proc/self/exe); "" when unknown.
std::string ExecutablePath();
// The running program file's name without folder and extension ("trelwin").
std::string ExecutableName();

// The arguments the program was started with, without the program name.
std::vector<std::string> CommandArguments();
// Those arguments joined by single blanks, as the classic command-line text.
std::string CommandLine();

}  // namespace sys
