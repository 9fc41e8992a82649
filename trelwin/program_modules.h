#pragma once
// Every tool module of the program wires its keywords, launchers and windows
// into the console here, once, before the main window opens.

namespace trelwin {

void WireProgramModules();

}  // namespace trelwin
