// The program as the operator meets it: RunProgram with its QApplication, its
// main window, its launcher table and its event loop, against a simulated
// unit on loopback that stops answering, with the reply time-out at its
// default (0: wait as long as the unit takes). A script on a timer of the
// event loop clicks what the operator would click. Here: the tool windows
// ended from their own window, the display windows left the ordinary way, a
// function clicked at once, and SIGTERM with a box open.
#include "trelwin/program_run_test_support.h"

#include <gtest/gtest.h>

namespace trelwin::program_test {
namespace {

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

}  // namespace
}  // namespace trelwin::program_test
