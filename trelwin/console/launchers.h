#pragma once
// The main window's launchers of the tool windows, as a table: every tool
// window the console opens has a launcher under the main window's member name
// with the console keywords that run it. A launcher opens a fresh instance of
// its window, hides and shows the main window around it (a main window that
// was hidden already stays hidden), runs the tool's routine with the window
// or waits for the window's done flag, closes the window and runs its
// follow-ups.
//
// The windows belong to the tool modules. A module gives the table a window
// (and the routine that works with it) by the window's name with
// SetToolWindow at start-up; a launcher whose window was never given says so
// on the console (a fault of the program). A module whose launcher does more than the
// table's own puts it in whole with SetLauncher. Other parts of the program
// (the toolbar, the production windows) run a launcher by its name with
// RunLauncher without knowing the module behind it.
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QWidget;

namespace trelwin {

// The shared flags of the launchers and the windows they open (all False at
// program start). A window closed through its frame's close box counts as
// having set its flag: the launcher returns and the main window comes back.
struct LauncherTables {
    // True while a modeless tool window is meant to stay open: its launcher
    // sets it and waits; the window clears it when the operator leaves it.
    bool FormBusy = false;
    // The speed, maximum-performance and scan displays have finished.
    bool DisplayDone = false;
    // The speed display was left by its operator (STOP, Exit or its close
    // box) before its run came to its own end.
    bool DisplayStopped = false;
    // Why the speed display ended its run itself before its units' end
    // replies (ConsoleFlags.SpeedEndsOnSilence): "unit 111 stopped sending";
    // empty otherwise.
    std::string DisplaySilence;
    // The identity set-up window has finished.
    bool SNIPAddDone = false;
    // A chart window (real-time wave, FFT) is open.
    bool ChartBusy = false;
    // The data comparison window is open.
    bool ComparisonBusy = false;
    // The coefficient load window's start button / exit button.
    bool CoeffLoadGo = false;
    bool CoeffLoadExit = false;
    // The SPEED line asked for statistics.
    bool ShowStats = false;

    void reset() { *this = LauncherTables(); }
};

extern LauncherTables Launchers;

// A launcher gets the console line as the dispatcher received it.
using Launcher = std::function<void(std::string& line)>;

// Puts `launcher` in the table as `member` and wires each keyword to it
// (SetKeywordHandler); false when the dispatcher knows one of the keywords not.
bool SetLauncher(const std::string& member, const std::vector<std::string>& keywords, Launcher launcher);
// Runs the launcher `member`; false when the table has none of that name.
bool RunLauncher(const std::string& member, std::string& line);
// Back to the table's own launchers, with no tool window given (the keywords
// keep whatever handler they have).
void ResetLaunchers();

// A fresh instance of a tool window, loaded and not yet shown.
using ToolWindowFactory = std::function<std::unique_ptr<QWidget>()>;
// The routine a launcher runs with the window as its display (the line as the
// launcher passes it on).
using ToolRoutine = std::function<void(QWidget& window, std::string& line)>;

// Gives the table the window `window` (the name the launcher table uses, e.g.
// "AAF", "SpeedDemoForm") and, for launchers that run one, its routine; the
// keywords of every launcher that opens it are wired. False when no launcher
// of the table opens a window of that name.
bool SetToolWindow(const std::string& window, ToolWindowFactory factory, ToolRoutine routine = {});

// One row of the launcher table.
struct LauncherRow {
    std::string member;
    std::vector<std::string> keywords;
    std::vector<std::string> windows;  // the windows it opens
    bool available = false;            // its windows are given, or a module put in its own launcher
};
std::vector<LauncherRow> LauncherRowsTable();

// The main window of the program, hidden while a tool window has the screen
// and shown again afterwards; nothing happens without one. Hidden, it stays
// off the screen even where the window manager maps it only after the hide.
// The main window gives itself when it is made (SetMainWindow) and takes
// itself back when it goes (UnsetMainWindow: only when it is the one given).
void SetMainWindow(QWidget* window);
void UnsetMainWindow(const QWidget* window);
void HideMainWindow();
void ShowMainWindow();

}  // namespace trelwin
