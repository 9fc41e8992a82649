// The final test's auto accuracy test and data scatter test against a
// simulated unit (final_test_accuracy_fixture.h).
#include "trelwin/production/final_test_accuracy_fixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>

namespace trelwin {
namespace {

namespace fs = std::filesystem;

// Matches may overlap, because the next search begins one character after the last hit. The texts
// looked for here cannot overlap themselves, so the result is simply how many times each occurs.
size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The fixture keeps each line just as RunLauncher hands it over, so the spacing counts too. The
// range 1.0 row runs from -1 to 1 in steps of 0.2, which makes eleven points; only the second
// number changes from line to line.
const std::vector<std::string> kNormalAat = {
    "AAT 1  -1.  1.  0.1  10 1    AUTOCLOSE    FILE-BY-SCANNER ",
    "AAT 1  -0.8  1.  0.1  10 1    AUTOCLOSE    FILE-BY-SCANNER ",
    "AAT 1  -0.6  1.  0.1  10 1    AUTOCLOSE    FILE-BY-SCANNER ",
    "AAT 1  -0.4  1.  0.1  10 1    AUTOCLOSE    FILE-BY-SCANNER ",
    "AAT 1  -0.2  1.  0.1  10 1    AUTOCLOSE    FILE-BY-SCANNER ",
    // Five steps of 0.2 from -1 in single precision leave a tiny negative value.
    "AAT 1  -0.  1.  0.1  10 1    AUTOCLOSE    FILE-BY-SCANNER ",
    "AAT 1  0.2  1.  0.1  10 1    AUTOCLOSE    FILE-BY-SCANNER ",
    "AAT 1  0.4  1.  0.1  10 1    AUTOCLOSE    FILE-BY-SCANNER ",
    "AAT 1  0.6  1.  0.1  10 1    AUTOCLOSE    FILE-BY-SCANNER ",
    "AAT 1  0.8  1.  0.1  10 1    AUTOCLOSE    FILE-BY-SCANNER ",
    "AAT 1  1.  1.  0.1  10 1    AUTOCLOSE    FILE-BY-SCANNER ",
};

// The fixture has scanners of range 1.0 at positions 1 and 2 and one of range 5.0 at position 3.
// Position 1 is the first with ports, so its range picks the row, and position 3 must appear in no
// setup command.
TEST_F(FinalAccuracy_, AatOfRangeOneRunsElevenPointsOverTheScannersOfThatRange) {
    StartUnit(1.0f);
    Ostrel_Final_Test w;
    w.Activate();
    w.Click("Auto_Accuracy_Test");
    EXPECT_EQ(lines_, kNormalAat);
    // One SD1, SD2, SD3 and SD5 serve all eleven points. SD3 names ports as scanner times 100 plus
    // port, so the 4 ports of position 2 become 201-204. Position 3 is skipped because 5.0 differs
    // from the test range.
    EXPECT_EQ(Sent({"SD1", "SD2", "SD3", "SD5"}),
              (std::vector<std::string>{"SD1  111  (  1,  8, 1)  (  2,  4, 1)  ;", "SD2  111 1   64 0  1  0  free pam  3 ;",
                                        "SD3  111 1  101-108  201-204  ;", "SD5  111  -1  200 ;"}));
    // The PC1 number follows from the range: floor(1.0 + 1.75) is 2, plus 15 gives 17. A range of
    // at least 1.0 selects "PC4 1  1". PC4 and the CALOUT command are each sent twice on purpose,
    // and the last CALPOS comes only after the settling wait, so the order is part of what is
    // checked.
    const std::vector<std::string> cal = Sent({"PC1", "PC4", "CV1", "CA1", "CA2"});
    ASSERT_GE(cal.size(), 10u);
    // Only the first ten are compared, as the log may hold more commands with these words once the
    // points run.
    EXPECT_EQ(std::vector<std::string>(cal.begin(), cal.begin() + 10),
              (std::vector<std::string>{"PC1  113 1 diff 0.0001  17 ;", "PC4 1  1 ;", "PC4 1  1 ;", "CV1 RUNPOS 1;",
                                        "CA1 1 0.0 CALOUT ;", "CA1 1 0.0 CALOUT ;", "CV1 CALPOS 10;", "CA2  ;",
                                        "CV1 RUNPOS  1;", "CV1 CALPOS  10 ;"}));
    // Spans are running port numbers within the scan set, not port addresses: 8 ports give 1 to 8,
    // and the next 4 give 9 to 12. Position 3 keeps the 0 that Build_Scan_Setup writes before it
    // fills in the matching scanners.
    EXPECT_EQ(FinalTest.ScannerSetSpan[1][1], 1);
    EXPECT_EQ(FinalTest.ScannerSetSpan[1][2], 8);
    EXPECT_EQ(FinalTest.ScannerSetSpan[2][1], 9);
    EXPECT_EQ(FinalTest.ScannerSetSpan[2][2], 12);
    EXPECT_EQ(FinalTest.ScannerSetSpan[3][1], 0);
    EXPECT_TRUE(ConsoleFlags.ShowTemperature);
    EXPECT_EQ(w.ResultColour("AAT_Results"), kPassedColour) << w.Text1();
    const std::string rec = Record();
    EXPECT_NE(rec.find(" Start of AAT: ZFT File Number = "), std::string::npos) << rec;
    EXPECT_NE(rec.find("  ACCURACY TEST RESULTS SUMMARY \r\n"
                       "     At Pressure  -1.  number of ports that failed accuracy =  0\r\n"
                       "     At Pressure  -0.8  number of ports that failed accuracy =  0\r\n"),
              std::string::npos)
        << rec;
    // A point where no port was judged gets a different summary line, so eleven of these also
    // means that every point was measured.
    EXPECT_EQ(Count(rec, " number of ports that failed accuracy = "), 11u);
    // The test asks for AAT0007.dat with the serial padded to four digits; the log is expected on
    // disk under this upper-case name with .LOG added.
    EXPECT_TRUE(fs::exists(scratch_ / "zft/Ostrel/Sn0007/AAT0007.DAT.LOG"));
    EXPECT_NE(w.Text1().find(" Auto Accuracy Test - Complete "), std::string::npos);
}

// Port 103 reads 0.5 too high, so it is flagged from the first normal point on. The pass flag is
// shared by both runs and is never set back to true, and a failed point does not stop the loop: 11
// normal and 7 sensitive points make 18.
TEST_F(FinalAccuracy_, AFlaggedPortTurnsTheSensitiveRunRedAndEveryPointStillRuns) {
    StartUnit(1.0f, {}, 0, {}, [](sim::UnitConfig& u) { u.pressureOffsets[103] = 0.5; });
    Ostrel_Final_Test w;
    Sensitive(w);
    w.Activate();
    w.Click("Auto_Accuracy_Test");
    ASSERT_EQ(lines_.size(), 18u);
    // Index 11 is the first sensitive point, right after normal points 0 to 10. Its line carries
    // the sensitive values 0.333 and 0.5 where the normal lines have 1. and 0.1.
    EXPECT_EQ(lines_[11], "AAT 1  -0.3  0.333  0.5  10 1    AUTOCLOSE   FILE-BY-SCANNER ");
    // The scan setup and the calibration unit are prepared again before the sensitive run, hence
    // two of each command.
    EXPECT_EQ(Sent({"SD5"}).size(), 2u);
    EXPECT_EQ(Sent({"PC1"}).size(), 2u);
    EXPECT_EQ(w.ResultColour("AAT_Results"), kFailedColour);
    const std::string rec = Record();
    EXPECT_EQ(Count(rec, " number of ports that failed accuracy = "), 18u);
    EXPECT_NE(rec.find("     At Pressure  -1.  number of ports that failed accuracy =  1\r\n"), std::string::npos) << rec;
}

// Both checks return before Build_Scan_Setup when no row matches, so neither SD1 nor PC1 may reach
// the unit.
TEST_F(FinalAccuracy_, AnUnmatchedRangeIsRedAndRunsNoPoint) {
    StartUnit(1.05f);  // the bounds are strict: 1.05 lies in no row
    Ostrel_Final_Test w;
    w.Activate();
    w.Click("Auto_Accuracy_Test");
    w.Click("Data_Scatter_Test");
    EXPECT_TRUE(lines_.empty());
    EXPECT_TRUE(Sent({"SD1", "PC1"}).empty());
    EXPECT_EQ(w.ResultColour("AAT_Results"), kFailedColour);
    EXPECT_EQ(w.ResultColour("Data_scatter_results"), kFailedColour);
    EXPECT_NE(w.Text1().find(" no point was run "), std::string::npos) << w.Text1();
    const std::string rec = Record();
    // Both verdicts must be in the same record text, although each check closes and reopens the
    // record file. NumText puts a blank before a positive number, which explains the two spaces
    // before 1.05.
    for (const char* title : {" Auto Accuracy Test ", " Data Scatter Test "})
        EXPECT_NE(rec.find(std::string(title) + kFailText +
                           "TEST ENDED EARLY - no accuracy points for range  1.05 - no point was run\r\n\r\n"),
                  std::string::npos)
            << rec;
}

// The accuracy check or the data scatter check that cannot run. Pressed
// alone in a freshly opened window: the window's own scanner discovery (the
// connector check's) has not run, so no scanner range is known, and nothing
// at all is known where the console found no scanners either. Pressed after
// a connector check: that found no scanner, or could not read the first
// scanner's header (its range). The check runs no point, and its record and
// Text1 say that it could not run and why, in its verdict's place; Text1's
// closing line stays after it.
enum class Before { Nothing, ConnectorCheckFindsNoScanner, ConnectorCheckReadsNoHeader };

struct NoRangeKnown {
    const char* name;
    bool scatter;
    bool consoleFoundScanners;  // the console's discovery filled the scanner table
    Before before;
    // The reason as SayNotRun words it, without the "TEST ENDED EARLY - " in front.
    const char* why;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in place
// of its raw bytes.
void PrintTo(const NoRangeKnown& c, std::ostream* os) { *os << c.name; }

constexpr const char* kNoRangeKnown = "no scanner range was known; the Connector Check finds it";

class FinalAccuracyNoRange_ : public FinalAccuracy_, public testing::WithParamInterface<NoRangeKnown> {};

TEST_P(FinalAccuracyNoRange_, ACheckThatCannotRunRecordsWhy) {
    const NoRangeKnown& c = GetParam();
    StartUnit(1.0f, {}, 0, {}, [&c](sim::UnitConfig& u) {
        // The fault is applied before the simulated unit starts, so the connector check meets a
        // unit without scanners.
        if (c.before == Before::ConnectorCheckFindsNoScanner) u.scanners.fill(0);
        if (c.before == Before::ConnectorCheckReadsNoHeader) u.refuses = {"OP3"};
    });
    // StartUnit fills in ranges as if a connector check had already run; they are cleared to get
    // back to a fresh window. Where the scanner table is kept, position 1 is still found but with
    // range 0, which must count as unknown and not as a range to look up.
    for (size_t n = 1; n <= 8; ++n) {
        FinalTest.ScannerRange[n] = 0;
        if (!c.consoleFoundScanners) ScanMirror.ScannerTable[n] = 0;
    }
    Ostrel_Final_Test w;
    w.Activate();
    if (c.before != Before::Nothing) {
        // The connector check asks for the scanners to be moved: the
        // operator quits it instead.
        QTimer quit;
        // Click returns only once the connector check is over, so the quit has to come from a
        // timer that fires while the check waits for the operator.
        QObject::connect(&quit, &QTimer::timeout, [&w] {
            if (w.Text1().find("press CONTINUE below") != std::string::npos && !w.ContinuePressed()) w.Click("Quit_test");
        });
        quit.start(0);
        w.Click("Connector_Check");
        quit.stop();
        ASSERT_EQ(w.ResultColour("Connector_check_results"), kFailedColour) << w.Text1();
        EXPECT_NE(w.Text1().find(c.before == Before::ConnectorCheckFindsNoScanner ? "** No Scanners Detected **"
                                                                                  : " Scanner #  1 : header not read"),
                  std::string::npos)
            << w.Text1();
        // Drops the connector check's own commands, so that the search for LA4 and OP5 below sees
        // only what the accuracy or scatter check sends.
        sim.clearLog();
    }
    w.Click(c.scatter ? "Data_Scatter_Test" : "Auto_Accuracy_Test");
    EXPECT_TRUE(lines_.empty());
    EXPECT_TRUE(Sent({"SD1", "PC1", "LA4", "OP5"}).empty()) << "the check ran a step of its own or a discovery";
    EXPECT_EQ(w.ResultColour(c.scatter ? "Data_scatter_results" : "AAT_Results"), kFailedColour);
    const std::string why = std::string("TEST ENDED EARLY - ") + c.why;
    const std::string title = c.scatter ? " Data Scatter Test " : " Auto Accuracy Test ";
    const std::string rec = Record();
    // The record ends with the fail line and an empty line; the accuracy
    // check's start line stands right above them.
    const std::string tail = title + kFailText + why + "\r\n\r\n";
    // Without this guard the subtraction below would wrap around on a short record and substr
    // would throw.
    ASSERT_GE(rec.size(), tail.size()) << rec;
    EXPECT_EQ(rec.substr(rec.size() - tail.size()), tail) << rec;
    if (!c.scatter) {
        // The match starts at the line end before the start line, so the search from start + 2
        // finds the start line's own end. That line end and the empty line after it are 4
        // characters, which must lie directly before the tail.
        const size_t start = rec.rfind("\r\n Start of AAT: ZFT File Number = ");
        ASSERT_NE(start, std::string::npos) << rec;
        EXPECT_EQ(rec.find("\r\n", start + 2), rec.size() - tail.size() - 4) << rec;
    }
    const std::string& text = w.Text1();
    const size_t said = text.find(" " + why + " \r\n");
    ASSERT_NE(said, std::string::npos) << text;
    // Said to have ended early, the test is never said to have completed.
    EXPECT_EQ(text.find(c.scatter ? " Data Scatter Test - COMPLETE " : " Auto Accuracy Test - Complete "),
              std::string::npos)
        << text;
    // A range of 0 means unknown and must not be reported as a range without accuracy points.
    EXPECT_EQ(text.find("range  0"), std::string::npos) << text;
}

// With no connector check the reason is the same whether or not the table holds scanners, because
// SayNotRun looks at ScannersSought before it looks at the first scanner. The "no scanner was
// found" text needs a check that did get a scanner list.
INSTANTIATE_TEST_SUITE_P(
    Cases, FinalAccuracyNoRange_,
    testing::Values(NoRangeKnown{"Accuracy", false, true, Before::Nothing, kNoRangeKnown},
                    NoRangeKnown{"Scatter", true, true, Before::Nothing, kNoRangeKnown},
                    NoRangeKnown{"AccuracyNoScanner", false, false, Before::Nothing, kNoRangeKnown},
                    NoRangeKnown{"ScatterNoScanner", true, false, Before::Nothing, kNoRangeKnown},
                    NoRangeKnown{"AccuracyAfterAConnectorCheckThatFoundNoScanner", false, true,
                                 Before::ConnectorCheckFindsNoScanner, "no scanner was found - no point was run"},
                    NoRangeKnown{"ScatterAfterAConnectorCheckThatFoundNoScanner", true, true,
                                 Before::ConnectorCheckFindsNoScanner, "no scanner was found - no point was run"},
                    NoRangeKnown{"AccuracyAfterAConnectorCheckThatReadNoHeader", false, true,
                                 Before::ConnectorCheckReadsNoHeader,
                                 "the range of scanner 1 was not read - no point was run"}),
    [](const testing::TestParamInfo<NoRangeKnown>& i) { return std::string(i.param.name); });

// Every way of measuring nothing at the unit fails the accuracy (or data
// scatter) test in the window, on the console and in the record; no point is
// recorded as a pass. The program's reply time-out (0), and a short one.
struct NothingMeasured {
    const char* name;
    // Runs last in StartUnit's configuration, so it can override the offsets and noise set there.
    std::function<void(sim::UnitConfig&)> unit;
    bool skipRuns;        // the console's AAT routine runs nothing
    const char* console;  // a console line of every point
    const char* record;   // the record's end of every point's summary line
    bool scatter = false; // the data scatter test instead of the accuracy test
    uint32_t replyTimeoutMs = 0;
};

class FinalAccuracyNothing_ : public FinalAccuracy_, public testing::WithParamInterface<NothingMeasured> {};

// Two outcomes are covered: no port was judged at all, or all 12 ports were judged and flagged.
// Both must turn the result red at each of the eleven points.
TEST_P(FinalAccuracyNothing_, AnAccuracyRunThatMeasuredNothingFails) {
    const NothingMeasured& c = GetParam();
    StartUnit(1.0f, {}, 0, {}, c.unit);
    skipRuns_ = c.skipRuns;
    Link.ReplyTimeoutMs = c.replyTimeoutMs;
    Ostrel_Final_Test w;
    w.Activate();
    w.Click(c.scatter ? "Data_Scatter_Test" : "Auto_Accuracy_Test");
    // The fixture keeps the line before it looks at skipRuns_, so eleven lines are expected even
    // where the routine never runs.
    EXPECT_EQ(lines_.size(), 11u);
    EXPECT_EQ(w.ResultColour(c.scatter ? "Data_scatter_results" : "AAT_Results"), kFailedColour) << w.Text1();
    EXPECT_EQ(Count(console.Text(), c.console), 11u) << console.Text();
    const std::string rec = Record();
    EXPECT_EQ(Count(rec, c.record), 11u) << rec;
    EXPECT_EQ(Count(rec, " failed accuracy =  0\r\n"), 0u) << rec;
    // Cases that flag all 12 ports count as measured, since flagged ports are judged ports, and so
    // get no such line in Text1.
    if (std::string(c.record).find("measured") != std::string::npos) {
        EXPECT_EQ(Count(w.Text1(), " no port was measured \r\n"), 11u) << w.Text1();
    }
}

const double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr const char* kNotMeasuredRecord = " no port was measured - FAILED\r\n";
constexpr const char* kNotMeasuredConsole = " no port was measured - FAILED\r\n";
// 12 is the 8 ports of position 1 plus the 4 of position 2.
constexpr const char* kAllFailedRecord = " number of ports that failed accuracy =  12\r\n";
constexpr const char* kAllFailedConsole = "  0 PASS,  12  FAIL \r\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, FinalAccuracyNothing_,
    testing::Values(
        NothingMeasured{"RefusedAcquisition", [](sim::UnitConfig& u) { u.refuses = {"AD2"}; }, false,
                        " AAT : the unit of row 1 refused \"AD2 1 3;\": Command refused; the test did not pass\r\n",
                        kNotMeasuredRecord},
        NothingMeasured{"RefusedAcquisitionShortTimeOut", [](sim::UnitConfig& u) { u.refuses = {"AD2"}; }, false,
                        " AAT : the unit of row 1 refused \"AD2 1 3;\": Command refused; the test did not pass\r\n",
                        kNotMeasuredRecord, false, 300},
        NothingMeasured{"NoDataPacket", [](sim::UnitConfig& u) { u.framesBeforeEnd = 0; }, false,
                        kAllFailedConsole, kAllFailedRecord},
        NothingMeasured{"ValuesNotANumber",
                        [](sim::UnitConfig& u) {
                            // These are all the ports of the scan set; position 3 is not in it. A
                            // NaN compares false with any limit, so this case shows that such a
                            // value is counted as failed and does not slip through as good.
                            for (int ch : {101, 102, 103, 104, 105, 106, 107, 108, 201, 202, 203, 204})
                                u.pressureOffsets[ch] = kNan;
                        },
                        false, kAllFailedConsole, kAllFailedRecord},
        NothingMeasured{"NoDataSet", [](sim::UnitConfig&) {}, true, kNotMeasuredConsole, kNotMeasuredRecord},
        NothingMeasured{"ScatterRefusedAcquisition", [](sim::UnitConfig& u) { u.refuses = {"AD2"}; }, false,
                        kNotMeasuredConsole, kNotMeasuredRecord, true}),
    [](const testing::TestParamInfo<NothingMeasured>& i) { return std::string(i.param.name); });

// All ports get a noise of 0.0001 except port 103, which gets 0.01. That one port fails scatter at
// each point, which is enough to turn the result red.
TEST_F(FinalAccuracy_, CaatOfRangeOneKeepsAccuracyAndScatterCounts) {
    StartUnit(1.0f, {}, 0.0001, {{103, 0.01}});
    Ostrel_Final_Test w;
    w.Activate();
    w.Click("Data_Scatter_Test");
    ASSERT_EQ(lines_.size(), 11u);
    EXPECT_EQ(lines_[0], "CAAT 1  -1.  1.  0.1  10 1  .08  111  AUTOCLOSE   FILE-BY-SCANNER ");
    EXPECT_EQ(lines_[10], "CAAT 1  1.  1.  0.1  10 1  .08  111  AUTOCLOSE   FILE-BY-SCANNER ");
    // The scatter test uses set number 2 and its own SD2 settings, but picks the same scanners by
    // range as the accuracy test.
    EXPECT_EQ(Sent({"SD2", "SD3"}),
              (std::vector<std::string>{"SD2  111 2   1 0  110  0  free pam  2 ;", "SD3  111 2  101-108  201-204  ;"}));
    // Without echo both RUNPOS commands have one space; the accuracy test's second one has two.
    // Exactly two also shows that the points send none themselves.
    const std::vector<std::string> runpos = Sent({"CV1 RUNPOS"});
    EXPECT_EQ(runpos, (std::vector<std::string>{"CV1 RUNPOS 1;", "CV1 RUNPOS 1;"}));
    EXPECT_EQ(w.ResultColour("Data_scatter_results"), kFailedColour) << w.Text1();
    const std::string rec = Record();
    EXPECT_NE(rec.find("  DATA SCATTER & ACCURACY TEST RESULTS SUMMARY \r\n"
                       "     At Pressure  -1.  number of ports that failed accuracy = "),
              std::string::npos)
        << rec;
    EXPECT_EQ(Count(rec, " failed scatter  = "), 11u);
    // The line end in the pattern makes the count exactly 1 and rules out longer numbers.
    EXPECT_EQ(Count(rec, " failed scatter  =  1\r\n"), 11u) << rec;
    EXPECT_NE(w.Text1().find(" Data Scatter Test - COMPLETE "), std::string::npos);
}

}  // namespace
}  // namespace trelwin
