// A stream that stalls until its reply loop's bound ends it, and a unit that
// answers the stop a little late: the stop's reply, and the stream's end
// packet before it, are never taken for a later command's reply, on the
// test's clock and on the real one.
#include "trelwin/production/reply_loop.h"

#include "trelwin/link/closing.h"
#include "trelwin/link/owed_replies.h"
#include "trelwin/link/readiness.h"
#include "trelwin/link/tilde.h"
#include "trelwin/link/units_test_support.h"
#include "trelwin/link/wait.h"

#include <chrono>
#include <string>

namespace trelwin {
namespace {

using testing_support::UnitsFixture;

constexpr uint8_t kSd2Reply = 12;

class LateStopReply : public UnitsFixture {
protected:
    void SetUp() override {
        UnitsFixture::SetUp();
        ClearWaitRequests();
        Link.ReplyTimeoutMs = 0;
    }
    void TearDown() override {
        ClearWaitRequests();
        UnitsFixture::TearDown();
        sys::setClock(nullptr);
    }
    // Unit 111 on slot 1 whose streams stall at frame 5 for an hour and
    // whose stop is answered ad0DelayMs late.
    void StartUnit(int ad0DelayMs) {
        sim::UnitConfig c = Unit(111, {0, 0, 32});
        c.stallFrame = 5;
        c.stallSeconds = 3600;
        c.replyDelayMs = {{"AD0", ad0DelayMs}};
        Start({c});
        Device(1, kDeviceOstrel, 111, 1);
        Connect(1, 0);
    }
    // Scan set 4 set up to scan until AD0, a frame every 10 ms.
    void SetUpEndlessStream() {
        std::string sd2 = "SD2 111 4 1 0 0 10 FREE PAM 3 ;";
        SendCmd(sd2);
        GetResponse();
        ASSERT_EQ(Replies.PacketBuffer[0], kSd2Reply);
    }
    // A step whose stream stalls: its reply loop ended by the bound (the
    // connection then silent for far more than a closing's bound), the
    // stream stopped.
    void StalledStep(uint32_t boundMs) {
        int packets = 0;
        EXPECT_FALSE(RunReplyLoop("AD2 4 ;", -1, [] {}, [] {}, [&] { ++packets; }, boundMs));
        EXPECT_GT(packets, 0);
    }
    // The same on the real clock, where the silence before the stop is what
    // the unit's sends and the bound leave of it: the stop goes out no sooner
    // than the bound after the step's command, and the unit's last frame
    // went when it says. The silence must pass a closing's bound, or the
    // stop's own bound was never put to the test; a bound well above it
    // leaves room for a unit a busy machine held up.
    void StalledStepOnTheRealClock() {
        constexpr uint32_t kBoundMs = kClosingCommandMs + 3000;
        const double began = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
        StalledStep(kBoundMs);
        const auto streams = sim.sentStreams(0);
        ASSERT_FALSE(streams.empty());
        ASSERT_FALSE(streams.back().frameSent.empty());
        const double silent = began + kBoundMs / 1000.0 - streams.back().frameSent.back();
        EXPECT_GT(silent, kClosingCommandMs / 1000.0) << "the unit's last frame left too late to prove the stop's bound";
    }

    // The stop of a stream that only stalled waited for its reply: none was
    // left to pass over or drain later.
    void ExpectTheStopReadItsReply() {
        const std::string text = console.Text();
        EXPECT_EQ(text.find("late reply"), std::string::npos) << text;
        EXPECT_EQ(text.find("drained"), std::string::npos) << text;
        EXPECT_EQ(text.find("No answer to AD0"), std::string::npos) << text;
    }

