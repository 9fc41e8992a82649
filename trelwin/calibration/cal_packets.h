#pragma once
// The reply packet types the calibration code reads, and the line end of its
// files and commands.
#include <string>

#include "trelwin/link/line_end.h"
#include "trelwin/link/reply_codes.h"

namespace trelwin::cal {

inline constexpr int kTypeValueText = 8;
inline constexpr int kTypeFloatText = 9;
inline constexpr int kTypeTable = 33;  // a table of floats

// n line ends.
inline std::string Crlf(int n = 1) {
    std::string s;
    for (int i = 0; i < n; ++i) s += kCrLf;
    return s;
}

}  // namespace trelwin::cal
