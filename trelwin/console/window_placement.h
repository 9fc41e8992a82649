#pragma once
// The main window's state, position and size kept in the INI file, section
// "MainWindow", from one run to the next. Positions and sizes are stored in
// twips (15 to the pixel), the state as 0 normal, 1 minimized, 2 maximized.
class QWidget;

namespace trelwin {

// Restores the placement; a missing or unreadable value leaves the window's
// own. The position and size apply only when the stored state is normal: at
// once, and again, with the frame the window manager gave it, when the
// window is first shown and the window system has framed and placed it.
void LoadWindowPlacement(QWidget& window);

// Stores the state, and, while the window is in the normal state, its outer
// position and size (so the last normal placement survives a maximized or
// minimized exit).
void SaveWindowPlacement(const QWidget& window);

}  // namespace trelwin
