#pragma once
// The launchers of the tool windows: what a launcher shares with its window
// (the busy flag of the modeless tool windows), the hiding and showing of the
// main window around a tool window, and the table of launchers by name that
// the tool folders fill when the program starts.
#include <functional>
#include <string>

namespace trelwin {

struct LauncherTables {
    // True while a modeless tool window is meant to stay open: its launcher
    // sets it and waits; the window clears it when the operator leaves it.
    bool FormBusy = false;

    void reset() { *this = LauncherTables(); }
};

extern LauncherTables Launchers;

using Launcher = std::function<void()>;

// Puts a launcher in the table under its name (an empty launcher removes it).
void SetLauncher(const std::string& name, Launcher launcher);
// Runs the named launcher; false when the table has none of that name.
bool RunLauncher(const std::string& name);

// The main window while a tool window runs: hidden, then shown again. They do
// nothing when no main window is open (tests of a tool window alone).
void HideMainWindow();
void ShowMainWindow();

}  // namespace trelwin
