#include "testing/reply_timeouts.h"
#include "trelwin/calunit/acq517.h"

#include "trelwin/calunit/calunit_test_support.h"
#include "trelwin/calunit/golden_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>
#include <limits>
#include <tuple>
#include "platform/runtime/strings.h"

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
    // The digital Mensor's sampling is not read or changed; the end sets it to 5.
    EXPECT_EQ(Count("PC3  113 "), 1u);
    EXPECT_EQ(Count("PC3  113 26  5 ;"), 1u);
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

// The answers of a two-point quartz run, one per question in order.
const std::vector<std::string> kTwoPointAnswers = {"", "111", "", "", "10", "", "", "", "20.5", "", "", "9", "y"};
constexpr double kParameter26 = 7;  // what the unit's sampling parameter holds before a run

sim::PcuConfig QuartzWithSampling() {
    sim::PcuConfig pcu;
    pcu.modules = {Quartz(111, 28.5)};
    pcu.modules[0].parameters[26] = kParameter26;
    return pcu;
}

bool HasEndLine(const std::string& raw) { return raw.find("\r\nEND\r\n") != std::string::npos; }

// A whole run that an earlier acquisition left in the data file.
const std::string kEarlierRun = "12:00:00\r\n 111 \r\nq-1\r\n 100 \r\n 1 \r\n 2 \r\nDATAPOINT  5  27.5  0\r\nEND\r\n";

// EXIT pressed at question n of a two-point run, with no reply time-out (the
// program's default) and with a short one.
class Acq517Exit_ : public Acq517_, public ::testing::WithParamInterface<std::tuple<std::size_t, uint32_t>> {};

TEST_P(Acq517Exit_, PutsTheUnitBackAndKeepsTheEarlierRun) {
    const std::size_t at = std::get<0>(GetParam());
    Link.ReplyTimeoutMs = std::get<1>(GetParam());
    StartPcu(QuartzWithSampling());
    WriteSetup({{111, "q-1", "100", "data1", 1, 2, 0}});
    std::ofstream(base + "DATA1", std::ios::binary) << kEarlierRun;
    for (std::size_t i = 0; i < at; ++i) *op << kTwoPointAnswers[i];
    *op << kPressExit;
    Click("ACQ_517");
    EXPECT_FALSE(op->ranOut);
    EXPECT_EQ(op->prompts.size(), at + 1);
    EXPECT_FALSE(Launchers.FormBusy);
    // The earlier whole run is kept; what this run took is beside it, never whole.
    EXPECT_EQ(Raw("DATA1"), kEarlierRun);
    if (at < 2) {
        EXPECT_TRUE(Log().empty());  // the set-up file was never read
        EXPECT_FALSE(Exists("DATA1.NEW"));
        return;
    }
    // Changed by the preparation, put back at the end.
    EXPECT_EQ(Count("PC3  111 26  12000 ;"), 1u);
    ASSERT_FALSE(Log().empty());
    EXPECT_EQ(Log().back(), "PC3  111 26  7 ;");
    EXPECT_EQ(sim.state(0).pcu.parameters[111][26], kParameter26);
    EXPECT_FALSE(HasEndLine(Raw("DATA1.NEW"))) << Raw("DATA1.NEW");
    // The operator is told which file is which (the set-up's file names as
    // the program writes them, in capitals).
    const std::string text = rt::AsciiUpper(window->ConsoleText());
    EXPECT_NE(text.find(rt::AsciiUpper(" The run ended early: the data file " + base + "data1.NEW holds its points without an END line;")),
              std::string::npos) << text;
    EXPECT_NE(text.find(rt::AsciiUpper(" " + base + "data1 keeps the last whole run.\r\n")), std::string::npos) << text;
}

// A unit that answers its parameters as integers (type 4) is read as one
// that answers them as floats.
TEST_F(Acq517_, AnIntegerParameterReplyIsAReading) {
    sim::PcuConfig pcu = QuartzWithSampling();
    pcu.modules[0].integerParameters = true;
    StartPcu(pcu);
    WriteSetup({{111, "q-1", "100", "data1", 1, 2, 0}});
    for (const std::string& a : kTwoPointAnswers) *op << a;
    Click("ACQ_517");
    EXPECT_FALSE(op->ranOut);
    EXPECT_EQ(window->ConsoleText().find("could not be read"), std::string::npos) << window->ConsoleText();
    EXPECT_EQ(Count("PC3  111 26  12000 ;"), 1u);
    EXPECT_EQ(Count("PC3  111 26  7 ;"), 1u);
    EXPECT_EQ(sim.state(0).pcu.parameters[111][26], kParameter26);
    EXPECT_TRUE(HasEndLine(Raw("DATA1")));
}

