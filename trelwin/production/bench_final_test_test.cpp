// The final test's RUN ALL on the units scripts/run starts
// (trelwin-sim-unit --bench: units 111 and 112 with eight 64-port scanners
// each and a calibration unit 113 behind each, their ports reading a little
// noise and a slow wave), opened by its console keyword through the
// program's launchers as an operator opens it, with the reply time-out at
// its default, on a clock the test drives.
#include "trelwin/production/Ostrel_Final_Test.h"
#include "trelwin/production/msdiT.h"
#include "trelwin/production/production.h"
#include "trelwin/production/final_test_bench.h"

#include "platform/system/events.h"
#include "sim/unit/options.h"
#include "trelwin/console/Trelwin_Main.h"
#include "trelwin/console/end_signals.h"
#include "trelwin/console/launchers.h"
#include "trelwin/console/startup_state.h"
#include "trelwin/console/process_cmd.h"
#include "trelwin/console/unit_connection.h"
#include "trelwin/displays/display_tables.h"
#include "trelwin/displays/displays.h"
#include "trelwin/link/defaults.h"
#include "trelwin/link/discovery.h"
#include "trelwin/link/fast_log.h"
#include "trelwin/link/text_log.h"
#include "trelwin/link/user_info.h"
#include "trelwin/link/units_test_support.h"
#include "testing/reply_timeouts.h"
#include "testing/x_pointer.h"
#include "trelwin/link/wait.h"
#include "trelwin/scanner_tests/AAF.h"
#include "trelwin/scanner_tests/NOISE.h"
#include "trelwin/scanner_tests/final_test_tables.h"
#include "trelwin/scanner_tests/scanner_tests.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>

#include <unistd.h>

namespace trelwin {
namespace {

using namespace testing_support;
namespace fs = std::filesystem;

using final_test_bench::Count;
using final_test_bench::ReadAll;

Ostrel_Final_Test* FinalTestWindow() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* f = dynamic_cast<Ostrel_Final_Test*>(w)) return f;
    return nullptr;
}

// scripts/run's bench, the program started up to its ZFT line.
class BenchFinalTest : public final_test_bench::Bench {};

TEST_F(BenchFinalTest, RunAllPassesOnTheScriptsRunBench) {
    StartBench();
    if (HasFatalFailure()) return;
    std::map<std::string, int32_t> colours;
    std::string text;
    bool clicked = false, ranAll = false, left = false;
    // On an X server the window starts its work when it first becomes the
    // active window. A window manager that is still starting up when the
    // window maps takes it in without focus; the operator then clicks into
    // the window, as here, through the X server.
    std::optional<testsupport::XPointer> pointer;
    if (QGuiApplication::platformName() == "xcb") pointer.emplace();
    auto inactiveSince = std::chrono::steady_clock::now();
    QTimer operatorTimer;
    QObject::connect(&operatorTimer, &QTimer::timeout, [&] {
        Ostrel_Final_Test* w = FinalTestWindow();
        if (!w || !w->isVisible() || left) return;
        if (!clicked) {
            const auto now = std::chrono::steady_clock::now();
            if (w->isActiveWindow() || !pointer || !pointer->Error().empty()) {
                inactiveSince = now;
            } else if (now - inactiveSince > std::chrono::seconds(5)) {
                inactiveSince = now;
                const QPoint at = w->mapToGlobal(w->rect().center());
                pointer->ClickAt(at.x(), at.y());
            }
            if (w->Text1().find(" Test Data going into file ") == std::string::npos) return;
            clicked = true;
            QTimer::singleShot(0, w, [w, &ranAll] {
                w->Button("RUN_ALL_TESTS")->click();
                ranAll = true;
            });
        } else if (ranAll) {
            left = true;
            for (const char* box : {"Ostrel_ID_Results", "Connector_check_results", "Shift_Test_results",
                                    "Ve_check_results", "Temp_Check_results", "Soft_trig_results", "Hard_Trig_Results",
                                    "ADC_noise_results", "AAT_Results", "Data_scatter_results"})
                colours[box] = w->ResultColour(box);
            text = w->Text1();
            QTimer::singleShot(0, w, [w] { w->Button("Exit_Ostrel_Final_Test")->click(); });
        }
    });
    operatorTimer.start(0);
    std::string line = "ZFT";
    ASSERT_TRUE(RunLauncher("do_ZFT", line));
    operatorTimer.stop();

    ASSERT_TRUE(left) << "the final test window went away before RUN ALL ended";
    const std::string record = ReadAll(scratch_ / "home/Ostrel/Sn0123/FT0123.txt");
    for (const auto& [box, colour] : colours) EXPECT_EQ(colour, kPassedColour) << box << "\n" << record;
    EXPECT_EQ(record.find("FAILED"), std::string::npos) << record;
    EXPECT_NE(record.find(" Shift Test  -- Passed "), std::string::npos) << record;
    EXPECT_NE(record.find("  ACCURACY TEST RESULTS SUMMARY "), std::string::npos) << record;
    EXPECT_NE(text.find(" Data Scatter Test - COMPLETE "), std::string::npos) << text;
    // The ADC noise check's sixteen scanner lines (eight a pass) each carry a
    // deviation: the pattern writes a lone point for none.
    size_t sigmas = 0;
    for (size_t at = record.find(" has maximum sigma of "); at != std::string::npos;
         at = record.find(" has maximum sigma of ", at + 1), ++sigmas)
        EXPECT_NE(record.compare(at, 25, " has maximum sigma of  . "), 0) << record;
    EXPECT_EQ(sigmas, 16u) << record;
    // Only the unit under test streamed for the noise passes; the program
    // goes on with its units idle.
    EXPECT_FALSE(sim.state(1).scanning);
}

