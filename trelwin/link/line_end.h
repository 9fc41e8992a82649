#pragma once
// The line end of every file, record, command and console line the program
// writes.
#include <string>

namespace trelwin {

inline const std::string kCrLf = "\r\n";

}  // namespace trelwin
