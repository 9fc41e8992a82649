#pragma once
// The program as the operator meets it, for the tests that run it whole:
// RunProgram with a script on a timer of its event loop that clicks what the
// operator would click (ProgramRun and its steps), the console lines that
// tell a wait ended by a bound from one ended at once, the shared steps that
// press a window's button or close box and see it left, and the fixture with
// a program folder of its own and unit 111 on a simulator (the reply time-out
// at its default, 0: wait as long as the unit takes).
#include "trelwin/program_test_support.h"

#include "testing/file_text.h"
#include "trelwin/program.h"

#include "platform/net/net.h"
#include "sim/unit/simulator.h"
#include "testing/scratch_dir.h"
#include "testing/free_udp_port.h"
#include "testing/operator_steps.h"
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

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace trelwin::program_test {

using testsupport::FreeUdpPort;

inline QWidget* TopLevel(const std::string& name) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QString::fromLatin1(name.c_str())) return w;
    return nullptr;
}

inline bool Shown(const std::string& name) {
    QWidget* w = TopLevel(name);
    return w && w->isVisible();
}

// A button of the window by its control name or its caption.
inline QAbstractButton* ButtonOf(QWidget* window, const std::string& nameOrCaption) {
    const QString want = QString::fromLatin1(nameOrCaption.c_str());
    for (QAbstractButton* b : window->findChildren<QAbstractButton*>())
        if (b->objectName() == want || b->text().trimmed() == want) return b;
    return nullptr;
}

// How long a step may take before the test is taken as hung. It ends a test
// that would never end; it judges no speed: a step is done the moment its
// condition holds, so a busy machine only makes the test slower. An end that
// must come from the operator's press is judged the same way: what tells an
// end at once from one a limit of the program made is that limit's console
// line (below), which a busy machine cannot fake or hide, never the time; a
// wait that nothing but the press can end and that the press did not end
// never ends, and the step reports it hung.
inline constexpr int kStepBoundMs = 60000;

// The lines of the fallbacks that end a window's wait a closing bound (2 s)
// after its STOP, QUIT or EXIT, when the unit it waits on has gone silent or
// is still at work on a long command.
inline const char* const kWaitFallbackLines[] = {
    " Histogram QUIT: the unit did not answer",
    " Channel check EXIT: the unit did not answer",
    " CLTEST STOP: the unit did not answer",
    ": the step was ended while the unit was still working on it",
};

// The lines of every bound that can end a wait on a unit: the fallbacks
// above, a closing's reply wait (" No answer to AD0 within 2000 ms", " ...:
// the unit did not answer"), a display's wait for the stop's reply, and the
// reply time-out.
inline const char* const kAnyBoundLines[] = {"did not answer", "No answer to", "No stop reply", "No end reply",
                                             "No reply from the unit", "still working on"};

// How much of the console there is now: what a check reads after it is what
// came after a press.
inline std::size_t ConsoleMark() { return Console().Text().size(); }

// Fails the test, naming what ended, when the console shows since mark that a
// wait was ended by one of lines rather than at once.
template <std::size_t N>
inline void ExpectNoneOf(const char* const (&lines)[N], const std::string& what, std::size_t mark) {
    const std::string console = Console().Text();
    const std::string since = console.substr(std::min(mark, console.size()));
    for (const char* line : lines)
        EXPECT_EQ(since.find(line), std::string::npos) << what << " was ended by a bound, not at once:" << line;
}

// Where the end of the wait is seen before anything that closes the work has
// waited on the unit: no bound of any kind may have ended a wait since the
// press.
inline void ExpectNoWaitBound(const std::string& what, std::size_t mark) { ExpectNoneOf(kAnyBoundLines, what, mark); }

// Where the end is seen only once the window's closing has run (whose waits on
// a silent unit end by their bounds): none of the fallbacks may have ended the
// window's wait.
inline void ExpectNoWaitFallback(const std::string& what, std::size_t mark) { ExpectNoneOf(kWaitFallbackLines, what, mark); }

// One step of a script: polled on every tick until it says it is done.
struct Step {
    std::string what;
    std::function<bool()> poll;
    int timeoutMs = kStepBoundMs;
};

// Runs the program with a script on its event loop. The script's steps run
// in turn on the operator's timer inside whatever loop the program is in
// (its waits let events through). A step that does not get done in time
// fails the test and asks the program to end.
class ProgramRun {
public:
    std::vector<Step> steps;
    // Boxes the script did not ask for are closed (their texts kept) unless a
    // step wants to see them.
    bool closeUnexpectedBoxes = true;
    std::vector<std::string> boxes;
    bool scriptDone = false;
    bool failed = false;
    // Also done when a step hangs, before the program is asked to end (a
    // unit held still let go, so that the program's closing can end).
    std::function<void()> onHung;

