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

// A doubt line: the command it says a thing goes to, and those whose it says
// the thing may be.
struct Doubt {
    std::string goesTo;
    std::vector<std::string> mayBe;
};

// The doubt lines of what the console was told, in order.
std::vector<Doubt> DoubtLinesIn(const std::string& console) {
    std::vector<Doubt> doubts;
    for (const std::string& line : LinesOf(console)) {
        const std::size_t may = line.find(" is: it may be that of ");
        const std::size_t to = line.find("; it goes to ");
        if (line.find(" Nothing tells whose the reply of ") == std::string::npos || may == std::string::npos ||
            to == std::string::npos || to < may)
            continue;
        const std::vector<std::string> goesTo = QuotedIn(line.substr(to));
        doubts.push_back({goesTo.empty() ? std::string() : goesTo.front(), QuotedIn(line.substr(may, to - may))});
    }
    return doubts;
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

// One sequence as it went: its plan, what each reader got, and the unit's
// record of what it took and sent (final once the units settled), with what
// judging it found wrong.
struct SequenceRun {
    Config cfg;
    std::vector<Planned> seq;
    std::vector<Outcome> outcomes;
    std::size_t mostOwed = 0;  // the most replies the link owed at once
    std::vector<PlannedUnit::Sent> record;
    std::vector<std::string> received;
    std::vector<RandomClock::time_point> receivedAt;
    std::vector<int> ofTest;
    // Per command of the test, its number among those the unit took.
    std::vector<std::size_t> ownIndex;
    // Per command the unit took, whether it sent anything for it.
    std::vector<bool> answered;
    // Which reader took each thing the unit sent (-1: none).
    std::vector<int> takenBy;
    // Per reader and thing it took: the record entry.
    std::vector<std::vector<std::optional<std::size_t>>> tookEntry;
    std::string failures;

    void Fail(const std::string& s) { failures += "  " + s + "\n"; }
    std::string TextOf(std::size_t i) const { return i < received.size() ? received[i] : std::string("<not taken>"); }
    bool UnframedAt(std::size_t i) const { return i < received.size() && Unframed(received[i]); }
    Sort SortAt(std::size_t e) const { return SortOf(record[e].bytes, UnframedAt(record[e].answers)); }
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
        SequenceRun s;
        s.cfg = DrawConfig(rng);
        s.seq = PlanSequence(rng, s.cfg);
        testing_support::PlannedLink link(s.cfg.units, RoutesOf(s.cfg));
        if (!Slots.BX_is_connected[1]) return "seed " + std::to_string(seed) + ": no connection\n";
        RunCommands(link, s, fig);
        CollectTruth(link, s);
        JudgeReads(s, fig);
        JudgeWaits(s, fig);
        JudgeLines(s, fig);
        JudgeAsks(s);
        CountFigures(s, fig);
        if (s.failures.empty()) return std::string();
        return Story(seed, s);
    }

    // The drawn commands, then the last: the readiness probe of the
    // connection's unit (or, with no route for it, OP5), answered at once, so
    // that what was still owed before it comes and is said.
    static std::vector<Planned> PlanSequence(std::mt19937& rng, const Config& cfg) {
        Drawer drawer(rng, cfg);
        std::vector<Planned> seq = drawer.Sequence(4 + static_cast<int>(rng() % 5));
        Planned last;
        const int own = cfg.units.front();
        last.phrase = cfg.la4Routed ? Phrase{"LA4 " + std::to_string(own) + " ;", Form::Framed, own}
                                    : Phrase{"OP5 " + std::to_string(own) + " 5 ;", Form::Framed, own};
        if (!cfg.la4Routed) last.boundMs = 2000;
        seq.push_back(last);
        return seq;
    }

    static std::string RoutesOf(const Config& cfg) {
        std::string routes = "SD1SD2OP5SD5CA1AD2AD1OD1";
        if (cfg.la4Routed) routes += "LA4";
        if (cfg.ad0Routed) routes += "AD0";
        if (cfg.od0Routed) routes += "OD0";
        if (std::find(cfg.units.begin(), cfg.units.end(), 213) != cfg.units.end()) routes += "PC1OP6";
        return routes;
    }

    // Sends each planned command and waits for it as the console's readers
    // do, then lets the units send what they still have.
    void RunCommands(testing_support::PlannedLink& link, SequenceRun& s, Figures& fig) {
        for (const Planned& p : s.seq) {
            link.Next(p.phrase.text, {p.step, p.spell});
            s.outcomes.push_back(Run(p));
            link.WaitEnded();
            s.mostOwed = std::max(s.mostOwed, static_cast<std::size_t>(OwedReplyCount(1)));
        }
        // The truth is final once the units have nothing left to send.
        const sim::PlannedUnit& unit = link.Unit();
        const auto settling = RandomClock::now();
        for (int i = 0; i < 2500 && unit.busy(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        fig.waitMs["(units settling)"] += MsBetween(settling, RandomClock::now());
    }

    // What the unit took and sent, and which of what it took are the test's
    // commands.
    static void CollectTruth(testing_support::PlannedLink& link, SequenceRun& s) {
        const sim::PlannedUnit& unit = link.Unit();
        s.record = unit.record();
        s.received = unit.received();
        s.receivedAt = unit.receivedAt();
        s.ofTest = link.OfTest();
        for (std::size_t k = 0; k < s.seq.size(); ++k) s.ownIndex.push_back(link.IndexOfTest(static_cast<int>(k)));
        s.answered.assign(s.received.size(), false);
        for (const auto& e : s.record)
            if (e.answers < s.answered.size()) s.answered[e.answers] = true;
        s.takenBy.assign(s.record.size(), -1);
        s.tookEntry.assign(s.seq.size(), {});
    }

    // Each read of each reader, in the order they were read (which thing a
    // reader took depends on what those before it took).
    static void JudgeReads(SequenceRun& s, Figures& fig) {
        for (std::size_t k = 0; k < s.seq.size(); ++k) JudgeReader(s, k, fig);
    }

    // What reader k took: each thing the unit sent, not taken by another; in
    // doubt with its own doubt line, else its own command's or one that may
    // pass for it.
    static void JudgeReader(SequenceRun& s, std::size_t k, Figures& fig) {
        const std::string at = "command " + std::to_string(k) + " (\"" + s.seq[k].phrase.text + "\")";
        const std::size_t own = s.ownIndex[k];
        if (own >= s.received.size()) {
            s.Fail(at + " never reached the unit");
            s.tookEntry[k].assign(s.outcomes[k].got.size(), std::nullopt);
            return;
        }
        // The doubt lines said while it was read, in order.
        const std::vector<Doubt> doubts = DoubtLinesIn(s.outcomes[k].console);
        std::size_t doubtAt = 0;
        for (const Took& t : s.outcomes[k].got) {
            const std::optional<std::size_t> entry = EntryTaken(s, k, t, at);
            if (!entry) continue;
            s.takenBy[*entry] = static_cast<int>(k);
            const std::size_t tag = s.record[*entry].answers;
            const Sort sort = s.SortAt(*entry);
            const std::string thing = std::string(SortName(sort)) + " of " + std::to_string(tag) + " \"" + s.TextOf(tag) + "\"";
            if (t.inDoubt) {
                ++fig.inDoubt;
                JudgeTakenInDoubt(s, at + " took the " + thing + " in doubt", own, tag, doubts, doubtAt);
                continue;
            }
            if (tag == own) continue;
            JudgeTakenForOwn(s, at + " took the " + thing + " as its own, not in doubt", own, tag, sort);
        }
        if (doubtAt < doubts.size())
            s.Fail(at + ": " + std::to_string(doubts.size() - doubtAt) + " doubt line(s) while it was read gave it nothing");
    }

    // The entry of the unit's record that reader k's thing t is: of its
    // bytes, one no reader took yet, its own command's where there is one;
    // nullopt (a failure) where there is none.
    static std::optional<std::size_t> EntryTaken(SequenceRun& s, std::size_t k, const Took& t, const std::string& at) {
        const std::size_t own = s.ownIndex[k];
        std::optional<std::size_t> entry;
        bool sentBefore = false;
        for (std::size_t e = 0; e < s.record.size(); ++e) {
            if (s.record[e].bytes != t.bytes) continue;
            sentBefore = true;
            if (s.takenBy[e] >= 0) continue;
            if (!entry || s.record[e].answers == own) entry = e;
            if (s.record[e].answers == own) break;
        }
        s.tookEntry[k].push_back(entry);
        if (!entry)
            s.Fail(at + " took" + BytesText(t.bytes) + (sentBefore ? ", a thing another reader took too" : ", which the unit never sent"));
        return entry;
    }

    // A thing taken in doubt has its own doubt line, in the order given: it
    // goes to the reader's command, and may be that of its true command.
    static void JudgeTakenInDoubt(SequenceRun& s, const std::string& took, std::size_t own, std::size_t tag,
                                  const std::vector<Doubt>& doubts, std::size_t& doubtAt) {
        if (doubtAt >= doubts.size()) {
            s.Fail(took + ", and no doubt line said so");
            return;
        }
        const Doubt& d = doubts[doubtAt++];
        if (!Names(d.goesTo, s.received[own]))
            s.Fail(took + ", and its doubt line said it goes to \"" + d.goesTo + "\"");
        if (std::none_of(d.mayBe.begin(), d.mayBe.end(), [&](const std::string& q) { return Names(q, s.TextOf(tag)); }))
            s.Fail(took + ", and its doubt line did not name \"" + s.TextOf(tag) + "\"");
    }

    // Another command's thing taken not in doubt: only one of the same text
    // whose thing is of the sort the reader's own command truly got (a
    // refusal is never a success), or of one whose own reply never came (the
    // same bytes of the same command: as good as its own).
    static void JudgeTakenForOwn(SequenceRun& s, const std::string& took, std::size_t own, std::size_t tag, Sort sort) {
        bool fine = false;
        if (Names(s.received[tag], s.received[own])) {
            bool any = false;
            for (std::size_t f = 0; f < s.record.size(); ++f) {
                if (s.record[f].answers != own || (s.SortAt(f) == Sort::Data) != (sort == Sort::Data)) continue;
                any = true;
                fine = fine || s.SortAt(f) == sort;
            }
            fine = fine || !any;
        }
        if (fine) return;
        std::string truly;
        for (std::size_t f = 0; f < s.record.size(); ++f)
            if (s.record[f].answers == own) truly += std::string(truly.empty() ? "" : ", ") + SortName(s.SortAt(f));
        s.Fail(took + "; its own truly got " + (truly.empty() ? std::string("nothing") : truly));
    }

    // Each wait: its end, against its bound, its Stop and the unit's record.
    static void JudgeWaits(SequenceRun& s, Figures& fig) {
        for (std::size_t k = 0; k < s.seq.size(); ++k) {
            const Planned& p = s.seq[k];
            const Outcome& o = s.outcomes[k];
            const std::string at = "command " + std::to_string(k) + " ";
            if (o.console.find(" hung") != std::string::npos) s.Fail(at + "hung");
            if (o.timedOut) {
                ++fig.timedOut;
                JudgeTimeOut(s, k, at);
            }
            if (o.stopped) {
                ++fig.stopped;
                if (o.stopAtMs < 0) s.Fail(at + "ended on no Stop");
                else if (o.ms - o.stopAtMs - o.lostMs > kLinkLookMs + kEndOverrunMs)
                    s.Fail(at + "ended " + std::to_string(o.ms - o.stopAtMs) + " ms after its Stop (" + std::to_string(o.lostMs) + " ms not run)");
            }
            if (!o.timedOut && !o.stopped && o.got.empty())
                s.Fail(at + (p.boundMs == 0 && p.stopAfterMs < 0 ? "got nothing, waiting without a bound" : "ended with nothing, no time-out, no Stop"));
        }
    }

    // A wait that timed out: only on its bound, not long after it, and not
    // where its own reply came well within it.
    static void JudgeTimeOut(SequenceRun& s, std::size_t k, const std::string& at) {
        const Planned& p = s.seq[k];
        const Outcome& o = s.outcomes[k];
        const long waited = o.ms - o.lastReadAtMs;
        if (p.boundMs == 0) s.Fail(at + "timed out without a bound");
        else if (waited + 1 < p.boundMs)
            s.Fail(at + "timed out " + std::to_string(waited) + " ms into its read, its bound " + std::to_string(p.boundMs) + " ms");
        if (p.boundMs > 0 && waited - o.lostMs > p.boundMs + kLinkLookMs + kEndOverrunMs)
            s.Fail(at + "timed out " + std::to_string(waited) + " ms into its read (" + std::to_string(o.lostMs) +
                   " ms not run), its bound " + std::to_string(p.boundMs) + " ms");
        // What of its own reply no other reader took came well within
        // the bound of its last read: it was the reader's to take.
        std::optional<long> cameAt;
        for (std::size_t e = 0; e < s.record.size(); ++e)
            if (s.record[e].answers == s.ownIndex[k] && s.takenBy[e] < 0)
                cameAt = std::max(cameAt.value_or(-1000000L), MsBetween(o.start, s.record[e].wentAt));
        if (p.boundMs > 0 && cameAt && *cameAt + o.lostMs + kTimeOutSlackMs < o.lastReadAtMs + p.boundMs)
            s.Fail(at + "timed out, its own reply sent " + std::to_string(*cameAt) + " ms after it went (" +
                   std::to_string(o.lostMs) + " ms not run), its last read from " + std::to_string(o.lastReadAtMs) +
                   " ms, its bound " + std::to_string(p.boundMs) + " ms");
    }

    // The lines: each "did not come", each late reply dropped and each
    // doubt revealed, against what truly came. A line written while
    // command k was read may name what was sent up to the test's next.
    static void JudgeLines(SequenceRun& s, Figures& fig) {
        std::map<std::string, int> lostSaid, lateSaid;
        for (std::size_t k = 0; k < s.seq.size(); ++k) {
            const std::size_t limit = std::min(k + 1 < s.seq.size() ? s.ownIndex[k + 1] : s.received.size(), s.received.size());
            for (const std::string& line : LinesOf(s.outcomes[k].console)) {
                const std::string at = "while command " + std::to_string(k) + " was read, the line \"" + line + "\": ";
                if (line.find(" The link asked the unit ") != std::string::npos) ++fig.asked;
                if (line.find(" The reply of \"") != std::string::npos && line.find(") did not come: ") != std::string::npos) {
                    ++fig.lostLines;
                    const std::string name = QuotedAfter(line, " The reply of ").value_or("");
                    const int n = ++lostSaid[SqueezedText(name)];
                    const int truly = CountOfText(s, name, false, limit);
                    if (n > truly) s.Fail(at + std::to_string(n) + " said lost of that text so far, " + std::to_string(truly) + " truly never answered");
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
                    const int truly = CountOfText(s, name, true, limit);
                    if (n > truly) s.Fail(at + std::to_string(n) + " said dropped late of that text so far, " + std::to_string(truly) + " truly came to no reader");
                }
                if (const std::size_t either = line.find(" After their waits had ended, a late reply ("); either != std::string::npos) {
                    const std::size_t of = line.find(") of ", either);
                    const std::size_t end = line.find(" was dropped: nothing tells whose", of == std::string::npos ? either : of);
                    bool one = false;
                    if (of != std::string::npos && end != std::string::npos)
                        for (const std::string& q : QuotedIn(line.substr(of, end - of))) one = one || CountOfText(s, q, true, limit) > 0;
                    if (!one) s.Fail(at + "none of the commands it names truly came to no reader");
                }
                if (const std::optional<std::string> to = QuotedAfter(line, " The reply given in doubt to ")) {
                    const std::optional<std::string> was = QuotedAfter(line, ") was that of ");
                    if (!GivenInDoubt(s, k, *to, was)) s.Fail(at + "no reply given in doubt to such a command was truly that one's");
                }
            }
        }
    }

    // How many commands the unit took, of the first limit, name names that
    // truly never got a reply (late: some of whose reply came to no reader).
    static int CountOfText(const SequenceRun& s, const std::string& name, bool late, std::size_t limit) {
        int n = 0;
        for (std::size_t i = 0; i < limit; ++i) {
            if (!Names(name, s.received[i])) continue;
            bool untaken = false;
            for (std::size_t e = 0; e < s.record.size(); ++e)
                untaken = untaken || (s.record[e].answers == i && s.takenBy[e] < 0);
            if (late ? untaken : !s.answered[i]) ++n;
        }
        return n;
    }

    // Whether a reader up to k took in doubt, for a command named to, a
    // thing truly of the command named was.
    static bool GivenInDoubt(const SequenceRun& s, std::size_t k, const std::string& to, const std::optional<std::string>& was) {
        bool truly = false;
        for (std::size_t r = 0; r <= k; ++r)
            for (std::size_t j = 0; j < s.outcomes[r].got.size(); ++j)
                if (s.outcomes[r].got[j].inDoubt && s.tookEntry[r][j] && Names(to, s.TextOf(s.ownIndex[r])) && was &&
                    Names(*was, s.TextOf(s.record[*s.tookEntry[r][j]].answers)))
                    truly = true;
        return truly;
    }

    // The link asks no later than its look (after a "busy" answer, its
    // pause) after the unit last sent something, or after the wait began;
    // the owed list stays bounded.
    static void JudgeAsks(SequenceRun& s) {
        for (std::size_t i = 0; i < s.received.size() && i < s.ofTest.size() && i < s.receivedAt.size(); ++i) {
            if (s.ofTest[i] >= 0) continue;
            const auto at = s.receivedAt[i];
            std::size_t k = 0;
            while (k + 1 < s.outcomes.size() && s.outcomes[k + 1].start <= at) ++k;
            auto from = s.outcomes[k].start;
            for (const auto& e : s.record)
                if (e.at < at && e.at > from) from = e.at;
            const long late = MsBetween(from, at);
            if (late - s.outcomes[k].lostMs > kAskAgainMs + kEndOverrunMs)
                s.Fail("the link sent \"" + s.received[i] + "\" " + std::to_string(late) + " ms after the unit last sent (" +
                       std::to_string(s.outcomes[k].lostMs) + " ms not run)");
        }
        if (s.mostOwed > 2 * s.seq.size() + 4) s.Fail(std::to_string(s.mostOwed) + " replies owed at once");
    }

    // What the sequence covered, into the run's figures.
    static void CountFigures(const SequenceRun& s, Figures& fig) {
        const Config& cfg = s.cfg;
        for (std::size_t k = 0; k < s.seq.size(); ++k) {
            const std::string kind = std::string(s.seq[k].boundMs > 0 ? "bound" : s.seq[k].stopAfterMs >= 0 ? "stop" : "none") +
                                     (cfg.la4Routed ? "" : "/no LA4") + (s.outcomes[k].got.size() && s.outcomes[k].got[0].inDoubt ? "/doubt" : "");
            fig.waitMs[kind] += s.outcomes[k].ms;
            if (s.outcomes[k].ms > 1000) ++fig.longWaits[kind];
        }
        ++fig.sequences;
        fig.commands += static_cast<int>(s.seq.size());
        fig.twoUnits += cfg.units.size() > 1;
        fig.calibration += cfg.units.size() > 1 && cfg.units[1] == 213;
        fig.noLa4Route += !cfg.la4Routed;
        fig.noStopRoute += !cfg.ad0Routed || !cfg.od0Routed;
        bool hundred = false;
        for (const Planned& p : s.seq) {
            if (p.shape != nullptr) ++fig.shapes[p.shape];
            hundred = hundred || (cfg.units.size() > 1 && p.phrase.unit == unitcmd::kSystemAddress);
        }
        fig.hundredShared += hundred;
        // From the truth: a stream start of the test, planned at once, whose
        // reply waited behind its unit's work; replies of one code from two
        // units, the later command's sent first.
        for (std::size_t k = 0; k < s.seq.size(); ++k) {
            if (s.seq[k].phrase.form != Form::Stream || s.seq[k].step.answer != Answer::Now || s.ownIndex[k] >= s.receivedAt.size()) continue;
            for (const auto& e : s.record)
                if (e.answers == s.ownIndex[k] && MsBetween(s.receivedAt[s.ownIndex[k]], e.at) > 30) {
                    ++fig.streamBehindWork;
                    break;
                }
        }
        if (cfg.units.size() > 1)
            for (std::size_t e = 0; e + 1 < s.record.size(); ++e)
                for (std::size_t f = e + 1; f < s.record.size(); ++f) {
                    const std::size_t a = s.record[e].answers, b = s.record[f].answers;
                    if (b >= a || s.UnframedAt(a) || s.UnframedAt(b) || s.SortAt(e) == Sort::Data) continue;
                    const int ua = unitcmd::NamedUnit(s.TextOf(a)), ub = unitcmd::NamedUnit(s.TextOf(b));
                    if (s.record[e].bytes[0] == s.record[f].bytes[0] && ua > 0 && ub > 0 && ua != ub) ++fig.crossing;
                }
    }

    // A failed sequence whole: its seed and connection, the plan and what
    // each reader got, what failed, what the unit took and sent, the console.
    static std::string Story(uint32_t seed, const SequenceRun& s) {
        const Config& cfg = s.cfg;
        std::ostringstream o;
        o << "seed " << seed << " (units";
        for (int u : cfg.units) o << " " << u;
        o << (cfg.la4Routed ? "" : "; no route for LA4") << (cfg.ad0Routed ? "" : "; no route for AD0")
          << (cfg.od0Routed ? "" : "; no route for OD0") << "):\n";
        const auto t0 = s.outcomes.front().start;
        for (std::size_t k = 0; k < s.seq.size(); ++k) {
            const Outcome& oc = s.outcomes[k];
            o << "  " << k << " (unit's " << s.ownIndex[k] << "): " << PlanText(s.seq[k]) << "\n      at " << MsBetween(t0, oc.start)
              << " ms: ";
            for (std::size_t j = 0; j < oc.got.size(); ++j) {
                const auto& e = s.tookEntry[k][j];
                o << (j ? ", " : "") << "took " << (e ? std::to_string(s.record[*e].answers) + " " + SortName(s.SortAt(*e)) : "?")
                  << (oc.got[j].inDoubt ? " in doubt" : "");
            }
            if (oc.timedOut) o << (oc.got.empty() ? "" : ", ") << "timed out";
            if (oc.stopped) o << (oc.got.empty() ? "" : ", ") << "stopped (Stop at " << oc.stopAtMs << " ms)";
            o << " after " << oc.ms << " ms (" << oc.lostMs << " ms not run)\n";
        }
        o << "failed:\n" << s.failures << "the unit took:\n";
        for (std::size_t i = 0; i < s.received.size(); ++i)
            o << "  " << i << (i < s.ofTest.size() && s.ofTest[i] >= 0 ? " (test " + std::to_string(s.ofTest[i]) + ")" : " (link)")
              << " at " << (i < s.receivedAt.size() ? MsBetween(t0, s.receivedAt[i]) : -1) << " ms: \"" << s.received[i] << "\"\n";
        o << "it sent, in order:\n";
        for (std::size_t e = 0; e < s.record.size(); ++e)
            o << "  at " << MsBetween(t0, s.record[e].at) << " ms for " << s.record[e].answers << " (" << SortName(s.SortAt(e))
              << (s.takenBy[e] >= 0 ? ", to command " + std::to_string(s.takenBy[e]) : ", to no reader") << "):"
              << BytesText(s.record[e].bytes) << "\n";
        o << "console:\n";
        for (std::size_t k = 0; k < s.seq.size(); ++k)
            if (!s.outcomes[k].console.empty()) o << " -- while command " << k << " was read:\n" << s.outcomes[k].console;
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
