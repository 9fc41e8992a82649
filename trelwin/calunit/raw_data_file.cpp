/*
 * Builds the text of the raw calibration file, and the name, heading and parameter lists of a
 * separate parameter record. The functions work on their arguments alone and hand back strings or
 * numbers; no file or unit is touched here. RawDataFileText lays a finished record out as keyword
 * lines, while the remaining functions supply the pieces of the parameter record, chosen by
 * transducer type. Lines end in kCrLf throughout.
 */
#include "trelwin/calunit/raw_data_file.h"
#include "trelwin/link/line_end.h"

namespace trelwin::calunit {

namespace {

// The words are padded to one width, so that the pressure unit put behind them falls in the same
// column. An unknown type gives an empty word, and the line then holds the unit alone.
const char* StandardTypeWord(int16_t type) {
    switch (type) {
    case kTypeQuartz: return " Quartz               ";
    case kTypeTempQuartz: return " Temp Comp Quartz     ";
    case kTypeMensor: return " Mensor               ";
    case kTypeHass: return " HASS                 ";
    case kTypeTarvix: return " TARVIX               ";
    case kTypeDigitalMensor: return " Digital Mensor       ";
    default: return "";
    }
}

}  // namespace

std::string RawDataFileText(const RawDataRecord& r) {
    std::string t;
    auto line = [&t](const std::string& text) { t += text + kCrLf; };
    // startTime goes into the text twice, here and at END=, where it closes the warm-up that
    // START= opens.
    line("TPEND= " + r.startTime);
    line(std::string("STDTYPE ") + StandardTypeWord(r.type) + (r.mode == kModeAbsolute ? " psia " : " psid "));
    line("SERIALNUMBER " + r.serial);
    line("CRS " + num(r.crs));
    line("FullScalePressure " + num(r.fullScale));
    line("PCUREV " + num(r.revision));
    line("XDUCERST " + num(r.startTemperature));
    line("XDUCEREN " + num(r.endTemperature));
    line("DATE " + r.date);
    line("TIME " + r.time);
    line("TECHID " + r.technician);
    line("ORDERNUMBER " + r.orderText);
    line("PISTON= " + r.piston);
    line("START= " + r.warmUpStart);
    line("END= " + r.startTime);
    // typeBlock governs two places: the old coefficients here and the closing END after the data
    // points. A Tarvix has no coefficients to list but still gets the END.
    if (r.typeBlock) {
        // The three slots change meaning with the type. k[2], for instance, is written as OLDT0
        // for quartz, OLDT1 for temperature compensated quartz and OLDC for both kinds of Mensor.
        const auto& k = r.oldCoefficients;
        switch (r.type) {
        case kTypeQuartz:
            line("' ");
            line("OLDA " + num(k[0]));
            line("OLDB  " + num(k[1]));
            line("OLDT0  " + num(k[2]));
            line("' ");
            break;
        case kTypeTempQuartz:
            line("' ");
            line("OLDC1  " + num(k[0]));
            line("OLDD1  " + num(k[1]));
            line("OLDT1  " + num(k[2]));
            line("' ");
            break;
        case kTypeMensor:
        case kTypeDigitalMensor:
            line("' ");
            line("OLDA  " + num(k[0]));
            line("OLDB  " + num(k[1]));
            line("OLDC  " + num(k[2]));
            line("' ");
            break;
        case kTypeHass:
            // The HASS lines come ready made in the record and are copied as they stand, in their
            // order.
            line("HASS  ");
            for (const std::string& w : r.hassWords) line(w);
            break;
        default: break;
        }
    }
    // Without points this adds nothing, and the text goes straight on to END.
    for (const DataPoint& p : r.points)
        line("DATAPOINT " + num(p.truePressure) + " " + num(p.mean) + " " + num(p.deviation));
    if (r.typeBlock) line("END");
    return t;
}

// The order is that of the listing, not of the numbers: 4 to 18, 32 to 40, then 30, 31 and 25,
// which makes 27. Codes other than the third order one add 46 to 53, for 35 in total.
std::vector<int> HassListingParameters(int16_t transducerCode) {
    std::vector<int> out;
    for (int n = 4; n <= 18; ++n) out.push_back(n);
    for (int n = 32; n <= 40; ++n) out.push_back(n);
    for (int n : {30, 31, 25}) out.push_back(n);
    if (transducerCode != kHassThirdOrder)
        for (int n = 46; n <= 53; ++n) out.push_back(n);
    return out;
}

std::vector<int> TempQuartzListingParameters() {
    std::vector<int> out;
    for (int n = 5; n <= 18; ++n) out.push_back(n);
    return out;
}

// The parts are joined as they are, so basePath must bring its own separator, and a trailing blank
// in the serial number ends up before ".DAT".
std::string ParameterRecordFileName(const std::string& basePath, const std::string& serial) {
    return basePath + "RAW" + serial + ".DAT";
}

// The model line is written for temperature compensated quartz, HASS and Tarvix. For other types
// the heading starts with the serial number and is four lines long instead of five.
std::string ParameterRecordHeaderText(int16_t type, int16_t mode, const std::string& serial, double fullScale,
                                      const std::string& date, const std::string& time) {
    std::string t;
    const bool absolute = mode == kModeAbsolute;
    if (type == kTypeTempQuartz)
        t += std::string(absolute ? "5241" : "5247") + " Temperature Compensated Quartz " + kCrLf;
    else if (type == kTypeHass)
        t += std::string(absolute ? "5241" : "5247") + " HASS " + kCrLf;
    else if (type == kTypeTarvix)
        t += std::string(absolute ? "Model 381 Tarvix (Absolute) " : "Model 381 Tarvix (Differential) ") + kCrLf;
    t += serial + kCrLf;
    t += num(fullScale) + " " + kCrLf;
    t += date + kCrLf;
    t += time + kCrLf;
    return t;
}

}  // namespace trelwin::calunit
