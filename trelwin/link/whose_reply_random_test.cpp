// Whose a reply is, proven on random sequences of the language the console
// speaks: framed commands of several codes, two or more texts of each word
// (different arguments, not the same command), the readiness probe by the
// unit's own address and by 100, a command whose code is not relied on, both
// stream starts (AD2, OD1) and both stops, tilde and q texts; to one unit or
// two behind one connection; each answered at once, late, never or after a
// spell of work longer than the link's look (the unit answering its
// readiness probe "busy" meanwhile, as 154 or as the error marker 128), some
// refused; each wait ended by its reply, a time-out or a Stop. The planned
// unit knows which command each reply answers and tells only the test.
// After every sequence:
//   - no reader was handed a reply of another command: only its own, or one
//     of the same command (the same text, as the unit read it) to the same
//     unit;
//   - no line says a reply did not come that came: for each command word,
//     no more such lines than commands of that word never answered;
//   - every wait ended with its reply, on its bound (never before it, and,
//     what the PC kept the link from running aside, no later than the bound
//     and the link's look) or on its Stop (no later than the look after it
//     was given);
//   - the link asks its question no later than its look (after a "busy"
//     answer, its pause) after the unit last sent something: no doubt stalls;
//   - the list of owed replies stays bounded.
// What no link can tell is kept out of the plans, as the README says: a late
// reply crossing the lost reply of another command of the same code of its
// unit (but for an LA4, which the link asks again), a stream start that a
// unit at work keeps behind its work while it answers the stop sent before
// the next at once, and two units' replies of the same code crossing (the link's own readiness probe of one unit
// answered while an LA4 of the other is awaited among them). A reply that
// the plan has come at once but whose wait has a bound may come after it on
// a busy PC: it counts as one that may come late.
//
// TRELWIN_RANDOM_SEQUENCES runs that many sequences (default 150) from
// TRELWIN_RANDOM_SEED (default 1); a failure prints its seed, the sequence,
// what the unit sent and the console.
#include "trelwin/link/owed_replies.h"

#include "common/unit_commands.h"
#include "sim/unit/planned_unit.h"
#include "trelwin/link/link_test_support.h"
#include "trelwin/link/planned_unit_test_support.h"
#include "trelwin/link/readiness.h"
#include "trelwin/link/routing.h"
#include "trelwin/link/tilde.h"
#include "trelwin/link/wait.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace trelwin {
namespace {

using Clock = std::chrono::steady_clock;
using sim::PlannedUnit;

// How long the link looks for what follows a held reply before it asks, and
// what a wait may take beyond its bound or its Stop besides that look and
// what the PC kept the link's thread from running.
constexpr long kLookMs = 50;
constexpr long kOverrunMs = 200;

enum class Kind { Framed, Stream, Tilde, Four };

struct Command {
    std::string text;
    Kind kind = Kind::Framed;
    std::string cls;  // the form of its reply: its code, "tilde" or "four"
};

struct Planned {
    Command command;
    int unit = 0;           // the unit it is for, as the planned unit reads it
    PlannedUnit::Step step;
    bool spell = false;     // the unit takes nothing from it until the next command of the test
    int boundMs = 0;        // its wait's reply time-out; 0: none
    int stopAfterMs = -1;   // a Stop this long into its wait; -1: none
};

// The command as the unit reads it: its words, upper-cased, blanks squeezed.
std::string AsRead(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
        out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    while (!out.empty() && (out.back() == ' ' || out.back() == ';')) out.pop_back();
    return out;
}

std::string WordOf(const std::string& text) {
    const std::string_view w = unitcmd::FirstWord(text);
    return std::string(w.empty() ? text.substr(0, 5) : w);
}

// How long the calling thread was ready to run but not running, in ms (the
// kernel's per-thread scheduling statistics); nullopt where it keeps none.
std::optional<double> RunQueueMs() {
    std::ifstream in("/proc/thread-self/schedstat");
    unsigned long long run = 0, wait = 0;
    if (!(in >> run >> wait)) return std::nullopt;
    return static_cast<double>(wait) / 1e6;
}

struct Outcome {
    Clock::time_point start;  // when the command went
    bool timedOut = false;
    bool stopped = false;
    long ms = 0;          // from before the command went until the wait ended
    long lostMs = 0;      // of which the link's thread waited to be run
    long stopAtMs = -1;   // when the Stop was given, from the same start
    std::vector<std::vector<uint8_t>> got;  // packets, or one unframed reply
};

class WhoseReplyRandom : public testing_support::LinkTestBase {
protected:
    void SetUp() override { ResetLink(); }
    void TearDown() override {
        ClearWaitRequests();
        CloseLink();
    }

