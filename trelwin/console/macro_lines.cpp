/*
 * Carries out the macro language's CALL, INPUT, LET and PRINT lines and the click on CONTINUE.
 * They cooperate through the shared Runner tables and the call depth in Macros. CALL merely moves
 * Runner's position, leaving the runner's loop to go on in the called function. INPUT notes a
 * variable name, and the later click stores the status box's text under it.
 */
#include "trelwin/console/macro_lines.h"

#include "platform/runtime/numtext.h"
#include "platform/runtime/strings.h"
#include "platform/system/events.h"
#include "trelwin/console/function_file.h"
#include "trelwin/console/macro_host.h"
#include "trelwin/link/console_sink.h"
#include "trelwin/link/link_settings.h"
#include "trelwin/link/text_log.h"
#include "trelwin/link/words.h"

#include <algorithm>

namespace trelwin {

RunnerTables Runner;

namespace {

// Cuts or pads a name to the fixed size in upper case, so that a CALL word in any case can equal a
// stored name.
std::string NameKey(const std::string& text) {
    std::string name = text.substr(0, std::min<std::size_t>(text.size(), kFunctionNameSize));
    name.resize(kFunctionNameSize, ' ');
    return rt::UCase(name);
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

void CallFunction(std::string& rest) {
    std::string copy = rest, word;
    GetToken(copy, word);
    const std::string name = NameKey(word);
    if (Macros.CallDepth >= kMaxCallDepth) {
        ConsolePrint(" CALL nested deeper than " + rt::PlainText(kMaxCallDepth) + " levels : " + name);
        throw FunctionAborted("call depth limit");
    }
    // MacroPC is already past the CALL line, so the saved pair resumes the caller at its next
    // line. Raising the depth first leaves row 0 unused and puts the deepest call in the last row,
    // kMaxCallDepth.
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
    // Giving the level back keeps the runner from returning out of a call that never began;
    // MacroPC is untouched, so the caller goes on.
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
    // Cleared last, so that the wait ends only after the variable holds the answer.
    Runner.PauseWaiting = false;
}

void dolet(std::string& rest) {
    std::string s = rt::UCase(rest);
    if (s.empty()) return;  // nothing to drop, nothing to store
    s.pop_back();
    if (s.empty()) return;
    // The value starts at the fourth character, whatever the second and third are: A= 5; loses its
    // last character and stores 5.
    if (std::string* var = MacroVar(s[0])) *var = s.size() > 3 ? s.substr(3) : std::string();
}

void prompt(std::string& line) {
    std::string rest = line, word;
    GetToken(rest, word);
    ConsolePrint(rest);
    SessionLogLine(rest);
}

}  // namespace trelwin
