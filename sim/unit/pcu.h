#pragma once
// A pressure calibration unit (PCU) behind a simulated unit: its system
// processor at address 100 and up to four modules at their own addresses
// (CRS), with the parameters, readings and settings that the calibration
// programs read and change:
//   LA4 100            the system processor's version text
//   LA4 crs            the module's revision text ("PCU version 2.40", or an
//                      older form without the word)
//   LA3 crs 1 / 2      present reading (pressure) / A/D counts or period, with noise
//   LA3 crs -n         parameter n as a value and a "name = value" listing;
//                      parameter 27 is the transducer code, 20 the temperature
//   OP6 crs 3 / 5      a one-value table (quartz period test, compensation test)
//   PC1 crs d DIFF|ABS 0.001 fs   range set-up: acknowledged or refused
//   CV0 crs n v        a conversion setting
//   PC3 crs n value    sets parameter n ("PC3 crs n, value" as well)
//   PC4 crs u          the pressure unit
// Each reply carries the command's status byte (LA3 153, LA4 154, OP6 136).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sim/unit/packets.h"

namespace sim {

struct PcuModule {
    int crs = 111;
    std::string revisionText = "PCU version 2.40";  // text of the LA4 reply
    int transducerCode = 0;                         // parameter 27
    double quartzTest = 20;       // OP6 crs 3: above 15 a quartz transducer
    double compensationTest = 0;  // OP6 crs 5: above 1 temperature-compensated
    double pressure = 0;          // LA3 crs 1
    double counts = 0;            // LA3 crs 2
    double noise = 0;             // readings vary by at most this much either way
    // When not empty, LA3 crs 1 and 2 answer these readings in turn before
    // the fixed value with its noise (a point that scatters, then settles).
    std::vector<double> readingSequence;
    bool refusesRange = false;    // PC1 is answered with an error packet
    bool refusesStores = false;   // PC3 is answered with an error packet
    std::map<int, double> parameters;  // LA3 crs -n; missing ones read 0
    std::map<int, std::string> names;  // listing names; missing ones "P<n>"
    // LA3 crs -n answers its parameter as an integer (a command-complete
    // reply, type 4, its value rounded) rather than as a float (type 9).
    bool integerParameters = false;
};

struct PcuConfig {
    std::string systemText = "SP version 3.02";  // text of the LA4 100 reply
    std::vector<PcuModule> modules;
    // Packets (data packets with code 250) sent ahead of every LA3 and LA4
    // reply, as a unit does that still has data on its way.
    int strayPackets = 0;
};

// What the PCU keeps between commands (only the simulator thread changes it).
struct PcuState {
    bool started = false;
    std::map<int, std::map<int, double>> parameters;  // by CRS, then parameter number
    std::map<int, std::map<int, int>> conversions;    // CV0 settings by CRS
    std::map<int, std::string> ranges;                // the last accepted PC1 per CRS
    std::map<int, int> pressureUnits;                 // PC4 by address
    std::map<int, uint32_t> noiseSeeds;               // by CRS
    std::map<int, std::size_t> sequenceReads;         // readings of readingSequence taken, by CRS
};

// The PCU's answer to a framed command; nullopt when the command is not one
// of the PCU's (or names an address it does not have), so that the unit's
// own command set answers it. systemValue is the value (bytes 4 to 7) of
// the answer to LA4 100: the all-units address, which the unit the PCU sits
// behind answers with its firmware version there.
std::optional<Bytes> PcuReply(const PcuConfig& config, PcuState& state, const std::string& cmd,
                              float systemValue = 0.0f);

}  // namespace sim
