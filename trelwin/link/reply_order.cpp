#include "trelwin/link/reply_order.h"

#include "platform/runtime/numtext.h"
#include "trelwin/link/reply_codes.h"

#include <algorithm>
#include <bit>
#include <utility>

namespace trelwin::order {

namespace {

// Held replies beyond this many are given up, the oldest first: a stream
// in doubt that never settles must not grow without end.
constexpr std::size_t kMostHeld = 4096;

uint64_t Bit(std::size_t i) { return uint64_t{1} << i; }

Said Told(Said::Kind kind, const Command& c, std::string came = std::string()) {
    Said s;
    s.kind = kind;
    s.command = c;
    s.came = std::move(came);
    return s;
}

Said StraySaid(const Arrival& x) {
    Said s = Told(Said::Stray, Command{}, ReplyOrder::CameText(x));
    s.unframed = x.unframed;
    s.status = StatusOf(x);
    s.length = x.length;
    return s;
}

ReaderStep Step(ReaderStep::Kind kind, uint32_t ms = 0) {
    ReaderStep r;
    r.kind = kind;
    r.ms = ms;
    return r;
}

}  // namespace

// ---------------------------------------------------------------------------

ReplyOrder::ReplyOrder() { worlds_.push_back(World{}); }

void ReplyOrder::Clear() {
    owed_.clear();
    asked_ = false;
    worlds_.assign(1, World{});
    held_.clear();
    released_.clear();
    doubt_ = Doubt{};
}

void ReplyOrder::EraseIndex(std::size_t i) {
    const uint64_t low = Bit(i) - 1;
    for (World& w : worlds_) {
        std::copy(w.st.begin() + static_cast<std::ptrdiff_t>(i) + 1, w.st.end(), w.st.begin() + static_cast<std::ptrdiff_t>(i));
        w.st.back() = Pending;
        if (i < w.received) --w.received;
        for (uint64_t& m : w.held) m = (m & low) | ((m >> 1) & ~low);
    }
    owed_.erase(owed_.begin() + static_cast<std::ptrdiff_t>(i));
}

bool ReplyOrder::AllIn(std::size_t i, uint8_t s) const {
    for (const World& w : worlds_)
        if (i >= w.received || w.st[i] != s) return false;
    return true;
}

uint64_t ReplyOrder::OwnersOf(std::size_t h) const {
    uint64_t m = 0;
    for (const World& w : worlds_) m |= w.held[h];
    return m;
}

bool ReplyOrder::Referenced(std::size_t i) const {
    for (const World& w : worlds_)
        for (uint64_t m : w.held)
            if (m & Bit(i)) return true;
    return false;
}

void ReplyOrder::DropOldest(std::vector<Said>& said) {
    // What is held that may be the oldest's goes with it: nothing can tell it now.
    for (std::size_t h = 0; h < held_.size();) {
        if ((OwnersOf(h) & 1) == 0) {
            ++h;
            continue;
        }
        if (!held_[h].given) {
            const Arrival x = ArrivalOf(held_[h]);
            said.push_back(StraySaid(x));
        }
        Forget(h);
    }
    said.push_back(Told(Said::Finished, owed_.front()));
    EraseIndex(0);
    Merge();
}

void ReplyOrder::Owe(Command c, std::vector<Said>& said) {
    // A new stream of the unit ends one its reader left: the unit ends the
    // old one to start it, as the procedures that leave one rely on.
    if (c.form == Form::Stream)
        for (std::size_t i = owed_.size(); i-- > 0;)
            if (owed_[i].unread && owed_[i].form == Form::Stream && owed_[i].unit == c.unit && !Referenced(i)) {
                said.push_back(Told(Said::Finished, owed_[i]));
                EraseIndex(i);
                Merge();
            }
    while (owed_.size() >= kMostOwed) DropOldest(said);
    owed_.push_back(std::move(c));
}

void ReplyOrder::LateUpTo(uint64_t serial) {
    for (Command& c : owed_)
        if (c.serial <= serial) c.late = true;
}

void ReplyOrder::AllLate() {
    for (Command& c : owed_) c.late = true;
}

void ReplyOrder::Unread() {
    for (Command& c : owed_)
        if (Awaited(c)) {
            c.late = true;
            c.unread = true;
        }
    released_.clear();
}

// ---------------------------------------------------------------------------

void ReplyOrder::Merge() {
    // Ways that stand alike from here on are one way: a command answered in
    // one and dropped in the other is over in both. A queued command taken
    // last and left waiting is as good as one not taken yet.
    const std::size_t n = owed_.size();
    for (World& w : worlds_)
        while (w.received > 0 && w.st[w.received - 1] == Pending && !owed_[w.received - 1].atOnce) --w.received;
    if (worlds_.size() < 2) return;
    std::vector<World> merged;
    merged.reserve(worlds_.size());
    for (World& w : worlds_) {
        World* same = nullptr;
        for (World& m : merged) {
            if (m.received != w.received) continue;
            bool alike = true;
            for (std::size_t i = 0; i < n && alike; ++i)
                alike = m.st[i] == w.st[i] || (i < m.received && Finished(m.st[i]) && Finished(w.st[i]));
            if (alike) {
                same = &m;
                break;
            }
        }
        if (same == nullptr) {
            merged.push_back(std::move(w));
            continue;
        }
        for (std::size_t i = 0; i < n; ++i)
            if (same->st[i] != w.st[i]) same->st[i] = Over;
        for (std::size_t h = 0; h < same->held.size(); ++h) same->held[h] |= w.held[h];
    }
    worlds_ = std::move(merged);
}

std::size_t ReplyOrder::SameAwaited(uint64_t owners) const {
    // Commands that are the same command to the same unit, one of them
    // awaited: whichever sent it, it is the reader's, and as its own would
    // be, where every one of them is awaited, or where each is answered at
    // once with what cannot differ from one to the next (a readiness probe
    // of a unit with no work that may be owed says "ready" each time).
    // Else a late one's reply may be a refusal or "busy" where the reader's
    // own says otherwise.
    const Command* first = nullptr;
    std::size_t awaited = kNone;
    bool allAwaited = true;
    for (std::size_t i = 0; i < owed_.size(); ++i) {
        if ((owners & Bit(i)) == 0) continue;
        const Command& c = owed_[i];
        if (Awaited(c)) {
            if (awaited == kNone) awaited = i;
        } else {
            allAwaited = false;
        }
        if (first == nullptr) first = &c;
        else if (c.unit != first->unit || c.form != first->form || c.text != first->text) return kNone;
    }
    if (first == nullptr || awaited == kNone || allAwaited) return awaited;
    if (!first->atOnce || first->form != Form::Packet) return kNone;
    if (first->readiness && WorkMayBeOwed(first->unit)) return kNone;
    return awaited;
}

bool ReplyOrder::MayBeReaders(std::size_t h) const {
    const uint64_t m = OwnersOf(h);
    for (std::size_t i = 0; i < owed_.size(); ++i)
        if ((m & Bit(i)) && Awaited(owed_[i])) return true;
    return false;
}

bool ReplyOrder::Untellable(std::size_t h) const {
    // One way left, and in it the thing may be more than one command's:
    // nothing that comes can split one way.
    return worlds_.size() == 1 && std::popcount(worlds_.front().held[h]) > 1;
}

std::size_t ReplyOrder::ReaderHeld() const {
    for (std::size_t h = 0; h < held_.size(); ++h)
        if (!held_[h].given && MayBeReaders(h)) return h;
    return held_.size();
}

std::string ReplyOrder::InPlaceText(const Arrival& x, std::size_t cause) const {
    if (cause < owed_.size()) return "the unit answered " + owed_[cause].name + ", sent after it";
    if (x.unframed) return "a tilde reply came in its place";
    return "a packet of status" + rt::NumText(StatusOf(x)) + " came in its place";
}

std::string ReplyOrder::CameText(const Arrival& a) {
    if (a.unframed) {
        std::string out = "\"";
        for (int i = 0; i < a.length; ++i)
            out += (a.bytes[i] >= 32 && a.bytes[i] < 127) ? static_cast<char>(a.bytes[i]) : '?';
        return out + "\"";
    }
    return "status" + rt::NumText(StatusOf(a));
}

Arrival ReplyOrder::ArrivalOf(const Held& h) {
    return Arrival{h.unframed, h.bytes.data(), static_cast<int>(h.bytes.size())};
}

void ReplyOrder::NoteAnswer(std::size_t owner, const Arrival& x) {
    const Command& e = owed_[owner];
    if (!e.probe || !e.readiness || doubt_.heldId == 0 || e.serial <= doubt_.since) return;
    doubt_.busy = BusyForm(x);
    doubt_.busyUnit = doubt_.busy ? e.unit : 0;
    if (!doubt_.busy && std::find(doubt_.done.begin(), doubt_.done.end(), e.unit) == doubt_.done.end())
        doubt_.done.push_back(e.unit);
}

// x answers owed_[owner]: said and given as its command is. inOrder: no
// release waits before it; given: it went to a reader in doubt already.
ReplyOrder::Outcome ReplyOrder::Settle(std::size_t owner, const Arrival& x, bool reading, bool inOrder,
                                       const Held* given, std::vector<Said>& said) {
    Command& e = owed_[owner];
    NoteAnswer(owner, x);
    if (given != nullptr) {
        if (e.serial != given->givenTo) {
            const std::size_t to = [&] {
                std::size_t i = 0;
                while (i < owed_.size() && owed_[i].serial != given->givenTo) ++i;
                return i;
            }();
            Said s = Told(Said::Revealed, e, CameText(x));
            if (to < owed_.size()) s.other = owed_[to];
            said.push_back(std::move(s));
        }
        return Outcome::Dropped;
    }
    if (Awaited(e) && reading) return inOrder ? Outcome::Reader : Outcome::Release;
    if (e.probe || e.unread) return Outcome::Dropped;
    if (!Ends(e, x)) {
        ++e.before;
        return Outcome::Dropped;
    }
    // A stream's end that comes before the stop sent after it is what the
    // stop asked for, not a late reply to speak of.
    bool stopAfter = false;
    if (e.form == Form::Stream)
        for (std::size_t j = owner + 1; j < owed_.size(); ++j)
            stopAfter = stopAfter || (owed_[j].stops == e.stream && owed_[j].unit == e.unit);
    if (!stopAfter) said.push_back(Told(Said::Dropped, e, CameText(x)));
    return Outcome::Dropped;
}

void ReplyOrder::Compact(const Arrival& x, std::size_t owner, std::vector<Said>& said) {
    for (std::size_t i = 0; i < owed_.size();) {
        bool over = true;
        for (const World& w : worlds_) over = over && i < w.received && Finished(w.st[i]);
        if (!over || Referenced(i)) {
            ++i;
            continue;
        }
        const Command& e = owed_[i];
        if (AllIn(i, Lost) && !e.probe && !e.unread) {
            const bool after = owner < owed_.size() && owed_[owner].serial > e.serial;
            Said lost = Told(Said::Lost, e);
            lost.why = InPlaceText(x, after ? owner : kNone);
            said.push_back(std::move(lost));
        }
        said.push_back(Told(Said::Finished, e));
        if (owner != kNone && owner < owed_.size()) {
            if (owner == i) owner = kNone;
            else if (owner > i) --owner;
        }
        EraseIndex(i);
    }
    Merge();
}

Verdict ReplyOrder::Decide(const Arrival& x, bool reading, uint32_t now, std::vector<Said>& said) {
    doubt_.lastCame = now;
    if (owed_.empty()) {
        lastInDoubt_ = false;
        return Verdict::ForReader;
    }
    // Every way the units stood, one thing more; failing any, a command
    // awaited whose code is not relied on takes what nothing else takes.
    std::vector<World> next;
    std::vector<Way> ways;
    for (bool loose : {false, true}) {
        for (const World& w : worlds_) {
            Core c;
            c.st = w.st;
            c.received = w.received;
            ways.clear();
            WaysOneMore(owed_, x, loose, c, ways);
            for (Way& o : ways) {
                World v;
                v.st = o.core.st;
                v.received = o.core.received;
                v.held = w.held;
                v.held.push_back(Bit(o.owner));
                next.push_back(std::move(v));
            }
        }
        if (!next.empty() || !reading) break;
    }
    if (next.empty()) return Nobody(x, reading, said);
    worlds_ = std::move(next);
    Merge();
    const std::size_t mine = held_.size();
    const uint64_t owners = OwnersOf(mine);
    // The common case: one command it may answer (or only commands a reader
    // awaits that are the same command), nothing held before it.
    const std::size_t same = reading ? SameAwaited(owners) : kNone;
    if (held_.empty() && (std::popcount(owners) == 1 || same != kNone)) {
        const std::size_t owner = same != kNone ? same : static_cast<std::size_t>(std::countr_zero(owners));
        for (World& w : worlds_) w.held.pop_back();
        const Outcome o = Settle(owner, x, reading, true, nullptr, said);
        Compact(x, owner, said);
        if (o == Outcome::Reader) {
            lastInDoubt_ = false;
            return Verdict::ForReader;
        }
        if (o == Outcome::Release) {
            released_.push_back(Release{x.unframed, std::vector<uint8_t>(x.bytes, x.bytes + x.length), false});
            return Verdict::Released;
        }
        return Verdict::Dropped;
    }
    Held h;
    h.unframed = x.unframed;
    h.bytes.assign(x.bytes, x.bytes + x.length);
    h.id = ++heldCount_;
    h.at = now;
    h.lastSerial = owed_.back().serial;
    held_.push_back(std::move(h));
    const std::size_t releasedBefore = released_.size();
    std::size_t owner = kNone;
    if (std::popcount(owners) == 1) owner = static_cast<std::size_t>(std::countr_zero(owners));
    Resolve(reading, said);
    Compact(x, owner, said);
    while (held_.size() > kMostHeld) GiveUpOldest(said);
    if (released_.size() > releasedBefore) return Verdict::Released;
    for (const Held& k : held_)
        if (k.id == heldCount_) return Verdict::Held;
    return Verdict::Dropped;
}

// What fits no command owed in any way. A data packet goes with a late
// stream (what a stopped stream still sent), or to the reader; so does
// anything where nothing is awaited (a reader that reads on past its
// command) or a stream is (its reader judges what comes among its
// packets), and, in the drain, what is the drain's to throw away;
// anything else is dropped and counted, never handed on.
Verdict ReplyOrder::Nobody(const Arrival& x, bool reading, std::vector<Said>& said) {
    const Command* awaited = nullptr;
    for (const Command& e : owed_)
        if (reading && Awaited(e) && awaited == nullptr) awaited = &e;
    if (!x.unframed && DataPacket(StatusOf(x))) {
        for (Command& e : owed_)
            if (!Awaited(e) || !reading) {
                ++e.before;
                return Verdict::Dropped;
            }
        return Verdict::ForReader;
    }
    if (!reading || awaited == nullptr || awaited->form == Form::Stream) return Verdict::ForReader;
    said.push_back(StraySaid(x));
    return Verdict::Dropped;
}

void ReplyOrder::Resolve(bool reading, std::vector<Said>& said) {
    bool readersBefore = false;  // an earlier held thing may be the reader's: the reader's own wait behind it
    for (std::size_t h = 0; h < held_.size();) {
        const uint64_t owners = OwnersOf(h);
        const bool given = held_[h].given;
        const std::size_t same = reading && !given ? SameAwaited(owners) : kNone;
        if (std::popcount(owners) != 1 && same == kNone) {
            if (Untellable(h) && (given || !MayBeReaders(h))) {
                if (!given) {
                    // Only late commands may have sent it, and nothing can tell which.
                    Said s = Told(Said::DroppedEither, Command{}, CameText(ArrivalOf(held_[h])));
                    for (std::size_t i = 0; i < owed_.size(); ++i)
                        if (owners & Bit(i)) s.either.push_back(owed_[i]);
                    s.command = s.either.front();
                    said.push_back(std::move(s));
                }
                Forget(h);
                continue;
            }
            readersBefore = readersBefore || (!given && MayBeReaders(h));
            ++h;
            continue;
        }
        const std::size_t owner = same != kNone ? same : static_cast<std::size_t>(std::countr_zero(owners));
        if (readersBefore && !given && Awaited(owed_[owner]) && reading) {
            ++h;
            continue;
        }
        Held x = std::move(held_[h]);
        Forget(h);
        const Outcome o = Settle(owner, ArrivalOf(x), reading, false, x.given ? &x : nullptr, said);
        if (o == Outcome::Release || o == Outcome::Reader)
            released_.push_back(Release{x.unframed, std::move(x.bytes), false});
    }
}

void ReplyOrder::Forget(std::size_t h) {
    held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(h));
    for (World& w : worlds_) w.held.erase(w.held.begin() + static_cast<std::ptrdiff_t>(h));
    Merge();
}

