#pragma once
// What the bytes that come next on a unit connection are, as the list of
// owed replies says (an unframed reply of some length, or a packet whose head
// tells more), and the drain before a command: what has come whole of the
// replies owed is decided in order (owed_replies.h), the late ones dropped
// and said, before the command goes out.
#include <cstdint>

namespace trelwin {

// What the next bytes, starting with the n of head at hand, are: an
// unframed reply (a tilde reply or a q command's four bytes) of the length
// returned, or a packet (0). Where an unframed reply and a framed one are
// both owed, a first byte that may start the framed one's wants more of its
// head to tell (HeadBytesWanted: its packet type, or, where the framed one's
// code is not relied on, its whole head).
int UnframedLength(int16_t slot, const uint8_t* head, int n);
int HeadBytesWanted(int16_t slot, uint8_t first);
// Whether a packet head of status byte status could start a reply the slot
// owes (or a stream's data packet, or anything where nothing is owed): a head
// that cannot, whatever its status byte, was misread and is not waited on.
bool HeadMayBeOwed(int16_t slot, uint8_t status);
// A reply of status byte status whose head came and whose body did not all
// come (a packet shorter than its length, said so): it came, short, and is
// owed no more.
void ReplyCameShort(int16_t slot, uint8_t status);

// Before a command goes out: decides what has come whole on the slot (never
// waiting): the late replies are dropped and said, a held reply is settled
// where what follows it has come; leaves a reply that has only partly come,
// or a held one, and what comes after it found nothing at hand while replies
// are still owed, for the next reader (leaveRest); returns how many bytes it
// took. What is left otherwise is no owed reply's: the caller's to drain.
int32_t DrainOwedReplies(int16_t slot, bool& leaveRest);

}  // namespace trelwin
