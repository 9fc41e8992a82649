// The noise and accuracy test against a simulated unit 111 with an 8-port
// scanner (position 1) and a 4-port one (position 2) of logical range 1, and
// a calibration unit 113 behind it; the unit's data sets follow the set
// pressure with a noise of +-0.001 that a test can raise for one port.
#include "testing/reply_timeouts.h"
#include "trelwin/scanner_tests/caat.h"

#include "platform/runtime/strings.h"
#include "platform/system/events.h"
#include "trelwin/console/launchers.h"
#include "trelwin/console/process_cmd.h"
#include "trelwin/link/defaults.h"
#include "trelwin/link/text_log.h"
#include "trelwin/link/units_test_support.h"
#include "trelwin/link/wait.h"
#include "trelwin/scanner_tests/NOISE.h"
#include "trelwin/scanner_tests/accuracy.h"
#include "trelwin/scanner_tests/final_test_tables.h"
#include "trelwin/scanner_tests/scanner_tests.h"
#include "testing/file_text.h"

#include <QApplication>

#include <functional>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <tuple>

namespace trelwin {
namespace {

using namespace testing_support;

// Each command the run sends needs an entry here; without a route it would end in RequireCaatSent.
constexpr const char* kRoutes = "LA4 1\r\nSD1 1\r\nSD3 1\r\nOP5 1\r\nCA1 1\r\nLA3 1\r\nAD2 1\r\nAD0 1\r\n";
// Range 1, pressure 5, full scale 15, accuracy limit 0.05 percent, 10 seconds to settle, and noise
// limit 0.02 percent as the seventh word. The sixth word and the closing 111 have no effect on the
// test.
constexpr const char* kLine = "CAAT 1 5 15 0.05 10 1 0.02 111";

using ::testing_support::ReadAll;

// Moves on by one character after each find, so overlapping occurrences count separately.
size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Finds the windows through Qt's list of top-level widgets. The result is a separate vector, so a
// caller can delete the windows while going through it.
std::vector<NOISE*> ResultWindows() {
    std::vector<NOISE*> out;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* a = dynamic_cast<NOISE*>(w)) out.push_back(a);
    return out;
}

class Caat_ : public UnitsFixture {
protected:
    // The tables are globals shared by all tests, so each test starts by resetting them; otherwise
    // sums or a verdict from an earlier test could satisfy a check.
    void SetUp() override {
        UnitsFixture::SetUp();
        sys::setClock(&clock_);
        Accuracy.reset();
        Caat.reset();
        FinalTest.reset();
        Defaults.reset();
        InitDefaults();
        TextLogs.LogEnabled = false;
        ResetKeywordHandlers();
        ResetLaunchers();
        RegisterScannerTests();
    }
    // Deletes the windows that a keyword run left open. The clock is taken out last, because it is
    // a member of this fixture and must not stay installed after the fixture is gone.
    void TearDown() override {
        for (NOISE* w : ResultWindows()) delete w;
        TextLogs.reset();
        ResetKeywordHandlers();
        ResetLaunchers();
        UnitsFixture::TearDown();
        ScanMirror.reset();
        SystemSetup.reset();
        sys::setClock(nullptr);
    }
    // The unit's twelve ports (positions 1 to 8 on scanner 1, 9 to 12 on
    // scanner 2) read the calibration unit's output exactly, with a noise of
    // 0.001 psi (odd frames above, even ones below); `fault` changes that.
    static int Port(int position) { return position <= 8 ? 100 + position : 200 + position - 8; }
    // Builds a unit that passes and lets the caller spoil single settings of it. The range and
    // serial setup below then gives the run its ports.
    void StartUnit(const std::function<void(sim::UnitConfig&)>& fault = {}) {
        sim::UnitConfig u = Unit(111, {0, 8, 4, 0, 0, 0, 0, 0, 0});
        sim::PcuConfig pcu;
        sim::PcuModule m;
        m.crs = 113;
        pcu.modules = {m};
        u.pcu = pcu;
        u.accuracy = sim::AccuracyConfig{};
        for (int p = 1; p <= 12; ++p) {
            u.pressureOffsets[Port(p)] = 0;
            u.noise[Port(p)] = 0.001;
        }
        // Runs after all defaults are set, so it can override any of them, and before Start, which
        // is handed a copy of the configuration.
        if (fault) fault(u);
        Start({u}, kRoutes);
        // The simulated unit follows the same clock as the program, so the settling waits mean the
        // same time to both.
        sim.setClock([this] { return clock_.now(); });
        Device(1, kDeviceOstrel, 111, 1);
        Connect(1, 0);
        ClearPIT();
        Parse_SD1_Command("SD1 111 ( 1 8 1 ) ( 2 4 1 ) ;");
        Parse_SD3_Command("SD3 111 1 101-108 201-204 ;");
        Parse_PC1_Command("PC1 113 1 ;");
    }
    // The window lives only inside this call, so its text and boxes are copied out for the checks.
    // If the run throws, the copies keep what they held before.
    void Run(const std::string& line) {
        NOISE w;
        RunCAAT(w, line);
        disp_ = w.AATDisp().Text();
        for (const char* b : {"LRNbox", "DPXbox", "FSPXbox", "Nsets", "CurSet", "SPECbox", "PxActualBox", "PassBox",
                              "FailBox", "MeanErrorBox", "AATStats"})
            boxes_[b] = w.Box(b);
    }
    // Cuts at the line feed and drops the carriage return. Title, headings and a blank line come
    // first, so position 1 is at index 3 and position 12 at index 14.
    std::vector<std::string> DispLines() const {
        std::vector<std::string> out;
        std::istringstream in(disp_);
        for (std::string l; std::getline(in, l);) {
            if (!l.empty() && l.back() == '\r') l.pop_back();
            out.push_back(l);
        }
        return out;
    }

