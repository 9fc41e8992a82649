/*
 * Provides 1-based string functions over byte strings by checking the arguments first, then
 * converting positions to 0-based offsets and returning new strings. Bad arguments raise a
 * RuntimeError before any text is built, while reaching past the end merely shortens the result.
 * Case mapping works byte by byte on fixed Latin-1 ranges, so it does not depend on the process
 * locale.
 */
#include "platform/runtime/strings.h"

#include <cstdio>

#include "platform/runtime/error.h"

namespace rt {

std::string Mid(std::string_view s, int64_t start, int64_t len) {
    if (start < 1 || len < -1) throw RuntimeError(err::InvalidCall);
    const auto from = static_cast<uint64_t>(start - 1);
    if (from >= s.size()) return {};
    std::string_view rest = s.substr(from);
    // A length of -1 skips this cut and keeps the whole rest, as does a length beyond it.
    if (len >= 0 && static_cast<uint64_t>(len) < rest.size()) rest = rest.substr(0, static_cast<size_t>(len));
    return std::string(rest);
}

std::string Left(std::string_view s, int64_t n) {
    if (n < 0) throw RuntimeError(err::InvalidCall);
    if (static_cast<uint64_t>(n) >= s.size()) return std::string(s);
    return std::string(s.substr(0, static_cast<size_t>(n)));
}

std::string Right(std::string_view s, int64_t n) {
    if (n < 0) throw RuntimeError(err::InvalidCall);
    if (static_cast<uint64_t>(n) >= s.size()) return std::string(s);
    return std::string(s.substr(s.size() - static_cast<size_t>(n)));
}

int64_t InStr(int64_t start, std::string_view hay, std::string_view needle) {
    if (start < 1) throw RuntimeError(err::InvalidCall);
    // Comes before the test for an empty needle, so an empty hay gives 0 even when both are empty.
    if (hay.empty()) return 0;
    const auto from = static_cast<uint64_t>(start - 1);
    // One past the end is let through: in "abc", an empty needle is found at 4 but not at 5.
    if (from > hay.size()) return 0;
    if (needle.empty()) return start;
    size_t at = hay.find(needle, static_cast<size_t>(from));
    return at == std::string_view::npos ? 0 : static_cast<int64_t>(at) + 1;
}

namespace {

unsigned char upper1(unsigned char c) {
    if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 32);
    // 0xF7 is the division sign, not a letter. 0xFF is left out because its capital does not exist
    // in Latin-1.
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<unsigned char>(c - 32);
    return c;
}

unsigned char lower1(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return static_cast<unsigned char>(c + 32);
    // 0xD7 is the multiplication sign and stays as it is.
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<unsigned char>(c + 32);
    return c;
}

}  // namespace

std::string UCase(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(upper1(static_cast<unsigned char>(c)));
    return out;
}

std::string LCase(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(lower1(static_cast<unsigned char>(c)));
    return out;
}

std::string LTrim(std::string_view s) {
    size_t i = s.find_first_not_of(' ');
    return i == std::string_view::npos ? std::string() : std::string(s.substr(i));
}

std::string RTrim(std::string_view s) {
    size_t i = s.find_last_not_of(' ');
    return i == std::string_view::npos ? std::string() : std::string(s.substr(0, i + 1));
}

std::string Trim(std::string_view s) { return LTrim(RTrim(s)); }

std::string Space(int64_t n) { return StrRepeat(n, ' '); }

std::string StrRepeat(int64_t n, char ch) {
    if (n < 0) throw RuntimeError(err::InvalidCall);
    return std::string(static_cast<size_t>(n), ch);
}

std::string PadLeft(std::string_view s, size_t width) {
    std::string out;
    // The test also keeps the unsigned subtraction from wrapping when s is longer than width.
    if (s.size() < width) out.assign(width - s.size(), ' ');
    out += s;
    return out;
}

std::string Hex(int64_t v) {
    if (v < INT32_MIN || v > INT32_MAX) throw RuntimeError(err::Overflow);
    char buf[16];
    // The unsigned cast yields the two's complement pattern: -32768 prints as FFFF8000.
    std::snprintf(buf, sizeof buf, "%X", static_cast<unsigned>(static_cast<uint32_t>(static_cast<int32_t>(v))));
    return buf;
}

std::string Chr(int n) {
    if (n < 0 || n > 255) throw RuntimeError(err::InvalidCall);
    // The explicit count makes code 0 a string of one byte, not an empty one.
    return std::string(1, static_cast<char>(static_cast<unsigned char>(n)));
}

int Asc(std::string_view s) {
    if (s.empty()) throw RuntimeError(err::InvalidCall);
    // Where char is signed, byte 0xFF would otherwise give -1 and not 255.
    return static_cast<unsigned char>(s[0]);
}

}  // namespace rt
