// Replies that come after their wait ended, on the real clock against the
// simulated unit: whatever came late, and in whatever form (a packet, a
// stream's end, a tilde reply of one character or three), the commands after
// it get their own replies with the default reply time-out, and a
// resynchronisation finishes; the late replies are dropped and said.
#include "trelwin/link/owed_replies_test_support.h"

namespace trelwin {
namespace {

using namespace owed_test;

struct LateCase {
    const char* name;
    std::vector<std::string> words;  // the commands the unit answers only when the next of them comes
    std::vector<std::string> late;  // commands whose waits end before their replies (w...: a tilde text)
    std::vector<std::string> said;  // what the console then says of them
};

void PrintTo(const LateCase& c, std::ostream* os) { *os << c.name; }

class LateFirst : public OwedReplies, public ::testing::WithParamInterface<LateCase> {};

TEST_P(LateFirst, TheCommandsAfterGetTheirOwnReplies) {
    const LateCase& c = GetParam();
    OneUnit();
    LateByWhatItIsSent unit(sim, c.words);
    for (const std::string& command : c.late)
        TimesOut([&] {
            if (command[0] == 'w') {
                std::string reply;
                SendTildeToSocket(command, reply, 1);
            } else {
                Ask(command);
            }
        });
    unit.LetGo();
    ExpectOwnReplies();
    for (const std::string& line : c.said) EXPECT_TRUE(Said(line)) << line << "\n" << console.Text();
}

INSTANTIATE_TEST_SUITE_P(
    Replies, LateFirst,
    ::testing::Values(
        LateCase{"ReplyOfUnknownStatus",
                 {"CA1"},
                 {"CA1 111 1 ;"},
                 {"the late reply of \"CA1 111 1\" (status 0) was dropped : socket = 1 (unit 111)"}},
        LateCase{"TwoInARow",
                 {"OP5", "SD2"},
                 {"OP5 111 5 ;", kSd2},
                 {"the late reply of \"OP5 111 5\" (status 135) was dropped : socket = 1 (unit 111)",
                  "the late reply of \"SD2 111 4 1 0 0 10 FREE PAM 3\" (status 12) was dropped : socket = 1 (unit 111)"}},
        LateCase{"AStop", {"AD0"}, {"AD0 ;"}, {"the late reply of \"AD0\" (status 100) was dropped : socket = 1 (unit 111)"}},
        LateCase{"ThreeCharacterTilde",
                 {"wbb00"},
                 {"wbb00 32"},
                 {"the late reply of \"wbb00 32\" (\"N03\") was dropped : socket = 1 (unit 111)"}},
        LateCase{"OneCharacterTilde",
                 {"wff01"},
                 {"wff01"},
                 {"the late reply of \"wff01\" (\"A\") was dropped : socket = 1 (unit 111)"}}),
    [](const ::testing::TestParamInfo<LateCase>& info) { return info.param.name; });

// A reply that never comes costs the link at most its own command: whatever
// kept a unit from answering (a silent spell, a command it never answers, a
// freeze), what is said after it gets its own reply, at the reply time-out
// of 2 s and without one, and a resynchronisation finishes. Where the status
// byte cannot tell a late reply from the awaited one, the link finds out.
class LostReply;
struct LostCase {
    const char* name;
    std::function<void(LostReply&)> spell;  // what the unit goes through, and the commands meanwhile
    std::vector<std::string> said;            // what the console says of it
    std::vector<std::string> notSaid;
};

void PrintTo(const LostCase& c, std::ostream* os) { *os << c.name; }

class LostReply : public OwedReplies, public ::testing::WithParamInterface<LostCase> {
public:
    sim::UnitSimulator& Sim() { return sim; }
    std::string Text() const { return console.Text(); }
    void NeverAnswers(std::vector<std::string> commands) {
        sim.changeConfig(0, [&commands](sim::UnitConfig& u) { u.neverAnswers = commands; });
    }
    void Answers() {
        sim.changeConfig(0, [](sim::UnitConfig& u) { u.neverAnswers.clear(); });
    }
    // Three readiness probes time out.
    void ThreeProbesTimeOut() {
        for (int i = 0; i < 3; ++i) TimesOut([&] { Ask("LA4 111 ;"); });
    }
    // Probes with a reply time-out of 2 s (or a shorter one) once the unit
    // answers again: at most the first goes without its own reply.
    void ProbesGetTheirOwn(uint32_t timeoutMs = 2000) {
        Link.ReplyTimeoutMs = timeoutMs;
        for (int i = 0; i < 4; ++i) {
            uint8_t got = 0;
            try {
                got = Ask("LA4 111 ;");
            } catch (const WaitTimedOut&) {
                EXPECT_EQ(i, 0) << console.Text();
                continue;
            }
            EXPECT_EQ(got, 154) << i << "\n" << console.Text();
        }
    }
    uint8_t AskWithout(std::string text, bool slotOne) {
        Link.ReplyTimeoutMs = 0;
        const WaitDeadline hung(30000, " hung", "hung test");
        if (!slotOne) return Ask(text);
        SendCmd(text);
        GetResponse();
        return Replies.PacketBuffer[0];
    }
    std::string TildeWithout(const std::string& text) {
        Link.ReplyTimeoutMs = 0;
        const WaitDeadline hung(30000, " hung", "hung test");
        std::string reply;
        SendTildeToSocket(text, reply, 1);
        return reply;
    }
};

TEST_P(LostReply, CostsAtMostItsOwnCommand) {
    const LostCase& c = GetParam();
    OneUnit();
    c.spell(*this);
    ExpectOwnReplies();
    for (const std::string& line : c.said) EXPECT_TRUE(Said(line)) << line << "\n" << console.Text();
    for (const std::string& line : c.notSaid) EXPECT_FALSE(Said(line)) << line << "\n" << console.Text();
}

const sim::Bytes kSd2Reply = sim::CompletionReply(12);

INSTANTIATE_TEST_SUITE_P(
    Replies, LostReply,
    ::testing::Values(
        LostCase{"ASilentSpell",
                 [](LostReply& l) {
                     l.Sim().setSilent(0, true);
                     l.ThreeProbesTimeOut();
                     l.Sim().setSilent(0, false);
                     l.ProbesGetTheirOwn();
                 },
                 // The probes after the spell share their answers: each reads
                 // as its own, whichever probe's it was, and none is said
                 // lost (any of them may have been answered).
                 {},
                 {"the late reply of \"LA4", "Nothing tells whose", "did not come"}},
        LostCase{"ASilentSpellAtAShortReplyTimeout",
                 [](LostReply& l) {
                     l.Sim().setSilent(0, true);
                     l.ThreeProbesTimeOut();
                     l.Sim().setSilent(0, false);
                     l.ProbesGetTheirOwn(300);
                 },
                 {},
                 {"Nothing tells whose", "did not come"}},
        LostCase{"ASilentSpellThenAResynchronisation",
                 [](LostReply& l) {
                     l.Sim().setSilent(0, true);
                     l.ThreeProbesTimeOut();
                     l.Sim().setSilent(0, false);
                     Link.ReplyTimeoutMs = 2000;
                     Readiness.ReadyTimeoutMs = 4000;
                     EXPECT_NO_THROW(ResyncSocket(1)) << l.Text();
                     Readiness.ReadyTimeoutMs = 0;
                     EXPECT_EQ(Replies.PacketBuffer[0], 154);
                 },
                 {},
                 {"not ready within"}},
        LostCase{"Ca1NeverAnsweredThenAOneCharacterTilde",
                 [](LostReply& l) {
                     l.NeverAnswers({"CA1"});
                     l.TimesOut([&] { l.Ask("CA1 1 5.0 CALOUT ;"); });
                     l.Answers();
                     EXPECT_EQ(l.TildeWithout("wff01"), "A") << l.Text();
                 },
                 // A tilde reply, answered at once, says nothing of a CA1 the unit may
                 // still work on; the SD2 answered after it does.
                 {"The reply of \"CA1 1 5.0 CALOUT\" (status 0) did not come: the unit answered SD2, sent after it :"
                  " socket = 1 (unit 111)"},
                 {}},
        LostCase{"Ca1NeverAnsweredThenPc4",
                 [](LostReply& l) {
                     l.NeverAnswers({"CA1"});
                     l.TimesOut([&] { l.Ask("CA1 1 5.0 CALOUT ;"); });
                     l.Answers();
                     EXPECT_EQ(l.AskWithout("PC4 1 3 ;", false), 34) << l.Text();
                 },
                 {"The reply of \"CA1 1 5.0 CALOUT\" (status 0) did not come: the unit answered PC4, sent after it :"
                  " socket = 1 (unit 111)"},
                 {}},
        LostCase{"Op5NeverAnsweredSd2LateThenLa4",
                 [](LostReply& l) {
                     l.NeverAnswers({"OP5"});
                     LateByWhatItIsSent unit(l.Sim(), {"SD2"});
                     l.TimesOut([&] { l.Ask("OP5 111 5 ;"); });
                     l.TimesOut([&] { l.Ask(kSd2); });
                     l.Answers();
                     unit.LetGo();
                     EXPECT_EQ(l.AskWithout("LA4 111 ;", false), 154) << l.Text();
                 },
                 {"The reply of \"OP5 111 5\" (status 135) did not come: the unit answered SD2, sent after it :"
                  " socket = 1 (unit 111)",
                  "the late reply of \"SD2 111 4 1 0 0 10 FREE PAM 3\" (status 12) was dropped : socket = 1 (unit 111)"},
                 {"The reply of \"SD2"}},
        LostCase{"Op5NeverAnsweredSd2LateThenLa4ThroughGetResponse",
                 [](LostReply& l) {
                     l.NeverAnswers({"OP5"});
                     LateByWhatItIsSent unit(l.Sim(), {"SD2"});
                     l.TimesOut([&] { l.Ask("OP5 111 5 ;"); });
                     l.TimesOut([&] { l.Ask(kSd2); });
                     l.Answers();
                     unit.LetGo();
                     EXPECT_EQ(l.AskWithout("LA4 111 ;", true), 154) << l.Text();
                 },
                 {"the late reply of \"SD2 111 4 1 0 0 10 FREE PAM 3\" (status 12) was dropped : socket = 1 (unit 111)"},
                 {"The reply of \"SD2"}},
        LostCase{"TheRestOfAReplyNobodyWaitedFor",
                 [](LostReply& l) {
                     // A packet of 9000 bytes whose first part is drained
                     // before SD2: its second part starts with a status of 12
                     // and a length of 12288.
                     sim::Bytes rest(3000, 'x');
                     rest[0] = 12;
                     rest[1] = 'x';
                     rest[2] = 0x30;
                     rest[3] = 0;
                     l.Sim().sendNow(0, sim::Bytes(6000, 'y'));
                     ASSERT_TRUE(testing_support::WaitFor([&] { return BytesAtHand(1) >= 6000; }));
                     l.Sim().scriptReply(0, {sim::Action::send(rest), sim::Action::pause(50), sim::Action::send(kSd2Reply)});
                     l.AskWithout(kSd2, false);
                     EXPECT_EQ(Replies.ResponseLength, 0);
                 },
                 {" Bad packet length from the unit : socket = 1 length = 12288",
                  "the late reply of \"SD2 111 4 1 0 0 10 FREE PAM 3\" (status 12) was dropped : socket = 1 (unit 111)"},
                 {}},
        LostCase{"FrozenAndThawed",
                 [](LostReply& l) {
                     l.Sim().setFrozen(0, true);
                     l.ThreeProbesTimeOut();
                     l.TimesOut([&] { l.Ask(kSd2); });
                     l.Sim().setFrozen(0, false);
                 },
                 {"the late reply of \"SD2 111 4 1 0 0 10 FREE PAM 3\" (status 12) was dropped : socket = 1 (unit 111)"},
                 {"did not come"}},
        LostCase{"ThawedWhileAProbeIsAwaited",
                 [](LostReply& l) {
                     l.Sim().setFrozen(0, true);
                     l.ThreeProbesTimeOut();
                     std::thread thaw([&l] {
                         std::this_thread::sleep_for(std::chrono::milliseconds(300));
                         l.Sim().setFrozen(0, false);
                     });
                     // The first answer after the thaw reads as its own, as
                     // good as it whichever probe's it is; the other three
                     // are dropped as late before the next command.
                     EXPECT_EQ(l.AskWithout("LA4 111 ;", false), 154) << l.Text();
                     thaw.join();
                 },
                 {"the late reply of \"LA4 111\" (status 154) was dropped : socket = 1 (unit 111)"},
                 {"did not come", "Nothing tells whose"}}),
    [](const ::testing::TestParamInfo<LostCase>& info) { return info.param.name; });

// A frozen and thawed unit: one line per dropped reply.
TEST_F(OwedReplies, AThawedUnitsLateRepliesAreSaidOnceEach) {
    OneUnit();
    sim.setFrozen(0, true);
    for (int i = 0; i < 3; ++i) TimesOut([&] { Ask("LA4 111 ;"); });
    sim.setFrozen(0, false);
    ExpectOwnReplies();
    EXPECT_EQ(TimesSaid("the late reply of \"LA4 111\" (status 154) was dropped : socket = 1 (unit 111)"), 3)
        << console.Text();
    EXPECT_EQ(TimesSaid("After its wait had ended"), 3) << console.Text();
}

// The same command two and three times in a row, each reply coming only
// once the command after it has gone, so inside the next command's wait
// (the last one inside the wait of the command after the waits): every late
// reply is dropped as its own command's, or, where the unit holds the
// link's question behind it and so nothing can tell it from the awaited
// one's, given in doubt at the wait's bound, said so, and told later whose
// it was; never given to the command after it as its own.
struct InARow {
    uint32_t timeoutMs;
    int late;
};

void PrintTo(const InARow& r, std::ostream* os) { *os << r.late << " late, each waited " << r.timeoutMs << " ms"; }

class SameStatusInARow : public OwedReplies, public ::testing::WithParamInterface<InARow> {};

TEST_P(SameStatusInARow, EachLateReplyIsItsOwnCommands) {
    const InARow r = GetParam();
    OneUnit();
    LateByWhatItIsSent unit(sim, {"SD2"});
    int inDoubt = 0;
    for (int i = 0; i < r.late; ++i) inDoubt += EndsWithoutItsOwn([&] { Ask(kSd2); }, r.timeoutMs) ? 1 : 0;
    unit.LetGo();
    ExpectOwnReplies();
    // Each late reply is said, as dropped or as the one given in doubt, but
    // the own reply of a command that took one in doubt: nobody's by then.
    const int late = TimesSaid("the late reply of \"SD2 111 4 1 0 0 10 FREE PAM 3\" (status 12) was dropped");
    EXPECT_LE(late + inDoubt, r.late) << console.Text();
    EXPECT_GE(late + 2 * inDoubt, r.late) << console.Text();
    EXPECT_EQ(TimesSaid("Nothing tells whose the reply of status 12 is"), inDoubt) << console.Text();
    EXPECT_EQ(TimesSaid("was that of the late \"SD2"), inDoubt) << console.Text();
    // At most one question a wait: its answer, held behind the next late
    // reply, cannot come sooner.
    EXPECT_LE(TimesSaid(" The link asked the unit \"LA4  111 ;\""), r.late) << console.Text();
    EXPECT_FALSE(Said("did not come")) << console.Text();
}

// Readiness probes in a row, answered the same way: no probe can tell whose
// a readiness answer in doubt is, and the two probes are equivalent, so each
// one after the first is given the answer that came in its wait (the one
// before's) as its own; the last one's own answer, nobody's by then, goes
// when it comes, and no line says an answer did not come or was in doubt.
TEST_P(SameStatusInARow, EquivalentProbesShareTheirAnswers) {
    const InARow r = GetParam();
    OneUnit();
    LateByWhatItIsSent unit(sim, {"LA4"});
    TimesOut([&] { Ask("LA4 111 ;"); }, r.timeoutMs);
    Link.ReplyTimeoutMs = r.timeoutMs;
    for (int i = 1; i < r.late; ++i) {
        EXPECT_EQ(Ask("LA4 111 ;"), 154) << console.Text();
        EXPECT_TRUE(AnswersLa4(i)) << i << "\n" << console.Text();
    }
    unit.LetGo();
    ExpectOwnReplies();
    EXPECT_EQ(TimesSaid("the late reply of \"LA4 111\" (status 154) was dropped"), 0) << console.Text();
    EXPECT_FALSE(Said("Nothing tells whose")) << console.Text();
    EXPECT_FALSE(Said("did not come")) << console.Text();
    EXPECT_FALSE(Said("The link asked")) << console.Text();
}

INSTANTIATE_TEST_SUITE_P(Replies, SameStatusInARow,
                         ::testing::Values(InARow{700, 2}, InARow{700, 3}, InARow{300, 2}, InARow{300, 3}),
                         [](const ::testing::TestParamInfo<InARow>& i) {
                             return std::to_string(i.param.late) + "LateWaited" + std::to_string(i.param.timeoutMs);
                         });

// A Stop that the window's events give as a wait begins ends that wait
// before its reply came, as one given later in it does: the reply is owed
// still, and dropped as late when it comes (here ahead of a tilde reply,
// which it would otherwise be read as).
TEST_F(OwedReplies, AStopAsTheWaitBeginsLeavesTheReplyOwed) {
    OneUnit();
    LateByWhatItIsSent unit(sim, {"LA4"});
    Link.ReplyTimeoutMs = 0;
    std::string la4 = "LA4 111 ;";
    SendSocketCmd(la4, 1);
    // The window's events are due by the time the wait begins, and the
    // first of them asks for the Stop.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    QTimer::singleShot(0, [] { RequestStop(); });
    {
        const WaitDeadline hung(30000, " hung", "hung test");
        EXPECT_THROW(GetSocketResponse(1), FunctionAborted);
    }
    ClearWaitRequests();
    EXPECT_FALSE(Said(" hung")) << console.Text();
    unit.LetGo();
    ExpectOwnReplies();
    EXPECT_EQ(TimesSaid("the late reply of \"LA4 111\" (status 154) was dropped : socket = 1 (unit 111)"), 1)
        << console.Text();
    EXPECT_FALSE(Said("answers no tilde command")) << console.Text();
}

// The same command again: its late reply comes first and is the late one's.
TEST_F(OwedReplies, ALateReplyFollowedByTheSameCommandsOwn) {
    OneUnit();
    LateByWhatItIsSent unit(sim, {"OP5"});
    TimesOut([&] { Ask("OP5 111 5 ;"); });
    unit.LetGo();
    Link.ReplyTimeoutMs = 0;
    const WaitDeadline hung(30000, " hung", "hung test");
    EXPECT_EQ(Ask("OP5 111 5 ;"), 135);
    EXPECT_TRUE(Said(" After its wait had ended, the late reply of \"OP5 111 5\" (status 135) was dropped :"
                     " socket = 1 (unit 111)"))
        << console.Text();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(BX_data_waiting(1));
    EXPECT_EQ(OwedReplyCount(1), 0);
}

// A unit that answers SD2 only once SD1 has come, and SD1 only once LA4
// has, read through GetResponse with a 1 s reply time-out: SD2 and SD1 time
// out, and the LA4 after them gets its own reply, not theirs.
TEST_F(OwedReplies, GetResponseAfterTwoTimedOutCommandsTakesItsOwn) {
    OneUnit();
    LateByWhatItIsSent unit(sim, {"SD2", "SD1"});
    Link.ReplyTimeoutMs = 1000;
    std::string sd2 = kSd2;
    SendCmd(sd2);
    EXPECT_THROW(GetResponse(), WaitTimedOut);
    std::string sd1 = "SD1 111 3 32 1 ;";
    SendCmd(sd1);
    EXPECT_THROW(GetResponse(), WaitTimedOut);
    unit.LetGo();
    Link.ReplyTimeoutMs = 0;
    const WaitDeadline hung(30000, " hung", "hung test");
    std::string la4 = "LA4 111 ;";
    SendCmd(la4);
    GetResponse();
    EXPECT_EQ(Replies.PacketBuffer[0], 154) << console.Text();
    EXPECT_TRUE(Said("the late reply of \"SD2 111 4 1 0 0 10 FREE PAM 3\" (status 12) was dropped : socket = 1 (unit 111)"))
        << console.Text();
    EXPECT_TRUE(Said("the late reply of \"SD1 111 3 32 1\" (status 11) was dropped : socket = 1 (unit 111)"))
        << console.Text();
}

// A 9000-byte reply whose second part comes 300 ms after its first is read
// as far as the buffer holds, the rest dropped; the next command gets its own.
TEST_F(OwedReplies, ALongReplyInTwoPartsIsReadWhole) {
    OneUnit();
    sim::Bytes big = sim::MakeTextReply(sim::kTypeComplete, 0, "", 12);
    big.resize(9000, 'x');
    big[2] = 9000 / 256;
    big[3] = 9000 % 256;
    sim.scriptReply(0, {sim::Action::send(sim::Bytes(big.begin(), big.begin() + 5000)), sim::Action::pause(300),
                        sim::Action::send(sim::Bytes(big.begin() + 5000, big.end()))});
    Link.ReplyTimeoutMs = 0;
    const WaitDeadline hung(30000, " hung", "hung test");
    std::string sd2 = kSd2;
    SendSocketCmd(sd2, 1);
    ReadSocketPacket(1);
    EXPECT_EQ(Replies.PacketBuffer[0], 12);
    EXPECT_EQ(Replies.ResponseLength, 8192);
    EXPECT_EQ(Ask("LA4 111 ;"), 154) << console.Text();
    EXPECT_FALSE(Said("drained")) << console.Text();
}

// A stream whose reader left it without a wait ending (its procedure read
// what it wanted and went on), stopped by the next command: what the stream
// still sends, its end among it, is the stream's, and the stop gets its own
// reply, never a data packet; nothing is left to drain.
TEST_F(OwedReplies, AStreamLeftByItsReaderStillOwnsWhatItSends) {
    OneUnit();
    Link.ReplyTimeoutMs = 0;
    const WaitDeadline hung(30000, " hung", "hung test");
    EXPECT_EQ(Ask(kSd2), 12);
    std::string ad2 = "AD2 4 ;";
    SendSocketCmd(ad2, 1);
    ReadSocketPacket(1);
    EXPECT_GE(Replies.PacketBuffer[0], 250) << console.Text();
    ASSERT_TRUE(testing_support::WaitFor([&] { return BytesAtHand(1) > 0; }));
    EXPECT_EQ(Ask("AD0 ;"), 100) << console.Text();
    EXPECT_EQ(Ask("LA4 111 ;"), 154) << console.Text();
    EXPECT_FALSE(Said("drained")) << console.Text();
    EXPECT_FALSE(Said("did not come")) << console.Text();
    EXPECT_EQ(OwedReplyCount(1), 0);
}

// A unit may end a stream of a set length without an end reply. The stream
// its reader read and left is its procedure's: the next stream of the unit
// goes out with no stop before it, and nothing of the first is said lost.
TEST_F(OwedReplies, AStreamLeftWhoseEndNeverComesNeedsNoStopBeforeTheNext) {
    OneUnit();
    sim.changeConfig(0, [](sim::UnitConfig& u) {
        u.framesBeforeEnd = 3;
        u.sendsEndReply = false;
    });
    Link.ReplyTimeoutMs = 0;
    const WaitDeadline hung(30000, " hung", "hung test");
    for (std::size_t stream = 1; stream <= 2; ++stream) {
        // Another command between: the first stream is left behind it.
        EXPECT_EQ(Ask(kSd2), 12) << console.Text();
        std::string ad2 = "AD2 4 ;";
        SendSocketCmd(ad2, 1);
        ReadSocketPacket(1);
        EXPECT_GE(Replies.PacketBuffer[0], 250) << console.Text();
        // The rest of it comes before the next command.
        ASSERT_TRUE(testing_support::WaitFor([&] {
            const auto streams = sim.sentStreams(0);
            return streams.size() == stream && streams.back().frames == 3;
        }));
    }
    EXPECT_EQ(Ask("LA4 111 ;"), 154) << console.Text();
    const auto log = sim.commandLog(0);
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& c) { return c.rfind("AD0", 0) == 0; }), 0);
    for (const char* line : {"earlier stream", "did not come", "dropped", "drained"})
        EXPECT_FALSE(Said(line)) << line << "\n" << console.Text();
}

