#pragma once
// The built-in command set of a simulated unit: what it answers of itself
// when no script or responder did (LA4 readiness, SD1 to SD5, OP1 to OP7, LA1
// valve positions, CV1 valve moves, CA1 and PC4, AD0, AD2 and the buffer
// commands through its firmware model, the set-up commands, tilde codes),
// with the models behind it (calibration pressure, accuracy test, calibration
// unit, coefficient memory). A reply is computed from the unit's settings and
// state alone; an AD2 leaves its stream in the state for the simulator's
// sender to pace.
#include <memory>
#include <optional>
#include <string>

#include "sim/unit/firmware.h"
#include "sim/unit/packets.h"
#include "sim/unit/unit_config.h"
#include "sim/unit/unit_state.h"

namespace sim {

// The built-in answer of a unit to a framed command or an unframed text;
// nullopt when it has none (the simulator refuses a framed one). An empty
// reply: the command is taken and answered later (a stream).
std::optional<Bytes> BuiltInReply(const UnitConfig& unit, UnitState& state, const std::string& cmd, bool framed);

// The firmware model of a unit as it comes up: its scanners defined, every
// scan set scanning all their ports once, then its start definitions; its
// clock read from time (nullptr: the host's).
std::shared_ptr<UnitFirmware> MakeUnitFirmware(const UnitConfig& unit, UnitTimeSource* time = nullptr);

}  // namespace sim
