#pragma once
// The one decision of what each thing that comes from a unit connection
// answers, over the model of its units' order (reply_order.h, owed_list.h),
// and the reader's part in a doubt: what it asks, and when it takes a reply
// in doubt. Order tells, never the clock: the clock only says when to ask,
// and when nothing more will tell.
#include "trelwin/link/owed_list.h"

#include <cstdint>
#include <string>

namespace trelwin {

enum class Verdict {
    ForReader,  // the reader's: it answers what the reader awaits, or nothing is owed
    Dropped,    // a late reply (or part of one), an answer to the link's own
                // question, or nobody's: dropped (and said); or what the
                // reader is to take from those released (TakeReleased): read on
    Held,       // in doubt: kept until what follows tells
};

// The one decision: what the arrival answers. reading: a reader awaits what
// the slot owes (false: the drain before a command, where nothing is the
// reader's).
Verdict Decide(int16_t slot, const Arrival& arrival, bool reading);

// A reply held in doubt (any; the reader's: one that may answer a command
// whose wait stands).
bool HoldsReply(int16_t slot);
bool ReaderHoldsReply(int16_t slot);
// What the reader in doubt does now (canAsk: the probe goes by TCP).
order::ReaderStep NextReaderStep(int16_t slot, bool canAsk);
// The reader sent the probe NextReaderStep asked for: the console is told,
// once per doubt, what it asks about.
void ProbeSent(int16_t slot, int unit, const std::string& probe);
// "Busy" answered the question: the console is told once per doubt.
void SayBusyOnce(int16_t slot, const std::string& probe);
// No question can go (why), once per doubt: the console is told.
void SayCannotAsk(int16_t slot, const std::string& why);
// Nothing can tell: the reader's held reply goes to it in doubt, said.
void GiveHeldInDoubt(int16_t slot);
// What was released to the reader since it last looked: a packet into
// PacketBuffer, or an unframed reply's characters into unframed (isUnframed
// set); true when there was one.
bool TakeReleased(int16_t slot, std::string& unframed, bool& isUnframed);
// The reply the reader took last was given in doubt.
bool LastReplyInDoubt(int16_t slot);

}  // namespace trelwin
