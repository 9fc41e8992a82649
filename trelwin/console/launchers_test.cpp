// The launcher table: every row says it is not built yet until its window is
// given, opens its window once it is, and returns when the window is closed
// through its own exit or through the frame's close box; the AAT option
// words, SPEED's selector and RTWAVE's timing lines.
#include "trelwin/console/launchers.h"

#include "testing/scratch_dir.h"
#include "trelwin/console/Trelwin_Main.h"

#include "platform/system/clock.h"
#include "trelwin/console/process_cmd.h"
#include "trelwin/console/startup_state.h"
#include "trelwin/link/console_flags.h"
#include "trelwin/link/console_sink.h"
#include "trelwin/link/wait.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <cstdlib>
#include <memory>
#include <string>

namespace trelwin {
namespace {

// A tool window of the test's own, named like the window it stands for.
class StandIn : public QWidget {
public:
    // The object name is the window's only mark; the AAT USER test reads it to tell which of that
    // launcher's two windows opened.
    explicit StandIn(const std::string& name) { setObjectName(QString::fromStdString(name)); }
};

// Collects from Qt's own list of top-level widgets, so it also finds a window whose launcher has
// let go of it. The cast drops the main window and other widgets. The result is a snapshot of
// unowned pointers: deleting its entries leaves the loop over it intact.
std::vector<StandIn*> StandIns(bool visibleOnly) {
    std::vector<StandIn*> out;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* s = dynamic_cast<StandIn*>(w); s && (!visibleOnly || s->isVisible())) out.push_back(s);
    return out;
}

// The trailing underscore keeps the fixture's name apart from the global Launchers, which the test
// bodies set and read.
class Launchers_ : public ::testing::Test {
protected:
    // Handlers, launchers, flags and dispatcher state are all process-wide, so each test starts by
    // clearing them. ResetLaunchers leaves the keyword handlers as they are, hence the separate
    // reset before it.
    void SetUp() override {
        sys::setClock(&clock_);
        SetConsole(&console_);
        ResetKeywordHandlers();
        ResetLaunchers();
        Launchers.reset();
        ConsoleFlags.reset();
        Dispatcher.reset();
    }
    // A result window left on the screen has no owner any more and is deleted here. The console
    // and clock are members of the fixture, so the global pointers to them must be taken back
    // before it is destroyed.
    void TearDown() override {
        for (StandIn* s : StandIns(false)) delete s;
        ResetKeywordHandlers();
        ResetLaunchers();
        Launchers.reset();
        ConsoleFlags.reset();
        SetConsole(nullptr);
        sys::setClock(nullptr);
    }
    // Gives the window `name` as a stand-in; routine (if any) runs with it.
    void Give(const std::string& name, ToolRoutine routine = {}) {
        // Also wires the keywords of every row that opens the window, and replaces an earlier
        // window of that name. The factory captures the name by value because the table keeps it
        // after this call. A failed assertion leaves only this helper, not the test.
        ASSERT_TRUE(SetToolWindow(name, [name] { return std::make_unique<StandIn>(name); }, std::move(routine)));
    }
    // Acts once on the first stand-in that shows, after it has been on the
    // screen for a few turns of the event loop (the launcher waits by then).
    void WhenShown(std::function<void(StandIn&)> action) {
        auto* timer = new QTimer(qApp);
        auto turns = std::make_shared<int>(0);
        QObject::connect(timer, &QTimer::timeout, timer, [timer, action, turns] {
            const auto shown = StandIns(true);
            if (shown.empty() || ++*turns < 5) return;
            // Stopped before the action, so that events the action lets through cannot run it
            // twice; deleted later because this is the timer's own slot.
            timer->stop();
            timer->deleteLater();
            action(*shown.front());
        });
        timer->start(0);
    }
    // Goes through the keyword dispatcher, as typed text does, whereas RunLauncher names the
    // member directly. The copy is needed because ProcessCmd takes a line it may change.
    void Run(const std::string& text) {
        std::string line = text;
        ProcessCmd(line);
    }

