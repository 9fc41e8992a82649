#include "trelwin/link/owed_replies.h"

#include "platform/runtime/numtext.h"
#include "trelwin/link/console_sink.h"
#include "trelwin/link/reply_codes.h"
#include "trelwin/link/reply_tables.h"
#include "trelwin/link/silence.h"
#include "trelwin/link/slots.h"

#include <algorithm>

namespace trelwin {

namespace {

using namespace owed;
using rt::NumText;

// The coming last decided answered no command owed (counted, said later).
bool g_stray = false;

// A unit known to work on a command long before it answers (WorkingOn)
// answers its queued commands after that one: list[i] cannot be what comes
// before the worked-on reply has.
bool Blocked(int16_t slot, std::size_t i) {
    const auto& list = List(slot);
    if (list[i].lane != Lane::Queued) return false;
    for (std::size_t j = 0; j < i; ++j)
        if (list[j].unit == list[i].unit && WorkingOn(slot, list[j].serial)) return true;
    return false;
}

bool BusyAnswer(int16_t slot, const Arrival& x);

// list[i] may be what x is: it fits, and its unit may answer it now. A
// readiness command is answered "busy" by type 128 only where the packet is
// no refusal of another command owed.
bool MayBe(int16_t slot, std::size_t i, const Arrival& x) {
    const Entry& e = List(slot)[i];
    if (!Fits(e, x) || Blocked(slot, i)) return false;
    return !(e.readiness && StatusOf(x) != e.status && BusyForm(x) && !BusyAnswer(slot, x));
}

// Whether a coming shows that y, owed before the command it answers (of the
// same unit), will not be answered after it.
bool ShowsLost(const Arrival& a, const Entry& y) {
    return y.lane != Lane::Stream && !(AnsweredAtOnce(a) && y.lane == Lane::Queued);
}

// Why the late replies before a reply that came will not come.
std::string InPlaceText(const Arrival& a) {
    if (a.unframed) return "a tilde reply came in its place";
    return "a packet of status" + NumText(StatusOf(a)) + " came in its place";
}

// The late entries of unit before list[upTo] that the coming shows lost are
// said not to have come (why: the reason's words, made only when one is);
// returns how many went.
template <typename Why>
std::size_t LoseBefore(int16_t slot, int unit, std::size_t upTo, const Arrival& a, const Why& why,
                       const Entry* twin = nullptr) {
    auto& list = List(slot);
    // A command whose reply may be one held in doubt is not lost yet.
    auto held = [slot](uint64_t serial) {
        for (const Held& h : Holds(slot))
            if (h.candidate == serial) return true;
        return false;
    };
    std::size_t lost = 0;
    for (std::size_t i = 0; i < upTo && i < list.size();) {
        const Entry& y = list[i];
        if (!y.late || y.unit != unit || !ShowsLost(a, y) || (twin != nullptr && Equivalent(y, *twin)) ||
            held(y.serial)) {
            ++i;
            continue;
        }
        SayLost(slot, y, why());
        Erase(slot, i);
        --upTo;
        ++lost;
    }
    return lost;
}

// A stop's reply came: the streams of its kind and unit owed before it have
// ended, and one whose end did not come never sends it.
void StreamsStopped(int16_t slot, const Entry& stop, std::size_t stopAt) {
    auto& list = List(slot);
    const std::string why = "the unit answered " + stop.name + ", sent after it";
    for (std::size_t i = 0; i < stopAt && i < list.size();) {
        if (list[i].stream != stop.stops || list[i].unit != stop.unit) {
            ++i;
            continue;
        }
        SayLost(slot, list[i], why);
        Erase(slot, i);
        --stopAt;
    }
}

// The stop of list[c]'s stream is owed after it (and before list[upTo]): a
// stream's end that comes before it is what the stop asked for, not a late
// reply to speak of.
bool StopOwedAfter(int16_t slot, std::size_t c, std::size_t upTo) {
    const auto& list = List(slot);
    for (std::size_t j = c + 1; j < upTo && j < list.size(); ++j)
        if (list[j].stops != nullptr && list[j].stops == list[c].stream && list[j].unit == list[c].unit) return true;
    return false;
}

// The entry took what came: its reply came, and a stop's ends its streams.
void Answered(int16_t slot, std::size_t i) {
    const Entry e = List(slot)[i];
    Erase(slot, i);
    if (e.stops != nullptr) StreamsStopped(slot, e, i);
}

// The late list[i] took what came: dropped and said.
void TakenLate(int16_t slot, std::size_t i, const Arrival& a) {
    Entry& e = List(slot)[i];
    if (!Ends(e, a)) {
        ++e.before;
        return;
    }
    if (!(e.form == Form::Stream && StopOwedAfter(slot, i, List(slot).size()))) SayDropped(slot, e, CameText(a));
    Answered(slot, i);
}

// The first readiness command of unit owed after list[a].
std::size_t ReadinessAfter(int16_t slot, int unit, std::size_t a) {
    const auto& list = List(slot);
    std::size_t k = a + 1;
    while (k < list.size() && !(list[k].readiness && list[k].unit == unit)) ++k;
    return k;
}

// The readiness commands of unit owed strictly between list[c] and list[a]:
// their answers look like the probe's.
int ReadinessBetween(int16_t slot, std::size_t c, std::size_t a) {
    const auto& list = List(slot);
    int n = 0;
    for (std::size_t k = c + 1; k < a && k < list.size(); ++k)
        if (list[k].readiness && list[k].unit == list[a].unit) ++n;
    return n;
}

// x is "busy": in a form the readiness table gives, and no refusal of a
// command owed (type 128 naming its code), which is that command's.
bool BusyAnswer(int16_t slot, const Arrival& x) {
    if (!BusyForm(x)) return false;
    if (StatusOf(x) == unitcmd::kTypeRefused || StatusOf(x) == kReadyCode) return true;
    for (const Entry& e : List(slot))
        if (!e.readiness && !IsUnframed(e) && e.code == StatusOf(x)) return false;
    return true;
}

// The first readiness command that a "busy" x may answer; the list's end
// when x is no "busy" or none may.
std::size_t BusyTaker(int16_t slot, const Arrival& x) {
    const auto& list = List(slot);
    if (!BusyAnswer(slot, x)) return list.size();
    for (std::size_t k = 0; k < list.size(); ++k)
        if (list[k].readiness && MayBe(slot, k, x)) return k;
    return list.size();
}

void Hold(int16_t slot, const Arrival& x, std::size_t c, std::size_t a) {
    const auto& list = List(slot);
    Held h;
    h.unframed = x.unframed;
    h.bytes.assign(x.bytes, x.bytes + x.length);
    h.candidate = list[c].serial;
    h.awaited = list[a].serial;
    h.unit = list[a].unit;
    Holds(slot).push_back(std::move(h));
}

Arrival HeldArrival(const Held& h) {
    return Arrival{h.unframed, h.bytes.data(), static_cast<int>(h.bytes.size())};
}

// The held reply was the candidate's: dropped as its late reply.
void HeldWasLate(int16_t slot, Held h) {
    const std::size_t c = IndexOfSerial(slot, h.candidate);
    if (c < List(slot).size()) TakenLate(slot, c, HeldArrival(h));
}

// The held reply was the awaited command's: the late ones before it that it
// shows lost will not come; the reader gets it, or, its wait ended too, it is
// dropped as that command's late reply.
void HeldWasAwaited(int16_t slot, Held h) {
    const Arrival held = HeldArrival(h);
    std::size_t a = IndexOfSerial(slot, h.awaited);
    if (a >= List(slot).size()) return;
    const std::string name = List(slot)[a].name;
    a -= LoseBefore(slot, h.unit, a, held, [&name] { return "the unit answered " + name + ", sent after it"; });
    if (List(slot)[a].late) return TakenLate(slot, a, held);
    Erase(slot, a);
    ReleasedTo(slot).push_back(Released{h.unframed, std::move(h.bytes)});
}

// The first entry of unit, other than the one at skip, that x may be.
std::size_t FirstFitOfUnit(int16_t slot, const Arrival& x, int unit, std::size_t skip) {
    const auto& list = List(slot);
    for (std::size_t k = 0; k < list.size(); ++k)
        if (k != skip && list[k].unit == unit && MayBe(slot, k, x)) return k;
    return list.size();
}

// The reader's hold (whose awaited command's wait still stands), or nullptr.
Held* ReadersHold(int16_t slot) {
    for (Held& h : Holds(slot)) {
        const std::size_t a = IndexOfSerial(slot, h.awaited);
        if (a < List(slot).size() && !List(slot)[a].late) return &h;
    }
    return nullptr;
}

std::size_t AwaitedFor(int16_t slot, const Arrival& x);

// The unit of the command x goes to, as Assign gives it (0: none's): a
// readiness command's for "busy", the awaited one's, else the first late one
// it may be.
int OwnerUnit(int16_t slot, const Arrival& x, bool reading) {
    const auto& list = List(slot);
    if (const std::size_t k = BusyTaker(slot, x); k < list.size()) {
        for (std::size_t a = k; reading && a < list.size(); ++a)
            if (list[a].readiness && !list[a].late && MayBe(slot, a, x)) return list[a].unit;
        return list[k].unit;
    }
    if (reading)
        if (const std::size_t a = AwaitedFor(slot, x); a < list.size()) return list[a].unit;
    for (std::size_t i = 0; i < list.size(); ++i)
        if ((list[i].late || !reading) && MayBe(slot, i, x)) return list[i].unit;
    return 0;
}

// A reply is held that may be list's entry of that serial, as its candidate.
bool HeldFor(int16_t slot, uint64_t serial) {
    for (const Held& h : Holds(slot))
        if (h.candidate == serial) return true;
    return false;
}

// What x, come after the held reply, tells of it. Consumed: x was one of the
// answers counted while LA4s owed inside the doubt and the probe look alike
// (it answered the probe); ConsumedAwaited: and it settled the doubt.
// Reasked: x answers the awaited LA4 the link asked again, or that LA4
// itself: the held reply was the late one's, and x the awaited one's.
enum class Told { Nothing, Late, Awaited, Consumed, ConsumedAwaited, Reasked };

Told Tell(int16_t slot, Held& h, const Arrival& x, int owner) {
    auto& list = List(slot);
    const std::size_t c = IndexOfSerial(slot, h.candidate);
    const std::size_t a = IndexOfSerial(slot, h.awaited);
    // The awaited command is owed no more (an equivalent took a reply in its
    // place, a reconnect, the list's cap): the held reply was the candidate's.
    if (a >= list.size()) return Told::Late;
    if (c >= list.size()) return Told::Awaited;
    // One packet settles one thing: what goes to another unit's command
    // tells nothing of this unit's order.
    if (owner != h.unit) return Told::Nothing;
    // "Busy" is an answer given at once: nothing of the order. Where it
    // answers the probe, the unit is at work: asked again after a moment.
    if (const std::size_t k = BusyTaker(slot, x); k < list.size() || BusyAnswer(slot, x)) {
        // Two readiness commands in doubt: "busy" answers come in the order
        // they went, so a second one is the awaited one's.
        if (list[c].readiness && list[a].readiness && MayBe(slot, a, x)) return Told::Late;
        // A readiness command sent after the awaited one answers at once:
        // the awaited one, answered at once too, was answered before it.
        if (k < list.size() && k > a && list[k].unit == h.unit && list[a].lane == Lane::AtOnce) return Told::Awaited;
        auto atWork = [&](const Entry& probe) {
            h.askAgain = true;
            if (!h.busySaid) {
                h.busySaid = true;
                ConsolePrint(" The unit answers \"" + probe.text + " ;\" busy: it is at work, and the link asks again while it holds a reply : socket =" +
                             NumText(slot) + " (unit" + NumText(h.unit) + ")");
            }
        };
        if (k < list.size() && k > a && list[k].probe && list[k].unit == h.unit) atWork(list[k]);
        // Order gives "busy" to an LA4 owed inside the doubt, which may have
        // been lost: it and the probe look alike, so it is the probe's, one
        // of the answers counted, and the link asks again. Only an awaited
        // command answered at once would have come between two such
        // answers; a queued one waits for the work.
        if (k < list.size() && k > c && k < a && list[k].unit == h.unit && !list[a].readiness && !list[a].late) {
            const std::size_t p = ReadinessAfter(slot, h.unit, a);
            if (p < list.size() && list[p].probe) {
                atWork(list[p]);
                TakenLate(slot, p, x);
                if (list[a].lane != Lane::AtOnce) return Told::Consumed;
                return ++h.readyAnswers > ReadinessBetween(slot, c, a) ? Told::ConsumedAwaited : Told::Consumed;
            }
        }
        return Told::Nothing;
    }
    const Entry& awaited = list[a];
    if (awaited.readiness && h.reasked && !awaited.late && MayBe(slot, a, x)) return Told::Reasked;
    const std::size_t k = FirstFitOfUnit(slot, x, h.unit, c);
    if (k >= list.size()) return Told::Nothing;
    if (k > c && k <= a) {
        // A readiness answer taken by an LA4 owed inside the doubt looks like
        // the probe's: counted, and the held reply was the awaited one's once
        // more such answers have come than those LA4s could give (the
        // awaited reply would come between them were the held one the late
        // one's).
        if (list[k].readiness && !awaited.readiness && !awaited.late) {
            const std::size_t p = ReadinessAfter(slot, h.unit, a);
            if (p < list.size()) {
                TakenLate(slot, p, x);
                return ++h.readyAnswers > ReadinessBetween(slot, c, a) ? Told::ConsumedAwaited : Told::Consumed;
            }
        }
        // The held one's awaited command's wait has ended, and x may be the
        // reply of a command awaited now: it tells nothing yet, unless a
        // question the unit has not answered went between the two (x, in
        // order, comes before its answer, and so before the later reply).
        if (awaited.late)
            for (std::size_t j = a + 1; j < list.size(); ++j)
                if (!list[j].late && MayBe(slot, j, x) && ReadinessAfter(slot, h.unit, a) >= j) return Told::Nothing;
        // A later reply up to the awaited one's: the held one was older. An
        // answer the unit gave at once says so only where the awaited one is
        // queued no later than it.
        if (k == a || !(awaited.lane == Lane::AtOnce && list[k].lane == Lane::Queued)) return Told::Late;
        return Told::Nothing;
    }
    // A later reply shows the awaited one answered or lost; answered, where a
    // reply held after this one may be its: that one is told first.
    if (k > a && ShowsLost(x, awaited) && !HeldFor(slot, h.awaited)) return Told::Awaited;
    return Told::Nothing;
}

// Each held reply x tells of is settled, the oldest first. True when x was
// taken in the telling (an answer of the probe, counted).
bool Settle(int16_t slot, const Arrival& x, bool reading) {
    auto& holds = Holds(slot);
    if (holds.empty()) return false;
    const int owner = OwnerUnit(slot, x, reading);
    for (std::size_t i = 0; i < holds.size();) {
        const Told told = Tell(slot, holds[i], x, owner);
        if (told == Told::Nothing) {
            ++i;
            continue;
        }
        if (told == Told::Consumed) return true;
        Held h = std::move(holds[i]);
        holds.erase(holds.begin() + static_cast<std::ptrdiff_t>(i));
        if (told == Told::Reasked) {
            const uint64_t awaited = h.awaited;
            HeldWasLate(slot, std::move(h));
            if (const std::size_t a = IndexOfSerial(slot, awaited); a < List(slot).size()) Erase(slot, a);
            ReleasedTo(slot).push_back(Released{x.unframed, std::vector<uint8_t>(x.bytes, x.bytes + x.length)});
            return true;
        }
        if (told == Told::Late) HeldWasLate(slot, std::move(h));
        else if (told == Told::Awaited || told == Told::ConsumedAwaited) HeldWasAwaited(slot, std::move(h));
        if (told == Told::ConsumedAwaited) return true;
    }
    return false;
}

// A held reply whose candidate is owed no more (its reply came, or it was
// given up as lost) was the awaited command's; one whose awaited command is
// owed no more, the candidate's.
void SettleOrphans(int16_t slot) {
    auto& holds = Holds(slot);
    for (std::size_t i = 0; i < holds.size();) {
        const bool awaitedOwed = IndexOfSerial(slot, holds[i].awaited) < List(slot).size();
        const bool candidateOwed = IndexOfSerial(slot, holds[i].candidate) < List(slot).size();
        if (awaitedOwed && candidateOwed) {
            ++i;
            continue;
        }
        Held h = std::move(holds[i]);
        holds.erase(holds.begin() + static_cast<std::ptrdiff_t>(i));
        if (awaitedOwed) HeldWasAwaited(slot, std::move(h));
        else if (candidateOwed) HeldWasLate(slot, std::move(h));
        // Either may have settled another: look again from the first.
        i = 0;
    }
}

// A reply in order that only a command queued behind a unit's long work can
// take shows that work over: the unit answers its later commands, so the
// command it was taken to work on was answered or never will be.
void WorkShownOver(int16_t slot, const Arrival& x) {
    if (AnsweredAtOnce(x)) return;
    auto& list = List(slot);
    for (std::size_t i = 0; i < list.size(); ++i)
        if (MayBe(slot, i, x) || FitsLoosely(list[i], x)) return;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (!Fits(list[i], x) || !Blocked(slot, i)) continue;
        for (std::size_t w = 0; w < i; ++w)
            if (list[w].unit == list[i].unit && WorkingOn(slot, list[w].serial)) {
                SayLost(slot, list[w], "the unit answered " + list[i].name + ", sent after it");
                return Erase(slot, w);
            }
    }
}

// The awaited command x may answer: the first no wait has ended on that it
// may be; failing that, where no late command may take it, the first awaited
// one whose code is not relied on. None: the list's end.
std::size_t AwaitedFor(int16_t slot, const Arrival& x) {
    const auto& list = List(slot);
    for (std::size_t i = 0; i < list.size(); ++i)
        if (!list[i].late && MayBe(slot, i, x)) return i;
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].late && MayBe(slot, i, x)) return list.size();
    for (std::size_t i = 0; i < list.size(); ++i)
        if (FitsLoosely(list[i], x)) return i;
    return list.size();
}

