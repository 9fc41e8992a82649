#pragma once
// The calibration unit's side of an auto accuracy test: the unit sets its
// calibration unit's output ("CA1 lrn pressure CALOUT;", "CA1 lrn 0.00
// CALOUT;"), which its scanners then see, and reads it back ("LA3 crs 1": the
// set pressure plus an offset and noise, for a calibration unit module behind
// it). The data sets themselves are the unit's own acquisitions (AD2 through
// its firmware); what a port reads of the output, its error and its noise,
// are the unit's frame readings (pressureOffsets, noise, temperatures).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sim/unit/cal_pressure.h"
#include "sim/unit/packets.h"
#include "sim/unit/pcu.h"

namespace sim {

struct AccuracyConfig {
    double readOffset = 0;            // LA3 crs 1 reads the set pressure plus this
    double readNoise = 0;             // and a deterministic noise of at most this either way
};

struct AccuracyState {
    double setPressure = 0;              // the last CA1 output
    std::vector<std::string> outputs;    // the CA1 commands taken
    std::vector<double> readings;        // the LA3 readings sent, as floats
    uint32_t noiseSeed = 12345;
};

// The answer of a unit configured for accuracy tests, whose calibration unit
// (pcu, nullptr: none) holds the modules LA3 reads; the output set is what its
// scanners see (pressure). nullopt for a command that is not one of these.
std::optional<Bytes> AccuracyReply(const AccuracyConfig& config, const PcuConfig* pcu, AccuracyState& state,
                                   PressureState& pressure, const std::string& cmd);

}  // namespace sim
