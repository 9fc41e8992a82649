/*
 * Turns values into log text and writes them to text files, line by line or as comma-joined rows.
 * The write methods open a closed file for appending and then pass through Put, which counts line
 * feeds; that count tells ItemsText whether the current line already holds items and needs a
 * leading comma. SetLogging names, opens and closes the two global logs, while SessionLogLine and
 * SessionLogText write only when the shared switch is on.
 */
#include "trelwin/link/text_log.h"

#include "platform/runtime/error.h"
#include "platform/system/events.h"
#include "platform/system/files.h"
#include "trelwin/link/console_sink.h"
#include "trelwin/link/fast_log.h"
#include "trelwin/link/log_context.h"
#include "trelwin/link/words.h"
#include "platform/runtime/cnumbers.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>
#include "platform/runtime/strings.h"

namespace trelwin {

TextLogTables TextLogs;

// ---- values as text ----

std::string GeneralNumberText(double v, int digits) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v < 0 ? "-Inf" : "Inf";
    if (v == 0) return "0";
    char buf[64];
    const double mag = std::fabs(v);
    // At 15 digits, 1e14 is still written in full, while 1e15 becomes "1E+15".
    const bool exponent = mag >= std::pow(10.0, digits) || mag < 1e-15;
    if (!exponent) {
        // Fixed notation with the significant digits asked for, trailing zeros cut.
        const int intDigits = static_cast<int>(std::floor(std::log10(mag))) + 1;
        // 1234.5678 at 15 digits has 4 before the point and gets 11 decimals. Below 1 the count is
        // zero or negative: 0.05 gives -1, hence 16 decimals, which still show 15 significant
        // digits.
        const int decimals = std::clamp(digits - intDigits, 0, 330);
        rt::CFormat(buf, sizeof buf, "%.*f", decimals, v);
        std::string s(buf);
        // With no decimals, as for 1e14 at 15 digits, there is no point and the zeros belong to
        // the number, so they must stay.
        if (s.find('.') != std::string::npos) {
            while (!s.empty() && s.back() == '0') s.pop_back();
            if (!s.empty() && s.back() == '.') s.pop_back();
        }
        return s;
    }
    // One digit stands before the point, so digits - 1 follow it: 1e20 is first
    // "1.00000000000000E+20" and ends as "1E+20".
    rt::CFormat(buf, sizeof buf, "%.*E", digits - 1, v);
    std::string s(buf);
    // Mantissa without trailing zeros; exponent with its sign, no padding.
    const std::size_t e = s.find('E');
    std::string mant = s.substr(0, e), ex = s.substr(e + 1);
    if (mant.find('.') != std::string::npos) {
        while (mant.back() == '0') mant.pop_back();
        if (mant.back() == '.') mant.pop_back();
    }
    const char sign = ex[0];
    // C pads the exponent to two digits; "07" becomes "7", but the last digit is kept.
    std::string digitsPart = ex.substr(1);
    while (digitsPart.size() > 1 && digitsPart[0] == '0') digitsPart.erase(0, 1);
    return mant + "E" + sign + digitsPart;
}

// Seven digits hide the error of widening a float: 0.1f is about 0.100000001490116 as a double and
// must read "0.1".
LogItem::LogItem(float v) : text_(GeneralNumberText(v, 7)) {}
LogItem::LogItem(double v) : text_(GeneralNumberText(v, 15)) {}

// ---- TextLogFile ----

TextLogFile::TextLogFile() : fileName_(GetTempFileName()) {}

TextLogFile::~TextLogFile() { CloseFile(); }

void TextLogFile::CloseFile() {
    if (stream_) {
        std::fclose(stream_);
        stream_ = nullptr;
    }
}