    sys::PacedClock clock_;
    MemoryConsole console_;
};

// One case for each keyword, not for each row, so that aliases are run too.
struct RowCase {
    const char* member;
    const char* keyword;
    const char* window;
    // The window's own exit (nullptr: the launcher does not wait for the window).
    std::function<void(StandIn&)> exit;
};

// The exits follow each launcher's wait: the modal windows hide, the display and SNIPAdd waits end
// when their flag turns true, the busy waits when theirs turns false.
const std::vector<RowCase>& Cases() {
    static const std::vector<RowCase> cases = {
        {"Aat", "AAT", "AAF", nullptr},
        {"caat", "CAAT", "NOISE", nullptr},
        {"caat", "NOISE", "NOISE", nullptr},
        {"chnlchk", "CHNCHK", "ChannelCheck", nullptr},
        {"chnlchk", "CHNLCHK", "ChannelCheck", nullptr},
        {"chnlchk", "CHANNELCHECK", "ChannelCheck", nullptr},
        {"chnlchk", "CHNLCHECK", "ChannelCheck", nullptr},
        {"Do_coeff_load_test", "CLTEST", "CoeffLoadTest", [](StandIn& w) { w.hide(); }},
        {"Do_UDP_Speed_test", "UDP-SPEED", "UDPSpeedDemoForm", [](StandIn& w) { w.hide(); }},
        {"Set_Devices", "SET-DEVICES", "Device_form", [](StandIn& w) { w.hide(); }},
        {"SpeedDemo", "SPEED", "SpeedDemoForm", [](StandIn&) { Launchers.DisplayDone = true; }},
        {"MaxPDemo", "MAXPDEMO", "Max_Performance_Demo", [](StandIn&) { Launchers.DisplayDone = true; }},
        {"showscan", "SHOWSCAN", "ShowScanForm", [](StandIn&) { Launchers.DisplayDone = true; }},
        {"showscan", "SHOSCN", "ShowScanForm", [](StandIn&) { Launchers.DisplayDone = true; }},
        {"JXT_Coeff_Load", "LOAD-COEFFS-DISK-TO-JXT-SCANNER", "CoeffLoad", nullptr},
        {"GoSensitiveCal", "SENSITIVE-CAL", "SensitiveCalibration", nullptr},
        {"GoMultiPointCal", "MULTI-POINT-CAL", "MultiPointCalibration", nullptr},
        {"Start_SNIPAdd", "IP-ADDRESS-CHANGE", "SNIPAdd", [](StandIn&) { Launchers.SNIPAddDone = true; }},
        {"GoRTWave", "RTWAVE", "RTWave", [](StandIn&) { Launchers.ChartBusy = false; }},
        {"GoThermalBump", "TB-DEMO", "Data_Comparison", [](StandIn&) { Launchers.ComparisonBusy = false; }},
        {"GoRTFFT", "RTFFT", "nrtFFT", [](StandIn&) { Launchers.ChartBusy = false; }},
        {"GoUpdateFirmware", "UPDATE-FIRMWARE", "FirmDn", nullptr},
        {"do_Configure", "CONFIGURE", "Configure", [](StandIn&) { Launchers.FormBusy = false; }},
        {"do_ZFT", "ZFT", "Ostrel_Final_Test", [](StandIn&) { Launchers.FormBusy = false; }},
        {"do_msdiT", "MSDI-TEST", "msdiT", [](StandIn&) { Launchers.FormBusy = false; }},
        {"do_PCU_CAL", "PCU-CAL", "PCU_CAL", [](StandIn&) { Launchers.FormBusy = false; }},
        {"Histogram", "HISTOGRAM", "Histogram", nullptr},
    };
    return cases;
}

// Comparing the whole text also shows that a launcher checks for its window before writing
// anything else: RTWAVE must not get as far as its "before resync" line.
TEST_F(Launchers_, ARowWhoseWindowWasNeverGivenSaysSo) {
    for (const RowCase& c : Cases()) {
        SCOPED_TRACE(c.keyword);
        console_.SetText("");
        Run(c.keyword);
        EXPECT_EQ(console_.Text(), std::string(" ") + c.keyword + " : no routine is wired to this keyword in this program\r\n");
        std::string line = c.keyword;
        console_.SetText("");
        // True although nothing opened: false is kept for a member the table does not have. The
        // direct call must report the same text as the dispatcher.
        EXPECT_TRUE(RunLauncher(c.member, line));
        EXPECT_EQ(console_.Text(), std::string(" ") + c.keyword + " : no routine is wired to this keyword in this program\r\n");
        EXPECT_TRUE(StandIns(false).empty());
    }
    for (const LauncherRow& r : LauncherRowsTable()) EXPECT_FALSE(r.available) << r.member;
    // The 27 cases cover 22 rows: NOISE, SHOSCN and three spellings of CHNCHK are further keywords
    // of rows already counted.
    EXPECT_EQ(LauncherRowsTable().size(), 22u);
}

TEST_F(Launchers_, EveryRowOpensItsWindowAndReturnsWhenItIsClosedEitherWay) {
    for (bool closeBox : {false, true}) {
        for (const RowCase& c : Cases()) {
            SCOPED_TRACE(std::string(c.keyword) + (closeBox ? " close box" : " own exit"));
            ResetKeywordHandlers();
            ResetLaunchers();
            Launchers.reset();
            bool ran = false;
            // Launchers that only wait never call the routine, which is why the check after the
            // run accepts either a routine that ran or a case with an exit.
            Give(c.window, [&ran](QWidget& w, std::string&) {
                ran = true;
                EXPECT_TRUE(w.isVisible());
            });
            bool shown = false;
            if (c.exit) {
                WhenShown([&shown, closeBox, exit = c.exit](StandIn& w) {
                    shown = true;
                    if (closeBox)
                        w.close();
                    else
                        exit(w);
                });
            }
            console_.SetText("");
            Run(c.keyword);
            EXPECT_EQ(console_.Text().find("no routine is wired"), std::string::npos);
            EXPECT_EQ(shown, c.exit != nullptr);
            EXPECT_TRUE(ran || c.exit) << "the routine ran";
            // Only the result windows stay on the screen after the run.
            const bool staysOpen = std::string(c.member) == "Aat" || std::string(c.member) == "caat";
            EXPECT_EQ(StandIns(false).size(), staysOpen ? 1u : 0u);
            for (StandIn* s : StandIns(false)) delete s;
            // In the close box round nothing in the test clears these flags; BusyWait does it
            // itself once the window is gone.
            EXPECT_FALSE(Launchers.FormBusy);
            EXPECT_FALSE(Launchers.ChartBusy);
            EXPECT_FALSE(Launchers.ComparisonBusy);
        }
    }
    // One given window is enough to make a row available: AATUserMode, the other window of this
    // row, is still missing.
    Give("AAF");
    for (const LauncherRow& r : LauncherRowsTable())
        if (r.member == "Aat") {
            EXPECT_TRUE(r.available);
        }
}

TEST_F(Launchers_, TheMainWindowIsHiddenWhileAToolWindowHasTheScreenAndComesBack) {
    testsupport::ScratchDir home;
    ::setenv("TRELWIN_HOME", home.path().c_str(), 1);
    auto main = std::make_unique<Trelwin_Main>();
    Startup.StartupPending = false;  // no start-up: the window only stands there
    main->show();
    // Set again after the main window is made, so the launchers' output goes to the memory console
    // whatever sink was in force by then.
    SetConsole(&console_);
    for (const RowCase& c : Cases()) {
        SCOPED_TRACE(c.keyword);
        ResetKeywordHandlers();
        ResetLaunchers();
        Launchers.reset();
        const std::string member = c.member;
        // These four launchers never hide the main window; the others hide it before their routine
        // or their wait begins.
        const bool staysVisible = member == "Aat" || member == "caat" || member == "chnlchk" || member == "Histogram";
        bool seen = false;
        Trelwin_Main* m = main.get();
        Give(c.window, [&](QWidget&, std::string&) {
            seen = true;
            EXPECT_EQ(m->isVisible(), staysVisible);
        });
        if (c.exit)
            WhenShown([&, exit = c.exit](StandIn& w) {
                seen = true;
                EXPECT_EQ(m->isVisible(), staysVisible);
                exit(w);
            });
        Run(c.keyword);
        EXPECT_TRUE(seen);
        EXPECT_TRUE(m->isVisible());
        for (StandIn* s : StandIns(false)) delete s;
    }
    main.reset();
    ::unsetenv("TRELWIN_HOME");
}

// A launcher run while the main window is hidden already (a production
// window runs SPEED with the main window hidden, and hides it again right
// after) leaves it hidden: it is not shown in between, not even for a moment.
TEST_F(Launchers_, ALauncherRunWhileTheMainWindowIsHiddenNeverShowsIt) {
    testsupport::ScratchDir home;
    ::setenv("TRELWIN_HOME", home.path().c_str(), 1);
    auto main = std::make_unique<Trelwin_Main>();
    Startup.StartupPending = false;
    main->show();
    // With the window hidden beforehand, MainHidden records that it hid nothing, so neither its
    // show() nor its destructor brings the window back.
    HideMainWindow();
    SetConsole(&console_);
    // Counts show events because the final state is not enough: a window shown and at once hidden
    // again would still read as hidden. Returning false lets the event go on to the window.
    struct Shows : QObject {
        int count = 0;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Show) ++count;
            return false;
        }
    } shows;
    main->installEventFilter(&shows);
    for (const RowCase& c : Cases()) {
        SCOPED_TRACE(c.keyword);
        ResetKeywordHandlers();
        ResetLaunchers();
        Launchers.reset();
        Give(c.window);
        if (c.exit) WhenShown(c.exit);
        shows.count = 0;
        Run(c.keyword);
        EXPECT_EQ(shows.count, 0);
        EXPECT_FALSE(main->isVisible());
        for (StandIn* s : StandIns(false)) delete s;
    }
    main->removeEventFilter(&shows);
    main.reset();
    ::unsetenv("TRELWIN_HOME");
}