void ReplyOrder::GiveUpOldest(std::vector<Said>& said) {
    const Arrival x = ArrivalOf(held_.front());
    if (!held_.front().given)
        said.push_back(StraySaid(x));
    Forget(0);
}

// ---------------------------------------------------------------------------
// The reader in doubt.

bool ReplyOrder::ReaderInDoubt() const { return ReaderHeld() < held_.size(); }

std::vector<Command> ReplyOrder::DoubtCandidates() const {
    std::vector<Command> out;
    const std::size_t h = ReaderHeld();
    if (h >= held_.size()) return out;
    const uint64_t m = OwnersOf(h);
    for (std::size_t i = 0; i < owed_.size(); ++i)
        if (m & Bit(i)) out.push_back(owed_[i]);
    return out;
}

Arrival ReplyOrder::DoubtArrival() const {
    const std::size_t h = ReaderHeld();
    return h < held_.size() ? ArrivalOf(held_[h]) : Arrival{};
}

void ReplyOrder::FollowDoubt() {
    const std::size_t h = ReaderHeld();
    const uint64_t id = h < held_.size() ? held_[h].id : 0;
    if (id == doubt_.heldId) return;
    const uint32_t lastCame = doubt_.lastCame;
    doubt_ = Doubt{};
    doubt_.heldId = id;
    doubt_.lastCame = lastCame;
    if (h < held_.size()) doubt_.since = held_[h].lastSerial;
}

