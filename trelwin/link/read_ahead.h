#pragma once
// What came on a unit's connection and was not taken yet. A receive takes
// whatever the socket holds into the slot's read-ahead, and the packets are
// cut from that: a run of small packets costs one system call, not several
// per packet. Nothing here waits, but the one receive made once the socket
// is readable (ReceiveWhatCame) and the first sleep of a reply wait
// (FirstSleep). The bytes belong to the connection they came from
// (ConnectionNumber): a slot connected anew starts empty.
#include "platform/net/net.h"

#include <cstdint>
#include <optional>

namespace trelwin {

// True when at least one byte waits on the slot: received and not yet taken,
// or, when there are none of those, on its socket (count in BytesWaiting).
bool BX_data_waiting(int16_t slot);
// Round-robin poll of the connected slots: the first with a byte waiting, else 0.
int16_t BX_next_unit_with_data();

// Bytes of the slot received and not taken yet.
int32_t BytesBuffered(int16_t slot);
// Takes at most count bytes of the slot's read-ahead into to (nullptr: drops them).
int32_t TakeBuffered(int16_t slot, uint8_t* to, int32_t count);
// One receive of what the socket holds into the slot's read-ahead, which must
// be empty; the socket call's result (0: the unit closed the connection).
int ReceiveWhatCame(int16_t slot);
// The same without waiting: -1 when the socket has nothing yet (or fails).
int TryReceiveWhatCame(int16_t slot);
// The first sleep of a wait for a reply just asked for: kFirstSleepMs on the
// socket alone, as a plain blocking client would wait; on a connection whose
// receives give up after that time, the receive itself. True when it ended
// with nothing.
bool FirstSleep(int16_t slot);

// Without waiting, brings up to count bytes of the slot to hand (into its
// read-ahead) and copies them to to (nullptr: no copy); how many are at hand.
int32_t PeekAtHand(int16_t slot, uint8_t* to, int32_t count);
// Drops count bytes that PeekAtHand found at hand.
void DropAtHand(int16_t slot, int32_t count);
// The bytes of the slot at hand now: received and not taken, and on its socket.
int32_t BytesAtHand(int16_t slot);
// Bytes of the slot's connection wait to be taken: the unit has sent something.
bool SomethingWaits(int16_t slot);
// Reads and drops every byte at hand on the slot (received and not taken, and
// on its socket), never waiting; returns the count (the caller says it).
int32_t DrainAtHand(int16_t slot);
// Whether the drain before the slot's command found nothing and nothing was
// received since; asking clears it, since the reply may come any moment.
bool NothingWaitedSinceDrain(int16_t slot);

// How often the slot's connection has sent something (bytes received, or
// found waiting) over the program's run; Heard counts one more (what a wait
// awaited came).
uint64_t HeardCount(int16_t slot);
void Heard(int16_t slot);
// The bytes the slot's connections have delivered to the program's readers
// over its run (taken off the socket and out of the read-ahead): after a
// packet is read, the place of its last byte in that count.
uint64_t TakenBytes(int16_t slot);
// For a watch on another thread: the bytes that have reached the PC on the
// slot's socket over the program's run, those its receives took and those
// waiting on it now; nullopt while a receive is under way (ask again).
std::optional<uint64_t> ArrivedBytes(int16_t slot, net::Socket socket);

}  // namespace trelwin
