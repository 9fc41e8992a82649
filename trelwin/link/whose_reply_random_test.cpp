// Whose a reply is, on random sequences of the console's command language,
// judged by the ground truth alone: the planned unit's own record of which
// command each thing it sent answers, and the texts it took, in order. The
// test knows nothing of the link's model: not which unit a command is for,
// nor how the link squeezes or names a command; it compares what the unit
// took with what the console names, by its own small rule (blanks squeezed,
// the closing ';' off, case aside for a framed command only).
//
// A sequence runs on one connection: unit 111 alone, 111 and 115 (the system
// processor at 100 beside them), or 111 and the calibration unit 213; with or
// without a route for LA4 and for each stop. Its commands: framed commands of
// several codes, two texts of most words (different arguments, not the same
// command), the readiness probe by each unit's address and by 100, stream
// starts and stops, the calibration unit's PC1 and OP6, tilde and q texts;
// each answered at once, late, never, in a silent spell or after work (the
// unit answering its readiness probe "busy" meanwhile), some refused, a wait
// with a bound, without one, or ended by a Stop. Beside the free draws, small
// shapes are drawn whole: replies of one code crossing between two units, a
// stream start behind its unit's work (its wait ends, another start follows),
// LA4s to two units, a lost OD0, a refusal after work, the calibration unit's
// commands beside 111's, a command to 100 while 111 works.
//
// What must hold, read by read and line by line:
//   - a thing a reader took not in doubt is its own command's, or that of a
//     command of the same text (as the unit took it) where the reader's own
//     command truly got a thing of the same sort (success, refusal, busy,
//     data, end), or nothing of its kind: a refusal never passes for a
//     success;
//   - each thing taken in doubt has its own doubt line, said while it was
//     read and in that order, naming the reader's command as where it goes
//     and the thing's true command among those it may be; no doubt line is
//     said without its thing;
//   - a wait times out only where its own reply had not come within its
//     bound (what the PC kept the link's thread from running aside); it ends
//     on its bound or its Stop, never before, and not long after;
//   - each "did not come" line is matched to a command of its text, sent
//     before the line, that truly never got a reply; each "late reply ... was
//     dropped" line to a command of its text some of whose reply truly came
//     and went to no reader; a reply "given in doubt ... was that of" names
//     the true command;
//   - the link asks no later than its look (after a "busy" answer, its
//     pause) after the unit last sent something; the owed list stays bounded.
//
// TRELWIN_RANDOM_SEQUENCES runs that many sequences (default 150) from
// TRELWIN_RANDOM_SEED (default 1). Every failing sequence is printed whole
// (its seed, the plan and what each reader got, what the unit took and sent,
// the console) and the run goes on; the failing seeds are listed at the end.
#include "trelwin/link/owed_replies.h"

#include "common/unit_commands.h"
#include "sim/unit/planned_unit.h"
#include "trelwin/link/link_test_support.h"
#include "trelwin/link/planned_unit_test_support.h"
#include "trelwin/link/tilde.h"
#include "trelwin/link/wait.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace trelwin {
namespace {

using RandomClock = std::chrono::steady_clock;
using sim::PlannedUnit;
using Answer = PlannedUnit::Answer;

// How long the link looks for what follows a held reply before it asks; what
// a wait may take beyond its bound or its Stop besides that look and what the
// PC kept the link's thread from running; how long after a "busy" answer it
// asks again.
constexpr long kLinkLookMs = 50;
constexpr long kEndOverrunMs = 200;
constexpr long kAskAgainMs = 250;
// A reply that came this close to its reader's bound (the link's thread's
// wait to run aside) may still leave the reader its time-out: reading it
// and the sends and polls around it take some time of their own.
constexpr long kTimeOutSlackMs = 20;

enum class Form { Framed, Stream, Tilde, Four };

// A command of the vocabulary, and the unit it is written for (how the test
// builds it, for its plans and figures; the checks never ask).
struct Phrase {
    std::string text;
    Form form = Form::Framed;
    int unit = 0;
};

struct Planned {
    Phrase phrase;
    PlannedUnit::Step step;
    bool spell = false;    // the unit answers nothing of the link's own until this wait ends
    int boundMs = 0;       // its wait's reply time-out; 0: none
    int stopAfterMs = -1;  // a Stop this long into its wait; -1: none
    const char* shape = nullptr;  // the shape drawn whole it starts
};

struct Config {
    std::vector<int> units;  // the connection's own first
    bool la4Routed = true;
    bool ad0Routed = true;
    bool od0Routed = true;
};

// What a reader took: a packet, or one unframed reply.
struct Took {
    std::vector<uint8_t> bytes;
    bool inDoubt = false;
};

struct Outcome {
    RandomClock::time_point start;  // before the command went
    bool timedOut = false;
    bool stopped = false;
    long ms = 0;         // from start until the wait ended
    long lostMs = 0;     // of which the link's thread waited to be run
    long stopAtMs = -1;  // when the Stop was given, from start
    long lastReadAtMs = 0;  // when its last read began (a stream's reads each have the bound), from start
    std::vector<Took> got;
    std::string console;  // what the console was told meanwhile
};

// The test's own rule for "the same command": blanks squeezed, the closing
// ';' (and the blanks before it) off.
std::string SqueezedText(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
        out += c;
    }
    while (!out.empty() && (out.back() == ' ' || out.back() == ';')) out.pop_back();
    return out;
}

// Whether the unit took the text as an unframed one (a tilde, w or q text).
bool Unframed(const std::string& received) {
    return testing_support::PlannedUnframed().count(received) > 0;
}

// Whether a console line's name for a command names the text the unit took:
// the same squeezed text, case aside for a framed command only (a unit reads
// a framed command in any case; a tilde, w or q text is taken as typed).
bool Names(const std::string& named, const std::string& taken) {
    const std::string a = SqueezedText(named), b = SqueezedText(taken);
    if (Unframed(taken)) return a == b;
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
           });
}

