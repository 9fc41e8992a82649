#pragma once
// The one decision of what each thing that comes from a unit connection
// answers, over the list of what it owes (owed_list.h). A unit answers its
// commands in order, so the list says whose a packet or a tilde reply is;
// what only order can tell, order tells, never the clock.
//
// What may answer what (Fits, owed_list.h): a framed command's reply carries
// the status byte its command's code gives (a refusal too, type 128 naming
// that code), or 128, which marks an error of whatever command; the
// readiness probe LA4 may be answered "busy" in any form its table gives
// (type 128 whatever the first byte, a first byte of 128); a command whose
// code the program does not rely on (LA1, CA1, OP1, ...) takes any packet of
// no relied-on code, and, while awaited, whatever comes that fits nothing
// else; a stream (AD2, OD1) takes data packets and its end code; a tilde
// command takes "A" or "N" and what follows; a q command any four bytes.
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
// | "busy" in any form, a readiness  | the unit at work answered at once     | taken by the readiness command; never  |
// | command owed                     |                                       | the reply of another                   |
// | a reply no command owed may take | nothing of anyone's order             | counted, said in one line; a data      |
// |                                  |                                       | packet goes to the reader (or with a   |
// |                                  |                                       | late stream)                           |
// | what follows a held reply: one   | the held one was the late one's       | the held one dropped as late           |
// | up to the awaited command's      |                                       |                                        |
// | what follows: one only a command | the held one was the awaited one's    | the reader gets it; the late ones      |
// | sent later can take              | (or the awaited one's was lost)       | before it are said not to have come    |
// | an answer given at once (a       | nothing of the order of the commands  | taken for its own command; no command  |
// | "busy", a stop's, a tilde reply) | the unit may still be working on      | queued before it is given up for it    |
// | a stop's reply (AD0, OD0)        | the unit's streams of its kind before | a stream whose end did not come is     |
// |                                  | it ended                              | said not to have come                  |
// | what may be another unit's       | nothing of this unit's order          | settles none of its doubts             |
//
// A held reply: when nothing has followed it for a moment, the reader asks
// the awaited command's unit the readiness probe (LA4, its reply table known
// for every unit), which goes by the routing table and is owed like any
// command, and the console says so once per doubt. Where LA4s are owed
// inside the doubt, their answers and the probe's look alike: the link asks
// one more time than there are such LA4s, one question at a time, and order
// tells (the awaited command's reply comes between the answers where the
// held one was the late one's). Where the awaited command is itself an LA4,
// no probe can tell: the same command to the same unit (equivalent) takes the
// reply in doubt, and otherwise the link asks the awaited LA4 again, whose
// answer, or the awaited one's own, the awaited one then takes. A "busy"
// answer to the probe is asked again after a moment, said once. A reader
// whose bound ends first is given no guess: the held reply is settled after
// it, by what comes.
#include "trelwin/link/owed_list.h"

#include <cstdint>
#include <string>

namespace trelwin {

enum class Verdict {
    ForReader,  // the reader's: it answers what the reader awaits, or nothing is owed
    Dropped,    // a late reply (or part of one), or nobody's: dropped (and said); read on
    Held,       // in doubt: kept until what follows tells
};

// The one decision: what the arrival answers. reading: a reader awaits what
// the slot owes (false: the drain before a command, where nothing is the
// reader's).
Verdict Decide(int16_t slot, const Arrival& arrival, bool reading);

// A reply held in doubt (any; the reader's: one whose awaited command's
// wait stands), and what the reader may do about it.
bool HoldsReply(int16_t slot);
bool ReaderHoldsReply(int16_t slot);
// The question the reader may send now for its held reply: the readiness
// probe of the awaited command's unit (or the awaited LA4 itself), where its
// answer can tell and no question is owed unanswered (again after a "busy"
// answer); empty otherwise.
std::string ProbeToAsk(int16_t slot);
// The console's line for the question just owed for the held reply (once per
// doubt; empty after the first).
std::string ProbeLine(int16_t slot, const std::string& probe);
// Whether the probe last sent was answered "busy" (the reader asks again
// after a moment rather than at once).
bool ProbeAnsweredBusy(int16_t slot);
// No question can go (cannotAsk: LA4 has no route to the unit), or none can
// tell (the awaited command is an LA4), and the held reply's two commands
// are equivalent: the awaited one takes it (one of the two replies is still
// owed). True when it did, now released to the reader.
bool GiveHeldAsEquivalent(int16_t slot, bool cannotAsk);
// The console's line, once per doubt, for a held reply no question can
// settle now (why: what keeps the link from asking); empty after the first.
std::string HeldUntoldLine(int16_t slot, const std::string& why);
// What was released to the reader since it last looked (a held reply that
// proved the awaited one's): a packet into PacketBuffer, or an unframed
// reply's characters into unframed (isUnframed set); true when there was one.
bool TakeReleased(int16_t slot, std::string& unframed, bool& isUnframed);

}  // namespace trelwin
