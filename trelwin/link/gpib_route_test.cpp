// Routes 2 and 3 and GPIB-only mode against the unit simulator and the scanner
// on the simulated GPIB bus.
#include "platform/gpib/gpib.h"
#include "sim/gpib/gpib_sim.h"
#include "sim/gpib/scanner_device.h"
#include "trelwin/link/link_test_support.h"
#include "trelwin/link/readiness.h"
#include "trelwin/link/setup_file.h"
#include "trelwin/link/wait.h"
#include "testing/scratch_dir.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <thread>

namespace trelwin {
namespace {

using testing_support::LinkFixture;

// Turns packet bytes into a string so that a failed comparison of packets prints readable text.
std::string Str(const sim::Bytes& b) { return std::string(b.begin(), b.end()); }

// The chamber on the bus; with hold set, a serial poll leaves its service
// request standing (a device that keeps asking).
class Chamber : public sim::EchoIdnDevice {
public:
    using sim::EchoIdnDevice::EchoIdnDevice;
    uint8_t serialPoll() override { return hold ? statusByte() : sim::EchoIdnDevice::serialPoll(); }
    // Atomic, so a test can set it while a poll reads it from another thread.
    std::atomic<bool> hold{false};
};

// Puts a scanner at address 5 and a chamber at address 6 of a simulated bus behind board 0. Each
// test then calls WriteRoutes, which loads the routes and leaves the GPIB handles in Routing, so
// bus and mode changes that should affect them come before that call.
class GpibRouteTest : public LinkFixture {
protected:
    void SetUp() override {
        LinkFixture::SetUp();
        gpib::ResetForTests();
        ASSERT_TRUE(bus.start());
        bus.attach(5, scanner);
        bus.attach(6, chamber);
        // The board is pointed at the bus last, once it runs and both devices are attached, so no
        // handle can be opened on a half-built bus.
        gpib::SetBoardController(0, bus.where());
    }
    void TearDown() override {
        // The GPIB layer lets go of the bus before the bus stops, the reverse of SetUp.
        gpib::ResetForTests();
        bus.stop();
        LinkFixture::TearDown();
    }
    void WriteRoutes(const std::string& text) {
        const std::string path = scratch / "cmddest.txt";
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // ReadCommandDestinations opens the file.
        std::ofstream(path) << text;
        SystemSetup.CmdDestFile = path;
        ReadCommandDestinations();
    }
    // There is no bounds check: n must not exceed the size of PacketBuffer.
    std::string Buffer(std::size_t n) const {
        return std::string(Replies.PacketBuffer.begin(), Replies.PacketBuffer.begin() + static_cast<long>(n));
    }

