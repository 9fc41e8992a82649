// The OP readouts: parsers, expectations, column texts, and the readouts of
// real replies from the simulated unit, on the console and in lastcal.dat.
#include "trelwin/link/cal_readouts.h"

#include "platform/system/clock.h"
#include "trelwin/link/text_log.h"
#include "trelwin/link/units_test_support.h"

#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <vector>

namespace trelwin {
namespace {

using testing_support::PacedClock;
using testing_support::UnitsFixture;

// One OP line with the argument words it must leave in CalReadouts; dash is the place of the minus
// sign within the port word, counted from 1, and 0 when that word has none.
struct RangeCase {
    const char* line;
    int16_t crs, set, first, last, dash;
};

class OpParseTest : public ::testing::TestWithParam<RangeCase> {
protected:
    // CalReadouts is one global that keeps its words until the next OP line, so it is reset on
    // both sides of a case; a port list left by another test would change the default range.
    void SetUp() override { CalReadouts.reset(); }
    void TearDown() override { CalReadouts.reset(); }
};

TEST_P(OpParseTest, TakesUnitSetAndPortRange) {
    const RangeCase& c = GetParam();
    std::string line = c.line;
    ParseOpArgs(line);
    EXPECT_EQ(line, c.line);  // the caller's line is left as it was
    EXPECT_EQ(CalReadouts.OpCrs, c.crs);
    EXPECT_EQ(CalReadouts.OpSet, c.set);
    EXPECT_EQ(CalReadouts.OpFirstPort, c.first);
    EXPECT_EQ(CalReadouts.OpLastPort, c.last);
    EXPECT_EQ(CalReadouts.OpDashPos, c.dash);
}

// Without a dash one port is both ends, and a single port that reads as 0, whether typed or from
// text such as ABC, becomes 101. A leading dash is still a range: "-5" has its dash at place 1 and
// nothing before it, so it runs from 0 to 5 and the 101 rule does not apply. With no port word and
// an empty ScanPortList the range is 1 to 512.
INSTANTIATE_TEST_SUITE_P(Lines, OpParseTest,
                         ::testing::Values(RangeCase{"OP1 111 1 1-16", 111, 1, 1, 16, 2},
                                           RangeCase{"op2 112 2 5-9;", 112, 2, 5, 9, 2},
                                           RangeCase{"OP1 111 1 7", 111, 1, 7, 7, 0},
                                           RangeCase{"OP1 111 1 0", 111, 1, 101, 101, 0},
                                           RangeCase{"OP1 111 1 ABC", 111, 1, 101, 101, 0},
                                           RangeCase{"OP1 111 1", 111, 1, 1, 512, 0},
                                           RangeCase{"OP1 111 1 -5", 111, 1, 0, 5, 1}));

// With ports in the list, a line without a range takes the first and the last listed port: 3, 4, 9
// with a count of 3 give 3 to 9. The list is filled from index 1, as index 0 is not a port.
TEST(OpParse, DefaultRangeComesFromTheScanPortList) {
    CalReadouts.reset();
    CalReadouts.ScanPortList[1] = 3;
    CalReadouts.ScanPortList[2] = 4;
    CalReadouts.ScanPortList[3] = 9;
    CalReadouts.ScanPortCount = 3;
    ParseOpArgs("OP3 111 4");
    EXPECT_EQ(CalReadouts.OpFirstPort, 3);
    EXPECT_EQ(CalReadouts.OpLastPort, 9);
    // The words after the unit number do not disturb OP4: 113 is taken and "2 3" is ignored.
    ParseOpCrs("OP4 113 2 3");
    EXPECT_EQ(CalReadouts.OpCrs, 113);
    CalReadouts.reset();
}

// Values the line does not give become 0 and those after the fifth are dropped; index 0 of the
// array stays 0 throughout, as the values start at index 1.
TEST(OpExpected, OnSetsToleranceAndFiveValuesOffClearsThem) {
    CalReadouts.reset();
    set_OP1_Expected_Output("expected-op1-output on 0.05 1 2");
    EXPECT_TRUE(CalReadouts.Op1ExpectedEnabled);
    EXPECT_FLOAT_EQ(CalReadouts.Op1Tolerance, 0.05f);
    EXPECT_EQ(CalReadouts.Op1Expected, (std::array<float, 6>{0, 1, 2, 0, 0, 0}));
    // A second ON replaces the whole set, so nothing of the earlier 1 and 2 remains, and the
    // trailing 9 finds no place.
    set_OP1_Expected_Output("EXPECTED-OP1-OUTPUT ON 0.01 5 5 5 5 5 9");
    EXPECT_EQ(CalReadouts.Op1Expected, (std::array<float, 6>{0, 5, 5, 5, 5, 5}));
    set_OP1_Expected_Output("EXPECTED-OP1-OUTPUT OFF");
    EXPECT_FALSE(CalReadouts.Op1ExpectedEnabled);
    EXPECT_EQ(CalReadouts.Op1Tolerance, 0.0f);
    EXPECT_EQ(CalReadouts.Op1Expected, (std::array<float, 6>{}));
    // The word must be ON exactly; a longer word that merely begins with it does not switch the
    // check on.
    set_OP1_Expected_Output("EXPECTED-OP1-OUTPUT ONX 1 2");
    EXPECT_FALSE(CalReadouts.Op1ExpectedEnabled);
}

TEST(OpColumns, MinusSitsNextToTheDigitsAndBlanksFillTheWidth) {
    // The pattern's own blanks count towards the width: " -1.500000 " is 11 characters, so two
    // more blanks bring it to 13. Unused # places print nothing, which is why the sign touches the
    // digits.
    EXPECT_EQ(ColumnText(-1.5f, " ###0.000000 ", 13), " -1.500000   ");
    EXPECT_EQ(ColumnText(2.0f, " ###0.000000 ", 13), " 2.000000    ");
    EXPECT_EQ(ColumnText(5.01f, " ####0.000000 ", 15), " 5.010000      ");
    // The text is 14 characters against a width of 5 and has five digits before the point where
    // the pattern has four places; neither cuts it, so such a value shifts the columns rather than
    // losing digits.
    EXPECT_EQ(ColumnText(12345.5f, " ###0.000000 ", 5), " 12345.500000 ");  // longer stays whole
    EXPECT_EQ(ColumnText(3.0f, " ###0 ", 7), " 3     ");
}

// Readouts of replies the simulated unit sends for the OP line.
class ReadoutTest : public UnitsFixture {
protected:
    void SetUp() override {
        UnitsFixture::SetUp();
        CalReadouts.reset();
        Packets.reset();
        // The trailing slash is needed because LastCalPath puts the file name straight after
        // BasePath.
        base = scratch.path() + "/";
        SystemSetup.BasePath = base;
    }
    void TearDown() override {
        CalReadouts.reset();
        UnitsFixture::TearDown();
    }
    // The address is set here whatever the configuration says, so the OP lines of these tests must
    // name unit 111.
    void StartUnit(sim::UnitConfig c) {
        c.address = 111;
        Start({c}, std::string(testing_support::kAllRoutes) + "OP1 1\r\nOP2 1\r\nOP3 1\r\nOP4 1\r\nOP6 1\r\nOP7 1\r\n");
        Device(1, 1, 111, 1);
        Connect(1, 0);
    }
    // What the dispatcher does for an OP line: parse, send, read, decode, read out.
    void Run(const std::string& text, void (*parse)(const std::string&), void (*show)()) {
        std::string line = text;
        // The parser comes before the readout because the readout takes its unit and port range
        // from CalReadouts, not from the line. OP5, OP6 and OP7 have no parser here and pass null.
        if (parse) parse(line);
        SendSocketCmd(line, 1);
        GetSocketResponse(1);
        DecodePacket();
        // The readout gets no arguments: it works on what DecodePacket has just left in Packets.
        show();
    }
    // Read in binary so that the CR LF pairs can be compared as written. A file that does not
    // exist gives an empty string, which the tests of readouts that do not write it rely on.
    std::string LastCal() const {
        std::ifstream f(base + kLastCalFile, std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }

    testsupport::ScratchDir scratch;
    std::string base;
};

// The reply has three values per port and the remaining two of the five columns print as 0. Each
// column takes 14 characters including its leading blank, and the stars of the expectation check
// follow the last one.
const std::string kOp1Line1 =
    "volts:  111 1 1 5.020000      5.000000      5.000000      0.000000      0.000000      ****** ";
const std::string kOp1Line2 =
    "volts:  111 1 2 5.000000      4.995000      5.010000      0.000000      0.000000     ";

TEST_F(ReadoutTest, Op1PrintsFiveColumnsFlagsOffExpectationAndAppendsToLastCal) {
    sim::UnitConfig c;
    // Three rows are offered for a range of two ports, so the row of ones must not show up.
    c.opTables[1] = {{5.02, 5.0, 5.0}, {5.0, 4.995, 5.01}, {1, 1, 1}};
    StartUnit(c);
    PacedClock clock;
    sys::ScopedClock scoped(clock);
    console.SetText("before\r\n");
    // With 5 expected and 0.011 allowed, port 1 is flagged for 5.02, which is 0.02 off, while port
    // 2 passes with 4.995 and 5.01, at most 0.01 off. Columns 4 and 5 print 0 against an expected
    // 5 and still do not flag port 2, so only columns the reply carries are compared.
    set_OP1_Expected_Output("EXPECTED-OP1-OUTPUT ON 0.011 5 5 5 5 5");
    Run("OP1 111 1 1-2", ParseOpArgs, Read_OP1_data);
    EXPECT_EQ(sim.commandLog(0).back(), "OP1 111 1 1-2 ;");
    EXPECT_EQ(console.Text(), "before\r\n" + kOp1Line1 + "\r\n" + kOp1Line2 + "\r\n");
    // OpPort is the running port of the readout and keeps the value that ended it: the range 1 to
    // 2 leaves 3.
    EXPECT_EQ(CalReadouts.OpPort, 3);  // one past the range
    const std::string file = LastCal();
    // The heading is compared up to the minutes; the two digits of the seconds are stepped over by
    // the + 2 below, so the test does not depend on how far the paced clock has moved.
    const std::string head = "\r\n Calibration Data RETREIVED on: Date 01-01-2026 @ Time 12:00:";
    ASSERT_EQ(file.substr(0, head.size()), head) << file;
    EXPECT_EQ(file.substr(head.size() + 2), "\r\n\r\n" + kOp1Line1 + "\r\n" + kOp1Line2 + "\r\n");
}

TEST_F(ReadoutTest, Op2PrintsSd4LinesKeepsCalDataAndSkipsPortsBeyondTheRows) {
    sim::UnitConfig c;  // the unit's own OP2 table: 8 rows of 4 values, r + c/100
    StartUnit(c);
    PacedClock clock;
    sys::ScopedClock scoped(clock);
    Run("OP2 111 2 1-16", ParseOpArgs, Read_OP2_data);
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 8u);
    // Lines are counted from 0, so index 4 is port 5, whose values run from 5.01 to 5.04.
    EXPECT_EQ(lines[4], "SD4  111   2   5 5.010000       5.020000       5.030000       5.040000      ");
    EXPECT_EQ(CalReadouts.CalData(5, 3), 5.03f);
    EXPECT_EQ(CalReadouts.CalData(8, 4), 8.04f);
    // The range is walked to its end even though ports 9 to 16 have no row and print nothing.
    EXPECT_EQ(CalReadouts.OpPort, 17);
    const std::string file = LastCal();
    EXPECT_NE(file.find(" @ Time 12:00:"), std::string::npos);
    // The counts in the file are those of the reply, 8 by 4, not the 16 ports asked for.
    EXPECT_NE(file.find("\r\n\r\n n-rows =  8 n-cols =  4\r\n\r\nSD4  111   2   1 1.010000 "), std::string::npos) << file;
    EXPECT_NE(file.find(lines[7] + "\r\n"), std::string::npos);

