#include "trelwin/console/launchers.h"

#include "platform/runtime/numtext.h"
#include "platform/runtime/strings.h"
#include "platform/system/clock.h"
#include "platform/system/events.h"
#include "platform/ui/hidden_windows.h"
#include "trelwin/console/process_cmd.h"
#include "trelwin/console/startup_state.h"
#include "trelwin/link/closing.h"
#include "trelwin/link/console_flags.h"
#include "trelwin/link/console_sink.h"
#include "trelwin/link/readiness.h"
#include "trelwin/link/scan_mirror.h"
#include "trelwin/link/scanner_discovery.h"
#include "trelwin/link/utilities.h"
#include "trelwin/link/wait.h"

#include <QEvent>
#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <exception>
#include <map>

namespace trelwin {

LauncherTables Launchers;

namespace {

constexpr uint32_t kBusyPauseMs = 250;   // the busy waits' pause between looks
constexpr uint32_t kLoopPauseMs = 20;    // the message-loop waits sleep on events this long
constexpr uint32_t kScanPauseMs = 50;    // showscan's pause
constexpr uint32_t kPcuPauseMs = 250;

struct ToolWindow {
    ToolWindowFactory make;
    ToolRoutine run;
};

std::map<std::string, ToolWindow>& Windows() {
    static std::map<std::string, ToolWindow> windows;
    return windows;
}

std::map<std::string, Launcher>& Table() {
    static std::map<std::string, Launcher> table;
    return table;
}

// Launchers a module put in whole (SetLauncher), beside the table's own.
std::map<std::string, bool>& OwnLaunchers() {
    static std::map<std::string, bool> own;
    return own;
}

// The main window in force (SetMainWindow); none once it is gone.
QPointer<QWidget>& MainWindow() {
    static QPointer<QWidget> main;
    return main;
}

void SetMainWindowVisible(bool visible) {
    QWidget* main = MainWindow();
    if (!main) return;
    // A window manager that maps the window only after it was hidden again
    // would leave it on the screen.
    ui::KeepHiddenWindowsOffScreen();
    main->setVisible(visible);
}

void LetMessagesThrough(int times = 1) {
    for (int i = 0; i < times; ++i) sys::doEvents();
}

std::string Keyword(const std::string& line) {
    std::string rest = rt::UCase(line), word;
    GetToken(rest, word);
    return word;
}

bool Has(const std::string& up, const char* word) { return up.find(word) != std::string::npos; }

// The main window comes back however the launcher ends, when this launcher
// hid it. A launcher run while the main window is already hidden (from a
// production window that holds it hidden) leaves it hidden: shown and at once
// hidden again by its caller, it would reach the window manager as a map
// after the unmap and stay on the screen.
class MainHidden {
public:
    MainHidden() = default;
    ~MainHidden() {
        if (hidden_) ShowMainWindow();
    }
    MainHidden(const MainHidden&) = delete;
    MainHidden& operator=(const MainHidden&) = delete;
    void hide() {
        const QWidget* main = MainWindow();
        hidden_ = main && main->isVisible();
        HideMainWindow();
    }
    void show() {
        if (hidden_) ShowMainWindow();
        hidden_ = false;
    }

private:
    // This launcher hid the window.
    bool hidden_ = false;
};

// While a launcher works with a tool window, the window's close box ends the
// wait the window is in, as the main window's Stop does: the main window is
// hidden, the operator has no other way out.
class StopOnClose : public QObject {
public:
    explicit StopOnClose(QWidget& w) : QObject(&w) { w.installEventFilter(this); }
    bool armed = true;
    bool stopped = false;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (!armed || e->type() != QEvent::Close) return false;
        // The window decides first: a close it refuses ends nothing.
        watched->event(e);
        if (e->isAccepted()) {
            stopped = true;
            RequestWindowStop();
        }
        return true;
    }
};

// One open instance of a tool window; closed (unloaded) when it goes out of
// scope unless it is left on the screen.
class OpenWindow {
public:
    explicit OpenWindow(std::unique_ptr<QWidget> w) : w_(w.release()) {
        if (w_) stop_ = new StopOnClose(*w_);
    }
    ~OpenWindow() { close(); }
    OpenWindow(const OpenWindow&) = delete;
    OpenWindow& operator=(const OpenWindow&) = delete;