void TextLogFile::DeleteFile() {
    CloseFile();
    if (auto found = sys::FindCaseInsensitive(sys::NormalizePath(fileName_))) {
        struct stat st {};
        // Only a regular file is removed; a folder or device of that name stays.
        if (::stat(found->c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            // A read-only file goes too: removal needs the folder's permission, not the file's.
            ::unlink(found->c_str());
        }
    }
}

std::string TextLogFile::GetTempFileName() const {
    return sys::PathJoin(sys::TempFolder(), sys::TempName() + ".TXT");
}

namespace {

// The path to open for name: an existing file whatever the case of its name;
// a new file in the existing folder (found whatever its case) under the name
// as given.
std::string PathForWriting(const std::string& name) {
    const std::string path = sys::NormalizePath(name);
    if (auto found = sys::FindCaseInsensitive(path)) return *found;
    const std::string folder = sys::FolderPart(path);
    const std::string leaf = sys::FileNamePart(path);
    if (folder.empty()) return path;
    if (auto dir = sys::FindCaseInsensitive(folder)) return sys::PathJoin(*dir, leaf);
    // With no matching folder the path stays as it is, and fopen in OpenFile decides whether it
    // can be used.
    return path;
}

}  // namespace

void TextLogFile::OpenFile(const std::optional<std::string>& fileName, bool append) {
    if (fileName) fileName_ = *fileName;
    // Closing comes before opening, so a failed open leaves the object closed, with the new name
    // already set.
    CloseFile();
    if (fileName_.empty()) fileName_ = GetTempFileName();
    std::FILE* f = std::fopen(PathForWriting(fileName_).c_str(), append ? "ab" : "wb");
    if (!f) throw rt::RuntimeError(75);
    stream_ = f;
    line_ = 1;
}

void TextLogFile::EnsureOpen() {
    if (!stream_) OpenFile(std::nullopt, true);
}

void TextLogFile::Put(const std::string& text) {
    // Every write is flushed (the logs are written line by line, never in bulk).
    WriteLogBytes(stream_, text.data(), text.size());
    // One text may hold several line ends or none; a lone CR does not count.
    line_ += static_cast<int32_t>(std::count(text.begin(), text.end(), '\n'));
}

void TextLogFile::WriteText(const std::string& text) {
    EnsureOpen();
    Put(text);
}

void TextLogFile::WriteTextLine(const std::string& text) {
    EnsureOpen();
    Put(text + "\r\n");
}

void TextLogFile::WriteItems(std::initializer_list<LogItem> items) {
    WriteItems(std::vector<LogItem>(items));
}

std::string TextLogFile::ItemsText(const std::vector<LogItem>& items) const {
    std::string text = itemsLine_ == line_ ? "," : "";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) text += ',';
        text += items[i].text();
    }
    return text;
}

void TextLogFile::WriteItems(const std::vector<LogItem>& items) {
    EnsureOpen();
    Put(ItemsText(items));
    // Read after Put, because an item holding a line feed moves line_ on.
    itemsLine_ = line_;
}

void TextLogFile::WriteItemsLine(const std::vector<LogItem>& items) {
    EnsureOpen();
    Put(ItemsText(items) + "\r\n");
    // As WriteItems followed by WriteTextLine leaves it: the row's own line.
    itemsLine_ = line_ - 1;
}

// ---- the two program logs ----

void TextLogTables::reset() {
    // Closed explicitly, since another holder of the shared pointer would keep the stream open.
    if (SessionLog) SessionLog->CloseFile();
    if (DataLog) DataLog->CloseFile();
    SessionLog.reset();
    DataLog.reset();
    LogEnabled = false;
}

void CreateStartupLogs(const std::string& programFolder) {
    TextLogs.SessionLog = std::make_shared<TextLogFile>();
    TextLogs.SessionLog->FileName(sys::PathJoin(programFolder, "JXTLOG.TXT"));
    TextLogs.DataLog = std::make_shared<TextLogFile>();
    TextLogs.DataLog->FileName(sys::PathJoin(programFolder, "OSTREL.CSV"));
}

