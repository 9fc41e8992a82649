#pragma once
// The small text helpers of the GPIB layer: names and settings compare in
// upper case without the blanks around them, addresses are digits only.
// Internal to platform/gpib.
#include <algorithm>
#include <cctype>
#include <string>

// Hidden, as file-local state would be: a program and a library that both
// link this static library each keep their own descriptors and controllers.
namespace gpib {
namespace [[gnu::visibility("hidden")]] detail {

inline std::string upper(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

inline std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

inline bool allDigits(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace detail
}  // namespace gpib
