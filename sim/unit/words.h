#pragma once
// How a simulated unit takes a command apart: its words, its numbers, the
// status byte its reply carries, and whether it starts with a given text.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/unit_commands.h"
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

// The first word of a command: up to a blank, tab or semicolon.
inline std::string FirstWord(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    const size_t e = s.find_first_of(" \t;", b);
    return s.substr(b, e == std::string::npos ? std::string::npos : e - b);
}

// The status byte a unit puts in its reply to (or refusal of) a command:
// the units' table (common/unit_commands.h).
inline uint8_t CommandCode(const std::string& cmd) { return unitcmd::ReplyCode(cmd); }

// Whether a command's text starts with text, both compared with their
// blanks squeezed to one ("SD1  111 -2" starts with "SD1 111"); an
// empty text starts nothing.
inline bool CommandStartsWith(const std::string& cmd, const std::string& text) {
    auto squeeze = [](const std::string& t) {
        std::string out;
        for (char ch : t) {
            if (ch == ' ' && (out.empty() || out.back() == ' ')) continue;
            out += ch;
        }
        return out;
    };
    const std::string prefix = squeeze(text);
    return !prefix.empty() && squeeze(cmd).compare(0, prefix.size(), prefix) == 0;
}

}  // namespace sim
