// The calibration runs end to end against a simulated unit whose ports read
// the calibration pressure with an error of their own, and the store of the
// new coefficients into the unit's coefficient memory.
#include "trelwin/calibration/multi_point_operator.h"
#include "trelwin/calibration/MultiPointCalibration.h"
#include "trelwin/calibration/SensitiveCalibration.h"
#include "trelwin/calibration/cal_fit.h"
#include "trelwin/calibration/cal_points.h"
#include "trelwin/calibration/cal_runs.h"
#include "trelwin/calibration/calibration.h"
#include "trelwin/calibration/coef_dump.h"

#include "platform/system/clock.h"
#include "testing/operator_steps.h"
#include "platform/ui/ui.h"
#include "trelwin/console/launchers.h"
#include "trelwin/console/process_cmd.h"
#include "trelwin/link/defaults.h"
#include "trelwin/link/link_settings.h"
#include "trelwin/link/scan_mirror.h"
#include "trelwin/link/scanner_discovery.h"
#include "trelwin/link/text_log.h"
#include "trelwin/link/units_test_support.h"
#include "trelwin/link/wait.h"
#include "testing/file_text.h"

#include <QApplication>
#include <QCheckBox>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>

namespace trelwin {
namespace {

constexpr const char* kRoutes =
    "LA4 1\r\nSD1 1\r\nSD2 1\r\nSD3 1\r\nSD4 1\r\nSD5 1\r\nOP2 1\r\nOP3 1\r\nOP5 1\r\nAD0 1\r\nAD2 1\r\n"
    "CA1 1\r\nLA3 1\r\nCV1 1\r\nPC4 1\r\n";

// The transducer error of port p (1 to 64): what the calibration must take out.
sim::PortError ErrorOf(int p) { return {0.002 * (p % 5) - 0.004, 1.0 + 0.0015 * (p % 7) - 0.003}; }

// Finds the window by its type, since the run creates it itself. The result is null before the
// window appears and after it closes, so each step condition tests the pointer before using it.
template <typename W>
W* OpenWindow() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* c = qobject_cast<W*>(w); c && c->isVisible()) return c;
    return nullptr;
}

bool Has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

using ::testing_support::ReadAll;

