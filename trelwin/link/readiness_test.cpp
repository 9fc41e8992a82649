/*
 * Checks address lookup, probe text, version parsing, the readiness wait and the resynchronisation
 * against simulated units. The lookup and probe tests fill the global SystemSetup themselves,
 * while the tests on the fixture start the units, enter a device row, connect its slot and then
 * call the code, in that order. Results are judged from three sides: the commands the simulated
 * unit logged, the Readiness tables and the console text. Pauses are measured in seconds on the
 * fixture's clock.
 */
#include "trelwin/link/readiness.h"

#include "trelwin/link/defaults.h"
#include "trelwin/link/units_test_support.h"

#include <chrono>
#include <thread>

namespace trelwin {
namespace {

using testing_support::PacedClock;
using testing_support::UnitsFixture;

// The order of the two members matters: scoped is built from clock, so clock must be constructed
// first and, as members are destroyed in reverse, outlive it.
class Readiness_ : public UnitsFixture {
protected:
    void SetUp() override {
        UnitsFixture::SetUp();
        Defaults.ConsoleEcho = true;  // the dumps show on the console
    }
    void TearDown() override {
        // Undoes the echo set in SetUp, so that the global setting does not carry over into the
        // next test.
        Defaults.reset();
        UnitsFixture::TearDown();
    }
    PacedClock clock;
    sys::ScopedClock scoped{clock};
};

TEST(SocketForCRS, FirstDeviceWithTheAddressAndASlot) {
    // SystemSetup is global and this test has no fixture to clear it, so it is reset both before
    // and after.
    SystemSetup.reset();
    auto dev = [](int row, int16_t crs, int16_t slot) {
        SystemSetup.DeviceTable[static_cast<std::size_t>(row)][kDevCrs] = crs;
        SystemSetup.DeviceTable[static_cast<std::size_t>(row)][kDevSlot] = slot;
    };
    dev(1, 111, 1);
    dev(2, 100, 0);  // a matching row without a slot is passed over
    dev(3, 100, 3);
    dev(4, 111, 4);
    dev(65, 120, 6);  // the table's last row is searched too
    struct Case { int16_t crs; int16_t slot; int16_t after; };
    // The address goes in by reference, and the third number is what it must hold afterwards. With
    // 0 it becomes 100, row 2 is passed over for its slot 0, and row 3 gives slot 3. An unknown
    // address such as 999 gives 0 and stays as it was.
    for (const Case& c : std::vector<Case>{{111, 1, 111}, {0, 3, 100}, {100, 3, 100}, {999, 0, 999}, {120, 6, 120}}) {
        int16_t crs = c.crs;
        EXPECT_EQ(SocketForCRS(crs), c.slot) << c.crs;
        EXPECT_EQ(crs, c.after) << c.crs;
    }
    SystemSetup.reset();
}

TEST(ReadinessProbe, TwoBlanksBeforeTheAddressOneBeforeTheSemicolon) {
    SystemSetup.reset();
    // Only the address is entered, in row 2: the probe finds it by taking the slot number as the
    // row number, without looking at the row's own slot column.
    SystemSetup.DeviceTable[2][kDevCrs] = 111;
    EXPECT_EQ(ReadinessProbe(2), "LA4  111 ;");
    SystemSetup.reset();
}

TEST(VersionFromReadyText, NumberAfterVerAndTheNextBlank) {
    struct Case { const char* text; float v; };
    // The number is sought after the blank that follows "ver", not right behind it, so "version
    // 3.10" gives 3.10. A text that ends at "ver" gives 0, and so does "VER", because case counts.
    for (const Case& c : std::vector<Case>{{"System 5206 ver 2.95", 2.95f},
                                           {"System 5206 ver 3.0 build 7", 3.0f},
                                           {"System 5206 version 3.10", 3.10f},
                                           {"no version here", 0.0f},
                                           {"ver", 0.0f},
                                           {"VER 4.0", 0.0f}})
        EXPECT_FLOAT_EQ(VersionFromReadyText(c.text), c.v) << c.text;
}

TEST_F(Readiness_, VokUnitBusyTwiceThenReady) {
    sim::UnitConfig c = Unit(111);
    c.model = 6000;
    c.firmware = "2.5";
    // Two busy answers and then the ready one make three probes, the count that the log,
    // ReadyPollCount and the LHPQ line must all show.
    c.busyProbes = 2;
    Start({c});
    Device(1, kDeviceOstrel, 111, 1);
    Connect(1, 0);
    const double t0 = clock.now();
    WaitForJXTSysReady(1);
    // Two busy answers must take at least 10 s together, or 5 s apiece on average.
    EXPECT_GE(clock.now() - t0, 10.0 - 1e-6);
    EXPECT_EQ(Readiness.ReadyPollCount, 3);
    EXPECT_EQ(sim.commandLog(0), std::vector<std::string>(3, "LA4  111 ;"));
    EXPECT_TRUE(Readiness.IsVokUnit[1]);
    EXPECT_FALSE(Readiness.Is5206System[1]);
    EXPECT_FLOAT_EQ(Readiness.UnitVersion, 2.5f);
    EXPECT_EQ(console.Text(), " LHPQ =  3\r\n WaitForJXTSysReady \r\n Vok Unit Connected and Ready \r\n"
                              " Version =  2.5 \r\n");
}

TEST_F(Readiness_, System5206VersionDecidesIs5206System) {
    struct Case { const char* text; bool is5206; const char* shown; };
    const std::vector<Case> cases{{"System 5206 ver 2.95", false, " 2.95 "},
                                  {"System 5206 ver 3.0", true, " 3. "},
                                  {"System 5206 without a version", false, " 0. "}};
    std::vector<sim::UnitConfig> units;
    for (const Case& k : cases) {
        sim::UnitConfig c = Unit(111);
        c.readyText = k.text;
        units.push_back(c);
    }
    Start(units);
    Device(1, kDeviceOstrel, 111, 1);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].text);
        Connect(1, static_cast<int>(i));
        // Both flags start out opposite to the expected result, so a wait that left either of them
        // untouched would fail the test.
        Readiness.Is5206System[1] = !cases[i].is5206;
        Readiness.IsVokUnit[1] = true;
        WaitForJXTSysReady(1);
        EXPECT_EQ(Readiness.Is5206System[1], cases[i].is5206);
        EXPECT_FALSE(Readiness.IsVokUnit[1]);
        EXPECT_EQ(Readiness.ReadyPollCount, 1);
        // The whole text is compared, so nothing from an earlier pass may still be in it. Whole
        // versions are shown with a bare point, 3.0 as "3.".
        EXPECT_EQ(console.Text(), std::string(" LHPQ =  1\r\n WaitForJXTSysReady \r\n System 5206 Connected and Ready \r\n"
                                              " Version = ") + cases[i].shown + "\r\n");
    }
}