// The program killed (SIGKILL) in the middle of a check: the record file
// holds every line the check had written and no pass line. The program runs
// as a process of its own (this test's executable, running the case below,
// told which check to kill): its bench as in the cases above, its window
// opened by the console keyword; once the check is where it is to be
// killed, it says so and holds still there until the kill comes.
constexpr const char* kKilledHome = "TRELWIN_TEST_KILLED_HOME";
constexpr const char* kKilledCheck = "TRELWIN_TEST_KILLED_CHECK";

const std::string kDateTime = "\\d\\d-\\d\\d-\\d{4}";
const std::string kHeader =
    "^\\r\\n Ostrel Final Test " + kDateTime + " @ \\d\\d:\\d\\d:\\d\\d\\r\\n\\r\\n Type Ostrel s/n  123\\r\\n\\r\\n"
    " Ostrel Connector Test  -- Passed \\r\\n(     Connector  \\d works, using s/n [^\\r]*\\r\\n){8}\\r\\n\\r\\n";
const std::string kKilledLine = " \\*{12} FAILED \\*{11} TEST ENDED EARLY - the program ended\\r\\n";

struct Killed {
    const char* check;   // the check the program is killed in (kKilledCheck)
    const char* record;  // the record file below the program folder
    std::string lines;   // what it holds, the whole file
};
const Killed kKilledChecks[] = {
    // The window's header, the accuracy test's start line, nothing of its points.
    {"accuracy", "home/Ostrel/Sn0123/FT0123.txt", kHeader + " Start of AAT: ZFT File Number =  1\\r\\n\\r\\n$"},
    // In the noise check's second speed: the first speed's block under the
    // line that stands where the pass line would.
    {"noise", "home/Ostrel/Sn0123/FT0123.txt",
     kHeader + " ADC Noise Test " + kKilledLine +
         "\\r\\n(     Scanner  \\d s/n +\\d+ @ +[\\d.]+ +has maximum sigma of  (\\d*\\.\\d+|\\.) \\r\\n){8}\\r\\n\\r\\n$"},
    // In MSDI-TEST's connector check, during its coefficient upload: its
    // connector block likewise.
    {"upload", "home/mSDI/Sn0123/mSDI-FT0123.txt",
     "^ RPS Voltage Report " + kDateTime + "   \\d\\d:\\d\\d:\\d\\d\\r\\n\\r\\n Serial Number 123\\r\\n CRS 111\\r\\n"
     "( V[^\\r]* = 5\\r\\n){4}\\r\\n\\r\\n mSDI Connector Test " + kDateTime + "   \\d\\d:\\d\\d:\\d\\d" + kKilledLine +
         "(     Connector  \\d works, using s/n [^\\r]*\\r\\n){8}\\r\\n\\r\\n$"},
};

void PrintTo(const Killed& k, std::ostream* os) { *os << k.check; }

class BenchKilled : public BenchFinalTest, public ::testing::WithParamInterface<Killed> {};

