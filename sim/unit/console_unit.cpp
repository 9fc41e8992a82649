/*
 * Tries the unit's settings in a fixed order, silence, then bare acknowledgement, then the TS1
 * counter, so a TS1 listed under either of the first two never advances the count.
 */
#include "sim/unit/console_unit.h"

#include <cstdlib>
#include <vector>

#include "sim/unit/words.h"

namespace sim {

namespace {

bool StartsWithOneOf(const std::string& cmd, const std::vector<std::string>& texts) {
    for (const std::string& t : texts)
        if (CommandStartsWith(cmd, t)) return true;
    return false;
}

}  // namespace

std::optional<Bytes> ConsoleTestReply(const UnitConfig& unit, UnitState& state, const std::string& cmd) {
    if (StartsWithOneOf(cmd, unit.neverAnswers)) return Bytes{};
    if (StartsWithOneOf(cmd, unit.acknowledgesOnly))
        return MakeTextReply(kTypeComplete, 0, "", CommandCode(cmd));
    if (cmd.compare(0, 4, "TS1 ") == 0) {
        // "TS1 <unit address>;": another address is not this unit's.
        if (std::atoi(cmd.c_str() + 4) != unit.address) return MakeRefusal(0, "TS1 address refused");
        // The five null characters make room for the counter's bytes 5 to 12.
        Bytes b = MakeTextReply(kTypeValueText, 0, std::string(5, '\0'));
        // A refused address returned above, so only answered TS1 commands count.
        const uint64_t count = unit.timeStampCounter + state.timeStampsAnswered++;
        for (int i = 0; i < 8; ++i) b[static_cast<std::size_t>(5 + i)] = static_cast<uint8_t>(count >> (56 - 8 * i));
        return b;
    }
    return std::nullopt;
}

}  // namespace sim
