// Whose a reply is, in the cases that order alone must tell, on the real
// clock against a planned unit that answers as each case says: a unit at
// work that answers the link's question "busy", a lost question, a lost tilde
// reply, a lost stream start, the question of an all-units command, a
// question the routing table gives no route, and two units on one
// connection. Each command gets its own reply (or its time-out), no line says
// a reply did not come that came, and the link asks the readiness probe of
// the awaited command's unit, by its routing, once per doubt.
#include "trelwin/link/owed_replies.h"

#include "trelwin/link/planned_unit_test_support.h"
#include "trelwin/link/tilde.h"
#include "trelwin/link/wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace trelwin {
namespace {

using sim::PlannedUnit;
using testing_support::PlannedLink;
using testing_support::ValueRead;
using A = PlannedUnit::Answer;

constexpr const char* kSd2 = "SD2 111 4 1 0 0 10 FREE PAM 3 ;";

// One command of a case: what is sent, how the unit answers it, how long
// its wait may last (0: without a bound) and what it must get: its own
// reply, a reply of an equivalent command, or its time-out.
struct Line {
    std::string text;
    PlannedLink::Plan plan;
    uint32_t boundMs = 0;
    // Own: its own reply. Equivalent: the reply of a command of the same
    // text, of the kind its own would be (a refusal never stands for a
    // success). InDoubt: a reply the link gave it in doubt, having said so.
    // TimeOut: nothing, at its bound.
    // OwnOrDoubt: its own, or one given in doubt (where how far the link
    // got before its bound depends on the machine).
    enum Gets { Own, Equivalent, InDoubt, OwnOrDoubt, TimeOut, Anything } gets = Own;
};

struct Case {
    const char* name;
    std::vector<int> units;
    std::vector<Line> lines;
    std::vector<std::string> said;     // lines the console must show
    std::vector<std::string> notSaid;  // and must not
    std::vector<std::string> asked;    // what the link sent on its own, in order
    bool checkAsked = true;            // false: only that it sent nothing but these (none given: the probe of 111)
    std::string routes = testing_support::kPlannedRoutes;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// The command as the units read it: blanks squeezed, no closing ";".
std::string Squeeze(const std::string& text) {
    std::string out;
    for (char ch : text)
        if (ch != ' ' || (!out.empty() && out.back() != ' ')) out += ch;
    while (!out.empty() && (out.back() == ' ' || out.back() == ';')) out.pop_back();
    return out;
}

std::string ValuesText(const std::vector<int>& values) {
    std::string out;
    for (int v : values) out += (out.empty() ? "" : ",") + std::to_string(v);
    return out.empty() ? "nothing" : out;
}

PlannedLink::Plan Now() { return {{A::Now, 0}, false}; }
PlannedLink::Plan RefusedAfter(int ms) { return {{A::Work, ms, true}, false}; }
PlannedLink::Plan LateRefused() { return {{A::Late, 0, true}, false}; }
PlannedLink::Plan Late() { return {{A::Late, 0}, false}; }
PlannedLink::Plan Never() { return {{A::Never, 0}, false}; }
PlannedLink::Plan Spell() { return {{A::Never, 0}, true}; }
PlannedLink::Plan Work(int ms) { return {{A::Work, ms}, false}; }
// At work, answering the readiness probe with the error marker (128, type 128).
PlannedLink::Plan WorkBusyAsError(int ms) { return {{A::Work, ms, false, true}, false}; }

// What one command's reader got.
struct Got {
    bool timedOut = false;
    bool refused = false;
    bool inDoubt = false;
    std::string unframed;
    std::vector<int> values;  // a data packet's number, a command complete's value: the command it answers
};

class WhoseReplyCases : public testing_support::LinkTestBase, public ::testing::WithParamInterface<Case> {
protected:
    void SetUp() override { ResetLink(); }
    void TearDown() override {
        ClearWaitRequests();
        CloseLink();
    }
    bool Said(const std::string& part) const { return console.Text().find(part) != std::string::npos; }

