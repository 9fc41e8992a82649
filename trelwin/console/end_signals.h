#pragma once
// SIGTERM and SIGINT end the program as closing its main window does: the
// signal is turned into a close of the window on the event loop, so that a
// running wait ends at once and the logs, the fast-log file and the sockets
// are closed the clean way.
class QWidget;

namespace trelwin {

// Installs the handlers for window (once per process; a second call moves
// them to the new window). Returns false when they could not be installed.
bool InstallEndSignals(QWidget* window);
// Puts the default handlers back.
void RemoveEndSignals();

}  // namespace trelwin