// Runs whole calibrations from a typed command line. A test starts the simulated unit, hands over
// the operator's steps and then calls Run. The steps must be in place before Run, because the
// command waits inside ProcessCmd for the choices and the EXIT that they supply.
class CalRun_ : public testing_support::UnitsFixture {
protected:
    void SetUp() override {
        UnitsFixture::SetUp();
        ASSERT_TRUE(dir_.isValid());
        sys::setClock(&clock_);
        // The settings, results and handlers are global, so each test puts them back to their
        // defaults before it starts.
        Defaults.reset();
        CoefDump.reset();
        Calibration.reset();
        ClearWaitRequests();
        ResetKeywordHandlers();
        ResetLaunchers();
        // Comes after the resets, which could otherwise undo the wiring.
        WireCalibration();
    }
    // The array is indexed by scanner number and holds its port count, with entry 0 unused: {0,
    // 16, 0, 16, ...} is a unit with 16 ports each on scanners 1 and 3. The error map is keyed by
    // scanner * 100 + port, so 301 is port 1 of scanner 3. ErrorOf sees only the port number, so
    // ports 101 and 301 get the same error.
    void StartUnit(std::array<int, 9> scanners, int busy = 0) {
        sim::UnitConfig unit = Unit(111, scanners);
        unit.busyProbes = busy;
        sim::PressureModelConfig pressure;
        for (int s = 1; s <= 8; ++s)
            for (int p = 1; p <= scanners[static_cast<std::size_t>(s)]; ++p) pressure.errors[s * 100 + p] = ErrorOf(p);
        unit.pressure = pressure;
        Start({unit}, kRoutes);
        // Backups and session logs go into the temporary directory, where the tests look for them.
        SystemSetup.BasePath = dir_.path().toStdString() + "/";
        Device(1, kDeviceOstrel, 111, 1);
        Connect(1, 0);
        // The coefficients before any run, against which the tests prove what a store changed and
        // what it left alone.
        original_ = sim.state(0).coefficients.memory;
    }
    void TearDown() override {
        // Stopped first, so that no step can act on a unit or window that is being taken down.
        operator_.Stop();
        UnitsFixture::TearDown();
        ResetKeywordHandlers();
        ResetLaunchers();
        ScanMirror.reset();
        Defaults.reset();
        SystemSetup.reset();
        TextLogs.reset();
        Calibration.reset();
        ClearWaitRequests();
        // The clock is a member of this fixture, so the global pointer has to be cleared before
        // the member is destroyed.
        sys::setClock(nullptr);
    }
    using Step = testsupport::OperatorSteps::Step;
    void Operator(std::vector<Step> steps) { operator_.Start(std::move(steps)); }
    void Run(const std::string& text) {
        std::string line = text;
        ProcessCmd(line);
    }
    std::vector<std::string> Log() const { return sim.commandLog(0); }
    // Compares the whole command, so the number of blanks in the expected text matters.
    bool Sent(const std::string& cmd) const {
        const auto log = Log();
        return std::find(log.begin(), log.end(), cmd) != log.end();
    }
    // Counts the commands that begin with word. A blank at the end of word, as in "OP2 ", keeps
    // longer command words out of the count.
    std::size_t Count(const std::string& word) const {
        const auto log = Log();
        return static_cast<std::size_t>(
            std::count_if(log.begin(), log.end(), [&](const std::string& c) { return c.rfind(word, 0) == 0; }));
    }
    // The multi-point operator up to the final wait: device 1, a scanner (box
    // 0 is scanner 1), the unit, the backup.
    std::vector<Step> MultiPointChoices(int unitCode, int scannerBox = 0) {
        return calsupport::MultiPointChoices(unitCode, scannerBox);
    }
    sim::CoefficientMemory Memory() { return sim.state(0).coefficients.memory; }

    sys::PacedClock clock_;
    ui::ScriptedBackend dialogs_;
    // Declared after dialogs_, which it refers to, so it is destroyed before it.
    ui::ScopedBackend scopedDialogs_{dialogs_};
    QTemporaryDir dir_;
    testsupport::OperatorSteps operator_;
    sim::CoefficientMemory original_;
    // Text copied out of the window inside a step, because the window is gone by the time Run
    // returns.
    std::string finalText_;
};

