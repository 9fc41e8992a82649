#pragma once
// What a unit does in an auto accuracy test: it sets its calibration unit's
// output ("CA1 lrn pressure CALOUT;", "CA1 lrn 0.00 CALOUT;"), reads it back
// ("LA3 crs 1": the set pressure plus an offset and noise, for a calibration
// unit module behind it), and answers "AD2 set 3;" and "AD2 set 1;" with data
// sets of that frame number (reply code 250, kind 10) whose values follow the
// set pressure with a chosen error per port, then a completion packet.
// The values actually sent are kept, so that a test compares sums exactly.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sim/unit/packets.h"

namespace sim {

struct UnitConfig;
struct UnitState;

struct AccuracyConfig {
    double readOffset = 0;            // LA3 crs 1 reads the set pressure plus this
    double readNoise = 0;             // and a deterministic noise of at most this either way
    std::map<int, double> portError;  // by channel code (scanner * 100 + port)
    int framesPerSet = 1;             // Px packets per data set
    double frameStep = 0;             // each further packet of a set reads this much higher
    // When not empty, every data set also brings a temperature packet (reply
    // code 251, kind 11) with these values by channel code (missing: 25).
    std::map<int, double> temperatures;
};

struct AccuracyState {
    double setPressure = 0;              // the last CA1 output
    std::vector<std::string> outputs;    // the CA1 commands taken
    std::vector<double> readings;        // the LA3 readings sent, as floats
    std::map<int, double> frameSums;     // channel code: sum of the Px values sent
    int dataSets = 0;                    // AD2 data sets answered
    uint32_t noiseSeed = 12345;
};

// The answer of a unit configured for accuracy tests; nullopt for a command
// that is not one of these.
std::optional<Bytes> AccuracyReply(const UnitConfig& unit, UnitState& state, const std::string& cmd);

}  // namespace sim