    sim::GpibControllerSim bus;
    std::shared_ptr<sim::ScannerBusDevice> scanner = std::make_shared<sim::ScannerBusDevice>("3.10");
    std::shared_ptr<Chamber> chamber = std::make_shared<Chamber>("CHAMBER,1,0,0");
    testsupport::ScratchDir scratch;
};

TEST_F(GpibRouteTest, RouteTwoGoesUnframedToTheScannerAndReadsItsPacket) {
    WriteRoutes("AD2 2\r\nLA4 1\r\n");
    ASSERT_GE(Routing.GpibBoardUd, 0);
    ASSERT_GE(Routing.GpibScannerUd, 0);
    ASSERT_GE(Routing.GpibOvenUd, 0);
    // Lower case on purpose: the table lists AD2, and the lookup must still match.
    std::string t = "ad2 1";
    SendCmd(t);
    EXPECT_EQ(Routing.CmdRoute, kRouteGpib);
    EXPECT_FALSE(Routing.TcpReplyPending || Routing.GpibReplyPending);
    ASSERT_TRUE(scanner->waitForCommands(1, 30000));
    // The text keeps its case and gains only the closing " ;".
    EXPECT_EQ(scanner->commands()[0], "ad2 1 ;");
    GetResponse();
    const sim::Bytes expected = sim::MakeTextReply(sim::kTypeComplete, 0, "ad2");
    EXPECT_EQ(Replies.ResponseLength, static_cast<int16_t>(expected.size()));
    EXPECT_EQ(Buffer(expected.size()), Str(expected));
    DecodePacket();
    EXPECT_EQ(Packets.Header[2], 4.0f);
    EXPECT_EQ(Packets.ResponseText, "ad2");
    EXPECT_TRUE(sim.commandLog(0).empty());
    EXPECT_TRUE(messages.empty());
}

// Both replies must survive one GetSocketResponse call: the TCP reply ends up in TcpReplyCopy,
// while the GPIB reply stays in PacketBuffer, where DecodePacket finds it.
TEST_F(GpibRouteTest, RouteThreeReachesTheUnitAndDev5) {
    WriteRoutes("SD1 3\r\n");
    Connect(1, 0);
    // SD1's reply carries its command's code (11).
    const sim::Bytes tcpReply = sim::MakeTextReply(sim::kTypeComplete, 0, "BY TCP", 11);
    const sim::Bytes gpibReply = sim::MakeTextReply(sim::kTypeText, 0, "BY GPIB");
    // Both answers are set up before the send, since the command may be answered at once.
    sim.scriptReply(0, {sim::Action::send(tcpReply)});
    scanner->setResponder([&](const std::string&) { return std::optional<std::vector<sim::Bytes>>({gpibReply}); });
    std::string t = "SD1 111 ( 1 )";
    SendSocketCmd(t, 1);
    EXPECT_EQ(Routing.CmdRoute, kRouteBoth);
    EXPECT_TRUE(Routing.TcpReplyPending && Routing.GpibReplyPending);
    ASSERT_TRUE(sim.waitForCommands(0, 1, 30000));
    EXPECT_EQ(sim.commandLog(0)[0], "SD1 111 ( 1 ) ;");
    ASSERT_TRUE(scanner->waitForCommands(1, 30000));
    EXPECT_EQ(scanner->commands()[0], "SD1 111 ( 1 ) ;");
    GetSocketResponse(1);
    EXPECT_FALSE(Routing.TcpReplyPending || Routing.GpibReplyPending);
    EXPECT_EQ(std::string(Replies.TcpReplyCopy.begin(), Replies.TcpReplyCopy.begin() + static_cast<long>(tcpReply.size())),
              Str(tcpReply));
    EXPECT_EQ(Buffer(gpibReply.size()), Str(gpibReply));
    EXPECT_EQ(Replies.ResponseLength, static_cast<int16_t>(gpibReply.size()));
    DecodePacket();
    EXPECT_EQ(Packets.ResponseText, "BY GPIB");
}

TEST_F(GpibRouteTest, GpibOnlyModeSendsEveryListedCommandByGpibWithoutSockets) {
    // Set before the routes are read, because the mode overrides the route numbers in the file.
    SystemSetup.Gpib488Only = true;
    WriteRoutes("AD2 1\r\nLA4 3\r\n");
    // All kMaxRoutes + 1 entries hold the GPIB route, whatever the file says (here 1 and 3).
    // Whether a command is listed at all is decided separately, as OP1 shows below.
    for (int i = 0; i <= kMaxRoutes; ++i) EXPECT_EQ(Routing.CmdDestRoute[static_cast<std::size_t>(i)], kRouteGpib);
    std::string t = "LA4 111";
    SendSocketCmd(t, 2);  // slot 2 is not connected: no message, no abort in GPIB-only mode
    EXPECT_EQ(Routing.CmdRoute, kRouteGpib);
    GetSocketResponse(2);
    DecodePacket();
    EXPECT_EQ(Packets.Header[1], 154.0f);
    // Matches the "3.10" the fixture gave the scanner.
    EXPECT_NEAR(Packets.Header[4], 3.10f, 1e-6);
    EXPECT_EQ(Packets.ResponseText, "Ready");
    t = "OP1 111";  // not listed: not sent, and its reader judges nothing
    SendSocketCmd(t, 2);
    EXPECT_EQ(Routing.CmdRoute, kRouteNone);
    GetSocketResponse(2);
    // The length of the LA4 reply read before must not remain as if it belonged to OP1.
    EXPECT_EQ(Replies.ResponseLength, 0);
    EXPECT_EQ(scanner->commands().size(), 1u);
    EXPECT_TRUE(messages.empty());
}

TEST_F(GpibRouteTest, ChamberServiceRequestIsPolledAwayWhileTheScannerIsLate) {
    WriteRoutes("AD2 2\r\n");
    chamber->requestService();
    // The scanner is late until the chamber's request is gone, however late
    // a busy machine lets the wait look at the bus; the bound only ends a
    // hung test.
    scanner->setHeld(true);
    // The chamber's request goes away only when the wait inside GetResponse polls it. If that
    // never happens, the hold is lifted after 30 seconds and the check on requestingService below
    // fails instead of the test hanging.
    std::thread release([this] {
        const auto hung = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (chamber->requestingService() && std::chrono::steady_clock::now() < hung)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        scanner->setHeld(false);
    });
    // Joins even when GetResponse throws; destroying a thread that is still joinable would end the
    // whole test program.
    struct Joined {
        std::thread& t;
        ~Joined() { t.join(); }
    } joined{release};
    std::string t = "AD2 1;";
    SendCmd(t);
    // A command that already ends in ";" is left as it is, with no second " ;" added.
    EXPECT_EQ(t, "AD2 1;");
    GetResponse();
    EXPECT_FALSE(chamber->requestingService());
    DecodePacket();
    EXPECT_EQ(Packets.ResponseText, "AD2");
}

TEST_F(GpibRouteTest, SilentScannerEndsTheFunctionAfterTheTimeOut) {
    WriteRoutes("AD2 2\r\n");
    scanner->setSilent(true);
    // A limit is needed here, because the starting value 0 waits without end.
    Link.ReplyTimeoutMs = 300;
    std::string t = "AD2 1";
    SendCmd(t);
    EXPECT_THROW(GetResponse(), FunctionAborted);
    EXPECT_NE(console.Text().find(" No reply from the unit within"), std::string::npos);
}

TEST_F(GpibRouteTest, TheReplyTimeOutHoldsWhileTheChamberKeepsRequestingService) {
    WriteRoutes("AD2 2\r\n");
    chamber->hold = true;
    chamber->requestService();
    scanner->setSilent(true);
    Link.ReplyTimeoutMs = 400;
    std::string t = "AD2 1";
    SendCmd(t);
    // Taken after the send, so only the wait for the reply is measured.
    const auto start = std::chrono::steady_clock::now();
    {
        // Only a hung test is ended by this bound: a wait the chamber's
        // requests kept going would end here, and say so as a hung test.
        const WaitDeadline hung(30000, " hung", "hung test");
        EXPECT_THROW(GetResponse(), WaitTimedOut);
    }
    // The bound lies 10 ms below the 400 ms time-out, so small clock differences do not fail the
    // test.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(390));
    EXPECT_NE(console.Text().find(" No reply from the unit within 400 ms"), std::string::npos) << console.Text();
    // The two deadlines carry different texts, so the console shows which one ended the wait.
    EXPECT_EQ(console.Text().find(" hung"), std::string::npos) << console.Text();
    EXPECT_TRUE(chamber->requestingService());  // it kept asking all along
}

TEST_F(GpibRouteTest, AReadinessProbeRoutedBothWaysBecomesReady) {
    WriteRoutes("LA4 3\r\n");
    Connect(1, 0);
    // This 111 is the number that appears in the probe text checked below.
    SystemSetup.DeviceTable[1][kDevCrs] = 111;
    Readiness.reset();
    Readiness.ReadyTimeoutMs = 5000;
    WaitForJXTSysReady(1);
    EXPECT_FALSE(Routing.TcpReplyPending || Routing.GpibReplyPending);
    // One poll is enough only if the replies from both routes are taken in the same round.
    EXPECT_EQ(Readiness.ReadyPollCount, 1);
    EXPECT_EQ(sim.commandLog(0), std::vector<std::string>{"LA4  111 ;"});
    EXPECT_EQ(scanner->commands(), std::vector<std::string>{"LA4  111 ;"});
    EXPECT_NE(console.Text().find(" Connected and Ready "), std::string::npos) << console.Text();
    // Readiness is shared by all tests, so the shortened time-out must not leak into the next one.
    Readiness.reset();
}

TEST_F(GpibRouteTest, BadLengthsAreReportedAndTheBusStaysInStep) {
    WriteRoutes("AD2 2\r\n");
    // The header takes 8 bytes, so 8992 characters make a packet of 9000.
    sim::Bytes tooLong = sim::MakeTextReply(sim::kTypeText, 0, std::string(9000 - 8, 'x'));
    // Bytes 2 and 3 hold the length, high byte first: 0x23 * 256 + 0x28 = 8960 + 40 = 9000.
    tooLong[2] = 0x23;  // 9000, sent whole
    tooLong[3] = 0x28;
    sim::Bytes lying = sim::MakeTextReply(sim::kTypeText, 0, "SHORT");
    lying[2] = 0x03;  // says 1000 bytes, sends 13
    lying[3] = 0xE8;
    // With no text the packet is the 8-byte header alone, yet it will claim a length of 2, less
    // than its own header.
    sim::Bytes tiny = sim::MakeTextReply(sim::kTypeText, 0, "");
    tiny[2] = 0;
    tiny[3] = 2;
    const sim::Bytes good = sim::MakeTextReply(sim::kTypeComplete, 7, "GOOD");
    std::vector<sim::Bytes> replies = {tooLong, lying, tiny, good};
    std::size_t next = 0;
    scanner->setResponder([&](const std::string&) {
        return std::optional<std::vector<sim::Bytes>>({replies[next++ % replies.size()]});
    });
    struct Case { int16_t length; const char* message; };
    // The 9000-byte reply is cut to 8192, and its other 808 bytes must still be taken off the bus,
    // or the next case would read them as its reply. A length that disagrees with the bytes
    // received gives 0. The good packet has 8 + 4 = 12 bytes.
    const std::vector<Case> cases = {{8192, "GPIB length = 9000"},
                                     {0, "GPIB length = 1000 received = 13"},
                                     {0, "GPIB length = 2 received = 8"},
                                     {static_cast<int16_t>(good.size()), nullptr}};
    for (const Case& c : cases) {
        // Emptied for each case, so the good reply can be checked to print nothing.
        console.SetText("");
        std::string t = "AD2 1";
        SendCmd(t);
        GetResponse();
        EXPECT_EQ(Replies.ResponseLength, c.length) << (c.message ? c.message : "good");
        if (c.message) EXPECT_NE(console.Text().find(c.message), std::string::npos) << console.Text();
        else EXPECT_EQ(console.Text(), "");
        DecodePacket();  // never reads past the packet or the buffer
    }
    EXPECT_EQ(Packets.ResponseText, "GOOD");
    // The 7 given to MakeTextReply for the good packet.
    EXPECT_EQ(Packets.Header[4], 7.0f);
}

TEST_F(GpibRouteTest, NoBusMeansSendErrorAndNoOlderReplyJudged) {
    gpib::ResetForTests();  // board GPIB0 no longer set: every handle is -1
    WriteRoutes("AD2 2\r\n");
    EXPECT_LT(Routing.GpibScannerUd, 0);
    Replies.PacketBuffer[1] = 4;  // an older reply that must not be judged
    std::string t = "AD2 1";
    SendCmd(t);
    EXPECT_NE(console.Text().find(" GPIB Send Error : "), std::string::npos);
    // The failed write is recorded here, and GetResponse then returns with length 0 instead of
    // waiting for a reply that cannot come.
    EXPECT_FALSE(Routing.GpibSent);
    GetResponse();
    EXPECT_EQ(Replies.ResponseLength, 0);
    EXPECT_EQ(Replies.PacketBuffer[1], 0);
}

}  // namespace
}  // namespace trelwin
