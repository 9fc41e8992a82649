#pragma once
// The calibration set as the set-up program builds it, and the files it
// leaves in the data folder (BasePath): the set-up file SETUP<crs>.DAT that
// the other programs read, the warm-up file W<serial>.DAT and the
// append-only coefficient back-up file P<serial>.COF.
#include "trelwin/calunit/reduction_run.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace trelwin::calunit {

// One unit of the set. Texts are kept as the console's input routines gave
// them (a typed text normally ends in one blank).
struct PcuSetup {
    std::string serial;
    double fullScale = 0;
    std::string dataFile;  // BasePath + the typed name
    std::string orderNumber;
    int16_t crs = 0;
    std::string determination;  // "A" automatic, "M" manual
    int16_t type = kTypeNone;
    int16_t mode = 0;
    int16_t transducerCode = 0;
    float revision = 0;
};

struct CalibrationSetup {
    double conversionFactor = 1.0;
    double humidity = 0;
    double temperature = 0;
    double barometric = 0;
    bool truePressureInput = true;
    bool linePrinter = false;
    int16_t comPort = 2;
    int16_t unitCount = 0;
    std::array<PcuSetup, kMaxUnits + 1> units{};  // slots 1 to 4
    std::string technicianId;
    std::string warmUpStart;
    std::string warmUpEnd;
};

// The twelve addresses a unit of a set may have.
bool IsLegalCrs(int16_t crs);

// The set-up file's name and its lines, CR LF ended.
std::string SetupFileName(const std::string& basePath, int16_t firstCrs);
std::string SetupFileText(const CalibrationSetup& setup);
// Creates (replaces) the file; false when it cannot be written.
bool WriteSetupFile(const std::string& basePath, const CalibrationSetup& setup);

// A typed text that becomes part of a file name: the reason it is refused
// (a path separator or ".."), or nothing when it is safe.
std::optional<std::string> UnsafeNamePart(const std::string& text);
// A typed serial number or data-file name that the set-up file carries as one
// field: the reason it is refused (a blank, tab or comma inside it, nothing
// but blanks, or an unsafe name part), or nothing. The one blank the input
// routine leaves at its end is the field's separator and is allowed.
std::optional<std::string> UnfitFieldText(const std::string& text);

// Warm-up file: BasePath + "W" + serial + ".DAT"; one line, the time,
// four blanks and the date.
std::string WarmUpFileName(const std::string& basePath, const std::string& serial);
// Creates it with the present time and date; returns that line (empty when
// the file could not be written).
std::string CreateWarmUpFile(const std::string& basePath, const std::string& serial);
enum class WarmUpRead { Ok, NotFound, Failed };
// The first field of the file's first line.
WarmUpRead ReadWarmUpStart(const std::string& basePath, const std::string& serial, std::string& start);

// Coefficient back-up file: BasePath + "P" + serial + ".COF", appended to.
std::string BackUpFileName(const std::string& basePath, const std::string& serial);
// The number of coefficients a unit of this transducer code keeps.
int BackUpCoefficientCount(int16_t transducerCode);
// The line of coefficient n.
std::string BackUpLine(int16_t crs, int n, float value);

}  // namespace trelwin::calunit
