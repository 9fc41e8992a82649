// The valve position read, the shift test and READ-VALVE-POS against the
// simulated unit, one of whose valves sticks.
#include "trelwin/link/valve_test.h"

#include "trelwin/link/defaults.h"
#include "trelwin/link/units_test_support.h"

namespace trelwin {
namespace {

using testing_support::UnitsFixture;

constexpr const char* kValveRoutes = "LA1 1\r\nCV1 1\r\nLA4 1\r\n";

TEST(La1, CommandCarriesUnitAndScannerArgument) {
    EXPECT_EQ(La1Command(111, 1), "LA1  111  -197 ;");
    EXPECT_EQ(La1Command(112, 8), "LA1  112  -897 ;");
}

// Adds the console echo to the simulated units, since the lines that most of these tests compare
// are written only while it is on. The switch is global, so it is turned off again before the base
// fixture is taken down.
class ValveTest : public UnitsFixture {
protected:
    void SetUp() override {
        UnitsFixture::SetUp();
        Defaults.ConsoleEcho = true;
    }
    void TearDown() override {
        Defaults.ConsoleEcho = false;
        UnitsFixture::TearDown();
    }
    // Unit 111 with scanners at 1 and 3 on slot 1; the valve of 3 sticks.
    void StartSticky() {
        // The list is indexed by scanner number, with place 0 unused, so the two 16s stand for
        // scanners 1 and 3.
        sim::UnitConfig c = Unit(111, {0, 16, 0, 16, 0, 0, 0, 0, 0});
        c.valveSticks[3] = true;
        Start({c}, kValveRoutes);
        Device(1, 1, 111, 1);
        Connect(1, 0);
        // These entries have to agree with the unit above, because a shift test without named
        // scanners takes its list from this table.
        ScanMirror.ScannerTable[1] = 16;
        ScanMirror.ScannerTable[3] = 16;
    }
};

TEST_F(ValveTest, ReadLA1GivesTheValveBit) {
    StartSticky();
    sim.setValve(0, 1, 1);
    // Neither a good read nor a failed one gives -5, so the checks below prove that the position
    // was written.
    int16_t position = -5;
    EXPECT_TRUE(ReadLA1(111, 1, position));
    EXPECT_EQ(position, 64);
    EXPECT_TRUE(ReadLA1(111, 3, position));
    EXPECT_EQ(position, 0);
    EXPECT_EQ(sim.commandLog(0), (std::vector<std::string>{"LA1  111  -197 ;", "LA1  111  -397 ;"}));
}

TEST_F(ValveTest, AnErrorReplyIsNoValvePosition) {
    StartSticky();
    // Starting from 0, which would pass for CALPOS, shows that the failure really sets -1.
    int16_t position = 0;
    EXPECT_FALSE(ReadLA1(111, 9, position));  // the unit refuses scanner 9
    EXPECT_EQ(position, -1);
    EXPECT_EQ(console.Text(), " Valve of crs = 111, scanner = 9 : no position in the reply (type 128) LA1 argument refused\r\n");
}

TEST_F(ValveTest, ShiftTestFlagsTheStickingValveAndPassesTheOther) {
    StartSticky();
    // This text must be gone afterwards: the shift test replaces the console's text before it
    // appends its own.
    console.SetText("earlier\r\n");
    ShiftTest("SHIFT-TEST 3 111");
    EXPECT_EQ(console.Text(),
              "\r\n SHIFT TEST NOW RUNNING \r\n\r\n"
              " Scanner 1 shift counts =  3 3 O.K. \r\n"
              " Scanner 3 shift counts =  3 0 ************ \r\n"
              "Shift Test Completed\r\n\r\n");
    const auto log = sim.commandLog(0);
    // Each cycle sends two moves and, after each move, one read for each of the two scanners: 3 *
    // (2 + 2 * 2) = 18.
    ASSERT_EQ(log.size(), 18u);
    EXPECT_EQ(log[0], "CV1 CALPOS  111 ;");
    EXPECT_EQ(log[1], "LA1  111  -197 ;");
    EXPECT_EQ(log[2], "LA1  111  -397 ;");
    EXPECT_EQ(log[3], "CV1 RUNPOS  111 ;");
    // Two moves in each of 3 cycles; the sticking valve does not lower this number, only its own
    // count of RUNPOS.
    EXPECT_EQ(sim.state(0).valveMoves, 6);
}

TEST_F(ValveTest, ShiftTestWithNamedScannersAndNoCycles) {
    StartSticky();
    // Two cycles that move unit 111, with the positions of scanners 1 and 9 read from unit 111 as
    // well.
    ShiftTest("SHIFT-TEST 2 111 111 1 9");
    EXPECT_NE(console.Text().find("\r\n Scanner 1 shift counts =  2 2 O.K. \r\n"), std::string::npos);
    // Scanner 9 never gives a position: its refusals are not counted as CALPOS.
    EXPECT_NE(console.Text().find(" Scanner 9 shift counts =  0 0 ************ \r\n"), std::string::npos);

    // Empties the log of the first run, so that the check below sees only what the run with 0
    // cycles sends.
    sim.clearLog();
    ShiftTest("SHIFT-TEST 0 111");
    EXPECT_TRUE(sim.commandLog(0).empty());
    EXPECT_EQ(console.Text(),
              "\r\n SHIFT TEST NOW RUNNING \r\n\r\n"
              " Scanner 1 shift counts =  0 0 O.K. \r\n"
              " Scanner 3 shift counts =  0 0 O.K. \r\n"
              "Shift Test Completed\r\n\r\n");
}

TEST_F(ValveTest, ARefusedMoveCountsNothing) {
    StartSticky();
    // The scripted refusal answers the first command, the move to CALPOS; the move to RUNPOS is
    // answered as usual. Valve 1 rests in CALPOS all the while, so reading it after the refusal
    // would have counted 1 where 0 is expected.
    sim.scriptReply(0, {sim::Action::send(sim::MakeRefusal(0, "Valve drive fault"))});
    ShiftTest("SHIFT-TEST 1 111");
    const std::string t = console.Text();
    EXPECT_NE(t.find(" CV1 CALPOS  111 ; refused : Valve drive fault\r\n"), std::string::npos) << t;
    EXPECT_NE(t.find(" Scanner 1 shift counts =  0 1 ************ \r\n"), std::string::npos) << t;
}

TEST_F(ValveTest, ReadValvePositionReportsOneOrEveryPresentScanner) {
    sim::UnitConfig a = Unit(111, {0, 16, 16, 0, 0, 0, 0, 0, 0});
    sim::UnitConfig b = Unit(112, {0, 0, 16, 0, 0, 0, 0, 0, 0});
    Start({a, b}, kValveRoutes);
    Device(1, 1, 111, 1);
    Device(2, 1, 112, 2);
    Device(3, 1, 250, 3);  // outside 101 to 199: not asked
    Connect(1, 0);
    Connect(2, 1);
    ScanMirror.ScannerTable[1] = 16;
    ScanMirror.ScannerTable[2] = 16;
    ScanMirror.ScannerTable[8 + 2] = 16;
    // Marks scanner 1 of row 3 as present, so only its unit number, 250, keeps it out of the
    // report.
    ScanMirror.ScannerTable[16 + 1] = 16;
    // Puts one valve in RUNPOS so that the reports differ and a mix-up of scanners would show.
    sim.setValve(0, 2, 1);
    ReadValvePosition("READ-VALVE-POS 111 2");
    EXPECT_EQ(console.Text(), "For : crs = 111, scanner = 2, Valve is in  RUNPOS \r\n");
    // Reports are appended to the console, so the first one is cleared away before the second is
    // compared.
    console.SetText("");
    ReadValvePosition("RD-VALVE-POS 0");
    // The order is by device row and then by scanner, and the absent scanner 1 of unit 112 gets no
    // line.
    EXPECT_EQ(Lines(), (std::vector<std::string>{
                           "For : crs = 111, scanner = 1, Valve is in  CALPOS ",
                           "For : crs = 111, scanner = 2, Valve is in  RUNPOS ",
                           "For : crs = 112, scanner = 2, Valve is in  CALPOS ",
                       }));
}

}  // namespace
}  // namespace trelwin