// A run that reaches its END replaces the earlier whole run, and nothing of
// it stays beside the file.
TEST_F(Acq517_, AWholeRunReplacesTheEarlierOne) {
    StartPcu(QuartzWithSampling());
    WriteSetup({{111, "q-1", "100", "data1", 1, 2, 0}});
    std::ofstream(base + "DATA1", std::ios::binary) << kEarlierRun;
    for (const std::string& a : kTwoPointAnswers) *op << a;
    Click("ACQ_517");
    EXPECT_FALSE(op->ranOut);
    const std::string raw = Raw("DATA1");
    EXPECT_TRUE(HasEndLine(raw)) << raw;
    EXPECT_NE(raw.find("DATAPOINT  20.5  28.5  0\r\n"), std::string::npos) << raw;
    EXPECT_EQ(raw.find("DATAPOINT  5 "), std::string::npos) << raw;
    EXPECT_FALSE(Exists("DATA1.NEW"));
}

// Parameter 26 that gives no number of its own is not changed, for it could
// not be put back, and the run says so; with the program's reply time-out
// and a short one.
struct NoParameter26 {
    std::function<void(sim::PcuModule&)> module;
    const char* refuses;  // a command the unit refuses, or nullptr
};

class Acq517NoParameter26_ : public Acq517_, public ::testing::WithParamInterface<std::tuple<NoParameter26, uint32_t>> {};

TEST_P(Acq517NoParameter26_, LeavesTheSamplingAsItIs) {
    const NoParameter26& c = std::get<0>(GetParam());
    sim::PcuConfig pcu = QuartzWithSampling();
    c.module(pcu.modules[0]);
    StartPcu(pcu);
    if (c.refuses) sim.setRefuses(0, {c.refuses});
    Link.ReplyTimeoutMs = std::get<1>(GetParam());
    WriteSetup({{111, "q-1", "100", "data1", 1, 2, 0}});
    for (const std::string& a : kTwoPointAnswers) *op << a;
    Click("ACQ_517");
    EXPECT_FALSE(op->ranOut);
    EXPECT_EQ(Count("PC3  111 26"), 0u);
    EXPECT_NE(window->ConsoleText().find(" Error, parameter 26 of CRS 111 could not be read: "), std::string::npos)
        << window->ConsoleText();
    EXPECT_NE(window->ConsoleText().find("; the sampling of CRS 111 is left as it is.\r\n"), std::string::npos)
        << window->ConsoleText();
    EXPECT_TRUE(HasEndLine(Raw("DATA1")));
}

INSTANTIATE_TEST_SUITE_P(
    NotANumberOrRefused, Acq517NoParameter26_,
    ::testing::Combine(::testing::Values(NoParameter26{[](sim::PcuModule& m) { m.parameters[26] = std::nan(""); }, nullptr},
                                         NoParameter26{[](sim::PcuModule&) {}, "LA3 111 -26"}),
                       ::testing::Values(0u, ::testing_support::kShortReplyTimeoutMs)));

INSTANTIATE_TEST_SUITE_P(AtEachQuestion, Acq517Exit_,
                         ::testing::Combine(::testing::Range<std::size_t>(0, kTwoPointAnswers.size()),
                                            ::testing::Values(0u, ::testing_support::kShortReplyTimeoutMs)));

TEST_F(Acq517_, TheDataFileOfARunEndedEarlyIsNotReduced) {
    StartPcu(QuartzWithSampling());
    WriteSetup({{111, "q-1", "100", "data1", 1, 2, 0}});
    for (std::size_t i = 0; i < 6; ++i) *op << kTwoPointAnswers[i];
    *op << kPressExit;  // at the menu after the first point
    Click("ACQ_517");
    EXPECT_FALSE(op->ranOut);
    const std::string raw = Raw("DATA1");
    EXPECT_NE(raw.find("DATAPOINT  10  28.5  0\r\n"), std::string::npos) << raw;
    EXPECT_EQ(raw.find("OLDA"), std::string::npos) << raw;
    EXPECT_FALSE(HasEndLine(raw)) << raw;
    // No earlier whole run: the one file holds the points, and says so.
    EXPECT_NE(rt::AsciiUpper(window->ConsoleText())
                  .find(rt::AsciiUpper(" The run ended early: the data file " + base +
                              "data1 holds its points without an END line;\r\n it cannot be reduced.\r\n")),
              std::string::npos) << window->ConsoleText();
    EXPECT_EQ(window->ConsoleText().find("keeps the last whole run"), std::string::npos);

    const std::size_t commands = Log().size();
    Launchers.FormBusy = true;
    window = std::make_unique<PCU_CAL>();
    window->show();
    op = std::make_unique<Operator>(*window);
    *op << "111" << "y";
    Click("RDX_517");
    EXPECT_EQ(op->prompts.size(), 1u);  // no store question
    EXPECT_EQ(Log().size(), commands);
    EXPECT_NE(window->ConsoleText().find("has no END line; it is not reduced. "), std::string::npos)
        << window->ConsoleText();
}