// A reply that comes short of its length is said to be short, not to have
// not come, and is owed no more.
TEST_F(OwedReplies, AReplyThatComesShortIsSaidToBeShort) {
    OneUnit();
    sim::Bytes big = sim::MakeTextReply(sim::kTypeComplete, 0, "", 12);
    big.resize(9000, 'x');
    big[2] = 9000 / 256;
    big[3] = 9000 % 256;
    sim.scriptReply(0, {sim::Action::send(sim::Bytes(big.begin(), big.begin() + 8500))});
    Link.ReplyTimeoutMs = 300;
    std::string sd2 = kSd2;
    SendSocketCmd(sd2, 1);
    EXPECT_THROW(ReadSocketPacket(1), WaitTimedOut);
    EXPECT_TRUE(Said(" The unit sent less than its packet length of 9000 within 300 ms : socket = 1")) << console.Text();
    ExpectOwnReplies();
    EXPECT_FALSE(Said("did not come")) << console.Text();
}

// Bytes no reply owed starts with, read where a packet is awaited, are not
// waited on: "A" and the start of SD2's reply taken for a head of length 1024.
TEST_F(OwedReplies, AHeadNoReplyOwedStartsIsNotWaitedOn) {
    OneUnit();
    const sim::Bytes own = sim::MakeTextReply(sim::kTypeComplete, 0, "", 12);
    sim::Bytes bogus{'A'};
    bogus.insert(bogus.end(), own.begin(), own.begin() + 3);
    sim.scriptReply(0, {sim::Action::send(bogus)});
    Link.ReplyTimeoutMs = 0;
    const WaitDeadline hung(30000, " hung", "hung test");
    std::string sd2 = kSd2;
    SendSocketCmd(sd2, 1);
    ASSERT_NO_THROW(GetSocketResponse(1));
    EXPECT_EQ(Replies.ResponseLength, 0);
    EXPECT_TRUE(Said(" A packet head that starts no reply owed was dropped : socket = 1 status = 65 length = 1024"))
        << console.Text();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ExpectOwnReplies();
}