    sys::PacedClock clock_;
    testsupport::ScratchDir scratch_;
    std::string disp_;
    std::map<std::string, std::string> boxes_;
};

TEST_F(Caat_, TheExampleLineFillsTheBoxesAndSendsTheCommands) {
    StartUnit();
    Run(kLine);
    EXPECT_EQ(boxes_["LRNbox"], " 1");
    EXPECT_EQ(boxes_["DPXbox"], "5");
    EXPECT_EQ(boxes_["FSPXbox"], "15");
    EXPECT_EQ(boxes_["Nsets"], " 100");
    EXPECT_EQ(boxes_["CurSet"], " 120");
    EXPECT_EQ(boxes_["SPECbox"], " 0.05000  (acc)\r\n 0.02000  (noise)");
    EXPECT_EQ(boxes_["PxActualBox"], " 5.00000 ");
    EXPECT_EQ(boxes_["PassBox"], " 12 accuracy \r\n 12  noise ");
    EXPECT_EQ(boxes_["FailBox"], " 0 accuracy \r\n 0  noise ");
    EXPECT_EQ(Accuracy.Lrn, 1);
    EXPECT_EQ(Accuracy.DesiredPx, 5);
    EXPECT_EQ(Accuracy.FullScale, 15);
    EXPECT_EQ(Accuracy.SettleSeconds, 10);
    EXPECT_EQ(Caat.NoiseSpecPercent, 0.02);
    EXPECT_TRUE(Caat.CaatPassed);
    const std::vector<std::string> log = sim.commandLog(0);
    const std::vector<std::string> want = {"OP5  111  2 ;", "CA1  1    5.0  CALOUT;", "AD2 2 120 ;", "AD0  ;",
                                           "LA3  113 1 ;", "CA1 1 0.00  CALOUT ;"};
    // The order is the point: the acquisition is stopped before the calibration unit is read, and
    // the output goes to zero only after that.
    EXPECT_EQ(log, want);
    const auto lines = DispLines();
    ASSERT_GE(lines.size(), 15u);
    EXPECT_EQ(lines[0].rfind(" Noise & Accuracy Display : PCU vs Sensors ", 0), 0u);
    EXPECT_EQ(lines[1], " CRS RSSPP      P_avg    Avg Error    % F.S.    StdDev    % F.S.");
    // A swing of 0.001 over 100 sets gives a sample deviation of about 0.001005, which is 0.0067
    // percent of 15 and well inside the limit of 0.02.
    EXPECT_EQ(lines[3], " 111   101    5.00000     0.00000   0.00000    0.00100   0.00670                 ");
    EXPECT_EQ(lines[14], " 111   204    5.00000     0.00000   0.00000    0.00100   0.00670                 ");
    EXPECT_NE(console.Text().find(" Noise + Accuracy Display, Px =  5.00000 \r\n Good Count =  12 accuracy  12  noise \r\n"
                                  " FAIL Count =  0 accuracy  0  noise \r\n"),
              std::string::npos);
}

TEST_F(Caat_, OnlyDataSetsFiveTo104Count) {
    StartUnit([](sim::UnitConfig& u) {
        // The first four frames, before the converters settle, would spoil every average.
        u.settleFrames = 4;
        // A single such frame among a hundred would move an average by about 1, far beyond the
        // tolerance of 0.0075.
        u.settleOffset = 100;
        // 0.0015 is 0.01 percent of 15: enough to show in the sum, yet inside the accuracy limit,
        // so the run still passes.
        u.pressureOffsets[Port(2)] = 0.0015;
    });
    Run(kLine);
    for (int p = 1; p <= 12; ++p) EXPECT_EQ(Caat.PortCount[static_cast<size_t>(p)], 100) << p;
    // The used window has an even number of sets, so the alternating noise cancels out of the
    // average.
    EXPECT_NEAR(Accuracy.PortSum[1] / 100, 5, 1e-5);
    EXPECT_NEAR(Accuracy.PortSum[2] / 100, 5.0015, 1e-5);
    EXPECT_TRUE(Caat.CaatPassed);
    EXPECT_EQ(Caat.CaatAccuracyFailCount, 0);
    EXPECT_EQ(Caat.CaatNoiseFailCount, 0);
}

TEST_F(Caat_, ANoisyPortIsFlaggedAndCounted) {
    StartUnit([](sim::UnitConfig& u) {
        // Trips the noise limit only: the deviation is 0.067 percent against 0.02, while the
        // average stays at 5.
        u.noise[Port(3)] = 0.01;
        u.pressureOffsets[Port(5)] = 0.02;  // 0.133 % of 15 against 0.05 %
    });
    Run(kLine);
    const auto lines = DispLines();
    // Index 5 is position 3 and index 7 is position 5. Each line carries just its own mark, which
    // shows that the two verdicts are independent.
    EXPECT_EQ(lines[5], " 111   103    5.00000     0.00000   0.00000    0.01005   0.06700          !!!!!! ");
    EXPECT_EQ(lines[7], " 111   105    5.02000     0.02000   0.13333    0.00100   0.00670  ******         ");
    EXPECT_FALSE(Caat.CaatPassed);
    EXPECT_EQ(Caat.CaatNoiseFailCount, 1);
    EXPECT_EQ(Caat.CaatAccuracyFailCount, 1);
    EXPECT_EQ(boxes_["FailBox"], " 1 accuracy \r\n 1  noise ");
    EXPECT_EQ(Count(disp_, " !!!!!! "), 1u);
}

TEST_F(Caat_, AMissingNoiseLimitFlagsEveryPortAndZeroGivesTheDefault) {
    StartUnit();
    // The line stops after the sixth word, so the noise limit is missing, and even 0.0067 percent
    // is not below 0.
    Run("CAAT 1 5 15 0.05 10 1");
    EXPECT_EQ(Caat.NoiseSpecPercent, 0);
    EXPECT_EQ(Caat.CaatNoiseFailCount, 12);
    EXPECT_EQ(Caat.NoiseGoodPorts, 0);
    EXPECT_FALSE(Caat.CaatPassed);
    // The second run passes only if the twelve failures of the first were cleared.
    Run("CAAT 1 5 15 0.05 10 1 0 NOZERO");
    EXPECT_EQ(Caat.NoiseSpecPercent, 0.025);
    EXPECT_TRUE(Caat.CaatPassed);
    EXPECT_EQ(sim.commandLog(0).back(), "LA3  113 1 ;");  // no zero command
}

TEST_F(Caat_, TooFewDataSetsFailTheRunVisibly) {
    // Sets 5 to 50 are used, which makes the 46 in the message.
    StartUnit([](sim::UnitConfig& u) { u.framesBeforeEnd = 50; });
    Run(kLine);
    EXPECT_FALSE(Caat.CaatPassed);
    EXPECT_NE(console.Text().find(" CAAT : only 46 of the 100 data sets needed arrived; the test did not pass"),
              std::string::npos);
    EXPECT_EQ(Count(disp_, " 111 "), 0u);
}

// Nothing measured never passes: a refused acquisition, with the program's
// reply time-out and a short one. The refusal carries the AD2's own code
// (the end code); it is reported with the unit's text, not taken for an
// acquisition that ended early.
TEST_F(Caat_, ARefusedAcquisitionDoesNotPassAndItsRefusalIsReported) {
    StartUnit([](sim::UnitConfig& u) { u.refuses = {"AD2"}; });
    for (uint32_t timeout : {0u, ::testing_support::kShortReplyTimeoutMs}) {
        // 0 selects the program's own time-out.
        Link.ReplyTimeoutMs = timeout;
        // Set to true so that the false checked below has to come from this run.
        Caat.CaatPassed = true;
        console.SetText("");
        try {
            // An abort is accepted as well, since the console text and the verdict checked below
            // must hold either way.
            Run(kLine);
        } catch (const FunctionAborted&) {
        }
        EXPECT_NE(console.Text().find(" CAAT : the unit of row 1 refused \"AD2 2 120 ;\": Command refused;"
                                      " the test did not pass\r\n"),
                  std::string::npos)
            << timeout << console.Text();
        EXPECT_FALSE(Caat.CaatPassed) << timeout;
        EXPECT_EQ(Count(disp_, " 111 "), 0u) << timeout;
    }
}

// A read-back of the calibration unit that is no reading (a refusal, a value
// that is not a number) is no true pressure: no port is judged, nothing is
// recorded, and the run does not pass; with the program's reply time-out and
// a short one.
struct NoReadingCase {
    const char* name;
    std::function<void(sim::UnitConfig&)> fault;
    // The text expected after "gave no pressure: " in the report.
    const char* why;
};

// Pairs every case with both time-outs, so two cases make four tests.
class CaatNoReading : public Caat_, public ::testing::WithParamInterface<std::tuple<NoReadingCase, uint32_t>> {};

TEST_P(CaatNoReading, TakesNoDataSetAndDoesNotPass) {
    const NoReadingCase& c = std::get<0>(GetParam());
    StartUnit(c.fault);
    Link.ReplyTimeoutMs = std::get<1>(GetParam());
    // Gives the run everything it needs to write a record, so that the missing folder checked
    // below shows that the fault stopped it.
    SystemSetup.ZFTPath = scratch_ / "FT/";
    FinalTest.ScannerSerialNo[1] = 1234;
    FinalTest.ScannerSetSpan[1] = {0, 1, 8};
    Caat.CaatPassed = true;
    Run(kLine + std::string(" FILE-BY-SCANNER"));
    const std::string line = std::string(" CAAT : the calibration unit's reading \"LA3  113 1 ;\" gave no pressure: ") +
                             c.why + "; no data set is taken and the test did not pass";
    EXPECT_NE(console.Text().find(line), std::string::npos) << console.Text();
    EXPECT_NE(disp_.find(line), std::string::npos) << disp_;
    EXPECT_FALSE(Caat.CaatPassed);
    EXPECT_EQ(Count(disp_, " 111 "), 0u);
    EXPECT_FALSE(std::filesystem::exists(scratch_ / "FT"));
    // The calibration output still goes back to zero, and its reply is read.
    EXPECT_EQ(sim.commandLog(0).back(), "CA1 1 0.00  CALOUT ;");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CaatNoReading,
    ::testing::Combine(::testing::Values(NoReadingCase{"Refused", [](sim::UnitConfig& u) { u.refuses = {"LA3"}; },
                                                       "the unit refused it: Command refused"},
                                         NoReadingCase{"NotANumber",
                                                       [](sim::UnitConfig& u) { u.accuracy->readOffset = std::nan(""); },
                                                       "its value is not a number (NaN)"}),
                       ::testing::Values(0u, ::testing_support::kShortReplyTimeoutMs)),
    [](const ::testing::TestParamInfo<std::tuple<NoReadingCase, uint32_t>>& i) {
        // Test names may hold only letters, digits and underscores and must differ, hence forms
        // such as "Refused_Timeout0".
        return std::string(std::get<0>(i.param).name) + "_Timeout" + std::to_string(std::get<1>(i.param));
    });

TEST_F(Caat_, ARunThatListsNoPortDoesNotPass) {
    // Logical range 2 has no PC1: its calibration unit is read at address 0.
    StartUnit([](sim::UnitConfig& u) {
        // A second calibration module answers at address 0, so the reading succeeds and the run
        // gets as far as finding no port instead of stopping at a missing pressure.
        sim::PcuModule m;
        m.crs = 0;
        u.pcu->modules.push_back(m);
    });
    Run("CAAT 2 5 15 0.05 10 1 0.02");
    EXPECT_FALSE(Caat.CaatPassed);
    EXPECT_NE(console.Text().find(" CAAT : no port of logical range 2 was listed"), std::string::npos);
    // A logical range the tables do not hold ends the run before any command.
    sim.clearLog();
    // The range is checked while the line is parsed, so nothing has been sent when the exception
    // comes.
    EXPECT_THROW(Run("CAAT 14 5 15 0.05 10 1 0.02"), FunctionAborted);
    EXPECT_TRUE(sim.commandLog(0).empty());
}

TEST_F(Caat_, RecordFilesHoldEachScannerWithTheDisplayedCounts) {
    StartUnit([](sim::UnitConfig& u) {
        // One noisy port on each scanner, so that every file must show exactly one flag of its
        // own.
        u.noise[Port(3)] = 0.01;
        u.noise[Port(10)] = 0.01;
    });
    SystemSetup.ZFTPath = scratch_ / "FT/";
    FinalTest.ScannerSerialNo[1] = 1234;
    FinalTest.ScannerPortCount[1] = 32;
    // First and last port index: scanner 1 has ports 1 to 8, and scanner 2 continues with 9 to 12.
    FinalTest.ScannerSetSpan[1] = {0, 1, 8};
    FinalTest.ScannerSerialNo[2] = 77;
    FinalTest.ScannerPortCount[2] = 64;
    FinalTest.ScannerSetSpan[2] = {0, 9, 12};
    Run(std::string(kLine) + " AUTOCLOSE FILE-BY-SCANNER");
    EXPECT_EQ(Caat.CaatNoiseFailCount, 2);
    // The folder name carries the port count set above, the subfolder and file name the serial
    // number.
    const std::string one = ReadAll(scratch_ / "FT/QVS32K/Sn1234/FT1234.dat");
    const std::string two = ReadAll(scratch_ / "FT/QVS64K/Sn77/FT77.dat");
    EXPECT_EQ(Count(one, "\r\n 111 "), 8u);
    EXPECT_EQ(Count(two, "\r\n 111 "), 4u);
    EXPECT_NE(one.find(" Accuracy Display : N Good Ports =  8  N Flagged Ports =  0 \r\n"
                       " Noise    Test : N Good Ports =  7  N Flagged Ports =  1 \r\n"),
              std::string::npos);
    EXPECT_NE(two.find(" Noise    Test : N Good Ports =  3  N Flagged Ports =  1 \r\n"), std::string::npos);
    // The marks in both files together equal the display's failure count, so no port was lost or
    // judged differently in the second evaluation.
    EXPECT_EQ(Count(one + two, " !!!!!! "), static_cast<size_t>(Caat.CaatNoiseFailCount));
    // The record pass leaves the run's results as the display left them.
    EXPECT_EQ(Caat.CaatNoiseFailCount, 2);
    EXPECT_FALSE(Caat.CaatPassed);
}

TEST_F(Caat_, TheKeywordsRunTheTestAndHideSendsTheLinesToTheConsole) {
    StartUnit();
    std::string line = "NOISE 1 5 15 0.05 10 1 0.02 HIDE";
    ProcessCmd(line);
    EXPECT_TRUE(Caat.CaatPassed);
    // Twelve port lines, each at the start of a console line, although no window was left to show
    // them.
    EXPECT_EQ(Count(console.Text(), "\r\n 111 "), 12u);
    EXPECT_TRUE(ResultWindows().empty());
    console.SetText("");
    line = kLine;
    ProcessCmd(line);
    // Shown: only the summary reaches the console, and the window stays open.
    EXPECT_EQ(Count(console.Text(), " 111 "), 0u);
    EXPECT_EQ(ResultWindows().size(), 1u);
}

}  // namespace
}  // namespace trelwin
