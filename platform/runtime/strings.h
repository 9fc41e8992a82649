#pragma once
// The classic string helpers, on byte strings (one byte per character,
// Latin-1). Positions are 1-based; an argument out of its range raises
// run-time error 5 where the classic runtime raises it.
#include <cstdint>
#include <string>
#include <string_view>

namespace rt {

// Characters from start (1-based) on, len of them (-1: to the end). start
// beyond the end gives ""; start < 1 or len < -1 raises error 5.
std::string Mid(std::string_view s, int64_t start, int64_t len = -1);
// The first / last n characters (all of s when n exceeds it); n < 0 raises 5.
std::string Left(std::string_view s, int64_t n);
std::string Right(std::string_view s, int64_t n);

// Position (1-based) of needle in hay at or after start, 0 when not found or
// when hay is empty or start lies more than one past its end. An empty needle
// is found at start. start < 1 raises error 5.
int64_t InStr(int64_t start, std::string_view hay, std::string_view needle);
inline int64_t InStr(std::string_view hay, std::string_view needle) { return InStr(1, hay, needle); }

// Letter case of ASCII and Latin-1 letters.
std::string UCase(std::string_view s);
std::string LCase(std::string_view s);
// Letter case of A-Z only: names, keys and keywords, which compare without
// regard to case whatever bytes they hold beside their letters.
inline std::string AsciiUpper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return out;
}
inline std::string AsciiLower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return out;
}

// Blanks (and only blanks) removed from the front, the back, or both.
std::string LTrim(std::string_view s);
std::string RTrim(std::string_view s);
std::string Trim(std::string_view s);

// n blanks; n copies of ch. n < 0 raises error 5.
std::string Space(int64_t n);
std::string StrRepeat(int64_t n, char ch);

// s with blanks in front up to width characters (never shortened): a field
// right-aligned in width characters.
std::string PadLeft(std::string_view s, size_t width);

// Upper-case hexadecimal digits of v; a negative value as its 32-bit two's
// complement (-1 gives "FFFFFFFF"). A value outside the 32-bit signed range
// raises error 6.
std::string Hex(int64_t v);

// The character of code n (0 to 255, else error 5); the code of the first
// character of s (error 5 when s is empty).
std::string Chr(int n);
int Asc(std::string_view s);

}  // namespace rt
