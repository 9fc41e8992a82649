// The final test's shift test against a unit whose valves follow CV1, one
// that sticks, one that misses a single shift, and one whose positions
// cannot be read.
#include "testing/reply_timeouts.h"
#include "trelwin/production/Ostrel_Final_Test.h"
#include "trelwin/production/production_test_support.h"

#include "trelwin/console/unit_connection.h"
#include "trelwin/link/discovery.h"
#include "trelwin/link/units_test_support.h"
#include "trelwin/link/wait.h"

#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <sstream>

namespace trelwin {
namespace {

using namespace testing_support;
namespace fs = std::filesystem;

// Clicks the final test's Shift_Test against a simulated unit and checks the two counts it prints
// for each scanner: readings at the calibrate position, then readings at the run position. Ten
// moves to each make 10 and 10 the only passing result here. A test starts the unit with the valve
// faults it wants, enters the scanners in ScanMirror.ScannerTable itself, as no discovery is run,
// and then opens the window and clicks. The verdict is read from window text, result colour and
// record file; the last test also breaks a run off midway and repeats it.
class Shift_ : public productiontest::FinalTestUnit_ {
protected:
    void SetUp() override {
        SetUpUnits();
        FindDefaultUnit();
        fs::create_directories(UnitDir());
    }
    void TearDown() override {
        TearDownUnits();
        sys::setClock(nullptr);
    }
    // sticks is indexed by scanner position. missedMoves maps a scanner to the numbers of the
    // moves its valve ignores, counted from 1. refuses lists commands the unit turns down.
    void StartUnit(std::array<bool, 9> sticks = {}, std::map<int, std::vector<int>> missedMoves = {},
                   std::vector<std::string> refuses = {}) {
        // 16-port scanners at positions 1 and 3, entry 0 being unused.
        sim::UnitConfig c = Unit(111, {0, 16, 0, 16});
        c.valveSticks = sticks;
        c.valveMissedMoves = std::move(missedMoves);
        c.refuses = std::move(refuses);
        StartDefaultUnit({c}, "LA4 1\r\nLA1 1\r\nCV1 1\r\nAD2 1\r\n", false);  // paced on the real clock
        SystemSetup.MasterCrs = 111;
    }
};

TEST_F(Shift_, ScannersThatFollowEveryCommandPassWithTenAndTen) {
    StartUnit();
    // The shift test takes the scanners present from this table, so the entries must match the
    // positions the unit was given.
    ScanMirror.ScannerTable[1] = 16;
    ScanMirror.ScannerTable[3] = 16;
    Ostrel_Final_Test w;
    w.Activate();
    w.Click("Shift_Test");
    EXPECT_NE(w.Text1().find("\r\n SHIFT TEST NOW RUNNING \r\n\r\n Scanner 1 shift counts =  10 10 O.K. \r\n"
                             " Scanner 3 shift counts =  10 10 O.K. \r\nShift Test Completed\r\n\r\n"),
              std::string::npos)
        << w.Text1();
    EXPECT_EQ(w.ResultColour("Shift_Test_results"), kPassedColour);
    EXPECT_NE(Record().find(" Shift Test  -- Passed \r\n     Scanner 1 shift counts =  10 10 O.K. \r\n"
                            "     Scanner 3 shift counts =  10 10 O.K. \r\n\r\n\r\n"),
              std::string::npos)
        << Record();
    // Both spellings of the command are counted, with one blank or two before the number, since
    // the test is about the ten moves and not the spacing.
    const auto log = sim.commandLog(0);
    EXPECT_EQ(std::count(log.begin(), log.end(), std::string("CV1 CALPOS 10 ;")) +
                  std::count(log.begin(), log.end(), std::string("CV1 CALPOS  10 ;")),
              10);
}

TEST_F(Shift_, AStickingScannerCountsTwentyAndZeroAndFails) {
    std::array<bool, 9> sticks{};
    // Valve 3 never leaves the calibrate position, so all twenty readings fall on the first count:
    // 20 and 0.
    sticks[3] = true;
    StartUnit(sticks);
    ScanMirror.ScannerTable[1] = 16;
    ScanMirror.ScannerTable[3] = 16;
    Ostrel_Final_Test w;
    w.Activate();
    w.Click("Shift_Test");
    EXPECT_NE(w.Text1().find(" Scanner 3 shift counts =  20 0 ************ \r\n"), std::string::npos) << w.Text1();
    EXPECT_EQ(w.ResultColour("Shift_Test_results"), kFailedColour);
    // Scanner 1 still reads 10 and 10, so one bad scanner is enough to fail the whole test.
    EXPECT_NE(Record().find(" Shift Test  ************ FAILED *********** \r\n     Scanner 1 shift counts =  10 10 O.K. \r\n"),
              std::string::npos)
        << Record();
}

TEST_F(Shift_, OneMissedShiftGivesElevenAndNineAndFails) {
    // Scanner 1's valve misses the fourth move (the second RUNPOS) and so
    // still shows the calibrate position at its fourth reading.
    StartUnit({}, {{1, {4}}});
    ScanMirror.ScannerTable[1] = 16;
    Ostrel_Final_Test w;
    w.Activate();
    w.Click("Shift_Test");
    EXPECT_NE(w.Text1().find(" Scanner 1 shift counts =  11 9 ************ \r\n"), std::string::npos) << w.Text1();
    EXPECT_EQ(w.ResultColour("Shift_Test_results"), kFailedColour);
}

// Readings that never came count for neither position: a unit that refuses
// LA1 leaves every scanner at 0 and 0, with the program's reply time-out and
// a short one.
TEST_F(Shift_, PositionsThatCannotBeReadFail) {
    StartUnit({}, {}, {"LA1"});
    ScanMirror.ScannerTable[1] = 16;
    // Time-out 0 leaves the program's own. Both rounds use the same unit, and each opens a new
    // window so that text from the first cannot satisfy the second.
    for (uint32_t timeout : {0u, ::testing_support::kShortReplyTimeoutMs}) {
        Link.ReplyTimeoutMs = timeout;
        Ostrel_Final_Test w;
        w.Activate();
        w.Click("Shift_Test");
        EXPECT_NE(w.Text1().find(" Scanner 1 shift counts =  0 0 ************ \r\n"), std::string::npos) << w.Text1();
        EXPECT_EQ(w.ResultColour("Shift_Test_results"), kFailedColour) << timeout;
    }
}

TEST_F(Shift_, NoScannerPresentFails) {
    // The unit does have scanners, but ScannerTable is left empty. With nothing to count, the test
    // must fail and not pass for want of a bad scanner.
    StartUnit();
    Ostrel_Final_Test w;
    w.Activate();
    w.Click("Shift_Test");
    EXPECT_NE(w.Text1().find(" No scanners present \r\nShift Test Completed\r\n\r\n"), std::string::npos) << w.Text1();
    EXPECT_EQ(w.ResultColour("Shift_Test_results"), kFailedColour);
}


// A shift test ended in its fourth cycle, each way: its box is red, its
// record holds only the line that says it ended early (no verdict of its
// own), the buttons are back, and the next run of it is recorded as ever.
TEST_F(Shift_, AShiftTestEndedEarlyIsRecordedSoAndTheNextRunAsEver) {
    // end breaks the running test off; why is the reason expected after "TEST ENDED EARLY - ".
    struct Case {
        const char* way;
        std::function<void(Ostrel_Final_Test&)> end;
        const char* why;
    };
    const Case cases[] = {
        {"Quit", [](Ostrel_Final_Test& w) { w.Button("Quit_test")->click(); }, "Quit pressed"},
        {"Stop", [](Ostrel_Final_Test&) { RequestStop(); }, "stopped by the operator"},
        {"silent unit", [this](Ostrel_Final_Test&) {
             // The time-out is shortened before the unit falls silent, so the wait for the missing
             // reply is soon over.
             Link.ReplyTimeoutMs = ::testing_support::kShortReplyTimeoutMs;
             sim.setSilent(0, true);
         }, "reply time-out"},
    };
    StartUnit();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.way);
        ScanMirror.ScannerTable[1] = 16;
        ScanMirror.ScannerTable[3] = 16;
        // The silent case changes the unit and the time-out, and all cases share one unit, so each
        // starts by putting both back.
        sim.setSilent(0, false);
        Link.ReplyTimeoutMs = 0;
        const std::string before = Record();
        Ostrel_Final_Test w;
        w.Activate();
        // Counts calibrate moves in the unit's whole log. The log also holds the earlier cases'
        // moves, so the count at the start is subtracted below.
        const auto calpos = [this] {
            const auto log = sim.commandLog(0);
            return std::count_if(log.begin(), log.end(), [](const std::string& s) { return s.rfind("CV1 CALPOS", 0) == 0; });
        };
        const auto calposBefore = calpos();
        bool ended = false;
        QTimer op;
        QObject::connect(&op, &QTimer::timeout, [&] {
            // Acts once, as soon as the fourth calibrate move of this run has been logged.
            if (ended || calpos() - calposBefore < 4) return;
            ended = true;
            c.end(w);
        });
        // A zero interval fires each time the event loop is served, which happens while the click
        // below is still running the test.
        op.start(0);
        w.Click("Shift_Test");
        op.stop();
        // If the run was never broken off, the checks that follow would be judging an ordinary
        // run.
        ASSERT_TRUE(ended);
        EXPECT_EQ(w.ResultColour("Shift_Test_results"), kFailedColour);
        EXPECT_NE(w.Text1().find(std::string(" TEST ENDED EARLY - ") + c.why + "\r\n"), std::string::npos) << w.Text1();
        EXPECT_EQ(w.Text1().find("Shift Test Completed"), std::string::npos) << w.Text1();
        for (const char* b : {"RUN_ALL_TESTS", "Exit_Ostrel_Final_Test", "Shift_Test", "ADC_Noise_Test"})
            EXPECT_TRUE(w.Button(b)->isEnabled()) << b;
        const std::string rec = Record();
        // substr throws when it starts past the end, so the growth of the record is checked first.
        ASSERT_GT(rec.size(), before.size());
        const std::string added = rec.substr(before.size());
        // The window's header, then the line.
        const size_t at = added.find(" Shift Test ");
        ASSERT_NE(at, std::string::npos) << added;
        // Compared to the very end of the record, so any count lines or second verdict after the
        // early-end line would show.
        EXPECT_EQ(added.substr(at),
                  std::string(" Shift Test  ************ FAILED *********** TEST ENDED EARLY - ") + c.why + "\r\n\r\n");
        // A stop request left standing would carry over to the next run.
        EXPECT_FALSE(StopIsRequested());

        sim.setSilent(0, false);
        Link.ReplyTimeoutMs = 0;
        // The same window is used again on purpose: a broken-off run must leave nothing behind
        // that spoils the next one.
        w.Click("Shift_Test");
        EXPECT_EQ(w.ResultColour("Shift_Test_results"), kPassedColour);
        // From rec.size() on there is just what this second run wrote, so the full passing block
        // must come with no trace of the early end.
        EXPECT_EQ(Record().substr(rec.size()),
                  " Shift Test  -- Passed \r\n     Scanner 1 shift counts =  10 10 O.K. \r\n"
                  "     Scanner 3 shift counts =  10 10 O.K. \r\n\r\n\r\n");
    }
}

}  // namespace
}  // namespace trelwin
