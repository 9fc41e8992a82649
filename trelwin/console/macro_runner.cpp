#include "trelwin/console/macro_runner.h"

#include "platform/runtime/error.h"
#include "platform/runtime/numtext.h"
#include "platform/runtime/strings.h"
#include "platform/system/events.h"
#include "trelwin/console/function_file.h"
#include "trelwin/console/macro_host.h"
#include "trelwin/console/process_cmd.h"
#include "trelwin/link/console_sink.h"
#include "trelwin/link/discovery.h"
#include "trelwin/link/link_settings.h"
#include "trelwin/link/text_log.h"
#include "trelwin/link/utilities.h"
#include "trelwin/link/wait.h"

#include <algorithm>

namespace trelwin {

RunnerTables Runner;

namespace {

std::string NameKey(const std::string& text) {
    std::string name = text.substr(0, std::min<std::size_t>(text.size(), kFunctionNameSize));
    name.resize(kFunctionNameSize, ' ');
    return rt::UCase(name);
}

// Runs lines until the function and everything it called are done.
void RunLines() {
    const std::string& text = Macros.MacroText;
    for (;;) {
        while (Runner.MacroPC <= Runner.MacroEnd && Runner.MacroPC >= 1) {
            const std::size_t from = static_cast<std::size_t>(Runner.MacroPC - 1);
            std::size_t nul = text.find('\0', from);
            if (nul == std::string::npos) nul = text.size();
            std::string line = text.substr(from, nul - from);
            Runner.MacroPC = static_cast<int16_t>(nul + 2);
            ProcessCmd(line);
        }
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

std::string* MacroVar(char letter) {
    switch (letter) {
    case 'A': case 'a': return &Runner.MacroVarA;
    case 'B': case 'b': return &Runner.MacroVarB;
    case 'C': case 'c': return &Runner.MacroVarC;
    case 'D': case 'd': return &Runner.MacroVarD;
    case 'E': case 'e': return &Runner.MacroVarE;
    default: return nullptr;
    }
}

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
    WaitSeconds(1.0f);
    host.EnableUI(true);
    sys::doEvents();
}

void CallFunction(std::string& rest) {
    std::string copy = rest, word;
    GetToken(copy, word);
    const std::string name = NameKey(word);
    if (Macros.CallDepth >= kMaxCallDepth) {
        ConsolePrint(" CALL nested deeper than " + rt::PlainText(kMaxCallDepth) + " levels : " + name);
        throw FunctionAborted("call depth limit");
    }
    ++Macros.CallDepth;
    const auto d = static_cast<std::size_t>(Macros.CallDepth);
    Runner.CallStack[d][1] = Runner.MacroPC;
    Runner.CallStack[d][2] = Runner.MacroEnd;
    for (int i = 1; i <= Macros.FunctionCount; ++i) {
        const auto k = static_cast<std::size_t>(i);
        if (rt::UCase(Macros.FunctionNames[k]) != name) continue;
        Runner.MacroPC = Macros.FunctionTable[k][1];
        Runner.MacroEnd = Macros.FunctionTable[k][2];
        Host().SetStatusText("ck2: key name = " + name + " index = " + rt::NumText(Macros.CallDepth) + "\r\n");
        return;
    }
    --Macros.CallDepth;
    ConsoleReplace(" Attempting to call a non-existant key : " + name + "\r\n");
    for (int j = 1; j <= Macros.FunctionCount; ++j) {
        const std::string& n = Macros.FunctionNames[static_cast<std::size_t>(j)];
        ConsoleAppend(rt::NumText(j) + "  " + n + "  " + rt::NumText(static_cast<int64_t>(n.size())) + "\r\n");
    }
}

void getinput(std::string& rest) {
    Runner.InputVarName = rt::LTrim(rt::UCase(rest));
    ConsoleAppend("\r\n\r\n Place your text in the box below, and then click CONTINUE \r\n");
    sys::doEvents();
    Host().SetContinueEnabled(true);
    sys::doEvents();
}

void cmdContinue_Click() {
    MacroHost& host = Host();
    host.SetContinueCaption("CONTINUE");
    host.SetContinueEnabled(false);
    ++Runner.ContinueCount;
    sys::doEvents();
    const std::string v = rt::LTrim(rt::UCase(Runner.InputVarName));
    if (!v.empty())
        if (std::string* var = MacroVar(v[0])) *var = host.StatusText();
    Runner.PauseWaiting = false;
}

void dolet(std::string& rest) {
    std::string s = rt::UCase(rest);
    if (s.empty()) return;  // nothing to drop, nothing to store
    s.pop_back();
    if (s.empty()) return;
    if (std::string* var = MacroVar(s[0])) *var = s.size() > 3 ? s.substr(3) : std::string();
}

void prompt(std::string& line) {
    std::string rest = line, word;
    GetToken(rest, word);
    ConsolePrint(rest);
    SessionLogLine(rest);
}

}  // namespace trelwin