bool ReplyOrder::QuestionOwed() const {
    for (std::size_t i = 0; i < owed_.size(); ++i) {
        if (!owed_[i].probe || !owed_[i].readiness || owed_[i].serial <= doubt_.since) continue;
        for (const World& w : worlds_)
            if (i >= w.received || !Finished(w.st[i])) return true;
    }
    return false;
}

ReaderStep ReplyOrder::NextStep(uint32_t now, bool canAsk) {
    FollowDoubt();
    const std::size_t h = ReaderHeld();
    if (h >= held_.size()) return ReaderStep{};
    if (Untellable(h)) return Step(ReaderStep::GiveInDoubt);
    const uint32_t quiet = now - doubt_.lastCame;
    const uint32_t look = doubt_.busy ? kLookAgainMs : kLookMs;
    if (quiet < look) return Step(ReaderStep::Look, look - quiet);
    // Questions go no faster than a busy unit is asked again, from one doubt
    // to the next: an answer that may itself be in doubt does not make the
    // link ask on and on.
    if (asked_ && now - lastAskedAt_ < kLookAgainMs) return Step(ReaderStep::Look, kLookAgainMs - (now - lastAskedAt_));
    if (QuestionOwed()) {
        const uint32_t since = now - doubt_.askedAt;
        if (since < kSettleMs) return Step(ReaderStep::Look, kSettleMs - since);
        // A question never answered: its unit is asked no more in this doubt.
        if (std::find(doubt_.done.begin(), doubt_.done.end(), doubt_.lastAsked) == doubt_.done.end())
            doubt_.done.push_back(doubt_.lastAsked);
    } else if (canAsk) {
        // The units whose commands the thing may answer, the awaited one's
        // first, where a queued command of theirs may still be answered: the
        // probe's answer tells whether it was (a unit at work says "busy",
        // and a queued reply comes before "ready").
        std::vector<int> units;
        const uint64_t m = OwnersOf(h);
        for (int pass = 0; pass < 2; ++pass)
            for (std::size_t i = 0; i < owed_.size(); ++i)
                if ((m & Bit(i)) && (pass == 1 || Awaited(owed_[i])) &&
                    std::find(units.begin(), units.end(), owed_[i].unit) == units.end() && WorkMayBeOwed(owed_[i].unit))
                    units.push_back(owed_[i].unit);
        for (int u : units) {
            if (std::find(doubt_.done.begin(), doubt_.done.end(), u) != doubt_.done.end()) continue;
            if (doubt_.busy ? u != doubt_.busyUnit
                            : std::find(doubt_.asked.begin(), doubt_.asked.end(), u) != doubt_.asked.end())
                continue;
            ReaderStep ask = Step(ReaderStep::Ask);
            ask.unit = u;
            ask.text = ReadinessProbeText(u);
            ask.again = doubt_.busy;
            return ask;
        }
    }
    // Nothing to ask: what may still come may tell, while the connection
    // speaks: a queued reply may take the unit's work; an answer given at
    // once comes at once or not at all.
    const uint32_t settle = WorkMayBeOwed(0) || StreamMayRun() ? kSettleMs : 2 * kLookMs;
    if (quiet < settle) return Step(ReaderStep::Look, settle - quiet);
    return Step(ReaderStep::GiveInDoubt);
}