    // The commands a sequence draws from, for units (the first the
    // connection's own); no LA4 where the routing table gives it no route.
    // The readiness probes come twice: their two names make the doubts no
    // question can tell.
    static std::vector<Command> Vocabulary(const std::vector<int>& units, bool la4Routed = true) {
        std::vector<Command> v;
        for (int u : units) {
            const std::string a = std::to_string(u);
            if (la4Routed) {
                v.push_back({"LA4 " + a + " ;", Kind::Framed, "154"});
                v.push_back({"LA4 " + a + " ;", Kind::Framed, "154"});
            }
            v.push_back({"SD1 " + a + " 1 16 1 ;", Kind::Framed, "11"});
            v.push_back({"SD1 " + a + " 1 64 1 ;", Kind::Framed, "11"});
            v.push_back({"SD2 " + a + " 4 1 0 0 10 FREE PAM 3 ;", Kind::Framed, "12"});
            v.push_back({"SD2 " + a + " 4 2 0 0 10 FREE PAM 3 ;", Kind::Framed, "12"});
            v.push_back({"OP5 " + a + " 5 ;", Kind::Framed, "135"});
            v.push_back({"OP5 " + a + " 6 ;", Kind::Framed, "135"});
            v.push_back({"SD5 " + a + " -1 5000 ;", Kind::Framed, "15"});
            v.push_back({"SD5 " + a + " -1 4000 ;", Kind::Framed, "15"});
        }
        if (la4Routed) {
            v.push_back({"LA4 100 ;", Kind::Framed, "154"});
            v.push_back({"LA4 100 ;", Kind::Framed, "154"});
        }
        v.push_back({"CA1 1 5.0 CALOUT ;", Kind::Framed, "0"});
        v.push_back({"CA1 2 7.5 CALOUT ;", Kind::Framed, "0"});
        v.push_back({"AD2 1 ;", Kind::Stream, "102"});
        v.push_back({"AD2 2 ;", Kind::Stream, "102"});
        v.push_back({"OD1 1 ;", Kind::Stream, "111"});
        v.push_back({"OD1 2 ;", Kind::Stream, "111"});
        v.push_back({"AD0 ;", Kind::Framed, "100"});
        v.push_back({"OD0 ;", Kind::Framed, "110"});
        v.push_back({"wbb00 32", Kind::Tilde, "tilde"});
        v.push_back({"wff01", Kind::Tilde, "tilde"});
        v.push_back({"q01", Kind::Four, "four"});
        return v;
    }

