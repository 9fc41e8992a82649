// Replies that come after their wait ended, on the real clock against the
// simulated unit: whatever came late, and in whatever form (a packet, a
// stream's end, a tilde reply of one character or three), the commands after
// it get their own replies with the default reply time-out, and a
// resynchronisation finishes; the late replies are dropped and said.
#include "trelwin/link/owed_replies.h"

#include "sim/unit/unit_chain.h"
#include "trelwin/link/readiness.h"
#include "trelwin/link/tilde.h"
#include "trelwin/link/units_test_support.h"
#include "trelwin/link/wait.h"

#include <functional>
#include <string>
#include <thread>

namespace trelwin {
namespace {

using testing_support::UnitsFixture;

constexpr const char* kSd2 = "SD2 111 4 1 0 0 10 FREE PAM 3 ;";

class OwedReplies : public UnitsFixture {
protected:
    void SetUp() override {
        UnitsFixture::SetUp();
        ClearWaitRequests();
    }
    void TearDown() override {
        ClearWaitRequests();
        UnitsFixture::TearDown();
    }
    void OneUnit() {
        Start({Unit(111, {0, 0, 32})}, std::string(testing_support::kAllRoutes) + "CA1 1\r\n");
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
    void TimesOut(const std::function<void()>& command) {
        Link.ReplyTimeoutMs = 300;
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
};

struct LateCase {
    const char* name;
    std::map<std::string, int> delays;
    std::vector<std::string> late;  // commands whose waits end before their replies (w...: a tilde text)
    std::vector<std::string> said;  // what the console then says of them
};

void PrintTo(const LateCase& c, std::ostream* os) { *os << c.name; }

class LateFirst : public OwedReplies, public ::testing::WithParamInterface<LateCase> {};

TEST_P(LateFirst, TheCommandsAfterGetTheirOwnReplies) {
    const LateCase& c = GetParam();
    OneUnit();
    Delays(c.delays);
    for (const std::string& command : c.late)
        TimesOut([&] {
            if (command[0] == 'w') {
                std::string reply;
                SendTildeToSocket(command, reply, 1);
            } else {
                Ask(command);
            }
        });
    ExpectOwnReplies();
    for (const std::string& line : c.said) EXPECT_TRUE(Said(line)) << line << "\n" << console.Text();
}

INSTANTIATE_TEST_SUITE_P(
    Replies, LateFirst,
    ::testing::Values(
        LateCase{"ReplyOfUnknownStatus", {{"CA1", 800}}, {"CA1 111 1 ;"}, {"the late reply of CA1 (status 0) was dropped"}},
        LateCase{"TwoInARow",
                 {{"OP5", 400}, {"SD2", 400}},
                 {"OP5 111 5 ;", kSd2},
                 {"the late reply of OP5 (status 135) was dropped", "the late reply of SD2 (status 12) was dropped"}},
        LateCase{"TwoStops", {{"AD0", 700}}, {"AD0 ;", "AD0 ;"}, {"the late reply of AD0 (status 100) was dropped"}},
        LateCase{"ThreeCharacterTilde", {{"wbb00", 800}}, {"wbb00 32"}, {"the late reply of wbb00 (\"N03\") was dropped"}},
        LateCase{"OneCharacterTilde", {{"wff01", 800}}, {"wff01"}, {"the late reply of wff01 (\"A\") was dropped"}}),
    [](const ::testing::TestParamInfo<LateCase>& info) { return info.param.name; });

// The same command again: its late reply comes first and is the late one's.
TEST_F(OwedReplies, ALateReplyFollowedByTheSameCommandsOwn) {
    OneUnit();
    Delays({{"OP5", 800}});
    TimesOut([&] { Ask("OP5 111 5 ;"); });
    Delays({});
    Link.ReplyTimeoutMs = 0;
    const WaitDeadline hung(30000, " hung", "hung test");
    EXPECT_EQ(Ask("OP5 111 5 ;"), 135);
    EXPECT_TRUE(Said(" After its wait had ended, the late reply of OP5 (status 135) was dropped : socket = 1"))
        << console.Text();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(BX_data_waiting(1));
    EXPECT_EQ(OwedReplyCount(1), 0);
}

// A unit that answers SD2 2.5 s late at start-up, read through GetResponse
// with a 1 s reply time-out: SD2 and SD1 time out, and the LA4 after them
// gets its own reply, not theirs.
TEST_F(OwedReplies, GetResponseAfterTwoTimedOutCommandsTakesItsOwn) {
    OneUnit();
    Delays({{"SD2", 2500}});
    Link.ReplyTimeoutMs = 1000;
    std::string sd2 = kSd2;
    SendCmd(sd2);
    EXPECT_THROW(GetResponse(), WaitTimedOut);
    std::string sd1 = "SD1 111 3 32 1 ;";
    SendCmd(sd1);
    EXPECT_THROW(GetResponse(), WaitTimedOut);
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
    u.worksOn = {{"SD5 115", 1500}};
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

}  // namespace
}  // namespace trelwin
