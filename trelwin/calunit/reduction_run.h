#pragma once
// The state of one data-reduction run of the calibration window, its unit and
// data-point entries, the transducer type codes, and the number text num()
// that every command, console line and file of the calibration programs uses.
#include "platform/runtime/numtext.h"

#include <array>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>

namespace trelwin::calunit {

// Number text: a blank before a value of zero or more, "-" before a negative
// one, no zero before the point, trailing zeros dropped, 15 significant
// digits for a double and 7 for a single, "E" form for extreme magnitudes.
inline std::string num(double v) { return rt::NumText(v); }
inline std::string num(float v) { return rt::NumText(v); }
template <typename T>
    requires std::is_integral_v<T>
std::string num(T v) {
    return rt::NumText(v);
}

// Transducer type codes, the same in the set-up file, the raw data file and
// the reduction; 0 when no type was found.
enum TransducerType : int16_t {
    kTypeNone = 0,
    kTypeQuartz = 1,
    kTypeTempQuartz = 2,
    kTypeMensor = 3,
    kTypeHass = 4,
    kTypeTarvix = 5,
    kTypeDigitalMensor = 6,
};
// The word of a type in a raw data file ("QUARTZ", "TEMP", "MENSOR", "HASS",
// "TARVIX", "DIGITAL"); the type of such a word (kTypeNone for another).
std::string TypeWord(int16_t type);
int16_t TypeOfWord(const std::string& word);

// Pressure modes.
inline constexpr int16_t kModeDifferential = 1;
inline constexpr int16_t kModeAbsolute = 2;
// Transducer codes of the Hass orders.
inline constexpr int16_t kHassThirdOrder = 12;
inline constexpr int16_t kHassFourthOrder = 13;

inline constexpr int kMaxUnits = 4;
inline constexpr int kMaxDataPoints = 50;
inline constexpr int kMaxHass = 50;
inline constexpr int kMaxBoilerPlate = 100;

// One "DATAPOINT" record: true pressure, mean reading, standard deviation.
struct DataPoint {
    double truePressure = 0;
    double mean = 0;
    double deviation = 0;
};

struct ReductionUnit {
    int16_t crs = 0;
    std::string serial;
    double fullScale = 0;
    std::string dataFile;
    int16_t type = kTypeNone;
    int16_t mode = 0;
    int16_t transducerCode = 0;
    float revision = 0;
    float startTemperature = 0;
    float endTemperature = 0;
};

// Slot 0 of each table is not used: units, points and coefficients count from 1.
struct ReductionRun {
    int16_t setupCrs = 0;
    double conversionFactor = 1.0;
    double humidity = 0;
    double temperature = 0;
    double barometric = 0;
    bool dhCalibrator = false;
    bool ruskaCalibrator = false;
    int16_t setupLineCount = 0;
    std::array<ReductionUnit, kMaxUnits + 1> units{};
    std::string technician;
    std::string warmUpStart;
    std::string warmUpEnd;
    std::string calibrationDate;
    std::string calibrationTime;
    std::string orderNumber;
    std::array<DataPoint, kMaxDataPoints + 1> points{};
    int16_t pointCount = 0;
    std::array<double, 4> oldCoefficients{};
    std::array<double, kMaxHass + 1> hass{};
    std::array<double, 8> newCoefficients{};
    std::array<std::string, kMaxBoilerPlate + 1> boilerPlate{};
    std::shared_ptr<std::ofstream> report;  // BasePath + "calrpt.txt", appended to
};

// Parameters kept of a Hass unit: 20 for a third-order one (code 12), else 28.
int HassParameterCount(int16_t transducerCode);

}  // namespace trelwin::calunit