TEST_F(CalRun_, MultiPointRecoversEachPortsErrorAndStoresTheNewZeroAndSpan) {
    StartUnit({0, 16, 0, 16, 0, 0, 0, 0, 0}, 2);
    ScanMirror.RangeCrs[1] = 113;  // the calibration unit of range 1, from its PC1
    auto w = [] { return OpenWindow<MultiPointCalibration>(); };
    auto steps = MultiPointChoices(1);
    // The calibrated range becomes 1 once the run has its results, so the step cannot press the
    // store button too early.
    steps.push_back({[w] { return w() && w()->CalibratedRange == 1; },
                     [this, w] {
                         // Read before the store, whose messages take the place of the coefficient
                         // table in this text box. The table heading is checked from this copy.
                         finalText_ = w()->Text2();
                         w()->SetLogicalRangeText("1");
                         w()->AcceptAndStore_Click();
                         // Text1 follows Text2 without a break, which is why the check below
                         // expects "Process Complete." and the SD5 command in one piece.
                         finalText_ += w()->Text2() + w()->Text1();
                         w()->findChild<QPushButton*>("EXIT")->click();
                     }});
    Operator(steps);
    // Range 1, full scale 15 and four points: 0, 5, 10 and 15. The lower-case spelling has to
    // start the same run as the capitals used in the other tests.
    Run("multi-point-cal 1 15 0 5 10 15");
    EXPECT_EQ(OpenWindow<MultiPointCalibration>(), nullptr);
    EXPECT_FALSE(Calibration.CalRunActive);
    EXPECT_TRUE(Calibration.RangeCalDone[1]);
    EXPECT_TRUE(Has(finalText_, "Process Complete.SD5  111 1  -1 ;\r\n")) << finalText_;

    // Each port now reads the true pressure: new zero + new span x (offset + gain x p) = p.
    const auto mem = Memory();
    for (int p = 1; p <= 16; ++p) {
        // Port 1, for example, has offset -0.002 and gain 0.9985, so its new span comes to about
        // 1.0015 and its new zero to about 0.0020.
        const auto e = ErrorOf(p);
        const auto& now = mem.scanners[1].ports[static_cast<std::size_t>(p - 1)];
        EXPECT_NEAR(now[1] * e.gain, 1.0, 1e-5) << p;
        EXPECT_NEAR(now[0] + now[1] * e.offset, 0.0, 1e-5) << p;
        // A store may change only the zero and span, entries 0 and 1; the remaining coefficients
        // must come back exactly as they were.
        for (int k = 2; k < 23; ++k) EXPECT_EQ(now[static_cast<std::size_t>(k)], original_.scanners[1].ports[static_cast<std::size_t>(p - 1)][static_cast<std::size_t>(k)]);
    }
    // Scanner 3 is fitted but was not chosen, so its memory must be untouched.
    EXPECT_EQ(mem.scanners[3], original_.scanners[3]);
    EXPECT_EQ(sim.state(0).coefficients.session.stores, 1);

    // The road: reset, busy then ready, set-up, points, store.
    const auto log = Log();
    // The unit was started with two busy probes; the third poll finds it ready.
    EXPECT_EQ(Count("LA4 100;"), 3u);
    // Some entries differ only in blanks or letter case, such as the two CALPOS commands and the
    // two zero pressures. Each is a separate command, and both spellings must have been sent.
    for (const char* c : {"CV1 CALPOS 10;", "CV1 calpos 10 ;", "SD1  111   (  1 16 1 ) ;",
                          "SD2  111  1  125   0    20  0   FREE PAM  2 ;", "SD3  111  1   101-116   ;",
                          "SD5  111  -1   0 ;", "PC4  1  1 ;", "OP2 111 -1 101-101 ;", "CA1  1   0.0 CALOUT ;",
                          "CA1  1   15 CALOUT ;", "LA3  113 1 ;", "CA1  1  0.0  CALOUT ;", "OP3  111 -1  116 ;"})
        EXPECT_TRUE(Sent(c)) << c;
    // One acquisition for each of the four points; below, one as-found read and one coefficient
    // write for each of the sixteen ports.
    EXPECT_EQ(Count("AD2 1 11;"), 4u);
    EXPECT_EQ(Count("OP2 "), 16u);
    EXPECT_EQ(Count("SD4 "), 16u);
    // Eleven frames and the closing reply per point: nothing is left over.
    EXPECT_EQ(console.Text().find("drained"), std::string::npos) << console.Text();
    // The backup of scanner 1 and the report in the session log.
    EXPECT_TRUE(std::filesystem::exists(dir_.path().toStdString() + "/E1231-01-01-2026A.COF"));
    EXPECT_TRUE(Has(finalText_, " port   Old-zero  old-span  new-zero    new-span  z-shift-%  span-shift-% "));
    std::string sessionLog;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path().toStdString()))
        if (e.path().extension() == ".LOG") sessionLog = ReadAll(e.path().string());
    EXPECT_TRUE(Has(sessionLog, "  End of Calibration Report 01-01-2026 -- ")) << sessionLog.substr(0, 300);
    EXPECT_FALSE(TextLogs.LogEnabled);  // the window's unload turned it off
    // EXIT restored the default scan definitions.
    EXPECT_EQ(log.back().rfind("SD5", 0), 0u) << log.back();
}

