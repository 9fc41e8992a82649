#pragma once
// Wires the scanner test routines to the launcher table: the auto accuracy
// test's result window and user-mode window.
namespace trelwin {

void RegisterScannerTests();

}  // namespace trelwin
