#pragma once
// The console command dispatcher: one function line at a time, a built-in
// keyword runs its handler, a lower-case q or w line goes unframed to the
// units, and every other line is a unit command sent to the default unit, to
// the unit it addresses or to every scanner unit, whose reply is then read.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace trelwin {

// Shared values the dispatcher sets for others.
struct DispatcherTables {
    int16_t AcqSetNumber = 0;     // scan set of the current acquisition (AD1)
    bool ShowScanTsLog = false;   // SHOWSCAN / SHOSCN held TS-LOG
    float OvenTemperature = 0;    // the last READ-OVEN reading

    void reset() { *this = DispatcherTables(); }
};

extern DispatcherTables Dispatcher;

// A keyword's handler: line is the caller's line as received (it may change
// it), rest the upper-cased text after the keyword.
using KeywordHandler = std::function<void(std::string& line, std::string& rest)>;

// Runs one line.
void ProcessCmd(std::string& line);

// The keywords in table order, and whether each matches as a prefix.
struct KeywordInfo {
    std::string keyword;
    bool prefix = false;
    bool available = true;  // a handler is wired to it
};
std::vector<KeywordInfo> KeywordTable();

// The console line of a keyword that has no handler: every keyword of the
// table is wired by the program or by its tool module at start-up, so this
// reports a fault of the program.
void ReportUnwired(const std::string& keyword);

// The keyword that a word (upper case) runs, or "" for a unit command. The
// q-line and w-line tests, which look at the line, are not part of this.
std::string MatchKeyword(const std::string& word);

// Puts handler in place of a keyword's handler (a tool module wiring its
// command). "SHOW_AD2_BUG" names the follow-up of that unit command. False
// when the dispatcher knows no such keyword.
bool SetKeywordHandler(const std::string& keyword, KeywordHandler handler);
// Back to the handlers the dispatcher starts with.
void ResetKeywordHandlers();

}  // namespace trelwin