    int Run() {
        testsupport::OperatorSteps op(5);
        op.EveryPass([this] { Watch(); });
        std::vector<testsupport::OperatorSteps::Step> script;
        for (const Step& s : steps) script.push_back({s.poll, {}, false, false, s.what, s.timeoutMs});
        // Done as the last step is, within its pass: a last step that ends
        // the program leaves no pass after it.
        const auto over = [this] {
            scriptDone = true;
            endedAt_ = Clock::now();
        };
        if (script.empty())
            over();
        else
            script.back().act = over;
        op.StartInTurn(std::move(script), [this](const testsupport::OperatorSteps::Step& s) { Hung(s); });
        const int rc = RunProgram(*qobject_cast<QApplication*>(QCoreApplication::instance()));
        op.Stop();
        return rc;
    }

private:
    void Watch() {
        if (closeUnexpectedBoxes)
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                    boxes.push_back(box->text().toStdString());
                    box->reject();
                }
        // The script is over: the program must end soon; one that hangs is
        // reported instead of holding the suite.
        if ((failed || scriptDone) && MsSince(endedAt_) > kStepBoundMs) {
            ADD_FAILURE() << "hung: the program did not end within " << kStepBoundMs << " ms after the script";
            std::_Exit(1);
        }
    }

    void Hung(const testsupport::OperatorSteps::Step& s) {
        std::string shown;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible()) shown += " [" + w->objectName().toStdString() + "]";
        std::string seen;
        for (const std::string& b : boxes) seen += " {" + b + "}";
        const std::string console = Console().Text();
        ADD_FAILURE() << "hung: step not done within " << s.boundMs << " ms: " << s.what << "; windows shown:" << shown
                      << "; boxes:" << seen << "; console ends: "
                      << console.substr(console.size() > 600 ? console.size() - 600 : 0);
        failed = true;
        endedAt_ = Clock::now();
        if (onHung) onHung();
        if (Trelwin_Main* m = MainWindow()) QTimer::singleShot(0, m, [m] { m->close(); });
    }

    Clock::time_point endedAt_{};
};

// A step that does something once and is done.
inline Step Do(std::string what, std::function<void()> action) {
    return Step{std::move(what), [action] {
                    action();
                    return true;
                }};
}

// A step done once cond holds.
inline Step Until(std::string what, std::function<bool()> cond, int timeoutMs = kStepBoundMs) {
    return Step{std::move(what), std::move(cond), timeoutMs};
}

// A pause of ms (the program keeps running meanwhile).
inline Step Pause(int ms) {
    auto start = std::make_shared<Clock::time_point>();
    auto begun = std::make_shared<bool>(false);
    return Step{"pause", [=] {
                    if (!*begun) {
                        *begun = true;
                        *start = Clock::now();
                    }
                    return MsSince(*start) >= ms;
                },
                ms + kStepBoundMs};
}

// Presses a button of the window (its control name or caption) from the
// event loop, or the frame's close box when button is empty. A button that
// is not offered fails the test: a disabled button would measure nothing.
inline void PressInWindow(const std::string& window, const std::string& button) {
    QWidget* w = TopLevel(window);
    ASSERT_NE(w, nullptr) << window;
    if (button.empty()) {
        QTimer::singleShot(0, w, [w] { w->close(); });
        return;
    }
    QAbstractButton* b = ButtonOf(w, button);
    ASSERT_NE(b, nullptr) << button;
    ASSERT_TRUE(b->isEnabled()) << button << " is not offered";
    QTimer::singleShot(0, b, [b] { b->click(); });
}

// A modeless window is gone from the screen the moment it closes, with the
// main window still there: its wait has ended only once the function has
// returned (the main window back, its function list offered again), and no
// fallback may have ended it since mark.
inline Step WindowLeft(const std::string& window, std::shared_ptr<std::size_t> mark) {
    return Until("the window is left, its wait ended and the main window is back", [window, mark] {
        Trelwin_Main* m = MainWindow();
        auto* list = m ? m->findChild<QListWidget*>("lstMacroList") : nullptr;
        if (!(m && m->isVisible() && !Shown(window) && list && list->isEnabled())) return false;
        ExpectNoWaitFallback("the window's wait", *mark);
        return true;
    });
}

// A parameterised case's name: what is not a letter or digit becomes "_".
inline std::string CaseName(std::string name) {
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
}

