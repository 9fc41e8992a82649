/*
 * Runs whole FW-TEST lines against a simulated unit and judges them by the commands the unit
 * received, the text in the result file and on the console, and the boxes shown. A test first
 * prepares its routing or unit configuration, then calls Start, then provides the result file
 * unless its absence is the subject, and only then calls Run. Texts are compared character by
 * character, so a reworded line in a sub-test needs the same change here or in a golden file.
 * Fixed dates and exact throughput figures are possible because the bench's clock is driven by the
 * test.
 */
#include "trelwin/console_tests/fw_test_support.h"

#include "trelwin/link/console_sink.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace trelwin::fwtesting {
namespace {

class FirmwareValidationTest : public FirmwareBench {
protected:
    // How often the unit received a command.
    long Sent(const std::string& cmd) const {
        // The whole text must match, blanks included, so a command whose spacing changes counts as
        // not sent.
        const auto log = sim.commandLog(0);
        return std::count(log.begin(), log.end(), cmd);
    }
    // Serves commands whose parameters vary, such as SP5, which carries the date and time.
    long SentStartingWith(const std::string& prefix) const {
        const auto log = sim.commandLog(0);
        return std::count_if(log.begin(), log.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
    }
};

TEST_F(FirmwareValidationTest, SelectorAndCountWordsRunTheRightSubTests) {
    Start();
    CreateResultFile();
    // Sub-test 1 tries connector 1 once per run (its number with the sign blank); 7 sends SP5 once; 6 starts one AD2 per run.
    struct Row {
        const char* line;
        long sd1Runs, sp5, ad2;
    };
    // A count of zero, below zero or without a number runs nothing. Halves go to the even
    // neighbour, so 2.5 gives two runs and 3.5 gives four. Sub-test 7 sends its command once even
    // with a count of 5.
    const Row rows[] = {
        {"FW-TEST 1", 1, 0, 0},      {"fw-test 1 3", 3, 0, 0},  {"FW-TEST 1 0", 0, 0, 0}, {"FW-TEST 1 -2", 0, 0, 0},
        {"FW-TEST 1 X", 0, 0, 0},    {"FW-TEST 1 2.5", 2, 0, 0}, {"FW-TEST 1 3.5", 4, 0, 0}, {"FW-TEST 7 5", 0, 1, 0},
        {"FW-TEST 5", 0, 0, 0},      {"FW-TEST 6 3", 0, 0, 3},  {"FW-TEST 6", 0, 0, 1},
    };
    for (const Row& r : rows) {
        // Log and result file are emptied for each row, since both would otherwise carry the
        // previous row's commands and lines into the counts.
        sim.clearLog();
        Write("FirmTest.txt", "");
        Run(r.line);
        EXPECT_EQ(Sent("SD1 111  1  7     1 ;"), r.sd1Runs) << r.line;
        EXPECT_EQ(SentStartingWith("SP5"), r.sp5) << r.line;
        EXPECT_EQ(Sent("AD2 1;"), r.ad2) << r.line;
        const auto lines = SplitLines(Read("FirmTest.txt"));
        ASSERT_GE(lines.size(), 3u) << r.line;
        EXPECT_EQ(lines[1], " Firmware Test 01-01-2026  12:00:00") << r.line;
        // A run that judged nothing must not claim a verdict, so neither a passed nor a failed
        // line may follow the head lines.
        if (r.sd1Runs + r.sp5 + r.ad2 == 0) {
            EXPECT_EQ(lines.size(), 3u) << r.line;  // the head lines only
        }
    }
}

// A repeat count beyond 16 bits runs nothing and fails the run with a line
// that names it, instead of ending the run without a verdict.
TEST_F(FirmwareValidationTest, ARepeatCountThatDoesNotFitFailsTheRun) {
    Start();
    // The values lie above 32767, below -32768 and far outside in exponent form, so both ends of
    // the 16-bit range are covered.
    for (const char* line : {"FW-TEST 1 40000", "FW-TEST 6 -40000", "FW-TEST 4 1E9"}) {
        SCOPED_TRACE(line);
        sim.clearLog();
        console.SetText("");
        Write("FirmTest.txt", "");
        Run(line);
        EXPECT_TRUE(sim.commandLog(0).empty());
        // "FW-TEST 1 " is ten characters long, so the rest is the count exactly as typed; the
        // message must repeat it in that form, for example 1E9 and not 1000000000.
        const std::string count = std::string(line).substr(10);
        const std::string error =
            " **********  ERROR -- Overflow **** repeat count " + count + " does not fit ******************** ";
        EXPECT_EQ(console.Text(), error + "\r\n");
        const auto lines = SplitLines(Read("FirmTest.txt"));
        // Three head lines, the error at index 3, one line between, and the verdict at index 5.
        ASSERT_EQ(lines.size(), 6u);
        EXPECT_EQ(lines[3], error);
        EXPECT_EQ(lines[5], " Firmware Test FAILED  **************************** ");
    }
}

TEST_F(FirmwareValidationTest, ResultFileOfSubTest1MatchesItsGoldenFile) {
    Start();
    CreateResultFile();
    Run("FW-TEST 1");
    ExpectGolden(Read("FirmTest.txt"), "firmtest_sd1.txt");
}

TEST_F(FirmwareValidationTest, PassLinesOfSubTest8MatchTheGoldenFile) {
    Start();
    CreateResultFile();
    Run("FW-TEST 8");
    ExpectGolden(Read("FirmTest.txt"), "firmtest_general.txt");
    EXPECT_EQ(console.Text(), "Testing General Commands for Proper Response code, type, and value.\r\n");
    EXPECT_EQ(host.status, "OD9 0 ;");
}

// The second run appends to the file the first one left, so a single golden file holds the output
// of both and depends on their order.
TEST_F(FirmwareValidationTest, FailLinesAgainstTheShiftedFirmwareMatchTheGoldenFile) {
    sim::FirmwareConfig cfg;
    cfg.flavor = sim::FirmwareConfig::Flavor::Shifted;
    cfg.wrongPortsRefusal[2] = sim::fw::kBadPortAddress;  // an old firmware on connector 2
    Start(cfg);
    CreateResultFile();
    Run("FW-TEST 1");
    Run("FW-TEST 8");
    ExpectGolden(Read("FirmTest.txt"), "firmtest_shifted.txt");
}

TEST_F(FirmwareValidationTest, ACommandThatIsNotRoutedFailsAsNotSentWithoutShiftingTheRest) {
    // The route list must be set before Start. XXX fills the three-letter place between SD4 and
    // AD0.
    Routing.CmdDestList = "SD1SD2SD3SD4XXXAD0AD1AD2OD0OD1OD4OD9LA4SP5";  // SD5 has no route
    Start();
    CreateResultFile();
    Run("FW-TEST 8");
    const auto lines = SplitLines(Read("FirmTest.txt"));
    long notSent = 0, failed = 0;
    for (const auto& l : lines) {
        // This text marks a reply that was read and judged wrong. If the check after an unsent SD5
        // took the next command's reply as its own, all later replies would be off by one and such
        // lines would appear.
        if (l.find(" had values ") != std::string::npos) ++failed;
        if (l == "Command: SD5 111 -1 1 ; was not sent    **************" ||
            l == "Command: SD5 111 -1 0 ; was not sent    **************")
            ++notSent;
    }
    EXPECT_EQ(notSent, 14);  // one per set-up block
    EXPECT_EQ(failed, 0);    // every other reply is judged as its own
    EXPECT_EQ(lines.back(), " Firmware Test FAILED  **************************** ");
}

TEST_F(FirmwareValidationTest, MissingResultFileAsksAndOkCreatesIt) {
    Start();
    // The answer is queued before the run because the box is raised and answered inside Run.
    boxes.answer(ui::Answer::OK);
    Run("FW-TEST 7");
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(boxes.shown()[0].prompt,
              " Firmware Test File is missing : ./FirmTest.txt\r\n\r\n To Continue, click on OK \r\n To QUIT NOT click "
              "on CANCEL");
    EXPECT_EQ(boxes.shown()[0].buttons, ui::Buttons::OKCancel);
    // The file did not exist before, so its whole content can be compared: head lines, one judged
    // command, and the verdict between its blank lines.
    EXPECT_EQ(Read("FirmTest.txt"),
              "\r\n Firmware Test 01-01-2026  12:00:00\r\n\r\n"
              "Command: SP5  1  1  26 12  0  0 ; // expected rc / rt / val  175 /  4 /  0 /      Passed \r\n"
              "\r\n Firmware Test Passed \r\n");
}

TEST_F(FirmwareValidationTest, CancelOnTheMissingFileBoxEndsTheRunNotTheProgram) {
    Start();
    boxes.answer(ui::Answer::Cancel);
    // Cancel leaves the run as an exception. It must come before any file is created and before
    // any command goes out, which the next two checks confirm.
    EXPECT_THROW(Run("FW-TEST 8"), FunctionAborted);
    EXPECT_FALSE(std::filesystem::exists(folder_ + "/FirmTest.txt"));
    EXPECT_TRUE(sim.commandLog(0).empty());
    // The console goes on: the next line runs.
    CreateResultFile();
    Run("FW-TEST 7");
    EXPECT_EQ(SentStartingWith("SP5"), 1);
}

TEST_F(FirmwareValidationTest, TimeStampCheckShowsAUnitOneMinuteBehind) {
    sim::FirmwareConfig cfg;
    cfg.clockOffsetSeconds = -60;
    Start(cfg);
    CreateResultFile();
    Run("FW-TEST 6 3");
    // The difference is the PC's time minus the unit's: 12:00:00 less 11:59:00 gives 60. The
    // unit's own date and time fields follow, then the PC's. Three runs were asked for, yet the
    // console holds one report at the end.
    EXPECT_EQ(console.Text(), "error =  60\r\n 26 1 1 11 59 0\r\n01-01-2026  12:00:00\r\n");
    // Nothing in the result file but the head lines.
    EXPECT_EQ(SplitLines(Read("FirmTest.txt")).size(), 3u);
}

TEST_F(FirmwareValidationTest, ClockSetThenTimeStampShowsNoDifference) {
    sim::FirmwareConfig cfg;
    cfg.clockOffsetSeconds = -3600;
    Start(cfg);
    CreateResultFile();
    // The order matters: sub-test 7 sets the unit's clock, and sub-test 6 then reads it back.
    // Without the first run the hour of offset would still show.
    Run("FW-TEST 7");
    Run("FW-TEST 6");
    // Twelve characters cover the first line with its line end, so a figure such as 3600 cannot
    // pass as 0.
    EXPECT_EQ(console.Text().substr(0, 12), "error =  0\r\n");
}

// Throughput runs on the driven clock: the unit's acquisition of 10000
// frames takes frames * ports / rate seconds of it.
struct ThroughputCase {
    double rate;
    const char* line32;
    const char* line64;
    const char* closing;
};

class ThroughputTest : public FirmwareValidationTest, public ::testing::WithParamInterface<ThroughputCase> {};

TEST_P(ThroughputTest, RawThroughputIsJudgedAgainstItsLimit) {
    const ThroughputCase& c = GetParam();
    sim::FirmwareConfig cfg;
    // All eight scanners count, so 32 ports each make 256 ports: 10000 * 256 / 166400 is about
    // 15.38 seconds, or 650 frames a second. With 64 ports each the time doubles and the rate
    // halves to 325.
    cfg.channelRate = c.rate;
    Start(cfg);
    CreateResultFile();
    Run("FW-TEST 4");
    const auto lines = SplitLines(Read("FirmTest.txt"));
    auto has = [&lines](const std::string& l) { return std::find(lines.begin(), lines.end(), l) != lines.end(); };
    EXPECT_TRUE(has(c.line32));
    EXPECT_TRUE(has(c.line64));
    EXPECT_TRUE(has(c.closing));
    // The console gets the heading and the two measured lines but not the closing line, which goes
    // to the result file alone.
    EXPECT_EQ(console.Text(), std::string(" AD2 Test # 1 - Throughput\r\n") + c.line32 + "\r\n" + c.line64 + "\r\n");
}

// The middle case lies just under both limits: 166000 / 256 = 648.4375 and 166000 / 512 =
// 324.21875, which is printed with seven digits as 324.2188.
INSTANTIATE_TEST_SUITE_P(
    Limits, ThroughputTest,
    ::testing::Values(
        // Exactly 650 frames a second with 32 ports and 325 with 64 pass.
        ThroughputCase{166400.0, " 8x32 raw throughput =  650 PASSED ", " 8x64 raw throughput =  325 PASSED ",
                       " AD2 Test # 001 Passed "},
        ThroughputCase{166000.0, " 8x32 raw throughput =  648.4375 FAILED ********************",
                       " 8x64 raw throughput =  324.2188 FAILED ********************",
                       " AD2 Test # 001 FAILED  **************************** "},
        // No time passes at all: nothing was measured, which is a failure.
        ThroughputCase{1e300, " 8x32 raw throughput =  0 FAILED ********************",
                       " 8x64 raw throughput =  0 FAILED ********************",
                       " AD2 Test # 001 FAILED  **************************** "}));

}  // namespace
}  // namespace trelwin::fwtesting
