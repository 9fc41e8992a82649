/*
 * Checks routing from the file to the decoded reply, against simulated units. Each test writes its
 * own routing file through WriteRoutes, which also loads it, then looks at the Routing table or
 * connects a slot, scripts the unit's reply and runs a sender and a reader. Messages and console
 * text are compared by their wording, so a change of wording in the link code shows up here.
 * Replies built by Text carry 8 bytes ahead of their text, which the expected lengths include.
 */
#include "trelwin/link/routing.h"

#include "trelwin/link/link_test_support.h"
#include "testing/scratch_dir.h"

#include <fstream>

namespace trelwin {
namespace {

using testing_support::LinkFixture;

class RoutingTest : public LinkFixture {
protected:
    void WriteRoutes(const std::string& text) {
        path = scratch / "cmddest.txt";
        std::ofstream(path) << text;
        SystemSetup.CmdDestFile = path;
        ReadCommandDestinations();
    }
    testsupport::ScratchDir scratch;
    std::string path;
};

TEST_F(RoutingTest, RoutingTable) {
    // The lines cover a comment, a blank line, leading spaces and a missing number. 2.5 tells
    // half-to-even rounding (2) from rounding up (3), and -4 and 9 meet the two ends of the clamp.
    WriteRoutes("AD2 1\r\n' comment\r\n\r\n  sd1 3\r\nOP1 2.5\r\nOP2 -4\r\nOP3 9\r\nCA1\r\n");
    EXPECT_EQ(Routing.CmdDestList, "AD2SD1OP1OP2OP3CA1");
    struct Case { std::string text; int16_t route; };
    // LA4 is not listed and gets no route. qxyz and Qxyz are not listed either, but only the
    // lower-case one falls back to TCP.
    for (const Case& c : std::vector<Case>{{"ad2 1", 1}, {"sd1 111 ( 1 )", 3}, {"LA4 111", 0}, {"OP1", 2},
                                           {"OP2", 1}, {"OP3", 3}, {"CA1", 1}, {"qxyz", 1}, {"Qxyz", 0},
                                           {"wabc", 1}}) {
        EXPECT_EQ(LookUpRoute(c.text), c.route) << c.text;
    }
}

TEST_F(RoutingTest, MissingFileLeavesTheTableAndLogsTheError) {
    SystemSetup.CmdDestFile = scratch / "no_such_cmddest.txt";
    ReadCommandDestinations();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("   Error  53 in Read Command Destinations (53 = File Not Found): "), std::string::npos);
    EXPECT_EQ(LookUpRoute("AD2"), 0);
}

TEST_F(RoutingTest, The129thEntryEndsTheReadingAndIsNotTaken) {
    std::string file;
    // Gives distinct three-letter names by counting in base 26: entry 127 is "XEX" and entry 128,
    // the one too many, is "XEY".
    auto mnemonic = [](int i) { return std::string{'X', static_cast<char>('A' + i / 26), static_cast<char>('A' + i % 26)}; };
    // Only the surplus entry has route 2, so it is the only one that could ask for GPIB.
    for (int i = 0; i < kMaxRoutes + 1; ++i) file += mnemonic(i) + (i == kMaxRoutes ? " 2" : " 1") + "\r\n";
    WriteRoutes(file);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("   Error  9 in Read Command Destinations (53 = File Not Found): "), std::string::npos);
    // 128 mnemonics of three letters make 384 characters; the surplus one was refused before it
    // was added.
    EXPECT_EQ(Routing.CmdDestList.size(), 3u * kMaxRoutes);
    EXPECT_EQ(LookUpRoute(mnemonic(kMaxRoutes - 1)), kRouteTcp);
    EXPECT_EQ(LookUpRoute(mnemonic(kMaxRoutes)), kRouteNone);
    EXPECT_LT(Routing.GpibBoardUd, 0);  // the error path opens no GPIB handle
}

