/*
 * Makes each fault by changing one thing about a packet, such as a header field, its timing or
 * where it ends, and leaves the sending to the simulator.
 */
#include "sim/unit/faults.h"

#include <algorithm>
#include <cstring>

#include "sim/unit/words.h"

namespace sim::faults {

Bytes ChannelCodes(const std::vector<float>& codes) { return MakeChannelCodeTable(CommandCode("OP5"), codes); }

Bytes LyingLength(Bytes packet, uint16_t length) {
    // Only a packet too short to hold the field grows.
    if (packet.size() < 4) packet.resize(4, 0);
    PutU16(packet, 2, length);
    return packet;
}

Bytes LyingRowCount(Bytes table, uint16_t rows) {
    if (table.size() < 6) table.resize(6, 0);
    PutU16(table, 4, rows);
    return table;
}

std::vector<Action> Late(Bytes reply, int ms) { return {Action::pause(ms), Action::send(std::move(reply))}; }

Bytes Flood(const Bytes& packet, int count) {
    Bytes out;
    // A negative count, cast unclamped, would reserve a huge size.
    out.reserve(packet.size() * static_cast<size_t>(std::max(count, 0)));
    for (int i = 0; i < count; ++i) out.insert(out.end(), packet.begin(), packet.end());
    return out;
}

std::vector<Action> CloseMidPacket(const Bytes& packet, size_t cut) {
    // A cut beyond the end sends the whole packet before closing.
    cut = std::min(cut, packet.size());
    return {Action::send(Bytes(packet.begin(), packet.begin() + static_cast<long>(cut))), Action::close()};
}

Bytes UnknownType(uint8_t status) { return MakeTextReply(0, 0, "", status); }

}  // namespace sim::faults
