// Whose a reply is, over every short sequence of commands, every way the
// units may answer each and every wait's end, against an oracle that knows
// only the units' order: the link's model of that order (reply_order.h),
// driven as the link drives it, on a model clock, against simulated units
// (sim/unit/order_units.h) that tag what they send for the test alone.
//
// The oracle explains what the link saw (the commands it sent, its own
// questions and stops among them, how much it had read before each, and the
// untagged things in the order they came) in every way the units could have
// produced it, by brute force over the units' behaviours: commands taken in
// the order sent; each unit's queued commands answered in order, once or
// never, a later one waiting while the unit works on an earlier; an at-once
// command (LA4, AD0, the unframed texts) answered as it is taken or never,
// LA4 "busy" while its unit has a queued command taken before it still to
// answer, "ready" else; a stream start, when its turn comes (before the unit
// takes another command: starting is no work), starts its stream (ending
// its unit's earlier one of its kind), or is refused, or never starts; a
// stream's data packets, then its end, while it runs, and nothing once it
// ended; AD0 ending the scan that runs as it is taken, OD0 the output that
// runs at its turn, their answers lost or not. What fits a command is the
// link's own table (order::Fits). A thing is tellable when every
// explanation of what had come by the moment the link decided it gives it
// one command.
//
// What the link must do, for each case:
//   a. a reader takes as its own only its command's things, or a thing of a
//      command of the same text whose own reply is of the same kind (success,
//      refusal, busy, data, end) or never came;
//   b. a tellable thing goes to its command: to its reader, or dropped as its
//      late reply;
//   c. an untellable thing is never handed to a reader as its own (but where
//      every command it may answer reads as the reader's, and so, by a, it
//      is as good as its own): given in doubt (naming its command among
//      those it may answer), kept, or dropped without naming a wrong command;
//   d. no reply is said not to have come that came;
//   e. no wait goes past its bound and the look after it; without a bound no
//      doubt outlasts the last thing to come by more than the settling time
//      and the look, unless a question is owed;
//   f. a question or a stop goes only where a doubt stands: the held thing
//      may answer more than one command, or an earlier stream may still run
//      in some explanation.
//
// The link is driven as it drives the model: the drain before each command
// (Unread, then each thing at hand decided with no reader), the stops
// before a stream start where a stream may still run and the table routes
// them, the command owed and sent, then its reader: each thing decided for
// it, and while in doubt with nothing new the model's next step (look, ask
// the readiness question where the table routes it, give in doubt, or,
// where its bound would end a look, give in doubt just before it); a wait
// that ends early makes what was sent late. The test then drains what still
// comes. What each case covers, and the knobs that walk more or replay one
// case, are said at the test below.
#include "trelwin/link/reply_order.h"

#include "common/unit_commands.h"
#include "sim/unit/order_units.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace trelwin {
namespace {

using order::Arrival;
using order::ReplyOrder;
using order::Said;
using order::Verdict;
using Fate = sim::OrderUnits::Fate;

constexpr int kOwnUnit = 111;
constexpr int kOtherUnit = 115;
constexpr uint32_t kBoundMs = 400;
// A wait without a bound: the operator presses Stop this long after the
// command went, late enough for a doubt to settle inside it.
constexpr uint32_t kStopAfterMs = order::kSettleMs + 500;
// Work one shorter than the bound, and one slower than every wait.
constexpr uint32_t kShortWorkMs = kBoundMs - 100;
constexpr uint32_t kLongWorkMs = kStopAfterMs + 500;
// The questions of one wait whose answers take every fate; those asked
// after them are answered at once.
constexpr int kAsksOfEveryFate = 1;
// The most questions a wait may ask before the test ends it (the oracle
// explains up to 63 commands).
constexpr int kMostAsks = 16;

// ---------------------------------------------------------------- commands

struct Word {
    const char* name;
    const char* text;
    bool framed;
};

// The words a sequence is drawn from; the last two only where two units
// share the connection.
constexpr Word kWords[] = {
    {"SD2a", "SD2 111 4 1 0 0 10 FREE PAM 3 ;", true},
    {"SD2b", "SD2 111 4 2 0 0 10 FREE PAM 3 ;", true},
    {"LA4", "LA4  111 ;", true},
    {"LA4s", "LA4 100 ;", true},
    {"AD2", "AD2 1 ;", true},
    {"AD0", "AD0 ;", true},
    {"OD1", "OD1 1 ;", true},
    {"OD0", "OD0 ;", true},
    {"w", "wbb00 32", false},
    {"q", "q01", false},
    {"SD2B", "SD2 115 4 1 0 0 10 FREE PAM 3 ;", true},
    {"LA4B", "LA4  115 ;", true},
};
constexpr int kOneUnitWords = 10;
constexpr int kTwoUnitWords = 12;
constexpr int kSd2a = 0;
constexpr int kSd2b = 1;

const std::map<std::string, std::string>& UnframedReplies() {
    static const std::map<std::string, std::string> replies{{"wbb00 32", "N##"}, {"q01", "####"}};
    return replies;
}

// What a command is to the units and the oracle.
enum class Shape : uint8_t { Queued, Stream, Stop, AtOnce };

Shape ShapeOf(const std::string& text, bool framed) {
    if (sim::OrderUnits::AtOnce(text, framed)) return Shape::AtOnce;
    if (unitcmd::StreamStartedBy(text) != nullptr) return Shape::Stream;
    if (unitcmd::StreamStoppedBy(text) != nullptr) return Shape::Stop;
    return Shape::Queued;
}

int KindIndex(const unitcmd::StreamKind* k) {
    return k == nullptr ? -1 : static_cast<int>(k - unitcmd::kStreams.data());
}

// ---------------------------------------------------------------- choices

// Every way a case can go, one path at a time: each run asks for its
// choices as it meets them, and the next run takes the next path.
class Chooser {
public:
    int Pick(int n) {
        const std::size_t d = made_.size();
        const int c = d < fixed_.size() ? fixed_[d] : 0;
        made_.push_back(static_cast<uint8_t>(c));
        counts_.push_back(static_cast<uint8_t>(n));
        return c;
    }
    // The paths that begin with these choices.
    void Start(std::vector<uint8_t> prefix) {
        floor_ = prefix.size();
        Replay(std::move(prefix));
    }
    bool Next() {
        while (made_.size() > floor_) {
            if (made_.back() + 1 < counts_.back()) {
                ++made_.back();
                fixed_ = made_;
                made_.clear();
                counts_.clear();
                return true;
            }
            made_.pop_back();
            counts_.pop_back();
        }
        return false;
    }
    void Replay(std::vector<uint8_t> choices) {
        fixed_ = std::move(choices);
        made_.clear();
        counts_.clear();
    }
    const std::vector<uint8_t>& Made() const { return made_; }

private:
    std::vector<uint8_t> fixed_, made_, counts_;
    std::size_t floor_ = 0;
};

// ---------------------------------------------------------------- what came

// The kind of a thing, by its bytes alone.
enum class Kind : uint8_t { Success, Refusal, Busy, Ready, Data, End, Unframed };

const char* KindName(Kind k) {
    switch (k) {
    case Kind::Success: return "success";
    case Kind::Refusal: return "refusal";
    case Kind::Busy: return "busy";
    case Kind::Ready: return "ready";
    case Kind::Data: return "data";
    case Kind::End: return "end";
    case Kind::Unframed: return "unframed";
    }
    return "?";
}

Kind KindOf(const Arrival& a) {
    if (a.unframed) return Kind::Unframed;
    const uint8_t status = order::StatusOf(a);
    if (order::DataPacket(status)) return Kind::Data;
    if (order::BusyForm(a)) return Kind::Busy;
    if (order::TypeOf(a) == unitcmd::kTypeRefused) return Kind::Refusal;
    if (order::ReadyForm(a)) return Kind::Ready;
    if (status == unitcmd::kScanEndCode || status == unitcmd::kOutputEndCode) return Kind::End;
    return Kind::Success;
}

// What a thing can be of a command, by its form.
enum class Role : uint8_t { None, Answer, Refusal, Ready, Busy, Data, End };

struct SentCommand {
    std::string text;
    std::string name;  // for the lines
    bool framed = true;
    int unit = 0;
    int unitIndex = 0;  // 0 the own unit, 1 the other, 2 the system processor
    Shape shape = Shape::Queued;
    int stream = -1;    // the kind it starts
    int stops = -1;     // the kind it stops
    bool probe = false;
    int readBefore = 0;  // things the link had read before it went
    uint32_t at = 0;
    order::Command command;
    sim::OrderUnits::Plan plan;
};

struct Seen {
    sim::Bytes bytes;
    bool unframed = false;
    std::size_t tag = 0;  // the command it answers (the test's secret)
    uint32_t at = 0;
    Kind kind = Kind::Success;
    bool decided = false;
    Arrival arrival() const { return Arrival{unframed, bytes.data(), static_cast<int>(bytes.size())}; }
};

Role RoleOf(const SentCommand& c, const Seen& x) {
    const Arrival a = x.arrival();
    if (!order::Fits(c.command, a)) return Role::None;
    if (c.shape == Shape::Stream) {
        if (x.kind == Kind::Data) return Role::Data;
        if (order::TypeOf(a) == unitcmd::kTypeRefused) return Role::Refusal;
        if (x.kind == Kind::End && order::StatusOf(a) == unitcmd::kStreams[static_cast<std::size_t>(c.stream)].endCode)
            return Role::End;
        return Role::None;
    }
    if (c.command.readiness) {
        if (order::BusyForm(a)) return Role::Busy;
        if (order::ReadyForm(a)) return Role::Ready;
        return Role::None;
    }
    return order::TypeOf(a) == unitcmd::kTypeRefused ? Role::Refusal : Role::Answer;
}

// ---------------------------------------------------------------- the oracle

constexpr int kMostCommands = 63;
constexpr uint64_t kNoneBit = uint64_t{1} << 63;

struct Explanations {
    bool any = false;
    std::vector<uint64_t> owners;  // per thing: the commands it answers in some explanation (kNoneBit: none)
    uint64_t live = 0;             // the stream starts that still run, or may start, in some explanation
};

// Every explanation of the first n commands and m things, by brute force
// over the units' behaviours (a depth-first walk over their states, each
// state's outcome kept). truth: each thing only as its tag says.
class Oracle {
public:
    Oracle(const std::deque<SentCommand>& sent, const std::deque<Seen>& seen,
           std::vector<std::vector<Role>>& roles)
        : sent_(sent), seen_(seen), roles_(roles) {}

