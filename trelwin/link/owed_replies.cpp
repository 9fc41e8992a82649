/*
 * Puts each arrival on a unit connection to that slot's order model, which decides whose it is,
 * and turns what the model finds into console lines. Decide comes first and may leave a reply
 * held. While the reader is in doubt, NextReaderStep says what to do, and ProbeSent, SayBusyOnce,
 * SayCannotAsk or GiveHeldInDoubt carry out or report that step. TakeReleased then hands over what
 * the model let go. The state lives in the model found by owed::On, apart from the shared packet
 * buffer that TakeReleased fills.
 */
#include "trelwin/link/owed_replies.h"

#include "platform/runtime/numtext.h"
#include "platform/system/clock.h"
#include "trelwin/link/console_sink.h"
#include "trelwin/link/reply_tables.h"
#include "trelwin/link/slots.h"

#include <algorithm>

namespace trelwin {

namespace {

using rt::NumText;

std::string Socket(int16_t slot) { return " : socket =" + NumText(slot); }

uint32_t Now() { return sys::clock().tickCount(); }

}  // namespace

Verdict Decide(int16_t slot, const Arrival& arrival, bool reading) {
    order::ReplyOrder* model = owed::On(slot);
    // A slot out of range has no model, so nothing is filtered and the reader gets what came.
    if (model == nullptr) return Verdict::ForReader;
    std::vector<order::Said> said;
    const order::Verdict v = model->Decide(arrival, reading, Now(), said);
    owed::Say(slot, said);
    // What answered nothing owed is said once the flood of it ends.
    bool stray = false;
    for (const order::Said& s : said) stray = stray || s.kind == order::Said::Stray;
    // Called only when this arrival was no stray itself, so a run of strays is counted up and told
    // in one line.
    if (!stray) SayStrays(slot);
    switch (v) {
    case order::Verdict::ForReader:
        return Verdict::ForReader;
    case order::Verdict::Held:
        return Verdict::Held;
    case order::Verdict::Released:
    case order::Verdict::Dropped:
        break;
    }
    return Verdict::Dropped;
}

bool HoldsReply(int16_t slot) {
    const order::ReplyOrder* model = owed::On(slot);
    return model != nullptr && model->Holds();
}

bool ReaderHoldsReply(int16_t slot) {
    const order::ReplyOrder* model = owed::On(slot);
    return model != nullptr && model->ReaderInDoubt();
}

order::ReaderStep NextReaderStep(int16_t slot, bool canAsk) {
    order::ReplyOrder* model = owed::On(slot);
    if (model == nullptr) return order::ReaderStep{};
    return model->NextStep(Now(), canAsk);
}

void ProbeSent(int16_t slot, int unit, const std::string& probe) {
    order::ReplyOrder* model = owed::On(slot);
    if (model == nullptr) return;
    // Recorded for every probe, ahead of the once-per-doubt check, so a repeated question still
    // reaches the model though it prints nothing.
    model->Asked(unit, Now());
    if (!model->FirstWordOfDoubt()) return;
    const std::vector<order::Command> of = model->DoubtCandidates();
    ConsolePrint(" The link asked the unit \"" + probe + "\": the reply of " +
                 order::ReplyOrder::CameText(model->DoubtArrival()) + " may be that of " + owed::EitherText(of) +
                 Socket(slot) + owed::UnitsOf(of));
}

void SayBusyOnce(int16_t slot, const std::string& probe) {
    order::ReplyOrder* model = owed::On(slot);
    if (model == nullptr || !model->FirstWordOfBusy()) return;
    const std::vector<order::Command> of = model->DoubtCandidates();
    ConsolePrint(" The unit answers \"" + probe + "\" busy: it is at work, and the link asks again while it holds a reply" +
                 Socket(slot) + owed::UnitsOf(of));
}

void SayCannotAsk(int16_t slot, const std::string& why) {
    order::ReplyOrder* model = owed::On(slot);
    // ProbeSent tests the same first word, so a doubt is explained by one of the two lines, not
    // both.
    if (model == nullptr || !model->FirstWordOfDoubt()) return;
    const std::vector<order::Command> of = model->DoubtCandidates();
    ConsolePrint(" A reply of " + order::ReplyOrder::CameText(model->DoubtArrival()) + " is held: it may be that of " +
                 owed::EitherText(of) + ", and " + why + "; what the unit sends next tells" + Socket(slot) +
                 owed::UnitsOf(of));
}

void GiveHeldInDoubt(int16_t slot) {
    order::ReplyOrder* model = owed::On(slot);
    if (model == nullptr || !model->ReaderInDoubt()) return;
    // Taken while the doubt still stands, since GiveInDoubt below settles it.
    const std::string came = order::ReplyOrder::CameText(model->DoubtArrival());
    std::vector<order::Said> said;
    const std::vector<order::Command> of = model->GiveInDoubt(said);
    std::string to;
    for (const order::Command& c : of)
        if (order::ReplyOrder::Awaited(c)) {
            to = owed::QuotedText(c);
            break;
        }
    ConsolePrint(" Nothing tells whose the reply of " + came + " is: it may be that of " + owed::EitherText(of) +
                 "; it goes to " + to + " in doubt" + Socket(slot) + owed::UnitsOf(of));
    // Comes after the line above, so the console reads of the doubt before what the model found in
    // settling it.
    owed::Say(slot, said);
}

// With nothing released, both out parameters keep their values; a packet sets isUnframed to false
// and leaves unframed as it was.
bool TakeReleased(int16_t slot, std::string& unframed, bool& isUnframed) {
    order::ReplyOrder* model = owed::On(slot);
    order::Release r;
    if (model == nullptr || !model->TakeRelease(r)) return false;
    isUnframed = r.unframed;
    if (r.unframed) {
        unframed.assign(r.bytes.begin(), r.bytes.end());
        return true;
    }
    // Bytes beyond the buffer are left out: with a buffer of 8192, a release of 9000 bytes gives n
    // = 8192 and loses the last 808.
    const std::size_t n = std::min<std::size_t>(r.bytes.size(), Replies.PacketBuffer.size());
    std::copy(r.bytes.begin(), r.bytes.begin() + static_cast<std::ptrdiff_t>(n), Replies.PacketBuffer.begin());
    SetResponseFromBuffer(static_cast<int>(n));
    Slots.GBR = static_cast<int32_t>(n);
    return true;
}

bool LastReplyInDoubt(int16_t slot) {
    const order::ReplyOrder* model = owed::On(slot);
    return model != nullptr && model->LastTakenInDoubt();
}

}  // namespace trelwin
