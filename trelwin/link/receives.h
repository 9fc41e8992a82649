#pragma once
// The receives of a unit's connection: each one receive, into PacketBuffer
// (reply_tables.h); true when it delivered bytes. A receive takes what the
// slot's read-ahead holds (read_ahead.h), or, when it is empty, waits for the
// socket (unit_wait.h) and fills it with one socket call first: bytes past
// the count stay there for the next receive. A failure (error, or the unit
// closed the connection) shows its message and leaves GBR unchanged.
#include <cstdint>
#include <string>

namespace trelwin {

bool BX_Get_Four(int16_t slot);                                   // head into bytes 0 to 3
bool BX_Get_One(int16_t slot);                                    // one byte into byte 0
bool BX_Get_Response(int16_t slot, int32_t count);                // from byte 4; GBR = got + 4
bool BX_Get_More(int16_t slot, int32_t count, int32_t offset);    // from offset; GBR = got

// Reads and drops count bytes that come from the slot (the rest of a packet
// too long for the buffer), waiting for them as a receive does (its time-out
// line names awaitedText); stops quietly at a failed receive.
void BX_skip(int16_t slot, int32_t count, const std::string& awaitedText);
// Reads and drops every byte waiting on the slot, never waiting for more.
void BX_clear_out(int16_t slot);

}  // namespace trelwin
