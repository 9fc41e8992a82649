#pragma once
// Set-up commands a unit takes without a model of their own, and the
// occasional refusal of a faulty unit:
//   SC2 ...     a configuration command; acknowledged (type 4, status 182)
//   CA3 ...     acknowledged (type 4)
//   SP0         acknowledged (type 4)
//   PC1, PC2    range and calibration-point set-up of a calibration unit the
//               unit has no model of (a modelled one answers first); acknowledged
//   CV0, cv0    a conversion setting of such a calibration unit; acknowledged
// UnitConfig::refusesNth names the n-th command of a kind that is refused.
#include <optional>
#include <string>

#include "sim/unit/packets.h"
#include "sim/unit/unit_config.h"
#include "sim/unit/unit_state.h"

namespace sim {

// The acknowledgement of one of the commands above, by its command word in
// upper case; nullopt for any other.
std::optional<Bytes> SetUpCommandReply(const std::string& word);
// Counts the command against the unit's refusesNth and answers the refusal
// when it is the one to refuse; nullopt otherwise.
std::optional<Bytes> CountedRefusal(const UnitConfig& unit, UnitState& state, const std::string& cmd);

}  // namespace sim