TEST_F(RoutingTest, RouteNumberOutsideSixteenBitsEndsTheReading) {
    struct Case { std::string number; bool overflow; int16_t route; };
    // 32767.5 lies halfway and rounds to the even 32768, just past the 16-bit range, while 32767
    // and -32768 still fit and are clamped to 3 and 1.
    const std::vector<Case> cases = {{"40000", true, 0}, {"-32769", true, 0}, {"32767", false, 3},
                                     {"-32768", false, 1}, {"32767.5", true, 0}};
    for (const Case& c : cases) {
        messages.clear();
        // The previous case's table and descriptors must not carry over into this one.
        Routing.reset();
        SystemSetup.Gpib488Only = true;  // not applied when the reading fails
        WriteRoutes("AD2 1\r\nSD1 " + c.number + "\r\nOP1 2\r\n");
        if (c.overflow) {
            ASSERT_EQ(messages.size(), 1u) << c.number;
            EXPECT_NE(messages[0].find("   Error  6 in Read Command Destinations"), std::string::npos);
            // The mnemonic is taken before its number is read; its route stays 0.
            EXPECT_EQ(Routing.CmdDestList, "AD2SD1") << c.number;
            // Route 1 rather than 2 shows that the error return came before GPIB-only mode was
            // applied.
            EXPECT_EQ(LookUpRoute("AD2"), kRouteTcp) << c.number;
        } else {
            EXPECT_TRUE(messages.empty()) << c.number;
            EXPECT_EQ(Routing.CmdDestList, "AD2SD1OP1");
            EXPECT_EQ(LookUpRoute("AD2"), kRouteGpib);  // GPIB-only mode applied
        }
        // The route column counts only for the failing cases; in the others GPIB-only mode has
        // overwritten the clamped value with route 2.
        EXPECT_EQ(LookUpRoute("SD1"), c.overflow ? c.route : int16_t{kRouteGpib}) << c.number;
    }
}

TEST_F(RoutingTest, SendersCompleteAndContinue) {
    WriteRoutes("AD2 1\r\nSD4 1\r\n");
    Connect(1, 0);
    std::string t = "AD2 1";
    sim.scriptReply(0, {sim::Action::send(Text(4, "OK"))});
    SendCmd(t);
    EXPECT_EQ(t, "AD2 1 ;");
    EXPECT_EQ(Routing.CmdRoute, 1);
    GetResponse();
    // 8 bytes ahead of the text plus the two letters of "OK".
    EXPECT_EQ(Replies.ResponseLength, 10);
    t = "SD4 111 -1 1 +";
    SendSocketCmd(t, 1);
    EXPECT_TRUE(Routing.CmdContinued);
    EXPECT_EQ(t, "SD4 111 -1 1 +");
    // This text starts with no listed mnemonic, so route 1 below can only come from the line
    // before it.
    t = "( 1 2 3 4 ) ;";
    SendSocketCmd(t, 1);
    EXPECT_FALSE(Routing.CmdContinued);
    EXPECT_EQ(Routing.CmdRoute, 1);
    // The two halves of SD4 reach the unit as separate texts, which with AD2 makes three; index 2
    // is the second half.
    ASSERT_TRUE(sim.waitForCommands(0, 3, 30000));
    EXPECT_EQ(sim.commandLog(0).at(2), "( 1 2 3 4 ) ;");
    // An unlisted command follows one that was answered, so a stale length or sent flag would show
    // in the checks below.
    t = "LA4 111";
    SendCmd(t);
    EXPECT_EQ(Routing.CmdRoute, 0);
    GetResponse();  // reads nothing, and no older reply is left to judge
    EXPECT_EQ(Replies.ResponseLength, 0);
    DecodePacket();
    EXPECT_EQ(Packets.Header[1], 128);
}

TEST_F(RoutingTest, CommandForASlotNotConnectedEndsTheFunction) {
    WriteRoutes("AD2 1\r\n");
    std::string t = "AD2 1";
    EXPECT_THROW(SendSocketCmd(t, 2), FunctionAborted);
    ASSERT_EQ(messages.size(), 1u);
    // The text appears without " ;" because the connection check comes before the completion.
    EXPECT_EQ(messages[0], " No Device for this command: AD2 1\r\n Socket =  2\r\n");
}

