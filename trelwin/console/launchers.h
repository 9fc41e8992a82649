#pragma once
// The main window's launchers of the tool windows, as a table: a tool module
// puts each of its launchers in under the main window's member name together
// with the console keywords that run it; the keywords are wired to the
// dispatcher, and other parts of the program (the toolbar, the production
// windows) run a launcher by its name without knowing the module behind it.
// A launcher hides and shows the main window through the two calls below.
#include <functional>
#include <string>
#include <vector>

namespace trelwin {

struct LauncherTables {
    // True while a modeless tool window is meant to stay open: its launcher
    // sets it and waits; the window clears it when the operator leaves it.
    bool FormBusy = false;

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
// Empties the table (the keywords keep whatever handler they have).
void ResetLaunchers();

// The main window of the program, hidden while a tool window has the screen
// and shown again afterwards; nothing happens without one.
void HideMainWindow();
void ShowMainWindow();

}  // namespace trelwin
