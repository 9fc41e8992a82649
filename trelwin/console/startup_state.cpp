/*
 * Reads the command line's switches, in either case, into the shared Startup values; without
 * -FACTORY the -X and -Y fields keep what they held.
 */
#include "trelwin/console/startup_state.h"

#include "platform/runtime/strings.h"

namespace trelwin {

StartupTables Startup;

void ParseCommandLine(const std::string& commandLine) {
    const std::string line = rt::UCase(commandLine);
    Startup.FactoryMode = line.find("-FACTORY") != std::string::npos;
    if (!Startup.FactoryMode) return;
    const std::size_t x = line.find("-X");
    Startup.CmdLineX = x != std::string::npos;
    Startup.CmdLineName = Startup.CmdLineX ? rt::Trim(line.substr(x + 2)) : std::string();
    const std::size_t y = line.find("-Y");
    Startup.CmdLineY = y != std::string::npos;
    // With both switches, the text after -Y replaces the name from -X.
    if (Startup.CmdLineY) Startup.CmdLineName = rt::Trim(line.substr(y + 2));
}

}  // namespace trelwin
