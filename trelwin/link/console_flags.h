#pragma once
// Program-wide switches set by the console flag keywords (AUTOCLOSE, AUTOSTOP,
// SHOWBUFFER, SHOWTEMPERATURE, DATAFILEBASE); the stop of every scanning unit
// is in unit_stop.h.
#include <cstdint>
#include <string>

namespace trelwin {

struct ConsoleFlagTables {
    // Result windows close by themselves at the end of a run.
    bool AutoClose = false;
    // Streaming displays stop after AutoStopCount.
    bool AutoStop = false;
    int32_t AutoStopCount = 0;
    // Raw reply dumps (PrintBuffer, the resynchronisation).
    bool ShowBuffer = false;
    // The temperature option of the auto accuracy test.
    bool ShowTemperature = false;
    // Unit address of the only unit the speed display streams (the final
    // test's unit under test, on a bench that holds other units); 0: every unit.
    int16_t SpeedOnlyUnit = 0;
    // The speed display's run ends once a unit it streams has sent nothing
    // for the reply time-out in force (the final test's noise check, which a
    // unit that stops sending must not hold); false: the run waits for its
    // units' end replies or its STOP, as SPEED's does.
    bool SpeedEndsOnSilence = false;

    void reset() { *this = ConsoleFlagTables(); }
};

extern ConsoleFlagTables ConsoleFlags;

// Each handler takes the rest of its keyword's line, which it may change
// (upper-cased, words taken off).
void SetAutoClose(std::string& rest);        // AutoClose := the next word is "ON"
void SetAutoStop(std::string& rest);         // AutoStop / AutoStopCount from the next word
void SetShowBuffer(std::string& rest);       // ShowBuffer := the rest begins with "ON"
void SetShowTemperature(std::string& rest);  // ShowTemperature := the rest begins with "ON"
void SetDataFileBase(std::string& rest);     // Defaults.DataFileBase := the rest, upper-cased, trimmed


}  // namespace trelwin