// How long the calling thread was ready to run but not running, in ms (the
// kernel's per-thread scheduling statistics); nullopt where it keeps none.
std::optional<double> RunQueueMs() {
    std::ifstream in("/proc/thread-self/schedstat");
    unsigned long long run = 0, wait = 0;
    if (!(in >> run >> wait)) return std::nullopt;
    return static_cast<double>(wait) / 1e6;
}

long MsBetween(RandomClock::time_point from, RandomClock::time_point to) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

std::vector<std::string> LinesOf(const std::string& text) {
    std::vector<std::string> out;
    std::string line;
    for (char c : text) {
        if (c == '\n') {
            out.push_back(line);
            line.clear();
        } else if (c != '\r') {
            line += c;
        }
    }
    if (!line.empty()) out.push_back(line);
    return out;
}

// The quoted texts of s, in order.
std::vector<std::string> QuotedIn(const std::string& s) {
    std::vector<std::string> out;
    for (std::size_t b = s.find('"'); b != std::string::npos;) {
        const std::size_t e = s.find('"', b + 1);
        if (e == std::string::npos) break;
        out.push_back(s.substr(b + 1, e - b - 1));
        b = s.find('"', e + 1);
    }
    return out;
}

// The first quoted text after key in line; nullopt where key is not there.
std::optional<std::string> QuotedAfter(const std::string& line, const std::string& key) {
    const std::size_t at = line.find(key);
    if (at == std::string::npos) return std::nullopt;
    const std::vector<std::string> q = QuotedIn(line.substr(at + key.size()));
    if (q.empty()) return std::nullopt;
    return q.front();
}

// The sort of a thing the unit sent, by its bytes and the planned unit's forms.
enum class Sort { Success, Refusal, Busy, Data, End, Unframed };

const char* SortName(Sort s) {
    switch (s) {
    case Sort::Success: return "success";
    case Sort::Refusal: return "refusal";
    case Sort::Busy: return "busy";
    case Sort::Data: return "data";
    case Sort::End: return "end";
    case Sort::Unframed: return "unframed";
    }
    return "?";
}

Sort SortOf(const sim::Bytes& b, bool unframed) {
    if (unframed) return Sort::Unframed;
    if (b.size() < 2) return Sort::Success;
    const uint8_t status = b[0];
    if (status == unitcmd::kDataCode || status == unitcmd::kFrameCode) return Sort::Data;
    if (b[1] == unitcmd::kTypeRefused)
        return status == unitcmd::kStatusReady || status == unitcmd::kTypeRefused ? Sort::Busy : Sort::Refusal;
    if (status == unitcmd::kScanEndCode || status == unitcmd::kOutputEndCode) return Sort::End;
    return Sort::Success;
}

std::string BytesText(const std::vector<uint8_t>& b) {
    std::string out;
    for (std::size_t i = 0; i < std::min<std::size_t>(b.size(), 12); ++i) out += " " + std::to_string(b[i]);
    return out;
}

// Figures over a run, so that a green run shows what it covered.
struct Figures {
    int sequences = 0;
    int commands = 0;
    std::map<std::string, int> shapes;
    int twoUnits = 0, calibration = 0, hundredShared = 0, noLa4Route = 0, noStopRoute = 0;
    int inDoubt = 0, timedOut = 0, stopped = 0, asked = 0, lostLines = 0, lateLines = 0;
    int streamBehindWork = 0, crossing = 0;
    std::map<std::string, long> waitMs;   // by kind of wait
    std::map<std::string, int> longWaits;  // waits over a second, by kind
};

class WhoseReplyRandom : public testing_support::LinkTestBase {
protected:
    void SetUp() override { ResetLink(); }
    void TearDown() override {
        ClearWaitRequests();
        CloseLink();
    }

    static std::vector<Phrase> Vocabulary(const Config& c) {
        std::vector<Phrase> v;
        const int own = c.units.front();
        const bool shared = c.units.size() > 1;
        for (int u : c.units) {
            const std::string a = std::to_string(u);
            if (c.la4Routed) {
                // Twice: the readiness probes are drawn often, their answers
                // the ones that look most alike.
                v.push_back({"LA4 " + a + " ;", Form::Framed, u});
                v.push_back({"LA4 " + a + " ;", Form::Framed, u});
            }
            if (u == 213) {
                v.push_back({"PC1 213 1 diff 0.001 31 ;", Form::Framed, u});
                v.push_back({"PC1 213 2 diff 0.001 31 ;", Form::Framed, u});
                v.push_back({"OP6 213 1-48 ;", Form::Framed, u});
                v.push_back({"OP6 213 1-16 ;", Form::Framed, u});
                continue;
            }
            v.push_back({"SD1 " + a + " 1 16 1 ;", Form::Framed, u});
            v.push_back({"SD1 " + a + " 1 64 1 ;", Form::Framed, u});
            v.push_back({"SD2 " + a + " 4 1 0 0 10 FREE PAM 3 ;", Form::Framed, u});
            v.push_back({"SD2 " + a + " 4 2 0 0 10 FREE PAM 3 ;", Form::Framed, u});
            v.push_back({"OP5 " + a + " 5 ;", Form::Framed, u});
            v.push_back({"OP5 " + a + " 6 ;", Form::Framed, u});
            v.push_back({"SD5 " + a + " -1 5000 ;", Form::Framed, u});
            v.push_back({"SD5 " + a + " -1 4000 ;", Form::Framed, u});
        }
        // 100: the system processor's on a shared connection, the one unit's else.
        const int hundred = shared ? unitcmd::kSystemAddress : own;
        if (c.la4Routed) {
            v.push_back({"LA4 100 ;", Form::Framed, hundred});
            v.push_back({"LA4 100 ;", Form::Framed, hundred});
        }
        if (shared) {
            v.push_back({"SD2 100 4 1 0 0 10 FREE PAM 3 ;", Form::Framed, hundred});
            v.push_back({"SD5 100 -1 5000 ;", Form::Framed, hundred});
        }
        v.push_back({"CA1 1 5.0 CALOUT ;", Form::Framed, own});
        v.push_back({"CA1 2 7.5 CALOUT ;", Form::Framed, own});
        v.push_back({"AD2 1 ;", Form::Stream, own});
        v.push_back({"AD2 2 ;", Form::Stream, own});
        v.push_back({"OD1 1 ;", Form::Stream, own});
        v.push_back({"OD1 2 ;", Form::Stream, own});
        if (c.ad0Routed) v.push_back({"AD0 ;", Form::Framed, own});
        if (c.od0Routed) v.push_back({"OD0 ;", Form::Framed, own});
        v.push_back({"wbb00 32", Form::Tilde, own});
        v.push_back({"wff01", Form::Tilde, own});
        v.push_back({"q01", Form::Four, own});
        return v;
    }

