#pragma once
// What the set-up readers share: folder texts and the report of a file that
// could not be read.
#include <string>

namespace trelwin {

struct TextReadResult;

// A folder as the readers keep it: separators normalized, a drive prefix
// dropped, ending in "/". An empty text is run-time error 5.
std::string FolderText(const std::string& text);

// Reports to the error log a file that was missing or unreadable; true when
// its lines can be read. A missing file gets the reader's classic line
// ("<name> file was not found.  Default values used. "); any other failure
// says what went wrong instead.
bool ReportUnreadable(const TextReadResult& file, const std::string& name);

}  // namespace trelwin
