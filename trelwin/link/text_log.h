#pragma once
// Text log files: the session log, the data log and the result files of the
// test routines. One TextLogFile is one file on disk, written as plain lines,
// plain texts or comma-joined rows (bytes as they stand, lines end in CR LF).
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace trelwin {

// One value of a WriteItems row, turned into text as the program turns any
// value into text: numbers without a leading blank (2.5 gives "2.5"),
// Booleans as "True"/"False", texts as they are.
class LogItem {
public:
    LogItem(const std::string& s) : text_(s) {}
    LogItem(const char* s) : text_(s ? s : "") {}
    LogItem(bool b) : text_(b ? "True" : "False") {}
    LogItem(int v) : text_(std::to_string(v)) {}
    LogItem(long v) : text_(std::to_string(v)) {}
    LogItem(long long v) : text_(std::to_string(v)) {}
    LogItem(unsigned v) : text_(std::to_string(v)) {}
    LogItem(float v);
    LogItem(double v);
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

// The text the program gives a double (up to 15 significant digits, no
// trailing zeros, exponent form only for very large or very small values).
std::string GeneralNumberText(double v, int significantDigits = 15);

class TextLogFile {
public:
    // Closed, named by a fresh temporary file name.
    TextLogFile();
    ~TextLogFile();
    TextLogFile(const TextLogFile&) = delete;
    TextLogFile& operator=(const TextLogFile&) = delete;

    void CloseFile();
    // Closes, then deletes the named file when it exists (read-only too).
    void DeleteFile();
    bool FileIsOpen() const { return stream_ != nullptr; }
    const std::string& FileName() const { return fileName_; }
    // An open stream stays open on the old file.
    void FileName(const std::string& name) { fileName_ = name; }
    // A new path in the temporary folder (no file is made): folder, a fresh
    // temporary name, ".TXT".
    std::string GetTempFileName() const;
    // Opens the file (created when missing): at its end when append, else
    // emptied. fileName, when given, becomes the object's file name first.
    // A file that cannot be opened raises run-time error 75.
    void OpenFile(const std::optional<std::string>& fileName, bool append);
    void OpenFile(bool append) { OpenFile(std::nullopt, append); }
    // Part of a comma-separated row, no line end: a leading "," when the row
    // already holds items.
    void WriteItems(std::initializer_list<LogItem> items);
    void WriteItems(const std::vector<LogItem>& items);
    // A whole row in one write: the bytes WriteItems(items) followed by
    // WriteTextLine() give.
    void WriteItemsLine(const std::vector<LogItem>& items);
    void WriteText(const std::string& text);
    void WriteTextLine(const std::string& text = "");

    // The open stream's line number (1 for a fresh stream), 0 when closed.
    int32_t Line() const { return stream_ ? line_ : 0; }

private:
    // A write to a closed log opens it at its end: nothing already logged is
    // ever emptied by a late write.
    void EnsureOpen();
    void Put(const std::string& text);
    // The text WriteItems writes for items: a leading "," when the row
    // already holds items, then the items joined with ",".
    std::string ItemsText(const std::vector<LogItem>& items) const;

    std::string fileName_;
    std::FILE* stream_ = nullptr;
    int32_t line_ = 1;
    int32_t itemsLine_ = 0;
};

// The logs every console-printing routine mirrors to, and the switch.
struct TextLogTables {
    std::shared_ptr<TextLogFile> SessionLog;  // the session log (.LOG)
    std::shared_ptr<TextLogFile> DataLog;     // the data rows (.CSV)
    bool LogEnabled = false;

    // Closes both logs and forgets them.
    void reset();
};

extern TextLogTables TextLogs;

// Creates the two log objects with their start-up names in the program
// folder ("JXTLOG.TXT", "OSTREL.CSV"); neither file is opened.
void CreateStartupLogs(const std::string& programFolder);

// Writes line to the session log when logging is on (the console mirror).
void SessionLogLine(const std::string& line);
// The same without a line end.
void SessionLogText(const std::string& text);

// The LOG keyword: words are what followed LOG on the line.
//  LOG ON [name]  logging on; both logs opened (appending unless NOAPPEND)
//                 as <folder>/<name>.LOG and .CSV; the fast-log base moves
//                 to the same folder.
//  LOG, LOG OFF   logging off; both logs closed.
void SetLogging(std::string words);

}  // namespace trelwin
