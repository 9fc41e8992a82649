#include "trelwin/link/reply_order.h"

#include "platform/runtime/numtext.h"
#include "trelwin/link/reply_codes.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <utility>

namespace trelwin::order {

namespace {

constexpr uint8_t kErrorStatus = 128;
// Held replies beyond this many are given up, the oldest first: a stream
// in doubt that never settles must not grow without end.
constexpr std::size_t kMostHeld = 4096;

// What a stream sends: its data packets and the end replies of AD2 and OD1.
bool StreamPacket(uint8_t s) { return DataPacket(s) || s == unitcmd::kScanEndCode || s == unitcmd::kOutputEndCode; }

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

uint8_t StatusOf(const Arrival& a) { return a.length > 0 ? a.bytes[0] : 0; }
uint8_t TypeOf(const Arrival& a) { return a.length > 1 ? a.bytes[1] : 0; }
bool IsUnframed(const Command& c) { return c.form == Form::Tilde || c.form == Form::Four; }
bool DataPacket(uint8_t s) { return s >= unitcmd::kDataCode; }

bool BusyForm(const Arrival& a) {
    if (a.unframed || a.length < 2) return false;
    const uint8_t s = StatusOf(a);
    if (s == kErrorStatus) return true;
    return TypeOf(a) == unitcmd::kTypeRefused && (s == unitcmd::kStatusReady || !unitcmd::IsReliedOnCode(s));
}

bool ReadyForm(const Arrival& a) { return !a.unframed && StatusOf(a) == unitcmd::kStatusReady && !BusyForm(a); }

bool Fits(const Command& c, const Arrival& a) {
    // A q command's reply is its four bytes; a tilde reply one character or three.
    if (a.unframed) return c.form == Form::Four ? a.length == 4 : c.form == Form::Tilde && a.length != 4 && a.bytes[0] != 0;
    if (IsUnframed(c)) return false;
    const uint8_t s = StatusOf(a);
    if (c.form == Form::Stream) return DataPacket(s) || s == c.status;
    // The readiness probe's answer may be "busy" in any of its forms.
    if (c.readiness && BusyForm(a)) return true;
    // A first byte of 128 marks an error, of whatever command.
    if (c.status != 0) return s == c.status || s == kErrorStatus;
    return !unitcmd::IsReliedOnCode(s) && !StreamPacket(s);
}

bool FitsLoosely(const Command& c, const Arrival& a) {
    return !a.unframed && c.form == Form::Packet && c.status == 0 && !c.late && !StreamPacket(StatusOf(a));
}

bool Ends(const Command& c, const Arrival& a) { return c.form != Form::Stream || StatusOf(a) == c.status; }

namespace {

std::string Printable(const std::string& text) {
    std::string out;
    for (char c : text) out += (c >= 32 && c < 127) ? c : '?';
    return out;
}

// The command as the console names its kind: a framed command's or a w or q
// text's first word, a tilde command's code (its arguments may hold the
// guard word).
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
    out.reserve(text.size());
    for (char c : text) {
        if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
        out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    while (!out.empty() && (out.back() == ' ' || out.back() == ';')) out.pop_back();
    return out;
}

}  // namespace

Command MakeCommand(const std::string& text, bool framed, std::span<const int> units) {
    Command e;
    e.name = NameOf(text, framed);
    e.text = Squeezed(text);
    e.unit = framed ? unitcmd::UnitFor(text, units) : (units.empty() ? 0 : units.front());
    if (framed) {
        e.code = unitcmd::ReplyCode(e.text);
        e.status = unitcmd::IsReliedOnCode(e.code) ? e.code : 0;
        e.stream = unitcmd::StreamStartedBy(e.text);
        e.stops = unitcmd::StreamStoppedBy(e.text);
        e.readiness = e.name == kReadinessWord;
        // AD2 and OD1 send their stream ahead of their own reply.
        e.form = e.stream != nullptr ? Form::Stream : Form::Packet;
        // The stream stop AD0 and the readiness probe are answered at once,
        // even by a unit at work; OD0 in order, as the units queue it.
        e.atOnce = e.readiness || (e.stops != nullptr && e.stops->stopCode == unitcmd::kStopCode);
    } else {
        const std::size_t b = text.find_first_not_of(' ');
        const char c = b == std::string::npos ? ' ' : text[b];
        e.form = c == 'q' ? Form::Four : Form::Tilde;
        e.atOnce = true;
        e.threeAfterA = c == '~';
    }
    return e;
}

// ---------------------------------------------------------------------------
// The ways the units may have produced what came, one thing more.

namespace {

enum St : uint8_t { Pending, Running, Done, Lost, Over };

bool Finished(uint8_t s) { return s >= Done; }

}  // namespace

// Every way one more thing can have come out of the units from one way
// they stood before it: which command it answers, and how they stand after.
// Only what the thing needs happens on the way (a command dropped only to
// let a later one answer, a stream started only where it must have been),
// so that the ways stay few.
class ReplyOrder::Explorer {
public:
    struct Core {
        std::array<uint8_t, kMostOwed> st{};
        uint8_t received = 0;
    };
    struct Out {
        Core core;
        std::size_t owner;
    };

