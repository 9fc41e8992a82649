#pragma once
// The word splitter every reader of the program uses, and the small text and
// file helpers around it: column formatting, control characters shown, and
// existence tests. At the foot of the link: it includes nothing of it.
#include <cstdint>
#include <string>
#include <string_view>

namespace trelwin {

// Takes the next word off the front of line (separators CR, tab, comma, blank)
// into token; line keeps the rest after the one separator that ended the word.
void GetToken(std::string& line, std::string& token);
// The same on a view: rest moves past the word and its separator, and nothing
// is copied, so that reading every word of a long line stays linear.
std::string_view NextToken(std::string_view& rest);
// A word's whole number as the program reads one: its leading value, rounded
// to 16 bits.
int16_t WordNumber(const std::string& word);
// GetToken's word as a value.
inline std::string NextWord(std::string& line) {
    std::string word;
    GetToken(line, word);
    return word;
}

// text with every control character (below 32, and 127) written as <hh>, so
// that what a peer sent never breaks a line of a trace, a log or a record.
std::string ShowControls(std::string_view text);

// text without its leading run of CR, tab, NUL, "(", ")", comma and blank.
std::string StripLeading(std::string text);

// Moves every minus sign that is followed by blanks to just before the next
// non-blank character; the length never changes.
void FixMinusSigns(std::string& text);

// Appends blanks until text is at least width characters long.
void PadRight(std::string& text, int width);

// True when a search for path (wildcards allowed) finds a normal file.
bool DirFileExists(const std::string& path);

// Adds the trailing folder separator to folder when it lacks one (in place,
// whatever the result); true when the folder holds any entry.
bool DirFolderExists(std::string& folder);

}  // namespace trelwin
