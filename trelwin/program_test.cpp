// The program as the operator meets it (program_run_test_support.h), against
// a simulated unit on loopback that stops answering: the tool windows left
// by their own buttons and close boxes.
#include "testing/file_text.h"
#include "trelwin/program.h"
#include "trelwin/program_run_test_support.h"

#include "platform/net/net.h"
#include "sim/unit/simulator.h"
#include "testing/scratch_dir.h"
#include "testing/free_udp_port.h"
#include "trelwin/console/Trelwin_Main.h"
#include "trelwin/console/ctlConsole.h"
#include "trelwin/console/settings.h"
#include "trelwin/console/startup_state.h"
#include "trelwin/displays/display_tables.h"
#include "trelwin/displays/ShowScanForm.h"
#include "trelwin/displays/SpeedDemoForm.h"
#include "trelwin/displays/UDPSpeedDemoForm.h"
#include "trelwin/link/console_sink.h"
#include "trelwin/link/fast_log.h"
#include "trelwin/link/link_settings.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QListWidget>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace trelwin {
namespace {

using namespace program_test;
using testsupport::FreeUdpPort;

// How the operator leaves a tool window.
struct ToolWindowCase {
    std::string line;    // the function's line
    std::string window;  // the window's name
    std::string start;   // a button that starts the work (empty: it starts on its own)
    std::string end;     // the button that ends it; empty: the frame's close box
    // A button that ends the work but leaves the window: the window's exit
    // button, pressed once the work has ended.
    std::string exitAfter = {};
    // The unit falls silent only once the window is up (its launcher talks
    // to the units first, with the main window and its Stop on the screen).
    bool silentWhenShown = false;
};

const std::vector<ToolWindowCase> kToolWindows = {
    {"SHOWSCAN", "ShowScanForm", "", ""},
    {"SPEED", "SpeedDemoForm", "", ""},
    {"MAXPDEMO", "Max_Performance_Demo", "", ""},
    {"SET-DEVICES", "Device_form", "", ""},
    {"CONFIGURE", "Configure", "", ""},
    {"RTWAVE", "RTWave", "", "", "", true},
    {"RTFFT", "nrtFFT", "", "StopFFT", "ExitFFT"},
    {"RTFFT", "nrtFFT", "", ""},
    {"TB-DEMO", "Data_Comparison", "", "", "", true},
    {"PCU-CAL", "PCU_CAL", "", ""},
    {"UPDATE-FIRMWARE", "FirmDn", "", ""},
    {"UPDATE-FIRMWARE", "FirmDn", "", "Command2"},
    {"LOAD-COEFFS-DISK-TO-JXT-SCANNER", "CoeffLoad", "", ""},
    {"IP-ADDRESS-CHANGE", "SNIPAdd", "", ""},
    {"CLTEST", "CoeffLoadTest", "StartTest", ""},
    // The production windows' close box ends their wait by more than one
    // path: the window's own close handler marks the window gone (its pauses
    // and waits see it) and asks the wait on the unit to end, as their EXIT
    // does, and the launcher's close-box stop asks it too. These rows prove
    // that the close box ends the wait by any of them, not each path: with
    // both stop requests taken away MSDI-TEST's row hangs (its wait is on the
    // unit), while ZFT's still ends by its gone mark.
    {"ZFT", "Ostrel_Final_Test", "", ""},
    {"MSDI-TEST", "msdiT", "", ""},
    {"MULTI-POINT-CAL", "MultiPointCalibration", "", ""},
    {"HISTOGRAM", "Histogram", "", ""},
    {"CHNCHK", "ChannelCheck", "", ""},
    {"AAT USER", "AATUserMode", "GoAAT", "ExitnoAction"},
};

class ToolWindows : public ProgramTest, public ::testing::WithParamInterface<ToolWindowCase> {};

// Each tool window, with its unit silent: opened, then left by its Exit or
// STOP button or its close box. The wait ends at the press (no fallback's
// line; a wait the press did not end is reported hung), the main window is
// back, the program runs on, and closing the main window ends it cleanly.
TEST_P(ToolWindows, EndedFromItsOwnWindowWhileTheUnitIsSilent) {
    const ToolWindowCase c = GetParam();
    PrepareFolder({c.line});
    StartUnit();
    ProgramRun run;
    auto mark = std::make_shared<std::size_t>(0);
    auto silent = [this] { sim_->setSilent(0, true); };
    run.steps = {StartupDone(), UnitConnected()};
    if (!c.silentWhenShown) run.steps.push_back(Do("the unit goes silent", silent));
    run.steps.push_back(ClickFunction(0));
    run.steps.push_back(Until(c.window + " shown", [c] { return Shown(c.window); }));
    if (c.silentWhenShown) run.steps.push_back(Do("the unit goes silent", silent));
    run.steps.push_back(Pause(300));
    if (!c.start.empty()) run.steps.push_back(Do("click " + c.start, [c] { PressInWindow(c.window, c.start); }));
    run.steps.push_back(Pause(300));
    run.steps.push_back(Do(c.end.empty() ? "close box" : "click " + c.end, [c, mark] {
        *mark = ConsoleMark();
        PressInWindow(c.window, c.end);
    }));
    if (!c.exitAfter.empty()) {
        // The work has ended when the window offers its exit again.
        run.steps.push_back(Until("the wait ends and " + c.exitAfter + " is offered", [c, mark] {
            QWidget* w = TopLevel(c.window);
            QAbstractButton* b = w ? ButtonOf(w, c.exitAfter) : nullptr;
            if (!(b && b->isEnabled() && w->isVisible())) return false;
            ExpectNoWaitFallback("the wait", *mark);
            return true;
        }));
        run.steps.push_back(Do("click " + c.exitAfter, [c, mark] {
            *mark = ConsoleMark();
            PressInWindow(c.window, c.exitAfter);
        }));
    }
    run.steps.push_back(WindowLeft(c.window, mark));
    RunToItsEnd(run, 500);
}

INSTANTIATE_TEST_SUITE_P(Program, ToolWindows, ::testing::ValuesIn(kToolWindows),
                         [](const ::testing::TestParamInfo<ToolWindowCase>& info) {
                             return CaseName(info.param.window + "_" + (info.param.end.empty() ? "CloseBox" : info.param.end));
                         });

// The display and device windows left the ordinary way (STOP where data
// flows, then their exit button), with the unit answering and the main window
// hidden, leave the program running; the function goes on after them.
TEST_F(ProgramTest, LeavingADisplayWindowNeverEndsTheProgram) {
    struct Case {
        std::string line, window, stop, exit;
    };
    const std::vector<Case> windows = {
        {"SHOWSCAN", "ShowScanForm", "Start_Stop_Toggle", "Exit Data Display"},
        {"SPEED", "SpeedDemoForm", "Start_Stop_Toggle", "Exit Speed Demo"},
        {"MAXPDEMO", "Max_Performance_Demo", "", "Exit"},
        {"SET-DEVICES", "Device_form", "", "EXIT - WITH SAVE"},
    };
    std::vector<std::string> functions;
    for (const Case& c : windows) functions.push_back(c.line + "\r\nPRINT after " + c.window);
    PrepareFolder(functions);
    StartUnit();
    ProgramRun run;
    run.steps.push_back(StartupDone());
    run.steps.push_back(UnitConnected());
    auto offered = [](const Case& c, const std::string& button) {
        QWidget* w = TopLevel(c.window);
        QAbstractButton* b = w ? ButtonOf(w, button) : nullptr;
        return b && b->isEnabled() ? b : nullptr;
    };
    auto logAtClick = std::make_shared<std::size_t>(0);
    for (std::size_t i = 0; i < windows.size(); ++i) {
        const Case c = windows[i];
        run.steps.push_back(Do("note the commands so far", [this, logAtClick] { *logAtClick = sim_->commandLog(0).size(); }));
        run.steps.push_back(ClickFunction(static_cast<int>(i)));
        run.steps.push_back(Until(c.window + " shown", [c] { return Shown(c.window); }));
        run.steps.push_back(Pause(500));
        if (!c.stop.empty())
            run.steps.push_back(Until("click " + c.stop + " once data flows", [c, offered] {
                // Until the run is going the button is not yet the run's STOP.
                QAbstractButton* b = offered(c, c.stop);
                if (!b || b->text().trimmed() != "STOP") return false;
                QTimer::singleShot(0, b, [b] { b->click(); });
                return true;
            }));
        run.steps.push_back(Until("click " + c.exit, [c, offered] {
            QAbstractButton* b = offered(c, c.exit);
            if (b) QTimer::singleShot(0, b, [b] { b->click(); });
            return b != nullptr;
        }));
        run.steps.push_back(Until("the function after " + c.window + " is done", [] {
            Trelwin_Main* m = MainWindow();
            auto* list = m ? m->findChild<QListWidget*>("lstMacroList") : nullptr;
            return m && m->isVisible() && list && list->isEnabled();
        }));
        // The window's end leaves the unit idle for what comes next.
        run.steps.push_back(Do("the unit is idle after " + c.window, [this, c, logAtClick] {
            if (!sim_->state(0).scanning) return;
            std::string sent;
            const std::vector<std::string> log = sim_->commandLog(0);
            for (std::size_t k = *logAtClick; k < log.size(); ++k) sent += " {" + log[k] + "}";
            ADD_FAILURE() << c.window << " left the unit scanning; it was sent:" << sent;
        }));
        run.steps.push_back(Pause(300));
    }
    // The unit answers throughout: no closing work of a window was cut short.
    run.steps.push_back(Do("every closing answered", [] {
        const std::string console = Console().Text();
        EXPECT_EQ(console.find("did not answer"), std::string::npos) << console;
    }));
    run.steps.push_back(CloseMain());
    const int rc = run.Run();
    ExpectCleanEnd(run, rc);
}


// The speed display left before its run has begun: STOP, Exit or the close
// box at the window's first show, while its load waits on the unit (late or
// silent), or while it readies the units; or STOP as the run gets ready,
// before its AD2.
struct EarlySpeedEnd {
    std::string name;
    std::string slowCommand;  // the unit answers it late: the load's OP5 or the readying's LA4
    bool atFirstShow;         // otherwise once slowCommand has reached the unit
    std::string button;       // empty: the frame's close box
    uint32_t replyTimeoutMs;
    // The unit never answers slowCommand (the load's OP5 or the readying's
    // LA4) and falls silent at the press: only the press can end the wait.
    bool silent = false;
    // Pressed as the run gets ready (its Exit just turned off), before its
    // AD2 has gone out; slowCommand is then not used.
    bool asTheRunGetsReady = false;
};

// A reply time-out that is short, yet longer than an end "at once" may take:
// a wait it ended is not taken for one the press ended.
constexpr uint32_t kShortTimeOutMs = 15000;

const std::vector<EarlySpeedEnd> kEarlySpeedEnds = {
    {"StopAtFirstShow", "OP5", true, "Start_Stop_Toggle", 0},
    {"ExitAtFirstShow", "OP5", true, "Exit Speed Demo", 5000},
    {"CloseBoxAtFirstShow", "LA4", true, "", 0},
    {"StopDuringTheLoad", "OP5", false, "Start_Stop_Toggle", 5000},
    {"ExitDuringTheLoad", "OP5", false, "Exit Speed Demo", 0},
    {"StopWhileReadying", "LA4", false, "Start_Stop_Toggle", 0},
    {"CloseBoxWhileReadying", "LA4", false, "", 5000},
    {"StopDuringTheLoadOfASilentUnit", "OP5", false, "Start_Stop_Toggle", 0, true},
    {"StopDuringTheLoadOfASilentUnitShortTimeOut", "OP5", false, "Start_Stop_Toggle", kShortTimeOutMs, true},
    {"StopWhileReadyingASilentUnit", "LA4", false, "Start_Stop_Toggle", 0, true},
    {"StopWhileReadyingASilentUnitShortTimeOut", "LA4", false, "Start_Stop_Toggle", kShortTimeOutMs, true},
    {"ExitWhileReadyingASilentUnit", "LA4", false, "Exit Speed Demo", 0, true},
    {"ExitWhileReadyingASilentUnitShortTimeOut", "LA4", false, "Exit Speed Demo", kShortTimeOutMs, true},
    {"CloseBoxWhileReadyingASilentUnit", "LA4", false, "", 0, true},
    {"CloseBoxWhileReadyingASilentUnitShortTimeOut", "LA4", false, "", kShortTimeOutMs, true},
    {"StopAsTheRunGetsReady", "", false, "Start_Stop_Toggle", 0, false, true},
};

void PrintTo(const EarlySpeedEnd& c, std::ostream* os) { *os << c.name; }

class SpeedDisplayEndedEarly : public ProgramTest, public ::testing::WithParamInterface<EarlySpeedEnd> {};

// No run starts: no acquisition reaches the unit; after STOP the window
// offers START and Exit once the units are readied, and Exit leaves; the
// function goes on after the window.
TEST_P(SpeedDisplayEndedEarly, StartsNoRun) {
    const EarlySpeedEnd c = GetParam();
    PrepareFolder({"SPEED\r\nPRINT after SpeedDemoForm"});
    ::setenv("TRELWIN_REPLY_TIMEOUT_MS", std::to_string(c.replyTimeoutMs).c_str(), 1);
    StartUnit([&c](sim::UnitConfig& u) {
        if (!c.silent && !c.slowCommand.empty()) u.replyDelayMs = {{c.slowCommand, 1500}};
    });
    auto speedForm = [] { return dynamic_cast<SpeedDemoForm*>(TopLevel("SpeedDemoForm")); };
    auto offered = [speedForm](const std::string& button) {
        QWidget* w = speedForm();
        QAbstractButton* b = w ? ButtonOf(w, button) : nullptr;
        return b && b->isEnabled() ? b : nullptr;
    };
    auto press = [c](QWidget* w) {
        if (c.button.empty()) {
            w->close();
            return;
        }
        QAbstractButton* b = ButtonOf(w, c.button);
        ASSERT_NE(b, nullptr) << c.button;
        ASSERT_TRUE(b->isEnabled()) << c.button << " is not offered";
        b->click();
    };
    auto sentSoFar = std::make_shared<std::size_t>(0);
    auto countSlow = [this, c] { return CountSent(c.slowCommand); };
    auto stopsBefore = std::make_shared<std::size_t>(0);
    auto mark = std::make_shared<std::size_t>(0);
    std::unique_ptr<AtFirstEvent> atShow;
    if (c.atFirstShow) atShow = AtFirstShow("SpeedDemoForm", press);
    // The run turns its Exit off first thing.
    std::unique_ptr<AtFirstEvent> asRunGetsReady;
    if (c.asTheRunGetsReady)
        asRunGetsReady = std::make_unique<AtFirstEvent>(
            "ExitSpeedDemo", QEvent::EnabledChange, [press](QWidget* b) { press(b->window()); },
            [](QWidget* b) { return !b->isEnabled(); });
    ProgramRun run;
    run.steps = {StartupDone(), UnitConnected()};
    if (c.silent) run.steps.push_back(NeverAnswered(c.slowCommand));
    run.steps.push_back(Do("count what the unit was sent", [sentSoFar, countSlow] { *sentSoFar = countSlow(); }));
    run.steps.push_back(ClickFunction(0));
    if (!c.atFirstShow && !c.asTheRunGetsReady) {
        run.steps.push_back(Until(c.slowCommand + " reached the unit", [sentSoFar, countSlow] {
            return countSlow() > *sentSoFar && Shown("SpeedDemoForm");
        }));
        run.steps.push_back(Do(c.button.empty() ? "close box" : "click " + c.button, [this, c, press, stopsBefore, mark] {
            QWidget* w = TopLevel("SpeedDemoForm");
            ASSERT_NE(w, nullptr);
            if (c.silent) sim_->setSilent(0, true);
            *stopsBefore = CountSent("AD0");
            *mark = ConsoleMark();
            QTimer::singleShot(0, w, [press, w] { press(w); });
        }));
    }
    if (c.silent) run.steps.push_back(StopSentAtOnce(stopsBefore, mark));
    if (c.button == "Start_Stop_Toggle") {
        StartOfferedThenExit(
            run, "the units readied, START and Exit offered",
            [speedForm] {
                SpeedDemoForm* w = speedForm();
                return w && !w->Readying() && !w->LoopRunning();
            },
            offered, "Exit Speed Demo");
    }
    EndWithoutARun(run, "SpeedDemoForm");
}

INSTANTIATE_TEST_SUITE_P(Program, SpeedDisplayEndedEarly, ::testing::ValuesIn(kEarlySpeedEnds),
                         [](const ::testing::TestParamInfo<EarlySpeedEnd>& info) { return info.param.name; });

// When the scan display is ended: at its first show (before its load and
// set-up), or while a unit that never answers and falls silent at the press
// holds one of its start-up waits: the load's scan-list query (OP5), the
// run's first bringing of the units into step (LA4), or the run's first scan
// set-up after it (OP5).
enum class ScanStartWait { None, Load, Resync, SetUp };

// The live scan display left before its run has begun starts no run.
struct EarlyScanEnd {
    std::string name;
    std::string button;  // empty: the frame's close box
    uint32_t replyTimeoutMs;
    ScanStartWait at = ScanStartWait::None;
};

const std::vector<EarlyScanEnd> kEarlyScanEnds = {
    {"StopAtFirstShow", "Start_Stop_Toggle", 0},
    {"StopAtFirstShowShortTimeOut", "Start_Stop_Toggle", 5000},
    {"ExitAtFirstShow", "Exit Data Display", 0},
    {"CloseBoxAtFirstShow", "", 5000},
    {"StopDuringTheLoadOfASilentUnit", "Start_Stop_Toggle", 0, ScanStartWait::Load},
    {"StopDuringTheLoadOfASilentUnitShortTimeOut", "Start_Stop_Toggle", kShortTimeOutMs, ScanStartWait::Load},
    {"StopWhileResyncingASilentUnit", "Start_Stop_Toggle", 0, ScanStartWait::Resync},
    {"StopWhileResyncingASilentUnitShortTimeOut", "Start_Stop_Toggle", kShortTimeOutMs, ScanStartWait::Resync},
    {"CloseBoxWhileResyncingASilentUnit", "", 0, ScanStartWait::Resync},
    {"CloseBoxWhileResyncingASilentUnitShortTimeOut", "", kShortTimeOutMs, ScanStartWait::Resync},
    {"StopDuringTheScanSetUpOfASilentUnit", "Start_Stop_Toggle", 0, ScanStartWait::SetUp},
    {"StopDuringTheScanSetUpOfASilentUnitShortTimeOut", "Start_Stop_Toggle", kShortTimeOutMs, ScanStartWait::SetUp},
    {"CloseBoxDuringTheScanSetUpOfASilentUnit", "", 0, ScanStartWait::SetUp},
    {"CloseBoxDuringTheScanSetUpOfASilentUnitShortTimeOut", "", kShortTimeOutMs, ScanStartWait::SetUp},
};

void PrintTo(const EarlyScanEnd& c, std::ostream* os) { *os << c.name; }

class ScanDisplayEndedEarly : public ProgramTest, public ::testing::WithParamInterface<EarlyScanEnd> {};

TEST_P(ScanDisplayEndedEarly, StartsNoRun) {
    const EarlyScanEnd c = GetParam();
    PrepareFolder({"SHOWSCAN\r\nPRINT after ShowScanForm"});
    ::setenv("TRELWIN_REPLY_TIMEOUT_MS", std::to_string(c.replyTimeoutMs).c_str(), 1);
    // Before the set-up the run brings the units into step: answered late,
    // that leaves the test the time to make the set-up's query go unanswered.
    StartUnit([&c](sim::UnitConfig& u) {
        if (c.at == ScanStartWait::SetUp) u.replyDelayMs = {{"LA4", 1500}};
    });
    auto form = [] { return dynamic_cast<ShowScanForm*>(TopLevel("ShowScanForm")); };
    auto offered = [](const std::string& button) -> QAbstractButton* {
        QWidget* w = TopLevel("ShowScanForm");
        QAbstractButton* b = w && w->isVisible() ? ButtonOf(w, button) : nullptr;
        return b && b->isEnabled() ? b : nullptr;
    };
    auto press = [c](QWidget* w) {
        if (c.button.empty()) {
            w->close();
            return;
        }
        QAbstractButton* b = ButtonOf(w, c.button);
        ASSERT_NE(b, nullptr) << c.button;
        ASSERT_TRUE(b->isEnabled()) << c.button << " is not offered";
        b->click();
    };
    std::unique_ptr<AtFirstEvent> atShow;
    if (c.at == ScanStartWait::None) atShow = AtFirstShow("ShowScanForm", press);
    auto sentBefore = std::make_shared<std::size_t>(0);
    auto stopsBefore = std::make_shared<std::size_t>(0);
    auto mark = std::make_shared<std::size_t>(0);
    // The command the wait pressed in awaits the reply of.
    const std::string awaited = c.at == ScanStartWait::Resync ? "LA4" : "OP5";
    ProgramRun run;
    run.steps = {StartupDone(), UnitConnected()};
    if (c.at == ScanStartWait::Load || c.at == ScanStartWait::Resync) run.steps.push_back(NeverAnswered(awaited));
    run.steps.push_back(Do("count what the unit was sent", [this, sentBefore, c] {
        *sentBefore = CountSent(c.at == ScanStartWait::Load ? "OP5" : "LA4");
    }));
    run.steps.push_back(ClickFunction(0));
    if (c.at == ScanStartWait::SetUp) {
        // The load's queries are answered; once the run's LA4 is in, the
        // set-up's are not.
        run.steps.push_back(Until("the run's LA4 reached the unit", [this, sentBefore] {
            return CountSent("LA4") > *sentBefore && Shown("ShowScanForm");
        }));
        run.steps.push_back(NeverAnswered("OP5"));
        run.steps.push_back(Do("count the queries so far", [this, sentBefore] { *sentBefore = CountSent("OP5"); }));
    }
    if (c.at != ScanStartWait::None) {
        run.steps.push_back(Until("the awaited " + awaited + " reached the unit", [this, sentBefore, awaited] {
            return CountSent(awaited) > *sentBefore && Shown("ShowScanForm");
        }));
        run.steps.push_back(Do(c.button.empty() ? "close box" : "click " + c.button, [this, press, stopsBefore, mark] {
            QWidget* w = TopLevel("ShowScanForm");
            ASSERT_NE(w, nullptr);
            sim_->setSilent(0, true);
            *stopsBefore = CountSent("AD0");
            *mark = ConsoleMark();
            QTimer::singleShot(0, w, [press, w] { press(w); });
        }));
    }
    if (c.at == ScanStartWait::Resync) run.steps.push_back(StopSentAtOnce(stopsBefore, mark));
    if (c.at == ScanStartWait::Load || c.at == ScanStartWait::SetUp) {
        // No stream to stop before the first pass: the wait's end shows as
        // the window's start-up, or its run, being over.
        run.steps.push_back(Until("the wait ends: the start-up or the run is over", [form, mark] {
            ShowScanForm* w = form();
            if (w && w->isVisible() && (w->Starting() || w->LoopRunning())) return false;
            ExpectNoWaitBound("the wait", *mark);
            return true;
        }));
    }
    if (c.button == "Start_Stop_Toggle") {
        StartOfferedThenExit(
            run, "START and Exit offered",
            [form] {
                ShowScanForm* w = form();
                return w && !w->Starting() && !w->LoopRunning();
            },
            offered, "Exit Data Display");
    }
    EndWithoutARun(run, "ShowScanForm");
}

INSTANTIATE_TEST_SUITE_P(Program, ScanDisplayEndedEarly, ::testing::ValuesIn(kEarlyScanEnds),
                         [](const ::testing::TestParamInfo<EarlyScanEnd>& info) { return info.param.name; });

// The UDP speed display stopped at its first show, before it has started its
// run: none starts (its port is not listened on), START and Exit are offered,
// and Exit leaves.
TEST_F(ProgramTest, UdpSpeedDisplayStoppedAtFirstShowStartsNoRun) {
    PrepareFolder({"UDP-SPEED\r\nPRINT after UDPSpeedDemoForm"});
    ::setenv("TRELWIN_UDP_SPEED_PORT", std::to_string(FreeUdpPort()).c_str(), 1);
    StartUnit();
    const auto atShow = AtFirstShow("UDPSpeedDemoForm", [](QWidget* w) {
        QAbstractButton* b = ButtonOf(w, "Start_Stop_Toggle");
        ASSERT_NE(b, nullptr);
        b->click();
    });
    auto form = [] { return dynamic_cast<UDPSpeedDemoForm*>(TopLevel("UDPSpeedDemoForm")); };
    ProgramRun run;
    run.steps = {StartupDone(), UnitConnected(), ClickFunction(0),
                 Until("no run started; START and Exit offered", [form] {
                     UDPSpeedDemoForm* w = form();
                     if (!w || !w->isVisible() || w->Starting() || w->LoopRunning()) return false;
                     QAbstractButton* t = ButtonOf(w, "Start_Stop_Toggle");
                     QAbstractButton* e = ButtonOf(w, "Exit Speed Demo");
                     return t && t->text().trimmed() == "START" && e && e->isEnabled();
                 }),
                 Do("click Exit", [form] {
                     QAbstractButton* b = ButtonOf(form(), "Exit Speed Demo");
                     ASSERT_NE(b, nullptr);
                     QTimer::singleShot(0, b, [b] { b->click(); });
                 })};
    EndWithoutARun(run, "UDPSpeedDemoForm");
}

// A function clicked the moment the function list can be clicked (looked at
// on every pass of the event loop, as an operator's click waits for nothing)
// runs with the program ready for it: its fast-log record is written.
TEST_F(ProgramTest, AFunctionClickedTheMomentTheListIsOfferedFindsTheProgramReady) {
    PrepareFolder({"LOG ON\r\nAD1 1\r\nOD1\r\nPRINT first click done"});
    StartUnit();
    bool clicked = false;
    auto list = [] {
        Trelwin_Main* m = MainWindow();
        return m ? m->findChild<QListWidget*>("lstMacroList") : nullptr;
    };
    QTimer operatorClick;
    operatorClick.setInterval(0);
    QObject::connect(&operatorClick, &QTimer::timeout, [&] {
        QListWidget* l = list();
        if (clicked || !l || !l->isVisible() || !l->isEnabled() || l->count() == 0) return;
        clicked = true;
        operatorClick.stop();
        l->setCurrentRow(0);
        emit l->itemClicked(l->item(0));
    });
    operatorClick.start();
    ProgramRun run;
    run.steps = {StartupDone(),
                 Until("the clicked function is done", [&] {
                     QListWidget* l = list();
                     return clicked && l && l->isEnabled() && !Startup.StartupPending;
                 }),
                 Do("it ran to its end and logged its record", [] {
                     const std::string console = Console().Text();
                     EXPECT_NE(console.find("first click done"), std::string::npos) << console;
                     EXPECT_EQ(console.find("error 52"), std::string::npos) << console;
                     EXPECT_GE(FastLog.FastLogRecordCount, 1) << console;
                 }),
                 CloseMain()};
    const int rc = run.Run();
    ExpectCleanEnd(run, rc);
}

// A SIGTERM while a message box is open (the empty program folder's first
// box) closes the box as its Cancel would and ends the program cleanly.
TEST_F(ProgramTest, SigtermWithAMessageBoxOpenEndsCleanly) {
    ::setenv("TRELWIN_DISCOVERY_PORT", std::to_string(FreeUdpPort()).c_str(), 1);
    ProgramRun run;
    run.closeUnexpectedBoxes = false;
    run.steps = {
        Until("a message box is open", [] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (qobject_cast<QMessageBox*>(w) && w->isVisible()) return true;
            return false;
        }),
        Do("SIGTERM", [] { ::kill(::getpid(), SIGTERM); }),
    };
    const int rc = run.Run();
    ExpectCleanEnd(run, rc);
}