// HIDE closes the window whatever else is given, while NOCLOSE overrules only AUTOCLOSE and the
// AutoClose switch. The words are found anywhere in the upper-cased line, so "file=xhidex" counts
// as HIDE.
TEST_F(Launchers_, TheAatOptionWordsDecideWhetherTheResultWindowShowsAndStays) {
    struct Case {
        const char* line;
        bool autoClose;
        bool shown;
        bool stays;
    } cases[] = {
        {"AAT 1 5 15 .05 1 1", false, true, true},
        {"AAT 1 5 15 .05 1 1 HIDE", false, false, false},
        {"AAT 1 5 15 .05 1 1 HIDE NOCLOSE", false, false, false},
        {"AAT 1 5 15 .05 1 1 AUTOCLOSE", false, true, false},
        {"AAT 1 5 15 .05 1 1 AUTOCLOSE NOCLOSE", false, true, true},
        {"AAT 1 5 15 .05 1 1", true, true, false},
        {"AAT 1 5 15 .05 1 1 NOCLOSE", true, true, true},
        {"aat 1 5 15 .05 1 1 file=xhidex", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ConsoleFlags.AutoClose = c.autoClose;
        std::string passed;
        bool visible = false;
        // Visibility is noted while the routine runs, since the window may be deleted by the time
        // Run returns.
        Give("AAF", [&](QWidget& w, std::string& line) {
            passed = line;
            visible = w.isVisible();
        });
        Run(c.line);
        EXPECT_EQ(passed, c.line);  // as received, not upper-cased
        EXPECT_EQ(visible, c.shown);
        EXPECT_EQ(StandIns(false).size(), c.stays ? 1u : 0u);
        for (StandIn* s : StandIns(false)) delete s;
    }
}

// Not modal: the main window's Stop stays within reach while the run waits.
TEST_F(Launchers_, AnAatUserLineOpensTheUserWindowWithoutModalityAndIgnoresHide) {
    // The USER branch returns before the result window is opened, so AAF's routine must not run
    // even though AAF is given.
    bool ranAaf = false;
    Give("AAF", [&](QWidget&, std::string&) { ranAaf = true; });
    Give("AATUserMode");
    bool shown = false;
    // Starts as true so that the check fails if the action never ran.
    bool modal = true;
    WhenShown([&](StandIn& w) {
        shown = w.objectName() == "AATUserMode";
        modal = w.isModal();
        w.close();
    });
    Run("AAT USER HIDE");
    EXPECT_TRUE(shown);
    EXPECT_FALSE(modal);
    EXPECT_FALSE(ranAaf);
    EXPECT_TRUE(StandIns(false).empty());
}

// Only the first character counts: "SPEED 12" gives set 1, while 7, 0 and x lie outside 1 to 4 and
// give the default 2. SHOWSTATS as the second word also leaves the default.
TEST_F(Launchers_, SpeedPicksTheScanSetFromTheFirstCharacterOfItsSecondWord) {
    struct Case {
        const char* line;
        int16_t set;
        bool stats;
    } cases[] = {
        {"SPEED", 2, false},         {"SPEED SHOWSTATS", 2, true}, {"SPEED 4 SHOWSTATS", 4, true},
        {"SPEED 0", 2, false},       {"SPEED 3", 3, false},        {"SPEED 12", 1, false},
        {"SPEED 7", 2, false},       {"speed x", 2, false},        {"SPEED 1 showstats", 1, true},
    };
    Give("SpeedDemoForm");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // A value the launcher never picks, so a result of 2 proves that the default was written
        // and not left over.
        Dispatcher.AcqSetNumber = 9;
        // Left over as if from an earlier run; SpeedDemo has to clear it, or its wait would end at
        // once.
        Launchers.DisplayDone = true;
        WhenShown([](StandIn&) { Launchers.DisplayDone = true; });
        Run(c.line);
        EXPECT_EQ(Dispatcher.AcqSetNumber, c.set);
        EXPECT_EQ(Launchers.ShowStats, c.stats);
    }
}

