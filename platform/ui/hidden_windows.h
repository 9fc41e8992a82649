#pragma once
// Windows the program holds hidden stay off the screen. Under X a window
// manager maps a window when it gets round to the request, which on a busy
// desktop may be after the program has hidden the window again: the late map
// leaves on the screen a window the toolkit takes for hidden, never painted
// again and still taking clicks. With the guard installed such a window is
// taken off the screen again as soon as its map is reported.

namespace ui {

// Installs the guard on the running application; once is enough, a second
// call does nothing. Nothing happens on a platform other than X.
void KeepHiddenWindowsOffScreen();

}  // namespace ui
