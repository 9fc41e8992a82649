// Pressure reference comparisons: two calibration units read side by side,
// over a pressure sweep (PCUCOMP6) or at one pressure (MENSOR-PCUCOMP7).
#include "platform/runtime/format.h"
#include "platform/runtime/integers.h"
#include "platform/runtime/numtext.h"
#include "platform/runtime/val.h"
#include "trelwin/console/process_cmd.h"
#include "trelwin/link/console_sink.h"
#include "trelwin/link/packets.h"
#include "trelwin/link/replies.h"
#include "trelwin/link/routing.h"
#include "trelwin/link/utilities.h"
#include "trelwin/console_tests/pressure_procedures.h"
#include "trelwin/console_tests/timing_support.h"

#include <algorithm>
#include <vector>

namespace trelwin {

namespace {

using namespace timing;
using rt::NumText;

// Two console procedures read a pair of units one after the other and write both values as one
// record to a result file and the console. Words takes the arguments off the console line in
// order, its constructor having dropped the keyword. Set-up commands go out first, then a pressure
// is set and given time, and then Reading queries both units. Exchange leaves its reply in the
// shared Packets.Header, so a value has to be copied out before the next exchange. A RuntimeError
// ends the run and is logged.
struct Words {
    std::string rest, word;
    explicit Words(const std::string& line) : rest(line) { GetToken(rest, word); }
    double Next() {
        GetToken(rest, word);
        return rt::Val(word);
    }
    // Rounds halves to the even neighbour, so 2.5 gives 2, and clamps before the cast, so 40000
    // gives 32767. Converting an out-of-range double to int16_t would be undefined.
    int16_t Whole() { return static_cast<int16_t>(std::clamp(rt::RoundHalfEven(Next()), -32768.0, 32767.0)); }
};

// One reading of both units: the record (without a line end).
std::string Reading(const std::string& a, const std::string& b, int32_t number, bool marks) {
    // The progress marks let events run between the exchanges; without marks the two units are
    // read back to back.
    auto mark = [marks](const char* m) {
        if (!marks) return;
        ConsoleAppend(m);
        LetEventsRun();
    };
    mark(" x ");
    Exchange("LA3 " + a + " 1;");
    // Copied at once, because the exchange with the second unit puts its own reply in the same
    // header.
    const float first = Packets.Header[4];
    mark(" y ");
    Exchange("LA3 " + b + " 1;");
    const float second = Packets.Header[4];
    mark(" z   ");
    std::string record = DateNow() + "  " + TimeNow() + "  ";
    // A number of 0 means an unnumbered record, which is how the sweep calls this.
    if (number > 0) record += NumText(number) + "  ";
    return record + rt::Format(first, " #####.#####  ") + rt::Format(second, " #####.#####  ");
}

std::string SetPressure(float p) { return "CA1   1  " + NumText(p) + "    calout ;"; }

}  // namespace

void do_PCUcomp6(std::string& CommandLine) {
    try {
        Words w(CommandLine);
        // Declarators are initialised left to right, so the first word goes to ia. As arguments of
        // one call the two reads would have no fixed order.
        const int16_t ia = w.Whole(), ib = w.Whole();
        const auto start = static_cast<float>(w.Next());
        const auto end = static_cast<float>(w.Next());
        const auto step = static_cast<float>(w.Next());
        const std::string a = NumText(ia), b = NumText(ib);
        ConsoleReplace(" Benchmark program - PCUcomp6 \r\n");
        ConsolePrint(" Setting PCU = " + a);
        ConsolePrint(" Reading PCU = " + b);
        ConsolePrint(" Start px = " + NumText(start));
        ConsolePrint(" end px   = " + NumText(end));
        ConsolePrint(" delta px = " + NumText(step));
        for (const std::string& c : {"PC1 " + a + "  1 ABS 0.0001 500;", "PC1 " + b + "  2 ABS 0.0001 500;",
                                     "cv0 " + b + "  0  0 ;", "cv0 " + b + "  5  1 ;"})
            Exchange(c);
        ResultFile file("PCUcomp6.dat");
        file.Open();
        // A step of 0 would set the same pressure for ever: it is refused.
        if (step == 0.0f) ConsolePrint(" a pressure step of 0 is refused ");
        // The end is included and a negative step sweeps downwards. 10 to 20 by 5 sets 10, 15 and
        // 20, which makes 60 records. A start already beyond the end in the step's direction sets
        // no pressure at all.
        for (float p = start; step != 0.0f && (step > 0 ? p <= end : p >= end); p += step) {
            Exchange(SetPressure(p));
            WaitSeconds(5);
            for (int r = 1; r <= 20; ++r) {
                const std::string record = Reading(a, b, 0, false);
                file.Line(record);
                ConsolePrint(record);
            }
            ConsoleClear();
        }
        file.Close();
        ConsoleReplace(" PCUCOMP6 -- all done.");
    } catch (const rt::RuntimeError& e) {
        LogRunError("Error occurred in do_PCUcomp6.", e);
    }
}

void do_Mensor_PCUcomp7(std::string& CommandLine) {
    try {
        Words w(CommandLine);
        const int16_t ia = w.Whole(), ib = w.Whole();
        const auto pressure = static_cast<float>(w.Next());
        // Clamped before the cast as in Whole, here to 32 bits. With a count of 0 or less the
        // pressure is still set and waited for, but no record is taken.
        const auto count = static_cast<int32_t>(std::clamp(rt::RoundHalfEven(w.Next()), -2147483648.0, 2147483647.0));
        const std::string a = NumText(ia), b = NumText(ib);
        ConsoleReplace(" Benchmark program - Mensor_PCUcomp7 \r\n");
        ConsolePrint(" Setting PCU = " + a);
        ConsolePrint(" Reading PCU = " + b);
        ConsolePrint(" Set px = " + NumText(pressure));
        ConsolePrint(" Number of data pts = " + NumText(count));
        for (const std::string& c : {"PC1 " + a + "  1 diff 0.0001 31;", "PC1 " + b + "  2 diff 0.0001 31;",
                                     "cv0 " + b + "  0  0 ;", "cv0 " + b + "  4  1 ;", "cv0 " + b + "  3  1 ;"})
            Exchange(c);
        const std::string set = SetPressure(pressure);
        ConsolePrint(" Setting Px now ");
        ConsolePrint(set);
        Exchange(set);
        ConsolePrint(" Px set -- delay 20 seconds ");
        WaitSeconds(20);
        ResultFile file("PCUcomp7.dat");
        file.Open();
        for (int32_t r = 1; r <= count; ++r) {
            const std::string record = Reading(a, b, r, true);
            file.Line(record);
            ConsolePrint(record);
            // Closing after each record hands it over to the file, so a run that ends early keeps
            // the earlier ones. This needs Open to continue an existing file.
            file.Close();
            LetEventsRun();
            file.Open();
            LetEventsRun();
            LetEventsRun();
            // Clears the console after records 20, 40 and so on; the file keeps them all.
            if (r % 20 == 0) ConsoleClear();
        }
        file.Close();
        ConsoleReplace(" Mensor_PCUCOMP7 -- all done.");
    } catch (const rt::RuntimeError& e) {
        LogRunError("Error occurred in do_Mensor_PCUcomp7.", e);
    }
}

// The handlers pass the line on with its keyword, which Words expects to find and drop.
void RegisterPressureTests() {
    SetKeywordHandler("PCUCOMP6", [](std::string& line, std::string&) { do_PCUcomp6(line); });
    SetKeywordHandler("MENSOR-PCUCOMP7", [](std::string& line, std::string&) { do_Mensor_PCUcomp7(line); });
}

}  // namespace trelwin