    // A sequence whose every case the link can tell (see the head of this file).
    static std::vector<Planned> Draw(std::mt19937& rng, const std::vector<int>& units, int length, bool la4Routed) {
        const std::vector<Command> vocabulary = Vocabulary(units, la4Routed);
        auto pick = [&rng](int n) { return static_cast<int>(std::uniform_int_distribution<int>(0, n - 1)(rng)); };
        // Per unit and code: the text of a command whose reply may yet come
        // after its wait (late, worked on, or bounded).
        std::vector<std::tuple<int, std::string, std::string>> mayCome;
        // ... and of one never answered.
        std::vector<std::tuple<int, std::string, std::string>> lost;
        // The units that may still be at work: a stream start would wait
        // behind the work while a stop, answered at once, seemed to end it.
        std::set<int> mayWork;
        const bool twoUnits = units.size() > 1;
        std::vector<Planned> out;
        while (static_cast<int>(out.size()) < length) {
            Planned p;
            p.command = vocabulary[static_cast<std::size_t>(pick(static_cast<int>(vocabulary.size())))];
            const Command& c = p.command;
            p.unit = unitcmd::UnitFor(c.text, units);
            // Two units: no code crosses from one to the other; an LA4 (the
            // probes' code, to either unit) is answered at once.
            bool crosses = false;
            for (const auto& [u, cls, text] : mayCome) crosses = crosses || (cls == c.cls && u != p.unit);
            for (const auto& [u, cls, text] : lost) crosses = crosses || (cls == c.cls && u != p.unit);
            if (crosses) continue;
            if (c.kind == Kind::Stream && mayWork.count(p.unit)) continue;
            // After a command of its unit and code that never came: with no
            // route for LA4 nothing could tell whose its reply is.
            bool afterLost = false;
            for (const auto& [u, cls, text] : lost) afterLost = afterLost || (u == p.unit && cls == c.cls && AsRead(text) != AsRead(c.text));
            if (afterLost && !la4Routed) continue;
            const int r = pick(100);
            using A = PlannedUnit::Answer;
            if (r < 50) p.step.answer = A::Now;
            else if (r < 62) p.step.answer = A::Late;
            else if (r < 72) p.step.answer = A::Never;
            else if (r < 95) p.step = {A::Work, 60 + pick(340)};
            else p.spell = true;
            if (p.spell) p.step.answer = A::Never;
            p.step.busyAsError = pick(2) == 0;
            // A stream is answered at once, late or not at all; a stop, a
            // text, a q command are answered at once by a unit at work, so
            // they have no work of their own.
            if (c.kind == Kind::Stream && p.step.answer == A::Work) p.step.answer = A::Now;
            if (c.kind != Kind::Framed && p.step.answer == A::Work) p.step.answer = A::Now;
            // Nor the readiness probe, which a unit answers at once, "busy"
            // while it works.
            if ((c.cls == "100" || c.cls == "154") && p.step.answer == A::Work) p.step.answer = A::Now;
            if (twoUnits && c.cls == "154") p.step.answer = A::Now, p.spell = false;
            // An output's stop the unit never answered, then the link's own
            // stop before a later output: the one answer that comes may be
            // either's, and whose says which outputs it ended.
            if (c.cls == "110" && p.step.answer == A::Never) p.step.answer = A::Now, p.spell = false;
            // Nor does either unit fall silent: a question of one that it
            // never answers would cross the other's LA4.
            if (twoUnits && p.spell) p.spell = false, p.step.answer = A::Never;
            // A lost reply never follows one of its unit and code that may
            // still come and that another command awaits: no link can tell
            // that from the earlier one lost and this one's reply on time;
            // but for an LA4, which the link asks again.
            if (p.step.answer == A::Never && c.cls != "154")
                for (const auto& [u, cls, text] : mayCome)
                    if (u == p.unit && cls == c.cls && AsRead(text) != AsRead(c.text)) p.step.answer = A::Now, p.spell = false;
            // A refusal carries its command's code, as a reply does (an LA4's
            // would be "busy").
            p.step.refuse = c.kind == Kind::Framed && c.cls != "154" && pick(10) == 0;
            // The wait: without a bound only where the reply will come.
            const bool comes = p.step.answer == A::Now || p.step.answer == A::Work;
            const int w = pick(10);
            if (comes && w < 5) p.boundMs = 0;
            else if (w < 8 || !comes) p.boundMs = 20 + pick(60);
            else p.stopAfterMs = 5 + pick(40);
            if (!comes && p.stopAfterMs < 0 && p.boundMs == 0) p.boundMs = 40;
            // Nor does one come late after one of its unit and code that
            // never came (its late reply and the lost one's would cross): it
            // is awaited until its reply is in, and the question tells.
            const bool mayBeLate = p.step.answer != A::Never && (p.step.answer != A::Now || p.boundMs > 0 || p.stopAfterMs >= 0);
            if (mayBeLate && afterLost) {
                p.step = {A::Now, 0, p.step.refuse, false};
                p.boundMs = 0;
                p.stopAfterMs = -1;
            } else if (mayBeLate) {
                mayCome.emplace_back(p.unit, c.cls, c.text);
            }
            if (p.step.answer == A::Never) lost.emplace_back(p.unit, c.cls, c.text);
            // A unit at work answers its own commands in order after it: one
            // whose reply was awaited without a bound shows the work over.
            const bool inOrder = c.kind == Kind::Framed && c.cls != "154" && c.cls != "100";
            const bool awaitedWhole = p.boundMs == 0 && p.stopAfterMs < 0;
            bool twinMayCome = false;
            for (const auto& [u, cls, text] : mayCome) twinMayCome = twinMayCome || (u == p.unit && AsRead(text) == AsRead(c.text));
            if (inOrder && (p.step.answer == A::Now || p.step.answer == A::Work) && awaitedWhole && !twinMayCome)
                mayWork.erase(p.unit);
            else if (p.step.answer == A::Work) mayWork.insert(p.unit);
            out.push_back(p);
        }
        return out;
    }