class ProgramTest : public ::testing::Test {
protected:
    // Whether an acquisition reached the unit.
    bool Acquired() const {
        for (const std::string& cmd : sim_->commandLog(0))
            if (cmd.rfind("AD2", 0) == 0) return true;
        return false;
    }

    // The end of a display window left before its run: the function goes on
    // after the window, no acquisition reached the unit, and the program
    // ends cleanly.
    void EndWithoutARun(ProgramRun& run, const std::string& window) {
        run.steps.push_back(Until("the function after the window is done", [window] {
            Trelwin_Main* m = MainWindow();
            auto* list = m ? m->findChild<QListWidget*>("lstMacroList") : nullptr;
            return m && m->isVisible() && list && list->isEnabled() && !Shown(window);
        }));
        run.steps.push_back(Do("no acquisition reached the unit", [this] { EXPECT_FALSE(Acquired()); }));
        run.steps.push_back(CloseMain());
        const int rc = run.Run();
        ExpectCleanEnd(run, rc);
    }

    // After a STOP before the run: once the window's start-up is over
    // (idle), START and its Exit are offered and no run has started; Exit
    // then leaves the window.
    void StartOfferedThenExit(ProgramRun& run, const std::string& what, std::function<bool()> idle,
                              std::function<QAbstractButton*(const std::string&)> offered, const std::string& exit) {
        run.steps.push_back(Until(what, [this, idle, offered, exit] {
            if (Acquired()) return true;  // failed below
            QAbstractButton* t = offered("Start_Stop_Toggle");
            return idle() && t && t->text().trimmed() == "START" && offered(exit);
        }));
        run.steps.push_back(Do("no run started; click Exit", [this, offered, exit] {
            EXPECT_FALSE(Acquired()) << "a run started after STOP";
            QAbstractButton* b = offered(exit);
            ASSERT_NE(b, nullptr);
            QTimer::singleShot(0, b, [b] { b->click(); });
        }));
    }

    // How many commands starting with word the unit has got so far.
    std::size_t CountSent(const std::string& word) const {
        std::size_t n = 0;
        for (const std::string& cmd : sim_->commandLog(0)) n += cmd.rfind(word, 0) == 0;
        return n;
    }

    // From now on the unit never answers commands starting with word (LA4:
    // a resynchronisation of the units, OP5: a scan-list query): a wait on
    // its reply lasts as long as the reply time-out lets it.
    Step NeverAnswered(const std::string& word) {
        return Do("the unit will not answer " + word, [this, word] {
            sim_->changeConfig(0, [word](sim::UnitConfig& u) { u.neverAnswers = {word}; });
        });
    }

    // After a press while the units were being brought into step: the wait
    // ended at once (the units' stop goes out as soon as it has), and the
    // unit got the AD0 that leaves it idle.
    // The stop is the first of the closing commands: nothing after the press
    // may have ended a wait by a bound when it reaches the unit; a wait the
    // press did not end never ends, and the step reports it hung.
    Step StopSentAtOnce(std::shared_ptr<std::size_t> stopsBefore, std::shared_ptr<std::size_t> markAtPress) {
        return Until("the wait ends: AD0 reached the unit", [this, stopsBefore, markAtPress] {
            if (CountSent("AD0") <= *stopsBefore) return false;
            ExpectNoWaitBound("the wait", *markAtPress);
            return true;
        });
    }

    void SetUp() override {
        Link.reset();
        for (const char* v : {"TRELWIN_REPLY_TIMEOUT_MS", "TRELWIN_READY_TIMEOUT_MS"}) ::unsetenv(v);
        ::setenv("TRELWIN_HOME", home_.path().c_str(), 1);
        ::setenv("TRELWIN_PLAYBACK", "/bin/true", 1);
        ::setenv("TRELWIN_DISCOVERY_ADDRESS", "127.0.0.1", 1);
    }
    void TearDown() override {
        sim_.reset();
        for (const char* v : {"TRELWIN_HOME", "TRELWIN_PLAYBACK", "TRELWIN_DISCOVERY_ADDRESS", "TRELWIN_DISCOVERY_PORT",
                              "TRELWIN_DISCOVERY_REPLY_PORT", "TRELWIN_UNIT_PORT", "TRELWIN_UDP_SPEED_PORT"})
            ::unsetenv(v);
    }

    void Write(const std::string& name, const std::string& text) {
        std::ofstream(home_ / name, std::ios::binary) << text;
    }

