#pragma once
// Program-wide values of the main window's start-up: whether the window has
// loaded and the first activation's start-up is still to run, the command-line
// switches, and the outcome of the last device connection.
#include <string>

namespace trelwin {

struct StartupTables {
    bool MainFormLoaded = false;  // the load step has finished
    bool StartupPending = false;  // the first activation's start-up has not finished
    bool FactoryMode = false;     // "-FACTORY" on the command line
    bool CmdLineX = false;        // factory mode: "-X" given
    bool CmdLineY = false;        // factory mode: "-Y" given
    std::string CmdLineName;      // factory mode: the text after the last of -X / -Y
    bool ConnectSucceeded = false;  // the last ConnectJXT opened its connection (or GPIB-only)

    void reset() { *this = StartupTables(); }
};

extern StartupTables Startup;

// Reads the command-line switches into Startup (a plain substring search of
// the upper-cased line, so a switch is found anywhere and in any case). The
// -X / -Y name is only taken in factory mode.
void ParseCommandLine(const std::string& commandLine);

}  // namespace trelwin
