#pragma once
// The platform's text for a system error number.
#include <string>

namespace sys {

// The system's message for errnum ("No such file or directory" for ENOENT).
std::string SystemErrorText(int errnum);

}  // namespace sys
