// What only a controller on a serial line has: closing and reopening the
// line, settings that follow its path, a path that cannot be opened. What
// both roads share is in gpib_roads_test.cpp.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>

#include "platform/gpib/gpib.h"
#include "testing/gpib_bus_test.h"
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
