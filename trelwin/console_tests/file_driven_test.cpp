/*
 * Runs scripts through "FW-TEST 9" on a simulated unit and compares the script's output file, the
 * verdict in the result file and the commands the unit received. The fixture puts one scanner unit
 * in the device table and creates the result file before each test; a test then starts the
 * simulator, writes a script, runs it and reads the output back. Cases cover the whole script
 * language, a missing script name, the limit on READ-UNTIL, commands without a route, numbers out
 * of range and the exact comparison of reply values.
 */
#include "trelwin/console_tests/fw_test_support.h"

#include "trelwin/link/console_sink.h"
#include "trelwin/link/setup_file.h"

#include <gtest/gtest.h>

namespace trelwin::fwtesting {
namespace {

class FileDrivenTest : public FirmwareBench {
protected:
    // The base set-up runs first, and the device row is filled in on top of it. The result file is
    // created here because a run that finds none stops to ask the operator.
    void SetUp() override {
        FirmwareBench::SetUp();
        // One scanner unit on slot 1, for RESYNC.
        auto& row = SystemSetup.DeviceTable[1];
        row[kDevType] = kDeviceOstrel;
        row[kDevCrs] = 111;
        row[kDevSlot] = 1;
        SystemSetup.DeviceCount = 1;
        CreateResultFile();
    }
    std::string Output() const { return Read("FDCRT-out.txt"); }
};

// Every keyword of the script language, in both forms where it has two,
// written in mixed case, with comments, bad lines and lines after STOP.
const char* const kEveryKeyword =
    "' not copied: SHOWCOMMENTS is off\r\n"
    "SHOWCOMMENTS\r\n"
    "   ' an indented comment, copied trimmed and upper-cased\r\n"
    "print: First note\r\n"
    "send: sd1 111 1 64 1\r\n"
    "READ: 11 4 0\r\n"
    "SEND: SD1 111 1 60 1 ;\r\n"
    "READ: 11 4 0\r\n"
    "SEND: LA4 111 ;\r\n"
    "READ-UNTIL 154 8 10\r\n"
    "HEXON\r\n"
    "SEND: OD9 0 ;\r\n"
    "READ: 119 4 0\r\n"
    "HEXOFF\r\n"
    "SEND: SD2 111 1 1 0 3 0 FREE PAM 1 ;\r\n"
    "SEND: SD3 111 1 101-102 ;\r\n"
    "SEND: SD5 111 -1 2 ;\r\n"
    "N-READ 3\r\n"
    "SEND: AD2 1;\r\n"
    "READ-UNTIL: 102 4 0\r\n"
    "WAIT 0.5\r\n"
    "WAIT: -1\r\n"
    "BLANK\r\n"
    "\r\n"
    "BLANK:\r\n"
    "SHOWCOMMENTS: OFF\r\n"
    "' not copied any more\r\n"
    "RESYNC\r\n"
    "READ 11 4 0\r\n"
    "SEND SD1 111 1 64 1 ;\r\n"
    "RESYNC:\r\n"
    "\t' after a tab\r\n"
    "SEND:SD1 111 1 64 1 ;\r\n"
    "N-READ: 0\r\n"
    "READ-UNTIL 0 0 0\r\n"
    "HEXON:\r\n"
    "HEXOFF:\r\n"
    "PRINT Last note\r\n"
    "STOP:\r\n"
    "SEND: SD1 111 2 64 1 ;\r\n";

TEST_F(FileDrivenTest, AScriptWithEveryKeywordGivesTheGoldenOutput) {
    Start();
    Write("every keyword.txt", kEveryKeyword);
    const double before = clock_.now();
    // The name differs in case from the file written above and has extra blanks around it and one
    // inside, so this also checks how the script is found.
    Run("FW-TEST 9   Every Keyword.TXT  ");
    // WAIT 0.5 and WAIT -1 (five seconds) on the driven clock.
    EXPECT_NEAR(clock_.now() - before, 5.5, 0.1);
    ExpectGolden(Output(), "fdcrt_every_keyword.txt");
    EXPECT_EQ(host.status, "AD2 1;");
    // The last line after STOP never went out.
    const auto log = sim.commandLog(0);
    // Only the command after STOP names crs 111 with slot 2, so a count of 0 shows that the script
    // stopped there.
    EXPECT_EQ(std::count(log.begin(), log.end(), "SD1 111 2 64 1 ;"), 0);
    // A failed READ: makes the run's verdict a failure.
    const auto lines = SplitLines(Read("FirmTest.txt"));
    EXPECT_EQ(lines.back(), " Firmware Test FAILED  **************************** ");
}

TEST_F(FileDrivenTest, AMissingScriptNameReportsAndReturns) {
    Start();
    Run("FW-TEST 9");
    EXPECT_EQ(console.Text(), "ERROR\r\n FILE DRIVEN COMMAND RESPONSE TEST -- No Input File Specified");
    EXPECT_FALSE(std::filesystem::exists(folder_ + "/FDCRT-out.txt"));
    // The console goes on.
    Run("FW-TEST 7");
    // FW-TEST 7 sends one command. A log of exactly one entry therefore also shows that the
    // refused run before it sent nothing.
    EXPECT_EQ(sim.commandLog(0).size(), 1u);
}

TEST_F(FileDrivenTest, ReadUntilGivesUpAfterItsLimit) {
    // The limit is set before the run. Three output lines belong to the first three script lines
    // and one to the closing message, which leaves four of the eight for the four replies allowed.
    FirmwareValidation.ReadUntilLimit = 4;
    Start();
    Write("until.txt", "SEND: SD1 111 1-8 64 1 ;\r\nREAD: 11 4 0\r\nSEND: AD2 1;\r\nREAD-UNTIL 999 4 0\r\n");
    Run("FW-TEST 9 until.txt");
    const auto lines = SplitLines(Output());
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[7], " ****** READ-UNTIL ENDED WITHOUT A MATCH AFTER  4 REPLIES ******    **************");
}

TEST_F(FileDrivenTest, AReadAfterACommandThatWasNotSentJudgesNothing) {
    Start();
    Write("unrouted.txt", "SEND: LA4 111 ;\r\nREAD: 154 8 10\r\nSEND: XYZ 1 ;\r\nREAD: 154 8 10\r\nN-READ 2\r\n");
    Run("FW-TEST 9 unrouted.txt");
    // Five script lines give five output lines: after the unsent command, READ and N-READ 2 each
    // write one line, and N-READ does not write one for each reply it wanted.
    EXPECT_EQ(Output(),
              "LA4 111 ;\r\n"
              " Passed, with Resp Code, Resp Type, Resp Value of:  154 /  8 /  10 / \r\n"
              "XYZ 1 ;\r\n"
              " ****** COMMAND NOT SENT, NO REPLY TO READ ******    XYZ 1 ;    **************\r\n"
              " ****** COMMAND NOT SENT, NO REPLY TO READ ******    XYZ 1 ;    **************\r\n");
}

// A number that does not fit 16 bits, or seconds that are no number or
// beyond a day, fail their line; the lines after it run and the run ends with
// its failed verdict.
TEST_F(FileDrivenTest, ANumberThatDoesNotFitFailsItsLineAndTheRun) {
    Start();
    // 1E9 and 40000 are above 32767, the highest 16-bit value; 1E39 is beyond the range of a
    // single; 86401 is one second more than a day.
    for (const char* bad : {"READ: 1E9 4 0", "N-READ 40000", "WAIT 1E39", "WAIT: 86401"}) {
        SCOPED_TRACE(bad);
        Write("big.txt", std::string("SEND: LA4 111 ;\r\n") + bad + "\r\nSEND: LA4 111 ;\r\nREAD: 154 8 10\r\n");
        CreateResultFile();
        // Only text added after this point is searched, so a pass line left by an earlier round
        // cannot satisfy the check.
        const std::size_t before = Output().size();
        Run("FW-TEST 9 big.txt");
        const std::string out = Output().substr(before);
        EXPECT_NE(out.find(std::string("**** ") + bad + " ****"), std::string::npos) << out;
        // The pass comes from the READ after the bad line, which shows that the script went on.
        EXPECT_NE(out.find(" Passed, with Resp Code"), std::string::npos) << out;
        const auto lines = SplitLines(Read("FirmTest.txt"));
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), " Firmware Test FAILED  **************************** ");
    }
}

TEST_F(FileDrivenTest, ASingleValueIsJudgedWithItsWidenedDigits) {
    Start();
    // The single nearest to 0.1 becomes 0.100000001490116 as a double, while the script's 0.1 is
    // read as a double directly. The two are not equal, so the check fails and the output shows
    // both.
    sim.scriptReply(0, {sim::Action::send(sim::MakeFloatTextReply(0.1f, "", 154))});
    Write("float.txt", "SEND: LA4 111 ;\r\nREAD: 154 9 0.1\r\n");
    Run("FW-TEST 9 float.txt");
    EXPECT_EQ(Output(),
              "LA4 111 ;\r\n"
              " ****** WRONG RESPONSE VALUE ******    Expected  .1 Actual =  .100000001490116    **************\r\n");
}

}  // namespace
}  // namespace trelwin::fwtesting