    const Explanations& Explain(std::size_t n, std::size_t m, bool truth) {
        n_ = n;
        m_ = m;
        truth_ = truth;
        for (std::size_t j = roles_.size(); j < m; ++j) roles_.emplace_back();
        for (std::size_t j = 0; j < m; ++j)
            for (std::size_t k = roles_[j].size(); k < n; ++k) roles_[j].push_back(RoleOf(sent_[k], seen_[j]));
        queued_.resize(3);
        for (std::vector<int>& q : queued_) q.clear();
        qpos_.assign(n, 0);
        queuedBefore_.assign(n, {0, 0, 0});
        for (std::size_t k = 0; k < n; ++k) {
            const SentCommand& c = sent_[k];
            queuedBefore_[k] = {static_cast<int>(queued_[0].size()), static_cast<int>(queued_[1].size()),
                                static_cast<int>(queued_[2].size())};
            if (c.shape != Shape::AtOnce) {
                qpos_[k] = static_cast<int>(queued_[static_cast<std::size_t>(c.unitIndex)].size());
                queued_[static_cast<std::size_t>(c.unitIndex)].push_back(static_cast<int>(k));
            }
        }
        stray_.assign(m, false);
        for (std::size_t j = 0; j < m; ++j) {
            bool fits = false;
            for (std::size_t k = 0; k < n; ++k) fits = fits || roles_[j][k] != Role::None;
            stray_[j] = !fits;
        }
        ++Memo().gen;
        if (Memo().gen == 0) {
            Memo().slots.assign(Memo().slots.size(), MemoSlot{});
            Memo().gen = 1;
        }
        Memo().used = 0;
        out_.any = false;
        out_.live = 0;
        out_.owners.assign(m, 0);
        out_.any = Walk(State{});
        return out_;
    }

private:
    struct State {
        uint8_t k = 0, e = 0;
        std::array<uint8_t, 3> turns{};
        std::array<std::array<uint8_t, 2>, 3> slot{};  // running stream: its command + 1
        std::pair<uint64_t, uint64_t> Key() const {
            uint64_t a = k | uint64_t{e} << 8 | uint64_t{turns[0]} << 16 | uint64_t{turns[1]} << 24 |
                         uint64_t{turns[2]} << 32;
            uint64_t b = 0;
            for (std::size_t u = 0; u < 3; ++u)
                for (std::size_t s = 0; s < 2; ++s) b = b << 8 | slot[u][s];
            return {a, b};
        }
    };
    // The outcome of each state walked, in one table per thread that every
    // walk reuses (a walk's entries are those of its generation).
    struct MemoSlot {
        uint64_t a = 0, b = 0;
        uint32_t gen = 0;
        bool value = false;
    };
    struct MemoTable {
        std::vector<MemoSlot> slots = std::vector<MemoSlot>(1 << 12);
        uint32_t gen = 0;
        std::size_t used = 0;
    };
    static MemoTable& Memo() {
        thread_local MemoTable table;
        return table;
    }
    static std::size_t Hash(const std::pair<uint64_t, uint64_t>& k) {
        uint64_t h = k.first * 0x9E3779B97F4A7C15ULL ^ (k.second + 0x632BE59BD9B4E019ULL) * 0xBF58476D1CE4E5B9ULL;
        return static_cast<std::size_t>(h ^ h >> 29);
    }
    static MemoSlot* Find(const std::pair<uint64_t, uint64_t>& k) {
        MemoTable& t = Memo();
        const std::size_t mask = t.slots.size() - 1;
        for (std::size_t i = Hash(k) & mask;; i = (i + 1) & mask) {
            MemoSlot& s = t.slots[i];
            if (s.gen != t.gen) return nullptr;
            if (s.a == k.first && s.b == k.second) return &s;
        }
    }
    static void Put(const std::pair<uint64_t, uint64_t>& k, bool value) {
        MemoTable& t = Memo();
        if (MemoSlot* s = Find(k)) {
            s->value = value;
            return;
        }
        if (2 * (t.used + 1) > t.slots.size()) {
            std::vector<MemoSlot> old = std::move(t.slots);
            t.slots.assign(old.size() * 2, MemoSlot{});
            t.used = 0;
            for (const MemoSlot& s : old)
                if (s.gen == t.gen) Put({s.a, s.b}, s.value);
        }
        const std::size_t mask = t.slots.size() - 1;
        for (std::size_t i = Hash(k) & mask;; i = (i + 1) & mask) {
            MemoSlot& s = t.slots[i];
            if (s.gen == t.gen) continue;
            s = MemoSlot{k.first, k.second, t.gen, value};
            ++t.used;
            return;
        }
    }

    bool Emits(std::size_t e, std::size_t owner) const { return !truth_ || seen_[e].tag == owner; }

    // The thing e as the command's, going on from s.
    bool Emit(const State& s, std::size_t owner) {
        State t = s;
        ++t.e;
        if (!Walk(t)) return false;
        out_.owners[s.e] |= uint64_t{1} << owner;
        return true;
    }
    bool EmitTo(State t, std::size_t e, std::size_t owner) {
        t.e = static_cast<uint8_t>(e + 1);
        if (!Walk(t)) return false;
        out_.owners[e] |= uint64_t{1} << owner;
        return true;
    }

    uint64_t LiveAt(const State& s) const {
        uint64_t live = 0;
        for (std::size_t c = 0; c < n_; ++c) {
            const SentCommand& x = sent_[c];
            if (x.shape != Shape::Stream) continue;
            const auto u = static_cast<std::size_t>(x.unitIndex);
            if (c >= s.k || qpos_[c] >= s.turns[u] || s.slot[u][static_cast<std::size_t>(x.stream)] == c + 1)
                live |= uint64_t{1} << c;
        }
        return live;
    }

    // The unit whose next queued command, taken, is a stream start; -1: none.
    int StartingUnit(const State& s) const {
        for (std::size_t u = 0; u < 3; ++u) {
            const std::vector<int>& q = queued_[u];
            if (s.turns[u] < q.size() && static_cast<std::size_t>(q[s.turns[u]]) < s.k &&
                sent_[static_cast<std::size_t>(q[s.turns[u]])].shape == Shape::Stream)
                return static_cast<int>(u);
        }
        return -1;
    }

