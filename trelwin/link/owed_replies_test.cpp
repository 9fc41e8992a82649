// Replies that come after their wait ended, on the real clock against the
// simulated unit: whatever came late, and in whatever form (a packet, a
// stream's end, a tilde reply of one character or three), the commands after
// it get their own replies with the default reply time-out, and a
// resynchronisation finishes; the late replies are dropped and said.
#include "trelwin/link/owed_replies.h"

#include "sim/unit/unit_chain.h"
#include "trelwin/link/readiness.h"
#include "trelwin/link/routing.h"
#include "trelwin/link/tilde.h"
#include "trelwin/link/units_test_support.h"
#include "trelwin/link/wait.h"

#include <QTimer>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>
#include <string>
#include <thread>

namespace trelwin {
namespace {

using testing_support::UnitsFixture;

constexpr const char* kSd2 = "SD2 111 4 1 0 0 10 FREE PAM 3 ;";

// A unit late by what it is sent, never by a clock: the reply of each
// command that starts with one of `words` goes out only when the next such
// command comes, ahead of that one's reply, which it holds in turn. No wait
// can be handed its own reply, however long the machine keeps the test or
// the simulator from running, and each late reply comes inside the next
// command's wait. What comes meanwhile (the link's probe) is answered in
// order behind what is held. After LetGo(), the next command of any kind
// gets what is held, then its own reply, and the unit answers as ever.
// Each LA4 reply it holds says which LA4 it answers ("reply 2").
class LateByWhatItIsSent {
public:
    LateByWhatItIsSent(sim::UnitSimulator& sim, std::vector<std::string> words) {
        auto s = std::make_shared<Shared>();
        s->words = std::move(words);
        s->config = sim.config(0);
        s->state = sim.state(0);
        shared_ = s;
        sim.setResponder(0, [s](const std::string& cmd) -> std::optional<sim::Bytes> {
            std::lock_guard<std::mutex> l(s->mu);
            if (s->over) return std::nullopt;
            // Framed commands are upper-case words, tilde texts lower-case.
            const bool framed = !cmd.empty() && std::isupper(static_cast<unsigned char>(cmd[0]));
            if (sim::UnitSimulator::CommandStartsWith(cmd, "LA4"))
                s->config.readyText = "System 5206 ver " + s->config.firmware + " reply " + std::to_string(++s->la4);
            std::optional<sim::Bytes> own = sim::UnitSimulator::BuiltInReply(s->config, s->state, cmd, framed);
            if (!own) own = sim::MakeRefusal(0, "Unknown command");
            // A command complete says in its value which of the held
            // commands it answers.
            for (const std::string& word : s->words)
                if (sim::UnitSimulator::CommandStartsWith(cmd, word) && own->size() >= 8 && (*own)[1] == 4) {
                    const uint32_t n = ++s->numbered;
                    for (int i = 0; i < 4; ++i) (*own)[static_cast<std::size_t>(4 + i)] = static_cast<uint8_t>(n >> (24 - 8 * i));
                }
            sim::Bytes out;
            if (s->letGo) {
                s->over = true;
                out = std::move(s->held);
                out.insert(out.end(), own->begin(), own->end());
                return out;
            }
            for (const std::string& word : s->words)
                if (sim::UnitSimulator::CommandStartsWith(cmd, word)) {
                    out = std::move(s->held);
                    s->held = std::move(*own);
                    return out;  // nothing, for the first
                }
            if (s->held.empty()) return std::nullopt;
            s->held.insert(s->held.end(), own->begin(), own->end());
            return sim::Bytes{};
        });
    }
    void LetGo() {
        std::lock_guard<std::mutex> l(shared_->mu);
        shared_->letGo = true;
    }

private:
    struct Shared {
        std::mutex mu;
        std::vector<std::string> words;
        sim::UnitConfig config;
        sim::UnitState state;
        sim::Bytes held;
        int la4 = 0;
        uint32_t numbered = 0;
        bool letGo = false;
        bool over = false;
    };
    std::shared_ptr<Shared> shared_;
};

// Whether the command complete read last answers the n-th held command.
bool AnswersHeld(uint32_t n) {
    const auto& b = Replies.PacketBuffer;
    return Replies.ResponseLength >= 8 && b[1] == 4 &&
           (uint32_t{b[4]} << 24 | uint32_t{b[5]} << 16 | uint32_t{b[6]} << 8 | b[7]) == n;
}

// Whether the reply read last says it answers the n-th LA4.
bool AnswersLa4(int n) {
    const std::string mark = " reply " + std::to_string(n);
    const std::string text(Replies.PacketBuffer.begin(), Replies.PacketBuffer.end());
    const auto at = text.find(mark);
    return at != std::string::npos && !std::isdigit(static_cast<unsigned char>(text[at + mark.size()]));
}

class OwedReplies : public UnitsFixture {
public:
    void SetUp() override {
        UnitsFixture::SetUp();
        ClearWaitRequests();
    }
    void TearDown() override {
        ClearWaitRequests();
        UnitsFixture::TearDown();
    }
    void OneUnit() {
        Start({Unit(111, {0, 0, 32})}, std::string(testing_support::kAllRoutes) + "CA1 1\r\nPC4 1\r\n");
        Device(1, kDeviceOstrel, 111, 1);
        Connect(1, 0);
    }
    void Delays(std::map<std::string, int> ms) {
        sim.changeConfig(0, [&ms](sim::UnitConfig& u) { u.replyDelayMs = ms; });
    }
    uint8_t Ask(std::string text) {
        SendSocketCmd(text, 1);
        GetSocketResponse(1);
        return Replies.PacketBuffer[0];
    }
    // A command whose wait ends at a short reply time-out.
    void TimesOut(const std::function<void()>& command, uint32_t timeoutMs = 300) {
        Link.ReplyTimeoutMs = timeoutMs;
        EXPECT_THROW(command(), WaitTimedOut);
    }
    // With the default reply time-out (none), each command gets its own
    // reply and a resynchronisation finishes.
    void ExpectOwnReplies() {
        Link.ReplyTimeoutMs = 0;
        // Only a hung test is ended by this bound.
        const WaitDeadline hung(30000, " hung", "hung test");
        Delays({});
        std::string reply;
        SendTildeToSocket("wbb00 32", reply, 1);
        EXPECT_EQ(reply, "N03") << console.Text();
        EXPECT_EQ(Ask(kSd2), 12) << console.Text();
        EXPECT_EQ(Ask("LA4 111 ;"), 154) << console.Text();
        ASSERT_NO_THROW(ResyncSocket(1));
        EXPECT_EQ(Replies.PacketBuffer[0], 154) << console.Text();
        EXPECT_FALSE(BX_data_waiting(1));
        EXPECT_EQ(OwedReplyCount(1), 0);
    }
    bool Said(const std::string& part) const { return console.Text().find(part) != std::string::npos; }
    int TimesSaid(const std::string& part) const {
        const std::string text = console.Text();
        int n = 0;
        for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
        return n;
    }
};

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
        LateCase{"ReplyOfUnknownStatus", {"CA1"}, {"CA1 111 1 ;"}, {"the late reply of CA1 (status 0) was dropped"}},
        LateCase{"TwoInARow",
                 {"OP5", "SD2"},
                 {"OP5 111 5 ;", kSd2},
                 {"the late reply of OP5 (status 135) was dropped", "the late reply of SD2 (status 12) was dropped"}},
        LateCase{"TwoStops", {"AD0"}, {"AD0 ;", "AD0 ;"}, {"the late reply of AD0 (status 100) was dropped"}},
        LateCase{"ThreeCharacterTilde", {"wbb00"}, {"wbb00 32"}, {"the late reply of wbb00 (\"N03\") was dropped"}},
        LateCase{"OneCharacterTilde", {"wff01"}, {"wff01"}, {"the late reply of wff01 (\"A\") was dropped"}}),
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
                 // The probes after the spell share their answers (no probe can
                 // tell whose one is); the tilde reply shows the lost ones lost.
                 {"The reply of LA4 (status 154) did not come: a tilde reply came in its place : socket = 1"},
                 {"the late reply of LA4"}},
        LostCase{"ASilentSpellAtAShortReplyTimeout",
                 [](LostReply& l) {
                     l.Sim().setSilent(0, true);
                     l.ThreeProbesTimeOut();
                     l.Sim().setSilent(0, false);
                     l.ProbesGetTheirOwn(300);
                 },
                 {"The reply of LA4 (status 154) did not come: a tilde reply came in its place : socket = 1"},
                 {}},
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
                 {"The reply of CA1 (status 0) did not come: a packet of status 12 came in its place : socket = 1"},
                 {}},
        LostCase{"Ca1NeverAnsweredThenPc4",
                 [](LostReply& l) {
                     l.NeverAnswers({"CA1"});
                     l.TimesOut([&] { l.Ask("CA1 1 5.0 CALOUT ;"); });
                     l.Answers();
                     EXPECT_EQ(l.AskWithout("PC4 1 3 ;", false), 34) << l.Text();
                 },
                 {"The reply of CA1 (status 0) did not come: a packet of status 34 came in its place : socket = 1"},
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
                 {"The reply of OP5 (status 135) did not come: a packet of status 12 came in its place : socket = 1",
                  "the late reply of SD2 (status 12) was dropped"},
                 {"The reply of SD2"}},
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
                 {"the late reply of SD2 (status 12) was dropped"},
                 {"The reply of SD2"}},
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
                  "the late reply of SD2 (status 12) was dropped"},
                 {}},
        LostCase{"FrozenAndThawed",
                 [](LostReply& l) {
                     l.Sim().setFrozen(0, true);
                     l.ThreeProbesTimeOut();
                     l.TimesOut([&] { l.Ask(kSd2); });
                     l.Sim().setFrozen(0, false);
                 },
                 {"the late reply of SD2 (status 12) was dropped"},
                 {"did not come"}},
        LostCase{"ThawedWhileAProbeIsAwaited",
                 [](LostReply& l) {
                     l.Sim().setFrozen(0, true);
                     l.ThreeProbesTimeOut();
                     std::thread thaw([&l] {
                         std::this_thread::sleep_for(std::chrono::milliseconds(300));
                         l.Sim().setFrozen(0, false);
                     });
                     EXPECT_EQ(l.AskWithout("LA4 111 ;", false), 154) << l.Text();
                     thaw.join();
                     EXPECT_EQ(l.TimesSaid("the late reply of LA4 (status 154) was dropped"), 3) << l.Text();
                 },
                 {},
                 {"did not come"}}),
    [](const ::testing::TestParamInfo<LostCase>& info) { return info.param.name; });

