/*
 * Runs the FW-TEST console command: it picks the sub-tests by selector, sends their commands to
 * the unit, judges the replies and records everything in the result file. The sub-tests share one
 * FirmwareRun, which holds the current command, the expected and received reply fields, whether
 * the last command went out, and the verdict so far. A check goes from Send through reading and
 * decoding to Judge, which writes one line. The file has to be open before the first line is
 * written, and the verdict comes last, also when an exception ends the run.
 */
#include "trelwin/console_tests/firmware_run.h"

#include "platform/runtime/error.h"
#include "platform/runtime/format.h"
#include "platform/runtime/integers.h"
#include "platform/runtime/numtext.h"
#include "platform/runtime/strings.h"
#include "platform/runtime/val.h"
#include "platform/system/clock.h"
#include "platform/system/events.h"
#include "platform/ui/ui.h"
#include "trelwin/console/macro_host.h"
#include "trelwin/link/console_sink.h"
#include "trelwin/link/link_settings.h"
#include "trelwin/link/packets.h"
#include "trelwin/link/replies.h"
#include "trelwin/link/routing.h"
#include "trelwin/link/utilities.h"
#include "trelwin/console_tests/firmware_validate.h"

namespace trelwin {

FirmwareValidationSettings FirmwareValidation;

namespace fwtest {

using rt::NumText;

void LetEventsRun() { sys::doEvents(); }

// Turns a caught exception into words by throwing it again and sorting it by type. The pointer
// must not be null, since rethrowing a null one is undefined; the caller passes current_exception
// from inside its handler.
std::string EarlyEndReason(const std::exception_ptr& ended) {
    try {
        std::rethrow_exception(ended);
    } catch (const FunctionAborted& e) {
        return e.what();
    } catch (const ProgramEndRequested&) {
        return "the program is ending";
    } catch (const rt::RuntimeError& e) {
        return "error " + rt::PlainText(e.number()) + " " + e.what();
    } catch (...) {
        return "an unexpected error";
    }
}

void SayEarlyEndSent(const std::string& sent, const std::string& what) {
    ConsolePrint(" Firmware Test ended early: " + sent + " sent to " + what + " ");
}

void ShowStatus(const std::string& text) { Host().SetStatusText(text); }

FirmwareRun::FirmwareRun() { result_.FileName(kResultFile); }

// The file is closed before the check, so a cancelled run has no open file, and the handler in
// Do_Firmware_validate sees that and writes no record. OK goes on to open the file even though it
// was missing.
void FirmwareRun::ReopenResultFile() {
    result_.CloseFile();
    LetEventsRun();
    if (!DirFileExists(kResultFile)) {
        const std::string text = std::string(" Firmware Test File is missing : ") + kResultFile + "\r\n\r\n" +
                                 " To Continue, click on OK " + "\r\n" + " To QUIT NOT click on CANCEL";
        // Cancel ends this run and returns to the console; the program goes on.
        if (ui::MsgBox(text, ui::Buttons::OKCancel) == ui::Answer::Cancel)
            throw FunctionAborted("firmware test cancelled");
    }
    result_.OpenFile(true);
    LetEventsRun();
}

void FirmwareRun::HeadLines(const std::string& text) {
    // The time is read once, so the date and the time on the line belong to the same moment.
    const std::tm now = sys::clock().localTime();
    Line();
    Line(text + rt::DateText(now) + "  " + rt::TimeText(now));
    Line();
}

// LastSent decides whether later reads wait for a reply at all, so a command that is to be judged
// has to go out through here.
bool FirmwareRun::Send() {
    SendCmd(CurrentCommand);
    LastSent = Routing.TcpSent || Routing.GpibSent;
    return LastSent;
}

void FirmwareRun::TakeReplyFields(bool wholePacket) {
    if (wholePacket) DecodePacket();
    else DecodeHeader();
    const auto& h = Packets.Header;
    RespCode = rt::CInt(h[1]);
    RespType = rt::CInt(h[2]);
    RespLength = rt::CInt(h[3]);
    // The value is kept as a double and later compared exactly, so a single such as 0.1 arrives
    // with its widened digits.
    RespValue = static_cast<double>(h[4]);
}

void FirmwareRun::ReadAndDecode() {
    if (!LastSent) {
        // No reply belongs to a command that did not go out: nothing is read,
        // and nothing of an older packet is taken for its answer.
        for (int i = 1; i <= 19; ++i) Packets.Header[static_cast<std::size_t>(i)] = 0;
        RespCode = RespType = RespLength = 0;
        RespValue = 0;
        return;
    }
    GetResponse();
    TakeReplyFields(true);
}

void FirmwareRun::ReadAndDecodeHeader() {
    // An unsent command needs the same clearing whether the whole packet or only the header was
    // wanted, and ReadAndDecode reads nothing in that case.
    if (!LastSent) return ReadAndDecode();
    GetResponse();
    TakeReplyFields(false);
}

void FirmwareRun::SendAndDecode() {
    Send();
    ReadAndDecode();
}

void FirmwareRun::Judge() {
    // Counted before the outcome is known, so a command that was not sent also makes the run one
    // that has a verdict.
    Judged();
    if (!LastSent) {
        Line("Command: " + CurrentCommand + " was not sent    **************");
        Fail();
        LetEventsRun();
        return;
    }
    ReadAndDecode();
    // Code, type and value must all match exactly; no tolerance is applied to the value.
    if (RespCode == ExpectedCode && RespType == ExpectedType && RespValue == ExpectedValue) {
        Line("Command: " + CurrentCommand + " // expected rc / rt / val " + NumText(RespCode) + " / " +
             NumText(RespType) + " / " + NumText(RespValue) + " / " + "     Passed ");
        LetEventsRun();
        ShowStatus(CurrentCommand);
        LetEventsRun();
    } else {
        Line("Command: " + CurrentCommand + " had values rc = " + NumText(RespCode) + " rt = " + NumText(RespType) +
             " val = " + NumText(RespValue) + "    **************");
        Fail();
        LetEventsRun();
    }
}

void FirmwareRun::SendAndCheck() {
    Send();
    Judge();
}

// Judges a further reply to the command already sent. If that command did not go out, each such
// check adds another "was not sent" line and failure.
void FirmwareRun::CheckNextReply() { Judge(); }

void FirmwareRun::Check(const std::string& command, int16_t code, int16_t type, double value) {
    CurrentCommand = command;
    ExpectedCode = code;
    ExpectedType = type;
    ExpectedValue = value;
    SendAndCheck();
}

// CurrentCommand is left as it is, so the line names the command that the reply belongs to.
void FirmwareRun::CheckNext(int16_t code, int16_t type, double value) {
    ExpectedCode = code;
    ExpectedType = type;
    ExpectedValue = value;
    CheckNextReply();
}

}  // namespace fwtest

void Do_Firmware_validate(std::string& line) {
    using namespace fwtest;
    FirmwareRun run;
    // This stands outside the try below, so a Cancel here goes straight to the caller.
    run.ReopenResultFile();
    run.HeadLines(" Firmware Test ");
    LetEventsRun();

    // The whole line is upper-cased, so "all" works as a selector, and a script name reaches the
    // file-driven test in capitals.
    std::string rest = rt::UCase(line), word, selector;
    GetToken(rest, word);
    GetToken(rest, selector);
    if (selector == "6" || selector == "1" || selector == "2" || selector == "3" || selector == "4") {
        std::string count;
        GetToken(rest, count);
        try {
            // Without a count the sub-test runs once. With a count of 0 nothing runs or is judged,
            // and the file gets its head lines but no verdict.
            run.RepeatCount = count.empty() ? int16_t{1} : rt::CInt(rt::Val(count));
        } catch (const rt::RuntimeError& e) {
            // A count that does not fit runs nothing, and the run says why
            // and fails rather than ending without a verdict.
            run.RepeatCount = 0;
            const std::string text = " **********  ERROR -- " + e.description() + " **** repeat count " + count +
                                     " does not fit ******************** ";
            run.Line(text);
            ConsolePrint(text);
            // Both calls are needed: Fail makes the verdict a failure, and Judged makes sure that
            // a verdict is written although no sub-test ran.
            run.Fail();
            run.Judged();
        }
    }
    auto repeat = [&run](void (*subTest)(FirmwareRun&)) {
        for (int i = 0; i < run.RepeatCount; ++i) subTest(run);
    };
    try {
        // A selector that matches no branch runs nothing and leaves the file without a verdict.
        // For ALL the order of the calls is the order of the sections in the file.
        if (selector.empty() || selector == "ALL") {
            ScanDefinitionTest1(run);
            ScanDefinitionTest2(run);
            ScanDefinitionTest3(run);
            Ad2Group(run);
            GeneralCommandTest(run);
        } else if (selector == "9") {
            FileDrivenTest(run, rest);
        } else if (selector == "8") {
            GeneralCommandTest(run);
        } else if (selector == "7") {
            ClockSetTest(run);
        } else if (selector == "6") {
            repeat(ClockTimeStampTest);
        } else if (selector == "1") {
            repeat(ScanDefinitionTest1);
        } else if (selector == "2") {
            repeat(ScanDefinitionTest2);
        } else if (selector == "3") {
            repeat(ScanDefinitionTest3);
        } else if (selector == "4") {
            repeat(ThroughputTest);
        }
    } catch (...) {
        // A run that ended early (a reply time-out, Stop, the program's end,
        // an error) is never left reading as one that stopped on its last
        // check: its record says that it failed, and why. A run whose file
        // the operator gave up (Cancel on the missing-file box) gets none.
        if (run.ResultFileOpen()) {
            run.Line();
            run.Line(" Firmware Test FAILED  **************************** TEST ENDED EARLY - " +
                     EarlyEndReason(std::current_exception()));
            run.CloseResultFile();
        }
        // Thrown on unchanged, so the caller still learns why the run ended; the verdict lines
        // below are not reached, and the record above is the only one.
        throw;
    }
    // The run's verdict, when it judged anything at all.
    if (run.ChecksJudged > 0) {
        run.Line();
        run.Line(run.RunFailed ? " Firmware Test FAILED  **************************** " : " Firmware Test Passed ");
    }
    run.CloseResultFile();
    LetEventsRun();
    LetEventsRun();
}

}  // namespace trelwin