    // Sends the line's command and reads what its reader gets: one reply,
    // or a stream's packets up to its end.
    Got SendAndRead(const Line& l) {
        Link.ReplyTimeoutMs = l.boundMs;
        Got g;
        try {
            // Only a hung test is ended by this bound.
            const WaitDeadline hung(30000, " hung", "hung test");
            if (l.text[0] == 'w') {
                SendTildeToSocket(l.text, g.unframed, 1);
            } else {
                std::string text = l.text;
                const unitcmd::StreamKind* stream = unitcmd::StreamStartedBy(text);
                SendSocketCmd(text, 1);
                for (;;) {
                    GetSocketResponse(1);
                    if (Replies.ResponseLength < 4) break;
                    g.values.push_back(Replies.PacketBuffer[0] >= 250 ? Replies.PacketBuffer[4] * 256 + Replies.PacketBuffer[5]
                                                                      : ValueRead());
                    g.refused = g.refused || (Replies.PacketBuffer[0] < 250 && Replies.PacketBuffer[1] == unitcmd::kTypeRefused);
                    if (stream == nullptr || Replies.PacketBuffer[0] == stream->endCode) break;
                }
            }
        } catch (const WaitTimedOut&) {
            g.timedOut = true;
        }
        g.inDoubt = !g.timedOut && LastReplyInDoubt(1);
        return g;
    }

    // The reply is the own command's: a tilde reply "N" and two digits of its
    // number, each packet's value its number.
    void ExpectOwn(const Line& l, const Got& g, int own) const {
        if (l.text[0] == 'w') {
            EXPECT_EQ(g.unframed, std::string("N") + char('0' + own / 10 % 10) + char('0' + own % 10)) << console.Text();
            return;
        }
        ASSERT_FALSE(g.values.empty()) << console.Text();
        for (int v : g.values) EXPECT_EQ(v, own) << console.Text();
    }

    // Each packet answers a command the unit took of the same text, refused
    // as the line's own was planned.
    void ExpectEquivalent(const Line& l, const Got& g, PlannedLink& link) const {
        ASSERT_FALSE(g.values.empty()) << console.Text();
        const std::vector<std::string> took = link.Unit().received();
        for (int v : g.values) {
            ASSERT_LT(static_cast<std::size_t>(v), took.size()) << console.Text();
            EXPECT_EQ(Squeeze(took[static_cast<std::size_t>(v)]), Squeeze(l.text)) << v << "\n" << console.Text();
        }
        EXPECT_EQ(g.refused, l.plan.step.refuse) << console.Text();
    }

    void Judge(const Line& l, const Got& g, int own, PlannedLink& link) const {
        const bool replied = l.gets != Line::TimeOut && l.gets != Line::Anything;
        if (replied) {
            EXPECT_FALSE(g.timedOut) << console.Text();
        }
        switch (l.gets) {
        case Line::TimeOut:
            EXPECT_TRUE(g.timedOut) << console.Text();
            break;
        case Line::Own:
            EXPECT_FALSE(g.inDoubt) << console.Text();
            ExpectOwn(l, g, own);
            break;
        case Line::Equivalent:
            EXPECT_FALSE(g.inDoubt) << console.Text();
            ExpectEquivalent(l, g, link);
            break;
        case Line::InDoubt:
            EXPECT_TRUE(g.inDoubt) << console.Text();
            EXPECT_TRUE(Said(" Nothing tells whose the reply of")) << console.Text();
            break;
        case Line::OwnOrDoubt:
            if (g.inDoubt) {
                EXPECT_TRUE(Said(" Nothing tells whose the reply of")) << console.Text();
            } else {
                ExpectOwn(l, g, own);
            }
            break;
        case Line::Anything:
            break;
        }
    }