// x may answer the awaited list[a]: the reader's, unless a late command of
// its unit before it may be what x answers, which holds it in doubt ("busy"
// only a late readiness command's).
Verdict ToAwaited(int16_t slot, const Arrival& x, std::size_t a, bool busy = false) {
    auto& list = List(slot);
    const int unit = list[a].unit;
    // In the order the unit answers, a reply already held stands for the
    // first command it may be: the next one may be x's.
    std::size_t c = 0;
    while (c < a && !(list[c].late && list[c].unit == unit && (!busy || list[c].readiness) && MayBe(slot, c, x) &&
                      !HeldFor(slot, list[c].serial)))
        ++c;
    // A stream's packets are not held: a stream starts after an earlier one
    // of its unit that may still run only behind that one's stop, and what
    // comes before the stop's reply is the earlier one's.
    if (c < a && list[a].form == Form::Stream) {
        if (list[c].form == Form::Stream && StopOwedAfter(slot, c, a)) {
            TakenLate(slot, c, x);
            return Verdict::Dropped;
        }
    } else if (c < a) {
        // Those before the candidate are lost whoever's x is.
        const std::size_t gone = LoseBefore(slot, unit, c, x, [&x] { return InPlaceText(x); });
        Hold(slot, x, c - gone, a - gone);
        return Verdict::Held;
    }
    a -= LoseBefore(slot, unit, a, x, [&x] { return InPlaceText(x); });
    if (Ends(list[a], x)) Answered(slot, a);
    return Verdict::ForReader;
}

