/*
 * Reduces the frames read back after each burst of hardware triggers to per-unit statistics, and
 * checks that the units stamped each frame together. For each frequency the caller resets the
 * record, adds every reply straight after it is decoded into the global Packets, closes the record
 * and then writes the line. Closing must come before writing, since it fills in End. The table of
 * stamps outlives a reset, so a frame that does not arrive is compared with the stamp an earlier
 * frequency left there.
 */
#include "trelwin/console_tests/trigger_timing.h"

#include "platform/runtime/format.h"
#include "platform/runtime/numtext.h"
#include "platform/ui/ui.h"
#include "trelwin/link/console_sink.h"
#include "trelwin/link/defaults.h"
#include "trelwin/link/packets.h"
#include "trelwin/link/utilities.h"
#include "trelwin/console_tests/timing_support.h"

#include <cmath>

namespace trelwin {

namespace {

using rt::NumText;
using timing::FromUnits;

// The header writes this factor out as 10000 in the default of shortest, so the two must change
// together.
constexpr int64_t kScale = 10000;

// A decoded value as a whole number, a half to the even one.
double Whole(float v) { return std::nearbyint(static_cast<double>(v)); }

int64_t Fixed(double v) { return static_cast<int64_t>(std::nearbyint(v * kScale)); }

// A masked number with its sign put next to the digits.
std::string Masked(int64_t fixed, const char* mask) {
    std::string t = rt::Format(FromUnits(fixed), mask);
    FixMinusSigns(t);
    return t;
}

std::string Part(int16_t v, const char* mask) { return rt::Format(static_cast<double>(v), mask); }

}  // namespace

std::string TriggerSweepHeader() {
    std::string h = " Date,   Time,   FG-FREQ,  n-Points, PC-Elapsed-Time,  ";
    for (int i = 1; i <= kTriggerUnits; ++i) {
        const std::string s = std::to_string(i);
        h += " Ts" + s + "-day, Ts" + s + "-hr, Ts" + s + "-min, Ts" + s + "-sec, Ts" + s + "-msec, Start-" + s +
             ",  End-" + s + ",  ET-" + s + ", start-raw-" + s + ", end-raw-" + s + ", Max-ms-" + s + ", Min-ms-" + s +
             (i < kTriggerUnits ? ",  " : "   ");
    }
    return h;
}

// Frame numbers index the rows directly, so frame 50000 needs 50001 of them.
TriggerTimingRecord::TriggerTimingRecord() : stamps_(kTriggerFrames + 1) {
    for (auto& row : stamps_) row.fill(0);
}

void TriggerTimingRecord::ResetTriggerTiming() {
    for (int u = 1; u <= kTriggerUnits; ++u) {
        auto& t = units_[static_cast<std::size_t>(u)];
        t.Start = t.End = t.interval = t.longest = 0;
        // Starts above ordinary intervals so that the first one measured replaces it; a unit with
        // no interval shows 99999.0.
        t.shortest = 99999 * kScale;
    }
}

void TriggerTimingRecord::AddTriggerReply(int32_t window) {
    const auto& h = Packets.Header;
    const double index = Whole(h[9] - 110.0f);
    // Index 0 is shown here yet passes the bounds below: it lands in slot 0, which the reset, the
    // closing and the sweep line leave out.
    if (index < 1) badUnits_.Show(index);
    // The tables hold units 0 to 4 and frames 0 to 50000: anything else
    // would land outside them.
    if (index < 0 || index > kTriggerUnits) {
        // Said once per unit: a stray unit would otherwise fill the console
        // with a line per frame.
        if (skippedUnits_.insert(Whole(h[9])).second)
            ConsolePrint(" frames from unit address " + NumText(Whole(h[9])) + " skipped");
        return;
    }
    const double frameNumber = Whole(h[7]);
    if (frameNumber < 0 || frameNumber > kTriggerFrames) {
        ConsolePrint(" frame number " + NumText(frameNumber) + " beyond the table skipped");
        return;
    }
    const int u = static_cast<int>(index);
    const int frame = static_cast<int>(frameNumber);
    const double day = h[15], hour = h[16], minute = h[17], second = h[18], ms = h[19];
    auto& t = units_[static_cast<std::size_t>(u)];
    // Worked in double because a float cannot hold single milliseconds at this size: day 1,
    // 02:00:01.250 gives 93601250 ms, kept as 936012500000.
    t.latest = Fixed((((day * 24 + hour) * 60 + minute) * 60 + second) * 1000 + ms);
    stamps_[static_cast<std::size_t>(frame)][static_cast<std::size_t>(u)] = t.latest;
    // Only the words are scaled, not the 65536, so the sum stays in 0.0001 units: words 1 and 4469
    // give 70005, kept as 700050000.
    t.raw = Fixed(static_cast<double>(Packets.PacketData[17])) * 65536 + Fixed(static_cast<double>(Packets.PacketData[18]));
    timing::LetEventsRun();
    // Leaves out the first five frames and those past the window: with a window of 400, frames 5
    // to 404 count.
    if (frame > 4 && static_cast<int64_t>(frame) < static_cast<int64_t>(window) + 5) {
        if (t.Start == 0) {
            t.Start = t.latest;
            t.startRaw = t.raw;
            t.firstDay = static_cast<int16_t>(std::nearbyint(day));
            t.firstHour = static_cast<int16_t>(std::nearbyint(hour));
            t.firstMinute = static_cast<int16_t>(std::nearbyint(minute));
            t.firstSecond = static_cast<int16_t>(std::nearbyint(second));
            t.firstMs = static_cast<int16_t>(std::nearbyint(ms));
        }
        // The first frame has no interval, as previous may still hold a frame of the last
        // frequency. A repeated stamp equal to Start is passed over too.
        if (t.Start != t.latest) {
            t.interval = t.latest - t.previous;
            if (t.interval > t.longest) t.longest = t.interval;
            if (t.interval < t.shortest) t.shortest = t.interval;
            t.endRaw = t.raw;
        }
        t.previous = t.latest;
    }
}

void TriggerTimingRecord::CloseTriggerTiming(int n) {
    for (int u = 1; u <= n && u <= kTriggerUnits; ++u) units_[static_cast<std::size_t>(u)].End = units_[static_cast<std::size_t>(u)].latest;
}

void TriggerTimingRecord::WriteSweepLine(double f, int32_t points, int n, const std::string& startText,
                                         int64_t firstCount, int64_t secondCount, bool& synced, bool& header) {
    // Keeps the unit loops inside the tables and makes 4 the largest n the pair check below can
    // meet.
    n = n > kTriggerUnits ? kTriggerUnits : n;
    const std::string date = timing::DateNow(), time = timing::TimeNow();
    ConsoleReplace(date + " " + time + " FG FREQ = " + NumText(f) + " n-points = " + NumText(points) + "\r\n");
    timing::LetEventsRun();
    timing::ResultFile file(timing::DataPath("HardTriggerSweep.csv"));
    file.Open();
    if (header) {
        file.Line();
        file.Line(TriggerSweepHeader());
        file.Line();
        header = false;
    }
    const double perf = static_cast<double>(Defaults.PerfFrequency);
    // Counts become whole milliseconds, rounded down: 2512345 counts at 1000000 per second give
    // 2512. A zero counter frequency gives 0 instead of a division by zero.
    const double elapsed =
        perf != 0 ? std::floor(static_cast<double>(secondCount - firstCount) / perf * 1000.0) : 0.0;
    std::string line = startText + " , ";
    auto fixed = [](double v, const char* mask) {
        std::string t = rt::Format(v, mask);
        FixMinusSigns(t);
        return t;
    };
    line += fixed(f, " ######.0#### ") + " ,";
    line += fixed(static_cast<double>(points), " ######.0#### ") + " ,";
    line += fixed(elapsed, " #########.0 ") + " ,";
    std::string summary = line;
    for (int i = 1; i <= n; ++i) {
        const auto& t = units_[static_cast<std::size_t>(i)];
        std::string block = Part(t.firstDay, "  ##0  ") + " , " + Part(t.firstHour, "  ##0  ") + " , " +
                            Part(t.firstMinute, " ##0 ") + " , " + Part(t.firstSecond, " ##0 ") + " , " +
                            Part(t.firstMs, "  ###0 ") + " , ";
        block += Masked(t.Start, " #########.0 ") + " ,";
        block += Masked(t.End, " #########.0 ") + " ,";
        block += Masked(t.End - t.Start, " #########.0 ") + " ,";
        block += Masked(t.startRaw, " ###########.0 ") + " ,";
        block += Masked(t.endRaw, " ###########.0 ") + " ,";
        block += Masked(t.longest, " ########.0 ") + " ,";
        block += Masked(t.shortest, " #########.0 ") + " ,";
        line += block;
        summary += block + "\r\n";
    }
    // 1 ms when the trigger period is a whole number of seconds, else 2 ms.
    const double period = f != 0 ? 1.0 / f : 0.0;
    // At 1 Hz the period is 1 s and the tolerance 10000, or 1 ms; at 4 Hz it is 0.25 s and the
    // tolerance 20000. A difference equal to the tolerance still passes.
    const int64_t tolerance = (f != 0 && period == std::floor(period)) ? 1 * kScale : 2 * kScale;
    auto apart = [&](int k, int a, int b) {
        const int64_t d = stamps_[static_cast<std::size_t>(k)][static_cast<std::size_t>(a)] -
                          stamps_[static_cast<std::size_t>(k)][static_cast<std::size_t>(b)];
        return (d < 0 ? -d : d) > tolerance;
    };
    // Reaches one frame past the statistics window, 405 for 400 points, and is capped at the last
    // row of the table.
    const int64_t lastFrame = static_cast<int64_t>(points) + 5 > kTriggerFrames ? kTriggerFrames : static_cast<int64_t>(points) + 5;
    for (int k = 5; k <= lastFrame; ++k) {
        // Every pair is compared, because two units can each be within tolerance of unit 1 and
        // still be too far from each other. A single unit has no pair and cannot fail. synced is
        // only cleared here, so the caller must set it beforehand.
        for (int j = 2; j <= n; ++j)
            if (apart(k, 1, j)) synced = false;
        for (int j = 3; j <= n; ++j)
            if (apart(k, 2, j)) synced = false;
        if (n == 4 && apart(k, 3, 4)) synced = false;
    }
    // Both texts are 24 characters wide, so lines keep their length. The verdict goes to the file
    // only; the console summary was built without it.
    line += synced ? std::string(24, ' ') : std::string("  ******  FAILED ****** ");
    file.Line(line);
    timing::LetEventsRun();
    ConsoleAppend(summary + "\r\n");
    timing::LetEventsRun();
    file.Close();
}

}  // namespace trelwin
