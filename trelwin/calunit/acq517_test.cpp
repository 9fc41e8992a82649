#include "trelwin/calunit/acq517.h"

#include "trelwin/calunit/calunit_test_support.h"
#include "trelwin/calunit/golden_files.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace trelwin::calunit {
namespace {

using namespace testing_support;

struct SetupUnit {
    int crs;
    const char* serial;
    const char* fullScale;
    const char* file;
    int type;
    int mode;
    int code;
};

class Acq517_ : public CalUnitFixture {
protected:
    // A set-up file as the set-up program writes it, named after the first unit.
    void WriteSetup(const std::vector<SetupUnit>& units, const char* input = "TRUEP") {
        std::string t = "LINEPRINTER=  OFF \r\nCONVERSIONFACTOR=  1\r\nHUMIDITY=  45\r\nTEMP=  22.5\r\nBAROMETRIC=  14.7\r\n";
        t += std::string("INPUT=  ") + input + "   \r\nNPCUS= " + num(static_cast<int16_t>(units.size())) + "\r\n";
        for (const SetupUnit& u : units) {
            t += "PCUDAT= " + num(static_cast<int16_t>(u.crs)) + "   " + u.serial + "  " + u.fullScale + "   " + base +
                 u.file + "     " + std::to_string(u.type) + "  " + std::to_string(u.mode) + "    " +
                 std::to_string(u.code) + "\r\n";
            t += "ORDER= ord-77 \r\n";
        }
        t += "TECHID= jd \r\nSTARTTP= 12:00:00    01-01-2026\r\nTPEND= 13:30:05\r\nCOMPORT=  2\r\nEND\r\n";
        std::ofstream(base + "SETUP" + std::to_string(units.front().crs) + ".DAT", std::ios::binary) << t;
    }
    // Start, CRS, then one point per pressure (menu, take, pressure, keep), then quit.
    void Script(const std::vector<std::string>& pressures, const char* crs = "111") {
        *op << "" << crs;
        for (const std::string& p : pressures) *op << "" << "" << p << "";
        *op << "" << "9" << "y";
    }
    std::size_t Count(const std::string& prefix) const {
        const auto log = Log();
        return static_cast<std::size_t>(
            std::count_if(log.begin(), log.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
    }
    std::size_t Occurrences(const std::string& text, const std::string& what) const {
        std::size_t n = 0;
        for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }
    // The raw data file with its run's date and time lines as written.
    std::string Raw(const char* name) const { return File(name); }
};

sim::PcuModule Quartz(int crs, double period) {
    sim::PcuModule m = Module(crs, "PCU version 2.40");
    m.counts = period;
    m.pressure = 50;
    return m;
}

TEST_F(Acq517_, ATwoPointQuartzRunWritesItsRawFileAndRestoresParameter26) {
    sim::PcuConfig pcu;
    pcu.modules = {Quartz(111, 28.5)};
    StartPcu(pcu);
    WriteSetup({{111, "q-1", "100", "data1", 1, 2, 0}});
    Script({"10", "20.5"});
    Click("ACQ_517");
    EXPECT_FALSE(op->ranOut) << op->prompts.back();
    ExpectGolden(Raw("DATA1"), "raw_quartz_two_points.DAT");
    EXPECT_EQ(File("RAWQ-1.DAT"), "Q-1\r\n 100 \r\n01-01-2026\r\n12:00:00\r\n");
    ExpectGolden(LogText(Log()), "acq517_quartz.log");
    // The value parameter 26 had before the run goes back, once.
    EXPECT_EQ(Count("PC3  111 26 "), 2u);
    EXPECT_EQ(Count("PC3  111 26  26 ;"), 1u);
    EXPECT_EQ(window->ConsoleText(), "ACQ517:  Thats all, folks.\r\n");
}

TEST_F(Acq517_, RawFilesOfAnUndeterminedUnitAndAThirdOrderHass) {
    sim::PcuConfig pcu;
    sim::PcuModule hass = Module(113, "PCU version 2.40", 12);
    hass.pressure = 75.25;
    hass.parameters[20] = 24.5f;
    pcu.modules = {Module(111, "PCU version 2.40"), hass};
    StartPcu(pcu);
    WriteSetup({{111, "n-0", "50", "data0", 0, 1, 0}, {113, "h-12", "100", "data4", 4, 2, 12}});
    Script({"75"});
    Click("ACQ_517");
    EXPECT_FALSE(op->ranOut) << op->prompts.back();
    ExpectGolden(Raw("DATA0"), "raw_type0.DAT");
    ExpectGolden(Raw("DATA4"), "raw_hass_code12.DAT");
    const std::string record = File("RAWH-12.DAT");
    EXPECT_EQ(record.substr(0, 16), "5241 HASS \r\nH-12");
    EXPECT_EQ(Occurrences(record, "\r\n"), 5u + 27u + 1u);
    // Both units were prepared twice; each gets its own first value back.
    EXPECT_EQ(Count("PC3  111 26  12000 ;"), 2u);
    EXPECT_EQ(Count("PC3  113 26  2000 ;"), 2u);
    EXPECT_EQ(Count("PC3  111 26  26 ;"), 1u);
    EXPECT_EQ(Count("PC3  113 26  26 ;"), 1u);
}

TEST_F(Acq517_, ANoisyPointIsMeasuredAgainThenAccepted) {
    sim::PcuConfig pcu;
    sim::PcuModule m = Module(111, "PCU version 2.40", 13);
    m.pressure = 50;
    for (int i = 0; i < 10; ++i) m.readingSequence.push_back(i % 2 ? 50.5 : 49.5);
    pcu.modules = {m};
    StartPcu(pcu);
    WriteSetup({{111, "h-13", "100", "data4", 4, 1, 13}});
    Script({"50"});
    Click("ACQ_517");
    EXPECT_FALSE(op->ranOut) << op->prompts.back();
    EXPECT_EQ(Count("LA3  111 1 ;"), 2u * 10u + 2u);  // two measurements and the two displays
    const std::string raw = Raw("DATA4");
    EXPECT_NE(raw.find("DATAPOINT  50  50  0\r\n"), std::string::npos) << raw;
    EXPECT_EQ(Occurrences(raw, "DATAPOINT"), 1u);
}

// Readings of a unit whose ten samples scatter by 0.004 % of a 100 psi full
// scale, then settle.
std::vector<double> Scatter004() {
    std::vector<double> r;
    const double half = 0.004 / std::sqrt(10.0 / 9.0);
    for (int i = 0; i < 10; ++i) r.push_back(i % 2 ? 50 + half : 50 - half);
    return r;
}

// Unit 111 scatters by about 0.0038 % of full scale: rejected with the
// tolerance 0.003, accepted with 0.006. Returns the rejections seen.
class Acq517Tolerance_ : public Acq517_ {
protected:
    std::size_t Rejections(int firstType, int secondType) {
        sim::PcuConfig pcu;
        sim::PcuModule noisy = Module(111, "PCU version 2.40", 13);
        noisy.pressure = 50;
        noisy.readingSequence = Scatter004();
        sim::PcuModule calm = Module(113, "PCU version 2.40");
        calm.pressure = 50;
        pcu.modules = {noisy, calm};
        StartPcu(pcu);
        WriteSetup({{111, "a", "100", "data1", firstType, 1, 13}, {113, "b", "100", "data2", secondType, 1, 0}});
        std::string console;
        op->onQuestion = [&](const std::string& prompt) {
            if (prompt == "What was the TRUE PRESSURE? ") console += window->ConsoleText();
        };
        Script({"50"});
        Click("ACQ_517");
        EXPECT_FALSE(op->ranOut) << op->prompts.back();
        EXPECT_EQ(Occurrences(Raw("DATA1"), "DATAPOINT"), 1u);
        return Occurrences(console, " Datapoint Rejected - Std Dev > .003 %reject count =  1");
    }
};

TEST_F(Acq517Tolerance_, HassThenDigitalMensorGivesTheWiderTolerance) {
    EXPECT_EQ(Rejections(4, 6), 0u);
    // The digital Mensor's sampling is never changed, so nothing is put back.
    EXPECT_EQ(Count("PC3  113 "), 0u);
}
TEST_F(Acq517Tolerance_, DigitalMensorThenHassGivesTheNarrowerTolerance) { EXPECT_EQ(Rejections(6, 4), 1u); }

// Readings whose standard deviation is exactly 3/32 psi (four at 64 plus or
// minus 9/64, six at 64, after the one the display takes): with a full scale
// of 3125 psi that is exactly the tolerance 0.003 %.
class Acq517Boundary_ : public Acq517_ {
protected:
    std::size_t Readings(const char* fullScale) {
        sim::PcuConfig pcu;
        sim::PcuModule m = Module(111, "PCU version 2.40", 13);
        m.pressure = 64;
        const double a = 4.5 / 32;
        m.readingSequence = {64, 64 + a, 64 - a, 64 + a, 64 - a, 64, 64, 64, 64, 64, 64};
        pcu.modules = {m};
        StartPcu(pcu);
        WriteSetup({{111, "h", fullScale, "data4", 4, 1, 13}});
        Script({"64"});
        Click("ACQ_517");
        EXPECT_FALSE(op->ranOut) << op->prompts.back();
        EXPECT_EQ(Occurrences(Raw("DATA4"), "DATAPOINT"), 1u);
        return Count("LA3  111 1 ;");
    }
};

TEST_F(Acq517Boundary_, ADeviationEqualToTheToleranceIsAccepted) { EXPECT_EQ(Readings("3125"), 10u + 2u); }
TEST_F(Acq517Boundary_, ADeviationJustAboveTheToleranceIsMeasuredAgain) { EXPECT_EQ(Readings("3124.9"), 20u + 2u); }

TEST_F(Acq517_, APointThatNeverSettlesCanBeAbandoned) {
    sim::PcuConfig pcu;
    sim::PcuModule m = Module(111, "PCU version 2.40", 13);
    for (int i = 0; i < 200; ++i) m.readingSequence.push_back(i % 2 ? 1 : -1);
    pcu.modules = {m};
    StartPcu(pcu);
    WriteSetup({{111, "h", "100", "data4", 4, 1, 13}});
    *op << "" << "111" << "" << "" << "y" << "n" << "" << "9" << "y";
    Click("ACQ_517");
    EXPECT_FALSE(op->ranOut) << op->prompts.back();
    ASSERT_GE(op->prompts.size(), 6u);
    EXPECT_EQ(op->prompts[4], " The point was rejected 10 times. Measure it again ( Y or N ), Default is YES :");
    EXPECT_EQ(op->prompts[5], op->prompts[4].substr(0, 23) + " 20" + op->prompts[4].substr(26));
    EXPECT_EQ(Count("LA3  111 1 ;"), 20u * 10u + 2u);
    EXPECT_EQ(Occurrences(Raw("DATA4"), "DATAPOINT"), 0u);
}

TEST_F(Acq517_, DeadWeightInputStillMeasuresAndAsksTheTruePressure) {
    sim::PcuConfig pcu;
    pcu.modules = {Quartz(111, 28.5)};
    StartPcu(pcu);
    WriteSetup({{111, "q-1", "100", "data1", 1, 2, 0}}, "WEIGHTS RUSKA-CALIBRATOR ABS-VAC");
    Script({"10"});
    Click("ACQ_517");
    EXPECT_FALSE(op->ranOut) << op->prompts.back();
    EXPECT_NE(std::find(op->prompts.begin(), op->prompts.end(), "What was the TRUE PRESSURE? "), op->prompts.end());
    EXPECT_NE(Raw("DATA1").find("DATAPOINT  10  28.5  0\r\n"), std::string::npos);
}

TEST_F(Acq517_, ARunThatEndsEarlyKeepsItsPoints) {
    sim::PcuConfig pcu;
    pcu.modules = {Quartz(111, 28.5)};
    StartPcu(pcu);
    WriteSetup({{111, "q-1", "100", "data1", 1, 2, 0}});
    *op << "" << "111" << "" << "" << "10" << "" << kPressExit;
    Click("ACQ_517");
    EXPECT_FALSE(op->ranOut);
    const std::string raw = Raw("DATA1");
    EXPECT_NE(raw.find("DATAPOINT  10  28.5  0\r\nEND\r\n"), std::string::npos) << raw;
    EXPECT_FALSE(Launchers.FormBusy);
}

TEST_F(Acq517_, SetupFilesTheRunCannotUseSendNothing) {
    struct Case {
        const char* fullScale;
        const char* crs;
        const char* message;
    };
    for (const Case& c : {Case{"0", "111", " Error, CRS 111 has a full scale of 0; nothing was measured. "},
                          Case{"100", "-99", "SETUP99.DAT was not found. "}}) {
        SCOPED_TRACE(c.message);
        TearDown();
        SetUp();
        sim::PcuConfig pcu;
        pcu.modules = {Quartz(111, 28.5)};
        StartPcu(pcu);
        WriteSetup({{111, "q-1", c.fullScale, "data1", 1, 2, 0}});
        *op << "" << c.crs;
        Click("ACQ_517");
        EXPECT_FALSE(op->ranOut);
        EXPECT_TRUE(Log().empty());
        EXPECT_NE(window->ConsoleText().find(c.message), std::string::npos) << window->ConsoleText();
    }
}

}  // namespace
}  // namespace trelwin::calunit
