#pragma once
// Line-by-line reading of the program's small text files and one-line appends
// to its logs. Lines end in CR LF, CR or LF; the terminator is not part of the
// line.
#include <string>
#include <vector>

namespace trelwin {

enum class TextReadStatus {
    Ok,        // lines holds every line of the file
    NotFound,  // no file of that name (in any letter case)
    Failed,    // the file exists but could not be opened or read
};

struct TextReadResult {
    TextReadStatus status = TextReadStatus::NotFound;
    std::string path;               // the file found (empty when none)
    std::string error;              // the system's text for a failure
    std::vector<std::string> lines;
};

// Reads the whole file named path (found without regard to letter case).
TextReadResult ReadTextLines(const std::string& path);

// Splits text into lines as ReadTextLines does.
std::vector<std::string> SplitTextLines(const std::string& text);

// Appends text followed by CR LF to the file named path, creating it when
// missing. The file is found without regard to letter case; a new one takes
// the name as given. False when the file cannot be opened or written.
bool AppendTextLine(const std::string& path, const std::string& text);

}  // namespace trelwin
