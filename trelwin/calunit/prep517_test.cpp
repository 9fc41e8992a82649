/*
 * These tests run the set-up program from start to finish against a simulated unit and a scripted
 * operator. A test describes the modules and calls StartPcu, queues the operator's answers in op
 * in the order the program will ask for them, then clicks PREP_517. What came of it is read from
 * the commands the simulated unit logged, the files under base, the console text and the FormBusy
 * flag. The answers form one plain queue, so a question added, dropped or repeated by the program
 * shifts the answers behind it, and ranOut tells that the queue was too short.
 */
#include "testing/reply_timeouts.h"
#include "trelwin/calunit/prep517.h"

#include "trelwin/calunit/calunit_test_support.h"
#include "trelwin/calunit/setup_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <tuple>

namespace trelwin::calunit {
namespace {

using namespace testing_support;

// Opening queues seven answers and UnitAnswers five, so with one unit the first question a test
// answers by itself is op->prompts[12]. A refused answer is asked again and uses up one more entry
// of the queue, which is why tests with unfit answers spell out the repeats.
class Prep517_ : public CalUnitFixture {
protected:
    // Questions 1 to 7 for one unit, with the ambient values of the example.
    void Opening(const char* count = "1") { *op << "" << "" << "" << "45" << "22.5" << "14.7" << count; }
    // Questions 8 to 12 of a unit.
    void UnitAnswers(const char* serial, const char* fullScale, const char* file, const char* crs) {
        *op << serial << fullScale << file << "ORD-77" << crs;
    }
    // Counts commands that start with the prefix: rfind with position 0 can match at the start
    // alone. The end of the prefix decides how wide the net is. "LA3  111 1 \r" takes that one
    // command, while "LA3  111 -" takes every read of a negative number, "LA3  111 -54 " among
    // them.
    std::size_t Count(const std::string& prefix) const {
        const auto log = Log();
        return static_cast<std::size_t>(
            std::count_if(log.begin(), log.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
    }
};

// The answers after the opening go to prompts 12 to 15: "a" to the choice, "1" to the 1 - 2
// question, "JD" to the technician question and "N" to the warm-up question. The small "a" is
// taken as readily as the capital one used further down.
TEST_F(Prep517_, AOneQuartzRunSendsTheExactCommandsAndWritesTheSetupFile) {
    sim::PcuConfig pcu;
    pcu.modules = {Module(111, "PCU version 2.40", 0)};
    StartPcu(pcu);
    Opening();
    UnitAnswers("12345", "100", "DATA1", "111");
    *op << "a" << "1" << "JD" << "N";
    Click("PREP_517");
    EXPECT_FALSE(op->ranOut) << op->prompts.back();
    EXPECT_EQ(LogText(Log()), Golden("prep517_one_quartz.log"));
    EXPECT_EQ(WithoutBase(File("SETUP111.DAT")), Golden("SETUP111.DAT"));
    // The "N" at the warm-up question makes the program write this file itself, with the present
    // time, which the fixture holds at 12:00:00. The blank before the dot belongs to the name,
    // because the serial number is kept with a trailing blank.
    EXPECT_EQ(File("W12345 .DAT"), "12:00:00    01-01-2026\r\n");
    const std::string backUp = File("P12345 .COF");
    const std::string head = "01-01-2026    12:00:00\r\n serial number = 12345 \r\n PC3  111 1   1.5;\r\n";
    EXPECT_EQ(backUp.substr(0, head.size()), head);
    // The simulated coefficients here hold their own number plus a half, 1.5 for number 1 and 28.5
    // for number 28. Finding the 28th, the last one read for a quartz unit, shows that the back-up
    // was not cut short.
    EXPECT_NE(backUp.find(" PC3  111 28   28.5;\r\n"), std::string::npos);
    EXPECT_EQ(window->ConsoleText(), " PREP517:  That's all, folks.\r\n");
    EXPECT_EQ(window->UnitCount, 1);
    // A run that comes to its end leaves FormBusy set; -99 or EXIT is what clears it and takes the
    // window away.
    EXPECT_TRUE(Launchers.FormBusy);
    EXPECT_EQ(op->prompts[12], "  Which do you wish to do? ");
    EXPECT_EQ(op->prompts[13], " Enter 1 - 2: ");
    EXPECT_EQ(op->prompts[15], " Is Warm Up Time of this PCU / Tarvix Complete ( Y or N )?");
}

// The fourth question is the first to get -99 here, before any unit has been described. The run
// must then leave no trace: no command, no set-up file, and a closed window.
TEST_F(Prep517_, MinusNinetyNineAtTheHumidityWritesAndSendsNothing) {
    sim::PcuConfig pcu;
    pcu.modules = {Module(111, "PCU version 2.40", 0)};
    StartPcu(pcu);
    *op << "" << "" << "" << "-99";
    Click("PREP_517");
    EXPECT_EQ(op->prompts.back(), "What is the current humidity ? ");
    EXPECT_FALSE(op->ranOut);
    EXPECT_TRUE(Log().empty());
    EXPECT_FALSE(Exists("SETUP111.DAT"));
    EXPECT_FALSE(Launchers.FormBusy);
    EXPECT_FALSE(window->isVisible());
}

// Most fit answers here follow one or more unfit ones, and the sequence of prompts shows which
// were refused. The run is stopped at the technician question, after the set has been filled but
// before a unit is spoken to.
TEST_F(Prep517_, UnfitAnswersAreRefusedAndAskedAgain) {
    sim::PcuConfig pcu;
    pcu.modules = {Module(113, "PCU version 2.40", 0)};
    StartPcu(pcu);
    Opening("5");
    *op << "0" << "1";
    *op << "12 345" << "../12345" << "12345" << "100000" << "100" << "../DATA" << "D 1" << "DATA1" << "ORD";
    *op << "119" << "113" << "x" << "M" << "9" << "1" << "3" << "2";
    // Stopped at the technician question.
    *op << "-99";
    Click("PREP_517");
    const std::string& console = window->ConsoleText();
    (void)console;
    // The list starts at the seventh question, as the first six are answered once. The unit count
    // appears three times for 5, 0 and 1, the serial number three times for "12 345", "../12345"
    // and "12345", and the full scale twice for 100000 and 100. A question asked once too often or
    // too seldom moves the rest of the list.
    const std::vector<std::string> expected = {
        " How many PCUs (or Tarvix) are being calibrated ?", " How many PCUs (or Tarvix) are being calibrated ?",
        " How many PCUs (or Tarvix) are being calibrated ?", "  What is the serial number of PCU #  1",
        "  What is the serial number of PCU #  1", "  What is the serial number of PCU #  1",
        "  Full scale pressure = ", "  Full scale pressure = ", "  File name for the cal data? ",
        "  File name for the cal data? ", "  File name for the cal data? ", "  What is the Order Number for this PCU? ",
        "What is the CRS address of this PCU ? ", "What is the CRS address of this PCU ? ",
        "  Which do you wish to do? ", "  Which do you wish to do? ", " Enter 1 - 6: ", " Enter 1 - 6: ",
        " Enter 1 - 2: ", " Enter 1 - 2: ", "Please enter your ID code ( up to 20 characters ) "};
    ASSERT_GE(op->prompts.size(), 6u + expected.size());
    EXPECT_EQ(std::vector<std::string>(op->prompts.begin() + 6, op->prompts.end()), expected);
    EXPECT_FALSE(op->ranOut);
    // The refusals come from the answers alone, so no command may have gone to the unit by now.
    EXPECT_TRUE(Log().empty());
    // Units are counted from 1 in the set. Serial number and data file are stored with a trailing
    // blank, and the file names built from them carry it along.
    EXPECT_EQ(window->Setup().units[1].serial, "12345 ");
    EXPECT_EQ(window->Setup().units[1].dataFile, base + "DATA1 ");
    EXPECT_EQ(window->Setup().units[1].mode, 2);
}

// Two runs, one for a serial number with a blank and one for an address used twice.
TEST_F(Prep517_, RefusalsNameTheirReason) {
    sim::PcuConfig pcu;
    pcu.modules = {Module(113, "PCU version 2.40", 0)};
    StartPcu(pcu);
    Opening("2");
    std::vector<std::string> shown;
    // Takes a copy of the console at each question. A refusal must be readable when its question
    // is put again, and the console at the end of the run might no longer hold it.
    op->onQuestion = [&](const std::string&) { shown.push_back(window->ConsoleText()); };
    UnitAnswers("A1", "10", "F1", "113");
    *op << "M" << "1" << "1";
    *op << "12 3" << "-99";
    Click("PREP_517");
    ASSERT_GE(shown.size(), 2u);
    EXPECT_NE(shown.back().find(" Error, this serial number cannot be used: it holds a blank, a tab or a comma. "),
              std::string::npos);
    // The second unit may not take the first one's address.
    *op << "" << "" << "" << "1" << "2" << "3" << "2";
    UnitAnswers("A1", "10", "F1", "113");
    *op << "M" << "1" << "1";
    UnitAnswers("A2", "10", "F2", "113");
    *op << "-99";
    // The -99 of the first run cleared FormBusy and closed the window, so both are put back before
    // the second click.
    Launchers.FormBusy = true;
    window->show();
    Click("PREP_517");
    EXPECT_NE(shown.back().find(" Error, this CRS is already allocated. "), std::string::npos) << shown.back();
    EXPECT_FALSE(op->ranOut);
}

// The system text "SP 2.95" is too old for the program. The log ends with LA4 100 ;, so the run
// stops in the system check, before the unit is prepared. FormBusy stays set and the window stays
// open, because this is the end of a run and not an exit request.
TEST_F(Prep517_, OldSystemSoftwareAndAMissingWarmUpFileEndTheRunNotTheProgram) {
    sim::PcuConfig pcu;
    pcu.systemText = "SP 2.95";
    pcu.modules = {Module(111, "PCU version 2.40", 0)};
    StartPcu(pcu);
    Opening();
    UnitAnswers("12345", "100", "DATA1", "111");
    *op << "M" << "1" << "1" << "JD";
    Click("PREP_517");
    EXPECT_NE(window->ConsoleText().find("  This program will now stop.  Thank you."), std::string::npos);
    EXPECT_EQ(Log().back(), "LA4 100 ;");
    EXPECT_FALSE(Exists("SETUP111.DAT"));
    EXPECT_TRUE(Launchers.FormBusy);
    EXPECT_TRUE(window->isVisible());
}

// Type 5 is a Tarvix. Answering "Y" says that its warm-up is complete, so the program looks for
// the warm-up file instead of writing one. The first run finds none; the second has the same
// answers and differs by the file alone.
TEST_F(Prep517_, AWarmUpFileThatIsNotThereEndsTheRunWithItsMessage) {
    sim::PcuConfig pcu;
    StartPcu(pcu);
    Opening();
    UnitAnswers("T7", "15", "TDATA", "111");
    *op << "M" << "5" << "1" << "JD" << "Y";
    Click("PREP_517");
    EXPECT_TRUE(Log().empty());  // a Tarvix unit gets no unit command
    EXPECT_NE(window->ConsoleText().find(" BUT IT WASN'T FOUND.  YOU MUST RUN THIS "), std::string::npos);
    EXPECT_FALSE(Exists("SETUP111.DAT"));
    EXPECT_TRUE(Launchers.FormBusy);
    // With the warm-up file there, the start comes from it and the end is the time alone.
    std::ofstream(base + "WT7 .DAT", std::ios::binary) << "07:30:00    12-31-2025\r\n";
    Opening();
    UnitAnswers("T7", "15", "TDATA", "111");
    *op << "M" << "5" << "1" << "JD" << "Y";
    Click("PREP_517");
    const std::string setup = File("SETUP111.DAT");
    // A Tarvix has its own keyword, QUARTZDAT=, where the other units get PCUDAT=. Address, serial
    // number, full scale, data file, type 5 and mode 1 follow.
    EXPECT_NE(setup.find("QUARTZDAT=  111   T7  15   " + base + "TDATA     5  1\r\n"), std::string::npos);
    EXPECT_NE(setup.find("STARTTP= 07:30:00    12-31-2025\r\nTPEND= 12:00:00\r\n"), std::string::npos);
}

// After type 4 comes one question more than for quartz: "1" there gives transducer code 12, and
// the "2" behind it is the mode. "maybe" is refused at the re-zero question, "Y" accepts it, and
// "N" answers the warm-up question.
TEST_F(Prep517_, AHassUnitIsReZeroedAndItsCodeDoesNotOutliveTheRun) {
    sim::PcuConfig pcu;
    pcu.modules = {Module(111, "PCU version 2.40", 0)};
    pcu.modules[0].pressure = 0.25;
    pcu.modules[0].parameters[54] = 1.0;
    StartPcu(pcu);
    Opening();
    UnitAnswers("H1", "100", "HD", "111");
    *op << "M" << "4" << "1" << "2" << "JD" << "maybe" << "Y" << "N";
    Click("PREP_517");
    EXPECT_FALSE(op->ranOut) << op->prompts.back();
    EXPECT_NE(File("SETUP111.DAT").find("PCUDAT=  111   H1  100   " + base + "HD     4  2    12\r\n"),
              std::string::npos);
    // A positive number reads the unit live and a negative one reads what it has stored, so these
    // are 20 pressure readings and the next line is one read of stored value 54.
    EXPECT_EQ(Count("LA3  111 1 \r"), 20u);
    EXPECT_EQ(Count("LA3  111 -54 \r"), 1u);
    EXPECT_EQ(Count("LA3  111 -"), 1u + 40u);  // the stored zero and 40 coefficients
    // The new zero is the stored one less the present reading: 1.0 - 0.25 = .75, sent once as
    // parameter 51.
    EXPECT_EQ(Count("PC3  111 51  .75\r"), 1u);
    EXPECT_EQ(Count("CV0  111 4  0 ;"), 1u);
    EXPECT_DOUBLE_EQ(sim.state(0).pcu.parameters.at(111).at(51), 0.75);
    // The next run in the same window sets a quartz unit by hand: code 0.
    sim.clearLog();
    // The window keeps transducer codes from one run to the next, so without a reset the 12 of the
    // HASS unit would turn up in the quartz unit's row.
    Opening();
    UnitAnswers("Q1", "100", "QD", "111");
    *op << "M" << "1" << "1" << "JD" << "N";
    Click("PREP_517");
    EXPECT_NE(File("SETUP111.DAT").find("PCUDAT=  111   Q1  100   " + base + "QD     1  1    0\r\n"),
              std::string::npos);
    EXPECT_EQ(Count("LA3  111 -"), 28u);
}

// What a unit did not give as a reading of its own is neither sent back to it
// nor written to its back-up, and the step says what it refused; with the
// program's reply time-out and a short one.
struct NoReadingCase {
    // Becomes part of the test's name, so it must be unique and made of letters and digits.
    const char* name;
    // Changes the module before the simulation starts, on top of the good values the test has set.
    std::function<void(sim::PcuModule&)> module;
    const char* refuses;  // a command the unit refuses, or nullptr
    // How many times the new zero, parameter 51, may be sent: 0 when an input to it is missing,
    // otherwise 1.
    std::size_t reZeroes;
    // Pieces of text that must be found somewhere in the console, in no particular order.
    std::vector<std::string> said;
};

class Prep517NoReading_ : public Prep517_, public ::testing::WithParamInterface<std::tuple<NoReadingCase, uint32_t>> {};

// The unit starts as a good HASS unit with 1.0 as its stored zero and 0.25 as its reading, and the
// case then spoils one part. Coefficient 3 stays at 3.5 and must still reach the back-up, which
// shows that a bad value costs its own row and not the whole file.
TEST_P(Prep517NoReading_, IsNeitherSentNorBackedUp) {
    const NoReadingCase& c = std::get<0>(GetParam());
    sim::PcuConfig pcu;
    pcu.modules = {Module(111, "PCU version 2.40", 0)};
    pcu.modules[0].pressure = 0.25;
    pcu.modules[0].parameters[54] = 1.0;
    pcu.modules[0].parameters[3] = 3.5;
    c.module(pcu.modules[0]);
    StartPcu(pcu);
    if (c.refuses) sim.setRefuses(0, {c.refuses});
    Link.ReplyTimeoutMs = std::get<1>(GetParam());
    Opening();
    UnitAnswers("H1", "100", "HD", "111");
    *op << "M" << "4" << "1" << "2" << "JD" << "Y" << "N";
    Click("PREP_517");
    EXPECT_FALSE(op->ranOut) << op->prompts.back();
    EXPECT_EQ(Count("PC3  111 51 "), c.reZeroes);
    const std::string console = window->ConsoleText();
    for (const std::string& line : c.said) EXPECT_NE(console.find(line), std::string::npos) << line << "\n" << console;
    const std::string backUp = File("PH1 .COF");
    EXPECT_EQ(backUp.find("NaN"), std::string::npos) << backUp;
    EXPECT_EQ(backUp.find("Inf"), std::string::npos) << backUp;
    EXPECT_NE(backUp.find(" PC3  111 3   3.5;"), std::string::npos) << backUp;
}

// Three cases with two time-outs each make six tests. The first two cases each take away one of
// the two inputs of the re-zero, so nothing is sent; the third leaves both intact.
INSTANTIATE_TEST_SUITE_P(
    Cases, Prep517NoReading_,
    ::testing::Combine(
        ::testing::Values(
            NoReadingCase{"StoredZeroNotANumber", [](sim::PcuModule& m) { m.parameters[54] = std::nan(""); }, nullptr, 0,
                          {" Error, the stored zero of CRS 111 could not be read: its value is not a number (NaN).",
                           " The digital re-zero of PCU #  1 was not sent. "}},
            NoReadingCase{"ReadingRefused", [](sim::PcuModule&) {}, "LA3 111 1 ", 0,
                          {" Error, the present reading of CRS 111 could not be read: the unit refused it",
                           " The digital re-zero of PCU #  1 was not sent. "}},
            NoReadingCase{"CoefficientsNotNumbers",
                          [](sim::PcuModule& m) {
                              // Stored coefficient 1 is read with -1 and the present pressure with
                              // 1, so spoiling the coefficient does not spoil the reading, and the
                              // re-zero still goes out.
                              m.parameters[1] = std::nan("");
                              m.parameters[2] = std::numeric_limits<double>::infinity();
                          },
                          nullptr, 1,
                          {" Error, coefficient 1 of CRS 111: its value is not a number (NaN); it is not in ",
                           " Error, coefficient 2 of CRS 111: its value is not a number (+Inf); it is not in "}}),
        ::testing::Values(0u, ::testing_support::kShortReplyTimeoutMs)),
    [](const ::testing::TestParamInfo<std::tuple<NoReadingCase, uint32_t>>& i) {
        // Gives names such as ReadingRefused_Timeout0. The time-out must be in the name, or the
        // two runs of a case would collide.
        return std::string(std::get<0>(i.param).name) + "_Timeout" + std::to_string(std::get<1>(i.param));
    });

// With "A" the program finds the type itself: a quartz test value of 10 lies below 15, so the unit
// becomes type 3 without the type question being asked. The "Y" then accepts the adjustment, which
// goes on until a key is pressed.
TEST_F(Prep517_, AnAnalogMensorOffersTheAdjustmentUntilAKeyIsPressed) {
    sim::PcuConfig pcu;
    pcu.modules = {Module(111, "PCU version 2.1", 0)};
    pcu.modules[0].quartzTest = 10;  // below 15: Mensor
    pcu.modules[0].counts = 812;
    StartPcu(pcu);
    Opening();
    UnitAnswers("M1", "15", "MD", "111");
    *op << "A" << "1" << "JD" << "Y" << "N" << "N";
    Click("PREP_517");
    EXPECT_FALSE(op->ranOut) << op->prompts.back();
    EXPECT_EQ(op->keysPressed, 1);
    // The number of readings depends on when the key comes, so a lower bound is all that can be
    // checked.
    EXPECT_GE(Count("LA3  111 2 \r"), 1u);
    EXPECT_EQ(Count("OP6  111 3  ;"), 2u);
    EXPECT_NE(File("SETUP111.DAT").find("PCUDAT=  111   M1  15   " + base + "MD     3  1    0\r\n"), std::string::npos);
    // Revision 2.1: the CV0 rows of a unit below 2.175.
    EXPECT_EQ(Count("CV0  111 3  1 ;"), 2u);
    EXPECT_EQ(Count("CV0  111 5  1 ;"), 4u);
}

}  // namespace
}  // namespace trelwin::calunit
