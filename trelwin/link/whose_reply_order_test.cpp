// Whose a reply is when the unit is slower than every wait, a wait ended
// before its reply, a reply lost, another unit silent, a head nobody owes,
// and a Stop or a question at the edge of the link's look: each command gets
// its own reply or its bound, on the real clock against a unit late by what
// it is sent.
#include "trelwin/link/owed_replies_test_support.h"

namespace trelwin {
namespace {

using namespace owed_test;

// The line that drops kSd2's late reply, which names it by its text.
constexpr const char* kLateSd2 =
    "the late reply of \"SD2 111 4 1 0 0 10 FREE PAM 3\" (status 12) was dropped : socket = 1 (unit 111)";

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
// or after that wait too), so no wait ends with its own reply, whatever the
// machine's load: each ends on its bound, or with the earlier command's
// reply given in doubt (nothing can tell it from its own, the probe's answer
// held behind it), said so, and told later whose it was.
class SlowerThanEveryWait : public WhoseReply, public ::testing::WithParamInterface<int> {};

TEST_P(SlowerThanEveryWait, NoCommandGetsAReplyBeforeItsOwnCouldCome) {
    OneUnit();
    LateByWhatItIsSent unit(sim, {"SD2"});
    Delays({{"SD2", GetParam()}});
    constexpr int kCommands = 3;
    int inDoubt = 0;
    for (int i = 0; i < kCommands; ++i) inDoubt += EndsWithoutItsOwn([&] { Ask(kSd2); }, 1000) ? 1 : 0;
    unit.LetGo();
    ExpectOwnReplies();
    EXPECT_EQ(TimesSaid("Nothing tells whose the reply of status 12 is"), inDoubt) << console.Text();
    EXPECT_EQ(TimesSaid("was that of the late \"SD2"), inDoubt) << console.Text();
    // Each late reply is said, as dropped or as the one given in doubt, but
    // the own reply of a command that took one in doubt: nobody's by then.
    EXPECT_LE(TimesSaid(kLateSd2) + inDoubt, kCommands) << console.Text();
    EXPECT_GE(TimesSaid(kLateSd2) + 2 * inDoubt, kCommands) << console.Text();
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
    EXPECT_EQ(TimesSaid(kLateSd2), 1) << console.Text();
    EXPECT_FALSE(Said("did not come")) << console.Text();
}

INSTANTIATE_TEST_SUITE_P(Replies, AfterAnEndedWait, ::testing::Values(0, 1500),
                         [](const ::testing::TestParamInfo<int>& i) {
                             return "Answers" + std::to_string(i.param) + "msAfterTheNext";
                         });

// A reply lost, then the unit answering at once, each wait bounded: every
// command gets its reply within its bound, the first too. The bound is one
// no machine runs out, and still one the first would run out if the link
// only waited for what the unit sends: its reply could be the lost one's,
// and nothing more comes unless the link asks. The unit's "ready" answer
// cannot tell a lost first reply from a lost second one: the reply is given
// in doubt, or the first's is said not to have come, once.
TEST_F(WhoseReply, AfterALostReplyEachCommandGetsItsOwnWithinItsBound) {
    OneUnit();
    sim.setSilent(0, true);
    TimesOut([&] { Ask(kSd2); });
    sim.setSilent(0, false);
    Link.ReplyTimeoutMs = 10000;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(Ask(kSd2), 12) << i << "\n" << console.Text();
    ExpectOwnReplies();
    EXPECT_EQ(TimesSaid("The reply of SD2 (status 12) did not come: the unit answered SD2, sent after it") +
                  TimesSaid("Nothing tells whose the reply of status 12 is"),
              1)
        << console.Text();
}

// Two units behind one connection, 115 never answering LA4: what 115 owes
// costs 111 nothing, at the default reply time-out and with a bound (one no
// machine runs out), and the list of what is owed does not grow. Only the
// first answer of 111 may be 115's, come late: that one is given in doubt,
// said once; each later one reads as 111's, whichever of its own it is.
class AnotherUnitNeverAnswers : public WhoseReply, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(AnotherUnitNeverAnswers, CostsTheOtherUnitNothing) {
    TwoUnitsOneSilentToLa4();
    TimesOut([&] { Ask("LA4 115 ;"); });
    Link.ReplyTimeoutMs = GetParam();
    {
        const WaitDeadline hung(30000, " hung", "hung test");
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(Ask("LA4 111 ;"), 154) << i << "\n" << console.Text();
            EXPECT_LE(OwedReplyCount(1), 3) << i << "\n" << console.Text();
        }
        EXPECT_EQ(Ask(kSd2), 12) << console.Text();
        std::string reply;
        SendTildeToSocket("wbb00 32", reply, 1);
        EXPECT_EQ(reply, "N03") << console.Text();
        EXPECT_EQ(Ask("LA4 111 ;"), 154) << console.Text();
        ASSERT_NO_THROW(ResyncSocket(1));
        EXPECT_EQ(Replies.PacketBuffer[0], 154) << console.Text();
    }
    // 115 may still answer: its LA4 is owed, with what its doubt names.
    EXPECT_LE(OwedReplyCount(1), 3) << console.Text();
    EXPECT_LE(TimesSaid("Nothing tells whose"), 1) << console.Text();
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
    EXPECT_EQ(TimesSaid(kLateSd2), 2) << console.Text();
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
    EXPECT_EQ(TimesSaid(kLateSd2), 2) << console.Text();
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
