#pragma once
// Wires the scanner test routines to the launcher table: the auto accuracy
// test's result window and user-mode window, the noise and accuracy test's
// result window, the channel check and the histogram test.
namespace trelwin {

void RegisterScannerTests();

}  // namespace trelwin