TEST_F(CalRun_, AnErrorReplyToTheTruePressureStopsThePointWithAMessage) {
    StartUnit({0, 16, 0, 0, 0, 0, 0, 0, 0});
    ScanMirror.RangeCrs[1] = 120;  // no calibration unit answers there
    auto w = [] { return OpenWindow<MultiPointCalibration>(); };
    auto steps = MultiPointChoices(1);
    // A step that cannot go on leaves the run waiting with this text, so the operator has to press
    // EXIT or Run would not return.
    steps.push_back({[w] { return w() && Has(w()->Text2(), "Press EXIT"); },
                     [this, w] {
                         finalText_ = w()->Text2();
                         w()->EXIT_Click();
                     }});
    Operator(steps);
    Run("MULTI-POINT-CAL 1 15 0 15");
    EXPECT_TRUE(Has(finalText_, " The true pressure could not be read (LA3  120 1 ;)")) << finalText_;
    EXPECT_FALSE(Calibration.RangeCalDone[1]);
    // The one acquisition shows that the run got as far as the true pressure of the first point
    // and did not go on to the second.
    EXPECT_EQ(Count("AD2 1 11;"), 1u);
    EXPECT_EQ(Memory(), original_);
}

TEST_F(CalRun_, AnErrorReplyToTheAsFoundCoefficientsStopsTheRun) {
    StartUnit({0, 16, 0, 0, 0, 0, 0, 0, 0});
    ScanMirror.RangeCrs[1] = 113;
    sim.setRefuses(0, {"OP2"});
    auto w = [] { return OpenWindow<MultiPointCalibration>(); };
    auto steps = MultiPointChoices(1);
    steps.push_back({[w] { return w() && Has(w()->Text2(), "Press EXIT"); },
                     [this, w] {
                         finalText_ = w()->Text2();
                         w()->EXIT_Click();
                     }});
    Operator(steps);
    Run("MULTI-POINT-CAL 1 15 0 15");
    EXPECT_TRUE(Has(finalText_, " The as-found coefficients of port 101 could not be read")) << finalText_;
    EXPECT_TRUE(Has(finalText_, "error : Command refused")) << finalText_;
    // One read instead of sixteen: the run stops at the first refusal. No CA1 follows, so no
    // pressure was set on a run that lacks its as-found values.
    EXPECT_EQ(Count("OP2 "), 1u);
    EXPECT_EQ(Count("CA1 "), 0u);
}

// A backup that could not be written stops the run before any coefficient is stored.
TEST_F(CalRun_, NoStoreWithoutABackupOfTheScanner) {
    StartUnit({0, 16, 0, 0, 0, 0, 0, 0, 0});
    ScanMirror.RangeCrs[1] = 113;
    // The slash in this header text is what keeps the backup file from being written.
    sim.editCoefficients(0, [](sim::CoefficientMemory& m) { m.scanners[1].headerTexts[1] = "SER=1/2     "; });
    auto w = [] { return OpenWindow<MultiPointCalibration>(); };
    auto steps = MultiPointChoices(1);
    steps.push_back({[w] { return w() && Has(w()->Text2(), "Press EXIT"); },
                     [this, w] {
                         finalText_ = w()->Text2();
                         w()->EXIT_Click();
                     }});
    Operator(steps);
    Run("MULTI-POINT-CAL 1 15 0 15");
    EXPECT_TRUE(Has(finalText_, " The backup of scanner 1 wrote no coefficient file; no new coefficients will be stored."))
        << finalText_;
    // The run ends before the first pressure is set, so a failed backup does not cost a whole
    // measurement.
    EXPECT_EQ(Count("CA1 "), 0u);
    EXPECT_EQ(Count("SD4 "), 0u);
    EXPECT_EQ(sim.state(0).coefficients.session.stores, 0);
}

