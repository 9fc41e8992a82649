// The link against units that misbehave: NaN channel codes, lengths that lie,
// replies that come late, floods, a close in the middle of a packet; and every
// wait ending on an end request, a Stop or a deadline.
#include "platform/runtime/numtext.h"
#include "sim/unit/faults.h"
#include "sim/unit/packets.h"
#include "trelwin/link/cal_readouts.h"
#include "trelwin/link/console_flags.h"
#include "trelwin/link/unit_stop.h"
#include "trelwin/link/scanner_discovery.h"
#include "trelwin/link/senders.h"
#include "trelwin/link/tilde.h"
#include "trelwin/link/units_test_support.h"
#include "trelwin/link/wait.h"

#include <QTimer>

#include <chrono>
#include <cmath>
#include <limits>

namespace trelwin {
namespace {

using testing_support::UnitsFixture;
using Clock = std::chrono::steady_clock;

class LinkFaults : public UnitsFixture {
protected:
    void SetUp() override {
        UnitsFixture::SetUp();
        ClearWaitRequests();
    }
    void TearDown() override {
        ClearWaitRequests();
        UnitsFixture::TearDown();
    }
    // One unit 111 on slot 1, routes for everything the tests send.
    void OneUnit(std::array<int, 9> scanners = {}) {
        Start({Unit(111, scanners)}, std::string(testing_support::kAllRoutes) + "OP1 1\r\nOP2 1\r\nAD1 1\r\n");
        Device(1, kDeviceOstrel, 111, 1);
        Connect(1, 0);
    }
    // Sends text to slot 1 and reads its reply.
    void Ask(std::string text) {
        SendSocketCmd(text, 1);
        GetSocketResponse(1);
        DecodePacket();
    }
    bool Said(const std::string& part) const { return console.Text().find(part) != std::string::npos; }
    int TimesSaid(const std::string& part) const {
        const std::string t = console.Text();
        int n = 0;
        for (std::size_t at = t.find(part); at != std::string::npos; at = t.find(part, at + 1)) ++n;
        return n;
    }
};

TEST_F(LinkFaults, NanAndBrokenChannelCodesAreRefusedNotUsedAsIndexes) {
    OneUnit({0, 16});
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    sim.setResponder(0, [&](const std::string& cmd) -> std::optional<sim::Bytes> {
        if (cmd.rfind("OP5", 0) != 0) return std::nullopt;
        return sim::faults::ChannelCodes({nan, 101.0f, inf, 101.5f, -nan, 1e30f, 102.0f});
    });
    DiscoverScanners(1);
    EXPECT_EQ(ScanMirror.ScannerTable[1], 2);
    for (int k = 2; k <= kScannersPerDevice; ++k) EXPECT_EQ(ScanMirror.ScannerTable[static_cast<std::size_t>(k)], 0);
    EXPECT_TRUE(Said(" OP5 reply:  5 channel codes outside scanners 1 to 8 ignored")) << console.Text();
}

TEST_F(LinkFaults, ReadoutsShowOnlyTheValuesTheReplyCarried) {
    OneUnit();
    // A table that claims 16 rows but carries 2; the values of an earlier
    // packet must not fill the rest.
    std::fill(Packets.PacketData.begin(), Packets.PacketData.end(), 99.0f);
    sim::Bytes table = sim::MakeTablePacket(133, 33, {{1, 2, 3, 4}, {5, 6, 7, 8}});
    sim::PutU16(table, 4, 16);
    sim.setResponder(0, [&](const std::string&) -> std::optional<sim::Bytes> { return table; });
    CalReadouts.reset();
    SystemSetup.BasePath = ::testing::TempDir();
    std::string line = "OP2 111 1 1-16";
    SendSocketCmd(line, 1);
    ParseOpArgs(line);
    GetSocketResponse(1);
    DecodePacket();
    EXPECT_EQ(Packets.ValueCount, 8);
    Read_OP2_data();
    EXPECT_TRUE(Said(" OP2 readout : the reply carries 8 of 64 values; rows past 2 are not shown")) << console.Text();
    EXPECT_FALSE(Said("99.0")) << console.Text();
    EXPECT_EQ(CalReadouts.CalData(3, 1), 0.0f);
    std::remove(LastCalPath().c_str());
}

TEST_F(LinkFaults, TextTablesAreTables) {
    OneUnit();
    // Type 36: rows and columns, a text from byte 8, the values as words from byte 48.
    sim::Bytes t(48, ' ');
    t[0] = 135;
    t[1] = 36;
    sim::PutU16(t, 4, 3);
    sim::PutU16(t, 6, 1);
    const std::string words = "101 102 103";
    t.insert(t.end(), words.begin(), words.end());
    sim::PutU16(t, 2, static_cast<uint16_t>(t.size()));
    sim.setResponder(0, [&](const std::string&) -> std::optional<sim::Bytes> { return t; });
    Ask("OP5 111 5");
    EXPECT_EQ(Packets.ValueCount, 3);
    Read_OP5_data();
    EXPECT_NE(console.Text().find(" Column  1\r\n 101\r\n 102\r\n 103\r\n"), std::string::npos) << console.Text();
}

// The unit keeps SD1's reply until its wait has ended, and it is at hand
// before the next command goes.
TEST_F(LinkFaults, ALateReplyIsDrainedNotTakenForTheNextCommand) {
    OneUnit();
    Link.ReplyTimeoutMs = 100;
    const sim::Bytes late = sim::MakeTextReply(4, 0, "late", 11);
    const std::size_t before = sim.commandLog(0).size();
    sim.scriptReply(0, {});
    std::string sd1 = "SD1 111";
    SendSocketCmd(sd1, 1);
    EXPECT_THROW(GetSocketResponse(1), WaitTimedOut);
    ASSERT_TRUE(sim.waitForCommands(0, before + 1, 30000));
    sim.sendNow(0, late);
    ASSERT_TRUE(BytesWaitOn(1, static_cast<int32_t>(late.size())));
    Link.ReplyTimeoutMs = 0;
    const WaitDeadline hung(30000, " hung", "hung test");
    Ask("LA4 111");
    EXPECT_EQ(Packets.Header[1], 154.0f);
    EXPECT_TRUE(Said(" After its wait had ended, the late reply of \"SD1 111\" (status 11) was dropped :"
                     " socket = 1 (unit 111)"))
        << console.Text();
    EXPECT_FALSE(Said("drained")) << console.Text();
}

TEST_F(LinkFaults, AFloodOfUnaskedPacketsIsDrainedBeforeTheCommand) {
    OneUnit();
    const sim::Bytes junk = sim::MakeTextReply(4, 0, "junk", 99);
    sim.sendNow(0, sim::faults::Flood(junk, 200));
    ASSERT_TRUE(BytesWaitOn(1, static_cast<int32_t>(200 * junk.size())));
    Ask("LA4 111");
    EXPECT_EQ(Packets.Header[1], 154.0f);
    EXPECT_TRUE(Said("bytes = " + std::to_string(200 * junk.size()))) << console.Text();
}

TEST_F(LinkFaults, PacketsThatCameTogetherAreTakenOneByOneAndWhatIsLeftIsDrained) {
    OneUnit();
    const sim::Bytes first = sim::MakeTextReply(4, 0, "first", 11);
    const sim::Bytes second = sim::MakeTextReply(4, 0, "second", 12);
    const sim::Bytes unasked = sim::MakeTextReply(4, 0, "unasked", 13);
    sim::Bytes together = first;
    together.insert(together.end(), second.begin(), second.end());
    together.insert(together.end(), unasked.begin(), unasked.end());
    sim.scriptReply(0, {sim::Action::send(together)});
    std::string sd1 = "SD1 111";
    SendSocketCmd(sd1, 1);
    ASSERT_TRUE(BytesWaitOn(1, static_cast<int32_t>(together.size())));
    for (const auto& [packet, text] : {std::pair{first, "first"}, std::pair{second, "second"}}) {
        ReadSocketPacket(1);
        EXPECT_EQ(Replies.ResponseLength, static_cast<int16_t>(packet.size()));
        DecodePacket();
        EXPECT_EQ(Packets.ResponseText, text);
    }
    // What one receive brought and no reader took still counts as waiting,
    // and is drained before the next command like bytes on the socket.
    EXPECT_TRUE(BX_data_waiting(1));
    EXPECT_EQ(Slots.BytesWaiting, static_cast<int32_t>(unasked.size()));
    Ask("LA4 111");
    EXPECT_EQ(Packets.Header[1], 154.0f);
    EXPECT_TRUE(Said(" drained before the command : socket = 1 bytes =" + rt::NumText(static_cast<int32_t>(unasked.size()))))
        << console.Text();
    // A packet whose head and body come apart is still read whole.
    const sim::Bytes split = sim::MakeTextReply(4, 0, "split apart", 11);
    sim.scriptReply(0, {sim::Action::send(sim::Bytes(split.begin(), split.begin() + 3)), sim::Action::pause(30),
                        sim::Action::send(sim::Bytes(split.begin() + 3, split.end()))});
    console.SetText("");
    Ask("SD1 111");
    EXPECT_EQ(Packets.ResponseText, "split apart");
    EXPECT_EQ(console.Text(), "");
}

TEST_F(LinkFaults, RepliesAProcedureWaitsForAreKeptWhenItSendsAgain) {
    OneUnit();
    std::string sd1 = "SD1 111";
    SendSocketCmd(sd1, 1);
    // The first reply is there before the second command goes out.
    ASSERT_TRUE(BytesWaitOn(1, 1));
    {
        const KeepWaitingReplies keep;
        std::string la4 = "LA4 111";
        SendSocketCmd(la4, 1);
    }
    ReadSocketPacket(1);
    DecodePacket();
    EXPECT_NE(Packets.Header[1], 154.0f);
    ReadSocketPacket(1);
    DecodePacket();
    EXPECT_EQ(Packets.Header[1], 154.0f);
    EXPECT_EQ(console.Text().find("drained"), std::string::npos) << console.Text();
}

TEST_F(LinkFaults, LengthsNoPacketHasAreReportedAndDrained) {
    for (const uint16_t length : {uint16_t{0x9000}, uint16_t{0xFF10}, uint16_t{2}}) {
        SCOPED_TRACE(length);
        if (!sim.running()) OneUnit();
        console.SetText("");
        sim.scriptReply(0, {sim::Action::send(sim::faults::LyingLength(sim::MakeTextReply(4, 0, "abcdefgh", 11), length))});
        std::string sd1 = "SD1 111";
        SendSocketCmd(sd1, 1);
        GetSocketResponse(1);
        EXPECT_EQ(Replies.ResponseLength, 0);
        EXPECT_TRUE(Said(" Bad packet length from the unit : socket = 1 length = " + std::to_string(length)))
            << console.Text();
        // Nothing of it is left for the next command.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        Ask("LA4 111");
        EXPECT_EQ(Packets.Header[1], 154.0f);
    }
}

TEST_F(LinkFaults, ALengthLongerThanWhatComesIsReportedAsSuch) {
    OneUnit();
    Link.ReplyTimeoutMs = 100;
    const sim::Bytes shortPacket = sim::faults::LyingLength(sim::MakeTextReply(4, 0, "short", 11), 400);
    sim.scriptReply(0, {sim::Action::send(shortPacket)});
    std::string sd1 = "SD1 111";
    SendSocketCmd(sd1, 1);
    // All the unit sends is at hand before the wait begins, however late a
    // busy machine lets it come: the time-out is then the rest's, which
    // never comes, not the head's.
    ASSERT_TRUE(BytesWaitOn(1, static_cast<int32_t>(shortPacket.size())));
    EXPECT_THROW(GetSocketResponse(1), WaitTimedOut);
    EXPECT_TRUE(Said(" The unit sent less than its packet length of 400 within 100 ms : socket = 1")) << console.Text();
    EXPECT_FALSE(Said("No reply")) << console.Text();
}

// A reply that comes after its wait ended (here: the reply time-out) comes
// ahead of the next command's: it is passed over and said, whether a framed
// reply or a tilde reply is awaited then, never taken for that one.
TEST_F(LinkFaults, AReplyThatComesAfterItsWaitIsPassedOver) {
    OneUnit();
    const sim::Bytes late = sim::MakeTextReply(sim::kTypeComplete, 0, "late", 135);
    for (const bool tilde : {false, true}) {
        SCOPED_TRACE(tilde);
        console.SetText("");
        // OP5 goes unanswered until the next command, whose answer it comes
        // before (after the drain that precedes that command).
        sim.scriptReply(0, {});
        std::string op5 = "OP5 111 1 ;";
        SendSocketCmd(op5, 1);
        Link.ReplyTimeoutMs = 100;
        EXPECT_THROW(GetSocketResponse(1), WaitTimedOut);
        // The next command's answer is awaited as long as the unit takes: a
        // busy machine may hold it up. This bound only ends a hung test.
        Link.ReplyTimeoutMs = 0;
        const WaitDeadline hung(30000, " hung", "hung test");
        sim::Bytes next = late;
        if (tilde) {
            next.insert(next.end(), {'N', '0', '3'});
            sim.scriptReply(0, {sim::Action::send(next)});
            std::string reply;
            SendTildeToSocket("wbb00 32", reply, 1);
            EXPECT_EQ(reply, "N03");
        } else {
            const sim::Bytes own = sim::MakeTextReply(sim::kTypeComplete, 0, "", sim::kStatusReady);
            next.insert(next.end(), own.begin(), own.end());
            sim.scriptReply(0, {sim::Action::send(next)});
            Ask("LA4 111 ;");
            EXPECT_EQ(Packets.Header[1], 154.0f);
        }
        EXPECT_TRUE(Said(" After its wait had ended, the late reply of \"OP5 111 1\" (status 135) was dropped :"
                         " socket = 1 (unit 111)"))
            << console.Text();
        EXPECT_FALSE(BX_data_waiting(1));
    }
}

// A tilde reply awaited past a late reply keeps the bound its wait began
// with: OP5 is answered 2 s after the tilde command came, within the tilde
// command's reply time-out of 4 s, and the tilde command never. The wait
// ends at its own bound: before a bound begun anew at the late reply could
// have ended, however late a busy machine let the link look, or the unit
// send, within those 2 s.
TEST_F(LinkFaults, ATildeReplyAwaitedPastALateReplyKeepsItsBound) {
    OneUnit();
    constexpr uint32_t kBoundMs = 4000;
    constexpr int kLateAfterMs = 2000;
    sim.scriptReply(0, {});
    std::string op5 = "OP5 111 1 ;";
    SendSocketCmd(op5, 1);
    Link.ReplyTimeoutMs = 300;
    EXPECT_THROW(GetSocketResponse(1), WaitTimedOut);
    sim.scriptReply(0, {sim::Action::pause(kLateAfterMs),
                        sim::Action::send(sim::MakeTextReply(sim::kTypeComplete, 0, "late", 135))});
    Link.ReplyTimeoutMs = kBoundMs;
    std::string reply;
    const auto sent = Clock::now();
    EXPECT_THROW(SendTildeToSocket("wbb00 32", reply, 1), WaitTimedOut);
    const auto gaveUp = Clock::now() - sent;
    EXPECT_EQ(reply, "");
    EXPECT_TRUE(Said(" After its wait had ended, the late reply of \"OP5 111 1\" (status 135) was dropped :"
                     " socket = 1 (unit 111)"))
        << console.Text();
    EXPECT_LT(gaveUp, std::chrono::milliseconds(kBoundMs + kLateAfterMs)) << console.Text();
}

// A head whose length is beyond the longest packet a unit sends, with
// nothing like that many bytes behind it (a tilde reply and the start of a
// packet read as a head), is reported and dropped, not waited on; a
// resynchronisation that meets it probes again.
TEST_F(LinkFaults, AHeadLongerThanAnyPacketIsNotWaitedOn) {
    OneUnit();
    Link.ReplyTimeoutMs = 0;
    // Only a hung test is ended by this bound.
    const WaitDeadline hung(20000, " hung", "hung test");
    sim::Bytes bogus{'N', '0', '3'};
    const sim::Bytes own = sim::MakeTextReply(sim::kTypeComplete, 0, "", sim::kStatusReady);
    bogus.insert(bogus.end(), own.begin(), own.end());
    sim.scriptReply(0, {sim::Action::send(bogus)});
    std::string sd1 = "SD1 111";
    SendSocketCmd(sd1, 1);
    ASSERT_NO_THROW(GetSocketResponse(1));
    EXPECT_EQ(Replies.ResponseLength, 0);
    EXPECT_TRUE(Said(" Bad packet length from the unit : socket = 1 length = 13210")) << console.Text();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Ask("LA4 111 ;");
    EXPECT_EQ(Packets.Header[1], 154.0f);

    sim.clearLog();
    sim.scriptReply(0, {sim::Action::send(bogus)});
    ASSERT_NO_THROW(ResyncSocket(1));
    EXPECT_EQ(Packets.Header[1], 154.0f);
    // The first probe's reply went with the bytes dropped: the second's may
    // be either probe's, and the two are equivalent; no probe could tell.
    EXPECT_EQ(sim.commandLog(0), (std::vector<std::string>{"LA4  111 ;", "LA4  111 ;"}));
}

// A reply that no command owed can be (the refusal of another command, a
// packet of no command's code) is dropped and said, never handed to the
// awaited command's reader, which gets its own.
TEST_F(LinkFaults, APacketNoCommandOwedCanBeIsDroppedNotHandedOn) {
    OneUnit();
    sim::Bytes before = sim::MakeRefusal(11, "Scanner definition refused");
    const sim::Bytes odd = sim::MakeTextReply(sim::kTypeComplete, 7, "", 135);
    before.insert(before.end(), odd.begin(), odd.end());
    const sim::Bytes own = sim::MakeTextReply(sim::kTypeValueText, 0, "Ready", 154);
    sim.scriptReply(0, {sim::Action::send(before), sim::Action::send(own)});
    Link.ReplyTimeoutMs = 0;
    const WaitDeadline hung(30000, " hung", "hung test");
    Ask("LA4 111");
    EXPECT_EQ(Packets.Header[1], 154.0f);
    EXPECT_EQ(Packets.ResponseText, "Ready");
    // The two came together: counted in one line.
    EXPECT_TRUE(Said(" 2 packets that answer no command owed were dropped : socket = 1, the first status = 11 length = 34"
                     " (unit 111)"))
        << console.Text();
}

// A flood of packets that answer nothing owed (a unit sending status 0 over
// and over) is counted, not listed: one line when the flood ends, here when
// the awaited reply comes after it, and one for a single stray at the next
// command.
TEST_F(LinkFaults, AFloodOfPacketsNoCommandOwedIsSaidInOneLine) {
    OneUnit();
    sim::Bytes flood;
    const sim::Bytes zero = sim::MakeTextReply(sim::kTypeComplete, 0, "", 0);
    for (int i = 0; i < 2000; ++i) flood.insert(flood.end(), zero.begin(), zero.end());
    const sim::Bytes own = sim::MakeTextReply(sim::kTypeValueText, 0, "Ready", 154);
    sim.scriptReply(0, {sim::Action::send(flood), sim::Action::send(own)});
    Link.ReplyTimeoutMs = 0;
    const WaitDeadline hung(30000, " hung", "hung test");
    Ask("LA4 111");
    EXPECT_EQ(Packets.ResponseText, "Ready");
    EXPECT_EQ(TimesSaid("answer no command owed"), 1) << console.Text();
    EXPECT_TRUE(Said(" 2000 packets that answer no command owed were dropped : socket = 1, the first status = 0 length = 8"
                     " (unit 111)"))
        << console.Text();
    sim.scriptReply(0, {sim::Action::send(zero)});
    Link.ReplyTimeoutMs = 300;
    std::string la4 = "LA4 111";
    SendSocketCmd(la4, 1);
    // The stray is at hand before the wait begins, however late a busy
    // machine lets it come: the wait reads it before its time runs out.
    ASSERT_TRUE(BytesWaitOn(1, static_cast<int32_t>(zero.size())));
    EXPECT_THROW(GetSocketResponse(1), WaitTimedOut);
    EXPECT_TRUE(Said(" A packet that answers no command owed was dropped : socket = 1 status = 0 length = 8 (unit 111)"))
        << console.Text();
}

// A packet where a tilde reply is awaited (a byte no tilde reply starts
// with) is reported and dropped, not read as the reply.
TEST_F(LinkFaults, APacketWhereATildeReplyIsAwaitedIsDropped) {
    OneUnit();
    sim.scriptReply(0, {sim::Action::send(sim::MakeTextReply(sim::kTypeComplete, 0, "", 250))});
    std::string reply = "x";
    SendTildeToSocket("wbb00 32", reply, 1);
    EXPECT_EQ(reply, "");
    EXPECT_TRUE(Said(" A reply that answers no tilde command was dropped : socket = 1 first byte = 250"))
        << console.Text();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Ask("LA4 111 ;");
    EXPECT_EQ(Packets.Header[1], 154.0f);
}

TEST_F(LinkFaults, AUnitThatClosesMidPacketIsNoLongerConnected) {
    OneUnit();
    sim.scriptReply(0, sim::faults::CloseMidPacket(sim::MakeTextReply(4, 0, "abcdefghijkl", 11), 6));
    std::string sd1 = "SD1 111";
    SendSocketCmd(sd1, 1);
    try {
        GetSocketResponse(1);
    } catch (const FunctionAborted&) {
    }
    EXPECT_FALSE(Slots.BX_is_connected[1]);
    EXPECT_EQ(Slots.UnitTcpSocket[1], net::INVALID_SOCKET);
    std::string la4 = "LA4 111";
    EXPECT_THROW(SendSocketCmd(la4, 1), FunctionAborted);
}

TEST_F(LinkFaults, StopAllScannersGoesPastARowWithoutConnection) {
    Start({Unit(111), Unit(112)});
    Device(1, kDeviceOstrel, 111, 1);
    Device(2, kDeviceOstrel, 112, 2);
    Connect(2, 1);
    StopAllScanners();
    EXPECT_EQ(sim.commandLog(1), std::vector<std::string>{"AD0  ;"});
}

// Each way a wait is asked to end, during a reply wait that would last forever.
struct EndCase {
    const char* name;
    void (*request)();
    bool programEnds;
};

class WaitEnds : public LinkFaults, public ::testing::WithParamInterface<EndCase> {};

// The unit is silent and there is no reply time-out: only the request can
// end the wait. The test's own bound only ends a hung test, and says so.
TEST_P(WaitEnds, AReplyWaitEndsOnTheRequest) {
    OneUnit();
    Link.ReplyTimeoutMs = 0;
    sim.setSilent(0, true);
    std::string la4 = "LA4 111";
    SendSocketCmd(la4, 1);
    const auto request = GetParam().request;
    QTimer::singleShot(50, [request] { request(); });
    const WaitDeadline hung(30000, " hung", "hung test");
    if (GetParam().programEnds)
        EXPECT_THROW(GetSocketResponse(1), ProgramEndRequested);
    else
        EXPECT_THROW(GetSocketResponse(1), FunctionAborted);
    EXPECT_FALSE(Said(" hung")) << console.Text();
}

INSTANTIATE_TEST_SUITE_P(Requests, WaitEnds,
                         ::testing::Values(EndCase{"End", RequestEnd, true}, EndCase{"Stop", RequestStop, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LinkFaults, TheReadinessSettingBoundsTheWholeReadinessWait) {
    sim::UnitConfig c = Unit(111);
    c.busyProbes = 1000;  // busy for ever: every answer starts a 5 s wait
    Start({c});
    Device(1, kDeviceOstrel, 111, 1);
    Connect(1, 0);
    Link.ReplyTimeoutMs = 0;
    Readiness.ReadyTimeoutMs = 300;
    const auto start = Clock::now();
    EXPECT_THROW(WaitForJXTSysReady(1), WaitTimedOut);
    // Bounded by each answer's own wait instead, it would take 5 s at least.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(Said(" Unit not ready within 300 ms : socket = 1")) << console.Text();
}

TEST_F(LinkFaults, AnIdleReplyWaitSleeps) {
    OneUnit();
    Link.ReplyTimeoutMs = 400;
    sim.setSilent(0, true);
    std::string la4 = "LA4 111";
    SendSocketCmd(la4, 1);
    const std::clock_t cpu = std::clock();
    EXPECT_THROW(GetSocketResponse(1), WaitTimedOut);
    // Sanitizer builds are slow; a wait that polls every millisecond still
    // spends far more than this.
    EXPECT_LT(static_cast<double>(std::clock() - cpu) / CLOCKS_PER_SEC, 0.05);
}

}  // namespace
}  // namespace trelwin
