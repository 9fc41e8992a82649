/*
 * Appends entries to a text log in the program folder, with their items laid out in print zones.
 * Each writer asks ErrorLogFileName for the target, which looks the name up once and keeps it in
 * State. AppendDatedEntry puts date and time in front and passes on to AppendEntry, while LogError
 * builds its whole entry first and appends it with a single call.
 */
#include "trelwin/link/error_log.h"

#include "platform/runtime/format.h"
#include "platform/runtime/numtext.h"
#include "platform/runtime/printzone.h"
#include "platform/system/clock.h"
#include "platform/system/files.h"
#include "platform/system/host.h"
#include "trelwin/link/text_lines.h"

namespace trelwin {
namespace ErrorLog {

ErrorLogTables State;

namespace {

const char* const kErrorLogName = "VokError.txt";

std::string Zoned(const std::vector<std::string>& items) {
    rt::PrintLine line;
    for (const std::string& item : items) line.add(item);
    return line.str();
}

// A text two print zones in (column 29).
std::string Indented(const std::string& text) {
    return rt::PrintLine().nextZone().nextZone().append(text).str();
}

}  // namespace

std::string ErrorLogFileName() {
    // An empty KeptName means not looked up yet; after State.reset() the next call searches the
    // folder again.
    if (State.KeptName.empty()) {
        const std::string path = sys::PathJoin(sys::ProgramFolder(), kErrorLogName);
        State.KeptName = sys::FindCaseInsensitive(path).value_or(path);
    }
    return State.KeptName;
}

void AppendEntry(const std::vector<std::string>& items) {
    AppendTextLine(ErrorLogFileName(), Zoned(items));
}

void AppendDatedEntry(const std::vector<std::string>& items) {
    const std::tm now = sys::clock().localTime();
    std::vector<std::string> all{rt::DateText(now), rt::TimeText(now)};
    all.insert(all.end(), items.begin(), items.end());
    AppendEntry(all);
}

void LogError(const std::string& message, long errNumber, const std::string& errDescription) {
    const std::tm now = sys::clock().localTime();
    const std::string name = ErrorLogFileName();
    // AppendTextLine adds a line end of its own, so the CR LF closing this text yields the empty
    // fourth line.
    const std::string entry =
        Zoned({rt::DateText(now), rt::TimeText(now), message}) + "\r\n" +
        Indented("System Reports Error: " + rt::PlainText(static_cast<int64_t>(errNumber))) + "\r\n" +
        Indented(errDescription) + "\r\n";
    AppendTextLine(name, entry);
}

}  // namespace ErrorLog
}  // namespace trelwin