    bool Walk(const State& s) {
        const auto key = s.Key();
        if (const MemoSlot* seen = Find(key)) return seen->value;
        Put(key, false);
        bool ok = false;
        if (s.e == m_) {
            out_.live |= LiveAt(s);
            Put(key, true);
            return true;
        }
        const std::size_t e = s.e;
        const std::vector<Role>& roles = roles_[e];
        // A stream start whose turn has come starts (or is refused, or
        // dropped) before the units take another command: it is no work.
        const int starting = StartingUnit(s);
        // The next command is taken (not before what was read ahead of it came).
        if (starting < 0 && s.k < n_ && static_cast<int>(e) >= sent_[s.k].readBefore) {
            const std::size_t c = s.k;
            const SentCommand& x = sent_[c];
            State t = s;
            ++t.k;
            if (x.shape == Shape::AtOnce) {
                const auto u = static_cast<std::size_t>(x.unitIndex);
                // A stop never answered may have been dropped whole: the
                // stream it was for runs on.
                if (x.stops >= 0) ok = Walk(t) || ok;
                if (x.stops >= 0) t.slot[u][static_cast<std::size_t>(x.stops)] = 0;
                ok = Walk(t) || ok;
                const Role r = roles[c];
                bool fits = r == Role::Answer || r == Role::Refusal;
                if (x.command.readiness) {
                    const bool busy = s.turns[u] < queuedBefore_[c][u];
                    fits = busy ? r == Role::Busy : r == Role::Ready;
                }
                if (fits && Emits(e, c)) ok = Emit(t, c) || ok;
            } else {
                ok = Walk(t) || ok;
            }
        }
        // A unit's next queued command has its turn.
        for (std::size_t u = 0; u < 3; ++u) {
            const std::vector<int>& q = queued_[u];
            if (s.turns[u] >= q.size() || static_cast<std::size_t>(q[s.turns[u]]) >= s.k) continue;
            const auto h = static_cast<std::size_t>(q[s.turns[u]]);
            const SentCommand& x = sent_[h];
            const Role r = roles[h];
            State t = s;
            ++t.turns[u];
            if (x.shape == Shape::Stream) {
                State started = t;
                started.slot[u][static_cast<std::size_t>(x.stream)] = static_cast<uint8_t>(h + 1);
                ok = Walk(started) || ok;
                ok = Walk(t) || ok;
                if (r == Role::Refusal && Emits(e, h)) ok = EmitTo(t, e, h) || ok;
            } else if (x.shape == Shape::Stop) {
                State stopped = t;
                stopped.slot[u][static_cast<std::size_t>(x.stops)] = 0;
                ok = Walk(stopped) || ok;
                ok = Walk(t) || ok;  // dropped whole: the stream runs on
                if (r == Role::Answer && Emits(e, h)) ok = EmitTo(stopped, e, h) || ok;
                if (r == Role::Refusal && Emits(e, h)) ok = EmitTo(t, e, h) || ok;
            } else {
                ok = Walk(t) || ok;
                if ((r == Role::Answer || r == Role::Refusal) && Emits(e, h)) ok = EmitTo(t, e, h) || ok;
            }
        }
        // A running stream sends.
        for (std::size_t u = 0; u < 3; ++u)
            for (std::size_t k = 0; k < 2; ++k) {
                if (s.slot[u][k] == 0) continue;
                const std::size_t c = s.slot[u][k] - 1u;
                const Role r = roles[c];
                if (!Emits(e, c)) continue;
                if (r == Role::Data) ok = Emit(s, c) || ok;
                if (r == Role::End) {
                    State t = s;
                    t.slot[u][k] = 0;
                    ok = EmitTo(t, e, c) || ok;
                }
            }
        // What fits no command sent answers none.
        if (stray_[e] && !truth_) {
            State t = s;
            ++t.e;
            if (Walk(t)) {
                out_.owners[e] |= kNoneBit;
                ok = true;
            }
        }
        Put(key, ok);
        return ok;
    }

    const std::deque<SentCommand>& sent_;
    const std::deque<Seen>& seen_;
    std::vector<std::vector<Role>>& roles_;
    std::size_t n_ = 0, m_ = 0;
    bool truth_ = false;
    std::vector<std::vector<int>> queued_;
    std::vector<int> qpos_;
    std::vector<std::array<int, 3>> queuedBefore_;
    std::vector<bool> stray_;
    Explanations out_;
};

// ---------------------------------------------------------------- one case

// A line of the replay's story, built only when a case is replayed.
#define TRACE(line)                               \
    do {                                          \
        if (trace_) log_ << (line) << "\n";       \
    } while (false)

struct Failure {
    char check = '?';  // a to f, or T (the truth not among the explanations), X (the model's own)
    std::string what;
};

struct CaseKey {
    int units = 1;
    std::vector<int> words;
    std::vector<uint8_t> choices;
    bool across = false;  // walked as kAcross (else kEverything)
    std::string Text() const {
        std::string s = std::string(across ? "a" : "") + std::to_string(units) + ":";
        for (std::size_t i = 0; i < words.size(); ++i) s += (i ? "," : "") + std::to_string(words[i]);
        s += ":";
        for (std::size_t i = 0; i < choices.size(); ++i) s += (i ? "," : "") + std::to_string(choices[i]);
        return s;
    }
};

struct CaseStats {
    long decided = 0;
    long untellable = 0;
    long asks = 0;
    long stops = 0;
    long doubts = 0;
};

// How the units may answer a command, by its shape.
struct FateChoice {
    Fate fate;
    uint32_t workMs;
    const char* name;
};
const std::vector<FateChoice>& FatesOf(Shape shape) {
    static const std::vector<FateChoice> atOnce{{Fate::Now, 0, "now"}, {Fate::Late, 0, "late"}, {Fate::Lost, 0, "lost"}};
    static const std::vector<FateChoice> queued{{Fate::Now, 0, "now"},
                                                {Fate::Late, 0, "late"},
                                                {Fate::Lost, 0, "lost"},
                                                {Fate::Refused, 0, "refused"},
                                                {Fate::Work, kShortWorkMs, "work-short"},
                                                {Fate::Work, kLongWorkMs, "work-long"}};
    static const std::vector<FateChoice> stream{{Fate::Now, 0, "now"},     {Fate::Late, 0, "late"},
                                                {Fate::Lost, 0, "lost"},   {Fate::Slow, 0, "slow"},
                                                {Fate::NoEnd, 0, "noend"}};
    switch (shape) {
    case Shape::Queued: return queued;
    case Shape::Stream: return stream;
    default: return atOnce;
    }
}

// The fates that carry a reply, or the lack of one, across the
// commands after it (refusals, short work and streams without an end
// are left to the shorter sequences).
const std::vector<FateChoice>& FatesAcross(Shape shape) {
    static const std::vector<FateChoice> atOnce{{Fate::Now, 0, "now"}, {Fate::Late, 0, "late"}, {Fate::Lost, 0, "lost"}};
    static const std::vector<FateChoice> queued{{Fate::Now, 0, "now"},
                                                {Fate::Late, 0, "late"},
                                                {Fate::Lost, 0, "lost"},
                                                {Fate::Work, kLongWorkMs, "work-long"}};
    static const std::vector<FateChoice> stream{{Fate::Now, 0, "now"},     {Fate::Late, 0, "late"},
                                                {Fate::Lost, 0, "lost"},   {Fate::Slow, 0, "slow"}};
    switch (shape) {
    case Shape::Queued: return queued;
    case Shape::Stream: return stream;
    default: return atOnce;
    }
}

// How much of the space of one sequence is walked.
struct Profile {
    // Every fate of its shape for each command (else those that carry across).
    bool everyFate = true;
    // The first question of each wait and each stop take every fate (else
    // they are answered at once).
    bool probeFates = true;
    // Each wait has a bound or none, as chosen for it (else as chosen for
    // the case's first wait that lasts long enough to tell).
    bool boundPerWait = true;
    // A case that comes to rest between two commands (nothing owed, held, at
    // work, on the way or at hand) is the case of the commands before and the
    // case of those after, both walked among the shorter sequences: it stops
    // there.
    bool splitAtRest = false;
};
constexpr Profile kEverything{};
constexpr Profile kAcross{false, false, false, true};

class Case {
public:
    Case(int units, const std::vector<int>& words, const Profile& profile, Chooser& chooser, bool trace)
        : words_(words),
          profile_(profile),
          units_(units == 1 ? std::vector<int>{kOwnUnit} : std::vector<int>{kOwnUnit, kOtherUnit}),
          chooser_(chooser),
          trace_(trace),
          pair_(units_, UnframedReplies()),
          oracle_(sent_, seen_, roles_) {
    }