    // Answered the moment the unit takes it, even while it works.
    static bool AtOnce(const Phrase& p) {
        const std::string_view w = unitcmd::FirstWord(p.text);
        return p.form == Form::Tilde || p.form == Form::Four || w == "LA4" || w == "AD0";
    }

    class Drawer {
    public:
        Drawer(std::mt19937& rng, const Config& c) : rng_(rng), c_(c), vocabulary_(Vocabulary(c)) {}

        int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

        // A plan for the phrase, drawn free.
        Planned Free(const Phrase& ph) {
            Planned p;
            p.phrase = ph;
            const int r = Pick(100);
            if (r < 45) p.step.answer = Answer::Now;
            else if (r < 57) p.step.answer = Answer::Late;
            else if (r < 70) p.step.answer = Answer::Never;
            else if (r < 93) p.step = {Answer::Work, 60 + Pick(160)};
            else p.spell = true, p.step.answer = Answer::Never;
            Fit(p);
            // A refusal: of a framed command but the readiness probe, after
            // work or not; a stream start's more seldom.
            const bool probe = unitcmd::FirstWord(ph.text) == "LA4";
            p.step.refuse = (ph.form == Form::Framed && !probe && Pick(7) == 0) || (ph.form == Form::Stream && Pick(15) == 0);
            Wait(p);
            return p;
        }

        std::vector<Planned> Sequence(int length) {
            std::vector<Planned> out;
            while (static_cast<int>(out.size()) < length) {
                if (Pick(100) < 18) {
                    std::vector<Planned> s = Shape();
                    if (!s.empty()) {
                        out.insert(out.end(), s.begin(), s.end());
                        continue;
                    }
                }
                out.push_back(Free(vocabulary_[static_cast<std::size_t>(Pick(static_cast<int>(vocabulary_.size())))]));
            }
            return out;
        }

    private:
        // What the planned unit cannot do: work on an at-once command or a
        // stream start (its turn starts it at once).
        static void Fit(Planned& p) {
            if (p.step.answer == Answer::Work && (AtOnce(p.phrase) || p.phrase.form == Form::Stream))
                p.step = {Answer::Now, 0};
        }

        // The wait: without a bound only where the reply comes; a bound short
        // (less than the link's look) or long enough for work and questions;
        // a Stop.
        void Wait(Planned& p) {
            p.step.busyAsError = Pick(2) == 0;
            const bool comes = p.step.answer == Answer::Now || p.step.answer == Answer::Work;
            const int w = Pick(20);
            p.boundMs = 0;
            p.stopAfterMs = -1;
            if (comes && w < 4) return;
            if (w < 16) p.boundMs = Pick(comes ? 3 : 10) == 0 ? 100 + Pick(200) : 12 + Pick(33);
            else p.stopAfterMs = 5 + Pick(35);
        }

        Planned Make(const std::string& text, Form form, int unit, PlannedUnit::Step step, int boundMs, int stopAfterMs = -1) {
            Planned p;
            p.phrase = {text, form, unit};
            p.step = step;
            p.step.busyAsError = Pick(2) == 0;
            p.boundMs = boundMs;
            p.stopAfterMs = stopAfterMs;
            return p;
        }

        PlannedUnit::Step Fate(bool mayWork) {
            switch (Pick(mayWork ? 4 : 3)) {
            case 0: return {Answer::Now, 0};
            case 1: return {Answer::Late, 0};
            case 2: return {Answer::Never, 0};
            default: return {Answer::Work, 80 + Pick(200)};
            }
        }
        int ShortBound() { return 15 + Pick(30); }
        // The next wait: without a bound, or a bound that may or may not
        // outlast what came before.
        int NextBound() { return Pick(2) == 0 ? 0 : 80 + Pick(180); }

        std::string Scanner(const std::string& word, int u, int variant) {
            const std::string a = std::to_string(u);
            if (word == "SD2") return "SD2 " + a + (variant ? " 4 2" : " 4 1") + " 0 0 10 FREE PAM 3 ;";
            if (word == "SD5") return "SD5 " + a + (variant ? " -1 4000 ;" : " -1 5000 ;");
            if (word == "SD1") return "SD1 " + a + (variant ? " 1 64 1 ;" : " 1 16 1 ;");
            return "OP5 " + a + (variant ? " 6 ;" : " 5 ;");
        }