    QWidget& operator*() const { return *w_; }
    QWidget* get() const { return w_.data(); }
    void showModeless() {
        if (w_) w_->show();
        LetMessagesThrough();
    }
    void showModal() {
        if (!w_) return;
        w_->setWindowModality(Qt::ApplicationModal);
        w_->show();
        LetMessagesThrough();
    }
    // Gone: unloaded, or hidden (its own exit, or its frame's close box).
    bool gone() const { return !w_ || !w_->isVisible(); }
    void close() {
        if (!w_) return;
        QWidget* w = w_.data();
        w_ = nullptr;
        Disarm();
        w->close();
        delete w;
        LetMessagesThrough();
    }
    // Leaves the window on the screen; it goes when the operator closes it.
    void leaveOpen() {
        if (!w_) return;
        Disarm();
        w_->setAttribute(Qt::WA_DeleteOnClose);
        w_ = nullptr;
    }

private:
    // The launcher is done with the window: a stop its close asked for has
    // ended what it was meant to end and must not reach the next function.
    void Disarm() {
        if (!stop_) return;
        stop_->armed = false;
        // While the window's stop unwinds the launcher, RunLauncher takes it.
        if ((stop_->stopped || WindowStopRequested()) && std::uncaught_exceptions() == 0) ClearStopRequest();
        stop_ = nullptr;
    }