// A frozen and thawed unit: one line per dropped reply.
TEST_F(OwedReplies, AThawedUnitsLateRepliesAreSaidOnceEach) {
    OneUnit();
    sim.setFrozen(0, true);
    for (int i = 0; i < 3; ++i) TimesOut([&] { Ask("LA4 111 ;"); });
    sim.setFrozen(0, false);
    ExpectOwnReplies();
    EXPECT_EQ(TimesSaid("the late reply of LA4 (status 154) was dropped"), 3) << console.Text();
    EXPECT_EQ(TimesSaid("After its wait had ended"), 3) << console.Text();
}

// The same command two and three times in a row, each reply coming only
// once the command after it has gone, so inside the next command's wait
// (the last one inside the wait of the command after the waits): every late
// reply is dropped as its own command's, never given to the command after
// it. The link asks the unit whose the reply in doubt is; the unit answers
// that question in order, behind the replies it holds.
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
    for (int i = 0; i < r.late; ++i) TimesOut([&] { Ask(kSd2); }, r.timeoutMs);
    unit.LetGo();
    ExpectOwnReplies();
    EXPECT_EQ(TimesSaid("the late reply of SD2 (status 12) was dropped"), r.late) << console.Text();
    // Asked once: the answer to that question, still owed behind the next
    // late reply, tells whose that one is too.
    EXPECT_EQ(TimesSaid(" The link asked the unit \"LA4  111 ;\": the reply of status 12 may be that of \"SD2 111 4 1 0 0 10 FREE PAM 3\" (sent at "), 1)
        << console.Text();
    EXPECT_FALSE(Said("did not come")) << console.Text();
}

