#pragma once
// Program-wide start values, set once at start-up by InitDefaults
// (defaults.h) before any set-up file is read; the readers and the console
// keywords change some of them afterwards.
#include <array>
#include <cstdint>
#include <string>
#include <variant>

namespace trelwin {

// One value of a default scan set: empty, a 16-bit number or a word.
using ScanSetValue = std::variant<std::monostate, int16_t, std::string>;

inline constexpr int kDefaultScanSetRows = 6;    // sets 0 to 5 (1 to 3 filled)
inline constexpr int kDefaultScanSetValues = 8;  // values 0 to 7 (1 to 7 filled)

struct DefaultsTables {
    // Performance-counter counts per second; every timing routine divides by it.
    int64_t PerfFrequency = 0;

    // What the FFT window shows when it opens.
    int16_t FftDevice = 0;
    int16_t FftSampleSize = 0;
    int16_t FftPort = 0;
    int16_t FftFirstPort = 0;
    int16_t FftLastPort = 0;
    int16_t FftHwTrigger = 0;
    int16_t FftLogOption = 0;

    // Console output of echoed commands, keywords and dumps; never turned off.
    bool ConsoleEcho = false;
    // Base name for data files, changed by DATAFILEBASE; nothing reads it.
    std::string DataFileBase;

    // What the user-mode auto accuracy test window shows when it opens.
    int16_t AatLrn = 0;
    float AatTruePx = 0;
    float AatPxFullScale = 0;
    double AatErrorBudget = 0;  // percent of full scale
    int16_t AatDelay = 0;
    int16_t AatDataPoints = 0;

    // The scan sets sent to each unit after it connects: [set][value].
    std::array<std::array<ScanSetValue, kDefaultScanSetValues>, kDefaultScanSetRows> DefaultScanSets{};

    void reset() { *this = DefaultsTables(); }
};

extern DefaultsTables Defaults;

}  // namespace trelwin