TEST_P(BenchKilled, AProgramKilledInACheckLeavesTheLinesWrittenSoFarAndNoPass) {
    const Killed& c = GetParam();
    QProcess program;
    program.setProgram(QString::fromLocal8Bit(fs::read_symlink("/proc/self/exe").c_str()));
    program.setArguments({"--gtest_also_run_disabled_tests",
                          "--gtest_filter=BenchFinalTest.DISABLED_TheCheckRunsUntilKilled"});
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kKilledHome, QString::fromStdString(scratch_.path()));
    env.insert(kKilledCheck, c.check);
    // That case alone, whichever shard this one runs in.
    for (const char* v : {"GTEST_FILTER", "GTEST_TOTAL_SHARDS", "GTEST_SHARD_INDEX"}) env.remove(v);
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start();
    ASSERT_TRUE(program.waitForStarted(60000));
    std::string out;
    // The bound only ends a hung run.
    for (int waited = 0; out.find("CHECK UNDER WAY") == std::string::npos && waited < 1200; ++waited) {
        if (program.state() != QProcess::Running || out.find("CHECK ENDED") != std::string::npos) break;
        program.waitForReadyRead(1000);
        out += program.readAll().toStdString();
    }
    ASSERT_NE(out.find("CHECK UNDER WAY"), std::string::npos) << out;
    ASSERT_EQ(::kill(static_cast<pid_t>(program.processId()), SIGKILL), 0);
    ASSERT_TRUE(program.waitForFinished(60000));
    EXPECT_EQ(program.exitStatus(), QProcess::CrashExit);

    const std::string record = ReadAll(scratch_ / c.record);
    EXPECT_TRUE(std::regex_search(record, std::regex(c.lines))) << record;
}

INSTANTIATE_TEST_SUITE_P(Checks, BenchKilled, ::testing::ValuesIn(kKilledChecks),
                         [](const ::testing::TestParamInfo<Killed>& i) { return std::string(i.param.check); });

// The program of the case above; run by it alone.
TEST_F(BenchFinalTest, DISABLED_TheCheckRunsUntilKilled) {
    const char* home = std::getenv(kKilledHome);
    const char* check = std::getenv(kKilledCheck);
    if (!home || !check) GTEST_SKIP() << "run by AProgramKilledInACheckLeavesTheLinesWrittenSoFarAndNoPass";
    const std::string killedIn = check;
    const bool msdi = killedIn == "upload";
    StartBench(home);
    if (HasFatalFailure()) return;
    SystemSetup.MSDITPath.clear();
    fs::create_directories(base_ / "home/mSDI/Sn0123");
    const char* button = killedIn == "noise" ? "ADC_Noise_Test" : "Auto_Accuracy_Test";
    const char* box = killedIn == "noise" ? "ADC_noise_results" : "AAT_Results";
    bool connectors = false, clicked = false;
    auto underWay = [] {
        std::printf("CHECK UNDER WAY\n");
        std::fflush(stdout);
        // Held still where it is until the kill comes.
        for (;;) ::pause();
    };
    QTimer operatorTimer;
    QObject::connect(&operatorTimer, &QTimer::timeout, [&] {
        if (msdi) {
            msdiT* w = nullptr;
            for (QWidget* t : QApplication::topLevelWidgets())
                if (auto* m = dynamic_cast<msdiT*>(t)) w = m;
            if (!w || !w->isVisible()) return;
            const std::string& t = w->Text1();
            if (t.find(" THEN PRESS CONTINUE ") != std::string::npos) {
                if (w->PFIU()->text().isEmpty()) {
                    w->msdi_sn()->setText("123");
                    w->PFIU()->setText("111");
                    for (int i = 0; i < 4; ++i) w->RPSvolts(i)->setText("5");
                } else if (!w->ContinuePressed()) {
                    w->Click("CONTINUE");
                }
                return;
            }
            if (!connectors) {
                if (t.find(" You may now click on either ") == std::string::npos) return;
                connectors = true;
                QTimer::singleShot(0, w, [w] { w->Button("Connector_Check")->click(); });
                return;
            }
            if (t.find(" uploading JXT coeffs (about 50 sec) --> ") != std::string::npos) underWay();
            if (t.find(" End of Connector Check ") != std::string::npos) {
                std::printf("CHECK ENDED\n");
                std::fflush(stdout);
            }
            return;
        }
        Ostrel_Final_Test* w = FinalTestWindow();
        if (!w || !w->isVisible()) return;
        if (!connectors) {
            if (ReadAll(base_ / "home/Ostrel/Sn0123/FT0123.txt").find(" Type Ostrel s/n  123\r\n") == std::string::npos)
                return;
            connectors = true;
            QTimer::singleShot(0, w, [w] { w->Button("Connector_Check")->click(); });
            return;
        }
        if (!clicked) {
            // The scanners found, the check has its scanners.
            if (w->ResultColour("Connector_check_results") != kPassedColour || !w->Button(button)->isEnabled()) return;
            clicked = true;
            QTimer::singleShot(0, w, [w, button] { w->Button(button)->click(); });
            return;
        }
        // The noise check colours its box after each speed.
        const int32_t colour = w->ResultColour(box);
        if ((colour == kPassedColour || colour == kFailedColour) && w->Button(button)->isEnabled()) {
            std::printf("CHECK ENDED\n");
            std::fflush(stdout);
            return;
        }
        if (killedIn == "noise") {
            if (w->Text1().find(" Starting ADC Noise Test - at speed  2") != std::string::npos) underWay();
            return;
        }
        const auto log = sim.commandLog(0);
        if (std::count_if(log.begin(), log.end(), [](const std::string& c) { return c.rfind("CA1", 0) == 0; }) >= 3)
            underWay();
    });
    operatorTimer.start(0);
    std::string line = msdi ? "MSDI-TEST" : "ZFT";
    RunLauncher(msdi ? "do_msdiT" : "do_ZFT", line);
    ADD_FAILURE() << "the program was to be killed in the check";
}

