#pragma once
// The whole program on an application object that already exists: the
// dialogs, the keyword and tool-window wiring, the main window, SIGTERM and
// SIGINT, and the event loop. The program ends only when its main window
// closes (or a signal closes it), always through the main window's unload;
// a tool window that closes never ends it, whatever windows are left.
class QApplication;

namespace trelwin {

// Runs the program until its main window has closed; returns the loop's code.
int RunProgram(QApplication& app);

}  // namespace trelwin