// How the unit behaves while a tool window's own buttons end its work.
enum class UnitState {
    Answering,     // answers throughout; a display's data is flowing
    SilentBefore,  // silent before the function opens the window
    SilentShown,   // falls silent once the window is up (or its data flows)
};

// A window's own Exit and STOP buttons, pressed in turn.
struct ButtonCase {
    std::string line;    // the function's line
    std::string window;  // the window's name
    std::string start;   // a button that starts the work (empty: it starts on its own)
    // The buttons pressed in turn, each once it is offered; empty: the
    // frame's close box.
    std::vector<std::string> presses;
    UnitState unit;
    // Commands (their first word) the unit must get after the first press:
    // the stop of a stream, the closing resynchronisation, the set-up.
    std::vector<std::string> closing;
    // A console line (part of it) that reports a unit that did not answer.
    std::string report = {};
    // The function's next line runs after the window (not after a window
    // that reads the function file anew).
    bool functionGoesOn = true;
};

const std::vector<std::string> kDisplayClosing = {"AD0", "LA4"};
constexpr const char* kNoAnswer = "the unit did not answer (unit 111)";
// The same for a unit a closing passes over as known silent before it.
constexpr const char* kSilentBefore = "the unit was not waited for: silent since";

const std::vector<ButtonCase> kWindowButtons = {
    {"SHOWSCAN", "ShowScanForm", "", {""}, UnitState::Answering, kDisplayClosing},
    {"SHOWSCAN", "ShowScanForm", "", {""}, UnitState::SilentShown, kDisplayClosing, kNoAnswer},
    {"SHOWSCAN", "ShowScanForm", "", {"Start_Stop_Toggle", "Exit Data Display"}, UnitState::Answering, kDisplayClosing},
    {"SHOWSCAN", "ShowScanForm", "", {"Start_Stop_Toggle", "Exit Data Display"}, UnitState::SilentShown,
     kDisplayClosing, kNoAnswer},
    {"SPEED", "SpeedDemoForm", "", {""}, UnitState::Answering, kDisplayClosing},
    {"SPEED", "SpeedDemoForm", "", {""}, UnitState::SilentShown, kDisplayClosing, "No stop reply"},
    {"SPEED", "SpeedDemoForm", "", {"Start_Stop_Toggle", "Exit Speed Demo"}, UnitState::Answering, kDisplayClosing},
    {"SPEED", "SpeedDemoForm", "", {"Start_Stop_Toggle", "Exit Speed Demo"}, UnitState::SilentShown,
     kDisplayClosing, "No stop reply"},
    {"MSDI-TEST", "msdiT", "", {"EXIT_MSDI_TEST"}, UnitState::Answering, {"LA4", "SD1"}},
    // A unit already known silent when EXIT is pressed is not brought into
    // step again (no LA4); its set-up still goes out.
    {"MSDI-TEST", "msdiT", "", {"EXIT_MSDI_TEST"}, UnitState::SilentBefore, {"SD1"}, kSilentBefore},
    // The close box: ended by the window's own close handler or the
    // launcher's close-box stop, either of them (see kToolWindows).
    {"MSDI-TEST", "msdiT", "", {""}, UnitState::SilentBefore, {"LA4"}, kNoAnswer},
    {"CLTEST", "CoeffLoadTest", "StartTest", {"StopTest", "ExitTest"}, UnitState::Answering, {}},
    // The unit falls silent at some command of the cycle: silent, or still at
    // work when that is its coefficient read; either is said.
    {"CLTEST", "CoeffLoadTest", "StartTest", {"StopTest", "ExitTest"}, UnitState::SilentShown, {}, " CLTEST STOP: the "},
    {"ZFT", "Ostrel_Final_Test", "", {"Exit_Ostrel_Final_Test"}, UnitState::Answering, {"LA4", "SD1"}},
    {"ZFT", "Ostrel_Final_Test", "", {"Exit_Ostrel_Final_Test"}, UnitState::SilentBefore, {"LA4"}, kNoAnswer},
    {"ZFT", "Ostrel_Final_Test", "", {""}, UnitState::SilentBefore, {"LA4"}, kNoAnswer},
    {"PCU-CAL", "PCU_CAL", "", {"EXIT"}, UnitState::Answering, {"LA4"}},
    {"PCU-CAL", "PCU_CAL", "", {"EXIT"}, UnitState::SilentBefore, {"LA4"}, kNoAnswer},
    {"PCU-CAL", "PCU_CAL", "", {""}, UnitState::SilentBefore, {"LA4"}, kNoAnswer},
    {"MAXPDEMO", "Max_Performance_Demo", "", {"STOP", "Exit"}, UnitState::Answering, {}},
    {"MAXPDEMO", "Max_Performance_Demo", "", {"STOP", "Exit"}, UnitState::SilentShown, {}},
    {"SET-DEVICES", "Device_form", "", {"EXIT - WITH SAVE"}, UnitState::Answering, {}},
    {"SET-DEVICES", "Device_form", "", {"EXIT - WITH SAVE"}, UnitState::SilentBefore, {"LA4"}, kNoAnswer},
    {"CONFIGURE", "Configure", "", {"Exit - No Save"}, UnitState::Answering, {"LA4"}},
    {"CONFIGURE", "Configure", "", {"Exit - No Save"}, UnitState::SilentBefore, {"LA4"}, kNoAnswer},
    {"CONFIGURE", "Configure", "", {"Exit - with Save"}, UnitState::Answering, {"LA4"}, "", false},
    {"CONFIGURE", "Configure", "", {"Exit - with Save"}, UnitState::SilentBefore, {"LA4"}, kNoAnswer, false},
    {"RTWAVE", "RTWave", "", {"WFStop", ""}, UnitState::Answering, {}},
    {"RTWAVE", "RTWave", "", {"WFStop", ""}, UnitState::SilentShown, {}},
    {"TB-DEMO", "Data_Comparison", "", {"Exit_data_comp"}, UnitState::Answering, {}},
    {"TB-DEMO", "Data_Comparison", "", {"Exit_data_comp"}, UnitState::SilentShown, {}},
    {"RTFFT", "nrtFFT", "", {"StopFFT", "ExitFFT"}, UnitState::Answering, {}},
    {"RTFFT", "nrtFFT", "", {"StopFFT", "ExitFFT"}, UnitState::SilentBefore, {}},
    {"UPDATE-FIRMWARE", "FirmDn", "", {"Command2"}, UnitState::Answering, {}},
    {"UPDATE-FIRMWARE", "FirmDn", "", {"Command2"}, UnitState::SilentBefore, {}},
    {"LOAD-COEFFS-DISK-TO-JXT-SCANNER", "CoeffLoad", "", {"Command2"}, UnitState::Answering, {}},
    {"LOAD-COEFFS-DISK-TO-JXT-SCANNER", "CoeffLoad", "", {"Command2"}, UnitState::SilentBefore, {}},
    {"IP-ADDRESS-CHANGE", "SNIPAdd", "", {"ExitSNIPAdd"}, UnitState::Answering, {}},
    {"IP-ADDRESS-CHANGE", "SNIPAdd", "", {"ExitSNIPAdd"}, UnitState::SilentBefore, {}},
    {"MULTI-POINT-CAL", "MultiPointCalibration", "", {"EXIT"}, UnitState::Answering, {"LA4"}},
    {"MULTI-POINT-CAL", "MultiPointCalibration", "", {"EXIT"}, UnitState::SilentBefore, {"LA4"}, kNoAnswer},
    {"HISTOGRAM", "Histogram", "", {"IQuit"}, UnitState::Answering, {}},
    {"HISTOGRAM", "Histogram", "", {"IQuit"}, UnitState::SilentBefore, {}, kNoAnswer},
    {"CHNCHK", "ChannelCheck", "", {"StopCCK", "EXIT_CCK"}, UnitState::Answering, {}},
    {"CHNCHK", "ChannelCheck", "", {"StopCCK", "EXIT_CCK"}, UnitState::SilentBefore, {}, kNoAnswer},
    {"AAT USER", "AATUserMode", "GoAAT", {"ExitnoAction"}, UnitState::Answering, {}},
    {"AAT USER", "AATUserMode", "GoAAT", {"ExitnoAction"}, UnitState::SilentShown, {}},
};

