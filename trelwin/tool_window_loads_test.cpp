// Every tool window that talks to the units while it opens, left while it
// does: the unit never answers one command the window sends as it opens, the
// reply time-out at its default (0: the wait lasts as long as the unit
// takes), and the operator presses the window's close box, or its STOP or
// Exit where the window offers them then. The press ends the wait at once
// (no bound's line; a wait the press did not end never ends, and the step
// reports it hung), the window goes, the function returns to the console and
// the program runs on; closing the main window ends it cleanly.
#include "trelwin/program_run_test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace trelwin {
namespace {

using namespace program_test;

struct LoadCase {
    std::string line;    // the function's line
    std::string window;  // the window's name
    std::string silent;  // the unit never answers the commands that start with it
    // The button pressed while the window waits on that command; empty: the
    // frame's close box.
    std::string press;
    // A button that ends the wait but leaves the window: its exit, pressed
    // once the window offers it (empty: the close box).
    std::string exitAfter = {};
    // The unit falls silent only once the window shows (its launcher sends
    // the same command first, with the main window on the screen).
    bool fromShow = false;
};

// What each window sends as it opens, before the operator has done anything
// (its load, its activation, the run it starts of itself); windows that send
// nothing then (ZFT, CLTEST, MAXPDEMO, SET-DEVICES, CONFIGURE, PCU-CAL, the
// calibration and firmware windows, AAT USER, TB-DEMO's own load) have no row.
const std::vector<LoadCase> kLoads = {
    // The real-time wave's load: the resynchronisation, the pressure unit,
    // the scan set's SD2 and SD3.
    {"RTWAVE", "RTWave", "LA4", "", "", true},
    {"RTWAVE", "RTWave", "PC4", ""},
    {"RTWAVE", "RTWave", "PC4", "WFStop"},
    {"RTWAVE", "RTWave", "SD2", ""},
    {"RTWAVE", "RTWave", "SD3", ""},
    {"RTWAVE", "RTWave", "SD3", "WFStop"},
    // The FFT's load starts its first run: the scan set, the scan list, the
    // acquisition (its resynchronisation is the silent unit's of the
    // program test's tool windows).
    {"RTFFT", "nrtFFT", "SD2", ""},
    {"RTFFT", "nrtFFT", "SD3", ""},
    {"RTFFT", "nrtFFT", "SD3", "StopFFT", "ExitFFT"},
    {"RTFFT", "nrtFFT", "OP5", ""},
    {"RTFFT", "nrtFFT", "AD2", ""},
    {"RTFFT", "nrtFFT", "AD2", "StopFFT", "ExitFFT"},
    // The displays: the load's scan list, the activation's resynchronisation,
    // the run's acquisition.
    {"SHOWSCAN", "ShowScanForm", "OP5", ""},
    {"SHOWSCAN", "ShowScanForm", "OP5", "Start_Stop_Toggle", "Exit Data Display"},
    {"SHOWSCAN", "ShowScanForm", "LA4", ""},
    {"SHOWSCAN", "ShowScanForm", "AD2", ""},
    {"SPEED", "SpeedDemoForm", "OP5", ""},
    {"SPEED", "SpeedDemoForm", "LA4", ""},
    {"SPEED", "SpeedDemoForm", "LA4", "Start_Stop_Toggle", "Exit Speed Demo"},
    {"SPEED", "SpeedDemoForm", "AD2", ""},
    // The interface-unit test's activation asks the units 111 to 114.
    {"MSDI-TEST", "msdiT", "SD1", ""},
    {"MSDI-TEST", "msdiT", "SD1", "EXIT_MSDI_TEST"},
    // The tests that run as their window opens (their own STOP and QUIT let
    // a step finish while the unit answers: their close box is the way out
    // at once).
    {"HISTOGRAM", "Histogram", "SD1", ""},
    {"HISTOGRAM", "Histogram", "sd2", ""},
    {"HISTOGRAM", "Histogram", "sd3", ""},
    {"HISTOGRAM", "Histogram", "sd5", ""},
    {"HISTOGRAM", "Histogram", "AD2", ""},
    {"CHNCHK", "ChannelCheck", "OP5", ""},
    {"CHNCHK", "ChannelCheck", "AD2", ""},
    {"AAT 1 0 1 0.1 1 1", "AAF", "OP5", ""},
    {"AAT 1 0 1 0.1 1 1", "AAF", "CA1", ""},
    {"CAAT 1 0 1 0.1 1 1", "NOISE", "OP5", ""},
    {"CAAT 1 0 1 0.1 1 1", "NOISE", "CA1", ""},
    {"CAAT 1 0 1 0.1 1 1", "NOISE", "AD2", ""},
};

void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.line << " " << c.silent << " " << c.press; }

