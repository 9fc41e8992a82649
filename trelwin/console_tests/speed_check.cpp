// Throughput checks: packets of each kind counted and the data rate measured
// over sweeps of trigger, speed, therm ratio, format, ports and scanners.
#include "platform/runtime/format.h"
#include "platform/runtime/integers.h"
#include "platform/runtime/numtext.h"
#include "trelwin/console/macro_host.h"
#include "trelwin/console/process_cmd.h"
#include "trelwin/link/closing.h"
#include "trelwin/link/console_sink.h"
#include "trelwin/link/packets.h"
#include "trelwin/link/readiness.h"
#include "trelwin/link/replies.h"
#include "trelwin/link/routing.h"
#include "trelwin/link/tilde.h"
#include "trelwin/link/wait.h"
#include "trelwin/console_tests/speed_procedures.h"
#include "trelwin/console_tests/timing_support.h"

#include <array>

namespace trelwin {

// Runs sweeps of scan set-ups on unit 111 and records, for each acquisition, how many packets of
// each kind came and how fast. For each configuration a sweep takes, the set-up commands go out
// first, then the expected counts are worked out, then the stream is started and read to its end,
// and a row with both results is written. The set-up has to come before the acquisition, which
// starts scan set 2 as last defined. This global holds the run lengths and the sampling step that
// the sweeps read.
SpeedCheckSettings SpeedCheck;

namespace {

using namespace timing;
using rt::NumText;

// One therm ratio in three forms: the number used to work out the expected counts, the end of the
// SD5 command and the column of the result row. The three must agree within an entry.
struct Ratio {
    int32_t value;
    const char* sd5;
    const char* row;
};
// Entry 0 is a blank placeholder so that the ratio indexes count from 1: index 4 is ratio 1000.
constexpr std::array<Ratio, 6> kRatios = {{{0, "", ""},
                                           {0, " 0 ;", " 0, "},
                                           {1, " 1 ;", " 1, "},
                                           {100, " 100 ;", " 100, "},
                                           {1000, " 1000 ;", " 1000, "},
                                           {10000, " 10000 ;", " 10000, "}}};

// ratioIndex is a place in kRatios, not the ratio itself. A trigger of 1 gives FREE in SD2,
// another value ATRIG.
struct Config {
    int trigger, speed, ratioIndex, fmt, ports, scanners;
};

struct Counts {
    int32_t ez = 0, tx = 0, px = 0, done = 0, other = 0;
};

const char* kResultHeader2 =
    "Trigger, Speed, Therm-ratio, FMT, Ports, Scanners, Data-Rate, N-EZ, N-TX, N-Px, N-102, N-0ther ";
const char* kResultHeader3 = "Set, Trigger, Speed, Ports, Data-Rate, N-EZ, N-TX, N-Px, N-102, N-0ther ";

void AppendLine(const std::string& file, const std::string& line, int eventsAfter) {
    ResultFile f(file);
    f.Open();
    LetEventsRun();
    f.Line(line);
    for (int i = 0; i < eventsAfter; ++i) LetEventsRun();
    f.Close();
    LetEventsRun();
}

void Start(const std::string& file, const char* header, const char* banner) {
    AppendLine(file, header, 1);
    Host().ShowConsoleFrame();
    ConsoleReplace(std::string(banner) + "\r\n");
    LetEventsRun();
}

// A wrong reply is only shown on the console; the set-up goes on, and the rows that follow are
// still measured.
void Checked(const std::string& text, int code) {
    std::string cmd = text;
    SendCmd(cmd);
    GetResponseOrEnd();
    DecodePacket();
    if (rt::CInt(Packets.Header[1]) != code || rt::CInt(Packets.Header[2]) != 4) {
        ConsolePrint(" ERROR : " + text);
        LetEventsRun();
    }
}

// Set-up of one configuration up to SD3 (its text is returned), then SD5 and
// PC4 when asked.
std::string Configure(const Config& c, int32_t n, bool pc4, float previousRate, bool showSd3) {
    std::string reply;
    ResyncAll();
    SendTildeAll(c.speed == 1 ? "wbb00 56" : "wbb00 32", reply);
    ResyncAll();
    SendTildeAll("wde00", reply);
    ResyncAll();
    std::string sd1 = "SD1 111";
    for (int s = 1; s <= c.scanners; ++s) sd1 += " (" + NumText(s) + " 64 1)";
    sd1 += ";";
    ConsoleReplace(sd1 + "\r\n");
    LetEventsRun();
    Checked(sd1, 11);
    Checked("SD2 111 2  1 0 " + NumText(n) + " 0 " + (c.trigger == 1 ? " FREE PAM " : " ATRIG PAM ") +
                NumText(c.fmt) + " ;",
            12);
    std::string sd3 = "SD3 111 2 ";
    // With 2 scanners and 32 ports this gives "101-132 201-232 ". std::to_string puts no blank
    // around the numbers, so each range stays one word.
    for (int s = 1; s <= c.scanners; ++s)
        sd3 += std::to_string(s * 100 + 1) + "-" + std::to_string(s * 100 + c.ports) + " ";
    sd3 += ";";
    Checked(sd3, 13);
    if (showSd3) {
        ConsolePrint(sd3 + " ( " + NumText(previousRate) + " )");
        LetEventsRun();
    }
    Checked(std::string("SD5 111 -1 ") + kRatios[static_cast<std::size_t>(c.ratioIndex)].sd5, 15);
    if (pc4) Checked("PC4 1 3 ;", 34);
    return sd3;
}

// With n = 5000 and ratio 100 in format 1, this gives 5000 px, 50 tx, 1 ez and 1 done. Format 2
// expects no ez or tx at all, so it returns before they are set.
Counts Expected(const Config& c, int32_t n) {
    Counts e;
    e.px = n;
    e.done = 1;
    if (c.fmt == 2) return e;
    e.ez = 1;
    switch (kRatios[static_cast<std::size_t>(c.ratioIndex)].value) {
    case 1: e.tx = n; break;
    case 100: e.tx = static_cast<int32_t>(rt::RoundHalfEven(n / 100.0)); break;
    case 1000: e.tx = static_cast<int32_t>(rt::RoundHalfEven(n / 1000.0)); break;
    // Ratios 0 and 10000 both land here and expect a single tx packet, whatever n is.
    default: e.tx = 1; break;
    }
    return e;
}

// One acquisition: the counts and the rate, timed on the performance counter.
Counts Measure(int32_t n, float& rate) {
    Counts k;
    // A 102 ends the run only once more than half the px packets have come. With n = 5000 that is
    // from the 2501st on; an earlier 102 is counted but reading goes on, so it shows up as a
    // surplus in done.
    const int32_t threshold = n / 2;
    bool enough = false;
    std::string cmd = "AD2 2;";
    SendCmd(cmd);
    const int64_t start = Counter();
    // Set once the stream has been started, so that a run ended early by an error or an operator's
    // stop also stops the unit.
    const OnEarlyEnd stop(StopDefaultUnitStream);
    int64_t end = start;
    for (bool done = false; !done;) {
        GetResponseOrEnd();
        const auto& b = Replies.PacketBuffer;
        switch (b[0]) {
        case 250: ++k.px; break;
        case 251:
            // Byte 11 tells the two kinds of 251 packet apart; a 251 with another value there
            // enters no count.
            if (b[11] == 13) ++k.ez;
            else if (b[11] == 11) ++k.tx;
            break;
        case 102:
            ++k.done;
            if (enough) {
                end = Counter();
                done = true;
            }
            break;
        default: ++k.other; break;
        }
        if (k.px > threshold) enough = true;
    }
    LetEventsRun();
    // An acquisition too short for the counter to see has no rate.
    const double seconds = Seconds(end) - Seconds(start);
    // Only px packets make up the rate, in packets per second, and the time runs from just after
    // AD2 was sent to the closing 102, so the unit's start-up is part of it.
    rate = seconds > 0 ? static_cast<float>(k.px / seconds) : 0.0f;
    return k;
}

// A marker is added only for a count that differs from the expected one, so a row with a mismatch
// has extra columns before its date and time.
std::string RowTail(float rate, const Counts& k, const Counts& e) {
    std::string row = rt::Format(rate, " ####.### ") + ", ";
    for (int32_t v : {k.ez, k.tx, k.px, k.done, k.other}) row += NumText(v) + ", ";
    if (k.ez != e.ez) row += " ZZZZZZZ, ";
    if (k.tx != e.tx) row += " TTTTTTT, ";
    if (k.px != e.px) row += " *******, ";
    if (k.done != e.done) row += " CCCCCCC, ";
    if (k.other != 0) row += " -OTHER-, ";
    return row + DateNow() + " , " + TimeNow();
}

// The file is open only while its row is written, not during an acquisition.
void WriteRow(const std::string& file, const std::string& row) {
    ResultFile f(file);
    f.Open();
    LetEventsRun();
    f.Line(row);
    ConsolePrint(row);
    LetEventsRun();
    LetEventsRun();
    f.Close();
    LetEventsRun();
}

// The index moves on for skipped configurations too. With EveryNth 3, indexes 0, 3, 6 and so on
// run; a value below 1 counts as 1, which also keeps the remainder from dividing by zero.
bool Sampled(int64_t& index) {
    const int32_t every = SpeedCheck.EveryNth < 1 ? 1 : SpeedCheck.EveryNth;
    return index++ % every == 0;
}

}  // namespace

void do_speed_check_2(std::string&) {
    try {
        const int32_t n = SpeedCheck.Length2;
        const std::string file = "SpeedCheck.csv";
        Start(file, kResultHeader2, " Start of Speed Check 2 ");
        int64_t index = 0;
        // The full sweep has 480 configurations, each measured three times after one set-up. The
        // ratio indexes stand for 0, 100, 1000 and 10000.
        for (int trigger : {1, 2})
            for (int speed : {1, 2})
                for (int ratio : {1, 3, 4, 5})
                    for (int fmt : {1, 2, 3})
                        for (int ports : {32, 64})
                            for (int scanners = 1; scanners <= 5; ++scanners) {
                                if (!Sampled(index)) continue;
                                const Config c{trigger, speed, ratio, fmt, ports, scanners};
                                Configure(c, n, true, 0, false);
                                const Counts e = Expected(c, n);
                                for (int m = 0; m < 3; ++m) {
                                    float rate = 0;
                                    const Counts k = Measure(n, rate);
                                    const std::string row = NumText(trigger) + ", " + NumText(speed) + ", " +
                                                            kRatios[static_cast<std::size_t>(ratio)].row +
                                                            NumText(fmt) + ", " + NumText(ports) + ", " +
                                                            NumText(scanners) + ", " + RowTail(rate, k, e);
                                    WriteRow(file, row);
                                }
                            }
    } catch (const rt::RuntimeError& e) {
        // An operator's stop is not caught here but passes on to the caller, which ends the whole
        // sweep.
        LogRunError("Error occurred in do_speed_check_2.", e);
    }
}

void do_speed_check_3(std::string&) {
    try {
        const int32_t n = SpeedCheck.Length3;
        const std::string file = "SpeedCheck3.csv";
        // Counted across all five sets of 32 configurations, so a sampling step that does not
        // divide 32 picks different ones in each set: with 3, the second set starts at its second
        // configuration.
        int64_t index = 0;
        // Kept outside the loops because Configure shows the previous acquisition's rate beside
        // the new SD3 text; the first one shows 0.
        float rate = 0;
        for (int set = 1; set <= 5; ++set) {
            Start(file, kResultHeader3, " Start of Speed Check 3 ");
            for (int speed : {1, 2})
                for (int ports = 4; ports <= 64; ports += 4) {
                    if (!Sampled(index)) continue;
                    const Config c{2, speed, 1, 1, ports, 8};
                    Configure(c, n, false, rate, true);
                    const Counts e = Expected(c, n);
                    const Counts k = Measure(n, rate);
                    WriteRow(file, NumText(set) + ", " + NumText(2) + ", " + NumText(speed) + ", " + NumText(ports) +
                                       ", " + RowTail(rate, k, e));
                }
        }
    } catch (const rt::RuntimeError& e) {
        LogRunError("Error occurred in do_speed_check_3.", e);
    }
}

// The handlers pass the console line on, but the procedures ignore it: what runs is set by
// SpeedCheck alone.
void RegisterSpeedChecks() {
    SetKeywordHandler("SPEED-CHECK-2", [](std::string& line, std::string&) { do_speed_check_2(line); });
    SetKeywordHandler("SPEED-CHECK-3", [](std::string& line, std::string&) { do_speed_check_3(line); });
}

}  // namespace trelwin
