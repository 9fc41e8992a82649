// The GPIB calls over both roads to a controller, TCP and a serial line (a
// pseudo-terminal the simulator serves): each test runs on each road.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

#include "platform/gpib/gpib.h"
#include "testing/gpib_bus_test.h"
#include "sim/gpib/gpib_sim.h"

namespace {

using namespace std::chrono_literals;

using gpibtest::ScriptedDevice;

// The parameter of the suite. It decides only how SetUp reaches the simulated controller, so a
// test body must hold on both roads without asking which one it is on.
enum class Road { Tcp, SerialLine };

class GpibRoadTest : public gpibtest::BusTest, public ::testing::WithParamInterface<Road> {
protected:
    // Board 0 is given its controller here because a board without that setting does not exist,
    // and every test opens GPIB0 or a device on it. The ASSERT checks are fatal, so gtest skips
    // the test body when the simulator cannot be started.
    void SetUp() override {
        HostDevices();
        if (GetParam() == Road::Tcp) {
            ASSERT_TRUE(ctl.start());
            gpib::SetBoardController(0, ctl.where());
        } else {
            const std::string path = ctl.startPty();
            ASSERT_FALSE(path.empty());
            gpib::SetBoardController(0, "serial:" + path);
        }
    }
};

TEST_P(GpibRoadTest, OpensTheBoardAndFindsTheListenersTheControllerHosts) {
    int board = gpib::ibfind("GPIB0");
    ASSERT_GE(board, 0);
    EXPECT_EQ(gpib::ThreadIbsta() & gpib::ERR, 0);

    gpib::Addr4882_t pads[32];
    for (int i = 0; i <= 30; ++i) pads[i] = static_cast<gpib::Addr4882_t>(i);
    pads[31] = gpib::NOADDR;
    // Room for the largest possible result: 31 primary addresses times 31 secondaries (96..126) is
    // 961.
    gpib::Addr4882_t found[961];
    std::fill(std::begin(found), std::end(found), gpib::NOADDR);
    gpib::FindLstn(0, pads, found, 961);
    EXPECT_EQ(gpib::ThreadIbsta() & gpib::ERR, 0) << gpib::GetGpibStatusText(0, 0);
    ASSERT_EQ(gpib::ThreadIbcntl(), 3);
    EXPECT_EQ(found[0], gpib::MakeAddr(5, 0));
    EXPECT_EQ(found[1], gpib::MakeAddr(6, 0));
    // This device answers only at a secondary address, so its entry carries both parts: 7 | (96 <<
    // 8) = 0x6007.
    EXPECT_EQ(found[2], gpib::MakeAddr(7, 96));
    // The array was filled with NOADDR beforehand, so this shows that nothing was stored past the
    // three counted entries.
    EXPECT_EQ(found[3], gpib::NOADDR);
    EXPECT_EQ(gpib::ibonl(board, 0) & gpib::ERR, 0);
}

TEST_P(GpibRoadTest, WritesIdnQueryToANamedDeviceAndReadsItsReply) {
    int ud = gpib::ibfind("DEV5");  // primary address 5 on GPIB0
    ASSERT_GE(ud, 0);
    write(ud, "*IDN?\n");
    EXPECT_EQ(scanner->writes().at(0), "*IDN?\n");
    EXPECT_EQ(readAll(ud), "ACME,SCANNER,5,1.0\n");
    EXPECT_EQ(gpib::ThreadIbsta() & (gpib::ERR | gpib::END | gpib::CMPL), gpib::END | gpib::CMPL);

    int six = dev(6);
    write(six, "*IDN?");
    EXPECT_EQ(readAll(six), "ACME,CHAMBER,6,1.0\n");
    int sad = dev(7, gpib::T1s, 0, 96);
    write(sad, "*IDN?");
    EXPECT_EQ(readAll(sad), "ACME,SAD,7,1.0\n");
}

TEST_P(GpibRoadTest, BinaryBytesCrossTheControllerUnchanged) {
    // The explicit length keeps the NUL bytes, which would otherwise end the string. CR, LF, ESC
    // and '+' matter to the "++" protocol itself, so they must be escaped on the way out and
    // arrive as plain data.
    std::string reply("\x00\x04\r\n\x1b+\xff\x04", 8);
    auto bin = std::make_shared<ScriptedDevice>(reply);
    ctl.attach(11, bin);
    int ud = dev(11);
    std::string cmd("+\r\n\x1b\x04\x00Z", 7);
    write(ud, cmd);
    EXPECT_EQ(bin->last, cmd);
    EXPECT_TRUE(bin->lastEoi);
    EXPECT_EQ(readAll(ud), reply);
    EXPECT_NE(gpib::ThreadIbsta() & gpib::END, 0);
}

TEST_P(GpibRoadTest, SerialPollOfADeviceThatRequestedServiceShowsTheSrqBit) {
    int board = gpib::ibfind("GPIB0");
    int five = gpib::ibfind("DEV5");
    int six = gpib::ibfind("DEV6");
    EXPECT_EQ(gpib::ibwait(board, 0) & gpib::SRQI, 0);

    chamber->requestService(0x10);
    EXPECT_NE(gpib::ibwait(board, 0) & gpib::SRQI, 0);
    char stb = 0;
    EXPECT_EQ(gpib::ibrsp(five, &stb) & gpib::ERR, 0);
    // SRQ is one line shared by the whole bus; only the poll tells who asked. Device 5 did not, so
    // its bit 0x40 is clear.
    EXPECT_EQ(stb & 0x40, 0);
    EXPECT_EQ(gpib::ibrsp(six, &stb) & gpib::ERR, 0);
    // The requested 0x10 plus the service bit 0x40.
    EXPECT_EQ(static_cast<unsigned char>(stb), 0x50);
    EXPECT_EQ(gpib::ibwait(board, 0) & gpib::SRQI, 0);  // the poll took the request back

    scanner->requestService();
    // TIMO in the mask ends the wait even if the request never shows up, so a failure cannot hang
    // the test.
    int sta = gpib::ibwait(five, gpib::RQS | gpib::TIMO);
    EXPECT_NE(sta & gpib::RQS, 0);
    EXPECT_EQ(sta & gpib::TIMO, 0);
    EXPECT_EQ(gpib::ibrsp(five, &stb) & gpib::ERR, 0);
    EXPECT_EQ(static_cast<unsigned char>(stb), 0x40);
}

TEST_P(GpibRoadTest, ADeviceThatNeverAnswersTimesOutAndTheLineStaysInStep) {
    int ud = gpib::ibdev(0, 6, 0, gpib::T100ms, 1, 0);
    ASSERT_GE(ud, 0);
    write(ud, "NO REPLY TO THIS");
    char buf[64];
    auto t0 = std::chrono::steady_clock::now();
    int sta = gpib::ibrd(ud, buf, sizeof buf);
    auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(sta & (gpib::ERR | gpib::TIMO), gpib::ERR | gpib::TIMO);
    EXPECT_EQ(gpib::ThreadIberr(), gpib::EABO);
    EXPECT_EQ(gpib::ThreadIbcnt(), 0);
    EXPECT_GE(took, 90ms);
    EXPECT_LT(took, 2s);
    // Zeros select the thread's last status and error, so no other GPIB call may come between.
    // C100 is ERR 0x8000 + TIMO 0x4000 + CMPL 0x100.
    EXPECT_EQ(gpib::GetGpibStatusText(0, 0), "GPIB Status = C100\r\nEABO (6) - I/O operation aborted");

    char stb = 0;
    int absent = gpib::ibdev(0, 20, 0, gpib::T100ms, 1, 0);
    EXPECT_EQ(gpib::ibrsp(absent, &stb) & (gpib::ERR | gpib::TIMO), gpib::ERR | gpib::TIMO);
    EXPECT_EQ(gpib::ThreadIberr(), gpib::EABO);

    // After two timed-out calls, the next reply must belong to this query and not be a late
    // leftover.
    write(ud, "*IDN?");
    EXPECT_EQ(readAll(ud), "ACME,CHAMBER,6,1.0\n");
}

INSTANTIATE_TEST_SUITE_P(Roads, GpibRoadTest, ::testing::Values(Road::Tcp, Road::SerialLine),
                         [](const ::testing::TestParamInfo<Road>& i) {
                             // gtest appends this text to each test name, so it must be unique and
                             // free of spaces and punctuation.
                             return i.param == Road::Tcp ? std::string("Tcp") : std::string("SerialLine");
                         });

}  // namespace
