#pragma once
// The production test windows: the scanner-system final test (ZFT) and the
// interface-unit test (MSDI-TEST), given to the console's launcher table.
namespace trelwin {

void RegisterProduction();

}  // namespace trelwin