TEST_F(CalRun_, ExitWhileWaitingForTheDeviceEndsTheRunWithoutACommand) {
    StartUnit({0, 16, 0, 0, 0, 0, 0, 0, 0});
    // Drops the commands of the connection, so that the loop below sees only what the run itself
    // sent.
    sim.clearLog();
    auto w = [] { return OpenWindow<MultiPointCalibration>(); };
    Operator({{[w] { return w() && Has(w()->Text2(), "select a DEVICE"); },
               [w] { w()->findChild<QPushButton*>("EXIT")->click(); }}});
    Run("MULTI-POINT-CAL 1 15 0 15");
    EXPECT_EQ(OpenWindow<MultiPointCalibration>(), nullptr);
    // Only EXIT's default scan definitions went out: no reset, no poll.
    for (const auto& c : Log()) EXPECT_TRUE(c.rfind("SD", 0) == 0 || c == "LA4  111 ;") << c;
    // Leaving by EXIT must not leave a stop request pending.
    EXPECT_FALSE(StopIsRequested());
}

TEST_F(CalRun_, ExitAtTheUnitOfMeasureOrInAPointEndsTheRunAndClosesTheWindow) {
    for (const char* at : {"and the unit of measure.", "cal point #  2"}) {
        // Both cases share one fixture object, so it is taken down and set up by hand to give the
        // second case a fresh unit and fresh globals.
        TearDown();
        SetUp();
        StartUnit({0, 16, 0, 0, 0, 0, 0, 0, 0});
        ScanMirror.RangeCrs[1] = 113;
        auto w = [] { return OpenWindow<MultiPointCalibration>(); };
        auto steps = MultiPointChoices(1);
        const bool early = std::string(at).find("unit") != std::string::npos;
        // Only the first choice is needed to reach the unit-of-measure prompt; the others would
        // come after EXIT.
        if (early) steps.resize(1);
        // EXIT is put in front although its text appears only after choices behind it have been
        // made, so the list is not worked off strictly in order.
        steps.insert(steps.begin(), {[w, at] { return w() && Has(w()->Text2(), at); },
                                     [w] { w()->findChild<QPushButton*>("EXIT")->click(); }});
        Operator(steps);
        Run("MULTI-POINT-CAL 1 15 0 5 15");
        EXPECT_EQ(OpenWindow<MultiPointCalibration>(), nullptr) << at;
        EXPECT_FALSE(Calibration.RangeCalDone[1]) << at;
        EXPECT_FALSE(StopIsRequested()) << at;
        EXPECT_EQ(Count("SD4 "), 0u) << at;
        // An early EXIT comes before any measuring. A late one comes at point 2, when the sixteen
        // as-found reads and the one true pressure of point 1 are done.
        EXPECT_EQ(Count("OP2 "), early ? 0u : 16u) << at;
        EXPECT_EQ(Count("PC4 "), early ? 0u : 1u) << at;
        // An upper bound, because EXIT may take effect before or after the second point's
        // acquisition goes out.
        EXPECT_LE(Count("AD2 "), early ? 0u : 2u) << at;
        EXPECT_EQ(Count("LA3 "), early ? 0u : 1u) << at;
        EXPECT_EQ(Memory(), original_) << at;
        EXPECT_EQ(console.Text().find("Ended early"), std::string::npos);
    }
}

