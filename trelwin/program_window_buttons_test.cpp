// The program run whole: each tool window's own Exit and STOP buttons,
// pressed in turn against a unit that answers, one silent before the window
// opens and one that falls silent once it is up; each press ends the wait at
// once and closes the work.
#include "trelwin/program_run_test_support.h"

#include <gtest/gtest.h>

namespace trelwin::program_test {
namespace {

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
}  // namespace trelwin::program_test