// Readiness probes in a row, answered the same way: no probe can tell whose
// a readiness answer in doubt is, and the two probes are equivalent, so each
// one after the first is given the answer that came in its wait (the one
// before's), one readiness answer still owed; it is dropped when it comes,
// and no line says an answer did not come.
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
    EXPECT_EQ(TimesSaid("the late reply of LA4 (status 154) was dropped"), 1) << console.Text();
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
    EXPECT_EQ(TimesSaid("the late reply of LA4 (status 154) was dropped"), 1) << console.Text();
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
    EXPECT_TRUE(Said(" After its wait had ended, the late reply of OP5 (status 135) was dropped : socket = 1"))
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
    EXPECT_TRUE(Said("the late reply of SD2 (status 12) was dropped")) << console.Text();
    EXPECT_TRUE(Said("the late reply of SD1 (status 11) was dropped")) << console.Text();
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
    EXPECT_TRUE(Said("the late reply of SD5 (status 15) was dropped")) << console.Text();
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
class WhoseReply : public OwedReplies {
public:
    using Clock = std::chrono::steady_clock;
    // Two units behind one connection; 115 answers no LA4.
    void TwoUnitsOneSilentToLa4() {
        sim::UnitConfig u = Unit(111);
        u.neverAnswers = {"LA4 115"};
        Start({u}, std::string(testing_support::kAllRoutes));
        sim::ChainConfig c;
        c.addresses = {111, 115};
        chain_ = std::make_unique<sim::UnitChain>(c);
        chain_->InstallOn(sim, 0);
        Device(1, kDeviceOstrel, 111, 1);
        Device(2, kDeviceOstrel, 115, 1);
        SystemSetup.DeviceTable[2][kDevShared] = kSharedConnection;
        Connect(1, 0);
    }
    // The commands the unit has been sent since the test began.
    std::size_t Sent() const { return sim.commandLog(0).size(); }
    void NeverAnswers(std::vector<std::string> commands) {
        sim.changeConfig(0, [&commands](sim::UnitConfig& u) { u.neverAnswers = commands; });
    }
    bool SentWith(const std::string& part) const {
        for (const std::string& c : sim.commandLog(0))
            if (c.find(part) != std::string::npos) return true;
        return false;
    }

private:
    std::unique_ptr<sim::UnitChain> chain_;
};