    // A program folder whose start-up finds one unit and shows no box, with a
    // function per line of `functions`.
    void PrepareFolder(const std::vector<std::string>& functions) {
        std::filesystem::create_directories(home_ / "data");
        Write("UserInfo.txt", "BASEPATH " + (home_ / "data") + "/\r\nBASEFILE TEST\r\nEND\r\n");
        Write("cmddest.txt", program_test::kEveryRoute);
        Write("QueryDebug.txt", "");
        Write("OstrelSetup.txt", "DEVICE OSTREL 111 127.0.0.1\r\nEND\r\n");
        std::string file;
        for (std::size_t i = 0; i < functions.size(); ++i)
            file += "FUNCTION F" + std::to_string(i + 1) + "\r\n" + functions[i] + "\r\nENDFUNCTION\r\n";
        Write("General.txt", file);
    }

    void StartUnit(const std::function<void(sim::UnitConfig&)>& edit = {}) { program_test::StartUnit111(sim_, edit); }

    std::string IniPath() const { return Settings::DefaultIniFileName(); }

    // Without a connection nothing would be measured.
    Step UnitConnected() {
        return Until("the unit is connected", [this] { return sim_->connectionCount(0) > 0; });
    }

    static Step StartupDone() {
        return Until("start-up done", [] {
            Trelwin_Main* m = MainWindow();
            auto* list = m ? m->findChild<QListWidget*>("lstMacroList") : nullptr;
            return m && m->isVisible() && !Startup.StartupPending && list && list->isEnabled() && list->count() > 0;
        });
    }

    // Clicks function row `row` of the list, from the event loop (the
    // function runs inside the click).
    static Step ClickFunction(int row) {
        return Do("click function " + std::to_string(row + 1), [row] {
            QTimer::singleShot(0, [row] {
                Trelwin_Main* m = MainWindow();
                auto* list = m->findChild<QListWidget*>("lstMacroList");
                list->setCurrentRow(row);
                emit list->itemClicked(list->item(row));
            });
        });
    }

    // Closing the main window ends the program (checked after the run).
    static Step CloseMain() {
        return Do("close the main window", [] {
            QTimer::singleShot(0, [] {
                if (Trelwin_Main* m = MainWindow()) m->close();
            });
        });
    }

    // The end of a script: after a pause the program still runs with its
    // main window shown; closing that window ends it cleanly.
    void RunToItsEnd(ProgramRun& run, int pauseMs) {
        run.steps.push_back(Pause(pauseMs));
        run.steps.push_back(Until("still running with the main window shown", [] {
            Trelwin_Main* m = MainWindow();
            return m && m->isVisible() && !m->Ended();
        }));
        run.steps.push_back(CloseMain());
        const int rc = run.Run();
        ExpectCleanEnd(run, rc);
    }

    // After the run: the script ran to its end, the loop ended after the
    // main window's close (one that does not is reported hung), and the
    // unload wrote the INI file.
    void ExpectCleanEnd(const ProgramRun& run, int rc) {
        EXPECT_TRUE(run.scriptDone) << "the program ended before the script was done";
        EXPECT_EQ(rc, 0);
        const std::string text = ::testing_support::ReadAll(IniPath());
        EXPECT_NE(text.find("[MainWindow]"), std::string::npos) << "the unload did not write " << IniPath();
    }

    testsupport::ScratchDir home_{"trelwin-program"};
    std::unique_ptr<sim::UnitSimulator> sim_;
};

// Runs action from the event loop as the first thing after the named widget
// first gets an event of the given type (in the state holds() asks for):
// before anything the window itself starts from that event.
class AtFirstEvent : public QObject {
public:
    AtFirstEvent(std::string widget, QEvent::Type type, std::function<void(QWidget*)> action,
                 std::function<bool(QWidget*)> holds = {})
        : widget_(std::move(widget)), type_(type), action_(std::move(action)), holds_(std::move(holds)) {
        QCoreApplication::instance()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        if (done_ || e->type() != type_ || !o->isWidgetType() || o->objectName() != QString::fromStdString(widget_))
            return false;
        auto* w = static_cast<QWidget*>(o);
        if (holds_ && !holds_(w)) return false;
        done_ = true;
        QTimer::singleShot(0, w, [this, w] { action_(w); });
        return false;
    }

private:
    std::string widget_;
    QEvent::Type type_;
    std::function<void(QWidget*)> action_;
    std::function<bool(QWidget*)> holds_;
    bool done_ = false;
};

// At the named window's first show.
inline std::unique_ptr<AtFirstEvent> AtFirstShow(std::string window, std::function<void(QWidget*)> action) {
    return std::make_unique<AtFirstEvent>(std::move(window), QEvent::Show, std::move(action));
}

}  // namespace trelwin::program_test
