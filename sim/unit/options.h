#pragma once
// The command line of trelwin-sim-unit: its options read into the settings
// of the simulated units, and the units it starts from them. --bench stands
// for the units scripts/run starts, so that a test can start the same ones.
#include <optional>
#include <string>
#include <vector>

#include "sim/unit/simulator.h"

namespace sim {

struct SimUnitArgs {
    UnitSimulator::Options options;
    UnitConfig unit;  // the first unit; the others follow from it (UnitConfigs)
    int units = 1;
    int pcuCrs = 0;   // a calibration unit of this address behind each unit; 0: none
    bool help = false;
    // Where the simulator's own lines go (a stream whose sender fell behind
    // its schedule): this file, begun anew; empty: standard error.
    std::string logFile;
};

// The words --bench stands for.
const std::vector<std::string>& BenchArgs();

// Reads the options (without the program name); nullopt with a message in
// error when one is unknown or its value is bad.
std::optional<SimUnitArgs> ParseSimUnitArgs(const std::vector<std::string>& args, std::string& error);

// The settings of units 1 to units: unit k has the address and serial of the
// first plus k - 1 and its own MAC; with a calibration unit, every unit reads
// its output close enough for an accuracy test, each port apart from the next.
std::vector<UnitConfig> UnitConfigs(const SimUnitArgs& args);

// The usage text of --help.
const char* SimUnitUsage();

}  // namespace sim