// A unit that answers each SD2 only once the next has come, and then this
// long after it, each wait ending at 1 s: every command's own reply comes
// after its wait (early in the next wait, before or after the link's probe,
// or after that wait too), so every wait ends without a reply, whatever the
// machine's load.
class SlowerThanEveryWait : public WhoseReply, public ::testing::WithParamInterface<int> {};

TEST_P(SlowerThanEveryWait, NoCommandGetsAReplyBeforeItsOwnCouldCome) {
    OneUnit();
    LateByWhatItIsSent unit(sim, {"SD2"});
    Delays({{"SD2", GetParam()}});
    constexpr int kCommands = 3;
    for (int i = 0; i < kCommands; ++i) TimesOut([&] { Ask(kSd2); }, 1000);
    unit.LetGo();
    ExpectOwnReplies();
    EXPECT_EQ(TimesSaid("the late reply of SD2 (status 12) was dropped"), kCommands) << console.Text();
    EXPECT_FALSE(Said("did not come")) << console.Text();
}

INSTANTIATE_TEST_SUITE_P(Replies, SlowerThanEveryWait, ::testing::Values(0, 30, 300, 1500),
                         [](const ::testing::TestParamInfo<int>& i) {
                             return "Answers" + std::to_string(i.param) + "msAfterTheNext";
                         });

// A wait that ends at 1 s, then one without a bound: the unit answers the
// first only once the second has come (at once, or this long after it), and
// the second right behind it. The second gets its own reply, as the reply
// itself says, and the first's is dropped as the first's.
class AfterAnEndedWait : public WhoseReply, public ::testing::WithParamInterface<int> {};

TEST_P(AfterAnEndedWait, TheWaitWithoutABoundGetsItsOwn) {
    OneUnit();
    LateByWhatItIsSent unit(sim, {"SD2"});
    Delays({{"SD2", GetParam()}});
    TimesOut([&] { Ask(kSd2); }, 1000);
    unit.LetGo();
    Link.ReplyTimeoutMs = 0;
    {
        const WaitDeadline hung(30000, " hung", "hung test");
        EXPECT_EQ(Ask(kSd2), 12) << console.Text();
    }
    EXPECT_TRUE(AnswersHeld(2)) << console.Text();
    ExpectOwnReplies();
    EXPECT_EQ(TimesSaid("the late reply of SD2 (status 12) was dropped"), 1) << console.Text();
    EXPECT_FALSE(Said("did not come")) << console.Text();
}

INSTANTIATE_TEST_SUITE_P(Replies, AfterAnEndedWait, ::testing::Values(0, 1500),
                         [](const ::testing::TestParamInfo<int>& i) {
                             return "Answers" + std::to_string(i.param) + "msAfterTheNext";
                         });

// A reply lost, then the unit answering at once, each wait bounded: every
// command gets its own within its bound, the first too; the lost one is said
// once. The bound is one no machine runs out, and still one the first would
// run out if the link only waited for what the unit sends: its reply could
// be the lost one's, and nothing more comes unless the link asks.
TEST_F(WhoseReply, AfterALostReplyEachCommandGetsItsOwnWithinItsBound) {
    OneUnit();
    sim.setSilent(0, true);
    TimesOut([&] { Ask(kSd2); });
    sim.setSilent(0, false);
    Link.ReplyTimeoutMs = 10000;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(Ask(kSd2), 12) << i << "\n" << console.Text();
    ExpectOwnReplies();
    EXPECT_EQ(TimesSaid("The reply of SD2 (status 12) did not come: the unit answered SD2, sent after it"), 1)
        << console.Text();
}

