/*
 * Drives the simulated scanner as a host would, through the GPIB layer and a controller on
 * loopback, and checks when service is requested and which packets are read. The fixture attaches
 * one scanner at address 5 and keeps a board handle for the SRQ line and a device handle for
 * writes, polls and reads. Tests steer the scanner directly through the shared pointer while the
 * host side talks to it.
 */
#include "sim/gpib/scanner_device.h"

#include "platform/gpib/gpib.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <string>

namespace {

class ScannerDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        gpib::ResetForTests();
        ASSERT_TRUE(ctl.start());
        ctl.attach(5, scanner);
        gpib::SetBoardController(0, ctl.where());
        board = gpib::ibfind("GPIB0");
        ud = gpib::ibfind("DEV5");
        ASSERT_GE(board, 0);
        ASSERT_GE(ud, 0);
    }
    void TearDown() override { gpib::ResetForTests(); }

    void Write(const std::string& s) {
        EXPECT_EQ(gpib::ibwrt(ud, s.data(), static_cast<long>(s.size())) & gpib::ERR, 0);
    }
    // A wait mask of 0 returns the current status at once, so this looks at the line without
    // blocking.
    bool Srq() { return (gpib::ibwait(board, 0) & gpib::SRQI) != 0; }
    uint8_t Poll() {
        char stb = 0;
        gpib::ibrsp(ud, &stb);
        return static_cast<uint8_t>(stb);
    }
    sim::Bytes Read() {
        std::string buf(8192, '\0');
        gpib::ibrd(ud, buf.data(), 8192);
        // Cut to the count actually read, so packets compare byte for byte.
        buf.resize(static_cast<size_t>(gpib::ThreadIbcntl()));
        return sim::Bytes(buf.begin(), buf.end());
    }

    sim::GpibControllerSim ctl;
    std::shared_ptr<sim::ScannerBusDevice> scanner = std::make_shared<sim::ScannerBusDevice>("3.10");
    int board = -1, ud = -1;
};

TEST_F(ScannerDeviceTest, AnswersACommandWithAPacketAndServiceRequest) {
    EXPECT_FALSE(Srq());
    Write("LA4 111 ;");
    EXPECT_TRUE(Srq());
    EXPECT_EQ(Poll() & 0x40, 0x40);
    // The poll alone drops SRQ; the packet is still waiting and is read next.
    EXPECT_FALSE(Srq());
    const sim::Bytes p = Read();
    EXPECT_EQ(p, sim::MakeFloatTextReply(3.10f, "Ready", sim::kStatusReady));
    EXPECT_EQ(scanner->commands(), std::vector<std::string>{"LA4 111 ;"});
}

TEST_F(ScannerDeviceTest, ContinuedCommandIsAnsweredOnceComplete) {
    Write("SD4 111 -1 1 +");
    EXPECT_FALSE(Srq());
    Write("( 1 2 3 4 ) ;");
    EXPECT_TRUE(Srq());
    // The two writes are joined with nothing between them and logged as one command.
    EXPECT_EQ(scanner->commands(), std::vector<std::string>{"SD4 111 -1 1 +( 1 2 3 4 ) ;"});
    Poll();
    EXPECT_EQ(Read(), sim::MakeTextReply(sim::kTypeComplete, 0, "SD4"));
}

TEST_F(ScannerDeviceTest, EveryPacketOfAReplyIsAnnounced) {
    sim::DataHeader h;
    h.type = sim::kTypeData16;
    const sim::Bytes data = sim::MakeDataPacket(h, {1, 2, 65535});
    const sim::Bytes end = sim::MakeTextReply(sim::kTypeComplete, 0, "END", 102);
    // Captures locals by reference, which holds because the only write that calls it is in this
    // test.
    scanner->setResponder([&](const std::string&) { return std::optional<std::vector<sim::Bytes>>({data, end}); });
    Write("AD2 1 ;");
    ASSERT_TRUE(Srq());
    Poll();
    EXPECT_EQ(Read(), data);
    // The request for the second packet was raised by the poll of the first, not by the read.
    ASSERT_TRUE(Srq());
    EXPECT_EQ(Poll() & 0x40, 0x40);
    EXPECT_EQ(Read(), end);
    EXPECT_FALSE(Srq());
}

TEST_F(ScannerDeviceTest, SilentAndLateReplies) {
    scanner->setSilent(true);
    Write("AD0 ;");
    // Waiting for the command first makes the SRQ check meaningful: the scanner has taken it and
    // still stays quiet.
    EXPECT_TRUE(scanner->waitForCommands(1, 30000));
    EXPECT_FALSE(Srq());
    scanner->setSilent(false);
    constexpr auto kDelay = std::chrono::milliseconds(500);
    scanner->setReplyDelayMs(static_cast<int>(kDelay.count()));
    const auto written = std::chrono::steady_clock::now();
    Write("AD1 ;");
    const bool early = Srq();
    // Told only by a look that came within the delay: a busy machine may
    // hold the test up past it.
    if (std::chrono::steady_clock::now() - written < kDelay) {
        EXPECT_FALSE(early);
    }
    bool raised = false;
    // Up to 3000 looks 10 ms apart, about 30 s, so a slow machine does not fail the test.
    for (int i = 0; i < 3000 && !raised; ++i) {
        raised = Srq();
        if (!raised) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(raised);
}

// A held scanner takes its commands and answers them only once released,
// whenever that is.
TEST_F(ScannerDeviceTest, HeldRepliesComeOnceReleased) {
    scanner->setHeld(true);
    Write("LA4 ;");
    ASSERT_TRUE(scanner->waitForCommands(1, 30000));
    // No delay is set, so the hold alone keeps the reply back.
    EXPECT_FALSE(Srq());
    scanner->setHeld(false);
    bool raised = false;
    for (int i = 0; i < 3000 && !raised; ++i) {
        raised = Srq();
        if (!raised) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(raised);
    Poll();
    EXPECT_EQ(Read(), sim::MakeFloatTextReply(3.10f, "Ready", sim::kStatusReady));
}

}  // namespace
