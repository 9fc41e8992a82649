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
    enum Gets { Own, Equivalent, TimeOut, Anything } gets = Own;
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

PlannedLink::Plan Now() { return {{A::Now, 0}, false}; }
PlannedLink::Plan Late() { return {{A::Late, 0}, false}; }
PlannedLink::Plan Never() { return {{A::Never, 0}, false}; }
PlannedLink::Plan Spell() { return {{A::Never, 0}, true}; }
PlannedLink::Plan Work(int ms) { return {{A::Work, ms}, false}; }
// At work, answering the readiness probe with the error marker (128, type 128).
PlannedLink::Plan WorkBusyAsError(int ms) { return {{A::Work, ms, false, true}, false}; }

class WhoseReplyCases : public testing_support::LinkTestBase, public ::testing::WithParamInterface<Case> {
protected:
    void SetUp() override { ResetLink(); }
    void TearDown() override {
        ClearWaitRequests();
        CloseLink();
    }
    bool Said(const std::string& part) const { return console.Text().find(part) != std::string::npos; }
};

TEST_P(WhoseReplyCases, EachCommandGetsItsOwnReply) {
    const Case& c = GetParam();
    PlannedLink link(c.units, c.routes);
    ASSERT_TRUE(Slots.BX_is_connected[1]);
    for (std::size_t k = 0; k < c.lines.size(); ++k) {
        const Line& l = c.lines[k];
        SCOPED_TRACE("command " + std::to_string(k) + " \"" + l.text + "\"");
        link.Next(l.text, l.plan);
        Link.ReplyTimeoutMs = l.boundMs;
        bool timedOut = false;
        std::string unframed;
        std::vector<int> values;
        try {
            // Only a hung test is ended by this bound.
            const WaitDeadline hung(30000, " hung", "hung test");
            if (l.text[0] == 'w') {
                SendTildeToSocket(l.text, unframed, 1);
            } else {
                std::string text = l.text;
                const unitcmd::StreamKind* stream = unitcmd::StreamStartedBy(text);
                SendSocketCmd(text, 1);
                for (;;) {
                    GetSocketResponse(1);
                    if (Replies.ResponseLength < 4) break;
                    // A data packet's number, a command complete's value: the command it answers.
                    values.push_back(Replies.PacketBuffer[0] >= 250 ? Replies.PacketBuffer[4] * 256 + Replies.PacketBuffer[5]
                                                                    : ValueRead());
                    if (stream == nullptr || Replies.PacketBuffer[0] == stream->endCode) break;
                }
            }
        } catch (const WaitTimedOut&) {
            timedOut = true;
        }
        link.WaitEnded();
        EXPECT_FALSE(Said(" hung")) << console.Text();
        const int own = static_cast<int>(link.IndexOfTest(static_cast<int>(k)));
        switch (l.gets) {
        case Line::TimeOut:
            EXPECT_TRUE(timedOut) << console.Text();
            break;
        case Line::Own:
            EXPECT_FALSE(timedOut) << console.Text();
            if (l.text[0] == 'w') {
                // "N" and two digits of the command's number.
                EXPECT_EQ(unframed, std::string("N") + char('0' + own / 10 % 10) + char('0' + own % 10)) << console.Text();
            } else {
                ASSERT_FALSE(values.empty()) << console.Text();
                for (int v : values) EXPECT_EQ(v, own) << console.Text();
            }
            break;
        case Line::Equivalent:
            EXPECT_FALSE(timedOut) << console.Text();
            EXPECT_FALSE(values.empty()) << console.Text();
            break;
        case Line::Anything:
            break;
        }
    }
    for (const std::string& s : c.said) EXPECT_TRUE(Said(s)) << s << "\n" << console.Text();
    for (const std::string& s : c.notSaid) EXPECT_FALSE(Said(s)) << s << "\n" << console.Text();
    if (c.checkAsked) {
        EXPECT_EQ(link.LinksOwn(), c.asked) << console.Text();
    } else {
        const std::vector<std::string> allowed = c.asked.empty() ? std::vector<std::string>{"LA4  111 ;"} : c.asked;
        for (const std::string& own : link.LinksOwn())
            EXPECT_NE(std::find(allowed.begin(), allowed.end(), own), allowed.end()) << own << "\n" << console.Text();
    }
    EXPECT_LE(OwedReplyCount(1), 2) << console.Text();
}

const std::string kAsked = " The link asked the unit \"LA4  111 ;\"";