// Two units behind one connection, 115 never answering LA4: what 115 owes
// costs 111 nothing, at the default reply time-out and with a bound (one no
// machine runs out, which each LA4 of 111 would if the link did not ask the
// unit whose its reply is), and the list of what is owed does not grow.
class AnotherUnitNeverAnswers : public WhoseReply, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(AnotherUnitNeverAnswers, CostsTheOtherUnitNothing) {
    TwoUnitsOneSilentToLa4();
    TimesOut([&] { Ask("LA4 115 ;"); });
    Link.ReplyTimeoutMs = GetParam();
    {
        const WaitDeadline hung(30000, " hung", "hung test");
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(Ask("LA4 111 ;"), 154) << i << "\n" << console.Text();
            EXPECT_LE(OwedReplyCount(1), 2) << i << "\n" << console.Text();
        }
        EXPECT_EQ(Ask(kSd2), 12) << console.Text();
        std::string reply;
        SendTildeToSocket("wbb00 32", reply, 1);
        EXPECT_EQ(reply, "N03") << console.Text();
        EXPECT_EQ(Ask("LA4 111 ;"), 154) << console.Text();
        ASSERT_NO_THROW(ResyncSocket(1));
        EXPECT_EQ(Replies.PacketBuffer[0], 154) << console.Text();
    }
    // 115 may still answer: its LA4 is owed, and nothing else.
    EXPECT_LE(OwedReplyCount(1), 2) << console.Text();
    EXPECT_FALSE(Said("did not come")) << console.Text();
}

INSTANTIATE_TEST_SUITE_P(Replies, AnotherUnitNeverAnswers, ::testing::Values(0u, 10000u),
                         [](const ::testing::TestParamInfo<uint32_t>& i) {
                             return "ReplyTimeout" + std::to_string(i.param) + "ms";
                         });

// The head of a status byte that no owed reply carries (the second half of a
// reply nobody waited for, read as a head of 12288 bytes while only LA4 is
// owed), whatever that byte is, 0 too, is said and dropped at once, not
// waited on.
class AHeadNobodyOwes : public WhoseReply, public ::testing::WithParamInterface<int> {};

TEST_P(AHeadNobodyOwes, IsNotWaitedOn) {
    OneUnit();
    sim::Bytes rest(3000, 'x');
    rest[0] = static_cast<uint8_t>(GetParam());
    rest[1] = 4;
    rest[2] = 0x30;
    rest[3] = 0;
    sim.sendNow(0, sim::Bytes(6000, 'y'));
    ASSERT_TRUE(testing_support::WaitFor([&] { return BytesAtHand(1) >= 6000; }));
    sim.scriptReply(0, {sim::Action::send(rest), sim::Action::pause(50),
                        sim::Action::send(sim::MakeTextReply(8, 10, "Ready", 154))});
    Link.ReplyTimeoutMs = 0;
    {
        const WaitDeadline hung(30000, " hung", "hung test");
        std::string la4 = "LA4 111 ;";
        SendSocketCmd(la4, 1);
        ASSERT_NO_THROW(GetSocketResponse(1)) << console.Text();
    }
    EXPECT_EQ(Replies.ResponseLength, 0);
    EXPECT_TRUE(Said(" Bad packet length from the unit : socket = 1 length = 12288")) << console.Text();
    ExpectOwnReplies();
}

INSTANTIATE_TEST_SUITE_P(Replies, AHeadNobodyOwes, ::testing::Values(12, 0),
                         [](const ::testing::TestParamInfo<int>& i) { return "Status" + std::to_string(i.param); });