// RUN ALL ended early in the ADC noise check's second speed, each way a
// check can end early. The noise check's first speed has run and passed;
// what it wrote must not read as the whole check: its box ends red, and its
// record lines stand under one line naming the check and why it ended, with
// no pass line for it. A check the operator stopped ends RUN ALL (the
// accuracy tests never start), and so does the end of the program (SIGTERM,
// as the program takes it: the main window's close); one the link gave up,
// or an error, does not. Where the window stays, its buttons and the main
// window are as after a check's own end: every test button enabled, the
// main window hidden.
enum class When { SpeedTwoShown, SpeedTwoSetUp };
enum class Way {
    Quit,
    Stop,
    CloseBox,
    ShortTimeOut,
    StopWithoutTimeOut,
    StreamStops,
    StreamStopsThenDisplayStop,
    ProgramEnd,
    Error
};
struct EarlyEnd {
    const char* name;
    When when;
    Way way;
    const char* why;
    bool runAllGoesOn;
    bool windowStays;
};
const EarlyEnd kEarlyEnds[] = {
    {"Quit while the display streams", When::SpeedTwoShown, Way::Quit, "Quit pressed", false, true},
    {"the main window's Stop while the display streams", When::SpeedTwoShown, Way::Stop, "stopped by the operator",
     false, true},
    {"Quit while the second speed is set up", When::SpeedTwoSetUp, Way::Quit, "Quit pressed", false, true},
    {"the window's close box", When::SpeedTwoSetUp, Way::CloseBox, "the window was closed", false, false},
    {"a silent unit with a short reply time-out", When::SpeedTwoSetUp, Way::ShortTimeOut, "reply time-out", true, true},
    {"a silent unit without a reply time-out, then Stop", When::SpeedTwoSetUp, Way::StopWithoutTimeOut,
     "stopped by the operator", false, true},
    // The unit stops sending in the middle of the second speed's stream, without its end reply.
    {"a stream that stops with a short reply time-out", When::SpeedTwoSetUp, Way::StreamStops,
     "unit 111 stopped sending", true, true},
    {"a stream that stops without a reply time-out, then the display's STOP", When::SpeedTwoSetUp,
     Way::StreamStopsThenDisplayStop, "stopped by the operator", false, true},
    {"SIGTERM while the second speed is set up", When::SpeedTwoSetUp, Way::ProgramEnd, "the program is ending", false,
     false},
    {"SIGTERM while the display streams", When::SpeedTwoShown, Way::ProgramEnd, "the program is ending", false, false},
    // The second speed's session log cannot be opened: a folder stands where it goes.
    {"an error while the second speed is set up", When::SpeedTwoSetUp, Way::Error, "error 75 Path/File access error",
     true, true},
};

constexpr const char* kSpeedTwo = " Starting ADC Noise Test - at speed  2\r\n";