TEST_F(RoutingTest, ReplyInPiecesIsAssembled) {
    WriteRoutes("AD2 1\r\n");
    Connect(1, 0);
    sim::Bytes reply = Text(10, std::string(32, 'x'));
    ASSERT_EQ(reply.size(), 40u);
    // The pieces are 4, 10 and 26 bytes. The first stops right after the length field and the
    // second six letters into the text, so the reader has to go on across both breaks.
    sim.scriptReply(0, {sim::Action::send(sim::Bytes(reply.begin(), reply.begin() + 4)), sim::Action::pause(20),
                        sim::Action::send(sim::Bytes(reply.begin() + 4, reply.begin() + 14)), sim::Action::pause(20),
                        sim::Action::send(sim::Bytes(reply.begin() + 14, reply.end()))});
    std::string t = "AD2 1";
    SendCmd(t);
    GetResponse();
    EXPECT_EQ(Slots.GBR, 40);
    EXPECT_EQ(Replies.ResponseLength, 40);
    EXPECT_EQ(Replies.ResponseString.substr(8, 32), std::string(32, 'x'));
    // The response string keeps its full 8192 characters: 40 from the reply and 8152 blanks.
    EXPECT_EQ(Replies.ResponseString.substr(40), std::string(8152, ' '));
}

TEST_F(RoutingTest, LyingLengthAndCloseMidPacket) {
    WriteRoutes("AD2 1\r\n");
    Connect(1, 0);
    sim::Bytes lie = Text(10, "short");
    // Bytes 2 and 3 hold the packet length, high byte first. The 13 bytes really sent are 8 plus
    // the five letters of "short".
    lie[2] = 0; lie[3] = 100;  // says 100, sends 13, then closes
    sim.scriptReply(0, {sim::Action::send(lie), sim::Action::close()});
    std::string t = "AD2 1";
    SendSocketCmd(t, 1);
    // The unit is gone: the read ends the function rather than leaving the
    // caller to read again from a closed slot.
    EXPECT_THROW(GetSocketResponse(1), FunctionAborted);
    EXPECT_EQ(Replies.ResponseLength, 0);
    EXPECT_NE(console.Text().find(" Incomplete packet from the unit : socket = 1 length = 100 received = 13"),
              std::string::npos) << console.Text();
}

TEST_F(RoutingTest, LengthBelowTheHeadAndPastTheBuffer) {
    WriteRoutes("AD2 1\r\n");
    Connect(1, 0);
    // The length field says 2, less than the four bytes needed to reach its own end. The two bytes
    // after it must be dropped too, as the check for waiting data shows.
    sim.scriptReply(0, {sim::Action::send(sim::Bytes{0, 4, 0, 2, 9, 9})});
    std::string t = "AD2 1";
    SendSocketCmd(t, 1);
    GetSocketResponse(1);
    EXPECT_NE(console.Text().find(" Bad packet length from the unit : socket = 1 length = 2"), std::string::npos);
    EXPECT_FALSE(BX_data_waiting(1));

    sim::Bytes big(9000, 'z');
    // 9000 is split into 35 and 40, since 35 * 256 + 40 = 9000. The message gives 8996, the length
    // without the first four bytes.
    big[0] = 0; big[1] = 10; big[2] = 9000 / 256; big[3] = 9000 % 256;
    sim::Bytes after = Text(4, "NEXT");
    big.insert(big.end(), after.begin(), after.end());
    // The next packet is sent directly behind the large one, so it is readable only if the 808
    // bytes beyond the 8192 kept are taken off the connection as well.
    sim.scriptReply(0, {sim::Action::send(big)});
    t = "AD2 1";
    SendSocketCmd(t, 1);
    GetSocketResponse(1);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back().rfind(" Bad Error - Large packet call, K >  8192 @  8996 rc =  0 rt =  10", 0), 0u);
    EXPECT_EQ(Replies.ResponseLength, 8192);
    GetSocketResponse(1);  // the connection is in step again
    DecodePacket();
    EXPECT_EQ(Packets.ResponseText, "NEXT");
}

TEST_F(RoutingTest, SilenceTimesOut) {
    WriteRoutes("AD2 1\r\n");
    Connect(1, 0);
    // An empty reply keeps the unit silent, so the read can end only by its timeout, which is
    // measured on the driven clock below.
    sim.setResponder([](const std::string&) { return std::optional<sim::Bytes>(sim::Bytes{}); });
    sys::DrivenClock clock;
    sys::ScopedClock scoped(clock);
    Link.ReplyTimeoutMs = 2000;
    std::string t = "AD2 1";
    SendCmd(t);
    EXPECT_THROW(GetResponse(), FunctionAborted);
    EXPECT_NE(console.Text().find(" No reply from the unit within 2000 ms : socket = 1"), std::string::npos);
}

}  // namespace
}  // namespace trelwin
