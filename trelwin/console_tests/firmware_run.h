#pragma once
// The state of one firmware-validation run and the steps every sub-test uses
// to send a command, read and decode the reply, judge it and write its line.
#include "trelwin/link/text_log.h"

#include <array>
#include <cstdint>
#include <exception>
#include <string>

namespace trelwin::fwtest {

inline constexpr const char* kResultFile = "./FirmTest.txt";

class FirmwareRun {
public:
    FirmwareRun();

    // The result file: closed and opened again for appending, so that what
    // was written is on disk. A missing file asks first; Cancel ends the run.
    void ReopenResultFile();
    void CloseResultFile() { result_.CloseFile(); }
    bool ResultFileOpen() const { return result_.FileIsOpen(); }
    void Line(const std::string& text = "") { result_.WriteTextLine(text); }
    // An empty line, text + the date and time texts, an empty line.
    void HeadLines(const std::string& text);

    void PrintLabel() { Line("'' " + CurrentLabel); }
    void PrintBlankLine() { Line(); }

    void SendAndCheck();
    void CheckNextReply();
    void SendAndDecode();
    void ReadAndDecode();
    void ReadAndDecodeHeader();
    // Decodes the reply already read and takes its four fields.
    void DecodeReply() { TakeReplyFields(true); }
    // Sends CurrentCommand; false (nothing was sent) when the command had no
    // route or its send failed.
    bool Send();
    // CurrentCommand and the three expectations, then SendAndCheck.
    void Check(const std::string& command, int16_t code, int16_t type, double value);
    // The three expectations, then CheckNextReply.
    void CheckNext(int16_t code, int16_t type, double value);

    // A failure that is not a check's (a closing line, a count): the run's
    // verdict and AllPassed.
    void Fail() {
        AllPassed = false;
        RunFailed = true;
    }
    void Judged() { ++ChecksJudged; }

    int16_t RepeatCount = 1;
    std::string CurrentCommand;
    std::string CurrentLabel;
    int16_t ExpectedCode = 0;
    int16_t ExpectedType = 0;
    double ExpectedValue = 0;
    int16_t RespCode = 0;
    int16_t RespType = 0;
    int16_t RespLength = 0;
    double RespValue = 0;
    bool AllPassed = false;

    // Whether the last command went out on a link; a read after one that did
    // not judges nothing.
    bool LastSent = false;
    // The overall verdict of the run and how much it judged.
    bool RunFailed = false;
    long ChecksJudged = 0;

    // Scanners found by sub-tests 1 and 3, per connector 1 to 8.
    std::array<bool, 9> ScannerPresent{};
    std::array<int16_t, 9> ScannerPorts{};

private:
    void Judge();
    void TakeReplyFields(bool wholePacket);
    TextLogFile result_;
};

// Sub-tests, each on the run's state.
void ScanDefinitionTest1(FirmwareRun& run);
void ScanDefinitionTest2(FirmwareRun& run);
void ScanDefinitionTest3(FirmwareRun& run);
void ThroughputTest(FirmwareRun& run);
void Ad2Group(FirmwareRun& run);
void ClockTimeStampTest(FirmwareRun& run);
void ClockSetTest(FirmwareRun& run);
void GeneralCommandTest(FirmwareRun& run);
void FileDrivenTest(FirmwareRun& run, const std::string& scriptName);

// Window events run once.
void LetEventsRun();
// Why an early end ended the run, for its record lines: the link's reason,
// "the program is ending", or an error's number and text.
std::string EarlyEndReason(const std::exception_ptr& ended);
// Sent to the unit by a sub-test that ended early (its own stop: "AD0 ;" and
// "OD0 ;", its restored output format): said once on the console, so that
// the operator knows what went to the unit after the end.
void SayEarlyEndSent(const std::string& sent, const std::string& what);
// The status box under the console.
void ShowStatus(const std::string& text);

}  // namespace trelwin::fwtest
