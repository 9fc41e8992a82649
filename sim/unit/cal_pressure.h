#pragma once
// The pressure a unit's calibration valves see during a calibration, and what
// its scanners read of it:
//   CA1 <range> <p> CALOUT   sets the calibration pressure p (in the unit of
//                            the last PC4); acknowledged (type 4)
//   LA3 <crs> 1              the true pressure from a calibration unit the
//                            model knows (type 9, in the PC4 unit), with the
//                            unit's reading offset and noise; another
//                            address is left to the unit's other commands
//   PC4 <n> <u>              the pressure unit of the data (code 1 psi, 3 Pa ...)
//   AD2 <set> <n>            a stream of data frames (first byte 250), one
//                            float per defined port: the scanner's zero plus
//                            its span times what the transducer gives, in the
//                            PC4 unit; the transducer gives offset + gain x p
//                            (psi) with the per-port error the test chooses
#include <array>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "sim/unit/coefficients.h"
#include "sim/unit/packets.h"

namespace sim {

struct PortError {
    double offset = 0;  // psi
    double gain = 1;
};

struct PressureModelConfig {
    std::set<int> calUnits{113};       // addresses whose LA3 ... 1 reports the pressure
    std::map<int, PortError> errors;   // by channel (scanner * 100 + port); others read true
    int frames = 12;                   // data frames of one AD2 stream
    // What a calibration unit's LA3 reading adds to the pressure, by address,
    // and a noise of this much that alternates from one LA3 reading of the
    // calibration units to the next (the first below), as gauges read side
    // by side differ.
    std::map<int, double> readingOffsets;
    double readingNoise = 0;
};

struct PressureState {
    double psi = 0;       // the calibration pressure now
    int unitCode = 1;     // the last PC4 unit
    int pressureSets = 0; // CA1 commands taken
    int readings = 0;     // LA3 readings of the calibration units given
};

// Units per psi of the PC4 unit codes 1 to 12 (another code: 1).
double PressureUnitFactor(int code);

// The model's answer, or nullopt when the command is not one of its own.
// defined: the ports per scanner position the data frames carry.
std::optional<Bytes> PressureReply(const PressureModelConfig& config, PressureState& state,
                                   const CoefficientMemory& memory, const std::array<int, 9>& defined,
                                   int unitAddress, const std::string& cmd);

}  // namespace sim
