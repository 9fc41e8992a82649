#pragma once
// The two files the acquisition program leaves for each unit: the raw data
// file that the data-reduction program reads, and the parameter record file
// RAW<serial>.DAT that keeps the unit's identity and parameter listing.
#include "trelwin/calunit/reduction_run.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace trelwin::calunit {

// What a raw data file says of its unit and its run.
struct RawDataRecord {
    std::string startTime;  // hh:mm:ss when the run started
    int16_t crs = 0;
    std::string serial;
    double fullScale = 0;
    int16_t type = kTypeNone;
    int16_t mode = 0;
    float revision = 0;
    float startTemperature = 0;
    float endTemperature = 0;
    std::string date;  // mm-dd-yyyy at the time of writing
    std::string time;  // hh:mm:ss at the time of writing
    std::string technician;
    std::string orderText;
    std::string piston;
    std::string warmUpStart;
    // The file is whole: the type block (old coefficients of types 1, 2, 3, 6
    // or the Hass value words of type 4) and the closing "END". The copy kept
    // while the run goes on has neither, so that the file of a run that ended
    // early is never taken for a whole one.
    bool typeBlock = false;
    std::array<float, 3> oldCoefficients{};
    std::vector<std::string> hassWords;
    std::vector<DataPoint> points;
};

// The file's text, CR LF after every line.
std::string RawDataFileText(const RawDataRecord& r);

// The unit parameters of the Hass listing in the order the file holds them:
// 4 to 18, 32 to 40, 30, 31, 25, then 46 to 53 unless code 12 (27 or 35).
std::vector<int> HassListingParameters(int16_t transducerCode);
// The parameters of a temperature-compensated quartz listing: 5 to 18.
std::vector<int> TempQuartzListingParameters();

// BasePath + "RAW" + serial + ".DAT".
std::string ParameterRecordFileName(const std::string& basePath, const std::string& serial);
// The first part of the parameter record file: model line (types 2, 4, 5),
// serial number, full scale, date and time.
std::string ParameterRecordHeaderText(int16_t type, int16_t mode, const std::string& serial, double fullScale,
                                      const std::string& date, const std::string& time);

}  // namespace trelwin::calunit