TEST_F(Readiness_, FirstByte128EmptiesTheSocketAndPausesFifteenSeconds) {
    Start({Unit(111)});
    Device(1, kDeviceOstrel, 111, 1);
    Connect(1, 0);
    // The first probe is answered by a reply that is both a busy report and
    // a first-byte-128 reply.
    sim.scriptReply(0, {sim::Action::send(sim::MakeTextReply(128, 0, "err", 128))});
    const double t0 = clock.now();
    WaitForJXTSysReady(1);
    EXPECT_GE(clock.now() - t0, 15.0 - 1e-6);  // sums of driven-clock steps
    EXPECT_EQ(Readiness.ReadyPollCount, 2);
    EXPECT_TRUE(Readiness.Is5206System[1]);
    // The test sets no version itself: 3.05 comes from the fixture's default unit, and being at
    // least 3 it also makes Is5206System true.
    EXPECT_NE(console.Text().find(" Version =  3.05 "), std::string::npos);
}

TEST_F(Readiness_, AUnitThatStaysBusyEndsTheWaitAtTheReadinessTimeOut) {
    sim::UnitConfig c = Unit(111);
    // Far more busy answers than 30 s can use up, so only the time-out can end the wait.
    c.busyProbes = 1000000;
    Start({c});
    Device(1, kDeviceOstrel, 111, 1);
    Connect(1, 0);
    Readiness.ReadyTimeoutMs = 30000;
    EXPECT_THROW(WaitForJXTSysReady(1), FunctionAborted);
    // At about 5 s for a busy answer, 30 s has room for some six probes; the limit of 8 leaves
    // slack yet catches a wait that polls without pausing.
    EXPECT_LE(Readiness.ReadyPollCount, 8);
    EXPECT_NE(console.Text().find(" Unit not ready within 30000 ms : socket = 1"), std::string::npos);
}