    QPointer<QWidget> w_;
    QPointer<StopOnClose> stop_;
};

// A fresh instance of a tool window, or nullptr (reported) when no module gave it.
std::unique_ptr<OpenWindow> Open(const std::string& window, const std::string& line) {
    const auto it = Windows().find(window);
    std::unique_ptr<QWidget> w = it == Windows().end() || !it->second.make ? nullptr : it->second.make();
    if (!w) {
        ReportUnwired(Keyword(line));
        return nullptr;
    }
    return std::make_unique<OpenWindow>(std::move(w));
}

// The routine that works with a window; a window given without one has nothing to run.
void RunRoutine(const std::string& window, QWidget& w, std::string& line) {
    const auto it = Windows().find(window);
    if (it != Windows().end() && it->second.run) {
        const ToolRoutine run = it->second.run;
        run(w, line);
    }
}

// The modal show: returns when the window has hidden or unloaded itself.
void WaitGone(const OpenWindow& w) {
    WaitUntil([&] { return w.gone(); }, kLoopPauseMs);
}

// Busy wait: while flag holds (and the window is still there), pause, then
// let messages through. A window closed another way ends it as its exit would.
void BusyWait(bool& flag, const OpenWindow& w) {
    WaitUntil([&] { return !flag || w.gone(); }, kBusyPauseMs);
    flag = false;
}

// Message-loop wait until flag is set (or the window has gone).
void LoopWait(bool& flag, const OpenWindow& w, uint32_t pauseMs = kLoopPauseMs) {
    WaitUntil([&] { return flag || w.gone(); }, pauseMs);
    flag = true;
}

// ---- the launchers ----

// Aat and caat: the result window closes after the run with HIDE, or with
// AUTOCLOSE (or the AutoClose switch) unless NOCLOSE is given.
void ResultLauncher(const std::string& window, std::string line, bool userWord) {
    const std::string up = rt::UCase(line);
    const bool close = (Has(up, "AUTOCLOSE") || ConsoleFlags.AutoClose) && !Has(up, "NOCLOSE");
    const bool hide = Has(up, "HIDE");
    if (userWord && Has(up, "USER")) {
        auto w = Open("AATUserMode", line);
        if (!w) return;
        // Not modal: the main window's Stop stays within reach during a run.
        w->showModeless();
        WaitGone(*w);
        return;
    }
    auto w = Open(window, line);
    if (!w) return;
    if (!hide) w->showModeless();
    RunRoutine(window, **w, line);
    if (hide || close)
        w->close();
    else
        w->leaveOpen();
}

void Aat(std::string& line) { ResultLauncher("AAF", line, true); }
void caat(std::string& line) { ResultLauncher("NOISE", line, false); }

void chnlchk(std::string& line) {
    auto w = Open("ChannelCheck", line);
    if (!w) return;
    w->showModeless();
    LetMessagesThrough(2);
    RunRoutine("ChannelCheck", **w, line);
}

void Histogram(std::string& line) {
    LetMessagesThrough();
    auto w = Open("Histogram", line);
    if (!w) return;
    LetMessagesThrough();
    w->showModeless();
    LetMessagesThrough();
    RunRoutine("Histogram", **w, line);
    LetMessagesThrough();
}

// A modal window with the main window hidden before it opens.
void ModalLauncher(const std::string& window, std::string& line) {
    if (Windows().find(window) == Windows().end()) return ReportUnwired(Keyword(line));
    MainHidden main;
    main.hide();
    auto w = Open(window, line);
    if (!w) return;
    w->showModal();
    WaitGone(*w);
    w->close();
    main.show();
}

// SPEED's selector: the second word's first character picks scan set 1 to 4
// (2 otherwise); SHOWSTATS anywhere asks for statistics.
void ReadSpeedLine(const std::string& line) {
    Dispatcher.AcqSetNumber = 2;
    std::string rest = rt::UCase(line), word;
    GetToken(rest, word);
    GetToken(rest, word);
    if (word != "SHOWSTATS" && !word.empty()) {
        const int n = word[0] >= '0' && word[0] <= '9' ? word[0] - '0' : 0;
        if (n >= 1 && n <= 4) Dispatcher.AcqSetNumber = static_cast<int16_t>(n);
    }
    Launchers.ShowStats = Has(rt::UCase(line), "SHOWSTATS");
}

// A display window: modal, the main window hidden before, then messages let
// through until the window sets DisplayDone.
void DisplayLauncher(const std::string& window, std::string& line, uint32_t pauseMs) {
    if (Windows().find(window) == Windows().end()) return ReportUnwired(Keyword(line));
    MainHidden main;
    main.hide();
    auto w = Open(window, line);
    if (!w) return;
    w->showModal();
    LoopWait(Launchers.DisplayDone, *w, pauseMs);
    w->close();
    if (window == "ShowScanForm") {
        Startup.StartupPending = false;
        sys::clock().sleep(kScanPauseMs);
    }
    main.show();
}

void SpeedDemo(std::string& line) {
    Launchers.DisplayDone = false;
    Launchers.DisplayStopped = false;
    Launchers.DisplaySilence.clear();
    ReadSpeedLine(line);
    DisplayLauncher("SpeedDemoForm", line, kLoopPauseMs);
}

void MaxPDemo(std::string& line) {
    Launchers.DisplayDone = false;
    DisplayLauncher("Max_Performance_Demo", line, kLoopPauseMs);
}

void showscan(std::string& line) {
    Launchers.DisplayDone = false;
    // TS-LOG anywhere on the line keeps the display's time-stamp file.
    Dispatcher.ShowScanTsLog = Has(rt::UCase(line), "TS-LOG");
    DisplayLauncher("ShowScanForm", line, kScanPauseMs);
}

void JXT_Coeff_Load(std::string& line) {
    Launchers.CoeffLoadGo = false;
    Launchers.CoeffLoadExit = false;
    if (Windows().find("CoeffLoad") == Windows().end()) return ReportUnwired(Keyword(line));
    MainHidden main;
    main.hide();
    auto w = Open("CoeffLoad", line);
    if (!w) return;
    w->showModeless();
    RunRoutine("CoeffLoad", **w, line);
    w->close();
    main.show();
}

// A modeless window whose routine runs with the main window hidden once it shows.
void RoutineLauncher(const std::string& window, std::string& line, bool upper) {
    MainHidden main;
    auto w = Open(window, line);
    if (!w) return;
    w->showModeless();
    main.hide();
    std::string passed = upper ? rt::UCase(line) : line;
    RunRoutine(window, **w, passed);
    w->close();
    main.show();
}

void Start_SNIPAdd(std::string& line) {
    MainHidden main;
    auto w = Open("SNIPAdd", line);
    if (!w) return;
    w->showModeless();
    main.hide();
    LetMessagesThrough();
    Launchers.SNIPAddDone = false;
    std::string up = rt::UCase(line);
    RunRoutine("SNIPAdd", **w, up);
    // Without a routine of its own the launcher waits for the window itself.
    LoopWait(Launchers.SNIPAddDone, *w);
    w->close();
    main.show();
    LetMessagesThrough();
}

// RTWAVE and TB-DEMO: the console shows how long the resynchronisation and
// the window's loading took, then the launcher waits for the chart's flag.
void ChartLauncher(const std::string& window, bool& flag, std::string& line) {
    if (Windows().find(window) == Windows().end()) return ReportUnwired(Keyword(line));
    auto secs = [] { return static_cast<float>(sys::clock().secondsSinceMidnight()); };
    float t = secs();
    ConsoleReplace("before resync\r\n");
    ResyncAll();
    ConsoleAppend("after resync, et = " + rt::NumText(secs() - t) + "\r\n");
    t = secs();
    MainHidden main;
    auto w = Open(window, line);
    if (!w) return;
    w->showModeless();
    flag = true;
    ConsoleAppend("EXCEL LOAD TIME = " + rt::NumText(secs() - t) + "\r\n");
    main.hide();
    BusyWait(flag, *w);
    w->close();
    main.show();
}

void GoRTFFT(std::string& line) {
    if (Windows().find("nrtFFT") == Windows().end()) return ReportUnwired(Keyword(line));
    MainHidden main;
    main.hide();
    auto w = Open("nrtFFT", line);
    if (!w) return;
    w->showModeless();
    Launchers.ChartBusy = true;
    BusyWait(Launchers.ChartBusy, *w);
    w->close();
    LetMessagesThrough(2);
    main.show();
}

// CONFIGURE, ZFT and MSDI-TEST: FormBusy set just before the window shows,
// the main window hidden before; the units are set up again afterwards.
void FormLauncher(const std::string& window, std::string& line, bool rediscover) {
    if (Windows().find(window) == Windows().end()) return ReportUnwired(Keyword(line));
    {
        MainHidden main;
        main.hide();
        auto w = Open(window, line);
        if (!w) return;
        Launchers.FormBusy = true;
        w->showModeless();
        BusyWait(Launchers.FormBusy, *w);
        w->close();
        main.show();
    }
    // The units are set up again as closing work: a unit that has gone
    // silent holds the function only for a short while, and one that did not
    // answer the resynchronisation is not waited for again.
    ClosingResyncAll("Resynchronisation after the window");
    if (rediscover) ClosingSetUp("Scanner discovery and default scan set-up after the window", true);
}

void do_PCU_CAL(std::string& line) {
    if (Windows().find("PCU_CAL") == Windows().end()) return ReportUnwired(Keyword(line));
    Launchers.FormBusy = true;
    {
        MainHidden main;
        auto w = Open("PCU_CAL", line);
        if (!w) return;
        w->showModeless();
        main.hide();
        BusyWait(Launchers.FormBusy, *w);
        sys::clock().sleep(kPcuPauseMs);
        w->close();
        main.show();
    }
    sys::clock().sleep(kPcuPauseMs);
    ClosingResyncAll("Resynchronisation after the window");
}

struct Row {
    const char* member;
    std::vector<std::string> keywords;
    std::vector<std::string> windows;
    Launcher launcher;
};

const std::vector<Row>& Rows() {
    static const std::vector<Row> rows = {
        {"Aat", {"AAT"}, {"AAF", "AATUserMode"}, Aat},
        {"caat", {"CAAT", "NOISE"}, {"NOISE"}, caat},
        {"chnlchk", {"CHNCHK", "CHNLCHK", "CHANNELCHECK", "CHNLCHECK"}, {"ChannelCheck"}, chnlchk},
        {"Do_coeff_load_test", {"CLTEST"}, {"CoeffLoadTest"}, [](std::string& l) { ModalLauncher("CoeffLoadTest", l); }},
        {"Do_UDP_Speed_test", {"UDP-SPEED"}, {"UDPSpeedDemoForm"},
         [](std::string& l) { ModalLauncher("UDPSpeedDemoForm", l); }},
        {"Set_Devices", {"SET-DEVICES"}, {"Device_form"}, [](std::string& l) { ModalLauncher("Device_form", l); }},
        {"SpeedDemo", {"SPEED"}, {"SpeedDemoForm"}, SpeedDemo},
        {"MaxPDemo", {"MAXPDEMO"}, {"Max_Performance_Demo"}, MaxPDemo},
        {"showscan", {"SHOWSCAN", "SHOSCN"}, {"ShowScanForm"}, showscan},
        {"JXT_Coeff_Load", {"LOAD-COEFFS-DISK-TO-JXT-SCANNER"}, {"CoeffLoad"}, JXT_Coeff_Load},
        {"GoSensitiveCal", {"SENSITIVE-CAL"}, {"SensitiveCalibration"},
         [](std::string& l) { RoutineLauncher("SensitiveCalibration", l, true); }},
        {"GoMultiPointCal", {"MULTI-POINT-CAL"}, {"MultiPointCalibration"},
         [](std::string& l) { RoutineLauncher("MultiPointCalibration", l, true); }},
        {"Start_SNIPAdd", {"IP-ADDRESS-CHANGE"}, {"SNIPAdd"}, Start_SNIPAdd},
        {"GoRTWave", {"RTWAVE"}, {"RTWave"}, [](std::string& l) { ChartLauncher("RTWave", Launchers.ChartBusy, l); }},
        {"GoThermalBump", {"TB-DEMO"}, {"Data_Comparison"},
         [](std::string& l) { ChartLauncher("Data_Comparison", Launchers.ComparisonBusy, l); }},
        {"GoRTFFT", {"RTFFT"}, {"nrtFFT"}, GoRTFFT},
        {"GoUpdateFirmware", {"UPDATE-FIRMWARE"}, {"FirmDn"},
         [](std::string& l) { RoutineLauncher("FirmDn", l, false); }},
        {"do_Configure", {"CONFIGURE"}, {"Configure"}, [](std::string& l) { FormLauncher("Configure", l, false); }},
        {"do_ZFT", {"ZFT"}, {"Ostrel_Final_Test"}, [](std::string& l) { FormLauncher("Ostrel_Final_Test", l, true); }},
        {"do_msdiT", {"MSDI-TEST"}, {"msdiT"}, [](std::string& l) { FormLauncher("msdiT", l, true); }},
        {"do_PCU_CAL", {"PCU-CAL"}, {"PCU_CAL"}, do_PCU_CAL},
        {"Histogram", {"HISTOGRAM"}, {"Histogram"}, Histogram},
    };
    return rows;
}

void LoadOwnRows() {
    for (const Row& r : Rows()) Table()[r.member] = r.launcher;
}

bool EnsureLoaded() {
    static const bool loaded = (LoadOwnRows(), true);
    return loaded;
}

}  // namespace