// Of equivalent stops of a unit that x may answer, the latest: its answer
// ends every stream of the unit sent before it, and the earlier stops stay
// owed, to take the other answer should it come.
std::size_t LatestTwinStop(int16_t slot, std::size_t i, const Arrival& x) {
    const auto& list = List(slot);
    if (x.unframed || list[i].stops == nullptr || list[i].lane != Lane::AtOnce) return i;
    std::size_t last = i;
    for (std::size_t j = i + 1; j < list.size(); ++j)
        if (list[j].late && Equivalent(list[i], list[j]) && MayBe(slot, j, x)) last = j;
    return last;
}

// A late command's x is, when one may be: dropped and said.
bool ToLate(int16_t slot, const Arrival& x, bool reading) {
    auto& list = List(slot);
    for (std::size_t i = 0; i < list.size(); ++i) {
        if ((!list[i].late && reading) || !MayBe(slot, i, x)) continue;
        const std::size_t t = LatestTwinStop(slot, i, x);
        const Entry twin = list[t];
        const std::size_t gone = LoseBefore(slot, twin.unit, t, x, [&x] { return InPlaceText(x); }, t != i ? &twin : nullptr);
        TakenLate(slot, t - gone, x);
        return true;
    }
    return false;
}

// x fits no command owed. A data packet goes with a late reply (what a
// stopped stream still sent), or to the reader; so does anything where
// nothing is awaited (a reader that reads on past its command, the drain)
// or a stream is (its reader judges what comes among its packets); anything
// else is dropped and counted, never handed on.
Verdict ToNobody(int16_t slot, const Arrival& x, bool reading) {
    auto& list = List(slot);
    const Entry* awaited = nullptr;
    for (const Entry& e : list)
        if (!e.late && reading && awaited == nullptr) awaited = &e;
    if (!x.unframed && DataPacket(StatusOf(x))) {
        for (Entry& e : list)
            if (e.late || !reading) {
                ++e.before;
                return Verdict::Dropped;
            }
        return Verdict::ForReader;
    }
    if (awaited == nullptr || awaited->form == Form::Stream) return Verdict::ForReader;
    CountStray(slot, x);
    g_stray = true;
    return Verdict::Dropped;
}

