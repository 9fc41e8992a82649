/*
 * Measures how far the clocks of four interface units lie apart and derives calibration ticks for
 * each. For every point the run sends one acquisition command, notes the time, collects each
 * unit's EZ arrival time and Px counts until the completion reply, then writes a row to the file
 * and shows the point. Values pass through two arrays indexed by address minus 110, which
 * do_PFIU_Sync_Cal keeps across the points. The units are taken with "wf21" before the first point
 * and released with "wf20" after the last, or on an early end.
 */
#include "trelwin/console_tests/pfiu_sync.h"

#include "platform/runtime/format.h"
#include "platform/runtime/numtext.h"
#include "platform/system/clock.h"
#include "trelwin/console/process_cmd.h"
#include "trelwin/link/closing.h"
#include "trelwin/link/console_sink.h"
#include "trelwin/link/packets.h"
#include "trelwin/link/replies.h"
#include "trelwin/link/routing.h"
#include "trelwin/link/tilde.h"
#include "trelwin/link/utilities.h"
#include "trelwin/console_tests/timing_support.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include "platform/runtime/strings.h"

namespace trelwin {

namespace {

using rt::NumText;
using timing::LetEventsRun;

constexpr int kPfiuUnits = 4;
// The arrays have one element more than this number, since slot 0 stands for address 110. Only
// slots 1 to 4 are cleared and written out.
constexpr int kEzSlots = 10;  // EZ times 0 to 10
constexpr int kPxSlots = 5;   // Px values 0 to 5

struct UnitValues {
    int64_t t0 = 0, raw = 0, resync = 0, delta = 0;
    double t0Msec = 0, deltaMs = 0, remainder = 0, remainder5000 = 0;
    int32_t calTicks = 0;
};

void TildeToAll(const char* const (&texts)[8]) {
    std::string reply;
    for (const char* t : texts) {
        std::string text = t;
        SendTildeAll(text, reply);
    }
}

// Four 16-bit words, most significant first.
int64_t Words(int first) {
    // Built up unsigned, because a first word of 32768 or more would overflow a signed value. The
    // words 0, 0, 1, 2 give 65538.
    uint64_t v = 0;
    for (int i = 0; i < 4; ++i) v = v * 65536 + static_cast<uint64_t>(Packets.PacketData[static_cast<std::size_t>(first + i)]);
    return static_cast<int64_t>(v);
}

double RandomFraction() {
    // Static, so the generator is seeded once and later calls continue its sequence. The result
    // can be 0 but stays below 1.
    static std::mt19937 generator{std::random_device{}()};
    return std::uniform_real_distribution<double>(0.0, 1.0)(generator);
}

const std::string kHeaderUnit =
    " PFIU-1-T0,  PFIU-1-T0-msec-part,  PFIU-1-Raw-Counts,  PFIU-1-Resync-Counts, PFIU-1-delta-counts,  PFIU-1-delta-ms, PFIU-1-cal-ticks,";

std::string HeaderLine() {
    std::string line = " Command-Down, EZ-1-back, EZ-2-back, EZ-3-back, EZ-4-back,";
    for (char d = '1'; d <= '4'; ++d) {
        std::string part = kHeaderUnit;
        // Every 1 in the unit's heading becomes the unit's digit, so kHeaderUnit must not contain
        // a 1 that means anything else.
        for (auto& c : part)
            if (c == '1') c = d;
        line += part;
    }
    return line + " res-1,   res-2,  res-3,  res-4 ";
}

std::string F(double v, const char* mask) { return rt::Format(v, mask) + " ,"; }

}  // namespace

// The remainder is what is left of a second after the stamp's millisecond part and the count
// difference, and the ticks are that at 5000 per millisecond, rounded. For 234.567 ms and 2.5 ms
// it is 762.933 ms, or 3814665 ticks. A negative remainder is raised by whole seconds: 900 and 150
// give -50, then 950.
int32_t PfiuCalTicks(double t0MsecPart, double deltaMs, double& remainder) {
    remainder = 1000 - t0MsecPart - deltaMs;
    while (remainder < 0) remainder += 1000;
    return static_cast<int32_t>(std::floor(remainder * 5000 + 0.5));
}

namespace {

using EzTimes = std::array<int64_t, kEzSlots + 1>;
using PxUnits = std::array<UnitValues, kPxSlots + 1>;

// A new point: the units' times and values cleared, each unit's calibration
// remainder and ticks carried over.
void StartPoint(EzTimes& ezTime, PxUnits& unit) {
    // A unit that sends no Px packet for this point therefore shows zeros for its counts but still
    // its last calibration ticks.
    for (int u = 1; u <= kPfiuUnits; ++u) {
        ezTime[static_cast<std::size_t>(u)] = 0;
        auto& v = unit[static_cast<std::size_t>(u)];
        const double remainder = v.remainder;
        const int32_t ticks = v.calTicks;
        v = UnitValues{};
        v.remainder = remainder;
        v.calTicks = ticks;
    }
}

// The decoded Px packet's time stamp, raw and resynchronised counts, and the
// calibration ticks they give.
void TakePxPacket(UnitValues& v) {
    // The three numbers take PacketData 1 to 12, four words each, which is why the caller checks
    // ValueCount first.
    v.t0 = Words(1);
    // The part of the stamp below 1000000, divided by 1000: a stamp of 1234567 gives 234.567.
    v.t0Msec = static_cast<double>(v.t0 % 1000000) / 1000;
    LetEventsRun();
    v.raw = Words(5);
    LetEventsRun();
    v.resync = Words(9);
    LetEventsRun();
    v.delta = v.raw - v.resync;
    v.deltaMs = static_cast<double>(v.delta) / 5000;
    LetEventsRun();
    v.calTicks = PfiuCalTicks(v.t0Msec, v.deltaMs, v.remainder);
    v.remainder5000 = v.remainder * 5000;
    LetEventsRun();
}

// The point's replies up to the completion: each unit's EZ arrival time and Px values.
void ReadPointReplies(EzTimes& ezTime, PxUnits& unit) {
    int code = 0;
    do {
        GetResponseOrEnd();
        // Taken before the decoding, so that the time spent on it does not count as arrival time.
        const int64_t at = timing::Units(timing::Seconds(timing::Counter()));
        DecodePacket();
        code = static_cast<int>(Packets.Header[1]);
        const int kind = static_cast<int>(Packets.Header[10]);
        const bool ez = code == 251 && kind == 13, px = code == 250 && kind == 10;
        // In a do loop, continue goes to the condition, so the completion reply, code 102, passes
        // here and still ends the loop.
        if (!ez && !px) continue;
        const int address = static_cast<int>(Packets.Header[9]);
        const int u = static_cast<int16_t>(address - 110);
        // The bound follows the array the packet would go to: addresses 110 to 120 for an EZ
        // packet, 110 to 115 for a Px packet. Anything else would index outside it.
        if (u < 0 || u > (ez ? kEzSlots : kPxSlots)) {
            ConsoleAppend(" packet from unit" + NumText(address) + " skipped: not an interface unit \r\n");
            continue;
        }
        if (ez) {
            ezTime[static_cast<std::size_t>(u)] = at;
            continue;
        }
        if (Packets.ValueCount < 12) {
            ConsoleAppend(" Px packet of unit" + NumText(address) + " skipped: it holds" + NumText(Packets.ValueCount) +
                          " values, not 12 \r\n");
            continue;
        }
        TakePxPacket(unit[static_cast<std::size_t>(u)]);
    } while (code != 102);
}

// The columns must keep the order of HeaderLine: the command time, four EZ times, seven values for
// each unit, then the four tick counts once more, 37 in all.
void WritePointRow(timing::ResultFile& file, int64_t down, const EzTimes& ezTime, const PxUnits& unit) {
    std::string row = F(timing::FromUnits(down), " ########0.###### ");
    for (int u = 1; u <= kPfiuUnits; ++u) row += F(timing::FromUnits(ezTime[static_cast<std::size_t>(u)]), " ########0.###### ");
    for (int u = 1; u <= kPfiuUnits; ++u) {
        const auto& v = unit[static_cast<std::size_t>(u)];
        row += F(static_cast<double>(v.t0), " ################0 ") + F(v.t0Msec, " ####0.#### ") +
               F(static_cast<double>(v.raw), " ################0 ") + F(static_cast<double>(v.resync), " ################0 ") +
               F(static_cast<double>(v.delta), " ################0 ") + F(v.deltaMs, " #####0.##### ") +
               F(v.calTicks, " #########0 ");
    }
    for (int u = 1; u <= kPfiuUnits; ++u) row += F(unit[static_cast<std::size_t>(u)].calTicks, " #########0 ");
    // Opened and closed for each row, so the finished points are in the file when the run is
    // stopped.
    file.Open();
    file.Line(row);
    file.Close();
}

// The EZ times are shown relative to the command, while the file holds them as absolute times next
// to the command's own.
void ShowPoint(int32_t point, int64_t down, const EzTimes& ezTime, const PxUnits& unit) {
    std::string text = " Data Point: " + NumText(point) + "\r\n\r\n EZ-Time(s) = ";
    for (int u = 1; u <= kPfiuUnits; ++u)
        text += rt::Format(timing::FromUnits(ezTime[static_cast<std::size_t>(u)] - down), " #####0.##### ") +
                (u < kPfiuUnits ? "    " : "\r\n\r\n");
    text += " PFIU Cal   = ";
    for (int u = 1; u <= kPfiuUnits; ++u)
        text += rt::Format(static_cast<double>(unit[static_cast<std::size_t>(u)].calTicks), " ########0 ") +
                (u < kPfiuUnits ? "    " : "\r\n\r\n");
    ConsoleReplace(text);
}

}  // namespace

void do_PFIU_Sync_Cal(std::string& CommandLine) {
    std::string rest = rt::AsciiUpper(CommandLine), word;
    GetToken(rest, word);
    // The command word has been removed by now, so RAND is looked for among the arguments. The
    // point count must be the first of them, as in "SYNC-PFIUS 20 RAND".
    const bool random = rest.find("RAND") != std::string::npos;
    GetToken(rest, word);
    const auto points = static_cast<int32_t>(timing::WholeNumber(word, INT32_MIN, INT32_MAX));

    const std::string path = timing::DataPath("PFIU-resync-cal.csv");
    timing::ResultFile file(path);
    LetEventsRun();
    file.Open();
    file.Line();
    file.Line(HeaderLine());
    file.Line();
    file.Close();

    // Stopped, the interface units are released as at the end of the run,
    // also when the sequence that takes them is cut short.
    const OnEarlyEnd closing([] { ClosingTildeAll({"wff01", "wf20", "wff02", "wf20", "wff03", "wf20", "wff04", "wf20"}); });
    TildeToAll({"wff01", "wf21", "wff02", "wf21", "wff03", "wf21", "wff04", "wf21"});

    // Declared outside the loop because StartPoint carries each unit's remainder and ticks from
    // one point to the next.
    EzTimes ezTime{};
    PxUnits unit{};
    for (int32_t point = 1; point <= points; ++point) {
        LetEventsRun();
        // A pause of 0 to 1000 ms, so that the commands do not fall at a regular spacing.
        if (random) sys::clock().sleep(static_cast<uint32_t>(std::floor(RandomFraction() * 1000 + 0.5)));
        StartPoint(ezTime, unit);
        std::string ad2 = "AD2 1 1;";
        SendCmd(ad2);
        const int64_t down = timing::Units(timing::Seconds(timing::Counter()));
        // Without a route nothing answers, and the wait for the completion
        // would never end.
        if (Routing.CmdRoute == kRouteNone) {
            ConsolePrint(" SYNC-PFIUS ended: \"AD2 1 1;\" has no route to the unit");
            break;
        }
        // Being declared later than closing, it is unwound first, so an early end stops the stream
        // before the units are released.
        const OnEarlyEnd stop(StopDefaultUnitStream);
        ReadPointReplies(ezTime, unit);

        LetEventsRun();
        WritePointRow(file, down, ezTime, unit);
        LetEventsRun();

        LetEventsRun();
        ShowPoint(point, down, ezTime, unit);
        LetEventsRun();
    }

    // Reached after the last point and also when the missing route ends the loop, so both ways
    // release the units.
    TildeToAll({"wff01", "wf20", "wff02", "wf20", "wff03", "wf20", "wff04", "wf20"});
}

void RegisterPfiuSyncCal() {
    SetKeywordHandler("SYNC-PFIUS", [](std::string& line, std::string&) { do_PFIU_Sync_Cal(line); });
}

}  // namespace trelwin