    void Run() {
        for (std::size_t i = 0; i < words_.size(); ++i) {
            const Word& w = kWords[words_[i]];
            if (profile_.splitAtRest && i > 0 && Quiet()) {
                pruned_ = true;
                return;
            }
            SendUser(w);
            Await(sent_.size() - 1);
        }
        // What is still to come comes, and is drained as before a next command.
        while (const std::optional<uint32_t> due = pair_.NextDue()) {
            now_ = std::max(now_, *due);
            pair_.AdvanceTo(now_);
        }
        ++now_;
        Drain();
        CheckTruth();
    }

    const std::vector<Failure>& Failures() const { return failures_; }
    bool Pruned() const { return pruned_; }
    const CaseStats& Stats() const { return stats_; }
    std::string Story() const { return story_; }
    std::string Log() const { return log_.str(); }

private:
    struct Decision {
        enum How { Reader, ReaderInDoubt, Dropped, DroppedEither, Stray, Silent } how = Silent;
        std::size_t reader = 0;       // the command whose reader took it
        std::vector<std::size_t> named;  // the commands the drop named (Silent: the stream whose packet it counts)
    };

    // ---- the choices, each noted for the story of the case
    template <class Name>
    int Choose(int n, Name&& name) {
        const int c = chooser_.Pick(n);
        if (trace_) story_ += " " + name(c);
        return c;
    }

    // How the units answer the command: every fate of its shape, or (a
    // question asked again in one wait) at once.
    sim::OrderUnits::Plan ChoosePlan(const std::string& text, bool framed, const std::string& name, bool everyFate) {
        sim::OrderUnits::Plan p;
        if (everyFate) {
            const std::vector<FateChoice>& fates =
                profile_.everyFate ? FatesOf(ShapeOf(text, framed)) : FatesAcross(ShapeOf(text, framed));
            const FateChoice& f = fates[static_cast<std::size_t>(Choose(
                static_cast<int>(fates.size()), [&](int c) { return name + "=" + fates[static_cast<std::size_t>(c)].name; }))];
            p.fate = f.fate;
            p.workMs = f.workMs;
        }
        if (framed && unitcmd::FirstWord(text) == "LA4" && p.fate != Fate::Lost) {
            pair_.AdvanceTo(now_);
            // A unit says "busy" in one form: chosen at its first.
            if (pair_.AtWork(pair_.UnitOf(text, framed)) && !busyAsError_)
                busyAsError_ = Choose(2, [](int c) { return std::string(c ? "busy=128" : "busy=154"); }) == 1;
            p.busyAsError = busyAsError_.value_or(false);
        }
        return p;
    }

    bool La4Route() {
        if (!la4Route_) la4Route_ = Choose(2, [](int c) { return std::string(c ? "la4route=no" : "la4route=yes"); }) == 0;
        return *la4Route_;
    }
    bool StopRoute() {
        if (!stopRoute_) stopRoute_ = Choose(2, [](int c) { return std::string(c ? "stoproute=no" : "stoproute=yes"); }) == 0;
        return *stopRoute_;
    }

    std::vector<int> UnitsFor(bool framed) const {
        return framed && units_.size() > 1 ? units_ : std::vector<int>{units_.front()};
    }

    // ---- the link's side
    std::size_t Send(const std::string& text, bool framed, bool probe, const std::string& name, bool everyFate = true) {
        const std::size_t index = sent_.size();
        SentCommand c;
        c.text = text;
        c.name = name + "#" + std::to_string(index);
        c.framed = framed;
        c.unit = pair_.UnitOf(text, framed);
        c.unitIndex = c.unit == kOwnUnit ? 0 : c.unit == kOtherUnit ? 1 : 2;
        c.shape = ShapeOf(text, framed);
        c.stream = KindIndex(framed ? unitcmd::StreamStartedBy(text) : nullptr);
        c.stops = KindIndex(framed ? unitcmd::StreamStoppedBy(text) : nullptr);
        c.probe = probe;
        c.readBefore = static_cast<int>(seen_.size());
        c.at = now_;
        const std::vector<int> units = UnitsFor(framed);
        c.command = order::MakeCommand(text, framed, units);
        c.command.serial = index + 1;
        c.command.sentAt = now_;
        c.command.probe = probe;
        c.command.late = probe;
        c.plan = ChoosePlan(text, framed, c.name, everyFate);
        if (c.command.unit != c.unit)
            Fail('X', c.name + " is owed to unit " + std::to_string(c.command.unit) + ", the units read it as " +
                          std::to_string(c.unit) + "'s");
        sent_.push_back(c);
        std::vector<Said> said;
        model_.Owe(c.command, said);
        Hear(said, std::nullopt, Verdict::Held);
        pair_.Take(index, text, framed, c.plan, now_);
        TRACE("t=" + std::to_string(now_) + " sent " + c.name + " \"" + text + "\"" + (probe ? " (the link's own)" : ""));
        return index;
    }

    bool Quiet() {
        pair_.AdvanceTo(now_);
        return pair_.Quiet() && next_ == pair_.Sent().size() && model_.OwedCount() == 0 && !model_.Holds();
    }

    void SendUser(const Word& w) {
        const std::string text = w.text;
        if (w.framed && unitcmd::StreamStartedBy(text) != nullptr) {
            const int unit = pair_.UnitOf(text, true);
            bool any = false;
            for (const unitcmd::StreamKind& k : unitcmd::kStreams) any = any || model_.StreamMayRun(unit, &k);
            if (any) {
                Drain();
                for (const unitcmd::StreamKind& k : unitcmd::kStreams) {
                    if (!model_.StreamMayRun(unit, &k) || !StopRoute()) continue;
                    CheckStop(unit, KindIndex(&k));
                    ++stats_.stops;
                    Send(std::string(k.stopText), true, true, std::string(k.stop), profile_.probeFates);
                }
            }
        }
        Drain();
        model_.Unread();
        Send(text, w.framed, false, w.name);
    }

    // The drain before a command: what has come is decided, no reader awaiting.
    void Drain() {
        model_.Unread();
        pair_.AdvanceTo(now_);
        while (next_ < pair_.Sent().size()) Feed(false, std::nullopt);
    }

