/*
 * Answers set-up commands from a fixed word list, and refuses a chosen occurrence of a command by
 * counts kept in the unit's state.
 */
#include "sim/unit/setup_commands.h"

#include "sim/unit/words.h"

namespace sim {

std::optional<Bytes> SetUpCommandReply(const std::string& word) {
    for (const char* known : {"SC2", "CA3", "SP0", "PC1", "PC2", "CV0"})
        if (word == known) return MakeTextReply(kTypeComplete, 0, "", CommandCode(word));
    return std::nullopt;
}

std::optional<Bytes> CountedRefusal(const UnitConfig& unit, UnitState& state, const std::string& cmd) {
    std::optional<Bytes> reply;
    for (const auto& [start, nth] : unit.refusesNth) {
        if (!CommandStartsWith(cmd, start)) continue;
        // Counting comes before the test of reply, so each matching entry advances even after
        // another has refused.
        if (++state.refusalCounts[start] == nth && !reply)
            reply = MakeRefusal(CommandCode(cmd), "Command refused");
    }
    return reply;
}

}  // namespace sim