TEST_F(CalRun_, PressureCommandsOfTheSmallAndTheNegativePoints) {
    StartUnit({0, 16, 0, 0, 0, 0, 0, 0, 0});
    ClearPIT();
    // Puts ports 101 to 116 on the data positions of range 1, which the steps called below rely
    // on.
    Parse_SD1_Command("SD1 111 (1 16 1)");
    ScanMirror.RangeCrs[1] = 113;
    SensitiveCalibration window;
    CalRun run(window, "SENSITIVE-CAL 1 15 .00005 -2.5", true);
    // The steps are called directly, without the run around them. This one has to come first,
    // since it takes the points from the command line: point 1 is .00005 and point 2 is -2.5.
    EnterCalParameters(run);
    sim.clearLog();
    SetCalPressure(run, 1);
    SetCalPressure(run, 2);
    AcquirePoint(run, 2);
    // Eleven data frames and the closing reply.
    EXPECT_EQ(run.acquisitionReads, 12);
    ReadTruePressure(run, 2);
    // The whole log is compared, so the order counts and nothing extra may be sent. The tiny
    // .00005 goes out as 0.0, and the minus of -2.5 takes the place of one blank.
    EXPECT_EQ(Log(), (std::vector<std::string>{"CA1  1   0.0 CALOUT ;", "CA1  1  -2.5 CALOUT ;", "AD2 1 11;",
                                               "LA3  113 1 ;"}));
    EXPECT_FLOAT_EQ(static_cast<float>(run.rec.TruePx[2]), -2.5f);
}

TEST_F(CalRun_, SensitiveRangeRecoversTheScannersGainAndStoresItsHeader) {
    StartUnit({0, 64, 0, 0, 0, 0, 0, 0, 0});
    // Every port reads zero + span x true with zero 0 and span 1, times the scanner's gain.
    sim.editCoefficients(0, [](sim::CoefficientMemory& m) {
        for (auto& p : m.scanners[1].ports) {
            p[0] = 0;
            p[1] = 1;
        }
    });
    // Taken again after the edit; the comparisons at the end would otherwise be made against the
    // old zeros and spans.
    original_ = Memory();
    ClearPIT();
    Parse_SD1_Command("SD1 111 (1 64 1)");
    // Names unit 113 as the calibration unit of range 1 by command, where the other tests write
    // RangeCrs directly.
    Parse_PC1_Command("PC1 113 1 DIFF 0.001 15");
    auto w = [] { return OpenWindow<SensitiveCalibration>(); };
    // No choices come before this step: the sensitive run goes to the default unit and does not
    // wait for a device.
    Operator({{[w] { return w() && w()->CalibratedRange == 1; },
               [this, w] {
                   finalText_ = w()->Text2();
                   w()->SetLogicalRangeText("1");
                   w()->AcceptAndStore_Click();
                   finalText_ += w()->Text2();
                   w()->findChild<QPushButton*>("EXIT")->click();
               }}});
    Run("SENSITIVE-CAL 1 15 0 5 15");
    // Gains differ per port (ErrorOf); the scanner's mean gain is taken out.
    double gain = 0, offset = 0;
    for (int p = 1; p <= 64; ++p) {
        gain += ErrorOf(p).gain / 64;
        offset += ErrorOf(p).offset / 64;
    }
    (void)offset;
    const float oldSens = original_.scanners[1].header[0];
    // The mean gain of the 64 ports is about 1.00145, so the old sensitivity of 1.25 becomes about
    // 1.24819.
    EXPECT_NEAR(Calibration.NewSens[1], oldSens / gain, 1e-5);
    EXPECT_TRUE(Has(finalText_, "  QVS   old-sens  new-sens \r\n   1      1.25000")) << finalText_;
    EXPECT_TRUE(Has(finalText_, "Process Complete.")) << finalText_;
    const auto mem = Memory();
    EXPECT_NEAR(mem.scanners[1].header[0], oldSens / gain, 1e-5);
    // Only header entry 0, the sensitivity, may change; the other header values, the texts and the
    // port coefficients must stay.
    for (std::size_t k = 1; k < 6; ++k) EXPECT_EQ(mem.scanners[1].header[k], original_.scanners[1].header[k]) << k;
    EXPECT_EQ(mem.scanners[1].headerTexts, original_.scanners[1].headerTexts);
    EXPECT_EQ(mem.scanners[1].ports, original_.scanners[1].ports);
    EXPECT_EQ(sim.state(0).coefficients.session.stores, 1);
    EXPECT_TRUE(Sent("SD1  111 ( -1 64 1 ) ;"));
    EXPECT_TRUE(Sent("SD3  111 1  101 ;"));
    EXPECT_TRUE(Sent("SD5  111 1  -1 ;"));
}