// What the operator did and saw, from the timer that plays the operator.
struct OperatorSide {
    bool clicked = false, ranAll = false, acted = false, left = false, quitNext = false;
    bool mainShown = true;
    uint32_t silentAt = 0;
    // As the operator left the window.
    std::map<std::string, bool> enabled;
    std::map<std::string, int32_t> colours;
    std::string text;
};

class BenchEarlyEnd : public BenchFinalTest, public ::testing::WithParamInterface<EarlyEnd> {
protected:
    // One look at the final test window: RUN ALL pressed once the header is
    // written, the check ended early where the case says, Quit after an
    // error's next check has begun, and the window left once RUN ALL is over.
    void Look(Trelwin_Main& main, const std::string& record, OperatorSide& o);
    // The check ended the case's way, once it is where the case says.
    void EndEarly(Trelwin_Main& main, Ostrel_Final_Test& w, OperatorSide& o);
    void Leave(Trelwin_Main& main, Ostrel_Final_Test& w, OperatorSide& o);
    // What came after the noise check: the next checks, or nothing.
    void ExpectAfterTheCheck(const std::string& lines, const std::string& after, OperatorSide& o);
};

void BenchEarlyEnd::Look(Trelwin_Main& main, const std::string& record, OperatorSide& o) {
    const EarlyEnd& c = GetParam();
    Ostrel_Final_Test* w = FinalTestWindow();
    if (!w || o.left) return;
    if (!o.clicked) {
        // Once the window's first activation has written its header.
        if (!w->isVisible() || ReadAll(record).find(" Type Ostrel s/n  123\r\n") == std::string::npos) return;
        o.clicked = true;
        QTimer::singleShot(0, w, [w, &o] {
            w->Button("RUN_ALL_TESTS")->click();
            o.ranAll = true;
        });
        return;
    }
    if (!o.acted && !o.ranAll) {
        EndEarly(main, *w, o);
        return;
    }
    if (c.way == Way::Error && !o.quitNext && w->Text1().find(" Auto Accuracy Test: ") != std::string::npos) {
        // RUN ALL went on past the error; the operator ends it here.
        o.quitNext = true;
        w->Button("Quit_test")->click();
        return;
    }
    if (!o.ranAll || !w->isVisible()) return;
    Leave(main, *w, o);
}

void BenchEarlyEnd::EndEarly(Trelwin_Main& main, Ostrel_Final_Test& w, OperatorSide& o) {
    const EarlyEnd& c = GetParam();
    const std::string& t = w.Text1();
    if (c.way == Way::StreamStopsThenDisplayStop && o.silentAt != 0) {
        // The display waits on the stream that stopped, for as long
        // as it takes; its STOP is the operator's only way out.
        SpeedDemoForm* d = final_test_bench::SpeedDisplay();
        if (!d || clock_.tickCount() - o.silentAt < 60000) return;
        d->findChild<QPushButton*>("Start_Stop_Toggle")->click();
        o.acted = true;
        return;
    }
    // The first speed's block is written; the second is being set up,
    // or its display streams.
    const bool firstReported = t.find(" Starting ADC Noise Test - at speed  1") != std::string::npos &&
                               t.find(" has maximum sigma of ") != std::string::npos;
    const bool shown = t.find(kSpeedTwo) != std::string::npos;
    if (c.when == When::SpeedTwoShown ? !shown : !firstReported || shown) return;
    if (c.way == Way::StopWithoutTimeOut && o.silentAt != 0) {
        // The check waits on the silent unit, for as long as it takes.
        if (clock_.tickCount() - o.silentAt < 60000) return;
        main.findChild<QAction*>("Stop")->trigger();
        o.acted = true;
        return;
    }
    switch (c.way) {
    case Way::Quit: w.Button("Quit_test")->click(); break;
    case Way::Stop: main.findChild<QAction*>("Stop")->trigger(); break;
    case Way::CloseBox: w.close(); break;
    case Way::ShortTimeOut:
        Link.ReplyTimeoutMs = ::testing_support::kShortReplyTimeoutMs;
        sim.setSilent(0, true);
        break;
    case Way::StopWithoutTimeOut:
        sim.setSilent(0, true);
        o.silentAt = clock_.tickCount();
        return;
    case Way::StreamStops:
    case Way::StreamStopsThenDisplayStop:
        // From the next stream on: 100 frames, then nothing.
        sim.changeConfig(0, [](sim::UnitConfig& u) {
            u.framesBeforeEnd = 100;
            u.sendsEndReply = false;
        });
        if (c.way == Way::StreamStops) {
            Link.ReplyTimeoutMs = ::testing_support::kShortReplyTimeoutMs;
            break;
        }
        o.silentAt = clock_.tickCount();
        return;
    case Way::ProgramEnd: ::kill(::getpid(), SIGTERM); break;
    case Way::Error: {
        const fs::path log = base_ / "home/data/RBXLOG.LOG";
        fs::remove(log);
        fs::create_directory(log);
        break;
    }
    }
    o.acted = true;
}