INSTANTIATE_TEST_SUITE_P(
    Replies, WhoseReplyCases,
    ::testing::Values(
        // The same slow command again after its wait ended: the unit works on
        // each in turn and answers the probe "busy" meanwhile; the second
        // gets its own reply, the first's is dropped as its own.
        Case{"AUnitAtWorkAnswersTheProbeBusy",
             {111},
             {{"SD5 111 -1 5000 ;", Work(700), 100, Line::TimeOut},
              {"SD5 111 -1 5000 ;", Work(700), 0, Line::Own},
              {"LA4 111 ;", Now(), 0, Line::Own}},
             {kAsked, " After its wait had ended, the late reply of SD5 (status 15) was dropped"},
             {"did not come", "Bytes left"},
             {},
             false},
        Case{"AUnitAtWorkAnswersTheProbeBusyBounded",
             {111},
             {{"SD5 111 -1 5000 ;", Work(700), 100, Line::TimeOut},
              {"SD5 111 -1 5000 ;", Work(700), 3000, Line::Own},
              {kSd2, Now(), 0, Line::Own}},
             {kAsked},
             {"did not come", "Bytes left"},
             {},
             false},
        // A question lost with the command it was asked for: it costs that
        // command alone.
        // The lost question is an LA4 owed inside the next doubt: its answer
        // and the next question's look alike, so that doubt takes two.
        Case{"ALostProbe",
             {111},
             {{kSd2, Late(), 100, Line::TimeOut},
              {kSd2, Spell(), 300, Line::TimeOut},
              {kSd2, Now(), 0, Line::Own},
              {kSd2, Now(), 0, Line::Own}},
             {kAsked},
             {},
             {"LA4  111 ;", "LA4  111 ;", "LA4  111 ;"}},
        Case{"ALostProbeWithABound",
             {111},
             {{kSd2, Late(), 100, Line::TimeOut},
              {kSd2, Spell(), 300, Line::TimeOut},
              {kSd2, Now(), 1000, Line::Own},
              {"OP5 111 5 ;", Now(), 1000, Line::Own}},
             {kAsked},
             {},
             {"LA4  111 ;", "LA4  111 ;", "LA4  111 ;"}},
        // Readiness probes: no question could tell whose an answer is, and
        // any two are equivalent.
        Case{"LostReadinessAnswers",
             {111},
             {{"LA4 111 ;", Late(), 100, Line::TimeOut},
              {"LA4 111 ;", Spell(), 300, Line::Equivalent},
              {"LA4 111 ;", Now(), 0, Line::Equivalent},
              {"LA4 111 ;", Now(), 1000, Line::Equivalent}},
             {},
             {kAsked},
             {}},
        // A tilde command never answered: each tilde command after it gets
        // its own reply, with a bound and without.
        Case{"ALostTildeReply",
             {111},
             {{"wff01", Never(), 100, Line::TimeOut},
              {"wbb00 32", Now(), 1000, Line::Own},
              {"wbb00 32", Now(), 1000, Line::Own},
              {"wbb00 32", Now(), 1000, Line::Own},
              {"wbb00 32", Now(), 0, Line::Own}},
             {"The reply of wff01 (a tilde reply) did not come"},
             {"late reply of wff01"},
             {"LA4  111 ;"}},
        // A stream start never answered, then another: the link stops the
        // first before the second goes, which reads its own stream.
        Case{"ALostStreamStart",
             {111},
             {{"AD2 1 ;", Never(), 100, Line::TimeOut}, {"AD2 1 ;", Now(), 0, Line::Own}},
             {"The reply of AD2 (status 102) did not come: the unit answered AD0, sent after it",
              " An earlier stream of the unit may still run: \"AD0 ;\" goes before the new one"},
             {"late reply of AD2"},
             {"AD0 ;"}},
        Case{"ALostStreamStartThenAnotherCommand",
             {111},
             {{"AD2 1 ;", Never(), 100, Line::TimeOut}, {kSd2, Now(), 0, Line::Own}, {"AD2 1 ;", Now(), 0, Line::Own}},
             {"The reply of AD2 (status 102) did not come: the unit answered AD0, sent after it"},
             {"late reply of AD2"},
             {"AD0 ;"}},
        // A stop never answered before the lost stream start: the stop the
        // link sends is answered, and that answer ends the lost stream, which
        // could be the earlier stop's too.
        Case{"ALostStopAndStreamStart",
             {111},
             {{"AD0 ;", Never(), 100, Line::TimeOut},
              {"AD2 1 ;", Never(), 100, Line::TimeOut},
              {"AD2 1 ;", Now(), 0, Line::Own},
              {"LA4 111 ;", Now(), 0, Line::Own}},
             {" An earlier stream of the unit may still run: \"AD0 ;\" goes before the new one"},
             {"late reply of AD2"},
             {"AD0 ;"}},
        // An all-units command's second word is a scan set: the question goes
        // to the connection's own unit.
        Case{"TheProbeOfAnAllUnitsCommand",
             {111},
             {{"AD1 2 ;", Late(), 100, Line::TimeOut}, {"AD1 2 ;", Work(400), 0, Line::Own}},
             {kAsked},
             {"did not come", "LA4 2"},
             {},
             false},
        // Without a route for LA4 nothing is asked: the two commands are
        // equivalent, and the second is given the reply in doubt.
        Case{"NoRouteForTheProbe",
             {111},
             {{kSd2, Late(), 100, Line::TimeOut}, {kSd2, Work(300), 0, Line::Equivalent}, {"OP5 111 5 ;", Now(), 0, Line::Own}},
             {},
             {"The link asked", "did not come"},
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
             {" After its wait had ended, the late reply of SD5 (status 15) was dropped"},
             {"did not come"},
             {}},
        // One unit by two names: the address every unit answers and its own
        // are two commands whose answers differ; neither takes the other's.
        Case{"OneUnitTwoNames",
             {111},
             {{"LA4 111 ;", Late(), 100, Line::TimeOut}, {"LA4 100 ;", Now(), 0, Line::Own}, {"LA4 111 ;", Now(), 0, Line::Own}},
             {" After its wait had ended, the late reply of LA4 (status 154) was dropped"},
             {"did not come"},
             {"LA4 100 ;"},
             false},
        Case{"OneUnitTwoNamesTheOtherWay",
             {111},
             {{"LA4 100 ;", Late(), 100, Line::TimeOut}, {"LA4 111 ;", Now(), 1000, Line::Own}, {"LA4 100 ;", Now(), 0, Line::Own}},
             {" After its wait had ended, the late reply of LA4 (status 154) was dropped"},
             {"did not come"},
             {"LA4 111 ;"},
             false},
        // The first never answered: the link asks the awaited LA4 again, and
        // its answer (the same command's) settles the doubt.
        Case{"OneUnitTwoNamesTheFirstLost",
             {111},
             {{"LA4 111 ;", Never(), 100, Line::TimeOut}, {"LA4 100 ;", Now(), 0, Line::Equivalent}, {kSd2, Now(), 0, Line::Own}},
             {},
             {"did not come"},
             {"LA4 100 ;"}},
        // OD1 is a stream start as AD2 is: a late output is stopped by OD0
        // before the next, which reads its own.
        Case{"ALateOutputThenAnother",
             {111},
             {{"OD1 1 ;", Late(), 100, Line::TimeOut}, {"OD1 1 ;", Now(), 0, Line::Own}, {"LA4 111 ;", Now(), 0, Line::Own}},
             {" An earlier stream of the unit may still run: \"OD0 ;\" goes before the new one"},
             {"did not come", "late reply of OD1"},
             {"OD0 ;"}},
        Case{"ALostOutputThenAnother",
             {111},
             {{"OD1 1 ;", Never(), 100, Line::TimeOut}, {"OD1 2 ;", Now(), 0, Line::Own}},
             {"The reply of OD1 (status 111) did not come: the unit answered OD0, sent after it"},
             {"late reply of OD1"},
             {"OD0 ;"}},
        // Two replies held in turn: the first may be the late CA1's or the
        // second's, the next may be the second's or the awaited CA1's. The
        // OP5 sent between them answers after both: it tells the later held
        // reply first (the second CA1's), and so the first was the first's;
        // the awaited CA1 gets its own.
        Case{"TwoHeldRepliesToldInTurn",
             {111},
             {{"CA1 1 5.0 CALOUT ;", Late(), 100, Line::TimeOut},
              {"CA1 1 5.0 CALOUT ;", Work(500), 300, Line::TimeOut},
              {"OP5 111 6 ;", Now(), 100, Line::TimeOut},
              {"CA1 2 7.5 CALOUT ;", Now(), 0, Line::Own}},
             {},
             {"did not come"},
             {},
             false},
        // With no route for LA4, an SD5 whose bound ends as it holds a reply
        // (the first SD5's or its own), then a third whose reply in doubt it
        // takes as an equivalent's: the reply held first was the first's,
        // dropped as late, and one SD5 alone did not answer.
        Case{"AnEquivalentTakesTheReplyOfAHeldOnesAwaited",
             {111},
             {{"SD5 111 -1 4000 ;", Never(), 100, Line::TimeOut},
              {"SD5 111 -1 4000 ;", Now(), 30, Line::TimeOut},
              {"SD5 111 -1 4000 ;", Work(200), 0, Line::Equivalent},
              {"SD2 111 4 1 0 0 10 FREE PAM 3 ;", Now(), 0, Line::Own}},
             {"the late reply of SD5 (status 15) was dropped"},
             {"The link asked"},
             {},
             true,
             "SD2SD5"},
        // A lost tilde reply, a lost "LA4 100 ;", then a tilde command while
        // the unit works on an OP5: order gives the probe's "busy" to the
        // lost LA4; the link counts it as the probe's answer and asks again,
        // and the tilde command, without a bound, gets its own reply.
        Case{"ABusyAnswerOrderGivesALostLa4",
             {111},
             {{"wff01", Never(), 75, Line::TimeOut},
              {"LA4 100 ;", Never(), 40, Line::TimeOut},
              {"OP5 111 5 ;", Work(300), 60, Line::TimeOut},
              {"wbb00 32", Now(), 0, Line::Own},
              {"LA4 111 ;", Now(), 0, Line::Own}},
             {"The reply of wff01 (a tilde reply) did not come"},
             {"late reply of wff01"},
             {},
             false},
        // A lost scan, then an output: each stream's stop goes before it.
        Case{"ALostScanThenAnOutput",
             {111},
             {{"AD2 1 ;", Never(), 100, Line::TimeOut}, {"OD1 1 ;", Now(), 0, Line::Own}},
             {"The reply of AD2 (status 102) did not come: the unit answered AD0, sent after it"},
             {},
             {"AD0 ;"}},
        // "Busy" with the error marker (128, type 128): the probe's answer,
        // never the awaited SD5's reply.
        Case{"AUnitAtWorkAnswersTheProbeWithTheErrorMarker",
             {111},
             {{"SD5 111 -1 5000 ;", WorkBusyAsError(700), 100, Line::TimeOut},
              {"SD5 111 -1 4000 ;", WorkBusyAsError(700), 0, Line::Own},
              {"LA4 111 ;", Now(), 0, Line::Own}},
             {kAsked, " After its wait had ended, the late reply of SD5 (status 15) was dropped",
              " The unit answers \"LA4 111 ;\" busy"},
             {"did not come", "answers no command owed"},
             {},
             false},
        // Two units on one connection: 115's answer is 115's reader's and
        // settles nothing of 111's doubt, whose question was lost.
        // The next SD2 of 111 settles its doubt: the held reply was the
        // first's, and the second never came.
        Case{"TwoUnitsOnePacketSettlesOneThing",
             {111, 115},
             {{kSd2, Late(), 100, Line::TimeOut},
              {kSd2, Spell(), 300, Line::TimeOut},
              {"LA4 115 ;", Now(), 0, Line::Own},
              {kSd2, Now(), 0, Line::Own}},
             {" After its wait had ended, the late reply of SD2 (status 12) was dropped : socket = 1 (unit 111)\r\n The "
              "link asked",
              "The reply of SD2 (status 12) did not come"},
             {"The reply of LA4"},
             {},
             false},
        // An LA4 owed inside the doubt: its answer and the probe's look
        // alike; two questions tell by order, with no bound on the wait.
        Case{"AnLa4OwedInsideTheDoubt",
             {111},
             {{"SD1 111 1 16 1 ;", Never(), 100, Line::TimeOut},
              {"LA4 111 ;", Never(), 100, Line::TimeOut},
              {"SD1 111 1 64 1 ;", Now(), 0, Line::Own},
              {"LA4 111 ;", Now(), 0, Line::Own}},
             {kAsked, "The reply of SD1 (status 11) did not come"},
             {"late reply of SD1"},
             {"LA4  111 ;", "LA4  111 ;"}},
        // No route for LA4, two different commands of one code: the link
        // says once that the reply is held and why.
        Case{"NoRouteForTheProbeTwoCommands",
             {111},
             {{kSd2, Late(), 100, Line::TimeOut},
              {"SD2 111 4 2 0 0 10 FREE PAM 3 ;", Work(300), 0, Line::Own},
              {"OP5 111 5 ;", Now(), 0, Line::Own}},
             {" A reply of status 12 is held: it may be that of \"SD2 111 4 2 0 0 10 FREE PAM 3\"",
              "LA4 has no route to ask the unit"},
             {"The link asked", "did not come"},
             {},
             true,
             "SD2OP5"}),
    [](const ::testing::TestParamInfo<Case>& i) { return i.param.name; });

}  // namespace
}  // namespace trelwin