TEST_F(CalRun_, AStoreStopsAtARefusedCommandAndStoresOnlyFittedPorts) {
    StartUnit({0, 16, 0, 16, 0, 0, 0, 0, 0});
    ClearPIT();
    Parse_SD1_Command("SD1 111 (1 16 1) (3 16 2)");
    // Set by hand, together with the fitted ports below, in place of a run.
    Calibration.RangeCalDone[1] = true;
    // The key is the device row and the port; the value holds the range, the new zero and the new
    // span. Scanner 3's results belong to range 2, so storing range 1 must pass them over.
    for (int s : {1, 3})
        for (int p = 1; p <= 16; ++p)
            if (s * 100 + p != 105)  // port 105 could not be fitted
                Calibration.FittedPorts[{int16_t{1}, s * 100 + p}] = {static_cast<int16_t>(s == 1 ? 1 : 2), 0.25f, -2.0f};
    MultiPointCalibration w;
    w.DeviceList()->setCurrentRow(1);
    w.SetLogicalRangeText("1");
    // Refuses the write of one port in the middle of the range, after two ports have been
    // accepted.
    sim.setRefuses(0, {"SD4  111 -1  103 "});
    sim.clearLog();
    w.AcceptAndStore_Click();
    EXPECT_TRUE(Has(w.Text2(), " Coefficients were NOT all sent - nothing will be stored.")) << w.Text2();
    EXPECT_TRUE(Has(w.Text2(), " The unit refused: SD4  111 -1  103 ")) << w.Text2();
    EXPECT_FALSE(Sent("SD5  111 1  -1 ;"));
    // The button stays usable after a failure, so the operator can try again.
    EXPECT_TRUE(w.StoreEnabled());
    // Each port is read with OP3 just before it is written with SD4, so the refusal at 103 leaves
    // three reads: 101, 102 and 103.
    EXPECT_EQ(Count("OP3 "), 3u);

    sim.setRefuses(0, {});
    sim.clearLog();
    w.AcceptAndStore_Click();
    EXPECT_EQ(w.Text2(), " Coefficients Have Been Stored into JXT Scanner(s) \r\n\r\n Process Complete.");
    EXPECT_EQ(w.Text1(), "SD5  111 1  -1 ;\r\n");
    EXPECT_FALSE(w.StoreEnabled());
    // Sixteen ports less the unfitted 105. The second try starts again from 101 and does not
    // resume at 103.
    EXPECT_EQ(Count("OP3 "), 15u);
    EXPECT_EQ(Count("SD4 "), 15u);
    const auto log = Log();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0], "OP3  111 -1  101 ;");
    // Only the start of the command is compared: the port, then the new zero and span with nine
    // decimals.
    EXPECT_EQ(log[1].rfind("SD4  111 -1  101   0.250000000   -2.000000000  ", 0), 0u) << log[1];
    EXPECT_EQ(log.back(), "SD5  111 1  -1 ;");
    const auto mem = Memory();
    EXPECT_EQ(mem.scanners[1].ports[0][0], 0.25f);
    EXPECT_EQ(mem.scanners[1].ports[0][1], -2.0f);
    // Index 4 is port 105, which had no fit and must keep its old coefficients.
    EXPECT_EQ(mem.scanners[1].ports[4], original_.scanners[1].ports[4]);
    EXPECT_EQ(mem.scanners[3], original_.scanners[3]);
    EXPECT_EQ(sim.state(0).coefficients.session.stores, 1);
}

