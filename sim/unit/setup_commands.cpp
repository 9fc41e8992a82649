#include "sim/unit/setup_commands.h"

namespace sim {

std::optional<Bytes> SetUpCommandReply(const std::string& word) {
    for (const char* known : {"SC2", "CA3", "SP0", "PC1", "PC2", "CV0"})
        if (word == known) return MakeTextReply(kTypeComplete, 0, "", UnitSimulator::CommandCode(word));
    return std::nullopt;
}

std::optional<Bytes> CountedRefusal(const UnitConfig& unit, UnitState& state, const std::string& cmd) {
    std::optional<Bytes> reply;
    for (const auto& [start, nth] : unit.refusesNth) {
        if (!UnitSimulator::CommandStartsWith(cmd, start)) continue;
        if (++state.refusalCounts[start] == nth && !reply)
            reply = MakeRefusal(UnitSimulator::CommandCode(cmd), "Command refused");
    }
    return reply;
}

}  // namespace sim