    static std::string Describe(const std::vector<Planned>& seq) {
        std::ostringstream o;
        const char* names[] = {"now", "late", "never", "work"};
        for (std::size_t i = 0; i < seq.size(); ++i) {
            const Planned& p = seq[i];
            o << "  " << i << ": \"" << p.command.text << "\" " << names[static_cast<int>(p.step.answer)];
            if (p.step.answer == PlannedUnit::Answer::Work)
                o << " " << p.step.workMs << " ms" << (p.step.busyAsError ? " (busy as 128)" : "");
            if (p.step.refuse) o << " (refused)";
            if (p.spell) o << " (a silent spell)";
            if (p.boundMs > 0) o << ", wait " << p.boundMs << " ms";
            if (p.stopAfterMs >= 0) o << ", Stop after " << p.stopAfterMs << " ms";
            if (p.boundMs == 0 && p.stopAfterMs < 0) o << ", wait without a bound";
            o << "\n";
        }
        return o.str();
    }

    // Sends one command of the sequence and waits for its reply as the
    // console's readers do.
    static Outcome Run(const Planned& p) {
        Link.ReplyTimeoutMs = static_cast<uint32_t>(p.boundMs);
        Outcome o;
        const auto start = Clock::now();
        o.start = start;
        const std::optional<double> queuedBefore = RunQueueMs();
        auto since = [&start] {
            return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
        };
        // The Stop, given from the window's events this long into the wait;
        // one not yet given when the wait ends is not given.
        QTimer stop;
        stop.setSingleShot(true);
        QObject::connect(&stop, &QTimer::timeout, [&] {
            o.stopAtMs = since();
            RequestStop();
        });
        if (p.stopAfterMs >= 0) stop.start(p.stopAfterMs);
        try {
            // Only a hung test is ended by this bound.
            const WaitDeadline hung(20000, " hung", "hung test");
            if (p.command.kind == Kind::Tilde || p.command.kind == Kind::Four) {
                std::string reply;
                if (p.command.kind == Kind::Four) {
                    std::string text = p.command.text;
                    SendTildeGetFour(text, reply);
                } else {
                    SendTildeToSocket(p.command.text, reply, 1);
                }
                if (!reply.empty()) o.got.emplace_back(reply.begin(), reply.end());
            } else {
                std::string text = p.command.text;
                const unitcmd::StreamKind* stream = unitcmd::StreamStartedBy(text);
                SendSocketCmd(text, 1);
                for (;;) {
                    GetSocketResponse(1);
                    if (Replies.ResponseLength < 4) break;
                    o.got.emplace_back(Replies.PacketBuffer.begin(), Replies.PacketBuffer.begin() + Replies.ResponseLength);
                    if (stream == nullptr || Replies.PacketBuffer[0] == stream->endCode ||
                        Replies.PacketBuffer[1] == unitcmd::kTypeRefused)
                        break;
                }
            }
        } catch (const WaitTimedOut&) {
            o.timedOut = true;
        } catch (const FunctionAborted&) {
            o.stopped = true;
        }
        o.ms = since();
        if (const std::optional<double> after = RunQueueMs(); after && queuedBefore)
            o.lostMs = static_cast<long>(*after - *queuedBefore);
        stop.stop();
        ClearWaitRequests();
        return o;
    }