// The one decision, with no reply held (or after what x told of it).
Verdict Assign(int16_t slot, const Arrival& x, bool reading) {
    WorkShownOver(slot, x);
    // "Busy" goes to the readiness command it answers, never to another
    // command as its reply.
    if (const std::size_t k = BusyTaker(slot, x); k < List(slot).size()) {
        // An awaited readiness command takes it, in doubt with the late ones
        // before it; without one, the first late one.
        const auto& list = List(slot);
        std::size_t a = k;
        while (reading && a < list.size() && !(list[a].readiness && !list[a].late && MayBe(slot, a, x))) ++a;
        if (reading && a < list.size()) return ToAwaited(slot, x, a, true);
        TakenLate(slot, k, x);
        return Verdict::Dropped;
    }
    if (reading)
        if (const std::size_t a = AwaitedFor(slot, x); a < List(slot).size()) return ToAwaited(slot, x, a);
    if (ToLate(slot, x, reading)) return Verdict::Dropped;
    return ToNobody(slot, x, reading);
}

// The held reply's candidate and awaited command, when both are still owed.
bool Pair(int16_t slot, const Held& h, std::size_t& c, std::size_t& a) {
    c = IndexOfSerial(slot, h.candidate);
    a = IndexOfSerial(slot, h.awaited);
    return c < List(slot).size() && a < List(slot).size();
}

}  // namespace