    Explorer(const std::deque<Command>& owed, const Arrival& x, bool loose) : owed_(owed), x_(x), loose_(loose) {}

    void From(Core c) {
        Eager(c);
        Explore(c);
    }
    std::vector<Out>& Outs() { return out_; }

private:
    const std::deque<Command>& owed_;
    const Arrival& x_;
    bool loose_;
    std::vector<Out> out_;

    void Emit(Core c, std::size_t owner) {
        Eager(c);
        out_.push_back(Out{c, owner});
    }

    // A unit with nothing ahead of a stream start in its queue starts the
    // stream at once: no command it takes later finds it still queued.
    void Eager(Core& c) const {
        for (std::size_t i = 0; i < c.received; ++i) {
            if (c.st[i] != Pending || owed_[i].form != Form::Stream || owed_[i].atOnce) continue;
            bool ahead = false;
            for (std::size_t j = 0; j < i && !ahead; ++j)
                ahead = c.st[j] == Pending && owed_[j].unit == owed_[i].unit && !owed_[j].atOnce;
            if (!ahead) Start(c, i);
        }
    }

    bool Fit(const Command& e) const { return Fits(e, x_) || (loose_ && FitsLoosely(e, x_)); }
    bool Data() const { return !x_.unframed && DataPacket(StatusOf(x_)); }

    // The streams of kind k of unit u that run end (stopped, or replaced).
    void EndStreams(Core& c, int unit, const unitcmd::StreamKind* k) const {
        for (std::size_t i = 0; i < c.received; ++i)
            if (c.st[i] == Running && owed_[i].unit == unit && owed_[i].stream == k) c.st[i] = Lost;
    }
    void Start(Core& c, std::size_t i) const {
        EndStreams(c, owed_[i].unit, owed_[i].stream);
        c.st[i] = Running;
    }

    // The unit of owed_[upTo] has done, without a word, what it had queued
    // before that command (from index from on): each queued command dropped,
    // each stream start dropped or started. Then k.
    template <typename K>
    void Silently(Core c, int unit, std::size_t from, std::size_t upTo, const K& k) {
        for (std::size_t j = from; j < upTo; ++j) {
            if (c.st[j] != Pending || owed_[j].unit != unit || owed_[j].atOnce) continue;
            if (owed_[j].form == Form::Stream) {
                Core started = c;
                Start(started, j);
                Silently(started, unit, j + 1, upTo, k);
            }
            c.st[j] = Lost;
        }
        k(c);
    }

    // The queued command owed_[i], its unit's next, answers x.
    void FromQueue(Core c, std::size_t i) {
        const Command& e = owed_[i];
        if (e.form == Form::Stream) {
            if (!Fits(e, x_)) return;
            Start(c, i);
            if (Data()) return Emit(c, i);
            c.st[i] = Done;
            return Emit(c, i);
        }
        if (!Fit(e)) return;
        c.st[i] = Done;
        if (e.stops != nullptr) EndStreams(c, e.unit, e.stops);
        Emit(c, i);
    }

