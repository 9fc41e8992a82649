/*
 * Measures, for four scan modes and one to eight port groups per unit, how long after "AD2 1 1;"
 * the EZ packet of each interface unit reaches the PC. For each mode and group count the units are
 * first set up with SD1, SD2, SD3 and SD5; then the acquisition is repeated, and its delays are
 * summed in a table of cells that is turned into averages and written as one row per unit.
 * Discovery comes before the set-up, whose SD1 lines take values from the scanner table. A missing
 * route ends the run, but the rows of finished modes stay in the file.
 */
#include "trelwin/console_tests/ez_times.h"

#include "platform/runtime/format.h"
#include "platform/runtime/numtext.h"
#include "trelwin/console/process_cmd.h"
#include "trelwin/link/closing.h"
#include "trelwin/link/console_sink.h"
#include "trelwin/link/packets.h"
#include "trelwin/link/replies.h"
#include "trelwin/link/routing.h"
#include "trelwin/link/scan_mirror.h"
#include "trelwin/link/scanner_discovery.h"
#include "trelwin/link/utilities.h"
#include "trelwin/console_tests/timing_support.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include "platform/runtime/strings.h"

namespace trelwin {

namespace {

using rt::NumText;
using timing::LetEventsRun;

// Unit p answers from address 110 + p, so the four units are 111 to 114.
constexpr int kEzUnits = 4;
constexpr int kGroups = 8;

struct ScanMode {
    const char* sd2Tail;
    const char* label;
};
// A tail is joined straight onto the unit's address and so starts with its own blanks. A label
// fills two columns of the result file: with the unit number and eight averages that makes the
// eleven columns of the head line.
constexpr std::array<ScanMode, 4> kModes{{
    {"  1  1    0 1 0 free pam 1 ;", " PAM, single-point-no-delay, "},
    {"  1 64 8000 1 0 free pam 1 ;", " PAM, 64-avg-8000-delay, "},
    {"  1  1    0 1 0 free seq 1 ;", " SEQ, single-point-no-delay, "},
    {"  1 64 8000 1 0 free seq 1 ;", " SEQ, 64-avg-8000-delay, "},
}};

// For k = 2 this gives " 1 101-116 201-216 ;", sixteen ports of each group set up by SD1.
std::string ScanList(int k) {
    std::string s = " 1";
    for (int j = 1; j <= k; ++j) s += " " + std::to_string(j) + "01-" + std::to_string(j) + "16";
    return s + " ;";
}

// Sends one set-up command and reads its one reply; true when it is accepted.
bool SetUp(std::string cmd) {
    SendCmd(cmd);
    GetResponse();
    DecodePacket();
    return static_cast<int>(Packets.Header[2]) == 4;
}

// Cells by PFIU number (0 to 4) and port-group count (0 to 8), in 0.0001 s.
using Cells = std::array<std::array<int64_t, kGroups + 1>, kEzUnits + 1>;

// One "AD2 1 1;" and its packets up to the completion; false when the link
// does not send the command, so that no reply would ever end the wait.
bool Measure(Cells& cells, int k) {
    LetEventsRun();
    std::string ad2 = "AD2 1 1;";
    // Ended early, the acquisition is stopped: the units are left idle, as
    // after its completion.
    const OnEarlyEnd stop(StopDefaultUnitStream);
    SendCmd(ad2);
    // The start is read once SendCmd has returned, so the time spent sending is not part of the
    // delay.
    const int64_t start = timing::Units(timing::Seconds(timing::Counter()));
    if (Routing.CmdRoute == kRouteNone) return false;
    int code = 0;
    do {
        GetResponse();
        // Read before the packet is decoded, so that decoding does not lengthen the measured time.
        const int64_t at = timing::Units(timing::Seconds(timing::Counter()));
        DecodePacket();
        code = static_cast<int>(Packets.Header[1]);
        if (code == 251 && static_cast<int>(Packets.Header[10]) == 13) {
            const int address = static_cast<int>(Packets.Header[9]);
            const int p = address - 110;
            // Address 110 gives index 0, which has a cell but gets no row. For a skipped packet,
            // continue goes to the loop's own condition; the code there is 251, so reading goes on
            // until 102 arrives.
            if (p < 0 || p > kEzUnits) {
                ConsoleAppend(" EZ packet from unit" + NumText(address) + " skipped: not an interface unit \r\n");
                continue;
            }
            cells[static_cast<std::size_t>(p)][static_cast<std::size_t>(k)] += at - start;
        }
    } while (code != 102);
    return true;
}

}  // namespace

void do_EZ_TIMES(std::string& CommandLine) {
    std::string rest = rt::AsciiUpper(CommandLine), word;
    GetToken(rest, word);
    GetToken(rest, word);
    const auto repeats = static_cast<int32_t>(timing::WholeNumber(word, INT32_MIN, INT32_MAX));
    rest = rt::Trim(rest);
    int n = 1;
    if (!rest.empty()) {
        GetToken(rest, word);
        n = static_cast<int>(timing::WholeNumber(word, INT16_MIN, INT16_MAX));
        // A unit count outside 1 to 4 falls back to one unit: "EZ-TIMES 3 7" measures one unit
        // three times.
        if (n < 1 || n > kEzUnits) n = 1;
    }
    // The averages divide by the count: without one there is nothing to average.
    if (repeats == 0) {
        ConsolePrint(" EZ-TIMES not run: the repetition count must not be 0");
        return;
    }

    DiscoverAllScanners();
    ConsoleReplace(" Averrage Times for EZ-SET, AD2 command to EZ-set, as measured by the PC \r\n");
    LetEventsRun();
    LetEventsRun();
    timing::ResultFile file(timing::DataPath("EZ_TIMES_DEMO.csv"));
    file.Open();
    file.Line();
    file.Line(" PFIU #, scan-mode, avg-and-delay, EZ-back-1, EZ-back-2, EZ-back-3, EZ-back-4, EZ-back-5, "
              "EZ-back-6, EZ-back-7, EZ-back-8");
    file.Line();
    // The file is open only while lines are written, so a run that ends during a measurement
    // leaves complete lines behind.
    file.Close();

    for (const ScanMode& mode : kModes) {
        // Fresh cells for each mode keep one mode's sums out of the next mode's averages.
        Cells cells{};
        for (int k = 1; k <= kGroups; ++k) {
            for (int p = 1; p <= n; ++p) {
                const std::string a = NumText(110 + p);
                std::string sd1 = "SD1  " + a + " ";
                // Unit 1 takes table entries 9 to 16 and unit 2 takes 17 to 24; entries 1 to 8 are
                // not used here.
                for (int j = 1; j <= k; ++j)
                    sd1 += NumText(j) + "  " + NumText(ScanMirror.ScannerTable[static_cast<std::size_t>(8 * p + j)]) + " 1   ";
                sd1 += " ;";
                ConsoleAppend("\r\n");
                const bool sd1Ok = SetUp(sd1);
                ConsoleAppend(sd1 + "\r\n");
                if (!sd1Ok) ConsoleAppend("\r\n" + sd1 + "\r\nerror in above SD1\r\n");
                if (!SetUp("SD2 " + a + mode.sd2Tail)) ConsoleAppend("error in SD2\r\n");
                const std::string sd3 = "SD3 " + a + ScanList(k);
                if (!SetUp(sd3)) ConsoleAppend("\r\n" + sd3 + "\r\nerror in above SD3\r\n");
                const std::string sd5 = "SD5 " + a + " -1 0 ;";
                if (!SetUp(sd5)) ConsoleAppend("\r\n" + sd5 + "\r\nerror in above SD5\r\n");
            }
            for (int r = 0; r < repeats; ++r) {
                if (!Measure(cells, k)) {
                    ConsolePrint(" EZ-TIMES ended: \"AD2 1 1;\" has no route to the unit");
                    return;
                }
            }
            for (int p = 1; p <= n; ++p) {
                auto& cell = cells[static_cast<std::size_t>(p)][static_cast<std::size_t>(k)];
                // The sum is replaced by its average in place: delays of 100 and 100 units over
                // two repeats make 200, or 0.02 s, which becomes 0.01 s and is stored as 100.
                cell = timing::Units(timing::FromUnits(cell) / repeats);
                ConsoleAppend(rt::Format(timing::FromUnits(cell), " ####.####  "));
                LetEventsRun();
            }
        }
        ConsoleAppend("\r\n");
        LetEventsRun();
        file.Open();
        for (int p = 1; p <= n; ++p) {
            std::string row = NumText(p) + ",  " + mode.label;
            for (int k = 1; k <= kGroups; ++k)
                row += rt::Format(timing::FromUnits(cells[static_cast<std::size_t>(p)][static_cast<std::size_t>(k)]),
                                  " ########0.###### ") + " ,";
            file.Line(row);
        }
        file.Close();
    }
}

void RegisterEzTimesDemo() {
    SetKeywordHandler("EZ-TIMES", [](std::string& line, std::string&) { do_EZ_TIMES(line); });
}

}  // namespace trelwin
