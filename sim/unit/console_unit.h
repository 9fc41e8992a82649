#pragma once
// What a unit does for the console test procedures beyond its firmware: the
// TS1 time-stamp counter, and commands it only acknowledges or never answers
// (UnitConfig's console-test settings).
#include <optional>
#include <string>

#include "sim/unit/packets.h"
#include "sim/unit/unit_config.h"
#include "sim/unit/unit_state.h"

namespace sim {

// The unit's answer to a framed command under those settings: an empty
// answer for a command it never answers; nullopt when they leave the
// command to the rest of the unit.
std::optional<Bytes> ConsoleTestReply(const UnitConfig& unit, UnitState& state, const std::string& cmd);

}  // namespace sim
