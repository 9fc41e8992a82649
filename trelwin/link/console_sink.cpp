/*
 * Sends console writes to one replaceable sink and works out how much leading text the cap drops.
 * The installed sink is held as a plain pointer and not deleted here, so it must outlive its use.
 */
#include "trelwin/link/console_sink.h"

namespace trelwin {

std::size_t ConsoleCapCut(const std::string& t) {
    const std::size_t n = t.size();
    // Also keeps the unsigned subtraction below from wrapping.
    if (n <= kConsoleCap) return 0;
    // s is 1-based in the rule; as a 0-based index it is n - cap - 1.
    const std::size_t s0 = n - kConsoleCap - 1;
    const std::size_t p = t.find("\r\n", s0);
    // With 32010 characters s0 is 9: a CR LF at 20 cuts 22 and leaves 31988, while no CR LF leaves
    // 32001.
    return p != std::string::npos ? p + 2 : s0;
}

std::string ApplyConsoleCap(const std::string& t) { return t.substr(ConsoleCapCut(t)); }

namespace {
MemoryConsole builtIn;
ConsoleSink* current = nullptr;
}  // namespace

ConsoleSink& Console() { return current ? *current : builtIn; }
void SetConsole(ConsoleSink* sink) { current = sink; }

void ConsoleAppend(const std::string& x) { Console().Append(x); }

void ConsolePrint(const std::string& x) { Console().Append(x + "\r\n"); }

void ConsoleReplace(const std::string& x) { Console().SetText(x); }

void ConsoleClear() { Console().SetText(std::string()); }

}  // namespace trelwin