void BenchEarlyEnd::Leave(Trelwin_Main& main, Ostrel_Final_Test& w, OperatorSide& o) {
    o.left = true;
    for (const char* b : {"RUN_ALL_TESTS", "Exit_Ostrel_Final_Test", "Ostrel_ID_check", "Connector_Check", "Shift_Test",
                          "Ve_check", "Coefficient_Check", "QVS_Temp_Check", "Throughput_Test_soft_trig", "Hard_Trig_Test",
                          "ADC_Noise_Test", "Auto_Accuracy_Test", "Data_Scatter_Test", "Continue_test", "Quit_test"})
        o.enabled[b] = w.Button(b)->isEnabled();
    for (const char* box : {"Hard_Trig_Results", "ADC_noise_results", "AAT_Results", "Data_scatter_results"})
        o.colours[box] = w.ResultColour(box);
    o.text = w.Text1();
    o.mainShown = main.isVisible();
    Ostrel_Final_Test* window = &w;
    QTimer::singleShot(0, window, [window] { window->Button("Exit_Ostrel_Final_Test")->click(); });
}

void BenchEarlyEnd::ExpectAfterTheCheck(const std::string& lines, const std::string& after, OperatorSide& o) {
    const EarlyEnd& c = GetParam();
    if (c.way == Way::Error) {
        // The next check ran, its start written through, until Quit ended it and RUN ALL.
        EXPECT_EQ(after.rfind(" Start of AAT: ZFT File Number = ", 0), 0u) << lines;
        EXPECT_NE(after.find(" Auto Accuracy Test  ************ FAILED *********** TEST ENDED EARLY - Quit pressed\r\n"),
                  std::string::npos)
            << lines;
        EXPECT_EQ(after.find("Data Scatter"), std::string::npos) << lines;
        EXPECT_EQ(o.colours["AAT_Results"], kFailedColour);
        EXPECT_EQ(o.colours["Data_scatter_results"], kWindowBackground);
    } else if (c.runAllGoesOn) {
        // The next checks ran, against the same silent unit.
        EXPECT_NE(after.find(" Auto Accuracy Test  ************ FAILED *********** TEST ENDED EARLY - "), std::string::npos)
            << lines;
        EXPECT_NE(after.find(" Data Scatter Test  ************ FAILED *********** TEST ENDED EARLY - "), std::string::npos)
            << lines;
        EXPECT_EQ(o.colours["AAT_Results"], kFailedColour);
        EXPECT_EQ(o.colours["Data_scatter_results"], kFailedColour);
    } else {
        // Nothing after it: the accuracy tests never started.
        EXPECT_EQ(after, "") << lines;
        // The unit went back to the normal speed, as at the check's own end.
        std::string lastSpeed;
        for (const std::string& command : sim.commandLog(0))
            if (command.find("wbb00") != std::string::npos) lastSpeed = command;
        EXPECT_NE(lastSpeed.find("wbb00 56"), std::string::npos) << lastSpeed;
        for (const std::string& command : sim.commandLog(0)) {
            EXPECT_NE(command.rfind("PC1", 0), 0u) << command;
            EXPECT_NE(command.rfind("CA1", 0), 0u) << command;
            EXPECT_NE(command, "SD2  111 1   64 0  1  0  free pam  3 ;");
        }
        if (c.windowStays) {
            EXPECT_EQ(o.colours["AAT_Results"], kWindowBackground);
            EXPECT_EQ(o.colours["Data_scatter_results"], kWindowBackground);
            EXPECT_EQ(o.text.find(" Auto Accuracy Test: "), std::string::npos) << o.text;
            EXPECT_NE(o.text.find(" RUN ALL ended early - the tests after it were not run \r\n"), std::string::npos) << o.text;
        }
    }
}

