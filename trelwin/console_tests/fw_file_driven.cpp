// Sub-test 9: a script of unit commands, reads with expected replies, waits
// and notes, whose results go to "FDCRT-out.txt" in the data folder.
#include "platform/runtime/error.h"
#include "platform/runtime/integers.h"
#include "platform/runtime/numtext.h"
#include "platform/runtime/strings.h"
#include "platform/runtime/val.h"
#include "trelwin/link/console_sink.h"
#include "trelwin/link/dumps.h"
#include "trelwin/link/readiness.h"
#include "trelwin/link/replies.h"
#include "trelwin/link/routing.h"
#include "trelwin/link/setup_file.h"
#include "trelwin/link/senders.h"
#include "trelwin/link/text_lines.h"
#include "trelwin/link/text_log.h"
#include "trelwin/link/utilities.h"
#include "trelwin/console_tests/firmware_run.h"
#include "trelwin/console_tests/firmware_validate.h"

#include <cmath>
#include <sstream>

namespace trelwin::fwtest {

namespace {

using rt::NumText;

constexpr const char* kOutputName = "FDCRT-out.txt";
constexpr double kLongestWaitSeconds = 86400;  // a day

class Script {
public:
    Script(FirmwareRun& run, TextLogFile& out) : run_(run), out_(out) {}

    // One line of the script; false at END or STOP.
    bool Step(const std::string& raw);

private:
    // Reads one reply (dumped first while HEXON is on); false when the last
    // command did not go out, so there is nothing of its own to read.
    bool Read();
    void ReadAny();
    void ReadAndCheck();
    void ReadUntil();
    void NotSent() {
        out_.WriteTextLine(" ****** COMMAND NOT SENT, NO REPLY TO READ ******    " + run_.CurrentCommand +
                           "    **************");
        run_.RunFailed = true;
    }
    std::string Fields() const {
        return NumText(run_.RespCode) + " / " + NumText(run_.RespType) + " / " + NumText(run_.RespValue) + " / ";
    }