    // Runs one sequence; "" when every rule held, else what failed.
    std::string RunSequence(uint32_t seed) {
        console.SetText("");
        std::mt19937 rng(seed);
        const std::vector<int> units = rng() % 3 == 0 ? std::vector<int>{111, 115} : std::vector<int>{111};
        // One unit's sequences, one in four, with no route for LA4: no
        // question can go, and a reply in doubt waits for what follows.
        const bool la4Routed = units.size() > 1 || rng() % 4 != 0;
        std::vector<Planned> seq = Draw(rng, units, 6 + static_cast<int>(rng() % 7), la4Routed);
        // The last command: the readiness probe of the connection's unit (or,
        // with no route for it, OP5), answered at once and awaited without a
        // bound, so that what was still owed before it is settled (an LA4
        // crosses no other unit's).
        Planned last;
        last.command = la4Routed ? Vocabulary(units)[0] : Command{"OP5 111 5 ;", Kind::Framed, "135"};
        last.unit = units.front();
        if (!la4Routed) last.boundMs = 2000;
        seq.push_back(last);

        std::string routes = testing_support::kPlannedRoutes;
        if (!la4Routed) routes.erase(routes.find("LA4"), 3);
        testing_support::PlannedLink link(units, routes);
        sim::PlannedUnit& unit = link.Unit();
        if (!Slots.BX_is_connected[1]) return "no connection";

        std::vector<Outcome> outcomes;
        std::string failures;
        std::size_t mostOwed = 0;
        for (std::size_t k = 0; k < seq.size(); ++k) {
            const Planned& p = seq[k];
            link.Next(p.command.text, {p.step, p.spell});
            outcomes.push_back(Run(p));
            link.WaitEnded();
            if (console.Text().find(" hung") != std::string::npos) failures += "  command " + std::to_string(k) + " hung\n";
            mostOwed = std::max(mostOwed, static_cast<std::size_t>(OwedReplyCount(1)));
        }

        // What the unit sent, by the command it answers; and the test's
        // command (or -1) of each of the unit's.
        const auto record = unit.record();
        const auto received = unit.received();
        const std::vector<int> ofTest = link.OfTest();
        auto unitCommand = [&](std::size_t index) -> std::string { return index < received.size() ? received[index] : ""; };
        // Rule 1: each reader got its command's reply, or one of the same
        // command to the same unit, by what the unit received.
        for (std::size_t k = 0; k < seq.size(); ++k) {
            const Planned& p = seq[k];
            for (const auto& got : outcomes[k].got) {
                bool fine = false;
                std::string whose;
                for (const auto& s : record) {
                    if (s.bytes != got) continue;
                    const std::string text = unitCommand(s.answers);
                    whose += " \"" + text + "\"";
                    if (unit.unitOf(text) == p.unit && AsRead(text) == AsRead(p.command.text)) fine = true;
                    // The link's own readiness probe of the other unit, whose
                    // answer comes while an LA4 is awaited: the same code and
                    // no address, so the awaited one takes it.
                    const bool linksOwn = s.answers < ofTest.size() && ofTest[s.answers] < 0;
                    if (units.size() > 1 && linksOwn && WordOf(text) == "LA4" && WordOf(p.command.text) == "LA4" &&
                        unit.unitOf(text) != p.unit)
                        fine = true;
                }
                if (!fine) {
                    std::string bytes;
                    for (std::size_t b = 0; b < std::min<std::size_t>(got.size(), 12); ++b) bytes += " " + std::to_string(got[b]);
                    failures += "  command " + std::to_string(k) + " (\"" + p.command.text + "\") got a reply of" +
                                (whose.empty() ? std::string(" nobody's") : whose) + ":" + bytes + "\n";
                }
            }
        }
        // Rule 2: "did not come" only of as many commands of a word as went unanswered.
        std::map<std::string, int> unanswered, saidLost;
        std::set<std::size_t> answered;
        for (const auto& s : record) answered.insert(s.answers);
        for (std::size_t i = 0; i < received.size(); ++i)
            if (!answered.count(i)) ++unanswered[WordOf(received[i])];
        const std::string text = console.Text();
        for (auto at = text.find(" The reply of "); at != std::string::npos; at = text.find(" The reply of ", at + 1)) {
            const std::size_t b = at + 14;
            const std::size_t e = text.find(" (", b);
            if (text.compare(text.find(')', e) + 1, 14, " did not come:") == 0) ++saidLost[text.substr(b, e - b)];
        }
        for (const auto& [word, n] : saidLost)
            if (n > unanswered[word])
                failures += "  " + std::to_string(n) + " \"did not come\" of " + word + ", " +
                            std::to_string(unanswered[word]) + " unanswered\n";
        // Rule 3: a wait ends with its reply, on its Stop or on its bound,
        // never before the bound, and no later than the bound (or the Stop)
        // and the look, once the time the PC kept the link from running is
        // taken off.
        for (std::size_t k = 0; k < seq.size(); ++k) {
            const Planned& p = seq[k];
            const Outcome& o = outcomes[k];
            const std::string at = "  command " + std::to_string(k) + " ";
            if (o.timedOut && (p.boundMs == 0 || o.ms + 1 < p.boundMs))
                failures += at + "timed out after " + std::to_string(o.ms) + " ms\n";
            if (o.timedOut && o.ms - o.lostMs > p.boundMs + kLookMs + kOverrunMs)
                failures += at + "timed out " + std::to_string(o.ms) + " ms after it went (" +
                            std::to_string(o.lostMs) + " ms not run), its bound " + std::to_string(p.boundMs) + " ms\n";
            if (o.stopped && o.stopAtMs < 0) failures += at + "ended on no Stop\n";
            if (o.stopped && o.stopAtMs >= 0 && o.ms - o.stopAtMs - o.lostMs > kLookMs + kOverrunMs)
                failures += at + "ended " + std::to_string(o.ms - o.stopAtMs) + " ms after its Stop (" +
                            std::to_string(o.lostMs) + " ms not run)\n";
            if (p.boundMs == 0 && p.stopAfterMs < 0 && o.got.empty())
                failures += at + "got nothing, waiting without a bound\n";
        }
        // Rule 4: the link asks no later than its look after the unit last
        // sent something, or after the wait began: no doubt stalls. (A "busy"
        // answer is asked again after 250 ms.)
        const auto receivedAt = unit.receivedAt();
        for (std::size_t i = 0; i < received.size() && i < ofTest.size() && i < receivedAt.size(); ++i) {
            if (ofTest[i] >= 0) continue;
            const auto at = receivedAt[i];
            std::size_t k = 0;
            while (k + 1 < outcomes.size() && outcomes[k + 1].start <= at) ++k;
            auto from = outcomes[k].start;
            for (const auto& s : record)
                if (s.at < at && s.at > from) from = s.at;
            const long late = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(at - from).count());
            if (late - outcomes[k].lostMs > 250 + kOverrunMs)
                failures += "  the link sent \"" + received[i] + "\" " + std::to_string(late) +
                            " ms after the unit last sent (" + std::to_string(outcomes[k].lostMs) + " ms not run)\n";
        }
        // Rule 5: the list of owed replies stays bounded.
        if (mostOwed > 2 * seq.size() + 4)
            failures += "  " + std::to_string(mostOwed) + " replies owed at once\n";
        if (failures.empty()) return std::string();
        std::ostringstream o;
        o << "seed " << seed << " (" << units.size() << " unit" << (units.size() > 1 ? "s" : "")
          << (la4Routed ? "" : ", no route for LA4") << "):\n"
          << Describe(seq) << "failed:\n" << failures << "the unit took:\n";
        for (std::size_t i = 0; i < received.size(); ++i)
            o << "  " << i << (i < ofTest.size() && ofTest[i] >= 0 ? " (test " + std::to_string(ofTest[i]) + ")" : " (link)")
              << ": \"" << received[i] << "\"\n";
        o << "it sent, in order:\n";
        for (const auto& s : record) {
            o << "  for " << s.answers << ":";
            for (std::size_t b = 0; b < std::min<std::size_t>(s.bytes.size(), 12); ++b) o << " " << int{s.bytes[b]};
            o << "\n";
        }
        o << "console:\n" << text;
        return o.str();
    }
};

uint32_t EnvNumber(const char* name, uint32_t fallback) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0') return fallback;
    return static_cast<uint32_t>(std::strtoul(v, nullptr, 10));
}

TEST_F(WhoseReplyRandom, EveryRuleHoldsOnEverySequence) {
    const uint32_t first = EnvNumber("TRELWIN_RANDOM_SEED", 1);
    const uint32_t count = EnvNumber("TRELWIN_RANDOM_SEQUENCES", 150);
    int failed = 0;
    for (uint32_t seed = first; seed < first + count && failed < 3; ++seed) {
        const std::string failure = RunSequence(seed);
        if (!failure.empty()) {
            ADD_FAILURE() << failure;
            ++failed;
        }
        CloseLink();
        ResetLink();
    }
}

}  // namespace
}  // namespace trelwin