bool ReplyOrder::WorkMayBeOwed(int unit) const {
    for (std::size_t i = 0; i < owed_.size(); ++i) {
        const Command& e = owed_[i];
        if (e.atOnce || e.probe || e.form == Form::Stream || (unit != 0 && e.unit != unit)) continue;
        for (const World& w : worlds_)
            if (i >= w.received || w.st[i] == Pending) return true;
    }
    return false;
}

bool ReplyOrder::StreamMayRun() const {
    for (std::size_t i = 0; i < owed_.size(); ++i) {
        if (owed_[i].form != Form::Stream) continue;
        for (const World& w : worlds_)
            if (i >= w.received || w.st[i] == Pending || w.st[i] == Running) return true;
    }
    return false;
}

void ReplyOrder::Asked(int unit, uint32_t now) {
    FollowDoubt();
    asked_ = true;
    lastAskedAt_ = now;
    doubt_.asked.push_back(unit);
    doubt_.lastAsked = unit;
    doubt_.askedAt = now;
    doubt_.lastCame = now;
    doubt_.busy = false;
}

bool ReplyOrder::FirstWordOfDoubt() {
    FollowDoubt();
    if (doubt_.said) return false;
    doubt_.said = true;
    return true;
}

bool ReplyOrder::FirstWordOfBusy() {
    FollowDoubt();
    if (doubt_.busySaid) return false;
    doubt_.busySaid = true;
    return true;
}

std::vector<Command> ReplyOrder::GiveInDoubt(std::vector<Said>& said) {
    std::vector<Command> of = DoubtCandidates();
    const std::size_t h = ReaderHeld();
    if (h >= held_.size()) return of;
    Held& x = held_[h];
    x.given = true;
    for (const Command& c : of)
        if (Awaited(c)) {
            x.givenTo = c.serial;
            break;
        }
    released_.push_back(Release{x.unframed, x.bytes, true});
    // What was known and waited behind it goes now, in order.
    Resolve(true, said);
    return of;
}

bool ReplyOrder::TakeRelease(Release& r) {
    if (released_.empty()) return false;
    r = std::move(released_.front());
    released_.pop_front();
    lastInDoubt_ = r.inDoubt;
    return true;
}

bool ReplyOrder::StreamMayRun(int unit, const unitcmd::StreamKind* kind) const {
    for (std::size_t i = 0; i < owed_.size(); ++i) {
        const Command& e = owed_[i];
        if (e.stream != kind || e.unit != unit || e.unread || Awaited(e)) continue;
        for (const World& w : worlds_)
            if (i >= w.received || w.st[i] == Pending || w.st[i] == Running) return true;
    }
    return false;
}

}  // namespace trelwin::order