    sys::PacedClock clock_;
};

TEST_F(LateStopReply, OnTheTestClockTheTildeCommandAfterTheStopGetsItsOwnReply) {
    sys::setClock(&clock_);
    StartUnit(50);
    sim.setClock([this] { return clock_.now(); });
    // Only a hung test is ended by this bound (of the test's clock).
    const WaitDeadline hung(600000, " hung", "hung test");
    SetUpEndlessStream();
    StalledStep(5000);
    std::string reply;
    SendTildeToSocket("wbb00 32", reply, 1);
    EXPECT_EQ(reply, "N03") << console.Text();
    EXPECT_FALSE(sim.state(0).scanning);
    ExpectTheStopReadItsReply();
    // The resynchronisation after it finds the probe's answer.
    ResyncSocket(1);
    EXPECT_EQ(Packets.Header[1], 154.0f) << console.Text();
}

TEST_F(LateStopReply, OnTheRealClockEverySd2AfterAStoppedStepGetsItsOwnReply) {
    StartUnit(1);
    // Only a hung test is ended by this bound.
    const WaitDeadline hung(120000, " hung", "hung test");
    for (const int delayMs : {1, 5, 150}) {
        SCOPED_TRACE(delayMs);
        sim.changeConfig(0, [delayMs](sim::UnitConfig& u) { u.replyDelayMs = {{"AD0", delayMs}}; });
        SetUpEndlessStream();
        StalledStepOnTheRealClock();
        std::string sd2 = "SD2 111 4 1 0 0 10 FREE PAM 3 ;";
        SendCmd(sd2);
        GetResponse();
        EXPECT_EQ(Replies.PacketBuffer[0], kSd2Reply) << console.Text();
        EXPECT_FALSE(BX_data_waiting(1));
        ExpectTheStopReadItsReply();
    }
}

// The stop answered past its own bound (only once the next command came),
// then the closings an early end sends without waiting (SD2, the tilde
// sequence, the probe): their replies, all late, are dropped in order and
// said, and every command after them gets its own with the default reply
// time-out. What the unit is sent orders its late replies, not a pause
// against the stop's bound.
TEST_F(LateStopReply, AStopAnsweredPastItsBoundAndTheClosingsAfterItAreNeverAnotherCommandsReplies) {
    StartUnit(1);
    sim.changeConfig(0, [](sim::UnitConfig& u) {
        u.replyDelayMs.clear();
        u.answersLate = {"AD0"};
    });
    // Only a hung test is ended by this bound.
    const WaitDeadline hung(120000, " hung", "hung test");
    SetUpEndlessStream();
    StalledStep(2500);
    EXPECT_NE(console.Text().find("No answer to AD0"), std::string::npos) << console.Text();
    std::string sd2 = "SD2 111 4 1 0 0 10 FREE PAM 3 ;";
    SendCmd(sd2);
    RepliesNotAwaited(1);
    ASSERT_TRUE(SendTildeText("wbb00 32", 1));
    RepliesNotAwaited(1);
    std::string probe = "LA4 111 ;";
    SendSocketCmd(probe, 1);
    RepliesNotAwaited(1);

    std::string reply;
    SendTildeToSocket("wbb00 32", reply, 1);
    EXPECT_EQ(reply, "N03") << console.Text();
    sd2 = "SD2 111 4 1 0 0 10 FREE PAM 3 ;";
    SendCmd(sd2);
    GetResponse();
    EXPECT_EQ(Replies.PacketBuffer[0], kSd2Reply) << console.Text();
    std::string la4 = "LA4 111 ;";
    SendCmd(la4);
    GetResponse();
    EXPECT_EQ(Replies.PacketBuffer[0], 154) << console.Text();
    ResyncSocket(1);
    EXPECT_EQ(Packets.Header[1], 154.0f) << console.Text();
    const std::string text = console.Text();
    for (const char* late : {"the late reply of \"AD0\" (status 100) was dropped : socket = 1 (unit 111)",
                             "the late reply of \"SD2 111 4 1 0 0 10 FREE PAM 3\" (status 12) was dropped : socket = 1"
                             " (unit 111)",
                             "the late reply of \"wbb00 32\" (\"N03\") was dropped : socket = 1 (unit 111)",
                             "the late reply of \"LA4 111\" (status 154) was dropped : socket = 1 (unit 111)"})
        EXPECT_NE(text.find(late), std::string::npos) << late << "\n" << text;
    EXPECT_FALSE(BX_data_waiting(1));
}

}  // namespace
}  // namespace trelwin