TEST_F(Readiness_, NoRouteForTheProbeEndsTheWaitWithoutLooping) {
    // The routing text has a line for SD1 and none for LA4, so the probe has no way to the unit.
    Start({Unit(111)}, "SD1 1\r\n");
    Device(1, kDeviceOstrel, 111, 1);
    Connect(1, 0);
    WaitForJXTSysReady(1);
    // The attempt is counted although nothing was sent, and the wait returns normally instead of
    // throwing.
    EXPECT_EQ(Readiness.ReadyPollCount, 1);
    EXPECT_FALSE(Readiness.Is5206System[1]);
    ResyncSocket(1);
    EXPECT_NE(console.Text().find(" LA4 probe not sent"), std::string::npos);
    EXPECT_TRUE(sim.commandLog(0).empty());
}

TEST_F(Readiness_, LateRepliesAreDrainedAndReportedBeforeTheProbe) {
    sim::UnitConfig c = Unit(111);
    c.model = 6000;
    Start({c});
    Device(1, kDeviceOstrel, 111, 1);
    Connect(1, 0);
    const sim::Bytes late = sim::MakeTextReply(4, 0, "late", 11);
    sim.sendNow(0, late);
    sim.sendNow(0, late);
    // Both late replies must have arrived before the resynchronisation starts, or one could come
    // in after the drain and change the byte count checked below.
    ASSERT_TRUE(BytesWaitOn(1, static_cast<int32_t>(2 * late.size())));
    ConsoleFlags.ShowBuffer = true;
    ResyncSocket(1);
    EXPECT_EQ(sim.commandLog(0), std::vector<std::string>{"LA4  111 ;"});
    EXPECT_EQ(Packets.Header[1], 154);
    EXPECT_EQ(Packets.Header[2], 9);
    // The late replies are not taken for the probe's: drained and said, and
    // only the probe's reply is dumped.
    const std::string t = console.Text();
    EXPECT_NE(t.find(" Bytes left from an earlier reply drained before the command : socket = 1 bytes = " +
                     std::to_string(2 * late.size()) + " (unit 111)\r\n"),
              std::string::npos)
        << t;
    // The dump is in hexadecimal: the late reply's status 11 and type 4 would show as 0B 04, while
    // the probe's answer, 154 and 9, shows as 9A 09.
    EXPECT_EQ(t.find("0B 04"), std::string::npos) << t;
    EXPECT_NE(t.find("9A 09"), std::string::npos) << t;
}

TEST_F(Readiness_, ResyncAllFlushReadsStaleRepliesBeforeItsProbe) {
    sim::UnitConfig c = Unit(111);
    c.model = 6000;
    Start({c, Unit(112)});
    Device(1, kDeviceOstrel, 111, 1);
    Device(2, kDevice524XPcu, 112, 2);  // a calibration unit is never probed
    Connect(1, 0);
    Connect(2, 1);
    const sim::Bytes late = sim::MakeTextReply(4, 0, "late", 11);
    // The unit sends only to the clients it has accepted.
    for (int i = 0; i < 3000 && sim.connectionCount(0) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The loop above gives up after 3000 looks 10 ms apart, about 30 s of real time, not of the
    // driven clock.
    ASSERT_EQ(sim.connectionCount(0), 1);
    for (int i = 0; i < 3; ++i) sim.sendNow(0, late);
    ASSERT_TRUE(BytesWaitOn(1, static_cast<int32_t>(3 * late.size())));
    ConsoleFlags.ShowBuffer = true;
    ResyncAllFlush();
    EXPECT_EQ(sim.commandLog(0), std::vector<std::string>{"LA4  111 ;"});
    EXPECT_TRUE(sim.commandLog(1).empty());
    // The stale replies were read off before the probe, so only the answer is dumped.
    EXPECT_EQ(console.Text().find("0B 04"), std::string::npos);
    // Nothing may be left on the slot once the answer is read, or the next command would meet an
    // old reply.
    EXPECT_FALSE(BX_data_waiting(1));
    ResyncAll();
    // The log still holds the probe from ResyncAllFlush, so one more from ResyncAll makes two.
    EXPECT_EQ(sim.commandLog(0).size(), 2u);
    EXPECT_TRUE(sim.commandLog(1).empty());
}

}  // namespace
}  // namespace trelwin