    // A range shorter than the reply prints only its own ports.
    console.SetText("");
    Run("OP3 111 2 3-4", ParseOpArgs, Read_OP2_data);
    ASSERT_EQ(Lines().size(), 2u);
    // The port number is printed, not the place in the range: the second line of 3-4 is port 4.
    EXPECT_EQ(Lines()[1].substr(0, 16), "SD4  111   2   4");
}

// No unit is involved: the reply is laid into Packets by hand. A header with 0 rows and 100
// columns is read as 512 rows of 23 columns, and the printed counts show the translated numbers.
TEST(OpReadout, RowsZeroAndHundredColumnsMeanTheFullTable) {
    CalReadouts.reset();
    Packets.reset();
    MemoryConsole console;
    SetConsole(&console);
    testsupport::ScratchDir scratch;
    const std::string base = scratch.path() + "/";
    SystemSetup.BasePath = base;
    // Header[2] tells the kind of reply, and 33 passes as a table here; Header[5] carries the rows
    // and Header[6] the columns.
    Packets.Header[2] = 33;
    Packets.Header[5] = 0;
    Packets.Header[6] = 100;
    // The values lie port after port, from index 1. Port 1 has 1 to 23, port 2 begins with 24, and
    // column 23 of port 3 is 3 * 23 = 69. Only the three ports asked for need values, though
    // ValueCount must match the full 512 by 23.
    for (int i = 1; i <= 23 * 3; ++i) Packets.PacketData[static_cast<std::size_t>(i)] = static_cast<float>(i);
    Packets.ValueCount = 512 * 23;
    ParseOpArgs("OP2 111 1 1-3");
    Read_OP2_data();
    const std::string t = console.Text();
    EXPECT_NE(t.find(" 23.000000     \r\nSD4  111   1   2 24.000000 "), std::string::npos) << t;
    EXPECT_EQ(CalReadouts.CalData(3, 23), 69.0f);
    std::ifstream f(base + kLastCalFile, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    EXPECT_NE(s.str().find(" n-rows =  512 n-cols =  23\r\n"), std::string::npos);
    // The console is a local object, so the global pointer to it has to be taken back before the
    // test returns.
    SetConsole(nullptr);
    Packets.reset();
    SystemSetup.reset();
}

TEST(OpReadout, ATableBeyondTheReadoutIsRefused) {
    CalReadouts.reset();
    Packets.reset();
    MemoryConsole console;
    SetConsole(&console);
    Packets.Header[2] = 33;
    Packets.Header[5] = 4;
    // One column more than CalDataTable can hold. No values are supplied, as the shape in the
    // header alone decides the refusal.
    Packets.Header[6] = 31;
    ParseOpArgs("OP2 111 1 1-3");
    Read_OP2_data();
    EXPECT_EQ(console.Text(), " OP2 readout : a table of 4 rows and 31 columns is beyond what the readout holds\r\n");
    SetConsole(nullptr);
    Packets.reset();
}

TEST_F(ReadoutTest, Op4PrintsFiveColumnsWithZerosAfterTheValues) {
    sim::UnitConfig c;
    c.opTables[4] = {{-1.5, 2.0}};
    StartUnit(c);
    console.SetText("x\r\n");
    Run("OP4 111", ParseOpCrs, Read_OP4_data);
    const std::string line =
        "CAL Pressures  111 :  -1.500000    2.000000     0.000000     0.000000     0.000000    ";
    EXPECT_EQ(console.Text(), "x\r\n" + line + "\r\n");
    const std::string file = LastCal();
    // No fixed clock is set here, so only the text before the date, the " at " and the end of the
    // file can be compared.
    EXPECT_EQ(file.substr(0, 30), "\r\n Cal Pressures RETRIEVED on ");
    EXPECT_NE(file.find(" at "), std::string::npos);
    // The 4 characters besides the line are the CR LF before it and the one after it.
    EXPECT_EQ(file.substr(file.size() - line.size() - 4), "\r\n" + line + "\r\n");
}

TEST_F(ReadoutTest, Op7AndOp6ReplaceTheConsoleWithOneBlockPerColumn) {
    sim::UnitConfig c;
    // The table is given by rows but printed by columns: column 1 shows 1 and 2, column 2 shows 10
    // and 20.
    c.opTables[6] = {{1.0, 10.0}, {2.0, 20.0}};
    StartUnit(c);  // OP7: the unit's own 4 by 1 table, 100 r + 0.125
    console.SetText("earlier text\r\n");
    Run("OP7 111", nullptr, Read_OP7_data);
    EXPECT_EQ(console.Text(),
              " OP7 PCU S-100_table -- rows and cols =  4    1\r\n"
              " Column  1\r\n"
              " 1        100.125000000000     \r\n"
              " 2        200.125000000000     \r\n"
              " 3        300.125000000000     \r\n"
              " 4        400.125000000000     \r\n");
    // Each of these readouts starts by emptying the console, so the OP7 block is gone once OP6 has
    // printed. OP6 also puts an empty line after each column heading, which OP7 does not.
    Run("OP6 111", nullptr, Read_OP6_data);
    EXPECT_EQ(console.Text(),
              " OP6 PCU Coefficients -- rows and cols =  2    2\r\n"
              " Column  1\r\n\r\n"
              " 1        1.000000000000       \r\n"
              " 2        2.000000000000       \r\n"
              " Column  2\r\n\r\n"
              " 1        10.000000000000      \r\n"
              " 2        20.000000000000      \r\n");
    EXPECT_FALSE(std::filesystem::exists(base + kLastCalFile));
}

// A table shape its reply cannot fill is refused before anything is shown:
// one row too long for a packet goes as 0 rows of all its columns.
TEST_F(ReadoutTest, Op7AndOp6RefuseAShapeTheirReplyCannotFill) {
    sim::UnitConfig c;
    c.opTables[7] = {std::vector<double>(16384, 1.5)};
    c.opTables[6] = {std::vector<double>(3000, 2.5)};
    StartUnit(c);
    console.SetText("earlier text\r\n");
    Run("OP7 111", nullptr, Read_OP7_data);
    // The earlier text is still there, so the shape is checked before the console is emptied; the
    // other order would wipe it for a table that is then refused.
    EXPECT_EQ(console.Text(),
              "earlier text\r\n OP7 readout : a table of 0 rows and 16384 columns whose reply carries 0 values is refused\r\n");
    console.SetText("");
    Run("OP6 111", nullptr, Read_OP6_data);
    EXPECT_EQ(console.Text(), " OP6 readout : a table of 0 rows and 3000 columns whose reply carries 0 values is refused\r\n");
}

TEST_F(ReadoutTest, Op5ReplacesTheConsoleWithTheTable) {
    sim::UnitConfig c;
    // With this setting the simulated unit answers with two rows, 101 and 102. OP5 prints them as
    // whole numbers without a row number in front.
    c.scanners[1] = 2;
    StartUnit(c);
    console.SetText("earlier text\r\n");
    Run("OP5 111", nullptr, Read_OP5_data);
    EXPECT_EQ(console.Text(), " OP5 output -- rows and cols =  2    1\r\n Column  1\r\n 101\r\n 102\r\n");
}

TEST_F(ReadoutTest, AnErrorReplyIsNotPrintedNorWrittenToLastCal) {
    StartUnit({});
    // The scripted refusal takes the place of the unit's own answer to the next command. Its text
    // is passed on to the console line after the reply type.
    sim.scriptReply(0, {sim::Action::send(sim::MakeRefusal(131, "Bad set"))});
    Run("OP1 111 9 1-4", ParseOpArgs, Read_OP1_data);
    EXPECT_EQ(console.Text(), " OP1 readout : the reply is not a table (type 128) Bad set\r\n");
    EXPECT_FALSE(std::filesystem::exists(base + kLastCalFile));
    // A reply of another kind (a command-complete) is not a table either.
    sim.scriptReply(0, {sim::Action::send(sim::MakeTextReply(sim::kTypeComplete, 0, ""))});
    console.SetText("");
    Run("OP4 111", ParseOpCrs, Read_OP4_data);
    // A reply that carries no text ends the line right after its type, without a trailing blank.
    EXPECT_EQ(console.Text(), " OP4 readout : the reply is not a table (type 4)\r\n");
    EXPECT_FALSE(std::filesystem::exists(base + kLastCalFile));
}

// A value of a unit's table that is not a number is marked as such, the same
// way in every readout, with a blank on both sides: it never runs into the
// port number or the column before it.
struct NotANumberCase {
    const char* line;
    void (*parse)(const std::string&);
    void (*show)();
    // Index into the unit's opTables, the same as the number of the OP command on the line.
    int table;
    std::vector<std::vector<double>> rows;
    std::vector<std::string> shown;  // on the console (and in lastcal.dat when the readout writes it)
    bool lastCal;
};

// ReadoutTest is already a fixture, so the parameter comes in through WithParamInterface;
// TestWithParam would bring a second fixture base.
class ReadoutNotANumber : public ReadoutTest, public ::testing::WithParamInterface<NotANumberCase> {};

TEST_P(ReadoutNotANumber, IsMarkedApartFromItsNeighbours) {
    const NotANumberCase& c = GetParam();
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInf = std::numeric_limits<double>::infinity();
    sim::UnitConfig u;
    u.op1InFloats = true;
    u.opTables[static_cast<std::size_t>(c.table)] = c.rows;
    // The marker numbers are swapped before StartUnit, because the unit is given its tables there;
    // a later change to u would not reach it.
    for (auto& row : u.opTables[static_cast<std::size_t>(c.table)])
        for (double& v : row) v = v == 7001 ? kNaN : v == 7002 ? kInf : v == -7002 ? -kInf : v;
    StartUnit(u);
    PacedClock clock;
    sys::ScopedClock scoped(clock);
    // The finite values sent for OP1 are 1, inside the tolerance, so its stars can only come from
    // a value that is not a number. A comparison with NaN is false either way, so a plain test for
    // a difference above 0.5 would let port 101 pass; the expected text demands the stars there.
    // The other readouts do not show the check.
    set_OP1_Expected_Output("EXPECTED-OP1-OUTPUT ON 0.5 1 1 1 1 1");
    console.SetText("");
    Run(c.line, c.parse, c.show);
    const std::string text = console.Text(), file = LastCal();
    for (const std::string& part : c.shown) {
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
        if (c.lastCal) {
            EXPECT_NE(file.find(part), std::string::npos) << part << "\n" << file;
        }
    }
    // Every occurrence of a mark is examined, not just the expected ones. For a readout that
    // writes no file that text is empty and the loops find nothing.
    for (const std::string& t : {text, file}) {
        for (const char* mark : {"NaN", "+Inf", "-Inf"})
            for (std::size_t at = t.find(mark); at != std::string::npos; at = t.find(mark, at + 1)) {
                EXPECT_TRUE(at > 0 && t[at - 1] == ' ') << mark << " runs into what is before it:\n" << t;
                const std::size_t end = at + std::string(mark).size();
                // A mark may also be followed by a line end, as in OP5, where the value is the
                // whole line after its blank.
                EXPECT_TRUE(end == t.size() || t[end] == ' ' || t[end] == '\r') << t;
            }
        // The search minds case, so it finds the lower-case words the standard library prints for
        // such values but not the marks themselves.
        EXPECT_EQ(t.find("nan"), std::string::npos) << t;
        EXPECT_EQ(t.find("inf"), std::string::npos) << t;
    }
}

// 7001 stands for NaN, 7002 for +Inf, -7002 for -Inf.
INSTANTIATE_TEST_SUITE_P(
    Readouts, ReadoutNotANumber,
    ::testing::Values(
        NotANumberCase{"OP1 111 1 101-102", ParseOpArgs, Read_OP1_data, 1, {{1, 7001, 1}, {-7002, 1, 7002}},
                       {"volts:  111 1 101 1.000000      NaN           1.000000", "volts:  111 1 102 -Inf          1.000000      +Inf ",
                        " ****** \r\nvolts:  111 1 102", "+Inf          0.000000      0.000000      ****** "},
                       true},
        NotANumberCase{"OP2 111 1 101-101", ParseOpArgs, Read_OP2_data, 2, {{1.5, 7001, -7002}},
                       {"SD4  111   1   101 1.500000       NaN            -Inf          \r\n"}, true},
        NotANumberCase{"OP4 111", ParseOpCrs, Read_OP4_data, 4, {{-7002, 7001}},
                       {"CAL Pressures  111 :  -Inf         NaN          0.000000"}, true},
        NotANumberCase{"OP6 111", nullptr, Read_OP6_data, 6, {{7001}, {7002}},
                       {" 1      NaN                    \r\n 2      +Inf                   \r\n"}, false},
        NotANumberCase{"OP7 111", nullptr, Read_OP7_data, 7, {{-7002}}, {" 1      -Inf                   \r\n"}, false},
        NotANumberCase{"OP5 111", nullptr, Read_OP5_data, 5, {{101}, {7001}}, {" Column  1\r\n 101\r\n NaN\r\n"},
                       false}));

TEST_F(ReadoutTest, WithLoggingOnTheSessionLogGetsTheLines) {
    StartUnit({});
    const std::string log = base + "session.log";
    TextLogs.SessionLog = std::make_shared<TextLogFile>();
    TextLogs.SessionLog->OpenFile(log, false);
    // An open session log is not enough: this switch has to be on as well.
    TextLogs.LogEnabled = true;
    Run("OP7 111", nullptr, Read_OP7_data);
    Run("OP4 111", ParseOpCrs, Read_OP4_data);
    // The log is let go before the file is read back, and logging does not carry on into later
    // tests.
    TextLogs.reset();
    std::ifstream f(log, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    // The log grows with each readout while OP7 replaces the console text. The empty line before
    // the pressures appears in the log only; the console shows none there.
    EXPECT_EQ(s.str(),
              " OP7 PCU S-100_table -- rows and cols =  4    1\r\n"
              " Column  1\r\n"
              " 1        100.125000000000     \r\n"
              " 2        200.125000000000     \r\n"
              " 3        300.125000000000     \r\n"
              " 4        400.125000000000     \r\n"
              "\r\n"
              "CAL Pressures  111 :  0.000000     2.500000     5.000000     7.500000     10.000000   \r\n");
}

}  // namespace
}  // namespace trelwin