// Stop while the link waits for what tells whose a held reply is: the wait
// ends at once, nothing more goes to the unit (the probe, unless it went
// before the Stop), and what the unit sends afterwards is dropped as the
// late replies it is.
TEST_F(WhoseReply, StopWhileAHeldReplyIsSettled) {
    OneUnit();
    LateByWhatItIsSent unit(sim, {"SD2"});
    TimesOut([&] { Ask(kSd2); });
    // Stop once the first LA4's reply has come inside the second's wait and
    // is held; the link has sent the two LA4, and the probe if it asked.
    std::size_t sentAtStop = 0;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&sentAtStop] {
        if (sentAtStop > 0 || !HoldsReply(1)) return;
        sentAtStop = static_cast<std::size_t>(OwedReplyCount(1));
        RequestStop();
    });
    poll.start(5);
    Link.ReplyTimeoutMs = 0;
    {
        const WaitDeadline hung(30000, " hung", "hung test");
        EXPECT_THROW(Ask(kSd2), FunctionAborted) << console.Text();
    }
    poll.stop();
    ClearWaitRequests();
    ASSERT_GE(sentAtStop, 2u);
    ASSERT_TRUE(sim.waitForCommands(0, sentAtStop, 10000));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(Sent(), sentAtStop) << testing::PrintToString(sim.commandLog(0));
    unit.LetGo();
    ExpectOwnReplies();
    EXPECT_EQ(TimesSaid("the late reply of SD2 (status 12) was dropped"), 2) << console.Text();
    EXPECT_FALSE(Said("did not come")) << console.Text();
}

// A Stop given in the events of the last moment of the look that decides
// whether to ask: nothing more goes out, the probe included. The clock is
// driven, so the Stop comes in that moment however busy the machine.
class StopAtTheLookEnd : public sys::PacedClock {
public:
    void waitForEvents(uint32_t ms) override {
        const uint32_t before = tickCount();
        sys::PacedClock::waitForEvents(ms);
        if (stopped_ || !HoldsReply(1)) return;
        if (!heldSince_) heldSince_ = before;
        if (tickCount() - *heldSince_ >= kLookMs) {
            stopped_ = true;
            RequestStop();
        }
    }
    bool Stopped() const { return stopped_; }
    // How long the link looks for what follows a held reply before it asks.
    static constexpr uint32_t kLookMs = 50;

private:
    std::optional<uint32_t> heldSince_;
    bool stopped_ = false;
};

TEST_F(WhoseReply, AStopInTheLastMomentBeforeAskingSendsNothing) {
    OneUnit();
    LateByWhatItIsSent unit(sim, {"SD2"});
    TimesOut([&] { Ask(kSd2); });
    {
        StopAtTheLookEnd clock;
        sys::ScopedClock scoped(clock);
        Link.ReplyTimeoutMs = 0;
        const WaitDeadline hung(30000, " hung", "hung test");
        EXPECT_THROW(Ask(kSd2), FunctionAborted) << console.Text();
        EXPECT_TRUE(clock.Stopped());
    }
    ClearWaitRequests();
    ASSERT_TRUE(sim.waitForCommands(0, 2, 10000));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(Sent(), 2u) << testing::PrintToString(sim.commandLog(0));
    unit.LetGo();
    ExpectOwnReplies();
    EXPECT_EQ(TimesSaid("the late reply of SD2 (status 12) was dropped"), 2) << console.Text();
    EXPECT_FALSE(Said("did not come")) << console.Text();
}

// A held reply with nothing after it: waiting for what would tell is not
// hearing from the unit, however long it lasts. The unit answers the first
// LA4 when the second comes, and nothing after it; the wait is stopped once
// the link has asked whose the reply is and held it a second at least.
TEST_F(WhoseReply, WaitingOutADoubtIsNotHearingFromTheUnit) {
    OneUnit();
    LateByWhatItIsSent unit(sim, {"SD2"});
    TimesOut([&] { Ask(kSd2); });
    uint64_t heardWhenHeld = 0;
    Clock::time_point heldSince;
    bool stopped = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (heardWhenHeld == 0 && HoldsReply(1)) {
            heardWhenHeld = HeardCount(1);
            heldSince = Clock::now();
        }
        if (!stopped && heardWhenHeld > 0 && SentWith("LA4  111") && Clock::now() - heldSince >= std::chrono::seconds(1)) {
            stopped = true;
            RequestStop();
        }
    });
    poll.start(5);
    Link.ReplyTimeoutMs = 0;
    {
        const WaitDeadline hung(30000, " hung", "hung test");
        EXPECT_THROW(Ask(kSd2), FunctionAborted) << console.Text();
    }
    poll.stop();
    ClearWaitRequests();
    ASSERT_TRUE(stopped) << console.Text();
    ASSERT_GT(heardWhenHeld, 0u) << console.Text();
    EXPECT_EQ(HeardCount(1), heardWhenHeld) << console.Text();
    EXPECT_GT(ConnectionSilentMs(1), 0u);
    unit.LetGo();
    ExpectOwnReplies();
}

}  // namespace
}  // namespace trelwin