// The first round leaves DisplayDone true, so the second waits only because showscan clears the
// flag before opening its window.
TEST_F(Launchers_, ASecondShowscanWaitsAnewAndClearsTheStartUpFlag) {
    Give("ShowScanForm");
    for (int i = 0; i < 2; ++i) {
        Startup.StartupPending = true;
        bool shown = false;
        WhenShown([&](StandIn&) {
            shown = true;
            EXPECT_FALSE(Launchers.DisplayDone);
            Launchers.DisplayDone = true;
        });
        Run("SHOWSCAN TS-LOG");
        EXPECT_TRUE(shown);
        EXPECT_TRUE(Launchers.DisplayDone);
        EXPECT_FALSE(Startup.StartupPending);
        EXPECT_TRUE(Dispatcher.ShowScanTsLog);
    }
}

TEST_F(Launchers_, RtwaveReplacesTheConsoleWithItsTimingLines) {
    for (const char* keyword : {"RTWAVE", "TB-DEMO"}) {
        SCOPED_TRACE(keyword);
        Give(keyword == std::string("RTWAVE") ? "RTWave" : "Data_Comparison");
        console_.SetText("older text\r\n");
        bool busy = false;
        WhenShown([&](StandIn& w) {
            // Read during the wait, because BusyWait clears the flag before the launcher returns.
            busy = keyword == std::string("RTWAVE") ? Launchers.ChartBusy : Launchers.ComparisonBusy;
            w.close();
        });
        Run(keyword);
        EXPECT_TRUE(busy);
        const std::string t = console_.Text();
        // A match at position 0 proves the older text was replaced and not added to. The elapsed
        // times themselves are not compared.
        EXPECT_EQ(t.rfind("before resync\r\nafter resync, et = ", 0), 0u) << t;
        EXPECT_NE(t.find("\r\nEXCEL LOAD TIME = "), std::string::npos) << t;
        EXPECT_EQ(t.substr(t.size() - 2), "\r\n");
    }
}