bool SetLauncher(const std::string& member, const std::vector<std::string>& keywords, Launcher launcher) {
    EnsureLoaded();
    Table()[member] = std::move(launcher);
    OwnLaunchers()[member] = true;
    bool known = true;
    for (const std::string& k : keywords)
        known = SetKeywordHandler(k, [member](std::string& line, std::string&) { RunLauncher(member, line); }) && known;
    return known;
}

bool RunLauncher(const std::string& member, std::string& line) {
    EnsureLoaded();
    const auto it = Table().find(member);
    if (it == Table().end()) return false;
    const Launcher launcher = it->second;  // a launcher may change the table
    try {
        launcher(line);
        // A stop the tool's window asked for after its wait had ended is spent.
        if (WindowStopRequested()) ClearStopRequest();
    } catch (const FunctionAborted&) {
        // Ended from its own window (Exit, STOP, close box): the tool is done,
        // the function that opened it goes on. Any other end goes on up.
        if (!WindowStopRequested() || EndIsRequested()) throw;
        ClearStopRequest();
    }
    // The stop the tool took as its own may have been meant for the window
    // that runs it (closed or quit meanwhile): what that window's wait asks
    // for ends its function here, before it takes another step.
    if (EndWaitAsked()) throw FunctionAborted("ended from its window");
    // A tool whose window took the program's end as its own end returned
    // normally; the function that opened it must not take another step.
    if (EndIsRequested()) throw ProgramEndRequested();
    return true;
}