class WindowButtons : public ProgramTest, public ::testing::WithParamInterface<ButtonCase> {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        // The display's silence limit (two minutes) out of reach of the
        // test's step bounds: a STOP that waited for it would be seen.
        DisplaysConfig.ScanPollLimit = 2400;
    }
    void TearDown() override {
        DisplaysConfig.reset();
        ProgramTest::TearDown();
    }
};


// Each window's own Exit, STOP and close box, with the unit answering and
// with it silent (the reply time-out at its default, 0): every press ends the
// wait it is in, the window goes, the function goes on and returns, and the
// unit gets the commands that close the work, a silent one reported.
TEST_P(WindowButtons, EndTheWaitAndCloseTheWork) {
    const ButtonCase c = GetParam();
    PrepareFolder({c.line + "\r\nPRINT after the window"});
    StartUnit();
    ProgramRun run;
    // Silent: no reply, and a running stream stops where it is.
    auto silent = [this] {
        sim_->setSilent(0, true);
        sim_->haltStream(0);
    };
    auto offered = [c](const std::string& button) -> QAbstractButton* {
        QWidget* w = TopLevel(c.window);
        QAbstractButton* b = w && w->isVisible() ? ButtonOf(w, button) : nullptr;
        return b && b->isEnabled() ? b : nullptr;
    };
    auto press = [offered](const std::string& button) {
        QAbstractButton* b = offered(button);
        if (b) QTimer::singleShot(0, b, [b] { b->click(); });
        return b != nullptr;
    };
    auto logAtPress = std::make_shared<std::size_t>(0);
    run.steps = {StartupDone(), UnitConnected()};
    if (c.unit == UnitState::SilentBefore) run.steps.push_back(Do("the unit goes silent", silent));
    run.steps.push_back(ClickFunction(0));
    run.steps.push_back(Until(c.window + " shown", [c] { return Shown(c.window); }));
    if (!c.start.empty())
        run.steps.push_back(Until("click " + c.start, [press, c] { return press(c.start); }));
    const bool streams = c.line == "SHOWSCAN" || c.line == "SPEED";
    if (streams)
        run.steps.push_back(Until("data flows", [this] { return sim_->framesSent(0) > 0; }));
    else
        run.steps.push_back(Pause(500));
    if (c.unit == UnitState::SilentShown) run.steps.push_back(Do("the unit goes silent", silent));
    run.steps.push_back(Pause(300));
    for (std::size_t i = 0; i < c.presses.size(); ++i) {
        const std::string button = c.presses[i];
        run.steps.push_back(Until(button.empty() ? "close box" : "click " + button, [=, this] {
            if (i == 0) *logAtPress = sim_->commandLog(0).size();
            if (!button.empty()) return press(button);
            QWidget* w = TopLevel(c.window);
            if (!(w && w->isVisible())) return false;
            QTimer::singleShot(0, w, [w] { w->close(); });
            return true;
        }));
    }
    run.steps.push_back(Until("the window is left and the function has returned", [c] {
        Trelwin_Main* m = MainWindow();
        auto* list = m ? m->findChild<QListWidget*>("lstMacroList") : nullptr;
        return m && m->isVisible() && !Shown(c.window) && list && list->isEnabled();
    }));
    run.steps.push_back(Do("the closing commands reached the unit", [this, c, logAtPress] {
        const std::vector<std::string> log = sim_->commandLog(0);
        for (const std::string& word : c.closing) {
            bool seen = false;
            for (std::size_t k = *logAtPress; k < log.size() && !seen; ++k) seen = log[k].rfind(word, 0) == 0;
            EXPECT_TRUE(seen) << word << " not sent after the first press";
        }
        const std::string console = MainWindow()->txtConsole()->Text();
        if (!c.report.empty()) {
            EXPECT_NE(console.find(c.report), std::string::npos) << console;
        }
        // A unit that answers throughout is never reported silent, and no
        // step of its work is cut for it.
        if (c.unit == UnitState::Answering) {
            EXPECT_EQ(console.find("did not answer"), std::string::npos) << console;
            EXPECT_EQ(console.find("No answer"), std::string::npos) << console;
        }
        if (c.functionGoesOn) {
            EXPECT_NE(console.find("after the window"), std::string::npos) << "the function did not go on";
        }
    }));
    run.steps.push_back(CloseMain());
    const int rc = run.Run();
    ExpectCleanEnd(run, rc);
}

INSTANTIATE_TEST_SUITE_P(Program, WindowButtons, ::testing::ValuesIn(kWindowButtons),
                         [](const ::testing::TestParamInfo<ButtonCase>& info) {
                             const ButtonCase& c = info.param;
                             std::string n = c.window;
                             for (const std::string& b : c.presses) n += "_" + (b.empty() ? "CloseBox" : b);
                             n += c.unit == UnitState::Answering      ? "_Answering"
                                  : c.unit == UnitState::SilentBefore ? "_Silent"
                                                                      : "_FallsSilent";
                             return CaseName(n);
                         });

}  // namespace
}  // namespace trelwin
