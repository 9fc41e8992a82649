// The GPIB calls over a controller on a serial line: the simulator serves a
// pseudo-terminal and the board setting is "serial:" + its path.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>

#include "platform/gpib/gpib.h"
#include "platform/gpib/gpib_test_support.h"
#include "sim/gpib/gpib_sim.h"

namespace {

using namespace std::chrono_literals;

using gpibtest::ScriptedDevice;

class GpibSerialTest : public gpibtest::BusTest {
protected:
    void SetUp() override {
        HostDevices();
        path = ctl.startPty();
        ASSERT_FALSE(path.empty());
        gpib::SetBoardController(0, "serial:" + path);
    }
    std::string path;
};

TEST_F(GpibSerialTest, OpensTheBoardAndFindsTheListeners) {
    int board = gpib::ibfind("GPIB0");
    ASSERT_GE(board, 0) << gpib::GetGpibStatusText(0, 0);
    EXPECT_EQ(gpib::ThreadIbsta() & gpib::ERR, 0);

    gpib::Addr4882_t pads[32];
    for (int i = 0; i <= 30; ++i) pads[i] = static_cast<gpib::Addr4882_t>(i);
    pads[31] = gpib::NOADDR;
    gpib::Addr4882_t found[961];
    std::fill(std::begin(found), std::end(found), gpib::NOADDR);
    gpib::FindLstn(0, pads, found, 961);
    EXPECT_EQ(gpib::ThreadIbsta() & gpib::ERR, 0) << gpib::GetGpibStatusText(0, 0);
    ASSERT_EQ(gpib::ThreadIbcntl(), 3);
    EXPECT_EQ(found[0], gpib::MakeAddr(5, 0));
    EXPECT_EQ(found[1], gpib::MakeAddr(6, 0));
    EXPECT_EQ(found[2], gpib::MakeAddr(7, 96));
    EXPECT_EQ(gpib::ibonl(board, 0) & gpib::ERR, 0);
}

TEST_F(GpibSerialTest, WritesIdnQueryAndReadsTheReply) {
    int ud = gpib::ibfind("DEV5");
    ASSERT_GE(ud, 0) << gpib::GetGpibStatusText(0, 0);
    write(ud, "*IDN?\n");
    EXPECT_EQ(scanner->writes().at(0), "*IDN?\n");
    EXPECT_EQ(readAll(ud), "ACME,SCANNER,5,1.0\n");
    EXPECT_EQ(gpib::ThreadIbsta() & (gpib::ERR | gpib::END | gpib::CMPL), gpib::END | gpib::CMPL);

    int sad = gpib::ibdev(0, 7, 96, gpib::T1s, 1, 0);
    ASSERT_GE(sad, 0);
    write(sad, "*IDN?");
    EXPECT_EQ(readAll(sad), "ACME,SAD,7,1.0\n");
}

TEST_F(GpibSerialTest, TheLineIsRawBinaryBytesCrossUnchanged) {
    // CR, LF, ESC, 0x04, 0xFF and NUL would all be changed or eaten by a
    // line in cooked mode.
    std::string reply("\x00\x04\r\n\x1b+\xff\x11\x13\x04", 10);
    auto bin = std::make_shared<ScriptedDevice>(reply);
    ctl.attach(11, bin);
    int ud = gpib::ibdev(0, 11, 0, gpib::T1s, 1, 0);
    ASSERT_GE(ud, 0);
    std::string cmd("+\r\n\x1b\x04\x00\x03\x11Z", 9);
    write(ud, cmd);
    EXPECT_EQ(bin->last, cmd);
    EXPECT_EQ(readAll(ud), reply);
    EXPECT_NE(gpib::ThreadIbsta() & gpib::END, 0);
}

TEST_F(GpibSerialTest, SerialPollShowsTheDeviceThatRequestedService) {
    int board = gpib::ibfind("GPIB0");
    int five = gpib::ibfind("DEV5");
    int six = gpib::ibfind("DEV6");
    ASSERT_GE(six, 0);
    EXPECT_EQ(gpib::ibwait(board, 0) & gpib::SRQI, 0);

    chamber->requestService(0x10);
    EXPECT_NE(gpib::ibwait(board, 0) & gpib::SRQI, 0);
    char stb = 0;
    EXPECT_EQ(gpib::ibrsp(five, &stb) & gpib::ERR, 0);
    EXPECT_EQ(stb & 0x40, 0);
    EXPECT_EQ(gpib::ibrsp(six, &stb) & gpib::ERR, 0);
    EXPECT_EQ(static_cast<unsigned char>(stb), 0x50);
    EXPECT_EQ(gpib::ibwait(board, 0) & gpib::SRQI, 0);

    scanner->requestService();
    int sta = gpib::ibwait(five, gpib::RQS | gpib::TIMO);
    EXPECT_NE(sta & gpib::RQS, 0);
    EXPECT_EQ(sta & gpib::TIMO, 0);
    EXPECT_EQ(gpib::ibrsp(five, &stb) & gpib::ERR, 0);
    EXPECT_EQ(static_cast<unsigned char>(stb), 0x40);
}

TEST_F(GpibSerialTest, ADeviceThatNeverAnswersTimesOutAndTheLineStaysInStep) {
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
    EXPECT_EQ(gpib::GetGpibStatusText(0, 0), "GPIB Status = C100\r\nEABO (6) - I/O operation aborted");

    char stb = 0;
    int absent = gpib::ibdev(0, 20, 0, gpib::T100ms, 1, 0);
    EXPECT_EQ(gpib::ibrsp(absent, &stb) & (gpib::ERR | gpib::TIMO), gpib::ERR | gpib::TIMO);
    EXPECT_EQ(gpib::ThreadIberr(), gpib::EABO);

    write(ud, "*IDN?");
    EXPECT_EQ(readAll(ud), "ACME,CHAMBER,6,1.0\n");
}

TEST_F(GpibSerialTest, TheLineCanBeClosedAndOpenedAgain) {
    for (int round = 0; round < 3; ++round) {
        int ud = gpib::ibfind("DEV6");
        ASSERT_GE(ud, 0) << round << ": " << gpib::GetGpibStatusText(0, 0);
        write(ud, "*IDN?");
        EXPECT_EQ(readAll(ud), "ACME,CHAMBER,6,1.0\n") << round;
        EXPECT_EQ(gpib::ibonl(ud, 0) & gpib::ERR, 0);
    }
}

TEST_F(GpibSerialTest, LineSettingsMayFollowThePath) {
    const char* forms[] = {",9600,n,8,1", ",19200,e,7,1", ", baud=57600 parity=N data=8 stop=1", ""};
    for (const char* f : forms) {
        gpib::SetBoardController(1, "serial:" + path + f);
        int ud = gpib::ibdev(1, 5, 0, gpib::T1s, 1, 0);
        ASSERT_GE(ud, 0) << f << ": " << gpib::GetGpibStatusText(0, 0);
        write(ud, "*IDN?");
        EXPECT_EQ(readAll(ud), "ACME,SCANNER,5,1.0\n") << f;
        EXPECT_EQ(gpib::ibonl(ud, 0) & gpib::ERR, 0);
    }
}

TEST_F(GpibSerialTest, ALineThatCannotBeOpenedGivesEdvr) {
    char file[] = "/tmp/gpibnottyXXXXXX";
    int fd = mkstemp(file);
    ASSERT_GE(fd, 0);
    close(fd);
    std::string cases[] = {
        "serial:/nonexistent/ttyGPIB",
        "serial:",
        std::string("serial:") + file,         // not a terminal
        "serial:" + path + ",fast,q,9,9",       // settings not understood
        "serial:" + path + ",12345678,n,8,1",   // a rate the line cannot take
    };
    for (const auto& where : cases) {
        gpib::SetBoardController(2, where);
        EXPECT_EQ(gpib::ibfind("GPIB2"), -1) << where;
        EXPECT_NE(gpib::ThreadIbsta() & gpib::ERR, 0) << where;
        EXPECT_EQ(gpib::ThreadIberr(), gpib::EDVR) << where;
        EXPECT_NE(gpib::ThreadIbcntl(), 0) << where;
    }
    std::remove(file);

    // A line that board 0 holds cannot be taken by board 2 as well.
    int b0 = gpib::ibfind("GPIB0");
    ASSERT_GE(b0, 0);
    gpib::SetBoardController(2, "serial:" + path);
    EXPECT_EQ(gpib::ibfind("GPIB2"), -1);
    EXPECT_EQ(gpib::ThreadIberr(), gpib::EDVR);
    // Once board 0 lets go, board 2 gets it.
    EXPECT_EQ(gpib::ibonl(b0, 0) & gpib::ERR, 0);
    int b2 = gpib::ibfind("GPIB2");
    EXPECT_GE(b2, 0) << gpib::GetGpibStatusText(0, 0);
}

}  // namespace
