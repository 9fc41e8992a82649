#include "trelwin/link/owed_replies.h"

#include "platform/runtime/numtext.h"
#include "trelwin/link/console_sink.h"
#include "trelwin/link/reply_codes.h"
#include "trelwin/link/reply_tables.h"
#include "trelwin/link/setup_file.h"
#include "trelwin/link/read_ahead.h"
#include "trelwin/link/silence.h"
#include "trelwin/link/slots.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <deque>
#include <vector>

namespace trelwin {

namespace {

using rt::NumText;

// What a reply looks like on the wire.
enum class Form {
    Packet,  // one framed packet
    Stream,  // a stream's data packets, then its own end reply (AD2, OD1)
    Tilde,   // "A" or "N" and, after "N" (and after "A" where the command's answer has them), two more
    Four,    // four bytes, whatever they are (the q commands)
};

// How a unit answers a command: in order behind its other commands (Queued),
// at once even while it works on one of them (a tilde or q text, a stop, the
// readiness probe), or alongside the commands that follow (a stream).
enum class Lane { Queued, AtOnce, Stream };

struct Entry {
    Form form = Form::Packet;
    uint8_t status = 0;        // the code its reply carries (Packet; the end code of a Stream); 0: any
    bool threeAfterA = false;  // a tilde reply "A" brings two more characters
    bool late = false;         // no wait stands for it any more
    bool probe = false;        // the link's own question; no reader awaits it
    bool left = false;         // a stream its reader took what it wanted of and left
    uint64_t serial = 0;       // the command's count on its connection
    int unit = 0;              // the unit address its reply comes from
    std::string name;          // how the console names the command
    std::string text;          // the command as sent, blanks squeezed (equivalence)
    int before = 0;            // stream packets (or stray data) dropped ahead of it
};

// A connection that is never read would otherwise owe without end.
constexpr std::size_t kMostOwed = 1024;

std::array<std::deque<Entry>, kSlotCount> g_owed;

// A reply that may be a late command's (candidate) or the awaited one's,
// kept until what comes after it tells.
struct Held {
    bool unframed = false;
    std::vector<uint8_t> bytes;
    uint64_t candidate = 0;
    uint64_t awaited = 0;
    int unit = 0;
    bool said = false;        // the console was told the link asked
    bool askAgain = false;    // the probe was answered "busy"
};
// Each doubt holds its reply; doubts of other units, or one whose reader's
// bound ended, may stand beside the reader's.
std::array<std::deque<Held>, kSlotCount> g_held;

// What a held reply that proved the awaited one's hands the reader.
struct Released {
    bool unframed = false;
    std::vector<uint8_t> bytes;
};
std::array<std::deque<Released>, kSlotCount> g_released;

// What of the connection's doings the list has taken in: which connection it
// owes for, and up to which command a wait that ended has made the replies late.
struct Seen {
    uint64_t connection = 0;
    uint64_t lateUpTo = 0;
};
std::array<Seen, kSlotCount> g_seen;

bool ValidSlot(int16_t slot) { return slot >= 0 && slot < kSlotCount; }
std::deque<Entry>& List(int16_t slot) { return g_owed[static_cast<std::size_t>(slot)]; }
std::deque<Held>& Holds(int16_t slot) { return g_held[static_cast<std::size_t>(slot)]; }

bool DataPacket(uint8_t s) { return s >= kDataCode; }
constexpr uint8_t kErrorStatus = 128;
// What a stream sends: its data packets and the end replies of AD2 and OD1.
bool StreamPacket(uint8_t s) { return DataPacket(s) || s == kEndCode || s == kOutputEndCode; }

std::string Printable(const std::string& text) {
    std::string out;
    for (char c : text) out += (c >= 32 && c < 127) ? c : '?';
    return out;
}

// The command as the console names it: a framed command's or a w or q text's
// first word, a tilde command's code (its arguments may hold the guard word).
std::string NameOf(const std::string& text, bool framed) {
    const std::size_t b = text.find_first_not_of(' ');
    if (b == std::string::npos) return std::string();
    std::size_t e = text.find_first_of(" ;", b);
    if (!framed && text[b] == '~' && e != std::string::npos) {
        const std::size_t c = text.find_first_not_of(' ', e);
        e = c == std::string::npos ? std::string::npos : text.find(' ', c);
    }
    return Printable(text.substr(b, e == std::string::npos ? std::string::npos : e - b));
}

// The command with its blanks squeezed, upper-cased, and its closing ";"s and
// blanks off: two commands that read alike are the same command.
std::string Squeezed(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
        out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    while (!out.empty() && (out.back() == ' ' || out.back() == ';')) out.pop_back();
    return out;
}

// The unit a command's reply comes from: the one it names, else the
// connection's own (its device row).
int UnitOf(int16_t slot, const std::string& text, bool framed) {
    const int named = framed ? unitcmd::NamedUnit(text) : 0;
    if (named > 0) return named;
    return SystemSetup.DeviceTable[static_cast<std::size_t>(slot)][kDevCrs];
}

bool IsUnframed(const Entry& e) { return e.form == Form::Tilde || e.form == Form::Four; }

Lane LaneOf(const Entry& e) {
    if (e.form == Form::Stream) return Lane::Stream;
    if (IsUnframed(e) || e.name == kStopWord || e.name == kReadinessWord) return Lane::AtOnce;
    return Lane::Queued;
}

uint8_t StatusOf(const Arrival& a) { return a.length > 0 ? a.bytes[0] : 0; }
uint8_t TypeOf(const Arrival& a) { return a.length > 1 ? a.bytes[1] : 0; }

// An answer a unit gives at once, even while it works on an earlier command.
bool AnsweredAtOnce(const Arrival& a) {
    if (a.unframed) return true;
    const uint8_t s = StatusOf(a);
    return (s == kReadyCode && TypeOf(a) == kTypeRefused) || s == kStopCode;
}

// Whether a coming shows that y, owed before the command it answers (of the
// same unit), will not be answered after it.
bool ShowsLost(const Arrival& a, const Entry& y) {
    const Lane lane = LaneOf(y);
    return lane != Lane::Stream && !(AnsweredAtOnce(a) && lane == Lane::Queued);
}

// What comes can be the entry's reply (or part of it), by its code and form.
bool Fits(const Entry& e, const Arrival& a) {
    // A q command's reply is its four bytes; a tilde reply one character or three.
    if (a.unframed) return e.form == Form::Four ? a.length == 4 : e.form == Form::Tilde && a.length != 4 && a.bytes[0] != 0;
    if (IsUnframed(e)) return false;
    const uint8_t s = StatusOf(a);
    if (e.form == Form::Stream) return DataPacket(s) || s == e.status;
    // A first byte of 128 marks an error, of whatever command (the readiness
    // table gives it for LA4; a packet of a type no decoder knows is taken
    // so).
    if (e.status != 0) return s == e.status || s == kErrorStatus;
    return !KnownStatus(s) && !StreamPacket(s);
}
// An awaited command whose reply carries no relied-on code takes whatever
// comes that nothing else takes.
bool FitsLoosely(const Entry& e, const Arrival& a) {
    return !a.unframed && e.form == Form::Packet && e.status == 0 && !e.late && !StreamPacket(StatusOf(a));
}
// ... and the reply ends it.
bool Ends(const Entry& e, const Arrival& a) { return e.form != Form::Stream || StatusOf(a) == e.status; }

// Two commands whose replies are as good as each other's: the same command
// to the same unit, or any two readiness probes of a unit.
bool Equivalent(const Entry& a, const Entry& b) {
    return a.unit == b.unit && a.form == b.form && (a.text == b.text || (a.name == kReadinessWord && b.name == kReadinessWord));
}

// A unit known to work on a command long before it answers (WorkingOn)
// answers its queued commands after that one: list[i] cannot be what comes
// before the worked-on reply has.
bool Blocked(int16_t slot, std::size_t i) {
    const auto& list = List(slot);
    if (LaneOf(list[i]) != Lane::Queued) return false;
    for (std::size_t j = 0; j < i; ++j)
        if (list[j].unit == list[i].unit && WorkingOn(slot, list[j].serial)) return true;
    return false;
}

// list[i] may be what x is: it fits, and its unit may answer it now.
bool MayBe(int16_t slot, std::size_t i, const Arrival& x) { return Fits(List(slot)[i], x) && !Blocked(slot, i); }

std::size_t IndexOfSerial(int16_t slot, uint64_t serial) {
    const auto& list = List(slot);
    std::size_t i = 0;
    while (i < list.size() && list[i].serial != serial) ++i;
    return i;
}

std::string WhatText(const Entry& e) {
    if (e.form == Form::Four) return "four characters";
    if (e.form == Form::Tilde) return "a tilde reply";
    return "status" + NumText(e.status);
}

// Why the late replies before a reply that came will not come.
std::string InPlaceText(const Arrival& a) {
    if (a.unframed) return "a tilde reply came in its place";
    return "a packet of status" + NumText(a.length > 0 ? a.bytes[0] : 0) + " came in its place";
}

std::string CameText(const Arrival& a) {
    if (a.unframed) return "\"" + Printable(std::string(a.bytes, a.bytes + a.length)) + "\"";
    return "status" + NumText(StatusOf(a));
}

void SayDropped(int16_t slot, const Entry& e, const std::string& what) {
    // The link's own probe was answered as asked, and a stream left by its
    // reader ends as its procedure meant: nothing to say.
    if (e.probe || e.left) return;
    if (WorkingOn(slot, e.serial)) {
        ConsolePrint(" A reply the unit was still working on came late and was dropped : socket =" + NumText(slot) +
                     " status =" + NumText(e.status));
        return;
    }
    std::string line = " After its wait had ended, the late reply of " + e.name + " (" + what + ") was dropped";
    if (e.before > 0) line += ", with" + NumText(e.before) + " stream packet" + (e.before > 1 ? "s" : "") + " before it";
    ConsolePrint(line + " : socket =" + NumText(slot));
}

void SayLost(int16_t slot, const Entry& e, const std::string& why) {
    // A stream left by its reader had what it was read for; a unit may end
    // one of a set length without an end reply.
    if (e.probe || e.left) return;
    ConsolePrint(" The reply of " + e.name + " (" + WhatText(e) + ") did not come: " + why + " : socket =" +
                 NumText(slot));
}

// The reply of list[i] came (or will not): it is owed no more.
void Erase(int16_t slot, std::size_t i) {
    auto& list = List(slot);
    const uint64_t serial = list[i].serial;
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
    OwedReplyCame(slot, serial);
}

// The late entries of unit before list[upTo] that the coming shows lost are
// said not to have come; returns how many went.
std::size_t LoseBefore(int16_t slot, int unit, std::size_t upTo, const Arrival& a, const std::string& why,
                       const Entry* twin = nullptr) {
    auto& list = List(slot);
    std::size_t lost = 0;
    for (std::size_t i = 0; i < upTo && i < list.size();) {
        const Entry& y = list[i];
        if (!y.late || y.unit != unit || !ShowsLost(a, y) || (twin != nullptr && Equivalent(y, *twin))) {
            ++i;
            continue;
        }
        SayLost(slot, y, why);
        Erase(slot, i);
        --upTo;
        ++lost;
    }
    return lost;
}

// A stop's reply came: the streams of its unit owed before it have ended, and
// one whose end did not come never sends it.
void StreamsStopped(int16_t slot, int unit, std::size_t stopAt) {
    auto& list = List(slot);
    for (std::size_t i = 0; i < stopAt && i < list.size();) {
        if (list[i].form != Form::Stream || list[i].unit != unit) {
            ++i;
            continue;
        }
        SayLost(slot, list[i], "the unit answered AD0, sent after it");
        Erase(slot, i);
        --stopAt;
    }
}

// A stop is owed after list[i]: a stream's end that comes before it is what
// the stop asked for, not a late reply to speak of.
bool StopOwedAfter(int16_t slot, std::size_t i) {
    const auto& list = List(slot);
    for (std::size_t j = i + 1; j < list.size(); ++j)
        if (list[j].name == kStopWord && list[j].unit == list[i].unit) return true;
    return false;
}

// A stop of list[c]'s unit is owed after it and before list[a].
bool StopOwedBetween(int16_t slot, std::size_t c, std::size_t a) {
    const auto& list = List(slot);
    for (std::size_t j = c + 1; j < a && j < list.size(); ++j)
        if (list[j].name == kStopWord && list[j].unit == list[c].unit) return true;
    return false;
}

// The late list[i] took what came: dropped and said.
void TakenLate(int16_t slot, std::size_t i, const Arrival& a) {
    Entry& e = List(slot)[i];
    if (!Ends(e, a)) {
        ++e.before;
        return;
    }
    if (!(e.form == Form::Stream && StopOwedAfter(slot, i))) SayDropped(slot, e, CameText(a));
    const bool stop = !a.unframed && e.name == kStopWord;
    const int unit = e.unit;
    Erase(slot, i);
    if (stop) StreamsStopped(slot, unit, i);
}

// Whether the readiness probe's reply could be taken for one of the commands
// of the held reply's unit from after the candidate up to the awaited one: then
// the probe cannot tell.
bool ProbeCannotTell(int16_t slot, std::size_t c, std::size_t a) {
    const auto& list = List(slot);
    for (std::size_t k = c + 1; k <= a && k < list.size(); ++k)
        if (list[k].unit == list[a].unit && list[k].name == kReadinessWord) return true;
    return false;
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
    a -= LoseBefore(slot, h.unit, a, held, "the unit answered " + List(slot)[a].name + ", sent after it");
    if (List(slot)[a].late) return TakenLate(slot, a, held);
    Erase(slot, a);
    g_released[static_cast<std::size_t>(slot)].push_back(Released{h.unframed, std::move(h.bytes)});
}

// The first entry of unit, other than the one at skip, that x fits.
std::size_t FirstFitOfUnit(int16_t slot, const Arrival& x, int unit, std::size_t skip) {
    const auto& list = List(slot);
    for (std::size_t k = 0; k < list.size(); ++k)
        if (k != skip && list[k].unit == unit && MayBe(slot, k, x)) return k;
    return list.size();
}

// What x, come after the held reply, tells of it: Late, Awaited, or nothing.
enum class Told { Nothing, Late, Awaited, Gone };
Told Tell(int16_t slot, Held& h, const Arrival& x) {
    const auto& list = List(slot);
    const std::size_t c = IndexOfSerial(slot, h.candidate);
    const std::size_t a = IndexOfSerial(slot, h.awaited);
    // The awaited command is owed no more (a reconnect, the list's cap).
    if (a >= list.size()) return Told::Gone;
    if (c >= list.size()) return Told::Awaited;
    // The candidate took the held reply or never answers: x is not its.
    const std::size_t k = FirstFitOfUnit(slot, x, h.unit, c);
    if (k >= list.size()) return Told::Nothing;
    if (k > c && k <= a) {
        // A later reply up to the awaited one's: the held one was older. An
        // answer the unit gave at once says so only where the awaited one is
        // queued no later than it.
        if (k == a || !(LaneOf(list[a]) == Lane::AtOnce && LaneOf(list[k]) == Lane::Queued)) return Told::Late;
        return Told::Nothing;
    }
    if (k > a) {
        if (ShowsLost(x, list[a])) return Told::Awaited;
        // The probe answered "busy": the unit is at work; asked again later.
        if (list[k].probe) h.askAgain = true;
    }
    return Told::Nothing;
}

// Each held reply told of by x is settled, the oldest first.
void Settle(int16_t slot, const Arrival& x) {
    auto& holds = Holds(slot);
    for (std::size_t i = 0; i < holds.size();) {
        const Told told = Tell(slot, holds[i], x);
        if (told == Told::Nothing) {
            ++i;
            continue;
        }
        Held h = std::move(holds[i]);
        holds.erase(holds.begin() + static_cast<std::ptrdiff_t>(i));
        if (told == Told::Late) HeldWasLate(slot, std::move(h));
        else if (told == Told::Awaited) HeldWasAwaited(slot, std::move(h));
    }
}

// A held reply whose candidate is owed no more (given up as lost) was the
// awaited command's; one whose awaited command is owed no more goes.
void SettleOrphans(int16_t slot) {
    auto& holds = Holds(slot);
    for (std::size_t i = 0; i < holds.size();) {
        const bool awaitedOwed = IndexOfSerial(slot, holds[i].awaited) < List(slot).size();
        if (awaitedOwed && IndexOfSerial(slot, holds[i].candidate) < List(slot).size()) {
            ++i;
            continue;
        }
        Held h = std::move(holds[i]);
        holds.erase(holds.begin() + static_cast<std::ptrdiff_t>(i));
        if (awaitedOwed) HeldWasAwaited(slot, std::move(h));
    }
}

// The doubt of the reader: the held reply whose awaited command's wait
// still stands (none: nullptr).
Held* ReadersHold(int16_t slot) {
    for (Held& h : Holds(slot)) {
        const std::size_t a = IndexOfSerial(slot, h.awaited);
        if (a < List(slot).size() && !List(slot)[a].late) return &h;
    }
    return nullptr;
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
// its unit before it may be what x answers, which holds it in doubt.
Verdict ToAwaited(int16_t slot, const Arrival& x, std::size_t a) {
    auto& list = List(slot);
    const int unit = list[a].unit;
    std::size_t c = 0;
    while (c < a && !(list[c].late && list[c].unit == unit && MayBe(slot, c, x))) ++c;
    // A stream's packets are not held: a stream starts after an earlier one
    // of its unit that may still run only behind a stop, and what comes
    // before the stop's reply is the earlier one's.
    if (c < a && list[a].form == Form::Stream) {
        if (list[c].form == Form::Stream && StopOwedBetween(slot, c, a)) {
            TakenLate(slot, c, x);
            return Verdict::Dropped;
        }
    } else if (c < a) {
        // Those before the candidate are lost whoever's x is.
        const std::size_t gone = LoseBefore(slot, unit, c, x, InPlaceText(x));
        Hold(slot, x, c - gone, a - gone);
        return Verdict::Held;
    }
    a -= LoseBefore(slot, unit, a, x, InPlaceText(x));
    if (Ends(list[a], x)) {
        const bool stop = !x.unframed && list[a].name == kStopWord;
        Erase(slot, a);
        if (stop) StreamsStopped(slot, unit, a);
    }
    return Verdict::ForReader;
}

// Of equivalent stops of a unit that x may answer, the latest: its answer
// ends every stream of the unit sent before it, and the earlier stops stay
// owed, to take the other answer should it come.
std::size_t LatestTwinStop(int16_t slot, std::size_t i, const Arrival& x) {
    const auto& list = List(slot);
    if (x.unframed || list[i].name != kStopWord) return i;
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
        const std::size_t gone = LoseBefore(slot, twin.unit, t, x, InPlaceText(x), t != i ? &twin : nullptr);
        TakenLate(slot, t - gone, x);
        return true;
    }
    return false;
}

// x fits no command owed. A data packet goes with a late reply (what a
// stopped stream still sent), or to the reader; so does anything where
// nothing is awaited (a reader that reads on past its command, the drain)
// or a stream is (its reader judges what comes among its packets); anything
// else is dropped and said, never handed on.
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
    ConsolePrint(" A " + std::string(x.unframed ? "reply" : "packet") +
                 " that answers no command owed was dropped : socket =" + NumText(slot) +
                 (x.unframed ? " reply = " + CameText(x)
                             : " status =" + NumText(StatusOf(x)) + " length =" + NumText(x.length)));
    return Verdict::Dropped;
}

// The one decision, with no reply held (or after what x told of it).
Verdict Assign(int16_t slot, const Arrival& x, bool reading) {
    WorkShownOver(slot, x);
    if (reading)
        if (const std::size_t a = AwaitedFor(slot, x); a < List(slot).size()) return ToAwaited(slot, x, a);
    if (ToLate(slot, x, reading)) return Verdict::Dropped;
    return ToNobody(slot, x, reading);
}

// A command goes out without the replies owed before it being read in order:
// those no wait ended on are forgotten (their reader took what it took, or
// none was made, and what of them waits is drained before the command as
// stale), but for a stream, which is late; those whose wait ended stay owed,
// to be known when they come.
void ForgetUnawaited(int16_t slot) {
    auto& list = List(slot);
    auto heldFor = [slot](uint64_t serial) {
        for (const Held& h : Holds(slot))
            if (h.awaited == serial) return true;
        return false;
    };
    for (std::size_t i = 0; i < list.size();) {
        // A unit at work still owes its reply, whatever its reader did.
        if (list[i].late || WorkingOn(slot, list[i].serial) || heldFor(list[i].serial)) {
            ++i;
        } else if (list[i].form == Form::Stream) {
            // A stream left by its reader still sends its packets and its
            // end (a stop's reply ends it): they are its, late.
            list[i].late = true;
            list[i].left = true;
            ++i;
        } else {
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
}

// Takes in what the connection did since the list last looked: a connection
// made or gone owes nothing; a wait that ended before its reply came made
// the replies owed then late.
void Sync(int16_t slot) {
    const auto i = static_cast<std::size_t>(slot);
    Seen& seen = g_seen[i];
    if (const uint64_t connection = ConnectionNumber(slot); seen.connection != connection) {
        seen.connection = connection;
        g_owed[i].clear();
        g_held[i].clear();
        g_released[i].clear();
    }
    if (const uint64_t upTo = SentWhenAWaitLastEnded(slot); seen.lateUpTo != upTo) {
        seen.lateUpTo = upTo;
        for (Entry& e : g_owed[i])
            if (e.serial <= upTo) e.late = true;
    }
}

// A valid slot, with the list up to date.
bool Ready(int16_t slot) {
    if (!ValidSlot(slot)) return false;
    Sync(slot);
    return true;
}

// The first unframed entry owed (tilde or q), or the list's end.
std::size_t FirstUnframed(int16_t slot) {
    const auto& list = List(slot);
    std::size_t i = 0;
    while (i < list.size() && !IsUnframed(list[i])) ++i;
    return i;
}

}  // namespace

void OweReply(int16_t slot, const std::string& text, bool framed, uint64_t serial, bool keepWaiting, bool probe) {
    if (!Ready(slot)) return;
    auto& list = List(slot);
    if (!keepWaiting) ForgetUnawaited(slot);
    Entry e;
    e.serial = serial;
    e.name = NameOf(text, framed);
    e.text = Squeezed(text);
    e.unit = UnitOf(slot, text, framed);
    e.probe = probe;
    e.late = probe;
    if (framed) {
        e.status = ReplyStatusOf(text);
        // AD2 and OD1 send their stream ahead of their own reply.
        e.form = e.status == kEndCode || e.status == kOutputEndCode ? Form::Stream : Form::Packet;
    } else {
        const std::size_t b = text.find_first_not_of(' ');
        const char c = b == std::string::npos ? ' ' : text[b];
        e.form = c == 'q' ? Form::Four : Form::Tilde;
        e.threeAfterA = c == '~';
    }
    // A new stream of the unit replaces one its reader left: the unit ends
    // the old one to start it, as the procedures that leave one rely on.
    if (e.form == Form::Stream)
        std::erase_if(list, [&e](const Entry& y) { return y.left && y.unit == e.unit; });
    list.push_back(std::move(e));
    while (list.size() > kMostOwed) list.pop_front();
}

void RepliesNotAwaited(int16_t slot) {
    if (!Ready(slot)) return;
    for (Entry& e : List(slot)) e.late = true;
}

int OwedReplyCount(int16_t slot) { return Ready(slot) ? static_cast<int>(List(slot).size()) : 0; }

bool LateStreamOwed(int16_t slot) {
    if (!Ready(slot)) return false;
    const int own = SystemSetup.DeviceTable[static_cast<std::size_t>(slot)][kDevCrs];
    for (const Entry& e : List(slot))
        if (e.form == Form::Stream && e.status == kEndCode && e.late && !e.left && e.unit == own) return true;
    return false;
}

Verdict Decide(int16_t slot, const Arrival& arrival, bool reading) {
    if (!Ready(slot)) return Verdict::ForReader;
    auto& released = g_released[static_cast<std::size_t>(slot)];
    const std::size_t before = released.size();
    Settle(slot, arrival);
    const Verdict v = List(slot).empty() ? Verdict::ForReader : Assign(slot, arrival, reading);
    SettleOrphans(slot);
    // The held reply the arrival proved the reader's comes first.
    if (v == Verdict::ForReader && released.size() > before) {
        released.push_back(Released{arrival.unframed, std::vector<uint8_t>(arrival.bytes, arrival.bytes + arrival.length)});
        return Verdict::Dropped;
    }
    return v;
}

// A framed command owed may take what starts so: by its code (the code and
// a packet type), or, one whose code is not relied on, by a whole sane head.
bool StartsAPacketOwed(int16_t slot, const uint8_t* head, int n) {
    if (n < 2 || !IsPacketType(head[1])) return false;
    const Arrival start{false, head, n};
    const int length = n >= 4 ? head[2] * 256 + head[3] : 0;
    for (const Entry& e : List(slot)) {
        if (IsUnframed(e) || !Fits(e, start)) continue;
        if (e.status != 0 || (length >= 4 && length <= kPacketBufferSize)) return true;
    }
    return false;
}

int UnframedLength(int16_t slot, const uint8_t* head, int n) {
    if (!Ready(slot) || n < 1) return 0;
    const auto& list = List(slot);
    if (FirstUnframed(slot) >= list.size()) return 0;
    // What starts as a packet that a framed command owed takes is that packet.
    if (StartsAPacketOwed(slot, head, n)) return 0;
    const uint8_t first = head[0];
    const bool tildeStart = first == 'A' || first == 'N';
    for (std::size_t i = 0; i < list.size(); ++i) {
        const Entry& e = list[i];
        if (e.form == Form::Tilde) {
            if (tildeStart) return first == 'N' || e.threeAfterA ? 3 : 1;
            // An awaited tilde reply may be any printable character.
            if (!e.late && first >= 32 && first < 127) return 1;
        }
        if (e.form != Form::Four) continue;
        // Four bytes, whatever they are: a late q reply takes them only
        // where no later reply owed may start so.
        bool later = false;
        for (std::size_t j = i + 1; j < list.size() && e.late; ++j)
            later = later || list[j].form == Form::Four || (list[j].form == Form::Tilde && tildeStart);
        if (!later) return 4;
    }
    return 0;
}

int HeadBytesWanted(int16_t slot, uint8_t first) {
    if (!Ready(slot) || FirstUnframed(slot) >= List(slot).size()) return 1;
    const uint8_t b[1] = {first};
    const Arrival start{false, b, 1};
    int want = 1;
    for (const Entry& e : List(slot)) {
        if (IsUnframed(e) || !Fits(e, start)) continue;
        // A tilde reply starts so: it may be all there is.
        if (e.status == 0 && (first == 'A' || first == 'N')) continue;
        want = std::max(want, e.status != 0 ? 2 : 4);
    }
    return want;
}

bool HeadMayBeOwed(int16_t slot, uint8_t status) {
    if (!Ready(slot)) return true;
    const auto& list = List(slot);
    if (list.empty() || DataPacket(status)) return true;
    const uint8_t bytes[2] = {status, 0};
    const Arrival head{false, bytes, 2};
    for (const Entry& e : list)
        if (Fits(e, head) || FitsLoosely(e, head)) return true;
    // A stream's reader judges what comes among its packets.
    for (const Entry& e : list)
        if (!e.late) return e.form == Form::Stream;
    return false;
}

void ReplyCameShort(int16_t slot, uint8_t status) {
    if (!Ready(slot)) return;
    const uint8_t bytes[2] = {status, 0};
    const Arrival head{false, bytes, 2};
    auto& list = List(slot);
    for (std::size_t i = 0; i < list.size(); ++i)
        if (Fits(list[i], head) && Ends(list[i], head)) return Erase(slot, i);
}

bool HoldsReply(int16_t slot) { return Ready(slot) && !Holds(slot).empty(); }

bool ReaderHoldsReply(int16_t slot) { return Ready(slot) && ReadersHold(slot) != nullptr; }

std::string ProbeToAsk(int16_t slot) {
    const Held* h = Ready(slot) ? ReadersHold(slot) : nullptr;
    if (h == nullptr) return std::string();
    const auto& list = List(slot);
    const std::size_t c = IndexOfSerial(slot, h->candidate);
    const std::size_t a = IndexOfSerial(slot, h->awaited);
    if (c >= list.size() || a >= list.size() || ProbeCannotTell(slot, c, a)) return std::string();
    // One probe at a time: one unanswered may yet be answered.
    for (std::size_t k = a + 1; k < list.size(); ++k)
        if (list[k].probe && list[k].unit == h->unit) return std::string();
    if (h->said && !h->askAgain) return std::string();
    return ReadinessProbeText(h->unit);
}

std::string ProbeLine(int16_t slot, const std::string& probe) {
    Held* h = Ready(slot) ? ReadersHold(slot) : nullptr;
    if (h == nullptr) return std::string();
    h->askAgain = false;
    if (h->said) return std::string();
    h->said = true;
    const auto& list = List(slot);
    const std::size_t c = IndexOfSerial(slot, h->candidate);
    const std::size_t a = IndexOfSerial(slot, h->awaited);
    if (c >= list.size() || a >= list.size()) return std::string();
    return " The link asked the unit \"" + probe + "\": the reply of " + CameText(HeldArrival(*h)) + " may be " +
           list[a].name + "'s or the late " + list[c].name + "'s : socket =" + NumText(slot);
}

bool ProbeAnsweredBusy(int16_t slot) {
    const Held* h = Ready(slot) ? ReadersHold(slot) : nullptr;
    return h != nullptr && h->askAgain;
}

bool GiveHeldAsEquivalent(int16_t slot, bool cannotAsk) {
    Held* h = Ready(slot) ? ReadersHold(slot) : nullptr;
    if (h == nullptr) return false;
    auto& list = List(slot);
    const std::size_t c = IndexOfSerial(slot, h->candidate);
    const std::size_t a = IndexOfSerial(slot, h->awaited);
    if (c >= list.size() || a >= list.size() || !Equivalent(list[c], list[a])) return false;
    if (!cannotAsk && !ProbeCannotTell(slot, c, a)) return false;
    Released r{h->unframed, std::move(h->bytes)};
    auto& holds = Holds(slot);
    for (std::size_t i = 0; i < holds.size(); ++i)
        if (&holds[i] == h) {
            holds.erase(holds.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
    Erase(slot, a);
    g_released[static_cast<std::size_t>(slot)].push_back(std::move(r));
    return true;
}

bool TakeReleased(int16_t slot, std::string& unframed, bool& isUnframed) {
    if (!Ready(slot)) return false;
    auto& released = g_released[static_cast<std::size_t>(slot)];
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

int32_t DrainOwedReplies(int16_t slot, bool& leaveRest) {
    leaveRest = false;
    if (!Ready(slot)) return 0;
    ForgetUnawaited(slot);
    // What no reader took is stale now.
    g_released[static_cast<std::size_t>(slot)].clear();
    int32_t taken = 0;
    std::vector<uint8_t> bytes(kPacketBufferSize);
    while (!List(slot).empty()) {
        const int32_t n = PeekAtHand(slot, bytes.data(), 4);
        // Nothing at hand is stale: what comes from here on, even before
        // the caller's drain looks, is what the replies still owed send.
        if (n == 0) {
            leaveRest = true;
            break;
        }
        if (const int need = UnframedLength(slot, bytes.data(), n); need > 0) {
            if (n < need) {
                leaveRest = true;
                break;
            }
            if (Decide(slot, Arrival{true, bytes.data(), need}, false) == Verdict::ForReader) break;
            DropAtHand(slot, need);
            taken += need;
            continue;
        }
        if (n < 4) {
            leaveRest = true;
            break;
        }
        const int total = bytes[2] * 256 + bytes[3];
        // No packet's length: stale bytes, the caller's to drain.
        if (total < 4 || bytes[2] >= 128) break;
        const int whole = std::min(total, kPacketBufferSize);
        if (PeekAtHand(slot, nullptr, total) < total) {
            // The rest of an owed reply is on its way: the next reader reads it.
            leaveRest = HeadMayBeOwed(slot, bytes[0]);
            break;
        }
        PeekAtHand(slot, bytes.data(), whole);
        if (Decide(slot, Arrival{false, bytes.data(), whole}, false) == Verdict::ForReader) break;
        DropAtHand(slot, total);
        taken += total;
    }
    // A reply kept in doubt is settled by what comes after it: the next reader's.
    if (HoldsReply(slot)) leaveRest = true;
    return taken;
}

}  // namespace trelwin