    // The at-once command owed_[f] is taken now and x is its answer.
    void AtOnce(const Core& before, std::size_t f) {
        const Command& e = owed_[f];
        if (!Fits(e, x_)) return;
        Core c = before;
        c.received = static_cast<uint8_t>(f + 1);
        c.st[f] = Done;
        if (e.readiness) {
            // "Ready": nothing queued before it; "busy": at work on its
            // queued command h, taken before it, what was before h done.
            if (ReadyForm(x_)) return Silently(c, e.unit, 0, f, [&](const Core& d) { Emit(d, f); });
            if (!BusyForm(x_)) return;
            for (std::size_t h = 0; h < f; ++h)
                if (c.st[h] == Pending && owed_[h].unit == e.unit && !owed_[h].atOnce && owed_[h].form != Form::Stream)
                    Silently(c, e.unit, 0, h, [&](const Core& d) { Emit(d, f); });
            return;
        }
        if (e.stops != nullptr) {
            // The unit may have come to (and started) any of its queued
            // streams before it took the stop: each way, the stop ends the
            // one that runs.
            auto stop = [&](Core d) {
                EndStreams(d, e.unit, e.stops);
                Emit(d, f);
            };
            stop(c);
            for (std::size_t j = 0; j < f; ++j)
                if (c.st[j] == Pending && owed_[j].unit == e.unit && owed_[j].stream == e.stops)
                    Silently(c, e.unit, 0, j, [&](Core d) {
                        Start(d, j);
                        stop(d);
                    });
            return;
        }
        Emit(c, f);
    }

    void Explore(const Core& c) {
        // A stream that runs sends its packets and its end.
        for (std::size_t i = 0; i < c.received; ++i) {
            if (c.st[i] != Running) continue;
            if (Data()) {
                Emit(c, i);
            } else if (!x_.unframed && Fits(owed_[i], x_)) {
                Core d = c;
                d.st[i] = Done;
                Emit(d, i);
            }
        }
        // A unit's queued command answers, those queued before it dropped.
        for (std::size_t i = 0; i < c.received; ++i)
            if (c.st[i] == Pending && !owed_[i].atOnce)
                Silently(c, owed_[i].unit, 0, i, [&](const Core& d) { FromQueue(d, i); });
        // The next command is taken.
        if (c.received >= owed_.size()) return;
        const std::size_t f = c.received;
        Core d = c;
        d.received = static_cast<uint8_t>(f + 1);
        if (owed_[f].atOnce) {
            AtOnce(c, f);
            d.st[f] = Lost;  // never answered
        } else {
            d.st[f] = Pending;
            Eager(d);
        }
        Explore(d);
    }
};

// ---------------------------------------------------------------------------

ReplyOrder::ReplyOrder() { worlds_.push_back(World{}); }

void ReplyOrder::Clear() {
    owed_.clear();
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
    for (bool loose : {false, true}) {
        for (const World& w : worlds_) {
            Explorer ex(owed_, x, loose);
            Explorer::Core c;
            c.st = w.st;
            c.received = w.received;
            ex.From(c);
            for (Explorer::Out& o : ex.Outs()) {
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
    // The common case: one command it may answer, nothing held before it.
    if (std::popcount(owners) == 1 && held_.empty()) {
        const std::size_t owner = static_cast<std::size_t>(std::countr_zero(owners));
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
        if (std::popcount(owners) != 1) {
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
        const std::size_t owner = static_cast<std::size_t>(std::countr_zero(owners));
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

std::vector<Command> ReplyOrder::GiveInDoubt() {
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
    // Where nothing can ever tell and every command it may answer is the
    // same command to the same unit, it is as much the reader's as its own
    // reply: in every way the units may have answered, the other's was lost.
    bool same = Untellable(h);
    for (const Command& c : of)
        same = same && c.form != Form::Stream && c.unit == of.front().unit && c.form == of.front().form &&
               c.text == of.front().text;
    lastShared_ = same;
    released_.push_back(Release{x.unframed, x.bytes, !same});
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
