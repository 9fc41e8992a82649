/*
 * Parses comma-separated fields and number words, builds paths of files to write, and waits for a
 * chosen reply code from a unit. The number helpers build on each other: WholeOf rounds what
 * NumberOf returns, and both turn bad input into 0 instead of raising. ExchangeAwaiting does
 * raise, so its callers must expect FunctionAborted.
 */
#include "trelwin/calunit/calunit_records.h"

#include "platform/runtime/error.h"
#include "platform/runtime/integers.h"
#include "platform/runtime/val.h"
#include "platform/system/files.h"
#include "trelwin/calunit/reduction_run.h"
#include "trelwin/calunit/unit_steps.h"
#include "trelwin/link/link_settings.h"
#include "trelwin/link/packets.h"
#include "trelwin/link/replies.h"

namespace trelwin::calunit {

// An empty line yields one empty field, and a trailing comma adds an empty last one: "1," gives
// "1" and "". Blanks after an unquoted field stay in it.
std::vector<std::string> LineFields(const std::string& line) {
    std::vector<std::string> out;
    std::size_t i = 0;
    const std::size_t n = line.size();
    for (;;) {
        while (i < n && (line[i] == ' ' || line[i] == '\t')) ++i;
        std::string field;
        if (i < n && line[i] == '"') {
            // Without a closing quote the field takes the rest of the line.
            const std::size_t close = line.find('"', i + 1);
            field = line.substr(i + 1, close == std::string::npos ? std::string::npos : close - i - 1);
            i = close == std::string::npos ? n : close + 1;
            // What follows the closing quote up to the comma belongs to no field.
            const std::size_t comma = line.find(',', i);
            i = comma == std::string::npos ? n : comma;
        } else {
            const std::size_t comma = line.find(',', i);
            field = line.substr(i, comma == std::string::npos ? std::string::npos : comma - i);
            i = comma == std::string::npos ? n : comma;
        }
        out.push_back(field);
        if (i >= n) break;
        ++i;  // past the comma
    }
    return out;
}

double NumberOf(const std::string& word) {
    try {
        return rt::Val(word);
    } catch (const rt::RuntimeError&) {
        return 0;
    }
}

int16_t WholeOf(const std::string& word) {
    const double v = rt::RoundHalfEven(NumberOf(word));
    // The range is tested after rounding: 32767.5 becomes 32768 and returns 0, while 32767.4
    // returns 32767.
    return v >= -32768 && v <= 32767 ? static_cast<int16_t>(v) : int16_t{0};
}

std::string PathForWriting(const std::string& path) {
    if (auto found = sys::FindCaseInsensitive(path)) return *found;
    const std::string normal = sys::NormalizePath(path);
    const std::string folder = sys::FolderPart(normal);
    if (folder.empty()) return normal;
    if (auto dir = sys::FindCaseInsensitive(folder)) return sys::PathJoin(*dir, sys::FileNamePart(normal));
    return normal;
}

// The sign position is dropped, so 99 and -99 name the same file.
std::string SetupPathForCrs(const std::string& basePath, int16_t crs) {
    const std::string text = num(crs);
    return basePath + "SETUP" + text.substr(1) + ".DAT";
}

void ExchangeAwaiting(const std::string& command, int code) {
    Exchange(command);
    // The header is tested before each read, so a first reply with the right code costs no further
    // read.
    for (int reads = 0; static_cast<int>(ReplyHeader(1)) != code; ++reads) {
        if (reads >= kMaxAwaitedReads)
            throw FunctionAborted("no reply " + std::to_string(code) + " to " + command);
        GetResponse();
        DecodePacket();
    }
}

}  // namespace trelwin::calunit