void ResetLaunchers() {
    Table().clear();
    OwnLaunchers().clear();
    Windows().clear();
    LoadOwnRows();
}

bool SetToolWindow(const std::string& window, ToolWindowFactory factory, ToolRoutine routine) {
    EnsureLoaded();
    bool used = false;
    for (const Row& r : Rows()) {
        if (std::find(r.windows.begin(), r.windows.end(), window) == r.windows.end()) continue;
        used = true;
    }
    if (!used) return false;
    Windows()[window] = ToolWindow{std::move(factory), std::move(routine)};
    for (const Row& r : Rows()) {
        if (std::find(r.windows.begin(), r.windows.end(), window) == r.windows.end()) continue;
        // A module's own launcher stays in place.
        if (OwnLaunchers().count(r.member)) continue;
        const std::string member = r.member;
        for (const std::string& k : r.keywords)
            SetKeywordHandler(k, [member](std::string& line, std::string&) { RunLauncher(member, line); });
    }
    return true;
}

std::vector<LauncherRow> LauncherRowsTable() {
    EnsureLoaded();
    std::vector<LauncherRow> out;
    for (const Row& r : Rows()) {
        LauncherRow row{r.member, r.keywords, r.windows, OwnLaunchers().count(r.member) != 0};
        for (const std::string& w : r.windows) row.available = row.available || Windows().count(w) != 0;
        out.push_back(std::move(row));
    }
    return out;
}

void SetMainWindow(QWidget* window) { MainWindow() = window; }

void UnsetMainWindow(const QWidget* window) {
    if (MainWindow() == window) MainWindow() = nullptr;
}

void HideMainWindow() { SetMainWindowVisible(false); }
void ShowMainWindow() { SetMainWindowVisible(true); }

}  // namespace trelwin