// Two units behind one connection, the second answering late: the first's
// replies come first and are its own; the late one is dropped when it comes.
TEST_F(OwedReplies, TwoUnitsOnOneConnectionOneAnsweringLate) {
    sim::UnitConfig u = Unit(111);
    u.worksOn = {{"SD5 115", 5000}};
    Start({u}, std::string(testing_support::kAllRoutes));
    sim::ChainConfig c;
    c.addresses = {111, 115};
    sim::UnitChain chain(c);
    chain.InstallOn(sim, 0);
    Device(1, kDeviceOstrel, 111, 1);
    Device(2, kDeviceOstrel, 115, 1);
    SystemSetup.DeviceTable[2][kDevShared] = kSharedConnection;
    Connect(1, 0);
    TimesOut([&] { Ask("SD5 115 -1 5000 ;"); });
    Link.ReplyTimeoutMs = 0;
    const WaitDeadline hung(30000, " hung", "hung test");
    EXPECT_EQ(Ask("LA4 111 ;"), 154) << console.Text();
    EXPECT_EQ(Ask("OP5 111 5 ;"), 135) << console.Text();
    ASSERT_TRUE(testing_support::WaitFor([&] { return BX_data_waiting(1); }));
    EXPECT_EQ(Ask("LA4 111 ;"), 154) << console.Text();
    EXPECT_TRUE(Said("the late reply of \"SD5 115 -1 5000\" (status 15) was dropped : socket = 1 (unit 115)"))
        << console.Text();
    EXPECT_FALSE(Said("did not come")) << console.Text();
    EXPECT_EQ(OwedReplyCount(1), 0);
}