    FirmwareRun& run_;
    TextLogFile& out_;
    bool hexDumpOn_ = false;
    bool showComments_ = false;
};

bool Script::Read() {
    run_.LastSent = Routing.TcpSent || Routing.GpibSent;
    if (!run_.LastSent) {
        NotSent();
        return false;
    }
    GetResponse();
    if (hexDumpOn_) {
        LetEventsRun();
        std::ostringstream dump;
        HexDmp2(Replies.ResponseString, Replies.ResponseLength, dump);
        out_.WriteText(dump.str());
    }
    run_.DecodeReply();
    return true;
}

void Script::ReadAny() {
    if (!Read()) return;
    out_.WriteTextLine(" Read-Any, with Resp Code, Resp Type, Resp Value of: " + Fields());
    LetEventsRun();
}

void Script::ReadAndCheck() {
    run_.Judged();
    if (!Read()) return;
    if (run_.RespCode == run_.ExpectedCode && run_.RespType == run_.ExpectedType &&
        run_.RespValue == run_.ExpectedValue) {
        out_.WriteTextLine(" Passed, with Resp Code, Resp Type, Resp Value of: " + Fields());
    } else {
        run_.RunFailed = true;
        if (run_.RespCode != run_.ExpectedCode)
            out_.WriteTextLine(" ****** WRONG RESPONSE CODE  ******    Expected " + NumText(run_.ExpectedCode) +
                               " Actual = " + NumText(run_.RespCode) + "    **************");
        if (run_.RespType != run_.ExpectedType)
            out_.WriteTextLine(" ****** WRONG RESPONSE TYPE  ******    Expected " + NumText(run_.ExpectedType) +
                               " Actual = " + NumText(run_.RespType) + "    **************");
        if (run_.RespValue != run_.ExpectedValue)
            out_.WriteTextLine(" ****** WRONG RESPONSE VALUE ******    Expected " + NumText(run_.ExpectedValue) +
                               " Actual = " + NumText(run_.RespValue) + "    **************");
    }
    LetEventsRun();
}

// Reads until a reply matches; gives up after the configured number of
// replies rather than reading on for ever.
void Script::ReadUntil() {
    run_.Judged();
    run_.RespCode = run_.RespType = 0;
    run_.RespValue = 0;
    uint32_t reads = 0;
    while (run_.RespCode != run_.ExpectedCode || run_.RespType != run_.ExpectedType ||
           run_.RespValue != run_.ExpectedValue) {
        if (reads == FirmwareValidation.ReadUntilLimit) {
            out_.WriteTextLine(" ****** READ-UNTIL ENDED WITHOUT A MATCH AFTER " + NumText(static_cast<int64_t>(reads)) +
                               " REPLIES ******    **************");
            run_.RunFailed = true;
            return;
        }
        ++reads;
        if (!(Routing.TcpSent || Routing.GpibSent)) {
            NotSent();
            return;
        }
        ReadAny();
    }
}

bool Script::Step(const std::string& raw) {
    const std::string whole = rt::Trim(rt::UCase(raw));
    if (whole.empty()) return true;
    if (whole[0] == '\'') {
        if (showComments_) out_.WriteTextLine(whole);
        return true;
    }
    std::string rest = whole;
    const std::string keyword = NextWord(rest);
    auto is = [&keyword](std::initializer_list<const char*> forms) {
        for (const char* f : forms)
            if (keyword == f) return true;
        return false;
    };
    auto expectations = [&] {
        run_.ExpectedCode = rt::CInt(rt::Val(NextWord(rest)));
        run_.ExpectedType = rt::CInt(rt::Val(NextWord(rest)));
        run_.ExpectedValue = rt::Val(NextWord(rest));
    };

    if (is({"END", "END:", "STOP", "STOP:"})) return false;
    if (is({"SEND:"})) {
        run_.CurrentCommand = rest;
        run_.Send();
        out_.WriteTextLine(run_.CurrentCommand);
        LetEventsRun();
        ShowStatus(run_.CurrentCommand);
        LetEventsRun();
    } else if (is({"READ:"})) {
        expectations();
        ReadAndCheck();
    } else if (is({"N-READ", "N-READ:"})) {
        const int16_t n = rt::CInt(rt::Val(NextWord(rest)));
        for (int i = 0; i < n; ++i) {
            if (!(Routing.TcpSent || Routing.GpibSent)) {
                NotSent();
                break;
            }
            ReadAny();
        }
    } else if (is({"READ-UNTIL", "READ-UNTIL:"})) {
        expectations();
        ReadUntil();
    } else if (is({"WAIT", "WAIT:"})) {
        const double seconds = rt::Val(NextWord(rest));
        // A wait beyond a day (or no number at all, as 1E39 in single
        // precision) would hold the run for ever: the line fails instead.
        if (!std::isfinite(static_cast<float>(seconds)) || seconds > kLongestWaitSeconds) throw rt::RuntimeError(6);
        float t = static_cast<float>(seconds);
        if (t < 0) t = 5;
        WaitSeconds(t);
    } else if (is({"BLANK", "BLANK:"})) {
        out_.WriteTextLine();
    } else if (is({"PRINT", "PRINT:"})) {
        out_.WriteTextLine("'' " + rest);
    } else if (is({"RESYNC"})) {
        ResyncAll();
    } else if (is({"HEXON", "HEXON:"})) {
        hexDumpOn_ = true;
    } else if (is({"HEXOFF", "HEXOFF:"})) {
        hexDumpOn_ = false;
    } else if (is({"SHOWCOMMENTS", "SHOWCOMMENTS:"})) {
        showComments_ = NextWord(rest) != "OFF";
    } else {
        out_.WriteTextLine();
        out_.WriteTextLine(" **********  ERROR -- BAD COMMAND **** " + whole + " ******************** ");
        out_.WriteTextLine();
        run_.RunFailed = true;
    }
    return true;
}

}  // namespace

void FileDrivenTest(FirmwareRun& run, const std::string& scriptName) {
    const std::string name = rt::Trim(scriptName);
    if (name.empty()) {
        ConsoleReplace("ERROR\r\n FILE DRIVEN COMMAND RESPONSE TEST -- No Input File Specified");
        run.RunFailed = true;
        return;
    }
    const TextReadResult script = ReadTextLines(name);
    if (script.status != TextReadStatus::Ok) {
        ConsoleReplace("ERROR\r\n FILE DRIVEN COMMAND RESPONSE TEST -- Cannot read the input file " + name);
        run.RunFailed = true;
        return;
    }
    LetEventsRun();
    TextLogFile out;
    out.OpenFile(SystemSetup.BasePath + kOutputName, true);
    LetEventsRun();
    Script s(run, out);
    // A script may send several commands before it reads their replies
    // (N-READ); those replies are its own, not stale bytes to drop.
    const KeepWaitingReplies keep;
    try {
        for (const std::string& line : script.lines) {
            bool goOn = true;
            try {
                goOn = s.Step(line);
            } catch (const rt::RuntimeError& e) {
                // A number that does not fit its field: the line fails and the
                // script goes on, so the run still gets its verdict.
                out.WriteTextLine();
                out.WriteTextLine(" **********  ERROR -- " + e.description() + " **** " + rt::Trim(line) +
                                  " ******************** ");
                out.WriteTextLine();
                run.RunFailed = true;
                ++run.ChecksJudged;
            }
            LetEventsRun();
            if (!goOn) break;
        }
    } catch (...) {
        // The command whose reply was awaited got no verdict line: the early
        // end stands in its place, with why.
        out.WriteTextLine();
        out.WriteTextLine(" ****** TEST ENDED EARLY - " + EarlyEndReason(std::current_exception()) + " ******    " +
                          run.CurrentCommand);
        out.CloseFile();
        throw;
    }
    LetEventsRun();
    out.CloseFile();
    LetEventsRun();
}

}  // namespace trelwin::fwtest