// A window opened after the run stores what the run fitted, each result into
// the port it was fitted on, although the data positions have since been
// given other ports.
class LaterStore_ : public CalRun_, public testing::WithParamInterface<uint32_t> {};

TEST_P(LaterStore_, ALaterWindowStoresTheRangeIntoThePortsItWasFittedOn) {
    StartUnit({0, 16, 0, 16, 0, 0, 0, 0, 0});
    Link.ReplyTimeoutMs = GetParam();
    ScanMirror.RangeCrs[1] = 113;
    auto w = [] { return OpenWindow<MultiPointCalibration>(); };
    auto steps = MultiPointChoices(1, 2);  // scanner 3 alone
    // Leaves without pressing the store button, so the results live on only in the global
    // Calibration.
    steps.push_back({[w] { return w() && w()->CalibratedRange == 1; },
                     [w] { w()->findChild<QPushButton*>("EXIT")->click(); }});
    Operator(steps);
    Run("MULTI-POINT-CAL 1 15 0 5 10 15");
    ASSERT_EQ(OpenWindow<MultiPointCalibration>(), nullptr);
    ASSERT_TRUE(Calibration.RangeCalDone[1]);
    ASSERT_EQ(sim.state(0).coefficients.session.stores, 0);

    // The run measured ports 301 to 316 on positions 1 to 16; after a new
    // discovery and the default set-up they are scanner 1's ports.
    // (the console's DEFAULT-INITS)
    ClearPIT();
    DiscoverAllScanners();
    DefaultInitsAll();
    // Makes sure that position 1 now names a port of scanner 1. Without that change the test could
    // not tell a store by fitted port from a store by position.
    ASSERT_EQ(ScanMirror.ChannelCode(1, 1), 101);

    MultiPointCalibration later;
    later.DeviceList()->setCurrentRow(1);
    later.SetLogicalRangeText("1");
    sim.clearLog();
    later.AcceptAndStore_Click();
    EXPECT_EQ(later.Text2(), " Coefficients Have Been Stored into JXT Scanner(s) \r\n\r\n Process Complete.");
    EXPECT_EQ(Count("SD4 "), 16u);
    for (const auto& c : Log()) {
        if (c.rfind("SD4 ", 0) == 0 || c.rfind("OP3 ", 0) == 0) {
            // Position 3 is just past the command word. The port number that follows the address
            // must begin with 3, which makes it a port of scanner 3.
            EXPECT_EQ(c.rfind("  111 -1  3", 3), 3u) << c;
        }
    }
    const auto mem = Memory();
    for (int p = 1; p <= 16; ++p) {
        const auto e = ErrorOf(p);
        const auto& now = mem.scanners[3].ports[static_cast<std::size_t>(p - 1)];
        EXPECT_NEAR(now[1] * e.gain, 1.0, 1e-5) << p;
        EXPECT_NEAR(now[0] + now[1] * e.offset, 0.0, 1e-5) << p;
    }
    // Scanner 1 holds the positions now, yet nothing may be written to it.
    EXPECT_EQ(mem.scanners[1], original_.scanners[1]);
    EXPECT_EQ(sim.state(0).coefficients.session.stores, 1);

    // Another device row has no results of its own: nothing is sent.
    MultiPointCalibration other;
    // The results are filed under device row 1, so choosing row 0 finds none, even though the
    // range itself is marked as done.
    other.DeviceList()->setCurrentRow(0);
    other.SetLogicalRangeText("1");
    sim.clearLog();
    other.AcceptAndStore_Click();
    EXPECT_TRUE(Has(other.Text2(), " No port of this logical range has new coefficients.")) << other.Text2();
    EXPECT_TRUE(Log().empty());
}

// The program's reply time-out (none) and a short one.
INSTANTIATE_TEST_SUITE_P(ReplyTimeOut, LaterStore_, testing::Values(0u, 2000u));

}  // namespace
}  // namespace trelwin