void SessionLogLine(const std::string& line) {
    if (TextLogs.LogEnabled && TextLogs.SessionLog) TextLogs.SessionLog->WriteTextLine(line);
}

void SessionLogText(const std::string& text) {
    if (TextLogs.LogEnabled && TextLogs.SessionLog) TextLogs.SessionLog->WriteText(text);
}

namespace {

// A drive path ("C:..."), a network path ("\\host\...") or, on this system,
// a path from the root.
bool IsRootedLogName(const std::string& name) {
    if (name.size() >= 2 && (name.compare(0, 2, "\\\\") == 0 || name.compare(0, 2, "//") == 0)) return true;
    if (name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':') return true;
    return !name.empty() && (name[0] == '/' || name[0] == '\\');
}

}  // namespace

void SetLogging(std::string words) {
    // Both objects must exist from here on: the OFF branch and the code after it use them without
    // a null check.
    if (!TextLogs.SessionLog) TextLogs.SessionLog = std::make_shared<TextLogFile>();
    if (!TextLogs.DataLog) TextLogs.DataLog = std::make_shared<TextLogFile>();

    // The log name is raised to upper case too: "on run7" makes RUN7.LOG.
    words = rt::AsciiUpper(words);
    std::string first;
    GetToken(words, first);
    // Any first word beginning with ON switches logging on, "ONCE" included; "O" or no word
    // switches it off.
    if (first.size() < 2 || first.compare(0, 2, "ON") != 0) {
        TextLogs.LogEnabled = false;
        TextLogs.SessionLog->CloseFile();
        TextLogs.DataLog->CloseFile();
        return;
    }
    TextLogs.LogEnabled = true;
    std::string logName;
    GetToken(words, logName);

    std::string folder, name;
    if (logName.empty()) {
        folder = LogBasePath();
        name = "RBXLOG";
    } else if (!IsRootedLogName(logName)) {
        folder = LogBasePath();
        // The name may carry a folder of its own: "SUB\RUN7" stays whole, and the folder check
        // below sees only the base folder.
        name = logName;
    } else {
        const std::string path = sys::NormalizePath(logName);
        folder = sys::FolderPart(path);
        if (folder.empty()) folder = "/";
        name = sys::FileNamePart(path);
    }

    if (!sys::FolderExists(folder)) {
        std::string notice = "Log file folder [" + folder + "] does not exist.";
        folder = sys::TempFolder();
        notice += "\r\nLog file folder [" + folder + "] will be used instead.";
        ConsolePrint(notice);
    } else if (auto found = sys::FindCaseInsensitive(sys::NormalizePath(folder))) {
        // Takes the spelling found on disk, so that the logs and the fast-log base share one
        // folder.
        folder = *found;
    }

    // The extension is added, never exchanged: RUN7.TXT gives RUN7.TXT.LOG. Naming leaves a stream
    // from an earlier LOG ON open; OpenFile below closes it.
    TextLogs.SessionLog->FileName(sys::PathJoin(folder, name + ".LOG"));
    TextLogs.DataLog->FileName(sys::PathJoin(folder, name + ".CSV"));
    const bool append = !LogNoAppend();
    try {
        TextLogs.SessionLog->OpenFile(std::nullopt, append);
        TextLogs.DataLog->OpenFile(std::nullopt, append);
    } catch (...) {
        // A log that cannot be opened is reported once, by the caller: with
        // logging left on, every line printed after it would fail again.
        TextLogs.LogEnabled = false;
        // The session log may be open already when the data log fails, so both are closed.
        TextLogs.SessionLog->CloseFile();
        TextLogs.DataLog->CloseFile();
        throw;
    }
    sys::doEvents(1);

    // Reached only once both logs are open; a failed open leaves the fast-log names as they were.
    FastLog.FastLogSuffix = std::to_string(FastLog.FastLogFileCounter);
    FastLog.FastLogFile = sys::PathJoin(folder, LogBaseFile() + "x");
    sys::doEvents(2);
}

}  // namespace trelwin
