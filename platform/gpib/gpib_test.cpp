/*
 * Drives the GPIB calls end to end against a simulated controller that the fixture starts and
 * assigns to board 0. A call's result is checked twice over: in the calling thread's status words,
 * and in what the simulated devices saw or sent back. The status words belong to the last call
 * made, so each check has to come before the next GPIB call on that thread. Board mappings and
 * environment variables outlive a single call, so tests that change the environment also unset it.
 */
#include "platform/gpib/gpib.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "platform/system/clock.h"
#include "testing/gpib_bus_test.h"
#include "testing/real_waits.h"
#include "sim/gpib/gpib_sim.h"

namespace {

using namespace std::chrono_literals;

using gpibtest::ScriptedDevice;

class GpibTest : public gpibtest::BusTest {
protected:
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs with board 0
    // lacking its controller.
    void SetUp() override {
        HostDevices();
        ASSERT_TRUE(ctl.start());
        gpib::SetBoardController(0, ctl.where());
    }
};

// Addresses 5 and 6 both have a listener, but the limit of 1 leaves room for one. The call must
// report the overflow and still deliver the entry that fitted.
TEST_F(GpibTest, FindLstnWithTooSmallAResultListReportsEtab) {
    gpib::Addr4882_t pads[] = {5, 6, gpib::NOADDR};
    gpib::Addr4882_t found[1];
    gpib::FindLstn(0, pads, found, 1);
    EXPECT_NE(gpib::ThreadIbsta() & gpib::ERR, 0);
    EXPECT_EQ(gpib::ThreadIberr(), gpib::ETAB);
    EXPECT_EQ(found[0], gpib::MakeAddr(5, 0));
}

TEST_F(GpibTest, ListenerTestAnswersForPresentAndAbsentAddresses) {
    int board = gpib::ibfind("GPIB0");
    // The device at 7 listens only at a secondary address: 7/0 finds nothing, 7/96 finds it, and
    // ALL_SAD finds it without knowing the number. At 9 even ALL_SAD finds nothing.
    struct Case { int pad, sad; short expected; } cases[] = {
        {5, 0, 1}, {6, 0, 1}, {8, 0, 0}, {7, 0, 0}, {7, 96, 1}, {7, gpib::ALL_SAD, 1}, {9, gpib::ALL_SAD, 0}};
    for (auto c : cases) {
        // Starts at a value that is neither answer, so a call that never fills it in fails the
        // comparison.
        short listen = -1;
        EXPECT_EQ(gpib::ibln(board, c.pad, c.sad, &listen) & gpib::ERR, 0);
        EXPECT_EQ(listen, c.expected) << c.pad << "/" << c.sad;
    }
}

TEST_F(GpibTest, WriteWithoutEotSendsNoEoi) {
    auto bin = std::make_shared<ScriptedDevice>("x");
    ctl.attach(12, bin);
    // The fifth argument, 0, opens the device with EOT off; ibeot below switches it on for the
    // same descriptor.
    int ud = gpib::ibdev(0, 12, 0, gpib::T1s, 0, 0);
    write(ud, "ABC");
    EXPECT_FALSE(bin->lastEoi);
    EXPECT_EQ(gpib::ibeot(ud, 1) & gpib::ERR, 0);
    write(ud, "ABC");
    EXPECT_TRUE(bin->lastEoi);
}

// The reply is 19 bytes. The first read takes 5 and must not show END, because 14 are still to
// come; the second read gets those and ends with END.
TEST_F(GpibTest, AReadShorterThanTheReplyLeavesTheRestForTheNextRead) {
    int ud = dev(5);
    write(ud, "*IDN?");
    EXPECT_EQ(readAll(ud, 5), "ACME,");
    EXPECT_EQ(gpib::ThreadIbsta() & gpib::END, 0);
    EXPECT_EQ(readAll(ud, 100), "SCANNER,5,1.0\n");
    EXPECT_NE(gpib::ThreadIbsta() & gpib::END, 0);
}

TEST_F(GpibTest, ReadsEndAtTheEosCharacterWhenTheEosWordAsksForIt) {
    // Both lines are queued as one reply, so only the EOS character can split it. The first read
    // stops after 5 bytes with END set although 5 more wait.
    scanner->queueReply("12.5\n13.5\n", true);
    int ud = dev(5, gpib::T1s, gpib::REOS | '\n');
    EXPECT_EQ(readAll(ud), "12.5\n");
    EXPECT_NE(gpib::ThreadIbsta() & gpib::END, 0);
    EXPECT_EQ(readAll(ud), "13.5\n");
    EXPECT_NE(gpib::ThreadIbsta() & gpib::END, 0);
}

TEST_F(GpibTest, SerialPollOfAnAbsentDeviceTimesOut) {
    // The short limit keeps the test quick, since the poll has to use it up before it can fail.
    int ud = dev(20, gpib::T100ms);
    char stb = 0;
    int sta = gpib::ibrsp(ud, &stb);
    EXPECT_EQ(sta & (gpib::ERR | gpib::TIMO), gpib::ERR | gpib::TIMO);
    EXPECT_EQ(gpib::ThreadIberr(), gpib::EABO);
}

// The driven clock is installed before the board is opened, and the real waits are counted only
// around ibwait, so opening the board does not blur the result.
TEST_F(GpibTest, WaitForServiceTimesOutOnTheDrivenClockWithoutSleeping) {
    sys::DrivenClock driven;
    sys::ScopedClock scope(driven);
    int board = gpib::ibfind("GPIB0");
    ASSERT_EQ(gpib::ibtmo(board, gpib::T3s) & gpib::ERR, 0);
    testsupport::RealWaits waits;
    int sta = gpib::ibwait(board, gpib::SRQI | gpib::TIMO);
    EXPECT_NE(sta & gpib::TIMO, 0);
    EXPECT_EQ(sta & gpib::SRQI, 0);
    // Slightly under 3 s, to leave room for rounding in the clock's sum.
    EXPECT_GE(driven.now(), 2.99);
    // The 3 s passed on the driven clock alone: between its looks at the line
    // (one each 10 ms of it) the wait never slept for real. A pause taken as
    // a wait on a descriptor would run out at every look; a reply that a
    // loaded machine brought late lets a slice of its wait run out now and
    // then.
    const int looks = static_cast<int>(driven.now() / 0.010);
    EXPECT_EQ(waits.sleeps(), 0) << "ibwait slept for real: " << waits.what();
    // With 3.0 s on the clock there are 300 looks, so at most 149 real time-outs pass (2 * 149 =
    // 298); a real wait at every look would give about 300.
    EXPECT_LT(2 * waits.timeOuts(), looks) << "ibwait waited for real: " << waits.what();
}

TEST_F(GpibTest, ClearAndTriggerReachTheDevice) {
    int ud = dev(5);
    // A reply left unread before the clear; the device clear has to throw it away.
    scanner->queueReply("stale", true);
    EXPECT_EQ(gpib::ibclr(ud) & gpib::ERR, 0);
    EXPECT_EQ(scanner->clears(), 1);
    EXPECT_FALSE(scanner->hasReply());
    EXPECT_EQ(gpib::ibtrg(ud) & gpib::ERR, 0);
    EXPECT_EQ(scanner->triggers(), 1);
    int board = gpib::ibfind("GPIB0");
    EXPECT_EQ(gpib::ibsic(board) & gpib::ERR, 0);
    gpib::SendIFC(0);
    // One pulse from ibsic and one from SendIFC.
    EXPECT_EQ(ctl.ifcCount(), 2);
}

TEST_F(GpibTest, BoardWithoutAControllerIsNotThere) {
    // A board number that has no controller gives ENEB. A name that cannot be resolved gives EDVR,
    // and that includes numbers out of range: GPIB100, and DEV31, as primary addresses end at 30.
    struct Case { const char* name; int err; } cases[] = {
        {"GPIB1", gpib::ENEB}, {"GPIB99", gpib::ENEB}, {"GPIB100", gpib::EDVR}, {"NOSUCH", gpib::EDVR}, {"DEV31", gpib::EDVR}};
    for (auto c : cases) {
        EXPECT_EQ(gpib::ibfind(c.name), -1) << c.name;
        EXPECT_NE(gpib::ThreadIbsta() & gpib::ERR, 0);
        EXPECT_EQ(gpib::ThreadIberr(), c.err) << c.name;
    }
    gpib::SetBoardController(0, "");
    // The environment can name a controller as well, so a value inherited from the shell would
    // keep the board present.
    unsetenv("TRELWIN_GPIB0");
    EXPECT_EQ(gpib::ibfind("GPIB0"), -1);
    EXPECT_EQ(gpib::ThreadIberr(), gpib::ENEB);
    // A device name and ibdev both depend on board 0, so they fail with the board's ENEB rather
    // than with an error of their own.
    EXPECT_EQ(gpib::ibfind("DEV5"), -1);
    EXPECT_EQ(gpib::ThreadIberr(), gpib::ENEB);
    EXPECT_EQ(gpib::ibdev(0, 5, 0, gpib::T1s, 1, 0), -1);
    EXPECT_EQ(gpib::ThreadIberr(), gpib::ENEB);
}

// Starting and stopping a controller yields a well-formed address where nobody listens any more.
// The board is configured, so the error is EDVR and not ENEB.
TEST_F(GpibTest, ControllerThatDoesNotListenGivesEdvr) {
    sim::GpibControllerSim gone;
    ASSERT_TRUE(gone.start());
    std::string where = gone.where();
    gone.stop();
    gpib::SetBoardController(3, where);
    EXPECT_EQ(gpib::ibfind("GPIB3"), -1);
    EXPECT_EQ(gpib::ThreadIberr(), gpib::EDVR);
}

TEST_F(GpibTest, BoardsMapToControllersByEnvironmentAndConfigFile) {
    gpib::SetBoardController(0, "");
    ASSERT_EQ(setenv("TRELWIN_GPIB2", ctl.where().c_str(), 1), 0);
    EXPECT_EQ(gpib::BoardController(2), ctl.where());
    // Lower case on purpose: board names match regardless of case.
    int b2 = gpib::ibfind("gpib2");
    EXPECT_GE(b2, 0);
    unsetenv("TRELWIN_GPIB2");

    char path[] = "/tmp/gpibcfgXXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // mkstemp is used only to reserve a unique name; the file is written through a stream below.
    close(fd);
    {
        // The inner block closes the stream, which flushes the text to disk before the library
        // reads it.
        std::ofstream f(path);
        // Covers a comment line, an entry with spaces around the equals sign and one without, and
        // a device entry of the form board:primary address.
        f << "# boards\nGPIB0 = " << ctl.where() << "\nDEV9=GPIB0:6\n";
    }
    ASSERT_EQ(setenv("TRELWIN_GPIB_CONFIG", path, 1), 0);
    EXPECT_EQ(gpib::BoardController(0), ctl.where());
    int ud = gpib::ibfind("DEV9");  // renamed by the file: the chamber at 6
    ASSERT_GE(ud, 0);
    write(ud, "*IDN?");
    EXPECT_EQ(readAll(ud), "ACME,CHAMBER,6,1.0\n");
    // The API setting wins over the file.
    gpib::SetBoardController(0, "tcp:127.0.0.1:1");
    EXPECT_EQ(gpib::BoardController(0), "tcp:127.0.0.1:1");
    // The environment belongs to the whole process, so a leftover value would reach the tests that
    // run later.
    unsetenv("TRELWIN_GPIB_CONFIG");
    std::remove(path);
}

TEST_F(GpibTest, ConfigurationIsKeptAndAskedBack) {
    // 0x40A is REOS (0x400) plus the character 0x0A. That is why the table expects 1 for ending
    // reads on EOS, 0 for the write and compare options, and 10 for the character.
    int ud = dev(5, gpib::T1s, 0x40A);
    struct Case { int option; int expected; } asks[] = {
        {gpib::IbaPAD, 5}, {gpib::IbaSAD, 0}, {gpib::IbaTMO, gpib::T1s}, {gpib::IbaEOT, 1},
        {gpib::IbaEOSrd, 1}, {gpib::IbaEOSwrt, 0}, {gpib::IbaEOScmp, 0}, {gpib::IbaEOSchar, 10}};
    for (auto c : asks) {
        int v = -1;
        EXPECT_EQ(gpib::ibask(ud, c.option, &v) & gpib::ERR, 0);
        EXPECT_EQ(v, c.expected) << c.option;
    }
    EXPECT_EQ(gpib::ibconfig(ud, gpib::IbcTMO, gpib::T3s) & gpib::ERR, 0);
    int v = 0;
    gpib::ibask(ud, gpib::IbaTMO, &v);
    EXPECT_EQ(v, gpib::T3s);
    // Time-out codes end at 17, so 18 is the first invalid one.
    EXPECT_NE(gpib::ibtmo(ud, 18) & gpib::ERR, 0);
    EXPECT_EQ(gpib::ThreadIberr(), gpib::EARG);
    // Primary addresses run from 0 to 30. A secondary address is 0 for none or starts at 96, so 50
    // is refused too.
    EXPECT_NE(gpib::ibpad(ud, 31) & gpib::ERR, 0);
    EXPECT_NE(gpib::ibsad(ud, 50) & gpib::ERR, 0);
    EXPECT_EQ(gpib::ibonl(ud, 1) & gpib::ERR, 0);  // back to the values it was opened with
    gpib::ibask(ud, gpib::IbaTMO, &v);
    EXPECT_EQ(v, gpib::T1s);

    int board = gpib::ibfind("GPIB0");
    EXPECT_EQ(gpib::ibconfig(board, gpib::IbcSC, 1) & gpib::ERR, 0);
    EXPECT_EQ(gpib::ibconfig(board, gpib::IbcSRE, 1) & gpib::ERR, 0);
    EXPECT_EQ(gpib::ibconfig(board, gpib::IbcTIMING, 1) & gpib::ERR, 0);
    EXPECT_EQ(gpib::ibeos(board, 0x40A) & gpib::ERR, 0);
    int eos = 0;
    gpib::ibask(board, gpib::IbaEOSchar, &eos);
    EXPECT_EQ(eos, 10);
    // Raw command bytes are beyond what this board can do, which is reported as ECAP, not as a bad
    // argument.
    EXPECT_NE(gpib::ibcmd(board, "?", 1) & gpib::ERR, 0);
    EXPECT_EQ(gpib::ThreadIberr(), gpib::ECAP);
}

TEST_F(GpibTest, ReleasedOrUnknownDescriptorsGiveEdvr) {
    int ud = dev(5);
    EXPECT_EQ(gpib::ibonl(ud, 0) & gpib::ERR, 0);
    char b[4];
    // A descriptor just released, a negative one and one never handed out must all fail alike.
    for (int bad : {ud, -1, 12345}) {
        EXPECT_NE(gpib::ibrd(bad, b, 4) & gpib::ERR, 0);
        EXPECT_EQ(gpib::ThreadIberr(), gpib::EDVR);
    }
}

TEST_F(GpibTest, StatusIsKeptPerThread) {
    int ud = dev(5);
    write(ud, "*IDN?");
    readAll(ud);
    int mine = gpib::ThreadIbsta();
    int theirs = 0, theirErr = -1;
    // The other thread makes a call that fails. Its status is copied out inside the thread,
    // because it cannot be read from here, and looked at only after join.
    std::thread t([&] {
        char b[4];
        gpib::ibrd(9999, b, 4);
        theirs = gpib::ThreadIbsta();
        theirErr = gpib::ThreadIberr();
    });
    t.join();
    EXPECT_NE(theirs & gpib::ERR, 0);
    EXPECT_EQ(theirErr, gpib::EDVR);
    EXPECT_EQ(gpib::ThreadIbsta(), mine);
    EXPECT_EQ(mine & gpib::ERR, 0);
}

// Each thread opens its own device on the shared board. If one thread's write and read could mix
// with the other's, a thread would receive the wrong identity in one of its 20 rounds.
TEST_F(GpibTest, TwoThreadsShareOneController) {
    auto worker = [&](int pad, const std::string& idn, bool& ok) {
        int ud = gpib::ibdev(0, pad, 0, gpib::T1s, 1, 0);
        ok = ud >= 0;
        for (int i = 0; i < 20 && ok; ++i) {
            gpib::ibwrt(ud, "*IDN?", 5);
            char b[64];
            gpib::ibrd(ud, b, sizeof b);
            // ibrd does not terminate the buffer, so the string is built from the thread's own
            // byte count.
            ok = std::string(b, static_cast<size_t>(gpib::ThreadIbcntl())) == idn;
        }
    };
    bool a = false, c = false;
    std::thread t1(worker, 5, "ACME,SCANNER,5,1.0\n", std::ref(a));
    std::thread t2(worker, 6, "ACME,CHAMBER,6,1.0\n", std::ref(c));
    t1.join();
    t2.join();
    EXPECT_TRUE(a);
    EXPECT_TRUE(c);
}

}  // namespace