    // The reader of command ci, on its bound or the operator's Stop.
    void Await(std::size_t ci) {
        const uint32_t start = now_;
        std::optional<bool> bounded;
        const auto deadline = [&]() {
            if (!bounded && !profile_.boundPerWait) bounded = caseBound_;
            if (!bounded)
                bounded = Choose(2, [&](int c) { return sent_[ci].name + ".wait=" + (c ? "none" : std::to_string(kBoundMs)); }) == 0;
            caseBound_ = bounded;
            return start + (*bounded ? kBoundMs : kStopAfterMs);
        };
        uint32_t lastCame = now_;
        bool settleSaid = false;
        bool stormSaid = false;
        int asks = 0;
        for (int turn = 0;; ++turn) {
            if (turn > 5000) {
                Fail('e', "the reader of " + sent_[ci].name + " goes round without end");
                return;
            }
            pair_.AdvanceTo(now_);
            if (next_ < pair_.Sent().size()) {
                lastCame = now_;
                if (Feed(true, ci)) return End(ci, start, bounded, false);
                continue;
            }
            const std::optional<uint32_t> due = pair_.NextDue();
            if (!model_.ReaderInDoubt()) {
                const uint32_t wake = due.value_or(UINT32_MAX);
                if (wake < start + kBoundMs || wake < deadline()) {
                    now_ = wake;
                    continue;
                }
                now_ = std::max(now_, deadline());
                return End(ci, start, bounded, true);
            }
            // In doubt, with nothing new at hand.
            if (bounded && !*bounded && !settleSaid && now_ > lastCame + order::kSettleMs + order::kLookMs &&
                !QuestionOwed()) {
                settleSaid = true;
                Fail('e', "the reader of " + sent_[ci].name + " still waits in doubt at t=" + std::to_string(now_) +
                              ", nothing having come since t=" + std::to_string(lastCame));
            }
            const bool canAsk = La4Route();
            const order::ReaderStep step = model_.NextStep(now_, canAsk);
            switch (step.kind) {
            case order::ReaderStep::Read:
            case order::ReaderStep::Look: {
                const uint32_t look = step.kind == order::ReaderStep::Read ? UINT32_MAX - now_ : step.ms;
                const uint32_t until = now_ + look;
                const uint32_t wake = std::min(until, due.value_or(UINT32_MAX));
                if (wake < start + kBoundMs || wake < deadline()) {
                    now_ = std::max(now_, wake);
                    continue;
                }
                if (*bounded && step.kind == order::ReaderStep::Look) {
                    // The bound would end the look: the held reply goes in doubt just before it.
                    now_ = std::max(now_, deadline() - 1);
                    if (GiveInDoubt(ci)) return End(ci, start, bounded, false);
                    continue;
                }
                now_ = std::max(now_, deadline());
                return End(ci, start, bounded, true);
            }
            case order::ReaderStep::Ask: {
                if (!canAsk) Fail('f', "the reader of " + sent_[ci].name + " asks with no route for its question");
                // After a "busy" answer the reader pauses before it asks again:
                // more questions than that allows are a storm.
                if (++asks > 2 + static_cast<int>((now_ - start) / order::kLookAgainMs) && !stormSaid) {
                    stormSaid = true;
                    Fail('e', "the reader of " + sent_[ci].name + " asks question " + std::to_string(asks) + ", " +
                                  std::to_string(now_ - start) + " ms into its wait");
                }
                // The storm is said; the wait goes no further.
                if (asks >= kMostAsks) return End(ci, start, bounded, true);
                CheckAsk(ci);
                ++stats_.asks;
                const std::size_t q = Send(step.text, true, true, "ask", profile_.probeFates && asks <= kAsksOfEveryFate);
                model_.Asked(step.unit, now_);
                asked_.push_back(q);
                lastCame = now_;
                continue;
            }
            case order::ReaderStep::GiveInDoubt:
                if (GiveInDoubt(ci)) return End(ci, start, bounded, false);
                continue;
            }
        }
    }

    void End(std::size_t ci, uint32_t start, std::optional<bool> bounded, bool early) {
        const uint32_t most = start + (bounded && !*bounded ? kStopAfterMs : kBoundMs) + order::kLookMs;
        if (now_ > most)
            Fail('e', "the wait of " + sent_[ci].name + " ended at t=" + std::to_string(now_) + ", past t=" +
                          std::to_string(most));
        TRACE("t=" + std::to_string(now_) + " the wait of " + sent_[ci].name + " ends" +
              (early ? (bounded && *bounded ? " on its bound" : " on the Stop") : " with its reply"));
        if (early) model_.LateUpTo(sent_.size());
    }

    bool QuestionOwed() const {
        for (std::size_t q : asked_) {
            bool came = false;
            for (const Seen& s : seen_) came = came || s.tag == q;
            if (!came) return true;
        }
        return false;
    }

    // The reader's held reply goes to it in doubt; true when it ends the reply.
    bool GiveInDoubt(std::size_t ci) {
        std::vector<Said> said;
        const std::vector<order::Command> candidates = model_.GiveInDoubt(said);
        order::Release r;
        bool ends = false;
        bool any = false;
        while (model_.TakeRelease(r)) {
            any = true;
            const std::optional<std::size_t> j = Match(r.bytes, r.unframed);
            if (!j) {
                Fail('X', "a reply given in doubt is none that came");
                continue;
            }
            // What was known behind the one in doubt comes with it, as its own.
            if (r.inDoubt) {
                ++stats_.doubts;
                if (candidates.empty())
                    Fail('c', "a reply given in doubt to " + sent_[ci].name + " came with no doubt line");
                bool named = false;
                for (const order::Command& c : candidates) named = named || c.serial == seen_[*j].tag + 1;
                if (!named)
                    Fail('c', Thing(*j) + " given in doubt to " + sent_[ci].name + ": the doubt line leaves out " +
                                  sent_[seen_[*j].tag].name);
            }
            Decision d;
            d.how = r.inDoubt ? Decision::ReaderInDoubt : Decision::Reader;
            d.reader = ci;
            Decided(*j, d);
            ends = ends || order::Ends(sent_[ci].command, seen_[*j].arrival());
        }
        Hear(said, std::nullopt, Verdict::Held);
        if (!any) TRACE("t=" + std::to_string(now_) + " GiveInDoubt gave nothing");
        return ends;
    }

    // The next thing at hand is decided; true when the reader ci took the end of its reply.
    bool Feed(bool reading, std::optional<std::size_t> ci) {
        const sim::OrderUnits::Thing& t = pair_.Sent()[next_++];
        Seen s;
        s.bytes = t.bytes;
        s.unframed = t.unframed;
        s.tag = t.answers;
        s.at = t.at;
        s.kind = KindOf(s.arrival());
        seen_.push_back(std::move(s));
        const std::size_t j = seen_.size() - 1;
        // Stream packets dropped ahead of a late end are counted on its
        // command, and said with the end: which command's count grows names them.
        before_.clear();
        for (const order::Command& c : model_.Owed()) before_.emplace_back(c.serial, c.before);
        std::vector<Said> said;
        const Verdict v = model_.Decide(seen_[j].arrival(), reading, now_, said);
        TRACE("t=" + std::to_string(now_) + (reading ? " read " : " drained ") + Thing(j) + ": " + VerdictName(v) +
              " (fits " + Fitting(j) + ")");
        // What went to the reader first: the drops said name the rest.
        bool ends = false;
        if (v == Verdict::ForReader) {
            if (!ci) {
                Fail('X', Thing(j) + " handed to a reader in the drain, where none awaits");
                seen_[j].decided = true;
            } else {
                Decision d;
                d.how = Decision::Reader;
                d.reader = *ci;
                Decided(j, d);
                ends = order::Ends(sent_[*ci].command, seen_[j].arrival());
            }
        } else if (v == Verdict::Released && ci) {
            order::Release r;
            while (model_.TakeRelease(r)) {
                const std::optional<std::size_t> k = Match(r.bytes, r.unframed);
                if (!k) {
                    Fail('X', "a reply released to " + sent_[*ci].name + " is none that came");
                    continue;
                }
                Decision d;
                d.how = r.inDoubt ? Decision::ReaderInDoubt : Decision::Reader;
                d.reader = *ci;
                if (r.inDoubt) ++stats_.doubts;
                Decided(*k, d);
                if (order::Ends(sent_[*ci].command, seen_[*k].arrival())) {
                    ends = true;
                    break;
                }
            }
        }
        Hear(said, j, v);
        if (v == Verdict::Dropped && !seen_[j].decided) {
            // Without a word: an answer to the link's own question, a reply
            // no reader will read any more, or a stream packet counted on the
            // command whose end will say it.
            Decision d;
            d.how = Decision::Silent;
            if (seen_[j].kind == Kind::Data)
                for (const order::Command& c : model_.Owed())
                    for (const auto& [serial, before] : before_)
                        if (serial == c.serial && c.before > before) d.named.push_back(IndexOf(c));
            TRACE("  dropped without a word" + (d.named.empty() ? std::string() : ", counted on " + Names(d.named)));
            Decided(j, d);
        }
        return ends;
    }

