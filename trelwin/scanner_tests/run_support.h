#pragma once
// Small pieces the accuracy and the noise and accuracy runs share: the session
// log line and the logs' reopening, whole numbers from the command line and
// from packet headers, and the type of a device row.
#include "platform/runtime/integers.h"
#include "trelwin/link/setup_file.h"
#include "trelwin/link/text_log.h"
#include "trelwin/link/utilities.h"

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <string>

namespace trelwin::scanner_run {

inline bool LoggingOn() { return TextLogs.LogEnabled && TextLogs.SessionLog; }

inline void SessionLine(const std::string& text) {
    if (LoggingOn()) TextLogs.SessionLog->WriteTextLine(text);
}

// A whole number of the line; false when it does not fit 16 bits.
inline bool WholeWord(double v, int16_t& out) {
    const double r = rt::RoundHalfEven(v);
    if (!std::isfinite(r) || r < -32768 || r > 32767) return false;
    out = static_cast<int16_t>(r);
    return true;
}

// A header value taken as a whole number, or -1 when it is none.
inline int WholeHeader(float v) {
    if (!std::isfinite(v)) return -1;
    const double r = rt::RoundHalfEven(v);
    return r >= 0 && r <= 32767 ? static_cast<int>(r) : -1;
}

// The device row's type is one of types.
inline bool IsType(int row, std::initializer_list<int> types) {
    const int t = SystemSetup.DeviceTable[static_cast<size_t>(row)][kDevType];
    for (int x : types)
        if (t == x) return true;
    return false;
}

// The session's logs closed and opened again, so that a run's lines are on disk.
inline void ReopenLogs() {
    if (TextLogs.SessionLog) TextLogs.SessionLog->CloseFile();
    if (TextLogs.DataLog) TextLogs.DataLog->CloseFile();
    WaitSeconds(2);
    if (TextLogs.SessionLog) TextLogs.SessionLog->OpenFile(true);
    if (TextLogs.DataLog) TextLogs.DataLog->OpenFile(true);
}

}  // namespace trelwin::scanner_run
