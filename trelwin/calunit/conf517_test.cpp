/*
 * Runs the configuration program through the window's CONF_517 button against a simulated unit and
 * checks what it leaves behind. A test describes the simulated modules, starts them, puts set-up
 * files in the base folder where it needs them, queues the operator's answers and then clicks,
 * because the program asks its first question during the click. The results are read afterwards
 * from the command log, the set-up file, the console text and the FormBusy flag. The flag staying
 * true means that the calibration window was left open for another program.
 */
#include "trelwin/calunit/conf517.h"

#include "trelwin/calunit/calunit_test_support.h"
#include "trelwin/calunit/setup_files.h"

#include <gtest/gtest.h>

namespace trelwin::calunit {
namespace {

using namespace testing_support;

class Conf517_ : public CalUnitFixture {
protected:
    // A set-up file of the given units as the set-up program writes it.
    void WriteSetup(std::vector<PcuSetup> units) {
        CalibrationSetup s;
        s.unitCount = static_cast<int16_t>(units.size());
        // Unit slots count from 1, so the first unit given goes into slot 1 and slot 0 keeps its
        // defaults.
        for (std::size_t k = 0; k < units.size(); ++k) s.units[k + 1] = units[k];
        s.technicianId = "JD ";
        s.warmUpStart = s.warmUpEnd = "08:00:00    01-01-2026";
        ASSERT_TRUE(WriteSetupFile(base, s));
    }
    static PcuSetup U(int16_t crs, int16_t type, int16_t mode, double fullScale) {
        PcuSetup u;
        u.crs = crs;
        u.serial = "S" + std::to_string(crs) + " ";
        u.fullScale = fullScale;
        u.dataFile = "/cal/D" + std::to_string(crs) + " ";
        u.orderNumber = "O ";
        u.type = type;
        u.mode = mode;
        return u;
    }
    // The conversion commands sent to one unit, in order, without their common start. "CV0  113"
    // is 8 characters long, so "CV0  113 3  1 ;" is returned as " 3  1 ;". The cut at 8 holds for
    // three-digit addresses.
    std::vector<std::string> Cv0Of(int crs) const {
        std::vector<std::string> out;
        for (const auto& c : Log())
            if (c.rfind("CV0  " + std::to_string(crs), 0) == 0) out.push_back(c.substr(8));
        return out;
    }
};

TEST_F(Conf517_, LoadsTwoUnitsWithTheExactCommandsAndAddsTheEndTime) {
    sim::PcuConfig pcu;
    pcu.modules = {Module(113, "PCU version 2.2"), Module(117, "PCU version 8.1")};
    StartPcu(pcu);
    WriteSetup({U(113, kTypeMensor, kModeDifferential, 100), U(117, kTypeQuartz, kModeAbsolute, 50.5)});
    // Taken before the run, so that the later comparison proves that the end time was added behind
    // unchanged text.
    const std::string before = File("SETUP113.DAT");
    *op << "113";
    Click("CONF_517");
    EXPECT_EQ(LogText(Log()), Golden("conf517_two_units.log"));
    EXPECT_EQ(File("SETUP113.DAT"), before + "TPEND= 12:00:00\r\n");
    EXPECT_EQ(window->ConsoleText(), "CONF517:  Thats all, folks.\r\n");
    EXPECT_EQ(window->UnitCount, 2);
    EXPECT_TRUE(Launchers.FormBusy);
    EXPECT_FALSE(op->ranOut);
}

TEST_F(Conf517_, RevisionsChooseTheConversionRows) {
    sim::PcuConfig pcu;
    // The revisions sit close together around the points where the rows change: a Mensor at 2.064
    // and one at 2.065 get the same three rows, while the Mensor answering "REV = 250" gets five,
    // beginning with " 0  0 ;".
    pcu.modules = {Module(113, "PCU version 2.064"), Module(115, "PCU version 2.065"),
                   Module(117, "PCU version 2.175"), Module(121, "PCU version 2.176"),
                   Module(123, "PCU version 8"),     Module(125, "REV = 250")};
    StartPcu(pcu);
    const struct {
        int16_t crs;
        int16_t type;
        std::vector<std::string> cv0;
    } cases[] = {
        {113, kTypeMensor, {" 3  1 ;", " 4  1 ;", " 5  1 ;"}},
        {115, kTypeMensor, {" 3  1 ;", " 4  1 ;", " 5  1 ;"}},
        {117, kTypeDigitalMensor, {" 0  0 ;", " 5  1 ;"}},
        {121, kTypeHass, {" 0  0 ;", " 5  1 ;", " 3  1 ;", " 4  1 ;", " 5  0 ;"}},
        {123, kTypeQuartz, {" 0  0 ;", " 5  1 ;", " 1  1 ;"}},
        {125, kTypeMensor, {" 0  0 ;", " 5  1 ;", " 3  1 ;", " 4  1 ;", " 5  0 ;"}},
    };
    // Each unit gets a set-up file of its own, so the single answer below names six files,
    // separated by commas and with a trailing comma. The log then holds six units, which Cv0Of
    // separates by address.
    for (const auto& c : cases) WriteSetup({U(c.crs, c.type, kModeDifferential, 10)});
    std::string list;
    for (const auto& c : cases) list += std::to_string(c.crs) + ", ";
    *op << list;
    Click("CONF_517");
    for (const auto& c : cases) EXPECT_EQ(Cv0Of(c.crs), c.cv0) << c.crs;
    EXPECT_EQ(window->ConsoleText(), "CONF517:  Thats all, folks.\r\n");
}

TEST_F(Conf517_, OldSystemSoftwareIsReportedAndTheWindowStays) {
    sim::PcuConfig pcu;
    // This text has "2." in it but not the word "version", which marks the old system software.
    // The query that fetched it must be the only entry in the log, so no range or conversion
    // command went out before the check.
    pcu.systemText = "SP 2.95";
    pcu.modules = {Module(113, "PCU version 2.4")};
    StartPcu(pcu);
    WriteSetup({U(113, kTypeQuartz, kModeDifferential, 10)});
    *op << "113";
    Click("CONF_517");
    EXPECT_EQ(Log(), std::vector<std::string>{"LA4 100 ;"});
    EXPECT_NE(window->ConsoleText().find("  This program will now stop.  Thank you."), std::string::npos);
    EXPECT_TRUE(Launchers.FormBusy);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->findChild<QPushButton*>("PREP_517")->isEnabled());
}

TEST_F(Conf517_, MissingOrUnfinishedSetupFilesSendNothing) {
    sim::PcuConfig pcu;
    pcu.modules = {Module(113, "PCU version 2.4")};
    StartPcu(pcu);
    // Written by hand, because this file has to stop after its unit line, without the END line
    // that the program looks for.
    std::ofstream(base + "SETUP115.DAT", std::ios::binary) << "NPCUS=  1\r\nPCUDAT=  113   S  10   D   1  1    0\r\n";
    const struct {
        const char* answer;
        const char* shows;
    } cases[] = {
        {"117", "SETUP117.DAT was not found. "},
        {"115", " has no END line; nothing was sent. "},
        {"../113", " Error, no setup file ../113 : it holds a path separator or \"..\". "},
    };
    // The three answers run one after another in the same window, so a refused file must also
    // leave the program ready to be started again.
    for (const auto& c : cases) {
        *op << c.answer;
        Click("CONF_517");
        EXPECT_NE(window->ConsoleText().find(c.shows), std::string::npos) << window->ConsoleText();
    }
    EXPECT_TRUE(Log().empty());
    EXPECT_TRUE(Launchers.FormBusy);
}

TEST_F(Conf517_, ATarvixSetSendsNothingButGetsItsEndTime) {
    sim::PcuConfig pcu;
    StartPcu(pcu);
    // No modules are simulated here: with a Tarvix alone in the set, even the system software
    // query must stay unsent.
    WriteSetup({U(113, kTypeTarvix, kModeDifferential, 10)});
    const std::string before = File("SETUP113.DAT");
    *op << "113";
    Click("CONF_517");
    *op << "113";
    // The second run has to add a further TPEND line and leave the first one as it was.
    Click("CONF_517");
    EXPECT_TRUE(Log().empty());
    EXPECT_EQ(File("SETUP113.DAT"), before + "TPEND= 12:00:00\r\n" + "TPEND= 12:00:00\r\n");
}

TEST_F(Conf517_, AnUnacknowledgedRangeIsReportedAndTheRunGoesOn) {
    sim::PcuConfig pcu;
    pcu.modules = {Module(113, "PCU version 2.4")};
    // The unit turns the range command down. The second, empty answer is for the prompt that this
    // causes, and the conversion rows must still follow it.
    pcu.modules[0].refusesRange = true;
    StartPcu(pcu);
    WriteSetup({U(113, kTypeQuartz, kModeDifferential, 10)});
    *op << "113" << "";
    Click("CONF_517");
    ASSERT_EQ(op->prompts.size(), 2u);
    EXPECT_EQ(op->prompts[1], "Press RETURN to continue -- ");
    EXPECT_EQ(Cv0Of(113), (std::vector<std::string>{" 0  0 ;", " 5  1 ;"}));
}

TEST_F(Conf517_, MinusNinetyNineClosesTheWindowAtOnce) {
    sim::PcuConfig pcu;
    StartPcu(pcu);
    *op << "-99";
    // The exit answer differs from a normal end in two ways: FormBusy is cleared and the window is
    // hidden, and the closing words are not printed.
    Click("CONF_517");
    EXPECT_TRUE(Log().empty());
    EXPECT_FALSE(Launchers.FormBusy);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->ConsoleText().find("Thats all"), std::string::npos);
}

}  // namespace
}  // namespace trelwin::calunit