    // The undecided thing of these bytes, the oldest first.
    std::optional<std::size_t> Match(const std::vector<uint8_t>& bytes, bool unframed) const {
        for (std::size_t j = 0; j < seen_.size(); ++j)
            if (!seen_[j].decided && seen_[j].unframed == unframed && seen_[j].bytes == bytes) return j;
        return std::nullopt;
    }
    // The undecided thing the model's words "came" name; the newest when `newest`.
    // Things alike to the model's words are told apart as best fits it: not
    // the one it still holds in doubt, one of the commands named, the
    // arrival itself for the drop that dropped it, the oldest.
    std::optional<std::size_t> MatchCame(const std::string& came, std::optional<std::size_t> newest,
                                         const std::vector<std::size_t>& named) const {
        std::vector<std::size_t> alike;
        for (std::size_t j = 0; j < seen_.size(); ++j)
            if (!seen_[j].decided && ReplyOrder::CameText(seen_[j].arrival()) == came) alike.push_back(j);
        if (alike.size() > 1 && model_.Holds()) {
            const Arrival h = model_.DoubtArrival();
            if (h.bytes != nullptr) {
                const std::vector<uint8_t> held(h.bytes, h.bytes + h.length);
                std::erase_if(alike, [&](std::size_t j) { return seen_[j].bytes == held; });
            }
        }
        if (alike.empty()) return std::nullopt;
        for (std::size_t j : alike)
            if (std::find(named.begin(), named.end(), seen_[j].tag) != named.end()) return j;
        if (newest && std::find(alike.begin(), alike.end(), *newest) != alike.end()) return newest;
        return alike.front();
    }

    std::size_t IndexOf(const order::Command& c) const { return static_cast<std::size_t>(c.serial - 1); }

    // What the model says, as the console would be told.
    void Hear(const std::vector<Said>& said, std::optional<std::size_t> j, Verdict v) {
        // The arrival itself is named by the last drop, when it was dropped.
        std::optional<std::size_t> lastDrop;
        if (j && v == Verdict::Dropped)
            for (std::size_t i = 0; i < said.size(); ++i)
                if (said[i].kind == Said::Dropped || said[i].kind == Said::DroppedEither || said[i].kind == Said::Stray)
                    lastDrop = i;
        for (std::size_t i = 0; i < said.size(); ++i) {
            const Said& s = said[i];
            switch (s.kind) {
            case Said::Finished:
                break;
            case Said::Lost: {
                const std::size_t c = IndexOf(s.command);
                TRACE("  said: the reply of " + sent_[c].name + " did not come: " + s.why);
                if (ReplyCame(c))
                    Fail('d', "said the reply of " + sent_[c].name + " did not come (" + s.why + "); it came");
                break;
            }
            case Said::Revealed: {
                const std::size_t c = IndexOf(s.command);
                TRACE("  said: the reply given in doubt to " + sent_[IndexOf(s.other)].name + " was " + sent_[c].name + "'s");
                bool right = false;
                for (const Seen& x : seen_)
                    right = right || (x.tag == c && ReplyOrder::CameText(x.arrival()) == s.came);
                if (!right)
                    Fail('b', "said the reply given in doubt to " + sent_[IndexOf(s.other)].name + " (" + s.came +
                                  ") was " + sent_[c].name + "'s; no such reply of it came");
                break;
            }
            case Said::Dropped:
            case Said::DroppedEither:
            case Said::Stray: {
                Decision d;
                d.how = s.kind == Said::Dropped ? Decision::Dropped
                        : s.kind == Said::Stray ? Decision::Stray
                                                : Decision::DroppedEither;
                if (s.kind == Said::Dropped) d.named.push_back(IndexOf(s.command));
                for (const order::Command& c : s.either) d.named.push_back(IndexOf(c));
                const std::optional<std::size_t> k = MatchCame(s.came, lastDrop == i ? j : std::nullopt, d.named);
                std::string names;
                for (std::size_t n : d.named) names += " " + sent_[n].name;
                TRACE(std::string("  said: ") +
                      (s.kind == Said::Stray ? "stray" : s.kind == Said::Dropped ? "dropped as late of" : "dropped as late of one of") +
                      names + " (" + s.came + ")");
                if (!k) {
                    Fail('X', "the model dropped \"" + s.came + "\", which is nothing undecided that came");
                    break;
                }
                Decided(*k, d);
                break;
            }
            }
        }
    }

    bool ReplyCame(std::size_t c) const {
        for (const sim::OrderUnits::Thing& t : pair_.Sent())
            if (t.answers == c && KindOf(Arrival{t.unframed, t.bytes.data(), static_cast<int>(t.bytes.size())}) != Kind::Data)
                return true;
        return false;
    }

    // ---- the checks
    // Every explanation of what has come, walked once per moment (the
    // commands sent and the things come so far).
    const Explanations& Now() {
        static const Explanations none;
        if (sent_.size() > kMostCommands) {
            if (failures_.empty() || failures_.back().check != 'X') Fail('X', "too many commands to explain");
            return none;
        }
        const auto key = std::make_pair(sent_.size(), seen_.size());
        if (explained_ && explainedAt_ == key) return *explanations_;
        explanations_ = &oracle_.Explain(sent_.size(), seen_.size(), false);
        explainedAt_ = key;
        explained_ = true;
        if (!explanations_->any) Fail('T', "nothing explains what had come by t=" + std::to_string(now_));
        for (std::size_t j = 0; j < seen_.size() && explanations_->any; ++j)
            if (!(explanations_->owners[j] >> seen_[j].tag & 1))
                Fail('T', "no explanation gives " + Thing(j) + " its own command");
        return *explanations_;
    }

    // The commands the thing answers in some explanation of what has come:
    // where its form fits one command sent before it came, that one, with
    // no walk (the walk of the whole case, at its end, proves it explained).
    uint64_t OwnersOf(std::size_t j) {
        uint64_t fits = 0;
        for (std::size_t c = 0; c < sent_.size() && sent_[c].readBefore <= static_cast<int>(j); ++c)
            if (RoleAt(j, c) != Role::None) fits |= uint64_t{1} << c;
        if (std::popcount(fits) <= 1) return fits == 0 ? kNoneBit : fits;
        const Explanations& ex = Now();
        return ex.any ? ex.owners[j] : fits;
    }
    Role RoleAt(std::size_t j, std::size_t c) {
        while (roles_.size() <= j) roles_.emplace_back();
        std::vector<Role>& r = roles_[j];
        while (r.size() <= c) r.push_back(RoleOf(sent_[r.size()], seen_[j]));
        return r[c];
    }

    std::string Owners(uint64_t mask) const {
        std::string s;
        for (std::size_t c = 0; c < sent_.size(); ++c)
            if (mask >> c & 1) s += (s.empty() ? "" : "/") + sent_[c].name;
        if (mask & kNoneBit) s += s.empty() ? "none" : "/none";
        return s;
    }

    std::string Thing(std::size_t j) const {
        const Seen& s = seen_[j];
        return "thing " + std::to_string(j) + " (" + KindName(s.kind) + " of " + sent_[s.tag].name + ")";
    }

    // Whether every command in mask has that text (and none is "none").
    bool AllOfText(uint64_t mask, const std::string& text) const {
        if (mask & kNoneBit) return false;
        for (std::size_t c = 0; c < sent_.size(); ++c)
            if ((mask >> c & 1) && sent_[c].text != text) return false;
        return true;
    }

    // Whether the thing is of the reader's command, or as good as it.
    bool AsGood(std::size_t j, std::size_t reader) const {
        const Seen& x = seen_[j];
        if (x.tag == reader) return true;
        if (sent_[x.tag].text != sent_[reader].text) return false;
        bool same = false, any = false;
        for (const sim::OrderUnits::Thing& t : pair_.Sent()) {
            if (t.answers != reader) continue;
            const Kind k = KindOf(Arrival{t.unframed, t.bytes.data(), static_cast<int>(t.bytes.size())});
            if ((k == Kind::Data) != (x.kind == Kind::Data)) continue;
            any = true;
            same = same || k == x.kind;
        }
        return same || !any;
    }