        // A shape drawn whole, where the connection has what it needs.
        std::vector<Planned> Shape() {
            const int own = c_.units.front();
            const bool shared = c_.units.size() > 1;
            const int other = shared ? c_.units[1] : 0;
            std::vector<Planned> s;
            const char* words[] = {"SD2", "SD5", "SD1", "OP5"};
            switch (Pick(7)) {
            case 0: {  // one code, two units: the first's reply crosses the second's
                if (!shared) return s;
                std::vector<int> scanners = {own};
                if (other != 213) scanners.push_back(other);
                scanners.push_back(unitcmd::kSystemAddress);
                const int a = scanners[static_cast<std::size_t>(Pick(static_cast<int>(scanners.size())))];
                int b = scanners[static_cast<std::size_t>(Pick(static_cast<int>(scanners.size())))];
                if (b == a) b = a == own ? scanners.back() : own;
                const std::string w = words[Pick(4)];
                s.push_back(Make(Scanner(w, a, Pick(2)), Form::Framed, a, Fate(true), ShortBound()));
                s.push_back(Make(Scanner(w, b, Pick(2)), Form::Framed, b, Pick(2) ? PlannedUnit::Step{Answer::Now, 0} : PlannedUnit::Step{Answer::Work, 80 + Pick(200)}, NextBound()));
                s.front().shape = "crossing";
                return s;
            }
            case 1: {  // a stream start behind its unit's work, its wait ended, then another
                const std::string start = Pick(2) ? "AD2" : "OD1";
                s.push_back(Make(Scanner("SD5", own, Pick(2)), Form::Framed, own, {Answer::Work, 100 + Pick(150)}, ShortBound()));
                s.push_back(Make(start + " 1 ;", Form::Stream, own, {Answer::Now, 0}, ShortBound()));
                s.push_back(Make(start + (Pick(2) ? " 1 ;" : " 2 ;"), Form::Stream, own, {Answer::Now, 0}, NextBound()));
                s.front().shape = "stream behind work";
                return s;
            }
            case 2: {  // readiness probes of two units
                if (!shared || !c_.la4Routed) return s;
                const int a = Pick(2) ? own : other;
                const int b = a == own ? other : own;
                s.push_back(Make("LA4 " + std::to_string(a) + " ;", Form::Framed, a, Fate(false), ShortBound()));
                s.push_back(Make("LA4 " + std::to_string(b) + " ;", Form::Framed, b, Fate(false), ShortBound()));
                const int c = Pick(2) ? a : b;
                s.push_back(Make("LA4 " + std::to_string(c) + " ;", Form::Framed, c, {Answer::Now, 0}, NextBound()));
                s.front().shape = "LA4 on two units";
                return s;
            }
            case 3: {  // a lost output stop
                if (!c_.od0Routed) return s;
                s.push_back(Make(Pick(2) ? "OD1 1 ;" : "OD1 2 ;", Form::Stream, own, Pick(2) ? PlannedUnit::Step{Answer::Now, 0} : PlannedUnit::Step{Answer::Late, 0}, ShortBound()));
                s.push_back(Make("OD0 ;", Form::Framed, own, {Answer::Never, 0}, ShortBound()));
                s.push_back(Make(Pick(2) ? "OD1 1 ;" : "OD1 2 ;", Form::Stream, own, {Answer::Now, 0}, NextBound()));
                s.front().shape = "OD0 lost";
                return s;
            }
            case 4: {  // a refusal after work, behind a late reply of the same command or of its code
                const std::string w = words[Pick(4)];
                const std::string text = Scanner(w, own, 0);
                s.push_back(Make(text, Form::Framed, own, {Answer::Late, 0, Pick(2) == 0}, ShortBound()));
                s.push_back(Make(Pick(3) ? text : Scanner(w, own, 1), Form::Framed, own, {Answer::Work, 80 + Pick(200), true}, NextBound()));
                s.front().shape = "refusal after work";
                return s;
            }
            case 5: {  // the calibration unit's commands beside 111's
                if (other != 213) return s;
                s.push_back(Make("PC1 213 1 diff 0.001 31 ;", Form::Framed, 213, Fate(true), ShortBound()));
                if (Pick(2)) s.push_back(Make(Scanner(words[Pick(4)], own, Pick(2)), Form::Framed, own, Fate(true), ShortBound()));
                s.push_back(Make("OP6 213 1-48 ;", Form::Framed, 213, {Answer::Work, 80 + Pick(200)}, NextBound()));
                s.front().shape = "calibration unit";
                return s;
            }
            default: {  // the system processor at 100 answers while 111 works
                if (!shared) return s;
                s.push_back(Make(Scanner("SD5", own, Pick(2)), Form::Framed, own, {Answer::Work, 100 + Pick(150)}, ShortBound()));
                if (c_.la4Routed) s.push_back(Make("LA4 100 ;", Form::Framed, unitcmd::kSystemAddress, {Answer::Now, 0}, NextBound()));
                else s.push_back(Make(Scanner("SD2", 100, Pick(2)), Form::Framed, unitcmd::kSystemAddress, {Answer::Now, 0}, NextBound()));
                s.push_back(Make(Scanner("SD2", own, Pick(2)), Form::Framed, own, {Answer::Now, 0}, NextBound()));
                s.front().shape = "100 beside 111";
                return s;
            }
            }
        }

        std::mt19937& rng_;
        Config c_;
        std::vector<Phrase> vocabulary_;
    };

    static std::string PlanText(const Planned& p) {
        const char* names[] = {"now", "late", "never", "work"};
        std::ostringstream o;
        o << "\"" << p.phrase.text << "\" " << names[static_cast<int>(p.step.answer)];
        if (p.step.answer == Answer::Work) o << " " << p.step.workMs << " ms" << (p.step.busyAsError ? " (busy as 128)" : "");
        if (p.step.refuse) o << " (refused)";
        if (p.spell) o << " (a silent spell)";
        if (p.boundMs > 0) o << ", wait " << p.boundMs << " ms";
        if (p.stopAfterMs >= 0) o << ", Stop after " << p.stopAfterMs << " ms";
        if (p.boundMs == 0 && p.stopAfterMs < 0) o << ", wait without a bound";
        if (p.shape != nullptr) o << " [" << p.shape << "]";
        return o.str();
    }

