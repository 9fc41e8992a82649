#pragma once
// The program's error log "VokError.txt" in the program folder: a text file
// that is only ever appended to. The file readers write one-line entries;
// error handlers write four-line entries through LogError.
#include <string>
#include <vector>

namespace trelwin {
namespace ErrorLog {

struct ErrorLogTables {
    // Full name of the error log, worked out on first use and kept for the run.
    std::string KeptName;

    void reset() { *this = ErrorLogTables(); }
};

extern ErrorLogTables State;

// The full name of the error log: an existing file of that name in the
// program folder (any letter case), else a new one named "VokError.txt".
std::string ErrorLogFileName();

// Appends an entry of four lines: date, time and message in print zones; the
// number and the description of the error being reported, each at column 29;
// an empty line. Failures of the log itself are ignored.
void LogError(const std::string& message, long errNumber, const std::string& errDescription);

// Appends one line whose items stand in print zones of 14 columns, the first
// item at column 1. Failures are ignored.
void AppendEntry(const std::vector<std::string>& items);

// A one-line reader entry: today's date, the time, then the given items, in
// print zones.
void AppendDatedEntry(const std::vector<std::string>& items);

}  // namespace ErrorLog
}  // namespace trelwin