TEST_F(Acq517_, APointThatNeverSettlesIsMeasuredUntilExit) {
    sim::PcuConfig pcu = QuartzWithSampling();
    pcu.modules[0].readingSequence.clear();
    for (int i = 0; i < 1000; ++i) pcu.modules[0].readingSequence.push_back(i % 2 ? 29 : 28);
    StartPcu(pcu);
    WriteSetup({{111, "q-1", "100", "data1", 1, 2, 0}});
    *op << "" << "111" << "" << "";
    // No question is asked while the point is taken again: EXIT is pressed
    // once the third rejection is on the console.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, window.get(), [this, &watch] {
        if (window->ConsoleText().find("reject count =  1") == std::string::npos) return;
        if (Count("LA3  111 2 ;") < 3u * 10u) return;
        watch.stop();
        Click("EXIT");
    });
    watch.start(1);
    Click("ACQ_517");
    EXPECT_FALSE(op->ranOut);
    EXPECT_EQ(op->prompts.size(), 4u);
    EXPECT_GE(Count("LA3  111 2 ;"), 3u * 10u);
    EXPECT_EQ(Log().back(), "PC3  111 26  7 ;");
    EXPECT_EQ(sim.state(0).pcu.parameters[111][26], kParameter26);
    EXPECT_FALSE(HasEndLine(Raw("DATA1")));
}

struct NotANumber {
    int type;
    int parameter;
    double value;
    const char* message;
    std::size_t questions;  // asked before the run ends
};

class Acq517NotANumber_ : public Acq517_, public ::testing::WithParamInterface<NotANumber> {};

TEST_P(Acq517NotANumber_, NeverReachesAWholeDataFile) {
    const NotANumber& c = GetParam();
    {
        sim::PcuConfig pcu = QuartzWithSampling();
        pcu.modules[0].parameters[c.parameter] = c.value;
        pcu.modules[0].pressure = 10;
        StartPcu(pcu);
        WriteSetup({{111, "q-1", "100", "data1", c.type, 2, 0}});
        std::string console;
        op->onQuestion = [&](const std::string&) { console += window->ConsoleText(); };
        Script({"10"});
        Click("ACQ_517");
        console += window->ConsoleText();
        EXPECT_EQ(op->prompts.size(), c.questions);
        EXPECT_NE(console.find(c.message), std::string::npos) << console;
        EXPECT_EQ(sim.state(0).pcu.parameters[111][26], kParameter26);
        const std::string raw = Raw("DATA1");
        EXPECT_FALSE(HasEndLine(raw)) << raw;
        EXPECT_EQ(raw.find("NAN"), std::string::npos);
        EXPECT_EQ(raw.find("INF"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(
    TemperatureAndCoefficients, Acq517NotANumber_,
    ::testing::Values(
        NotANumber{2, 20, std::nan(""), " Error, CRS 111 sent a temperature that is not a number", 2},
        NotANumber{1, 1, std::numeric_limits<double>::infinity(),
                   " Error, CRS 111 sent an old coefficient that is not a number", 9},
        NotANumber{2, 8, -std::numeric_limits<double>::infinity(),
                   " Error, CRS 111 sent an old coefficient that is not a number", 9}));

TEST_F(Acq517_, DeadWeightInputTakesNoReadingsAndAsksNoPressure) {
    sim::PcuConfig pcu;
    pcu.modules = {Quartz(111, 28.5)};
    StartPcu(pcu);
    WriteSetup({{111, "q-1", "100", "data1", 1, 2, 0}}, "WEIGHTS");
    std::string console;
    op->onQuestion = [&](const std::string& prompt) {
        if (prompt == " Discard This Point ( Y or N ), Default is NO :") console = window->ConsoleText();
    };
    *op << "" << "111" << "" << "" << "" << "" << "9" << "y";
    Click("ACQ_517");
    EXPECT_FALSE(op->ranOut) << op->prompts.back();
    EXPECT_EQ(std::find(op->prompts.begin(), op->prompts.end(), "What was the TRUE PRESSURE? "), op->prompts.end());
    EXPECT_EQ(Count("LA3  111 2 ;"), 0u);
    // The point shows only its number and the pressure held (none yet).
    const std::string tail = " \r\n 1 True Pressure =  0\r\n \r\n";
    ASSERT_GE(console.size(), tail.size());
    EXPECT_EQ(console.substr(console.size() - tail.size()), tail) << console;
    EXPECT_NE(Raw("DATA1").find("DATAPOINT  0  0  0\r\nEND\r\n"), std::string::npos) << Raw("DATA1");
}

TEST_F(Acq517_, ARuskaCalibratorMeasuresWithoutAskingThePressure) {
    sim::PcuConfig pcu;
    pcu.modules = {Quartz(111, 28.5)};
    StartPcu(pcu);
    WriteSetup({{111, "q-1", "100", "data1", 1, 2, 0}}, "WEIGHTS RUSKA-CALIBRATOR ABS-VAC");
    *op << "" << "111" << "" << "" << "" << "" << "9" << "y";
    Click("ACQ_517");
    EXPECT_FALSE(op->ranOut) << op->prompts.back();
    EXPECT_EQ(std::find(op->prompts.begin(), op->prompts.end(), "What was the TRUE PRESSURE? "), op->prompts.end());
    EXPECT_EQ(Count("LA3  111 2 ;"), 10u);
    EXPECT_NE(Raw("DATA1").find("DATAPOINT  0  28.5  0\r\nEND\r\n"), std::string::npos) << Raw("DATA1");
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