    void Decided(std::size_t j, const Decision& d) {
        Seen& x = seen_[j];
        x.decided = true;
        ++stats_.decided;
        const uint64_t owners = OwnersOf(j);
        const bool tellable = std::popcount(owners) == 1;
        if (!tellable) ++stats_.untellable;
        const auto seenAs = [&]() { return Thing(j) + (tellable ? " (tellable)" : " (may answer " + Owners(owners) + ")"); };
        const bool reader = d.how == Decision::Reader || d.how == Decision::ReaderInDoubt;
        if (reader) TRACE("  " + Thing(j) + " to the reader of " + sent_[d.reader].name + (d.how == Decision::ReaderInDoubt ? " in doubt" : ""));
        if (reader && d.how == Decision::Reader && !AsGood(j, d.reader))
            Fail('a', "the reader of " + sent_[d.reader].name + " took " + seenAs());
        if (tellable) {
            const std::size_t own = x.tag;
            switch (d.how) {
            case Decision::Reader:
                if (d.reader != own) Fail('b', seenAs() + " went to the reader of " + sent_[d.reader].name);
                break;
            case Decision::ReaderInDoubt:
                // To its own reader it is a needless doubt; to another's, a wrong one.
                Fail(d.reader == own ? 'B' : 'b', seenAs() + " went in doubt to the reader of " + sent_[d.reader].name);
                break;
            case Decision::Dropped:
            case Decision::DroppedEither:
                if (d.named.size() != 1 || d.named.front() != own)
                    Fail('b', seenAs() + " dropped as the late reply of " + Names(d.named));
                break;
            case Decision::Stray:
                Fail('b', seenAs() + " dropped as answering nothing owed");
                break;
            case Decision::Silent:
                if (!d.named.empty() && d.named.front() != own)
                    Fail('b', seenAs() + " dropped as a stream packet of " + Names(d.named));
                break;
            }
        } else {
            switch (d.how) {
            case Decision::Reader:
                // Only as the same command's, which it is as good as (check a).
                if (!AllOfText(owners, sent_[d.reader].text))
                    Fail('c', seenAs() + " went to the reader of " + sent_[d.reader].name + " as its own");
                break;
            case Decision::Dropped:
            case Decision::DroppedEither:
                if (std::find(d.named.begin(), d.named.end(), x.tag) == d.named.end())
                    Fail('c', seenAs() + " dropped as the late reply of " + Names(d.named));
                break;
            default:
                break;
            }
        }
    }

    std::string Fitting(std::size_t j) const {
        std::string s;
        for (std::size_t c = 0; c < sent_.size(); ++c)
            if (order::Fits(sent_[c].command, seen_[j].arrival())) s += (s.empty() ? "" : " ") + sent_[c].name;
        return s;
    }

    std::string Names(const std::vector<std::size_t>& cs) const {
        std::string s;
        for (std::size_t c : cs) s += (s.empty() ? "" : " or ") + sent_[c].name;
        return s.empty() ? "nothing" : s;
    }

    void CheckAsk(std::size_t ci) {
        const Arrival held = model_.DoubtArrival();
        std::optional<std::size_t> j;
        if (held.bytes != nullptr)
            j = Match(std::vector<uint8_t>(held.bytes, held.bytes + held.length), held.unframed);
        if (!j) {
            Fail('X', "the reader of " + sent_[ci].name + " asks about nothing held");
            return;
        }
        if (std::popcount(OwnersOf(*j)) == 1)
            Fail('f', "the reader of " + sent_[ci].name + " asks whose " + Thing(*j) + " is: only " +
                          sent_[seen_[*j].tag].name + " can have sent it");
    }

    void CheckStop(int unit, int kind) {
        const Explanations& ex = Now();
        if (!ex.any) return;
        for (std::size_t c = 0; c < sent_.size(); ++c)
            if (sent_[c].shape == Shape::Stream && sent_[c].unit == unit && sent_[c].stream == kind && (ex.live >> c & 1))
                return;
        Fail('f', std::string("a stop \"") + std::string(unitcmd::kStreams[static_cast<std::size_t>(kind)].stopText) +
                      "\" went where no earlier stream can still run");
    }

    void CheckTruth() {
        if (sent_.size() > kMostCommands) return;
        explained_ = false;
        const Explanations& truth = oracle_.Explain(sent_.size(), seen_.size(), true);
        if (!truth.any) Fail('T', "the units' own story explains nothing of what came");
    }

    void Fail(char check, const std::string& what) {
        failures_.push_back(Failure{check, what});
        TRACE("  FAILS (" + std::string(1, check) + "): " + what);
    }
    static const char* VerdictName(Verdict v) {
        switch (v) {
        case Verdict::ForReader: return "for the reader";
        case Verdict::Released: return "released";
        case Verdict::Dropped: return "dropped";
        case Verdict::Held: return "held";
        }
        return "?";
    }

    std::vector<int> words_;
    Profile profile_;
    std::vector<int> units_;
    Chooser& chooser_;
    bool trace_ = false;
    std::ostringstream log_;
    std::string story_;
    ReplyOrder model_;
    sim::OrderUnits pair_;
    std::deque<SentCommand> sent_;
    std::deque<Seen> seen_;
    std::vector<std::vector<Role>> roles_;
    Oracle oracle_;
    std::size_t next_ = 0;  // the next thing the units sent that the link has not read
    uint32_t now_ = 0;
    std::optional<bool> la4Route_, stopRoute_, busyAsError_, caseBound_;
    std::vector<std::size_t> asked_;
    std::vector<std::pair<uint64_t, int>> before_;
    std::vector<Failure> failures_;
    CaseStats stats_;
    bool explained_ = false;
    bool pruned_ = false;
    std::pair<std::size_t, std::size_t> explainedAt_;
    const Explanations* explanations_ = nullptr;
};


// ---------------------------------------------------------------- the run

struct Found {
    CaseKey key;
    Failure failure;
    long count = 0;
};

// Failures alike but for the numbers of the commands and things (and the
// times) count as one: a number after '#', a blank or another digit goes.
std::string Signature(const Failure& f) {
    std::string s(1, f.check);
    s += ' ';
    for (char c : f.what) {
        const bool digit = c >= '0' && c <= '9';
        if (digit && (s.back() == '#' || s.back() == ' ' || s.back() == '=' || s.back() == '\x01')) {
            if (s.back() != '\x01') s += '\x01';
            continue;
        }
        if (s.back() == '\x01') s.back() = 'N';
        s += c;
    }
    if (s.back() == '\x01') s.back() = 'N';
    return s;
}

bool Shorter(const CaseKey& a, const CaseKey& b) {
    if (a.words.size() != b.words.size()) return a.words.size() < b.words.size();
    return a.choices.size() < b.choices.size();
}

// What the link's model of the units' order still does wrong, as this walk
// finds it: each a kind of failure as Signature gives it. They are printed,
// marked known, and fail nothing; each leaves this list once mended. None.
const std::set<std::string>& KnownFaults() {
    static const std::set<std::string> known;
    return known;
}

struct Totals {
    std::map<std::pair<int, std::size_t>, long> casesBy;  // by units and length
    long cases = 0;
    long split = 0;
    long decided = 0;
    long untellable = 0;
    long asks = 0;
    long stops = 0;
    long doubts = 0;
    long failing = 0;       // cases with a failure of a kind not known
    long failingKnown = 0;  // cases with failures of known kinds only
    std::map<char, long> byCheck;
    std::map<std::string, Found> found;

