#pragma once
// How the simulated firmware takes a command apart.
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/cnumbers.h"

namespace sim {

// Separators of a command's words: blanks, line ends, commas and semicolons,
// and with kCommandSeparators the brackets of a scan definition too.
inline constexpr std::string_view kListSeparators = " \t\r\n,;";
inline constexpr std::string_view kCommandSeparators = " \t\r\n,();";

// The words of text between any of separators; no empty words.
inline std::vector<std::string> SplitWords(std::string_view text, std::string_view separators) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t from = text.find_first_not_of(separators, at);
        if (from == std::string_view::npos) break;
        const std::size_t to = text.find_first_of(separators, from);
        out.emplace_back(text.substr(from, to == std::string_view::npos ? std::string_view::npos : to - from));
        at = to;
    }
    return out;
}

// A whole word that is a number in the C locale's form; false for anything else.
inline bool RealWord(const std::string& w, double& out) {
    if (w.empty()) return false;
    char* end = nullptr;
    out = rt::CStrtod(w.c_str(), &end);
    return *end == '\0';
}

}  // namespace sim