class ToolWindowLoads : public ProgramTest, public ::testing::WithParamInterface<LoadCase> {
protected:
    void NeverAnswers(const std::string& word) {
        sim_->changeConfig(0, [word](sim::UnitConfig& u) { u.neverAnswers = {word}; });
    }
    // The last command the unit got starts with word: the window waits on it.
    bool WaitsOn(const std::string& word) const {
        const std::vector<std::string> log = sim_->commandLog(0);
        return !log.empty() && log.back().rfind(word, 0) == 0;
    }
    std::size_t Sent(const std::string& word) const {
        std::size_t n = 0;
        for (const std::string& cmd : sim_->commandLog(0)) n += cmd.rfind(word, 0) == 0;
        return n;
    }
};

TEST_P(ToolWindowLoads, LeftWhileItWaitsOnTheUnit) {
    const LoadCase c = GetParam();
    PrepareFolder({c.line + "\r\nPRINT after " + c.window});
    StartUnit();
    ProgramRun run;
    auto sentBefore = std::make_shared<std::size_t>(0);
    auto mark = std::make_shared<std::size_t>(0);
    std::unique_ptr<AtFirstEvent> atShow;
    if (c.fromShow) atShow = AtFirstShow(c.window, [this, c](QWidget*) { NeverAnswers(c.silent); });
    run.steps = {StartupDone(), UnitConnected()};
    if (!c.fromShow) run.steps.push_back(Do("the unit will not answer " + c.silent, [this, c] { NeverAnswers(c.silent); }));
    run.steps.push_back(Do("count " + c.silent, [this, c, sentBefore] { *sentBefore = Sent(c.silent); }));
    run.steps.push_back(ClickFunction(0));
    // The window waits on the command once it has reached the unit.
    run.steps.push_back(Until(c.window + " shown and waiting on " + c.silent, [this, c, sentBefore] {
        return Shown(c.window) && Sent(c.silent) > *sentBefore;
    }));
    run.steps.push_back(Pause(300));
    run.steps.push_back(Do(c.press.empty() ? "close box" : "click " + c.press, [this, c, mark] {
        // Nothing went out after the command the unit does not answer.
        EXPECT_TRUE(WaitsOn(c.silent)) << "the window does not wait on " << c.silent << "; the unit got last "
                                       << sim_->commandLog(0).back();
        *mark = ConsoleMark();
        PressInWindow(c.window, c.press);
    }));
    if (!c.press.empty()) {
        // The wait has ended when the window offers its way out (and its
        // load has given up: the window is still there).
        run.steps.push_back(Until("the wait ends; the window is still there", [c, mark] {
            QWidget* w = TopLevel(c.window);
            if (!(w && w->isVisible())) return false;
            if (!c.exitAfter.empty()) {
                QAbstractButton* b = ButtonOf(w, c.exitAfter);
                if (!(b && b->isEnabled())) return false;
            }
            ExpectNoWaitFallback("the wait", *mark);
            return true;
        }));
        run.steps.push_back(Do(c.exitAfter.empty() ? "close box" : "click " + c.exitAfter, [c, mark] {
            *mark = ConsoleMark();
            PressInWindow(c.window, c.exitAfter);
        }));
    }
    run.steps.push_back(WindowLeft(c.window, mark));
    run.steps.push_back(Do("the function went on after the window", [c] {
        EXPECT_NE(Console().Text().find("after " + c.window), std::string::npos);
    }));
    RunToItsEnd(run, 300);
}

INSTANTIATE_TEST_SUITE_P(Program, ToolWindowLoads, ::testing::ValuesIn(kLoads),
                         [](const ::testing::TestParamInfo<LoadCase>& info) {
                             const LoadCase& c = info.param;
                             return CaseName(c.window + "_" + c.silent + "_" + (c.press.empty() ? "CloseBox" : c.press));
                         });

}  // namespace
}  // namespace trelwin
