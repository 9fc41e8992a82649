#pragma once
// The replies each unit connection owes, in the order its units owe them, and
// the reading of what comes in the form the first of them says. A unit
// answers its commands in the order they came, so the list decides what a
// packet or a tilde character answers: the reply of a command whose wait
// ended (late) is read whole, dropped and said on the console, never handed
// to a later command's wait; a reply that a later one shows lost is dropped
// from the list with a line. See README.md in this folder.
//
// The list sits above the connection slots (slots.h): it reads bytes through
// them and learns from them which connection it owes for and which waits
// ended early; they know nothing of it.
#include <cstdint>
#include <string>

namespace trelwin {

// A command goes out on the slot's connection (serial: its count there): its
// reply is owed after those owed before it. Unless keepWaiting (a procedure
// that sends several commands before it reads their replies), those owed
// before it that no wait ended on are forgotten (nothing reads them now; what
// of them waits was drained before the command as stale).
void OweReply(int16_t slot, const std::string& text, bool framed, uint64_t serial, bool keepWaiting);
// The waits for what the slot owes have ended without it (a bound, a
// time-out, a Stop, a closing that did not wait): whatever of it comes is
// late. A wait for the unit that ends early (slots.h) does the same.
void RepliesNotAwaited(int16_t slot);
// How many replies the slot owes (for tests and the console's reports).
int OwedReplyCount(int16_t slot);

// The packet just read into PacketBuffer from the slot: true when it is (part
// of) a late reply, which has been dropped and said, so that the reader reads
// on; false when it is the reader's (it answers the command awaited, or
// nothing owed), and the owed reply it answers is no longer owed.
bool DropIfLate(int16_t slot);
// Reads, waiting for them as a reply is waited for, the late tilde replies
// that come first on the slot, so that the packet that follows is read as a
// packet.
void ReadLateTildeReplies(int16_t slot);
// For a tilde reader: reads and drops every late reply that comes first on
// the slot, in its form. False when a packet came that no late reply owed:
// it has been reported and what waits dropped, and no tilde reply is read.
bool PassLateReplies(int16_t slot);
// The tilde reply the slot owes came (first of the list): how many characters
// in all, given its first (1 or 3), and that it is owed no more.
int TildeReplyLength(int16_t slot, char first);
void TildeReplyTaken(int16_t slot);
// Before a command goes out: settles a reply held in doubt by what has come
// after it (never waiting: a held packet with nothing after it yet is left
// held, partLeft), takes off what waits whole on the slot in the
// form of the late replies owed (each dropped and said) and leaves a reply
// that has only partly come for the next reader (partLeft); returns how many
// bytes it took. What is left otherwise is no owed reply's: the caller's to
// drain.
int32_t DrainOwedReplies(int16_t slot, bool& partLeft);
// A reply of status byte status whose head came and whose body did not all
// come (a packet shorter than its length, said so): it came, short, and is
// owed no more.
void ReplyCameShort(int16_t slot, uint8_t status);
// A packet that may be a late command's reply or the awaited one's (the
// same status byte, or no command's) is held until what the unit sends after
// it tells: a reply that answers a command up to the awaited one (then it was
// the late one's), or one that can only answer a command sent after it, such
// as the probe the link then sends (then it was the awaited one's, and the
// late ones before it will not come). Whether the slot holds one.
bool HoldsReply(int16_t slot);
// For a reader: settles the held packet by what has come, else sends the
// probe (unless one is owed) and waits for what comes next (within the
// reader's own bounds); true when it was the reader's reply, now in
// PacketBuffer.
bool SettleHeldReply(int16_t slot);
// Whether a packet head of status byte status could start a reply the slot
// owes (or a stream's packet, or unasked traffic when nothing is owed): a head
// that cannot, whatever its status byte, was misread and is not waited on.
bool HeadMayBeOwed(int16_t slot, uint8_t status);

}  // namespace trelwin
