/*
 * Loads the user settings from a text file in the program folder into UserInfo, and the data
 * folder into SystemSetup.BasePath. ReadUserInfo sets the defaults, then passes the lines one by
 * one to Line, which takes off the keyword and stores what follows. A value that cannot be
 * converted or an index out of range raises a RuntimeError and stops the reading; an unknown
 * keyword or a refused base name is only logged. What was stored before a stop stays in force.
 */
#include "trelwin/link/user_info.h"

#include "platform/runtime/error.h"
#include "platform/runtime/integers.h"
#include "platform/runtime/val.h"
#include "platform/runtime/strings.h"
#include "platform/system/files.h"
#include "platform/system/host.h"
#include "trelwin/link/error_log.h"
#include "trelwin/link/reader_support.h"
#include "trelwin/link/setup_file.h"
#include "trelwin/link/text_lines.h"
#include "trelwin/link/words.h"

#include <cmath>
#include <limits>

namespace trelwin {

UserInfoTables UserInfo;

namespace {

const char* const kUserInfoFileName = "UserInfo.txt";

// A number stored into a single-precision field.
float Single(double v) {
    // Checked before the cast, since converting a double beyond the range of float is undefined:
    // 1e38 passes, 1e39 raises Overflow.
    if (std::fabs(v) > std::numeric_limits<float>::max()) throw rt::RuntimeError(rt::err::Overflow);
    return static_cast<float>(v);
}

// The index word of a set-up keyword: 0 to 4.
int SetupIndex(std::string& rest) {
    // Takes the index word off rest, so the caller's next NextWord gives the value. The range is
    // checked before a table is indexed: -1 and 5 both raise.
    const int16_t index = rt::CInt(rt::Val(NextWord(rest)));
    if (index < 0 || index >= kUserSetups) throw rt::RuntimeError(rt::err::SubscriptOutOfRange);
    return index;
}

// One line of the file.
void Line(const std::string& raw) {
    // The values are upper-cased along with the keyword, so "run7" is stored as "RUN7" and "true"
    // counts as TRUE. The log gets raw, the line as written.
    const std::string line = rt::Trim(rt::UCase(raw));
    if (line.empty()) return;
    std::string rest = line;
    const std::string keyword = NextWord(rest);
    rest = rt::Trim(StripLeading(rest));

    if (!keyword.empty() && keyword[0] == '\'') return;
    // END is skipped like a comment; the lines after it are still read.
    if (keyword == "END") return;
    if (keyword == "SETUP-NAME") {
        const int i = SetupIndex(rest);
        // Only one word is kept: "my setup" is stored as "MY".
        UserInfo.SetupName[i] = NextWord(rest);
        return;
    }
    if (keyword == "RATE-INDEX") {
        const int i = SetupIndex(rest);
        UserInfo.SetupRateIndex[i] = rt::CInt(rt::Val(NextWord(rest)));
        return;
    }
    if (keyword == "DATA-TIME") {
        const int i = SetupIndex(rest);
        UserInfo.SetupDataTime[i] = Single(rt::Val(NextWord(rest)));
        return;
    }
    if (keyword == "DATA-POINTS") {
        const int i = SetupIndex(rest);
        UserInfo.SetupDataPoints[i] = rt::CLng(rt::Val(NextWord(rest)));
        return;
    }
    if (keyword == "DO-TEMP") {
        const int i = SetupIndex(rest);
        UserInfo.SetupDoTemp[i] = rt::Val(NextWord(rest)) == 1.0;
        return;
    }
    if (keyword == "BASEPATH") {
        SystemSetup.BasePath = FolderText(rest);
        return;
    }
    if (keyword == "BASEFILE") {
        // The base name becomes part of every session and fast-log file name.
        if (!sys::IsSafeNameComponent(rest)) {
            ErrorLog::AppendDatedEntry({" Error in UserInfo.txt -- not a file name, ignored : ", raw});
            return;
        }
        UserInfo.BaseFile = rest;
        return;
    }
    if (keyword == "FILE-PER-QVS") {
        UserInfo.FilePerQVS = rest == "TRUE";
        return;
    }
    if (keyword == "FILE-PER-POINT") {
        UserInfo.FilePerPoint = rest == "TRUE";
        return;
    }
    if (keyword == "UNIT-INDEX") {
        UserInfo.UnitIndex = rt::CInt(rt::Val(rest));
        return;
    }
    if (keyword == "THERM-RATE") {
        // The reverse of the flags above: every word but BEST sets it, even an empty one. Only a
        // file without this keyword leaves the default false.
        UserInfo.ThermRateOne = rest != "BEST";
        return;
    }
    // Accepted without effect, so that they are not logged as errors.
    if (keyword == "INTERNAL-SPEED" || keyword == "LOGFILE" || keyword == "DATAFILE") return;

    ErrorLog::AppendDatedEntry({" Error in UserInfo.txt : ", raw});
}

}  // namespace

void ReadUserInfo() {
    const std::string folder = sys::ProgramFolder();
    // The defaults come before the file is opened, so they hold when it is missing or its reading
    // stops early.
    SystemSetup.BasePath = FolderText(folder);
    UserInfo.BaseFile = "Ostrel";
    UserInfo.FilePerQVS = false;
    UserInfo.FilePerPoint = false;
    UserInfo.ThermRateOne = false;

    const TextReadResult file = ReadTextLines(sys::PathJoin(folder, kUserInfoFileName));
    if (!ReportUnreadable(file, kUserInfoFileName)) return;
    for (const std::string& raw : file.lines) {
        try {
            Line(raw);
        } catch (const rt::RuntimeError& e) {
            // Ends the reading but not the start-up: the error goes to the log with the line that
            // caused it.
            ErrorLog::AppendDatedEntry(
                {" Error in UserInfo.txt -- " + e.description() + ". Reading stopped at : ", raw});
            return;
        }
    }
}

}  // namespace trelwin
