// Whose a reply is, proven on random sequences: seeded sequences of the
// commands the console sends (framed commands of several codes, one whose
// code is not relied on, a stream and its stop, tilde and q texts), to one
// unit or two behind one connection, whose replies (or refusals) come at
// once, late, never or after a spell of work (the unit answering "busy"
// meanwhile), each wait ended by its reply, a time-out or a Stop. The planned unit knows which command each reply answers and tells
// only the test. After every sequence:
//   - no reader was handed a reply of another command (the reply of an
//     equivalent one, the same command to the same unit, aside);
//   - no line says a reply did not come that came: for each command word,
//     no more such lines than commands of that word never answered;
//   - every wait ended with its reply, or on its bound (never before it) or
//     its Stop;
//   - the list of owed replies stays bounded.
// What no link can tell is kept out of the plans, as the README says: a
// late reply crossing the lost reply of another command of the same code of
// its unit, and two units' replies of the same code crossing (the link's own
// readiness probe of one unit answered while an LA4 of the other is awaited
// among them).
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
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace trelwin {
namespace {

using Clock = std::chrono::steady_clock;
using sim::PlannedUnit;

enum class Kind { Framed, Stream, Tilde, Four };

struct Command {
    std::string text;
    Kind kind = Kind::Framed;
    int unit = 0;
    std::string cls;  // the form of its reply: its code, "tilde" or "four"
};

struct Planned {
    Command command;
    PlannedUnit::Step step;
    bool spell = false;     // the unit takes nothing from it until the next command of the test
    int boundMs = 0;        // its wait's reply time-out; 0: none
    int stopAfterMs = -1;   // a Stop this long into its wait; -1: none
};

std::string Squeezed(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
        out += c;
    }
    while (!out.empty() && (out.back() == ' ' || out.back() == ';')) out.pop_back();
    return out;
}

std::string WordOf(const std::string& text) {
    const std::string_view w = unitcmd::FirstWord(text);
    return std::string(w.empty() ? text.substr(0, 5) : w);
}

// Two commands whose replies are as good as each other's.
bool Equivalent(const std::string& a, const std::string& b, int unitA, int unitB) {
    if (unitA != unitB) return false;
    if (WordOf(a) == "LA4" && WordOf(b) == "LA4") return true;
    return Squeezed(a) == Squeezed(b);
}

struct Outcome {
    bool timedOut = false;
    bool stopped = false;
    long ms = 0;
    std::vector<std::vector<uint8_t>> got;  // packets, or one unframed reply
};

class WhoseReplyRandom : public testing_support::LinkTestBase {
protected:
    void SetUp() override { ResetLink(); }
    void TearDown() override {
        ClearWaitRequests();
        CloseLink();
    }

    // The commands a sequence draws from, for units.
    static std::vector<Command> Vocabulary(const std::vector<int>& units) {
        std::vector<Command> v;
        for (int u : units) {
            const std::string a = std::to_string(u);
            v.push_back({"LA4 " + a + " ;", Kind::Framed, u, "154"});
            v.push_back({"SD2 " + a + " 4 1 0 0 10 FREE PAM 3 ;", Kind::Framed, u, "12"});
            v.push_back({"OP5 " + a + " 5 ;", Kind::Framed, u, "135"});
            v.push_back({"SD5 " + a + " -1 5000 ;", Kind::Framed, u, "15"});
        }
        const int own = units.front();
        v.push_back({"CA1 1 5.0 CALOUT ;", Kind::Framed, own, "0"});
        v.push_back({"AD2 1 ;", Kind::Stream, own, "102"});
        v.push_back({"AD0 ;", Kind::Framed, own, "100"});
        v.push_back({"wbb00 32", Kind::Tilde, own, "tilde"});
        v.push_back({"wff01", Kind::Tilde, own, "tilde"});
        v.push_back({"q01", Kind::Four, own, "four"});
        return v;
    }

    // A sequence whose every case the link can tell (see the head of this file).
    static std::vector<Planned> Draw(std::mt19937& rng, const std::vector<int>& units, int length) {
        const std::vector<Command> vocabulary = Vocabulary(units);
        auto pick = [&rng](int n) { return static_cast<int>(std::uniform_int_distribution<int>(0, n - 1)(rng)); };
        // Per unit and code: the text of a command whose reply may yet come
        // after its wait (late or worked on).
        std::vector<std::tuple<int, std::string, std::string>> mayCome;
        std::vector<Planned> out;
        while (static_cast<int>(out.size()) < length) {
            Planned p;
            p.command = vocabulary[static_cast<std::size_t>(pick(static_cast<int>(vocabulary.size())))];
            const Command& c = p.command;
            // Two units: no code crosses from one to the other; an LA4 (the
            // probes' code, to either unit) is answered at once.
            bool crosses = false;
            for (const auto& [u, cls, text] : mayCome) crosses = crosses || (cls == c.cls && u != c.unit);
            if (crosses) continue;
            const bool twoUnits = units.size() > 1;
            const int r = pick(100);
            using A = PlannedUnit::Answer;
            if (r < 55) p.step.answer = A::Now;
            else if (r < 70) p.step.answer = A::Late;
            else if (r < 80) p.step.answer = A::Never;
            else if (r < 95) p.step = {A::Work, 5 + pick(40)};
            else p.spell = true;
            if (p.spell) p.step.answer = A::Never;
            // A stream is answered at once or not at all; a stop, a text, a
            // q command are answered at once by a unit at work, so they have
            // no work of their own.
            if (c.kind == Kind::Stream && p.step.answer != A::Now) p.step.answer = A::Never;
            if (c.kind != Kind::Framed && p.step.answer == A::Work) p.step.answer = A::Now;
            // Nor the readiness probe, which a unit answers at once, "busy"
            // while it works.
            if ((c.cls == "100" || c.cls == "154") && p.step.answer == A::Work) p.step.answer = A::Now;
            if (twoUnits && c.cls == "154" && !p.spell) p.step.answer = A::Now;
            // Tilde replies say nothing of whose they are: the lost reply of
            // one tilde text and a late one of another cross unseen (a late
            // reply is any a busy machine's wait may end before).
            if (c.kind == Kind::Tilde && p.step.answer == A::Never) p.step.answer = A::Now, p.spell = false;
            // A lost reply never follows a late one of its unit and code that
            // another command awaits: no link can tell that from the late one
            // lost and the next one's reply on time.
            if (p.step.answer == A::Never)
                for (const auto& [u, cls, text] : mayCome)
                    if (u == c.unit && cls == c.cls && Squeezed(text) != Squeezed(c.text)) p.step.answer = A::Now, p.spell = false;
            if (p.step.answer == A::Late || p.step.answer == A::Work) mayCome.emplace_back(c.unit, c.cls, c.text);
            // A refusal carries its command's code, as a reply does.
            p.step.refuse = c.kind == Kind::Framed && c.cls != "154" && pick(10) == 0;
            // The wait: without a bound only where the reply will come.
            const bool comes = p.step.answer == A::Now || p.step.answer == A::Work;
            const int w = pick(10);
            if (comes && w < 5) p.boundMs = 0;
            else if (w < 8 || !comes) p.boundMs = 20 + pick(60);
            else p.stopAfterMs = 5 + pick(40);
            if (!comes && p.stopAfterMs < 0 && p.boundMs == 0) p.boundMs = 40;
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
            if (p.step.answer == PlannedUnit::Answer::Work) o << " " << p.step.workMs << " ms";
            if (p.step.refuse) o << " (refused)";
            if (p.spell) o << " (a silent spell)";
            if (p.boundMs > 0) o << ", wait " << p.boundMs << " ms";
            if (p.stopAfterMs >= 0) o << ", Stop after " << p.stopAfterMs << " ms";
            if (p.boundMs == 0 && p.stopAfterMs < 0) o << ", wait without a bound";
            o << "\n";
        }
        return o.str();
    }

    // Runs one sequence; "" when every rule held, else what failed.
    std::string RunSequence(uint32_t seed) {
        console.SetText("");
        std::mt19937 rng(seed);
        const std::vector<int> units = rng() % 3 == 0 ? std::vector<int>{111, 115} : std::vector<int>{111};
        std::vector<Planned> seq = Draw(rng, units, 6 + static_cast<int>(rng() % 7));
        // The last command: the readiness probe of the connection's unit,
        // answered at once and awaited without a bound, so that what was
        // still owed before it is settled (an LA4 crosses no other unit's).
        Planned last;
        last.command = Vocabulary(units)[0];
        seq.push_back(last);

        testing_support::PlannedLink link(units);
        sim::PlannedUnit& unit = link.Unit();
        if (!Slots.BX_is_connected[1]) return "no connection";

        std::vector<Outcome> outcomes;
        std::string failures;
        std::size_t mostOwed = 0;
        for (std::size_t k = 0; k < seq.size(); ++k) {
            const Planned& p = seq[k];
            link.Next(p.command.text, {p.step, p.spell});
            Link.ReplyTimeoutMs = static_cast<uint32_t>(p.boundMs);
            // The Stop, given from the window's events this long into the
            // wait; one not yet given when the wait ends is not given.
            QTimer stop;
            stop.setSingleShot(true);
            QObject::connect(&stop, &QTimer::timeout, [] { RequestStop(); });
            if (p.stopAfterMs >= 0) stop.start(p.stopAfterMs);
            Outcome o;
            const auto start = Clock::now();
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
                    SendSocketCmd(text, 1);
                    for (;;) {
                        GetSocketResponse(1);
                        if (Replies.ResponseLength < 4) break;
                        o.got.emplace_back(Replies.PacketBuffer.begin(), Replies.PacketBuffer.begin() + Replies.ResponseLength);
                        if (p.command.kind != Kind::Stream || Replies.PacketBuffer[0] == unitcmd::kScanEndCode) break;
                    }
                }
            } catch (const WaitTimedOut&) {
                o.timedOut = true;
            } catch (const FunctionAborted&) {
                o.stopped = true;
            }
            o.ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
            stop.stop();
            ClearWaitRequests();
            link.WaitEnded();
            if (console.Text().find(" hung") != std::string::npos) failures += "  command " + std::to_string(k) + " hung\n";
            mostOwed = std::max(mostOwed, static_cast<std::size_t>(OwedReplyCount(1)));
            outcomes.push_back(o);
        }

        // What the unit sent, by the command it answers; and the test's
        // command (or -1) of each of the unit's.
        const auto record = unit.record();
        const auto received = unit.received();
        const std::vector<int> ofTest = link.OfTest();
        auto unitCommand = [&](std::size_t index) -> std::string { return index < received.size() ? received[index] : ""; };
        // Rule 1: each reader got its command's reply, or an equivalent one's.
        for (std::size_t k = 0; k < seq.size(); ++k) {
            const Planned& p = seq[k];
            for (const auto& got : outcomes[k].got) {
                bool fine = false;
                std::string whose;
                for (const auto& s : record) {
                    if (s.bytes != got) continue;
                    const std::string text = unitCommand(s.answers);
                    whose += " \"" + text + "\"";
                    if (Equivalent(text, p.command.text, unit.unitOf(text), p.command.unit)) fine = true;
                    // The link's own readiness probe of the other unit, whose
                    // answer comes while an LA4 is awaited: the same code and
                    // no address, so the awaited one takes it.
                    const bool linksOwn = s.answers < ofTest.size() && ofTest[s.answers] < 0;
                    if (linksOwn && WordOf(text) == "LA4" && WordOf(p.command.text) == "LA4") fine = true;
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
        // never before the bound. (Its end past the bound is the hung
        // test's bound alone: a busy machine may be late to look.)
        for (std::size_t k = 0; k < seq.size(); ++k) {
            const Planned& p = seq[k];
            const Outcome& o = outcomes[k];
            if (o.timedOut && (p.boundMs == 0 || o.ms + 1 < p.boundMs))
                failures += "  command " + std::to_string(k) + " timed out after " + std::to_string(o.ms) + " ms\n";
            if (o.stopped && p.stopAfterMs < 0)
                failures += "  command " + std::to_string(k) + " ended on no Stop\n";
            if (p.boundMs == 0 && p.stopAfterMs < 0 && o.got.empty())
                failures += "  command " + std::to_string(k) + " got nothing, waiting without a bound\n";
        }
        // Rule 4: the list of owed replies stays bounded.
        if (mostOwed > 2 * seq.size() + 4)
            failures += "  " + std::to_string(mostOwed) + " replies owed at once\n";
        if (failures.empty()) return std::string();
        std::ostringstream o;
        o << "seed " << seed << " (" << units.size() << " unit" << (units.size() > 1 ? "s" : "") << "):\n"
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