TEST_P(BenchEarlyEnd, TheCheckIsRecordedAsEndedEarlyAndOnlyTheOperatorEndsRunAll) {
    const EarlyEnd& c = GetParam();
    testsupport::ScratchDir home;
    ::setenv("TRELWIN_HOME", home.path().c_str(), 1);
    auto main = std::make_unique<Trelwin_Main>();
    Startup.StartupPending = false;  // no start-up: the window only stands there
    main->show();
    // ZFT as a line of a function the operator runs: the main window's Stop is live.
    main->SetStopEnabled(true);
    StartBench();
    if (HasFatalFailure()) return;
    if (c.way == Way::StopWithoutTimeOut || c.way == Way::StreamStopsThenDisplayStop) Link.ReplyTimeoutMs = 0;
    // The program's own handling of SIGTERM, without the main window's
    // unload in the middle of the test (the program's main window takes
    // the close only once the running function has ended).
    if (c.way == Way::ProgramEnd) {
        ASSERT_TRUE(InstallEndSignals(nullptr));
    }
    const std::string record = scratch_ / "home/Ostrel/Sn0123/FT0123.txt";
    OperatorSide o;
    QTimer operatorTimer;
    QObject::connect(&operatorTimer, &QTimer::timeout, [&] { Look(*main, record, o); });
    operatorTimer.start(0);
    std::string line = "ZFT";
    try {
        ASSERT_TRUE(RunLauncher("do_ZFT", line));
    } catch (const ProgramEndRequested&) {
        // The program's own wait takes it from here.
    }
    operatorTimer.stop();
    if (c.way == Way::ProgramEnd) {
        RemoveEndSignals();
        // Still asked for: the program ends once the function has returned.
        EXPECT_TRUE(EndIsRequested());
        ClearWaitRequests();
    }
    // The window was left by its Exit or its close box; the function goes on.
    EXPECT_FALSE(StopIsRequested());
    EXPECT_TRUE(o.acted);
    EXPECT_EQ(o.left, c.windowStays);

    const std::string lines = ReadAll(record);
    // The noise check's lines: the first speed's scanner lines under the line
    // that says the check ended early, where its verdict line would stand.
    const std::string ended = std::string(" ADC Noise Test  ************ FAILED *********** TEST ENDED EARLY - ") + c.why;
    const std::string figure = R"((\d*\.\d+|\.))";
    std::string noise = " Hardware Trigger Test  -- Passed \\r\\n\\r\\n" + std::regex_replace(ended, std::regex(R"([*.-])"), R"(\$&)") +
                        "\\r\\n\\r\\n";
    for (int s = 1; s <= 8; ++s)
        noise += "     Scanner  " + std::to_string(s) + " s/n +\\d+ @ +[\\d.]+ +has maximum sigma of  " + figure + " \\r\\n";
    noise += "\\r\\n\\r\\n";
    std::smatch m;
    ASSERT_TRUE(std::regex_search(lines, m, std::regex(noise))) << lines;
    const std::string after = m.suffix().str();
    EXPECT_EQ(lines.find(" ADC Noise Test  -- Passed "), std::string::npos) << lines;
    EXPECT_EQ(Count(lines, " ADC Noise Test "), 1u) << lines;
    ExpectAfterTheCheck(lines, after, o);
    if (!c.windowStays) return;
    EXPECT_EQ(o.colours["ADC_noise_results"], kFailedColour);
    EXPECT_EQ(o.colours["Hard_Trig_Results"], kPassedColour);
    for (const auto& [button, on] : o.enabled) EXPECT_TRUE(on) << button;
    EXPECT_FALSE(o.mainShown);
    // The later checks set Text1 anew.
    if (c.runAllGoesOn) return;
    const size_t at = o.text.find(c.when == When::SpeedTwoShown ? kSpeedTwo : " has maximum sigma of ");
    ASSERT_NE(at, std::string::npos) << o.text;
    EXPECT_NE(o.text.find(std::string(" TEST ENDED EARLY - ") + c.why + "\r\n", at), std::string::npos) << o.text;
}

INSTANTIATE_TEST_SUITE_P(Ways, BenchEarlyEnd, ::testing::ValuesIn(kEarlyEnds),
                         [](const ::testing::TestParamInfo<EarlyEnd>& i) {
                             std::string n;
                             for (const char* p = i.param.name; *p; ++p)
                                 if (std::isalnum(static_cast<unsigned char>(*p))) n += *p;
                             return n;
                         });

}  // namespace
}  // namespace trelwin
