#pragma once
// The replies each unit connection owes, in the order its units owe them,
// and the one decision of what each thing that comes answers. A unit answers
// its commands in order, so the list says whose a packet or a tilde reply is;
// what only order can tell, order tells, never the clock.
//
// What may answer what (Fits): a framed command's reply carries the status
// byte its command's code gives (a refusal or a "busy" answer too, type 128),
// or 128, which marks an error of whatever command;
// a command whose code the program does not rely on (LA1, CA1, OP1, ...)
// takes any packet of no relied-on code, and, while awaited, whatever comes
// that fits nothing else; a stream (AD2, OD1) takes data packets and its end
// code; a tilde command takes "A" or "N" and what follows; a q command any
// four bytes.
//
// The rules, per unit (replies carry no unit address: where two units on one
// connection owe replies of the same status, the awaited one is given it):
//
// | what comes                       | what it shows                         | what the link does                     |
// |----------------------------------|---------------------------------------|----------------------------------------|
// | a reply the awaited command may  | that command's reply                  | the reader gets it; the late ones      |
// | take, no late one before it may  |                                       | before it that it shows lost are said  |
// |                                  |                                       | not to have come                       |
// | a reply a late command may take  | the late one's                        | dropped and said                       |
// | and the awaited one too          | a doubt: the late one's, or the late  | held; what follows tells (below)       |
// |                                  | one never answered and this awaited's |                                        |
// | a reply no command owed may take | nothing of anyone's order             | dropped and said; a data packet goes   |
// |                                  |                                       | to the reader (or with a late stream)  |
// | what follows a held reply: one   | the held one was the late one's       | the held one dropped as late           |
// | up to the awaited command's      |                                       |                                        |
// | what follows: one only a command | the held one was the awaited one's    | the reader gets it; the late ones      |
// | sent later can take              | (or the awaited one's was lost)       | before it are said not to have come    |
// | an answer given at once (a       | nothing of the order of the commands  | taken for its own command; no command  |
// | "busy", a stop's, a tilde reply) | the unit may still be working on      | queued before it is given up for it    |
// | a stop's reply (AD0)             | the unit's streams before it ended    | a stream whose end did not come is     |
// |                                  |                                       | said not to have come                  |
//
// An answer given at once (AnsweredAtOnce) shows lost only the earlier
// commands a unit also answers at once (tilde and q texts, AD0, LA4): a unit
// at work answers those at once and the rest after its work.
//
// A held reply: when nothing has followed it for a moment, the reader asks
// the awaited command's unit the readiness probe (LA4, its reply table known
// for every unit), which goes by the routing table and is owed like any
// command, and the console says so once per doubt; where the probe could not
// tell (an LA4 is owed among them), two equivalent commands (the same command
// to the same unit, any two LA4 of a unit) give the awaited one the reply in
// doubt, one of the two still owed; a "busy" answer to the probe is asked
// again after a moment. A reader whose bound ends first is given no guess:
// the held reply is settled after it, by what comes.
//
// The list sits above the connection slots (slots.h): it reads bytes through
// them; they know nothing of it. See README.md in this folder.
#include <cstdint>
#include <string>

namespace trelwin {

// A command goes out on the slot's connection (serial: its count there): its
// reply is owed after those owed before it. Unless keepWaiting (a procedure
// that sends several commands before it reads their replies), those owed
// before it that no wait ended on are forgotten (nothing reads them now; what
// of them waits was drained before the command as stale). probe: the link's
// own question, which no reader awaits.
void OweReply(int16_t slot, const std::string& text, bool framed, uint64_t serial, bool keepWaiting,
              bool probe = false);
// The waits for what the slot owes have ended without it (a bound, a
// time-out, a Stop, a closing that did not wait): whatever of it comes is
// late. A wait for the unit that ends early (slots.h) does the same.
void RepliesNotAwaited(int16_t slot);
// How many replies the slot owes (for tests and the console's reports).
int OwedReplyCount(int16_t slot);
// A stream of the slot's own unit whose wait ended before its end came may
// still run (or start). One its reader left is its procedure's to stop; a new
// stream of the unit replaces it.
bool LateStreamOwed(int16_t slot);

// What has come from the slot, read in the form the list says: a packet in
// PacketBuffer (replies.h), or an unframed reply (a tilde reply, a q
// command's four bytes) of these characters.
struct Arrival {
    bool unframed = false;
    const uint8_t* bytes = nullptr;
    int length = 0;
};

enum class Verdict {
    ForReader,  // the reader's: it answers what the reader awaits, or nothing is owed
    Dropped,    // a late reply (or part of one), or nobody's: dropped and said; read on
    Held,       // in doubt: kept until what follows tells (SettleHeld...)
};

// The one decision: what the arrival answers. reading: a reader awaits what
// the slot owes (false: the drain before a command, where nothing is the
// reader's).
Verdict Decide(int16_t slot, const Arrival& arrival, bool reading);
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

// A reply held in doubt (any; the reader's: one whose awaited command's
// wait stands), and what the reader may do about it.
bool HoldsReply(int16_t slot);
bool ReaderHoldsReply(int16_t slot);
// The probe the reader may send now: the readiness probe of the awaited
// command's unit, where its reply can tell and none is owed unanswered
// (again after a "busy" answer); empty otherwise.
std::string ProbeToAsk(int16_t slot);
// The console's line for the probe just owed for the held reply (once per
// doubt; empty after the first).
std::string ProbeLine(int16_t slot, const std::string& probe);
// Whether the probe last sent was answered "busy" (the reader asks again
// after a moment rather than at once).
bool ProbeAnsweredBusy(int16_t slot);
// No probe can tell (its reply could be taken for the awaited one's, or
// cannotAsk: none can go), and the held reply's two commands are
// equivalent: the awaited one takes it (one of the two replies is still
// owed). True when it did, now released to the reader.
bool GiveHeldAsEquivalent(int16_t slot, bool cannotAsk);
// What was released to the reader since it last looked (a held reply that
// proved the awaited one's): a packet into PacketBuffer, or an unframed
// reply's characters into unframed (isUnframed set); true when there was one.
bool TakeReleased(int16_t slot, std::string& unframed, bool& isUnframed);

// Before a command goes out: decides what has come whole on the slot (never
// waiting): the late replies are dropped and said, a held reply is settled
// where what follows it has come; leaves a reply that has only partly come,
// or a held one, and what comes after it found nothing at hand while replies
// are still owed, for the next reader (leaveRest); returns how many bytes it
// took. What is left otherwise is no owed reply's: the caller's to drain.
int32_t DrainOwedReplies(int16_t slot, bool& leaveRest);

}  // namespace trelwin
