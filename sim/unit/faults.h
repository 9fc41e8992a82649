#pragma once
// The faults a unit can put on the wire, as replies or action lists for
// UnitSimulator::scriptReply and sendNow: what a broken or hostile peer does
// to a host (NaN channel codes, lengths that lie, replies that come late,
// floods of packets nobody asked for, a close in the middle of a packet).
#include "sim/unit/packets.h"
#include "sim/unit/simulator.h"

#include <vector>

namespace sim::faults {

// An OP5 reply (type 33) whose channel codes are the given floats (NaN, inf,
// fractions, codes out of range ...), rows x 1, with the OP5 status byte.
Bytes ChannelCodes(const std::vector<float>& codes);
// The packet with its length field (bytes 2 and 3) set to length.
Bytes LyingLength(Bytes packet, uint16_t length);
// A table packet (type 32 or 33) whose row count (bytes 4 and 5) says rows.
Bytes LyingRowCount(Bytes table, uint16_t rows);
// The reply after a pause of ms (the simulator thread sleeps).
std::vector<Action> Late(Bytes reply, int ms);
// count copies of packet in one write.
Bytes Flood(const Bytes& packet, int count);
// The first cut bytes of packet, then the connection closed.
std::vector<Action> CloseMidPacket(const Bytes& packet, size_t cut);
// An 8-byte reply of a packet type no unit sends (0), with this status byte.
Bytes UnknownType(uint8_t status);

}  // namespace sim::faults