// Two units on one connection, 115 at work on SD5 while a tilde command
// goes: the tilde reply overtakes SD5's, which is not said to be lost; it
// is dropped when it comes.
TEST_F(OwedReplies, ATildeReplyOvertakesAnotherUnitsWork) {
    sim::UnitConfig u = Unit(111);
    u.worksOn = {{"SD5 115", 5000}};
    Start({u}, std::string(testing_support::kAllRoutes));
    sim::ChainConfig c;
    c.addresses = {111, 115};
    sim::UnitChain chain(c);
    chain.InstallOn(sim, 0);
    Device(1, kDeviceOstrel, 111, 1);
    Device(2, kDeviceOstrel, 115, 1);
    SystemSetup.DeviceTable[2][kDevShared] = kSharedConnection;
    Connect(1, 0);
    TimesOut([&] { Ask("SD5 115 -1 5000 ;"); });
    Link.ReplyTimeoutMs = 0;
    const WaitDeadline hung(30000, " hung", "hung test");
    std::string reply;
    SendTildeToSocket("wbb00 32", reply, 1);
    EXPECT_EQ(reply, "N03") << console.Text();
    EXPECT_EQ(Ask("LA4 111 ;"), 154) << console.Text();
    ASSERT_TRUE(testing_support::WaitFor([&] { return BX_data_waiting(1); }));
    EXPECT_EQ(Ask(kSd2), 12) << console.Text();
    EXPECT_TRUE(Said("SD5")) << console.Text();
    EXPECT_FALSE(Said("did not come")) << console.Text();
    EXPECT_EQ(OwedReplyCount(1), 0);
}

// Whose a reply is, told by what the unit sends and never by the clock: a
// unit slower than every wait, a wait that ends before one without a bound,
// a lost reply, another unit behind the connection that never answers. No
// command is handed a reply before its own can have come, no reply that came
// is said not to have come, and a reply lost costs at most its own command.

}  // namespace
}  // namespace trelwin
