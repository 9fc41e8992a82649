/*
 * Splits text into words and does small jobs on strings and paths. Words are cut from a view that
 * shrinks from the front; the string form runs the same cut, then erases what was consumed.
 * Nothing is kept between calls, so the caller's text itself records how far reading has come.
 */
#include "trelwin/link/words.h"

#include "platform/runtime/error.h"
#include "platform/runtime/integers.h"
#include "platform/runtime/val.h"
#include "platform/system/files.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace trelwin {

namespace {

bool IsSeparator(char c) { return c == '\r' || c == '\t' || c == ',' || c == ' '; }

// Wider than the separators: NUL and parentheses are skipped before a word but do not end one, so
// "(12) 5" gives "12)".
bool IsStripped(char c) {
    return c == '\r' || c == '\t' || c == '\0' || c == '(' || c == ')' || c == ',' || c == ' ';
}

// These routines count lengths and positions in 16-bit integers, like every
// command-line field of the program; a text longer than 32767 characters is
// an overflow (error 6) rather than being worked on with a wrapped count.
void CheckLength16(std::size_t n) {
    if (n > static_cast<std::size_t>(std::numeric_limits<int16_t>::max())) throw rt::RuntimeError(6);
}

}  // namespace

int16_t WordNumber(const std::string& word) { return rt::CInt(rt::Val(word)); }

std::string ShowControls(std::string_view text) {
    static const char* const kHex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        // Where char is signed, bytes from 128 up would be negative and index outside kHex; as
        // unsigned they pass unchanged, while byte 10 becomes <0A>.
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 32 && c != 127) {
            out += ch;
            continue;
        }
        out += '<';
        out += kHex[c >> 4];
        out += kHex[c & 15];
        out += '>';
    }
    return out;
}

std::string StripLeading(std::string text) {
    std::size_t i = 0;
    while (i < text.size() && IsStripped(text[i])) ++i;
    text.erase(0, i);
    return text;
}

std::string_view NextToken(std::string_view& rest) {
    std::size_t start = 0;
    while (start < rest.size() && IsStripped(rest[start])) ++start;
    std::size_t pos = start;
    while (pos < rest.size() && !IsSeparator(rest[pos])) ++pos;
    const std::string_view token = rest.substr(start, pos - start);
    rest = pos < rest.size() ? rest.substr(pos + 1) : std::string_view();
    return token;
}

void GetToken(std::string& line, std::string& token) {
    std::string_view rest(line);
    token = NextToken(rest);
    // What is left is a tail of line, so the size difference is the count consumed. The token must
    // be copied before this erase, which changes the characters its view points to.
    line.erase(0, line.size() - rest.size());
}

void FixMinusSigns(std::string& text) {
    CheckLength16(text.size());
    for (;;) {
        const std::size_t p = text.find("- ");
        if (p == std::string::npos) break;
        // Each swap moves a minus one place right, so the loop ends: "-  5" becomes " - 5", then "
        // -5".
        text[p] = ' ';
        text[p + 1] = '-';
    }
}

void PadRight(std::string& text, int width) {
    if (width <= 0) return;
    while (static_cast<int>(text.size()) < width) {
        text += ' ';
        CheckLength16(text.size());
    }
}

bool DirFileExists(const std::string& path) { return sys::DirFirstMatch(path, false).has_value(); }

bool DirFolderExists(std::string& folder) {
    // An empty folder becomes "/", so the root is searched.
    if (folder.empty() || (folder.back() != '\\' && folder.back() != '/')) folder += '/';
    return sys::DirFirstMatch(folder + "*.*", true).has_value();
}

}  // namespace trelwin