    void Add(const Totals& o) {
        cases += o.cases;
        for (const auto& [k, n] : o.casesBy) casesBy[k] += n;
        split += o.split;
        decided += o.decided;
        untellable += o.untellable;
        asks += o.asks;
        stops += o.stops;
        doubts += o.doubts;
        failing += o.failing;
        failingKnown += o.failingKnown;
        for (const auto& [c, n] : o.byCheck) byCheck[c] += n;
        for (const auto& [sig, f] : o.found) Note(sig, f.key, f.failure, f.count);
    }
    void Note(const std::string& sig, const CaseKey& key, const Failure& f, long count) {
        Found& into = found[sig];
        if (into.count == 0 || Shorter(key, into.key)) {
            into.key = key;
            into.failure = f;
        }
        into.count += count;
    }
};

// A share of the walk: the cases of a sequence whose first choice (the
// first command's fate) is this one.
struct Work {
    int units = 1;
    std::vector<int> words;
    bool across = false;
    uint8_t first = 0;
};

void Walk(const Work& w, Totals& totals) {
    const Profile& profile = w.across ? kAcross : kEverything;
    Chooser chooser;
    chooser.Start({w.first});
    do {
        Case c(w.units, w.words, profile, chooser, false);
        c.Run();
        if (c.Pruned()) {
            ++totals.split;
            continue;
        }
        ++totals.cases;
        ++totals.casesBy[{w.units, w.words.size()}];
        totals.decided += c.Stats().decided;
        totals.untellable += c.Stats().untellable;
        totals.asks += c.Stats().asks;
        totals.stops += c.Stats().stops;
        totals.doubts += c.Stats().doubts;
        if (c.Failures().empty()) continue;
        if (std::any_of(c.Failures().begin(), c.Failures().end(),
                        [](const Failure& f) { return KnownFaults().count(Signature(f)) == 0; }))
            ++totals.failing;
        else
            ++totals.failingKnown;
        std::set<std::string> signatures;
        std::set<char> checks;
        for (const Failure& f : c.Failures()) {
            if (!signatures.insert(Signature(f)).second) continue;
            checks.insert(f.check);
            totals.Note(Signature(f), CaseKey{w.units, w.words, chooser.Made(), w.across}, f, 1);
        }
        for (char check : checks) ++totals.byCheck[check];
    } while (chooser.Next());
}

// The sequences of exactly `length` words of the first `count`, SD2b only
// after SD2a (the two texts swapped make the same cases); otherUnitOnly:
// only those with a command for the other unit (the rest are the one
// unit's, but for the connection being shared, and for LA4 100, the system
// processor's, which the shorter sequences have).
std::vector<std::vector<int>> Sequences(int count, int length, bool otherUnitOnly) {
    std::vector<std::vector<int>> out;
    std::vector<int> s;
    std::function<void()> grow = [&]() {
        if (static_cast<int>(s.size()) == length) {
            const bool other = std::any_of(s.begin(), s.end(), [](int w) {
                return std::string_view(kWords[w].text).find("115") != std::string_view::npos;
            });
            if (!otherUnitOnly || other) out.push_back(s);
            return;
        }
        const bool hasA = std::find(s.begin(), s.end(), kSd2a) != s.end();
        for (int w = 0; w < count; ++w) {
            if (w == kSd2b && !hasA) continue;
            s.push_back(w);
            grow();
            s.pop_back();
        }
    };
    grow();
    return out;
}

std::string Describe(const CaseKey& key, const std::string& story) {
    std::string s = key.units == 1 ? "one unit:" : "two units:";
    for (int w : key.words) s += std::string(" ") + kWords[w].name;
    return s + " |" + story + " | TRELWIN_WHOSE_CASE=" + key.Text();
}

std::vector<int> Numbers(const std::string& text) {
    std::vector<int> out;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, ','))
        if (!part.empty()) out.push_back(std::stoi(part));
    return out;
}

// One case again, step by step.
std::string Replay(const CaseKey& key, bool& failed) {
    Chooser chooser;
    chooser.Replay(key.choices);
    Case c(key.units, key.words, key.across ? kAcross : kEverything, chooser, true);
    c.Run();
    failed = !c.Failures().empty();
    return Describe(key, c.Story()) + "\n" + c.Log();
}

std::optional<CaseKey> CaseToReplay() {
    const char* env = std::getenv("TRELWIN_WHOSE_CASE");
    if (env == nullptr) return std::nullopt;
    std::string text = env;
    CaseKey key;
    if (!text.empty() && text[0] == 'a') {
        key.across = true;
        text.erase(0, 1);
    }
    const std::size_t a = text.find(':'), b = text.find(':', a + 1);
    if (b == std::string::npos) return std::nullopt;
    key.units = std::stoi(text.substr(0, a));
    key.words = Numbers(text.substr(a + 1, b - a - 1));
    for (int c : Numbers(text.substr(b + 1))) key.choices.push_back(static_cast<uint8_t>(c));
    return key;
}

// Every sequence of up to two commands, on one unit and on two, walked
// whole: every fate of every reply, every wait's bound, both routes, both
// forms of "busy". Every sequence of three, walked across (kAcross): the
// fates that carry a reply across later commands, the link's own questions
// and stops answered at once, one bound for all the waits of a case, and
// no case that comes to rest between two commands.
// TRELWIN_WHOSE_LONGEST=n walks up to n commands (4: the four-command
// sequences of one unit too, across); TRELWIN_WHOSE_WHOLE=1 walks the
// longer sequences whole as well; TRELWIN_WHOSE_SHOWN=n prints n kinds of
// failure (20).
TEST(WhoseReplyEnumeration, EveryShortSequenceEveryAnswerEveryWait) {
    if (const std::optional<CaseKey> key = CaseToReplay()) {
        bool failed = false;
        std::cout << Replay(*key, failed);
        EXPECT_FALSE(failed);
        return;
    }
    int longest = 3;
    if (const char* n = std::getenv("TRELWIN_WHOSE_LONGEST")) longest = std::atoi(n);
    const bool whole = std::getenv("TRELWIN_WHOSE_WHOLE") != nullptr;
    std::vector<Work> work;
    for (int length = 1; length <= longest; ++length)
        for (int units : {1, 2}) {
            if (units == 2 && length > 3) continue;
            const bool across = length > 2 && !whole;
            for (std::vector<int>& q : Sequences(units == 1 ? kOneUnitWords : kTwoUnitWords, length, units == 2 && length > 2)) {
                const std::string& text = kWords[q.front()].text;
                const Shape shape = ShapeOf(text, kWords[q.front()].framed);
                const std::size_t firsts = (across ? FatesAcross(shape) : FatesOf(shape)).size();
                for (std::size_t f = 0; f < firsts; ++f) work.push_back(Work{units, q, across, static_cast<uint8_t>(f)});
            }
        }
    // The longest first, so that no thread is left with one at the end.
    std::stable_sort(work.begin(), work.end(), [](const Work& a, const Work& b) { return a.words.size() > b.words.size(); });
    const auto started = std::chrono::steady_clock::now();
    std::atomic<std::size_t> next{0};
    std::mutex mu;
    Totals all;
    unsigned threads = std::max(1u, std::min(4u, std::thread::hardware_concurrency()));
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t)
        pool.emplace_back([&]() {
            Totals mine;
            for (std::size_t i; (i = next.fetch_add(1)) < work.size();) Walk(work[i], mine);
            std::lock_guard<std::mutex> l(mu);
            all.Add(mine);
        });
    for (std::thread& t : pool) t.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::set<std::pair<int, std::vector<int>>> sequences;
    for (const Work& w : work) sequences.emplace(w.units, w.words);
    std::cout << sequences.size() << " sequences of up to " << longest << " commands: " << all.cases << " cases ("
              << all.split << " more split where they came to rest), " << all.decided << " things decided, "
              << all.untellable << " of them untellable when decided, " << all.doubts << " given in doubt, " << all.asks
              << " questions, " << all.stops << " stops; " << all.failing << " cases fail, " << all.failingKnown
              << " more only in known ways; " << seconds << " s on " << threads << " threads\n";
    for (const auto& [k, n] : all.casesBy)
        std::cout << "  " << (k.first == 1 ? "one unit" : "two units") << ", " << k.second << " commands: " << n << " cases\n";
    for (const auto& [c, n] : all.byCheck) std::cout << "  check " << c << ": " << n << " cases\n";
    std::vector<const Found*> list;
    for (const auto& [sig, f] : all.found) list.push_back(&f);
    // The new kinds first, then the shortest cases, then the most common.
    const auto isNew = [](const Found* f) { return KnownFaults().count(Signature(f->failure)) == 0; };
    std::sort(list.begin(), list.end(), [&](const Found* x, const Found* y) {
        if (isNew(x) != isNew(y)) return isNew(x);
        if (x->key.words.size() != y->key.words.size()) return x->key.words.size() < y->key.words.size();
        return x->count > y->count;
    });
    std::size_t kShown = 20;
    if (const char* shown = std::getenv("TRELWIN_WHOSE_SHOWN")) kShown = static_cast<std::size_t>(std::atoi(shown));
    for (std::size_t i = 0; i < list.size() && i < kShown; ++i) {
        bool failed = false;
        const std::string story = Replay(list[i]->key, failed);
        std::cout << "(" << list[i]->failure.check << ", " << list[i]->count << " cases" << (isNew(list[i]) ? "" : ", known")
                  << ") " << list[i]->failure.what << "\n    " << story.substr(0, story.find('\n')) << "\n";
        if (isNew(list[i])) std::cout << "    kind: \"" << Signature(list[i]->failure) << "\"\n";
    }
    if (list.size() > kShown) std::cout << "... and " << list.size() - kShown << " more kinds of failure\n";
    for (const std::string& known : KnownFaults())
        if (all.found.count(known) == 0) std::cout << "known, no longer seen (take it from the list): \"" << known << "\"\n";
    EXPECT_EQ(all.failing, 0);
}

}  // namespace
}  // namespace trelwin
