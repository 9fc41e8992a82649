#pragma once
// Wires the console test procedures to their keywords in the command dispatcher.
namespace trelwin {

void RegisterConsoleTests();

}  // namespace trelwin