    // What the link sent of its own: exactly the case's, or only those allowed.
    void ExpectLinksOwn(const Case& c, PlannedLink& link) const {
        if (c.checkAsked) {
            EXPECT_EQ(link.LinksOwn(), c.asked) << console.Text();
            return;
        }
        const std::vector<std::string> allowed = c.asked.empty() ? std::vector<std::string>{"LA4  111 ;"} : c.asked;
        for (const std::string& own : link.LinksOwn())
            EXPECT_NE(std::find(allowed.begin(), allowed.end(), own), allowed.end()) << own << "\n" << console.Text();
    }
};

TEST_P(WhoseReplyCases, EachCommandGetsItsOwnReply) {
    const Case& c = GetParam();
    PlannedLink link(c.units, c.routes);
    ASSERT_TRUE(Slots.BX_is_connected[1]);
    std::string outcomes;
    for (std::size_t k = 0; k < c.lines.size(); ++k) {
        const Line& l = c.lines[k];
        SCOPED_TRACE("command " + std::to_string(k) + " \"" + l.text + "\"");
        link.Next(l.text, l.plan);
        const Got g = SendAndRead(l);
        link.WaitEnded();
        EXPECT_FALSE(Said(" hung")) << console.Text();
        const int own = static_cast<int>(link.IndexOfTest(static_cast<int>(k)));
        outcomes += "\n  " + std::to_string(k) + " \"" + l.text + "\": " +
                    (g.timedOut ? std::string("timed out") : "got " + (l.text[0] == 'w' ? g.unframed : ValuesText(g.values))) +
                    (g.inDoubt ? " in doubt" : "") + ", own " + std::to_string(own);
        Judge(l, g, own, link);
    }
    SCOPED_TRACE("what each command got:" + outcomes);
    for (const std::string& s : c.said) EXPECT_TRUE(Said(s)) << s << "\n" << console.Text();
    for (const std::string& s : c.notSaid) EXPECT_FALSE(Said(s)) << s << "\n" << console.Text();
    ExpectLinksOwn(c, link);
    EXPECT_LT(OwedReplyCount(1), static_cast<int>(order::ReplyOrder::kMostOwed)) << console.Text();
}

const std::string kAsked = " The link asked the unit \"LA4  111 ;\"";
const std::string kInDoubt = " Nothing tells whose the reply of";
constexpr const char* kSd2Other = "SD2 111 4 2 0 0 10 FREE PAM 3 ;";

// The cases, a table rather than code: each row is read as it stands.
const Case kCases[] = {
    // The same slow command again after its wait ended: the unit works on
    // each in turn and answers the probe "busy" meanwhile; the second
    // gets its own reply, the first's is dropped as its own.
    Case{"AUnitAtWorkAnswersTheProbeBusy",
         {111},
         {{"SD5 111 -1 5000 ;", Work(700), 100, Line::TimeOut},
          {"SD5 111 -1 5000 ;", Work(700), 0, Line::Own},
          {"LA4 111 ;", Now(), 0, Line::Own}},
         {kAsked, " After its wait had ended, the late reply of \"SD5 111 -1 5000\" (status 15) was dropped : socket = 1 (unit 111)"},
         {"did not come", "Bytes left", kInDoubt},
         {},
         false},
    Case{"AUnitAtWorkAnswersTheProbeBusyBounded",
         {111},
         {{"SD5 111 -1 5000 ;", Work(700), 100, Line::TimeOut},
          {"SD5 111 -1 5000 ;", Work(700), 3000, Line::Own},
          {kSd2, Now(), 0, Line::Own}},
         {kAsked},
         {"did not come", "Bytes left", kInDoubt},
         {},
         false},
    // A question lost with the command it was asked for: the reply held
    // then may be the late one's or the awaited one's, and nothing more
    // comes to tell: it goes in doubt at the bound. Answers that look
    // alike (a lost question's and the next one's) may keep the next of
    // the same code in doubt too, but none is taken as another's own.
    Case{"ALostProbe",
         {111},
         {{kSd2, Late(), 100, Line::TimeOut},
          {kSd2, Spell(), 300, Line::InDoubt},
          {kSd2, Now(), 0, Line::OwnOrDoubt},
          {kSd2, Now(), 0, Line::OwnOrDoubt}},
         {kAsked},
         {"did not come"},
         {},
         false},
    Case{"ALostProbeWithABound",
         {111},
         {{kSd2, Late(), 100, Line::TimeOut},
          {kSd2, Spell(), 300, Line::InDoubt},
          {kSd2, Now(), 1000, Line::OwnOrDoubt},
          {"OP5 111 5 ;", Now(), 1000, Line::Own}},
         {kAsked},
         {"did not come"},
         {},
         false},
    // Readiness probes whose answers look alike, one lost: no question
    // can tell whose an answer is, and none need: with no work owed,
    // each probe's answer is "ready", so each reads as its own,
    // whichever probe's it is, never in doubt.
    Case{"LostReadinessAnswers",
         {111},
         {{"LA4 111 ;", Late(), 100, Line::TimeOut},
          {"LA4 111 ;", Spell(), 300, Line::Equivalent},
          {"LA4 111 ;", Now(), 0, Line::Equivalent},
          {"LA4 111 ;", Now(), 1000, Line::Equivalent}},
         {},
         {kAsked, kInDoubt, "did not come"},
         {}},
    // A tilde command never answered: each tilde command after it gets
    // its reply (answers given at once look alike: in doubt where one
    // may be the lost one's), with a bound and without; nothing is asked.
    Case{"ALostTildeReply",
         {111},
         {{"wff01", Never(), 100, Line::TimeOut},
          {"wbb00 32", Now(), 1000, Line::OwnOrDoubt},
          {"wbb00 32", Now(), 1000, Line::OwnOrDoubt},
          {"wbb00 32", Now(), 1000, Line::OwnOrDoubt},
          {"wbb00 32", Now(), 0, Line::OwnOrDoubt}},
         {},
         {"late reply of \"wff01\"", kAsked},
         {}},
    // A stream start never answered, then another: the link stops the
    // first before the second goes, which reads its stream (the first
    // could have sent it, had it been taken late: in doubt).
    Case{"ALostStreamStart",
         {111},
         {{"AD2 1 ;", Never(), 100, Line::TimeOut}, {"AD2 1 ;", Now(), 0, Line::OwnOrDoubt}},
         {" An earlier stream of the unit may still run: \"AD0 ;\" goes before the new one : socket = 1 (unit 111)"},
         {"late reply of \"AD2 1\""},
         {"AD0 ;"}},
    Case{"ALostStreamStartThenAnotherCommand",
         {111},
         {{"AD2 1 ;", Never(), 100, Line::TimeOut}, {kSd2, Now(), 0, Line::Own}, {"AD2 1 ;", Now(), 0, Line::Own}},
         {"The reply of \"AD2 1\" (status 102) did not come: the unit answered AD0, sent after it"},
         {"late reply of \"AD2 1\"", kInDoubt},
         {"AD0 ;"}},
    // A stop never answered before the lost stream start: the stop the
    // link sends is answered, and that answer ends the lost stream, which
    // could be the earlier stop's too.
    Case{"ALostStopAndStreamStart",
         {111},
         {{"AD0 ;", Never(), 100, Line::TimeOut},
          {"AD2 1 ;", Never(), 100, Line::TimeOut},
          {"AD2 1 ;", Now(), 0, Line::OwnOrDoubt},
          {"LA4 111 ;", Now(), 0, Line::Own}},
         {" An earlier stream of the unit may still run: \"AD0 ;\" goes before the new one"},
         {"late reply of \"AD2 1\""},
         {"AD0 ;"}},
    // An all-units command's second word is a scan set: the question goes
    // to the connection's own unit.
    Case{"TheProbeOfAnAllUnitsCommand",
         {111},
         {{"AD1 2 ;", Late(), 100, Line::TimeOut}, {"AD1 2 ;", Work(400), 0, Line::Own}},
         {kAsked},
         {"did not come", "LA4 2", kInDoubt},
         {},
         false},
    // Without a route for LA4 nothing is asked; what the unit sends next
    // tells (its own reply after the work), the console says once why
    // the reply is held.
    Case{"NoRouteForTheProbe",
         {111},
         {{kSd2, Late(), 100, Line::TimeOut}, {kSd2, Work(300), 0, Line::Own}, {"OP5 111 5 ;", Now(), 0, Line::Own}},
         {"LA4 has no route to ask the unit"},
         {"The link asked", "did not come", kInDoubt},
         {},
         true,
         "SD2OP5"},
    // Two units on one connection: 115 at work on SD5 answers its LA4
    // "busy" and its SD2 after the work, while 111 answers at once.
    Case{"TwoUnitsOneAtWork",
         {111, 115},
         {{"SD5 115 -1 5000 ;", Work(500), 100, Line::TimeOut},
          {"LA4 111 ;", Now(), 0, Line::Own},
          {"SD2 115 4 1 0 0 10 FREE PAM 3 ;", Now(), 0, Line::Own},
          {"OP5 111 5 ;", Now(), 0, Line::Own},
          {"LA4 115 ;", Now(), 0, Line::Own}},
         {" After its wait had ended, the late reply of \"SD5 115 -1 5000\" (status 15) was dropped : socket = 1 (unit 115)"},
         {"did not come", kInDoubt},
         {},
         false},
    // One unit by two names: the address every unit answers and its own
    // are two commands; order tells which answered.
    Case{"OneUnitTwoNames",
         {111},
         {{"LA4 111 ;", Late(), 100, Line::TimeOut}, {"LA4 100 ;", Now(), 0, Line::Own}, {"LA4 111 ;", Now(), 0, Line::Own}},
         {" After its wait had ended, the late reply of \"LA4 111\" (status 154) was dropped"},
         {"did not come", kInDoubt},
         {},
         false},
    Case{"OneUnitTwoNamesTheOtherWay",
         {111},
         {{"LA4 100 ;", Late(), 100, Line::TimeOut}, {"LA4 111 ;", Now(), 1000, Line::Own}, {"LA4 100 ;", Now(), 0, Line::Own}},
         {" After its wait had ended, the late reply of \"LA4 100\" (status 154) was dropped"},
         {"did not come", kInDoubt},
         {},
         false},
    // The first never answered: the answer may be either's, and nothing
    // can tell: in doubt, never as its own.
    Case{"OneUnitTwoNamesTheFirstLost",
         {111},
         {{"LA4 111 ;", Never(), 100, Line::TimeOut}, {"LA4 100 ;", Now(), 0, Line::InDoubt}, {kSd2, Now(), 0, Line::Own}},
         {},
         {"did not come"},
         {},
         false},
    // OD1 is a stream start as AD2 is: a late output is stopped by OD0
    // before the next, which reads its own.
    Case{"ALateOutputThenAnother",
         {111},
         {{"OD1 1 ;", Late(), 100, Line::TimeOut}, {"OD1 2 ;", Now(), 0, Line::Own}, {"LA4 111 ;", Now(), 0, Line::Own}},
         {" An earlier stream of the unit may still run: \"OD0 ;\" goes before the new one : socket = 1 (unit 111)"},
         {"did not come", kInDoubt},
         {"OD0 ;"}},
    Case{"ALostOutputThenAnother",
         {111},
         {{"OD1 1 ;", Never(), 100, Line::TimeOut}, {"OD1 2 ;", Now(), 0, Line::Own}},
         {"The reply of \"OD1 1\" (status 111) did not come: the unit answered OD0, sent after it : socket = 1 (unit 111)"},
         {"late reply of \"OD1 1\"", kInDoubt},
         {"OD0 ;"}},
    // Two replies held in turn: the first may be the late CA1's or the
    // second's, the next may be the second's or the awaited CA1's.
    Case{"TwoHeldRepliesToldInTurn",
         {111},
         {{"CA1 1 5.0 CALOUT ;", Late(), 100, Line::TimeOut},
          {"CA1 1 5.0 CALOUT ;", Work(500), 300, Line::TimeOut},
          {"OP5 111 6 ;", Now(), 100, Line::Anything},
          {"CA1 2 7.5 CALOUT ;", Now(), 0, Line::Own}},
         {},
         {"did not come"},
         {},
         false},
    // With no route for LA4, an SD5 whose bound ends as it holds a reply
    // (the first SD5's or its own): in doubt at the bound, not a time-out
    // with the reply in hand; a third takes its own after its work.
    Case{"AReplyInDoubtAtTheBound",
         {111},
         {{"SD5 111 -1 4000 ;", Never(), 100, Line::TimeOut},
          {"SD5 111 -1 4000 ;", Now(), 30, Line::InDoubt},
          {"SD5 111 -1 4000 ;", Work(200), 0, Line::OwnOrDoubt},
          {"SD2 111 4 1 0 0 10 FREE PAM 3 ;", Now(), 0, Line::Own}},
         {kInDoubt},
         {"The link asked"},
         {},
         true,
         "SD2SD5"},
    // A lost tilde reply, a lost "LA4 100 ;", then a tilde command while
    // the unit works on an OP5: the tilde command, without a bound, gets
    // its reply (in doubt where the lost one's looks alike).
    Case{"ABusyAnswerOrderGivesALostLa4",
         {111},
         {{"wff01", Never(), 75, Line::TimeOut},
          {"LA4 100 ;", Never(), 40, Line::TimeOut},
          {"OP5 111 5 ;", Work(300), 60, Line::TimeOut},
          {"wbb00 32", Now(), 0, Line::OwnOrDoubt},
          {"LA4 111 ;", Now(), 0, Line::Own}},
         {},
         {"late reply of \"wff01\""},
         {},
         false},
    // A lost scan, then an output: each stream's stop goes before it
    // only where that stream may still run.
    Case{"ALostScanThenAnOutput",
         {111},
         {{"AD2 1 ;", Never(), 100, Line::TimeOut}, {"OD1 1 ;", Now(), 0, Line::Own}},
         {"The reply of \"AD2 1\" (status 102) did not come: the unit answered AD0, sent after it"},
         {kInDoubt},
         {"AD0 ;"}},
    // "Busy" with the error marker (128, type 128): the probe's answer,
    // never the awaited SD5's reply.
    Case{"AUnitAtWorkAnswersTheProbeWithTheErrorMarker",
         {111},
         {{"SD5 111 -1 5000 ;", WorkBusyAsError(700), 100, Line::TimeOut},
          {"SD5 111 -1 4000 ;", WorkBusyAsError(700), 0, Line::Own},
          {"LA4 111 ;", Now(), 0, Line::Own}},
         {kAsked, " After its wait had ended, the late reply of \"SD5 111 -1 5000\" (status 15) was dropped"},
         {"did not come", "answers no command owed", kInDoubt},
         {},
         false},
    // Two units on one connection: 115's answer is 115's reader's and
    // settles nothing of 111's doubt, whose question was lost.
    Case{"TwoUnitsOnePacketSettlesOneThing",
         {111, 115},
         {{kSd2, Late(), 100, Line::TimeOut},
          {kSd2, Spell(), 300, Line::InDoubt},
          {"LA4 115 ;", Now(), 0, Line::OwnOrDoubt},
          {kSd2, Now(), 0, Line::OwnOrDoubt}},
         {kAsked},
         {"did not come"},
         {},
         false},
    // An LA4 owed inside the doubt: its answer and the probe's look
    // alike; nothing taken as another's own.
    Case{"AnLa4OwedInsideTheDoubt",
         {111},
         {{"SD1 111 1 16 1 ;", Never(), 100, Line::TimeOut},
          {"LA4 111 ;", Never(), 100, Line::TimeOut},
          {"SD1 111 1 64 1 ;", Now(), 0, Line::OwnOrDoubt},
          {"LA4 111 ;", Now(), 0, Line::OwnOrDoubt}},
         {},
         {"late reply of \"SD1"},
         {},
         false},
    // No route for LA4, two different commands of one code: the link
    // says once that the reply is held and why; the second's own reply
    // after its work tells.
    Case{"NoRouteForTheProbeTwoCommands",
         {111},
         {{kSd2, Late(), 100, Line::TimeOut},
          {kSd2Other, Work(300), 0, Line::Own},
          {"OP5 111 5 ;", Now(), 0, Line::Own}},
         {" A reply of status 12 is held: it may be that of the late \"SD2 111 4 1 0 0 10 FREE PAM 3\"",
          "LA4 has no route to ask the unit"},
         {"The link asked", "did not come", kInDoubt},
         {},
         true,
         "SD2OP5"},
    // --- As a test engineer's bench meets them. ---
    // A scan start queued behind the unit's work, its wait ended: the
    // stop that goes before the next scan finds nothing running, and the
    // first scan runs after the work: its packets and end are its own,
    // dropped late; the next scan's reader reads its own.
    Case{"AScanStartQueuedBehindTheUnitsWork",
         {111},
         {{"SD5 111 -1 5000 ;", Work(700), 100, Line::TimeOut},
          {"AD2 1 ;", Now(), 100, Line::TimeOut},
          {"AD2 2 ;", Now(), 0, Line::Own}},
         {" After its wait had ended, the late reply of \"AD2 1\" (status 102) was dropped, with 3 stream packets before it"},
         {"did not come", "Bytes left", kInDoubt},
         {"AD0 ;"},
         false},
    // Two modules on one connection answering the same code: 115's late
    // reply comes while 111 works; asking 111 tells ("busy": its reply
    // is not out yet).
    Case{"TwoUnitsTheSameCodeOneAtWork",
         {111, 115},
         {{"SD2 115 4 1 0 0 10 FREE PAM 3 ;", Work(300), 100, Line::TimeOut},
          {"SD2 111 4 1 0 0 10 FREE PAM 3 ;", Work(900), 0, Line::Own}},
         {" After its wait had ended, the late reply of \"SD2 115 4 1 0 0 10 FREE PAM 3\" (status 12) was dropped : socket = 1 (unit 115)",
          kAsked},
         {"did not come", kInDoubt},
         {},
         false},
    // No route for OD0: nothing can stop the earlier output; its packets
    // and end come before the new one's, and order tells.
    Case{"NoRouteForTheStop",
         {111},
         {{"OD1 1 ;", Late(), 100, Line::TimeOut}, {"OD1 1 ;", Now(), 0, Line::Own}},
         {" An earlier stream of the unit may still run, and \"OD0 ;\" has no route to stop it : socket = 1 (unit 111)"},
         {"did not come", kInDoubt},
         {},
         true,
         "LA4SD2OD1"},
    // No route for LA4: a late SD2, then the same SD2 refused after its
    // work: the refusal is the second's, the success the first's (and
    // the reverse), never one shown as the other.
    Case{"NoRouteForTheProbeARefusalAfterWork",
         {111},
         {{kSd2, Late(), 100, Line::TimeOut}, {kSd2, RefusedAfter(300), 0, Line::Own}, {"OP5 111 5 ;", Now(), 0, Line::Own}},
         {" After its wait had ended, the late reply of \"SD2 111 4 1 0 0 10 FREE PAM 3\" (status 12) was dropped"},
         {"did not come", kInDoubt},
         {},
         true,
         "SD2OP5"},
    Case{"NoRouteForTheProbeASuccessAfterARefusal",
         {111},
         {{kSd2, LateRefused(), 100, Line::TimeOut}, {kSd2, Work(300), 0, Line::Own}, {"OP5 111 5 ;", Now(), 0, Line::Own}},
         {" After its wait had ended, the late reply of \"SD2 111 4 1 0 0 10 FREE PAM 3\" (status 12) was dropped"},
         {"did not come", kInDoubt},
         {},
         true,
         "SD2OP5"},
    // A calibration unit's commands on a scanner's connection carry its
    // address: they are its own, and a question goes to it.
    Case{"ACalibrationUnitOnAScannersConnection",
         {111, 213},
         {{"PC1 213 1 diff 0.001 31 ;", Late(), 100, Line::TimeOut}, {"OP6 213 1-48 ;", Work(300), 0, Line::Own}},
         {" The link asked the unit \"LA4  213 ;\""},
         {"did not come", "LA4  111", kInDoubt},
         {"LA4  213 ;"},
         false,
         "LA4PC1OP6"},
    // The system processor (100) is a row of the connection, not the
    // first: a question about its command goes to it.
    Case{"TheSystemProcessorsRowNotFirst",
         {111, 100},
         {{"SD2 100 4 1 0 0 10 FREE PAM 3 ;", Work(400), 100, Line::TimeOut},
          {"SD2 100 4 1 0 0 10 FREE PAM 3 ;", Work(300), 0, Line::Own}},
         {" The link asked the unit \"LA4  100 ;\""},
         {"did not come", "LA4  111", kInDoubt},
         {"LA4  100 ;"},
         false},
    // On a shared connection 100 is the system processor's even where no
    // row names it: it answers "LA4 100 ;" while 111 works.
    Case{"AddressHundredOnASharedConnection",
         {111, 115},
         {{"SD5 111 -1 5000 ;", Work(500), 100, Line::TimeOut},
          {"LA4 100 ;", Now(), 0, Line::Own},
          {"SD2 111 4 1 0 0 10 FREE PAM 3 ;", Now(), 0, Line::Own}},
         {},
         {"did not come", kInDoubt},
         {},
         false},
    // Two rows on one connection, a lost "LA4 100 ;": a reply of a
    // command sent after it shows it lost, so the link's own question
    // later is never given its answer, and the awaited SD1 takes its
    // reply within its bound.
    Case{"ALostLa4HundredBesideUnit111",
         {100, 111},
         {{"LA4 100 ;", Never(), 100, Line::TimeOut},
          {"SD1 111 1 16 1 ;", Late(), 100, Line::TimeOut},
          {"SD1 111 1 16 1 ;", Now(), 1000, Line::Own},
          {"OP5 111 5 ;", Now(), 1000, Line::Own}},
         {"The reply of \"LA4 100\" (status 154) did not come"},
         {"late reply of \"LA4 100\"", kInDoubt},
         {},
         false},
};

INSTANTIATE_TEST_SUITE_P(Replies, WhoseReplyCases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return i.param.name; });

}  // namespace
}  // namespace trelwin
