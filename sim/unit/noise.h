#pragma once
// What a unit does in the noise and accuracy test, the histogram test and the
// channel check, installed as the unit's responder (UnitSimulator::setResponder):
//   "AD2 <set> <n> ;" with n above 6: n data sets (reply code 250) of values
//     that follow the pressure of the last "CA1" with a per-port error and a
//     per-port noise (+noise on odd sets, -noise on even ones), then the end
//     packet (102). The CA1 itself is left to the unit's own answer.
//   "AD2 <set> ;": rawSets data sets of raw counts around 32768 from a seeded
//     stream (the histogram test), then the end packet.
//   "AD2 <set> 5 ;": one baseline data set, then the end packet.
//   "AD2 <set> 6 ;": cycleSets data sets in which the drift ports read
//     drift[port] above the baseline, then the end packet.
// Values are indexed by their position in the data set, from 1.
#include "sim/unit/packets.h"
#include "sim/unit/simulator.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sim {

struct NoiseConfig {
    int address = 111;                 // the unit address the data sets carry
    int ports = 16;                    // values per data set
    double noise = 0.001;              // every port's noise
    std::map<int, double> portNoise;   // a port's own noise
    std::map<int, double> portError;   // a port's error against the pressure
    double outsideOffset = 0;          // sets 1 to 4 and above 104 read this much higher
    int setLimit = 0;                  // above 0: at most this many sets per "AD2 <set> <n> ;"
    int rawSets = 1024;                // data sets of "AD2 <set> ;"
    uint32_t rawSeed = 1;              // the raw stream's seed
    int rawSpread = 3;                 // raw counts lie within 32768 +- this
    double baseline = 10.0;            // the channel check's values
    int cycleSets = 2;                 // data sets per "AD2 <set> 6 ;"
    std::map<int, double> drift;       // by port: offset in the measuring cycles
    int extraCodeEvery = 0;            // a stray packet (code 7) before every n-th data set
    // Raw data sets (counting from 1) sent with every value not a number, on
    // top of the rawSets counted ones; state.raw does not list them.
    std::vector<int> rawNotNumberSets;
};

struct NoiseState {
    std::mutex mu;
    double setPressure = 0;
    std::vector<std::string> commands;  // the AD2 commands answered
    // The raw counts sent (data set by data set, ports 1 to `ports`).
    std::vector<std::vector<int>> raw;
};

// The responder; state records what it sent.
Responder NoiseResponder(NoiseConfig config, std::shared_ptr<NoiseState> state);

}  // namespace sim
