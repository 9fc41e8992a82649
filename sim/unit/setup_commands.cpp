#include "sim/unit/setup_commands.h"

#include <cctype>

namespace sim {

namespace {

std::string FirstWordUpper(const std::string& cmd) {
    const std::size_t from = cmd.find_first_not_of(" \t");
    if (from == std::string::npos) return {};
    const std::size_t to = cmd.find_first_of(" \t;", from);
    std::string w = cmd.substr(from, to == std::string::npos ? std::string::npos : to - from);
    for (char& ch : w) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return w;
}

}  // namespace

std::optional<Bytes> SetUpCommandReply(const std::string& cmd) {
    const std::string word = FirstWordUpper(cmd);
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
