/*
 * Turns the text after a console keyword into a program-wide setting. Handlers upper-case the
 * caller's string in place, so case does not matter, then judge one whole word, test just the
 * first two letters or keep the whole text.
 */
#include "trelwin/link/console_flags.h"

#include "platform/runtime/integers.h"
#include "platform/runtime/strings.h"
#include "platform/runtime/val.h"
#include "trelwin/link/default_values.h"
#include "trelwin/link/words.h"

namespace trelwin {

ConsoleFlagTables ConsoleFlags;

namespace {

std::string NextUpperWord(std::string& rest) {
    rest = rt::UCase(rest);
    std::string word;
    GetToken(rest, word);
    return word;
}

bool BeginsWithOn(std::string& rest) {
    rest = rt::UCase(rt::LTrim(rest));
    return rest.compare(0, 2, "ON") == 0;
}

}  // namespace

void SetAutoClose(std::string& rest) { ConsoleFlags.AutoClose = NextUpperWord(rest) == "ON"; }

void SetAutoStop(std::string& rest) {
    // Cleared before parsing, so OFF, a count that rounds below one and a conversion that throws
    // all leave the stop off.
    ConsoleFlags.AutoStop = false;
    ConsoleFlags.AutoStopCount = 0;
    const std::string word = NextUpperWord(rest);
    if (word.empty() || word == "OFF") return;
    // Halves round to the even neighbour, 2.5 to 2 and 3.5 to 4; a word such as X gives 0.
    const int32_t n = rt::CLng(rt::Val(word));  // run-time error 6 beyond 32 bits
    if (n > 0) {
        ConsoleFlags.AutoStop = true;
        ConsoleFlags.AutoStopCount = n;
    }
}

void SetShowBuffer(std::string& rest) { ConsoleFlags.ShowBuffer = BeginsWithOn(rest); }

void SetShowTemperature(std::string& rest) { ConsoleFlags.ShowTemperature = BeginsWithOn(rest); }

void SetDataFileBase(std::string& rest) {
    rest = rt::UCase(rest);
    Defaults.DataFileBase = rt::Trim(rest);
}

}  // namespace trelwin
