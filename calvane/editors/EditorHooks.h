#pragma once
// Hands the library's own windows (the record picker, the copy method dialog
// and the registered editor windows) to Specifications.
namespace calvane {

// Puts the pickers, the copy method dialog and the registered editor windows
// into SpecificationsHooks(). Runs when the library is loaded; a test that
// cleared the hooks runs it again.
void InstallSpecificationsWindows();

}  // namespace calvane