// The order matters: with the module's launcher in place first, giving the window skips that row's
// keywords, so PCU-CAL still reaches the module. Giving the window succeeds all the same, as the
// table knows its name.
TEST_F(Launchers_, AModulesOwnLauncherStaysInPlaceAndAnUnknownWindowIsRefused) {
    int own = 0;
    EXPECT_TRUE(SetLauncher("do_PCU_CAL", {"PCU-CAL"}, [&](std::string&) { ++own; }));
    Give("PCU_CAL");
    Run("PCU-CAL");
    EXPECT_EQ(own, 1);
    EXPECT_FALSE(SetToolWindow("NoSuchWindow", [] { return std::make_unique<StandIn>("x"); }));
    std::string line;
    EXPECT_FALSE(RunLauncher("NoSuchMember", line));
}

TEST_F(Launchers_, TheProgramsEndEndsAWaitingLauncherAndClosesItsWindow) {
    Give("Configure");
    Launchers.FormBusy = false;
    WhenShown([](StandIn&) { RequestEnd(); });
    std::string line = "CONFIGURE";
    // Called directly so that the exception reaches the test without passing through the
    // dispatcher. RunLauncher must throw and not return, or the function that opened the tool
    // would take another step.
    EXPECT_THROW(RunLauncher("do_Configure", line), ProgramEndRequested);
    // OpenWindow's destructor closes and deletes the window however the launcher ends.
    EXPECT_TRUE(StandIns(false).empty());
    // The end request is not taken back by RunLauncher and would otherwise carry over into the
    // next test.
    ClearWaitRequests();
}

}  // namespace
}  // namespace trelwin
