#pragma once
// The data reduction of the hardware-trigger sweep: the frames the interface
// units return after a burst of hardware triggers, their time stamps per unit
// and per frame, and one line per sweep frequency in "HardTriggerSweep.csv".
#include <set>
#include "trelwin/console_tests/timing_support.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace trelwin {

// Times in ms and raw counts are held as fixed-point counts of 0.0001.
struct UnitTriggerTiming {
    int16_t firstDay = 0, firstHour = 0, firstMinute = 0, firstSecond = 0, firstMs = 0;
    int64_t Start = 0;     // first frame inside the window; 0 = not yet seen
    int64_t End = 0;       // last frame of the read-back
    int64_t latest = 0;    // most recent frame
    int64_t previous = 0;  // previous frame inside the window
    int64_t interval = 0;
    int64_t longest = 0;
    int64_t shortest = 99999 * 10000LL;
    int64_t raw = 0;
    int64_t startRaw = 0, endRaw = 0;
};

inline constexpr int kTriggerUnits = 4;       // units 1 to 4 (addresses 111 to 114)
inline constexpr int kTriggerFrames = 50000;  // frames 0 to 50000

class TriggerTimingRecord {
public:
    TriggerTimingRecord();

    // Units 1 to 4: Start, End, interval and longest to 0, shortest to 99999.
    void ResetTriggerTiming();
    // Records the reply DecodePacket has just decoded. window = f × 100.
    // A frame whose unit or frame number lies outside the tables is reported
    // on the console and skipped.
    void AddTriggerReply(int32_t window);
    // Units 1 to n: End = latest.
    void CloseTriggerTiming(int n);
    // Writes the line of frequency f to the sweep result file and the console,
    // and runs the synchronisation check (synced cleared when it fails);
    // header cleared once the header block is written.
    void WriteSweepLine(double f, int32_t points, int n, const std::string& startText, int64_t firstCount,
                        int64_t secondCount, bool& synced, bool& header);

    const UnitTriggerTiming& unit(int u) const { return units_.at(static_cast<std::size_t>(u)); }
    int64_t stamp(int frame, int u) const {
        return stamps_.at(static_cast<std::size_t>(frame))[static_cast<std::size_t>(u)];
    }

private:
    std::array<UnitTriggerTiming, kTriggerUnits + 1> units_{};
    std::vector<std::array<int64_t, kTriggerUnits + 1>> stamps_;  // FrameTimeStamps
    timing::BadUnitBoxes badUnits_;
    std::set<double> skippedUnits_;  // addresses already reported as skipped
};

// The header line of the sweep result file (all four unit blocks).
std::string TriggerSweepHeader();

}  // namespace trelwin
