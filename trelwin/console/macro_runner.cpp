/*
 * Runs one function of the loaded macro text when its list entry is clicked, or shows a free unit
 * while devices are being selected. RunFunction locks the window, loads the function's start and
 * end into Runner and lets RunLines hand each line to ProcessCmd. A CALL line changes that same
 * position and end from below, so RunLines reads them afresh for every line. However the function
 * ends, the call depth and the pending wait are cleared before the window is unlocked.
 */
#include "trelwin/console/macro_runner.h"

#include "platform/runtime/error.h"
#include "platform/runtime/numtext.h"
#include "platform/system/events.h"
#include "trelwin/console/function_file.h"
#include "trelwin/console/macro_host.h"
#include "trelwin/console/macro_lines.h"
#include "trelwin/console/process_cmd.h"
#include "trelwin/link/console_sink.h"
#include "trelwin/link/discovery.h"
#include "trelwin/link/link_settings.h"
#include "trelwin/link/utilities.h"
#include "trelwin/link/wait.h"

#include <algorithm>

namespace trelwin {

namespace {

// Runs lines until the function and everything it called are done.
void RunLines() {
    // Lines are separated by NUL characters, and MacroPC counts from 1 while the string counts
    // from 0.
    const std::string& text = Macros.MacroText;
    for (;;) {
        while (Runner.MacroPC <= Runner.MacroEnd && Runner.MacroPC >= 1) {
            const std::size_t from = static_cast<std::size_t>(Runner.MacroPC - 1);
            std::size_t nul = text.find('\0', from);
            if (nul == std::string::npos) nul = text.size();
            std::string line = text.substr(from, nul - from);
            // The NUL's 0-based index plus 2 is the 1-based start of the next line: with AB, NUL,
            // CD the NUL is at 2 and CD starts at 4. This must come before ProcessCmd, because
            // CALL saves MacroPC as its return address and then overwrites it.
            Runner.MacroPC = static_cast<int16_t>(nul + 2);
            ProcessCmd(line);
        }
        // The running function is used up: at depth 0 the run is over, otherwise the caller's
        // position comes back. If the CALL was the caller's last line, the inner loop does not run
        // and the next level is taken off at once.
        if (Macros.CallDepth < 1) return;
        const auto d = static_cast<std::size_t>(Macros.CallDepth);
        Runner.MacroPC = Runner.CallStack[d][1];
        Runner.MacroEnd = Runner.CallStack[d][2];
        --Macros.CallDepth;
    }
}

void ShowFreeUnit() {
    MacroHost& host = Host();
    host.ShowConsoleFrame();
    sys::doEvents();
    // The list index counts from 0 and the entries from 1, so no selection (-1) gives 0 and leaves
    // below.
    const int k = std::min(host.FunctionListIndex() + 1, 24);
    if (k < 1) return;
    host.SetIpAddressText(host.ListedUnitIP(k));
    ConsoleReplace("The Ostrel IP address specified in the OstrelSetup.txt file\r\n");
    sys::doEvents();
    ConsoleAppend("was not found (or not available) on the network.\r\n\r\n");
    sys::doEvents();
    ConsoleAppend("Select a IP Address from the list AT LEFT \r\n");
    ConsoleAppend("and additional information about it will be shown.\r\n\r\n");
    host.SetContinueCaption("CONNECT");
    host.SetContinueEnabled(true);
    ConsoleAppend("The CONNECT button (bottom left) will connect the selected unit.\r\n\r\n");
    sys::doEvents();
    // The entry number and the row in the discovery tables are separate numbers; the host
    // translates one into the other.
    const int q = std::min(host.ListedUnitIndex(k), kMaxQueryUnits);
    if (q < 0) return;
    const auto i = static_cast<std::size_t>(q);
    const std::string lines[] = {
        " Ostrel Serial Number:       " + rt::NumText(Discovery.QuerySerial[i]),
        " Ethernet MAC Address:         " + Discovery.QueryMAC[i],
        " IP Address:                   " + Discovery.QueryIP[i],
        " IP Sub-Net-Mask:              " + Discovery.QuerySubnet[i],
        " Firmware Version:             " + Discovery.QueryFirmware[i],
    };
    for (const std::string& l : lines) {
        ConsolePrint(l);
        sys::doEvents();
    }
}

}  // namespace

void lstMacroList_Click() {
    if (Runner.DeviceSelectMode) return ShowFreeUnit();
    const int k = Host().FunctionListIndex() + 1;
    // Only the listed entries stand for functions of the loaded file.
    if (k < 1 || k > Macros.FunctionCount) return;
    RunFunction(k);
}

void RunFunction(int k) {
    MacroHost& host = Host();
    host.EnableUI(false);
    // Stop ends the run at its next wait; a Stop of an earlier run is spent.
    ClearStopRequest();
    host.SetStopEnabled(true);
    host.ShowConsoleFrame();
    const auto row = static_cast<std::size_t>(std::clamp(k, 0, kMaxFunctions));
    Runner.MacroPC = Macros.FunctionTable[row][1];
    Runner.MacroEnd = Macros.FunctionTable[row][2];
    ConsoleClear();
    std::string ending = " Function Complete -- READY ! ";
    try {
        RunLines();
    } catch (const ProgramEndRequested&) {
        // The end of the program passes on to the caller, so this path prints no ending and skips
        // the closing wait, but still resets the run's state and unlocks the window.
        Macros.CallDepth = 0;
        Runner.PauseWaiting = false;
        ClearStopRequest();
        host.EnableUI(true);
        throw;
    } catch (const FunctionAborted& e) {
        ending = std::string(" Function ended early: ") + e.what() + " -- READY ! ";
    } catch (const rt::RuntimeError& e) {
        ending = " Function ended early: error " + rt::NumText(e.number()) + " " + e.what() + " -- READY ! ";
    }
    // A run that ended early must not leave a return address for the next one.
    Macros.CallDepth = 0;
    Runner.PauseWaiting = false;
    ClearStopRequest();
    host.SetStopEnabled(false);
    ConsolePrint(ending);
    sys::doEvents();
    // The ending stays on show for a second with the lists still locked, so a click on them cannot
    // start the next run yet.
    WaitSeconds(1.0f);
    host.EnableUI(true);
    sys::doEvents();
}

}  // namespace trelwin