Verdict Decide(int16_t slot, const Arrival& arrival, bool reading) {
    if (!Ready(slot)) return Verdict::ForReader;
    auto& released = ReleasedTo(slot);
    const std::size_t before = released.size();
    g_stray = false;
    Verdict v = Verdict::Dropped;
    if (!Settle(slot, arrival, reading)) v = List(slot).empty() ? Verdict::ForReader : Assign(slot, arrival, reading);
    SettleOrphans(slot);
    // What answered nothing owed is said once the flood of it ends.
    if (!g_stray) SayStrays(slot);
    // The held reply the arrival proved the reader's comes first.
    if (v == Verdict::ForReader && released.size() > before) {
        released.push_back(Released{arrival.unframed, std::vector<uint8_t>(arrival.bytes, arrival.bytes + arrival.length)});
        return Verdict::Dropped;
    }
    return v;
}

bool HoldsReply(int16_t slot) { return Ready(slot) && !Holds(slot).empty(); }

bool ReaderHoldsReply(int16_t slot) { return Ready(slot) && ReadersHold(slot) != nullptr; }

std::string ProbeToAsk(int16_t slot) {
    const Held* h = Ready(slot) ? ReadersHold(slot) : nullptr;
    std::size_t c = 0, a = 0;
    if (h == nullptr || !Pair(slot, *h, c, a)) return std::string();
    const auto& list = List(slot);
    // One question at a time: one unanswered may yet be answered.
    if (ReadinessAfter(slot, h->unit, a) < list.size()) return std::string();
    // The awaited LA4's own answer and the probe's look alike: the link asks
    // the awaited LA4 itself again, once.
    if (list[a].readiness) return h->reasked ? std::string() : list[a].text + " ;";
    // Inside the doubt LA4s are owed: a question for each answer order needs.
    const bool counting = ReadinessBetween(slot, c, a) > 0;
    if (h->said && !h->askAgain && !counting) return std::string();
    return ReadinessProbeText(h->unit);
}

