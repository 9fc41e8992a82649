// Repeated command timing (LA4-TEST), AD2 packet arrival timing
// (AD2-1-REPEAT) and the AD0 stop test (AD0-TEST).
#include "platform/runtime/format.h"
#include "platform/runtime/integers.h"
#include "platform/runtime/numtext.h"
#include "platform/runtime/strings.h"
#include "platform/runtime/val.h"
#include "trelwin/link/closing.h"
#include "trelwin/link/console_sink.h"
#include "trelwin/link/packets.h"
#include "trelwin/link/replies.h"
#include "trelwin/link/routing.h"
#include "trelwin/link/scanner_discovery.h"
#include "trelwin/link/read_ahead.h"
#include "trelwin/link/utilities.h"
#include "trelwin/console_tests/timing_procedures.h"
#include "trelwin/console_tests/timing_support.h"

#include <array>
#include <vector>

namespace trelwin {

namespace {

using namespace timing;
using rt::NumText;

// Three console tests send commands over the link and time or count what comes back. One repeats a
// command chosen from a table, one collects packet arrival times in memory and writes them out
// after the last pass, and one counts packets that still arrive after a stop. A reply is fetched
// by GetResponseOrEnd and then decoded by DecodePacket into the shared Packets.Header; the arrival
// loop instead reads bytes of Replies.PacketBuffer directly. RuntimeErrors from the link end a
// test and are logged.
struct Selector {
    const char* word;
    const char* command;
    int32_t repetitions;
    const char* label;
};

constexpr std::array<Selector, 6> kSelectors = {{
    {"LA4_100", "LA4 100;", 30000, "LA4 100"},
    {"LA4_111", "LA4 111;", 10000, "LA4 111"},
    {"LA4_213", "LA4 213;", 1000000, "LA4 213"},
    {"PC1_213", "PC1 213 1 diff 0.001 31;", 1000000, "PC1 213"},
    {"OP6_213", "OP6 213 1-48 ;", 1000000, "OP6 213"},
    {"SP0_TEST", "SP0 ;", 30000, "SP0"},
}};

}  // namespace

void Do_LA4_test(std::string& CommandLine) {
    try {
        ResultFile file(DataPath("LA4-TEST.CSV"));
        file.Open();
        std::vector<const Selector*> found;
        std::string timed;
        int32_t count = 0;
        for (const Selector& s : kSelectors) {
            // The word may stand anywhere in the line, in the case given in the table. The last
            // match in table order supplies command and count. Without a match the count stays 0,
            // so nothing is sent and no closing lines appear.
            if (CommandLine.find(s.word) == std::string::npos) continue;
            found.push_back(&s);
            count = s.repetitions;
            timed = s.command;
            ConsoleReplace(std::string(" Start of ") + s.label + " -- " + NumText(count) + " times " + DateNow() +
                           "   " + TimeNow() + "\r\n");
        }
        const int64_t start = Counter();
        for (int32_t r = 1; r <= count; ++r) {
            SetStatus(NumText(r));
            std::string row = NumText(r) + " , " + DateNow() + " , " + TimeNow();
            // Taken before Send, while the second time is taken before DecodePacket, so the two
            // enclose the sending and the wait for the reply but not the decoding.
            row += " , " + rt::Format(FromUnits(Units(Seconds(Counter()))), " #########.### ");
            Send(timed);
            GetResponseOrEnd();
            row += " , " + rt::Format(FromUnits(Units(Seconds(Counter()))), " #########.### ");
            DecodePacket();
            row += " , " + NumText(Packets.Header[1]) + " , " + NumText(Packets.Header[2]);
            file.Line(row);
            LetEventsRun();
            // Closed and reopened for each row, so finished rows are handed over during a long
            // run. The file is open again when the loop ends, as the Close at the end expects.
            file.Close();
            LetEventsRun();
            file.Open();
        }
        const int64_t end = Counter();
        // Covers the whole loop, including status display, file writes and event handling, and not
        // just the exchanges with the unit.
        const double elapsed = FromUnits(Units(Seconds(end - start)));
        for (const Selector* s : found) {
            ConsolePrint(NumText(count) + " " + s->label + " = " + NumText(elapsed) + " start = " +
                         NumText(FromUnits(Units(static_cast<double>(start) / 10000.0))) + " end = " +
                         NumText(FromUnits(Units(static_cast<double>(end) / 10000.0))));
            LetEventsRun();
            ConsolePrint(std::string(" END of ") + s->label + " " + DateNow() + "   " + TimeNow());
        }
        file.Close();
        LetEventsRun();
    } catch (const rt::RuntimeError& e) {
        LogRunError("Error occurred in Do_LA4_test.", e);
    }
}

namespace {

// Repetitions count from 1 and index the tables directly, so kTableReps must stay above this
// limit: 1000 needs at least 1001 entries, and entry 0 is unused.
constexpr int kMaxRepetitions = 1000;
constexpr int kTableUnits = 5;  // unit indexes 0 to 4
constexpr int kTableReps = 1011;

// The packet tables are indexed by unit and then by repetition; command and completion times
// belong to the whole pass and have no unit. A 0 means that nothing was recorded.
struct ArrivalTables {
    std::vector<int64_t> cmdDown = std::vector<int64_t>(kTableReps, 0);
    std::vector<int64_t> cmpl = std::vector<int64_t>(kTableReps, 0);
    std::array<std::vector<int64_t>, kTableUnits> ez, tx, px;
    // The inner vectors start out empty and must be sized here, since TimeRepetition writes by
    // index without growing them.
    ArrivalTables() {
        for (auto* t : {&ez, &tx, &px})
            for (auto& v : *t) v.assign(kTableReps, 0);
    }
};

// The scan set-up lines of unit n (1 to 4). A fourth unit is set up as the
// second is, under its own address.
struct SetupLines {
    std::string sd1, sd2, sd3, sd5;
};

// For n = 3, value 5 and mode " pam " the second line is "SD2 113  1  5   0 1 0 free  pam  1  ;".
// Just unit 3 gets an sd5; for the others it stays empty, which makes the set-up skip it.
SetupLines LinesOf(int n, const std::string& value, const std::string& mode) {
    const std::string a = NumText(110 + n);
    SetupLines l;
    l.sd2 = "SD2 " + a + "  1  " + value + "   0 1 0 free " + mode + (n == 3 ? " 1  ;" : " 3  ;");
    switch (n) {
    case 1:
        l.sd1 = "SD1 " + a + " 1-8 64 1;";
        l.sd3 = "SD3 " + a + "  1   101-864;";
        break;
    case 3:
        l.sd1 = "SD1 " + a + " 5-7 48 1  8 48 2;";
        l.sd3 = "SD3 " + a + "   1  501-548 601-648 701-748 801-848;";
        l.sd5 = "SD5 " + a + " -2 0 ;";
        break;
    default:
        l.sd1 = "SD1 " + a + " 1-4 64 1;";
        l.sd3 = "SD3 " + a + "   1  101-464;";
        break;
    }
    return l;
}

// Called before the set-up lines and again before the times, so it has to leave the file closed
// for the next Open.
void HeaderBlock(ResultFile& file) {
    file.Open();
    file.Line();
    file.Line(" PFIU #, cmd-down-time, ez-back-time, tx-back-time, Px-back-time, cmpl-back-time");
    file.Line();
    file.Close();
}

// Sends one set-up line, reads and decodes its reply; true when accepted.
bool SetupStep(const std::string& line) {
    Send(line);
    GetResponseOrEnd();
    DecodePacket();
    // Any value but 4 counts as a refusal. It is returned and not thrown, so the caller reports it
    // and goes on with the next line.
    return rt::CInt(Packets.Header[2]) == 4;
}

// Set-up: a first SD1 to every unit, then each unit's lines, each shown and
// recorded with any refusal.
void SetUpRepeatUnits(ResultFile& file, int units, const std::string& value, const std::string& mode) {
    file.Open();
    // All units get this first SD1 before any of them gets its own lines. The replies must be read
    // to keep commands and replies in step, but a refusal here is not reported.
    for (int n = 1; n <= units; ++n) {
        Send("SD1 " + NumText(110 + n) + " 1 64 1;");
        GetResponseOrEnd();
        DecodePacket();
    }
    for (int n = 1; n <= units; ++n) {
        LetEventsRun();
        const SetupLines l = LinesOf(n, value, mode);
        bool ok = SetupStep(l.sd1);
        ConsolePrint(l.sd1);
        file.Line(l.sd1);
        if (!ok) {
            ConsolePrint();
            ConsolePrint(l.sd1);
            ConsolePrint("error in above SD1");
            file.Line("error in above SD1");
        }
        ok = SetupStep(l.sd2);
        ConsolePrint(l.sd2);
        file.Line(l.sd2);
        if (!ok) {
            ConsolePrint("error in SD2");
            file.Line("error in SD2");
        }
        // SD3 and SD5 go to the file in any case but to the console just when refused, unlike SD1
        // and SD2, which are shown each time.
        for (const auto& [line, error] : {std::pair{l.sd3, "error in above SD3"}, std::pair{l.sd5, "error in above SD5"}}) {
            if (line.empty()) continue;
            ok = SetupStep(line);
            file.Line(line);
            if (!ok) {
                ConsolePrint();
                ConsolePrint(line);
                ConsolePrint(error);
                file.Line(error);
            }
        }
    }
    file.Close();
}

// One AD2 1 pass: when it went down and when each unit's packets and the
// completion came back. dropped counts the packets the tables have no room for.
void TimeRepetition(ArrivalTables& t, int r, long& dropped) {
    Send("AD2 1;");
    // Stamped once Send has returned, so the time spent in Send itself is not part of the arrival
    // delays.
    t.cmdDown[static_cast<std::size_t>(r)] = Units(Seconds(Counter()));
    // Held throughout the read loop: an exception from GetResponseOrEnd unwinds past it while the
    // acquisition may still be sending.
    const OnEarlyEnd stop(StopDefaultUnitStream);
    for (;;) {
        GetResponseOrEnd();
        // Stamped before the packet is looked at, so sorting it does not add to its time.
        const int64_t arrived = Units(Seconds(Counter()));
        const auto& b = Replies.PacketBuffer;
        const int code = b[0], unit = b[10], kind = b[11];
        // The completion is the one normal way out of the loop. It is tested before the unit byte,
        // so that byte is not judged for this packet.
        if (code == 102) {
            t.cmpl[static_cast<std::size_t>(r)] = arrived;
            break;
        }
        if (code != 250 && code != 251) continue;
        // Keeps the index inside the tables: unit 4 is stored, unit 5 is counted as dropped.
        if (unit >= kTableUnits) {
            ++dropped;  // no room in the tables: counted and left out
            continue;
        }
        const auto u = static_cast<std::size_t>(unit), rr = static_cast<std::size_t>(r);
        // Code 250 is stored whatever its kind, code 251 just for kinds 13 and 11. A second packet
        // of the same sort in one pass overwrites the first, so the last arrival stands.
        if (code == 251 && kind == 13) t.ez[u][rr] = arrived;
        else if (code == 251 && kind == 11) t.tx[u][rr] = arrived;
        else if (code == 250) t.px[u][rr] = arrived;
    }
}

// Rows are grouped by unit: two units with three repetitions give six rows, and the command and
// completion times of a pass recur under each unit. Arrivals stored for unit index 0 are not
// written.
void WriteArrivalTimes(ResultFile& file, const ArrivalTables& t, int units, int repetitions) {
    file.Open();
    for (int n = 1; n <= units; ++n) {
        const auto u = static_cast<std::size_t>(n);
        for (int r = 1; r <= repetitions; ++r) {
            const auto rr = static_cast<std::size_t>(r);
            std::string row = NumText(n) + "  , ";
            for (int64_t value64 : {t.cmdDown[rr], t.ez[u][rr], t.tx[u][rr], t.px[u][rr], t.cmpl[rr]})
                row += rt::Format(FromUnits(value64), " ########0.###### ") + " ,";
            file.Line(row);
        }
    }
    for (int i = 0; i < 5; ++i) file.Line();
    file.Close();
}

}  // namespace

void do_AD2_1_Repeat(std::string& CommandLine) {
    try {
        std::string rest = rt::UCase(CommandLine), word;
        GetToken(rest, word);
        GetToken(rest, word);
        double v = WholeNumber(word, -1e9, 1e9);
        // Capped to fit the tables, so 1500 runs 1000 passes. With 0 or less the units are still
        // set up, but no pass is run.
        const int repetitions = static_cast<int>(v > kMaxRepetitions ? kMaxRepetitions : v);
        // Words 2 to 6: an empty rest of the line gives the default.
        auto next = [&rest, &word](double empty) {
            // Trimmed first, so trailing blanks count as an empty rest and give the default.
            rest = rt::Trim(rest);
            if (rest.empty()) return empty;
            GetToken(rest, word);
            return rt::Val(word);
        };
        v = rt::RoundHalfEven(next(1));
        // Out-of-range input falls back to 1 and is not clamped: 7 units become 1, not 4. The
        // value below follows the same rule for 1 to 127.
        const int units = v >= 1 && v <= 4 ? static_cast<int>(v) : 1;
        v = rt::RoundHalfEven(next(1));
        const std::string value = NumText(v >= 1 && v <= 127 ? static_cast<int>(v) : 1);
        v = rt::RoundHalfEven(next(1));
        const std::string mode = v == 0 ? " seq " : " pam ";
        // This word is taken and not used. The call has to stay, or the pause would be read from
        // the wrong word.
        next(0);
        const float pause = static_cast<float>(next(0));

        LetEventsRun();
        DiscoverAllScanners();
        ConsoleReplace(
            " Time to send AD2 1 down, and get EZ, Px, and Completion packets back - as measured by the PC \r\n");
        LetEventsRun();
        LetEventsRun();

        ResultFile file(DataPath("AD2_1_REPEAT.csv"));
        HeaderBlock(file);
        SetUpRepeatUnits(file, units, value, mode);
        LetEventsRun();

        // Times are kept in memory until all passes are done, so no file write falls between two
        // acquisitions.
        ArrivalTables t;
        HeaderBlock(file);
        long dropped = 0;
        for (int r = 1; r <= repetitions; ++r) {
            LetEventsRun();
            TimeRepetition(t, r, dropped);
            // Comes after the completion packet, so the pause lies between passes and is in none
            // of the measured times.
            if (pause > 0) PreciseWait(pause);
        }
        if (dropped > 0) ConsolePrint(" packets from a unit index above 4 left out: " + NumText(dropped));
        ConsolePrint();
        LetEventsRun();
        LetEventsRun();

        LetEventsRun();
        WriteArrivalTimes(file, t, units, repetitions);
        LetEventsRun();
    } catch (const rt::RuntimeError& e) {
        LogRunError("Error occurred in do_AD2_1_Repeat.", e);
    }
}

void do_AD0_test(std::string& CommandLine) {
    std::string rest = CommandLine, word;
    GetToken(rest, word);
    GetToken(rest, word);
    try {
        // A missing word gives 0: no packets are awaited before the stop, or, for the second
        // number, no repetition is run.
        const int16_t packets = word.empty() ? int16_t{0} : rt::CInt(rt::Val(word));
        GetToken(rest, word);
        const int16_t repetitions = word.empty() ? int16_t{0} : rt::CInt(rt::Val(word));
        LetEventsRun();
        int16_t errorCount = 0;

        ResultFile log(DataPathJoined("AD0-logfile.txt"));
        log.Open();
        auto packetLine = [](int16_t code, int16_t type) {
            return DateNow() + " " + TimeNow() + " " + NumText(code) + " " + NumText(type);
        };
        auto readPacket = [](int16_t& code, int16_t& type) {
            GetResponseOrEnd();
            DecodePacket();
            code = rt::CInt(Packets.Header[1]);
            type = rt::CInt(Packets.Header[2]);
        };
        for (int16_t rep = 1; rep <= repetitions && rep > 0; ++rep) {
            ConsoleReplace(" ad0 test rep " + NumText(rep) + " and with error count of " + NumText(errorCount) + "\r\n");
            LetEventsRun();
            try {
                log.Line(DateNow() + " " + TimeNow() + " start of AD0 test");
            } catch (const rt::RuntimeError&) {
                // This one line may fail; the test goes on.
            }
            Send("AD2 2;");
            const OnEarlyEnd stop(StopDefaultUnitStream);
            // Waits for this many packets before the stop is considered. They are neither decoded
            // nor logged.
            for (int16_t i = 1; i <= packets; ++i) GetResponseOrEnd();
            // What the acquisition has already sent is read here (the link
            // would drop it before the next command) and logged as the
            // packets before the stop reply.
            int16_t code = 0, type = 0;
            std::vector<std::string> before;
            while (BX_data_waiting(1)) {
                readPacket(code, type);
                // The line is built now, so it carries the time of reading, but it is written
                // after the stop has been sent. That keeps file writes from delaying the stop.
                before.push_back(packetLine(code, type));
            }
            // Cleared because the packets just read share this variable: a leftover 100 would end
            // the wait below before the stop reply was read.
            code = 0;
            Send("AD0 ;");
            ConsolePrint(" AD0 sent");
            LetEventsRun();
            log.Line(" AD0 sent");
            for (const std::string& l : before) log.Line(l);
            // Packets ahead of the stop reply are logged without being counted, as the units may
            // still be sending until then.
            while (code != 100) {
                readPacket(code, type);
                log.Line(packetLine(code, type));
            }
            log.Line("la4 100 sent");
            code = 0;
            // Works on the current code and type by reference, so it must follow readPacket
            // directly. The count runs on over all repetitions.
            auto late = [&] {
                // The sum is formed as a double and narrowed by CInt, so the step past 32767 is
                // left to CInt and not to a plain 16-bit cast.
                errorCount = rt::CInt(static_cast<double>(errorCount) + 1);
                log.Line(packetLine(code, type) + " ****** ");
            };
            // Packets already waiting behind the stop reply are read and
            // counted here: the link would drop them before the next command.
            while (BX_data_waiting(1)) {
                readPacket(code, type);
                late();
            }
            code = 0;
            Send("LA4 100;");
            // Whatever comes ahead of the 154 reply counts as late. Two packets waiting behind the
            // stop reply and one more here raise the count by 3; the 154 itself is logged
            // unmarked.
            while (code != 154) {
                readPacket(code, type);
                if (code != 154) late();
                else log.Line(packetLine(code, type));
            }
            // With 32767 repetitions the loop condition alone could not end the run, since rep
            // cannot go higher; this leaves before the increment.
            if (rep == INT16_MAX) break;
        }
        log.Line(" AD0-Test ended, with ERROR-COUNT of " + NumText(errorCount));
        ConsoleReplace(" AD-Test FINISHED, Number of reps = " + NumText(repetitions) + " and with error count of " +
                       NumText(errorCount) + "\r\n");
        LetEventsRun();
    } catch (const rt::RuntimeError& e) {
        LogRunError("Error occurred in do_AD0_test.", e);
    }
}

}  // namespace trelwin