    // Sends one command of the sequence and waits for its reply as the
    // console's readers do.
    Outcome Run(const Planned& p) {
        Link.ReplyTimeoutMs = static_cast<uint32_t>(p.boundMs);
        console.SetText("");
        Outcome o;
        const auto start = RandomClock::now();
        o.start = start;
        const std::optional<double> queuedBefore = RunQueueMs();
        auto since = [&start] { return MsBetween(start, RandomClock::now()); };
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
            if (p.phrase.form == Form::Tilde || p.phrase.form == Form::Four) {
                std::string reply;
                if (p.phrase.form == Form::Four) {
                    std::string text = p.phrase.text;
                    SendTildeGetFour(text, reply);
                } else {
                    SendTildeToSocket(p.phrase.text, reply, 1);
                }
                if (!reply.empty()) o.got.push_back({std::vector<uint8_t>(reply.begin(), reply.end()), LastReplyInDoubt(1)});
            } else {
                std::string text = p.phrase.text;
                const unitcmd::StreamKind* stream = unitcmd::StreamStartedBy(text);
                SendSocketCmd(text, 1);
                for (;;) {
                    o.lastReadAtMs = since();
                    GetSocketResponse(1);
                    if (Replies.ResponseLength < 4) break;
                    o.got.push_back({std::vector<uint8_t>(Replies.PacketBuffer.begin(),
                                                          Replies.PacketBuffer.begin() + Replies.ResponseLength),
                                     LastReplyInDoubt(1)});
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
        o.console = console.Text();
        return o;
    }

    static Config DrawConfig(std::mt19937& rng) {
        Config c;
        switch (rng() % 10) {
        case 0: case 1: case 2: case 3: c.units = {111}; break;
        case 4: case 5: case 6: c.units = {111, 115}; break;
        default: c.units = {111, 213}; break;
        }
        c.la4Routed = rng() % 4 != 0;
        c.ad0Routed = rng() % 5 != 0;
        c.od0Routed = rng() % 5 != 0;
        return c;
    }

    // Runs one sequence; "" when every rule held, else the whole story.
    std::string RunSequence(uint32_t seed, Figures& fig) {
        std::mt19937 rng(seed);
        const Config cfg = DrawConfig(rng);
        Drawer drawer(rng, cfg);
        std::vector<Planned> seq = drawer.Sequence(4 + static_cast<int>(rng() % 5));
        // The last command: the readiness probe of the connection's unit (or,
        // with no route for it, OP5), answered at once, so that what was
        // still owed before it comes and is said.
        Planned last;
        const int own = cfg.units.front();
        last.phrase = cfg.la4Routed ? Phrase{"LA4 " + std::to_string(own) + " ;", Form::Framed, own}
                                    : Phrase{"OP5 " + std::to_string(own) + " 5 ;", Form::Framed, own};
        if (!cfg.la4Routed) last.boundMs = 2000;
        seq.push_back(last);

        std::string routes = "SD1SD2OP5SD5CA1AD2AD1OD1";
        if (cfg.la4Routed) routes += "LA4";
        if (cfg.ad0Routed) routes += "AD0";
        if (cfg.od0Routed) routes += "OD0";
        if (std::find(cfg.units.begin(), cfg.units.end(), 213) != cfg.units.end()) routes += "PC1OP6";
        testing_support::PlannedLink link(cfg.units, routes);
        sim::PlannedUnit& unit = link.Unit();
        if (!Slots.BX_is_connected[1]) return "seed " + std::to_string(seed) + ": no connection\n";

        std::vector<Outcome> outcomes;
        std::size_t mostOwed = 0;
        for (const Planned& p : seq) {
            link.Next(p.phrase.text, {p.step, p.spell});
            outcomes.push_back(Run(p));
            link.WaitEnded();
            mostOwed = std::max(mostOwed, static_cast<std::size_t>(OwedReplyCount(1)));
        }
        // The truth is final once the units have nothing left to send.
        const auto settling = RandomClock::now();
        for (int i = 0; i < 2500 && unit.busy(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        fig.waitMs["(units settling)"] += MsBetween(settling, RandomClock::now());

        const auto record = unit.record();
        const auto received = unit.received();
        const auto receivedAt = unit.receivedAt();
        const std::vector<int> ofTest = link.OfTest();
        std::vector<std::size_t> ownIndex;
        for (std::size_t k = 0; k < seq.size(); ++k) ownIndex.push_back(link.IndexOfTest(static_cast<int>(k)));

        std::string failures;
        auto fail = [&failures](const std::string& s) { failures += "  " + s + "\n"; };
        auto textOf = [&](std::size_t i) { return i < received.size() ? received[i] : std::string("<not taken>"); };
        auto unframedAt = [&](std::size_t i) { return i < received.size() && Unframed(received[i]); };
        auto sortAt = [&](std::size_t e) { return SortOf(record[e].bytes, unframedAt(record[e].answers)); };
        std::vector<bool> answered(received.size(), false);
        for (const auto& s : record)
            if (s.answers < answered.size()) answered[s.answers] = true;

        // Which reader took each thing the unit sent (-1: none).
        std::vector<int> takenBy(record.size(), -1);
        // Per reader and thing it took: the record entry.
        std::vector<std::vector<std::optional<std::size_t>>> tookEntry(seq.size());
        for (std::size_t k = 0; k < seq.size(); ++k) {
            const std::string at = "command " + std::to_string(k) + " (\"" + seq[k].phrase.text + "\")";
            const std::size_t own = ownIndex[k];
            if (own >= received.size()) {
                fail(at + " never reached the unit");
                tookEntry[k].assign(outcomes[k].got.size(), std::nullopt);
                continue;
            }
            // The doubt lines said while it was read, in order.
            struct Doubt {
                std::string goesTo;
                std::vector<std::string> mayBe;
            };
            std::vector<Doubt> doubts;
            for (const std::string& line : LinesOf(outcomes[k].console)) {
                const std::size_t may = line.find(" is: it may be that of ");
                const std::size_t to = line.find("; it goes to ");
                if (line.find(" Nothing tells whose the reply of ") == std::string::npos || may == std::string::npos ||
                    to == std::string::npos || to < may)
                    continue;
                const std::vector<std::string> goesTo = QuotedIn(line.substr(to));
                doubts.push_back({goesTo.empty() ? std::string() : goesTo.front(), QuotedIn(line.substr(may, to - may))});
            }
            std::size_t doubtAt = 0;
            for (const Took& t : outcomes[k].got) {
                std::optional<std::size_t> entry;
                bool sentBefore = false;
                for (std::size_t e = 0; e < record.size(); ++e) {
                    if (record[e].bytes != t.bytes) continue;
                    sentBefore = true;
                    if (takenBy[e] >= 0) continue;
                    if (!entry || record[e].answers == own) entry = e;
                    if (record[e].answers == own) break;
                }
                tookEntry[k].push_back(entry);
                if (!entry) {
                    fail(at + " took" + BytesText(t.bytes) + (sentBefore ? ", a thing another reader took too" : ", which the unit never sent"));
                    continue;
                }
                takenBy[*entry] = static_cast<int>(k);
                const std::size_t tag = record[*entry].answers;
                const Sort sort = sortAt(*entry);
                const std::string thing = std::string(SortName(sort)) + " of " + std::to_string(tag) + " \"" + textOf(tag) + "\"";
                if (t.inDoubt) {
                    ++fig.inDoubt;
                    // Its own doubt line, in the order given: it goes to the
                    // reader's command, and may be that of its true command.
                    if (doubtAt >= doubts.size()) {
                        fail(at + " took the " + thing + " in doubt, and no doubt line said so");
                        continue;
                    }
                    const Doubt& d = doubts[doubtAt++];
                    if (!Names(d.goesTo, received[own]))
                        fail(at + " took the " + thing + " in doubt, and its doubt line said it goes to \"" + d.goesTo + "\"");
                    if (std::none_of(d.mayBe.begin(), d.mayBe.end(), [&](const std::string& q) { return Names(q, textOf(tag)); }))
                        fail(at + " took the " + thing + " in doubt, and its doubt line did not name \"" + textOf(tag) + "\"");
                    continue;
                }
                if (tag == own) continue;
                // Another command's: only one of the same text whose thing is
                // of the sort the reader's own command truly got (a refusal is
                // never a success), or of one whose own reply never came (the
                // same bytes of the same command: as good as its own).
                bool fine = false;
                if (Names(received[tag], received[own])) {
                    bool any = false;
                    for (std::size_t f = 0; f < record.size(); ++f) {
                        if (record[f].answers != own || (sortAt(f) == Sort::Data) != (sort == Sort::Data)) continue;
                        any = true;
                        fine = fine || sortAt(f) == sort;
                    }
                    fine = fine || !any;
                }
                if (!fine) {
                    std::string truly;
                    for (std::size_t f = 0; f < record.size(); ++f)
                        if (record[f].answers == own) truly += std::string(truly.empty() ? "" : ", ") + SortName(sortAt(f));
                    fail(at + " took the " + thing + " as its own, not in doubt; its own truly got " +
                         (truly.empty() ? std::string("nothing") : truly));
                }
            }
            if (doubtAt < doubts.size())
                fail(at + ": " + std::to_string(doubts.size() - doubtAt) + " doubt line(s) while it was read gave it nothing");
        }

        // Each wait: its end, against its bound, its Stop and the unit's record.
        for (std::size_t k = 0; k < seq.size(); ++k) {
            const Planned& p = seq[k];
            const Outcome& o = outcomes[k];
            const std::string at = "command " + std::to_string(k) + " ";
            if (o.console.find(" hung") != std::string::npos) fail(at + "hung");
            if (o.timedOut) {
                ++fig.timedOut;
                const long waited = o.ms - o.lastReadAtMs;
                if (p.boundMs == 0) fail(at + "timed out without a bound");
                else if (waited + 1 < p.boundMs)
                    fail(at + "timed out " + std::to_string(waited) + " ms into its read, its bound " + std::to_string(p.boundMs) + " ms");
                if (p.boundMs > 0 && waited - o.lostMs > p.boundMs + kLinkLookMs + kEndOverrunMs)
                    fail(at + "timed out " + std::to_string(waited) + " ms into its read (" + std::to_string(o.lostMs) +
                         " ms not run), its bound " + std::to_string(p.boundMs) + " ms");
                // What of its own reply no other reader took came well within
                // the bound of its last read: it was the reader's to take.
                std::optional<long> cameAt;
                for (std::size_t e = 0; e < record.size(); ++e)
                    if (record[e].answers == ownIndex[k] && takenBy[e] < 0)
                        cameAt = std::max(cameAt.value_or(-1000000L), MsBetween(o.start, record[e].wentAt));
                if (p.boundMs > 0 && cameAt && *cameAt + o.lostMs + kTimeOutSlackMs < o.lastReadAtMs + p.boundMs)
                    fail(at + "timed out, its own reply sent " + std::to_string(*cameAt) + " ms after it went (" +
                         std::to_string(o.lostMs) + " ms not run), its last read from " + std::to_string(o.lastReadAtMs) +
                         " ms, its bound " + std::to_string(p.boundMs) + " ms");
            }
            if (o.stopped) {
                ++fig.stopped;
                if (o.stopAtMs < 0) fail(at + "ended on no Stop");
                else if (o.ms - o.stopAtMs - o.lostMs > kLinkLookMs + kEndOverrunMs)
                    fail(at + "ended " + std::to_string(o.ms - o.stopAtMs) + " ms after its Stop (" + std::to_string(o.lostMs) + " ms not run)");
            }
            if (!o.timedOut && !o.stopped && o.got.empty())
                fail(at + (p.boundMs == 0 && p.stopAfterMs < 0 ? "got nothing, waiting without a bound" : "ended with nothing, no time-out, no Stop"));
        }

        // The lines: each "did not come", each late reply dropped and each
        // doubt revealed, against what truly came. A line written while
        // command k was read may name what was sent up to the test's next.
        std::map<std::string, int> lostSaid, lateSaid;
        for (std::size_t k = 0; k < seq.size(); ++k) {
            const std::size_t limit = std::min(k + 1 < seq.size() ? ownIndex[k + 1] : received.size(), received.size());
            auto count = [&](const std::string& name, bool late) {
                int n = 0;
                for (std::size_t i = 0; i < limit; ++i) {
                    if (!Names(name, received[i])) continue;
                    bool untaken = false;
                    for (std::size_t e = 0; e < record.size(); ++e)
                        untaken = untaken || (record[e].answers == i && takenBy[e] < 0);
                    if (late ? untaken : !answered[i]) ++n;
                }
                return n;
            };
            for (const std::string& line : LinesOf(outcomes[k].console)) {
                const std::string at = "while command " + std::to_string(k) + " was read, the line \"" + line + "\": ";
                if (line.find(" The link asked the unit ") != std::string::npos) ++fig.asked;
                if (line.find(" The reply of \"") != std::string::npos && line.find(") did not come: ") != std::string::npos) {
                    ++fig.lostLines;
                    const std::string name = QuotedAfter(line, " The reply of ").value_or("");
                    const int n = ++lostSaid[SqueezedText(name)];
                    const int truly = count(name, false);
                    if (n > truly) fail(at + std::to_string(n) + " said lost of that text so far, " + std::to_string(truly) + " truly never answered");
                }
                std::optional<std::string> late = QuotedAfter(line, " After its wait had ended, the late reply of ");
                if (!late && line.find(" A reply the unit was still working on came late and was dropped") != std::string::npos) {
                    const std::vector<std::string> q = QuotedIn(line);
                    if (!q.empty()) late = q.back();
                }
                if (late) {
                    ++fig.lateLines;
                    const std::string name = *late;
                    const int n = ++lateSaid[SqueezedText(name)];
                    const int truly = count(name, true);
                    if (n > truly) fail(at + std::to_string(n) + " said dropped late of that text so far, " + std::to_string(truly) + " truly came to no reader");
                }
                if (const std::size_t either = line.find(" After their waits had ended, a late reply ("); either != std::string::npos) {
                    const std::size_t of = line.find(") of ", either);
                    const std::size_t end = line.find(" was dropped: nothing tells whose", of == std::string::npos ? either : of);
                    bool one = false;
                    if (of != std::string::npos && end != std::string::npos)
                        for (const std::string& q : QuotedIn(line.substr(of, end - of))) one = one || count(q, true) > 0;
                    if (!one) fail(at + "none of the commands it names truly came to no reader");
                }
                if (const std::optional<std::string> to = QuotedAfter(line, " The reply given in doubt to ")) {
                    const std::optional<std::string> was = QuotedAfter(line, ") was that of ");
                    bool truly = false;
                    for (std::size_t r = 0; r <= k; ++r)
                        for (std::size_t j = 0; j < outcomes[r].got.size(); ++j)
                            if (outcomes[r].got[j].inDoubt && tookEntry[r][j] && Names(*to, textOf(ownIndex[r])) && was &&
                                Names(*was, textOf(record[*tookEntry[r][j]].answers)))
                                truly = true;
                    if (!truly) fail(at + "no reply given in doubt to such a command was truly that one's");
                }
            }
        }

        // The link asks no later than its look (after a "busy" answer, its
        // pause) after the unit last sent something, or after the wait began.
        for (std::size_t i = 0; i < received.size() && i < ofTest.size() && i < receivedAt.size(); ++i) {
            if (ofTest[i] >= 0) continue;
            const auto at = receivedAt[i];
            std::size_t k = 0;
            while (k + 1 < outcomes.size() && outcomes[k + 1].start <= at) ++k;
            auto from = outcomes[k].start;
            for (const auto& s : record)
                if (s.at < at && s.at > from) from = s.at;
            const long late = MsBetween(from, at);
            if (late - outcomes[k].lostMs > kAskAgainMs + kEndOverrunMs)
                fail("the link sent \"" + received[i] + "\" " + std::to_string(late) + " ms after the unit last sent (" +
                     std::to_string(outcomes[k].lostMs) + " ms not run)");
        }
        if (mostOwed > 2 * seq.size() + 4) fail(std::to_string(mostOwed) + " replies owed at once");

        // Figures.
        for (std::size_t k = 0; k < seq.size(); ++k) {
            const std::string kind = std::string(seq[k].boundMs > 0 ? "bound" : seq[k].stopAfterMs >= 0 ? "stop" : "none") +
                                     (cfg.la4Routed ? "" : "/no LA4") + (outcomes[k].got.size() && outcomes[k].got[0].inDoubt ? "/doubt" : "");
            fig.waitMs[kind] += outcomes[k].ms;
            if (outcomes[k].ms > 1000) ++fig.longWaits[kind];
        }
        ++fig.sequences;
        fig.commands += static_cast<int>(seq.size());
        fig.twoUnits += cfg.units.size() > 1;
        fig.calibration += cfg.units.size() > 1 && cfg.units[1] == 213;
        fig.noLa4Route += !cfg.la4Routed;
        fig.noStopRoute += !cfg.ad0Routed || !cfg.od0Routed;
        bool hundred = false;
        for (const Planned& p : seq) {
            if (p.shape != nullptr) ++fig.shapes[p.shape];
            hundred = hundred || (cfg.units.size() > 1 && p.phrase.unit == unitcmd::kSystemAddress);
        }
        fig.hundredShared += hundred;
        // From the truth: a stream start of the test, planned at once, whose
        // reply waited behind its unit's work; replies of one code from two
        // units, the later command's sent first.
        for (std::size_t k = 0; k < seq.size(); ++k) {
            if (seq[k].phrase.form != Form::Stream || seq[k].step.answer != Answer::Now || ownIndex[k] >= receivedAt.size()) continue;
            for (const auto& s : record)
                if (s.answers == ownIndex[k] && MsBetween(receivedAt[ownIndex[k]], s.at) > 30) {
                    ++fig.streamBehindWork;
                    break;
                }
        }
        if (cfg.units.size() > 1)
            for (std::size_t e = 0; e + 1 < record.size(); ++e)
                for (std::size_t f = e + 1; f < record.size(); ++f) {
                    const std::size_t a = record[e].answers, b = record[f].answers;
                    if (b >= a || unframedAt(a) || unframedAt(b) || sortAt(e) == Sort::Data) continue;
                    const int ua = unitcmd::NamedUnit(textOf(a)), ub = unitcmd::NamedUnit(textOf(b));
                    if (record[e].bytes[0] == record[f].bytes[0] && ua > 0 && ub > 0 && ua != ub) ++fig.crossing;
                }

        if (failures.empty()) return std::string();
        std::ostringstream o;
        o << "seed " << seed << " (units";
        for (int u : cfg.units) o << " " << u;
        o << (cfg.la4Routed ? "" : "; no route for LA4") << (cfg.ad0Routed ? "" : "; no route for AD0")
          << (cfg.od0Routed ? "" : "; no route for OD0") << "):\n";
        const auto t0 = outcomes.front().start;
        for (std::size_t k = 0; k < seq.size(); ++k) {
            const Outcome& oc = outcomes[k];
            o << "  " << k << " (unit's " << ownIndex[k] << "): " << PlanText(seq[k]) << "\n      at " << MsBetween(t0, oc.start)
              << " ms: ";
            for (std::size_t j = 0; j < oc.got.size(); ++j) {
                const auto& e = tookEntry[k][j];
                o << (j ? ", " : "") << "took " << (e ? std::to_string(record[*e].answers) + " " + SortName(sortAt(*e)) : "?")
                  << (oc.got[j].inDoubt ? " in doubt" : "");
            }
            if (oc.timedOut) o << (oc.got.empty() ? "" : ", ") << "timed out";
            if (oc.stopped) o << (oc.got.empty() ? "" : ", ") << "stopped (Stop at " << oc.stopAtMs << " ms)";
            o << " after " << oc.ms << " ms (" << oc.lostMs << " ms not run)\n";
        }
        o << "failed:\n" << failures << "the unit took:\n";
        for (std::size_t i = 0; i < received.size(); ++i)
            o << "  " << i << (i < ofTest.size() && ofTest[i] >= 0 ? " (test " + std::to_string(ofTest[i]) + ")" : " (link)")
              << " at " << (i < receivedAt.size() ? MsBetween(t0, receivedAt[i]) : -1) << " ms: \"" << received[i] << "\"\n";
        o << "it sent, in order:\n";
        for (std::size_t e = 0; e < record.size(); ++e)
            o << "  at " << MsBetween(t0, record[e].at) << " ms for " << record[e].answers << " (" << SortName(sortAt(e))
              << (takenBy[e] >= 0 ? ", to command " + std::to_string(takenBy[e]) : ", to no reader") << "):"
              << BytesText(record[e].bytes) << "\n";
        o << "console:\n";
        for (std::size_t k = 0; k < seq.size(); ++k)
            if (!outcomes[k].console.empty()) o << " -- while command " << k << " was read:\n" << outcomes[k].console;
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
    std::vector<uint32_t> failed;
    Figures fig;
    const auto began = RandomClock::now();
    for (uint32_t seed = first; seed < first + count; ++seed) {
        const std::string failure = RunSequence(seed, fig);
        if (!failure.empty()) {
            ADD_FAILURE() << failure;
            failed.push_back(seed);
        }
        CloseLink();
        ResetLink();
    }
    std::ostringstream o;
    o << fig.sequences << " sequences, " << fig.commands << " commands in " << MsBetween(began, RandomClock::now())
      << " ms; two units " << fig.twoUnits << " (213: " << fig.calibration << ", 100 beside: " << fig.hundredShared
      << "), no LA4 route " << fig.noLa4Route << ", a stop without a route " << fig.noStopRoute << "; shapes:";
    for (const auto& [name, n] : fig.shapes) o << " " << name << " " << n << ";";
    o << " stream starts behind work " << fig.streamBehindWork << ", replies crossing units " << fig.crossing
      << "; in doubt " << fig.inDoubt << ", timed out " << fig.timedOut << ", stopped " << fig.stopped << ", asked "
      << fig.asked << ", said lost " << fig.lostLines << ", said late " << fig.lateLines;
    o << "; wait ms by kind:";
    for (const auto& [name, n] : fig.waitMs) o << " " << name << " " << n << " (" << fig.longWaits[name] << " over 1 s);";
    std::cout << o.str() << "\n";
    if (!failed.empty()) {
        std::string seeds;
        for (uint32_t s : failed) seeds += " " + std::to_string(s);
        ADD_FAILURE() << failed.size() << " of " << count << " sequences failed; seeds:" << seeds;
    }
}

}  // namespace
}  // namespace trelwin