std::string ProbeLine(int16_t slot, const std::string& probe) {
    Held* h = Ready(slot) ? ReadersHold(slot) : nullptr;
    std::size_t c = 0, a = 0;
    if (h == nullptr || !Pair(slot, *h, c, a)) return std::string();
    h->askAgain = false;
    if (List(slot)[a].readiness) h->reasked = true;
    if (h->said) return std::string();
    h->said = true;
    const auto& list = List(slot);
    return " The link asked the unit \"" + probe + "\": the reply of " + CameText(HeldArrival(*h)) + " may be that of " +
           SentText(list[a]) + " or of the late " + SentText(list[c]) + " : socket =" + NumText(slot) + " (unit" +
           NumText(h->unit) + ")";
}

bool ProbeAnsweredBusy(int16_t slot) {
    const Held* h = Ready(slot) ? ReadersHold(slot) : nullptr;
    return h != nullptr && h->askAgain;
}

bool GiveHeldAsEquivalent(int16_t slot, bool cannotAsk) {
    Held* h = Ready(slot) ? ReadersHold(slot) : nullptr;
    std::size_t c = 0, a = 0;
    if (h == nullptr || !Pair(slot, *h, c, a)) return false;
    auto& list = List(slot);
    if (!Equivalent(list[c], list[a]) || !(cannotAsk || list[a].readiness)) return false;
    Released r{h->unframed, std::move(h->bytes)};
    auto& holds = Holds(slot);
    for (std::size_t i = 0; i < holds.size(); ++i)
        if (&holds[i] == h) {
            holds.erase(holds.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
    // The reply still to come, if one is, comes where the later one's would:
    // that one stays owed, late, and the earlier goes.
    list[a].late = true;
    Erase(slot, c);
    ReleasedTo(slot).push_back(std::move(r));
    return true;
}

std::string HeldUntoldLine(int16_t slot, const std::string& why) {
    Held* h = Ready(slot) ? ReadersHold(slot) : nullptr;
    std::size_t c = 0, a = 0;
    if (h == nullptr || h->said || !Pair(slot, *h, c, a)) return std::string();
    h->said = true;
    const auto& list = List(slot);
    return " A reply of " + CameText(HeldArrival(*h)) + " is held: it may be that of " + SentText(list[a]) +
           " or of the late " + SentText(list[c]) + ", and " + why + "; what the unit sends next tells : socket =" +
           NumText(slot) + " (unit" + NumText(h->unit) + ")";
}

bool TakeReleased(int16_t slot, std::string& unframed, bool& isUnframed) {
    if (!Ready(slot)) return false;
    auto& released = ReleasedTo(slot);
    if (released.empty()) return false;
    Released r = std::move(released.front());
    released.pop_front();
    isUnframed = r.unframed;
    if (r.unframed) {
        unframed.assign(r.bytes.begin(), r.bytes.end());
        return true;
    }
    const std::size_t n = std::min<std::size_t>(r.bytes.size(), Replies.PacketBuffer.size());
    std::copy(r.bytes.begin(), r.bytes.begin() + static_cast<std::ptrdiff_t>(n), Replies.PacketBuffer.begin());
    SetResponseFromBuffer(static_cast<int>(n));
    Slots.GBR = static_cast<int32_t>(n);
    return true;
}

}  // namespace trelwin
