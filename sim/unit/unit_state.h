#pragma once
// What a simulated unit keeps between commands (UnitState): its scan set-up,
// valves, running stream and the state of the models behind it. Below the
// simulator and the command set that change it.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sim/unit/accuracy.h"
#include "sim/unit/cal_pressure.h"
#include "sim/unit/coefficients.h"
#include "sim/unit/packets.h"
#include "sim/unit/pcu.h"

namespace sim {

class UnitFirmware;

// What a unit keeps between commands. The simulator changes it with its
// lock held (UnitSimulator::state reads a copy).
struct UnitState {
    int busyLeft = 0;                 // readiness probes still to answer "busy"
    std::array<int, 9> defined{};     // ports per scanner position as the last accepted SD1 left them
    std::array<std::string, 6> scanDefinitions;  // last accepted SD1 to SD5 text
    bool scanning = false;            // an AD command runs; AD0 stops it
    int stops = 0;                    // AD0 commands received
    std::array<int, 9> valve{};       // valve per scanner position: 0 CALPOS, otherwise RUNPOS
    int valveMoves = 0;               // CV1 commands taken
    PcuState pcu;                     // the calibration unit's parameters and settings
    CoefficientState coefficients;    // the scanners' coefficient memory (coefficients.h)
    PressureState pressure;           // the calibration pressure model (cal_pressure.h)
    AccuracyState accuracy;           // the accuracy test's output, readings and sums (accuracy.h)
    // The scan sets, buffer and clock of the unit (built by addUnit, or on
    // first use by BuiltInReply); a copy of the state shares it.
    std::shared_ptr<UnitFirmware> firmware;
    // The running AD2 stream: its packets, how many have left, and when it began.
    std::vector<TimedPacket> stream;
    size_t streamSent = 0;
    double streamStart = -1;  // seconds of the simulator's clock; -1: not yet begun
    // An endless stream (a scan set of 0 frames): its AD2 and the frame its
    // next block begins at.
    std::string streamCommand;
    double streamPace = 0;  // its frames a second as its scan definition set them (0: not known)
    int64_t streamNextFrame = -1;  // -1: the stream ends with its packets
    // Streams begun since start-up (AD2s, startStream): a new number is a
    // new acquisition, however its packets continue.
    uint64_t streamsBegun = 0;
    // Packets the unit's streams have sent: data frames (code 250) and the
    // other data packets (code 251).
    uint64_t framesSent = 0;
    uint64_t otherSent = 0;
    // Commands counted for UnitConfig::refusesNth, by the text they start with.
    std::map<std::string, int> refusalCounts;
    // TS1 answers given (the counter has moved on by as many).
    uint64_t timeStampsAnswered = 0;
};

}  // namespace sim
