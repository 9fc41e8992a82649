// The auto accuracy test against a simulated unit 111 with an 8-port scanner
// (position 1) and a 4-port one (position 2) of logical range 1, and a
// calibration unit 113 behind it (the unit's ports read its output exactly,
// unless a case gives a port an error): the AAT line, the commands of each mode,
// the sums, the statistics, the result window, console and session log, the
// record files, the result window's unload rules and the user-mode window.
#include "testing/reply_timeouts.h"
#include "trelwin/scanner_tests/accuracy.h"

#include "platform/runtime/strings.h"
#include "platform/system/events.h"
#include "platform/ui/ui.h"
#include "trelwin/console/launchers.h"
#include "trelwin/console/process_cmd.h"
#include "trelwin/link/defaults.h"
#include "trelwin/link/link_settings.h"
#include "trelwin/link/text_log.h"
#include "trelwin/link/units_test_support.h"
#include "trelwin/link/wait.h"
#include "trelwin/scanner_tests/AAF.h"
#include "trelwin/scanner_tests/AATUserMode.h"
#include "trelwin/scanner_tests/final_test_tables.h"
#include "trelwin/scanner_tests/scanner_tests.h"
#include "testing/file_text.h"

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <cmath>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <tuple>

namespace trelwin {
namespace {

using namespace testing_support;

constexpr const char* kRoutes = "LA4 1\r\nSD1 1\r\nSD3 1\r\nOP5 1\r\nCA1 1\r\nLA3 1\r\nAD2 1\r\nAD0 1\r\n";

using ::testing_support::ReadAll;

// The time and date of a header line vary; the golden files hold placeholders.
std::string Normalised(std::string text) {
    const std::string head = " Accuracy Display : PCU vs Sensors ";
    const std::string stamp = "hh:mm:ss  mm-dd-yyyy";
    for (size_t at = text.find(head); at != std::string::npos; at = text.find(head, at + 1))
        if (at + head.size() + stamp.size() <= text.size()) text.replace(at + head.size(), stamp.size(), stamp);
    return text;
}

void ExpectGolden(const std::string& name, const std::string& text) {
    const std::string path = std::string(AAT_GOLDEN_DIR) + "/" + name;
    EXPECT_EQ(Normalised(text), ReadAll(path)) << name;
}

std::vector<AAF*> ResultWindows() {
    std::vector<AAF*> out;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* a = dynamic_cast<AAF*>(w)) out.push_back(a);
    return out;
}

class Accuracy_ : public UnitsFixture {
protected:
    void SetUp() override {
        UnitsFixture::SetUp();
        sys::setClock(&clock_);
        Accuracy.reset();
        FinalTest.reset();
        Defaults.reset();
        InitDefaults();
        TextLogs.LogEnabled = false;
        ResetKeywordHandlers();
        ResetLaunchers();
        RegisterScannerTests();
    }
    void TearDown() override {
        for (AAF* w : ResultWindows()) delete w;
        TextLogs.reset();
        ResetKeywordHandlers();
        ResetLaunchers();
        UnitsFixture::TearDown();
        ScanMirror.reset();
        SystemSetup.reset();
        sys::setClock(nullptr);
    }
    // The unit, its tables as the scan definitions left them, and the link.
    // The ports read the calibration output exactly (its error by port
    // address otherwise); the unit acquires scan set 1 as it came up (every
    // port, engineering units, with the excitation and temperature packets).
    void StartUnit(sim::AccuracyConfig accuracy = {}, const std::string& routes = kRoutes,
                   const std::function<void(sim::UnitConfig&)>& tweak = {}, const std::map<int, double>& errors = {}) {
        sim::UnitConfig u = Unit(111, {0, 8, 4, 0, 0, 0, 0, 0, 0});
        sim::PcuConfig pcu;
        sim::PcuModule m;
        m.crs = 113;
        pcu.modules = {m};
        u.pcu = pcu;
        u.accuracy = accuracy;
        for (int port : {101, 102, 103, 104, 105, 106, 107, 108, 201, 202, 203, 204}) u.pressureOffsets[port] = 0;
        for (const auto& [port, error] : errors) u.pressureOffsets[port] = error;
        if (tweak) tweak(u);
        Start({u}, routes);
        Device(1, kDeviceOstrel, 111, 1);
        Connect(1, 0);
        ClearPIT();
        Parse_SD1_Command("SD1 111 ( 1 8 1 ) ( 2 4 1 ) ;");
        Parse_SD3_Command("SD3 111 1 101-108 201-204 ;");
        Parse_PC1_Command("PC1 113 1 ;");
    }
    std::vector<std::string> Log() const { return sim.commandLog(0); }
    void Run(const std::string& line) {
        AAF w;
        RunAAT(w, line);
        disp_ = w.AATDisp().Text();
        boxes_ = {w.Box("LRNbox"), w.Box("PxActualBox"), w.Box("MeanPxBox"), w.Box("MeanErrorBox"),
                  w.Box("PassBox"), w.Box("FailBox"), w.Box("AATStats")};
    }
    void Logs() {
        TextLogs.SessionLog = std::make_shared<TextLogFile>();
        TextLogs.SessionLog->FileName(scratch_ / "session.log");
        TextLogs.DataLog = std::make_shared<TextLogFile>();
        TextLogs.DataLog->FileName(scratch_ / "data.csv");
        TextLogs.LogEnabled = true;
    }
    // Runs action once a visible window of type T shows.
    template <typename T>
    void WhenShown(std::function<void(T&)> action) {
        auto* timer = new QTimer(qApp);
        QObject::connect(timer, &QTimer::timeout, timer, [timer, action] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* t = dynamic_cast<T*>(w); t && t->isVisible()) {
                    timer->stop();
                    timer->deleteLater();
                    action(*t);
                    return;
                }
        });
        timer->start(0);
    }

    sys::PacedClock clock_;
    ui::ScriptedBackend dialogs_;
    ui::ScopedBackend scopedDialogs_{dialogs_};
    testsupport::ScratchDir scratch_;
    std::string disp_;
    std::vector<std::string> boxes_;
};

TEST_F(Accuracy_, TheAatLineTable) {
    struct Case {
        const char* line;
        int16_t lrn;
        double px, fs;
        float spec, settle;
        int16_t sets, alt;
        bool old;
        bool nozero;
    } cases[] = {
        {"AAT 1 5 15 0.05 10 1", 1, 5, 15, 0.05f, 10, 1, 0, false, false},
        {"AAT,1,5,15", 1, 5, 15, 0, 0, 0, 0, false, false},
        {"AAT\t1\t5\r15", 1, 5, 15, 0, 0, 0, 0, false, false},
        {"AAT 2.5 5 15 .05 10 2.5", 2, 5, 15, 0.05f, 10, 2, 0, false, false},
        {"AAT 3.5 5 15 .05 10 3.5 1", 4, 5, 15, 0.05f, 10, 4, 1, false, false},
        {"AAT 1 5 15 .05 10 1 AUTOCLOSE", 1, 5, 15, 0.05f, 10, 1, 0, false, false},
        {"AAT 1 5 15 .05 10 1 0 HOLD", 1, 5, 15, 0.05f, 10, 1, 0, true, false},
        {"aat 1 -3 15 .05 10 1 nozero", 1, -3, 15, 0.05f, 10, 1, 0, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        AAF w;
        ASSERT_TRUE(ReadAatLine(&w, c.line));
        EXPECT_EQ(Accuracy.Lrn, c.lrn);
        EXPECT_EQ(Accuracy.DesiredPx, c.px);
        EXPECT_EQ(Accuracy.FullScale, c.fs);
        EXPECT_EQ(Accuracy.SpecPercent, c.spec);
        EXPECT_EQ(Accuracy.SettleSeconds, c.settle);
        EXPECT_EQ(Accuracy.SetCount, c.sets);
        EXPECT_EQ(Accuracy.AltPressureCheck, c.alt);
        EXPECT_EQ(Accuracy.OldDataSet, c.old);
        EXPECT_EQ(Accuracy.NoZero != 0, c.nozero);
        EXPECT_DOUBLE_EQ(Accuracy.TolerancePx, static_cast<double>(c.spec) * c.fs / 100);
        EXPECT_TRUE(Accuracy.AatPassed);
        EXPECT_EQ(w.Box("LRNbox"), " " + std::to_string(c.lrn));
    }
    AAF w;
    ASSERT_TRUE(ReadAatLine(&w, "AAT 1 5 15 0.05 10 1"));
    EXPECT_EQ(w.Box("DPXbox"), " 5");
    EXPECT_EQ(w.Box("FSPXbox"), "15");
    EXPECT_EQ(w.Box("SPECbox"), "0.05");
    EXPECT_TRUE(ReadAatLine(nullptr, "AAT 1 5 15 .05 1 1 USER-MODE") && Accuracy.UserMode);
    // A logical range the tables do not have, or a number that does not fit, is refused.
    for (const char* bad : {"AAT 14 5 15", "AAT -1 5 15", "AAT 40000 5 15", "AAT 1 5 15 .05 1 99999"}) {
        SCOPED_TRACE(bad);
        console.SetText("");
        EXPECT_FALSE(ReadAatLine(nullptr, bad));
        EXPECT_FALSE(Accuracy.AatPassed);
        EXPECT_EQ(console.Text().rfind(" AAT : ", 0), 0u);
    }
}

TEST_F(Accuracy_, EachModeSendsItsOwnCommands) {
    struct Case {
        const char* line;
        std::vector<std::string> log;
        double actual;
    } cases[] = {
        {"AAT 1 5 15 .05 1 1",
         {"OP5  111  1 ;", "CA1  1    5.0  CALOUT;", "LA3  113 1 ;", "AD2 1 3;", "LA3  113 1 ;", "CA1 1 0.00  CALOUT ;"},
         5.001},
        {"AAT 1 2.5 15 .05 1 1 OLD",
         {"OP5  111  1 ;", "CA1  1    2.5 CALOUT;", "LA3  113 1 ;", "AD2 1 1;", "LA3  113 1 ;", "CA1 1 0.00  CALOUT ;"},
         2.501},
        {"AAT 1 -3 15 .05 1 1 INVERT",
         {"OP5  111  1 ;", "CA1  1   -3.0  CALOUT;", "LA3  113 1 ;", "AD2 1 3;", "LA3  113 1 ;", "CA1 1 0.00  CALOUT ;"},
         2.999},
        {"AAT 1 5 15 .05 1 1 NOZERO", {"OP5  111  1 ;", "CA1  1    5.0  CALOUT;", "LA3  113 1 ;", "AD2 1 3;", "LA3  113 1 ;"}, 5.001},
        {"AAT 1 5 15 .05 1 2 USER-MODE", {"OP5  111  1 ;", "AD2 1 3;", "AD2 1 3;"}, 5},
    };
    sim::AccuracyConfig a;
    a.readOffset = 0.001;
    StartUnit(a);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        sim.clearLog();
        Run(c.line);
        EXPECT_EQ(Log(), c.log);
        EXPECT_NEAR(Accuracy.ActualPx, c.actual, 1e-5);
        EXPECT_EQ(Accuracy.PortsPerDevice[1], 12);
        EXPECT_TRUE(Accuracy.AatPassed || std::string(c.line).find("INVERT") != std::string::npos);
    }
    // With no data set nothing is acquired and no reading follows the set-point's.
    sim.clearLog();
    Run("AAT 1 5 15 .05 1 0");
    EXPECT_EQ(Log(), (std::vector<std::string>{"OP5  111  1 ;", "CA1  1    5.0  CALOUT;", "LA3  113 1 ;",
                                                "CA1 1 0.00  CALOUT ;"}));
    EXPECT_EQ(Accuracy.ActualPxSum, 0);
}

TEST_F(Accuracy_, PortSumHoldsTheThirdFrameOfEachDataSet) {
    // "AD2 1 3;" takes three frames; the first two read half a psi high (the
    // converter settling) and port 204 is noisy (odd frames above, even
    // ones below): only frame 3 is a Px packet of the data set.
    StartUnit({}, kRoutes,
              [](sim::UnitConfig& u) {
                  u.settleFrames = 2;
                  u.settleOffset = 0.5;
                  u.noise[204] = 0.004;
              },
              {{101, 0.01}, {204, -0.02}});
    const int codes[] = {101, 102, 103, 104, 105, 106, 107, 108, 201, 202, 203, 204};
    const auto expected = [&](int k) {
        const int port = codes[k - 1];
        const double offset = port == 101 ? 0.01 : port == 204 ? -0.02 + 0.004 : 0;
        return static_cast<double>(static_cast<float>(5.0 + offset));
    };
    Run("AAT 1 5 15 5 1 1");
    for (int k = 1; k <= 12; ++k) EXPECT_EQ(Accuracy.PortSum[static_cast<size_t>(k)], expected(k)) << k;
    EXPECT_EQ(Accuracy.PortSum[13], 0);
    // Two data sets are summed and then averaged by the display pass.
    Run("AAT 1 5 15 5 1 2");
    for (int k = 1; k <= 12; ++k) EXPECT_EQ(Accuracy.PortSum[static_cast<size_t>(k)], expected(k)) << k;
    const auto log = Log();
    EXPECT_EQ(std::count(log.begin(), log.end(), "AD2 1 3;"), 3);
}

TEST_F(Accuracy_, TheStatisticsOfFourErrors) {
    Accuracy.ActualPx = 0;
    Accuracy.FullScale = 10;
    ResetAccuracySums();
    for (double e : {0.1, -0.1, 0.3, -0.3}) AddMainPort(e);
    const AccuracyStatistics s = ComputeAccuracyStatistics(Accuracy.Main);
    EXPECT_NEAR(s.MeanError, 0, 1e-7);
    EXPECT_NEAR(s.StdDevError, 0.258199, 1e-6);
    EXPECT_NEAR(s.Confidence99, 0.774597, 1e-6);
    EXPECT_NEAR(s.StdDevPctFS, 2.58199, 1e-5);
    EXPECT_NEAR(s.MeanPlus3SdPctFS, 7.74597, 1e-5);
    // One port has no spread, none no mean.
    ResetAccuracySums();
    AddMainPort(0.5);
    EXPECT_EQ(ComputeAccuracyStatistics(Accuracy.Main).StdDevError, 0);
    EXPECT_EQ(ComputeAccuracyStatistics(Accuracy.Alt).MeanPx, 0);
}

TEST_F(Accuracy_, PortLinesAndMasks) {
    ConsoleFlags.ShowTemperature = false;
    EXPECT_EQ(AccuracyPortLine(111, 105, 14.6962, 0.0012, 0.008, false, 0),
              " 111   105   14.69620    0.00120    0.00800 " + std::string(23, ' '));
    EXPECT_EQ(AccuracyPortLine(111, 105, 14.6962, -0.0012, -0.008, true, 0),
              " 111   105   14.69620   -0.00120   -0.00800  ****** " + std::string(15, ' '));
    ConsoleFlags.ShowTemperature = true;
    EXPECT_EQ(AccuracyPortLine(111, 105, 1, 0, 0, false, 25.5f).substr(52), "      25.5 ");
}

TEST_F(Accuracy_, TwoPortsOutOfToleranceFailTheTest) {
    sim::AccuracyConfig a;
    a.readOffset = 0.001;
    StartUnit(a, kRoutes, {}, {{103, 0.05}, {202, -0.05}});
    Logs();
    console.SetText("");
    Run("AAT 1 5 15 0.05 1 1");
    EXPECT_FALSE(Accuracy.AatPassed);
    EXPECT_EQ(Accuracy.AatFailCount, 2);
    EXPECT_EQ(Accuracy.GoodPorts, 10);
    EXPECT_EQ(Accuracy.FlaggedPorts, 2);
    ExpectGolden("two_failed_aatdisp.txt", disp_);
    ExpectGolden("two_failed_console.txt", console.Text());
    ExpectGolden("two_failed_session.log", ReadAll(scratch_ / "session.log"));
    EXPECT_EQ(boxes_[0], " 1");
    EXPECT_EQ(boxes_[1], " 5.00100 ");
    EXPECT_EQ(boxes_[4], " 10 ");
    EXPECT_EQ(boxes_[5], " 2 ");
    // One data-log line per Px packet, the logs open again afterwards.
    std::string data = ReadAll(scratch_ / "data.csv");
    EXPECT_EQ(std::count(data.begin(), data.end(), '\n'), 1);
    EXPECT_NE(data.find(", 250.0000 , 5.0010 , 5.00000 ,"), std::string::npos) << data;
    EXPECT_TRUE(TextLogs.SessionLog->FileIsOpen());
}

TEST_F(Accuracy_, RecordsOfOneAndTwoScanners) {
    StartUnit({}, kRoutes, {}, {{101, 0.01}, {203, 0.002}});
    SystemSetup.ZFTPath = scratch_ / "FT/";
    FinalTest.ScannerSerialNo[1] = 1234;
    FinalTest.ScannerPortCount[1] = 64;
    FinalTest.ScannerSetSpan[1] = {0, 1, 8};
    Run("AAT 1 5 15 0.05 1 1 0 FILE-BY-SCANNER");
    const std::string one = scratch_ / "FT/QVS64K/Sn1234/FT1234.dat";
    EXPECT_EQ(ScannerRecordPath(1), one);
    EXPECT_NE(console.Text().find("was missing and has been made"), std::string::npos);
    ExpectGolden("record_one_scanner.dat", ReadAll(one));
    EXPECT_EQ(Accuracy.AatFailCount, 1);

    FinalTest.ScannerSerialNo[2] = 77;
    FinalTest.ScannerPortCount[2] = 32;
    FinalTest.ScannerSetSpan[2] = {0, 9, 12};
    Run("AAT 1 5 15 0.05 1 1 1 FILE-BY-SCANNER");
    const std::string two = scratch_ / "FT/QVS32K/Sn77/FT77.dat";
    ExpectGolden("record_two_scanners_second.dat", ReadAll(two));
    // The first scanner's file has two sections now; the record pass leaves the fail count.
    const std::string first = ReadAll(one);
    size_t sections = 0;
    for (size_t at = first.find(" Accuracy Display"); at != std::string::npos; at = first.find(" Accuracy Display", at + 1))
        ++sections;
    EXPECT_EQ(sections, 2u);
    EXPECT_EQ(Accuracy.AatFailCount, 1);

    SystemSetup.ZFTPath = "D:/FT/";
    FinalTest.ScannerSerialNo[3] = 1234;
    FinalTest.ScannerPortCount[3] = 32;
    EXPECT_EQ(ScannerRecordPath(1), "D:/FT/QVS64K/Sn1234/FT1234.dat");
    EXPECT_EQ(ScannerRecordPath(3), "D:/FT/QVS32K/Sn1234/FT1234.dat");
}

TEST_F(Accuracy_, WhatCannotBeJudgedEndsTheRunOrFailsIt) {
    StartUnit({}, "OP5 1\r\nCA1 1\r\nLA3 1\r\n");
    console.SetText("");
    AAF w;
    EXPECT_THROW(RunAAT(w, "AAT 1 5 15 .05 1 1"), FunctionAborted);
    EXPECT_NE(console.Text().find("\"AD2 1 3;\" was not sent (no route)"), std::string::npos);
}

TEST_F(Accuracy_, TemperaturesAndTheUnitsReadoutLimitTheListedPorts) {
    StartUnit({}, kRoutes, [](sim::UnitConfig& u) { u.temperatures = {{101, 23.25}, {102, -1.5}, {103, 25}}; });
    ConsoleFlags.ShowTemperature = true;
    Run("AAT 1 5 15 .05 1 1");
    EXPECT_EQ(Accuracy.PortTemperature[1], 23.25f);
    EXPECT_EQ(Accuracy.PortTemperature[2], -1.5f);
    EXPECT_NE(disp_.find("bad-chnls  Temp-C\r\n"), std::string::npos);
    const std::string blanks(15, ' ');
    EXPECT_NE(disp_.find(" 111   101    5.00000    0.00000    0.00000" + blanks + "23.25 \r\n"), std::string::npos);
    EXPECT_NE(disp_.find(" 111   102    5.00000    0.00000    0.00000" + blanks + "-1.5 \r\n"), std::string::npos);
    EXPECT_NE(disp_.find(" 111   103    5.00000    0.00000    0.00000" + blanks + "25. \r\n"), std::string::npos);
    // Without the switch a temperature packet is dropped.
    ConsoleFlags.ShowTemperature = false;
    Accuracy.PortTemperature[1] = 0;
    Run("AAT 1 5 15 .05 1 1");
    EXPECT_EQ(Accuracy.PortTemperature[1], 0.0f);
}

TEST_F(Accuracy_, TheOutputReadoutBoundsThePortsListedPerRow) {
    StartUnit({}, kRoutes, [](sim::UnitConfig& u) { u.opTables[5] = {{101}, {102}, {103}}; });
    Run("AAT 1 5 15 .05 1 1");
    EXPECT_EQ(Accuracy.PortsPerDevice[1], 3);
    EXPECT_EQ(Accuracy.GoodPorts + Accuracy.FlaggedPorts, 3);
}

TEST_F(Accuracy_, EveryRowGetsItsSendingLineButOnlyScannerUnitsAreAsked) {
    StartUnit();
    Device(2, kDevice524XPcu, 120, 2);
    Device(3, kDevice604XPcu, 121, 3);
    Run("AAT 1 5 15 .05 1 2");
    size_t lines = 0;
    for (size_t at = disp_.find(" Sending AD2"); at != std::string::npos; at = disp_.find(" Sending AD2", at + 1)) ++lines;
    // The display pass replaced them with its header; the console kept them (the window was not shown).
    EXPECT_EQ(lines, 0u);
    const std::string c = console.Text();
    for (size_t at = c.find(" Sending AD2"); at != std::string::npos; at = c.find(" Sending AD2", at + 1)) ++lines;
    EXPECT_EQ(lines, 6u);
    const auto log = Log();
    EXPECT_EQ(std::count(log.begin(), log.end(), "AD2 1 3;"), 2);
}

TEST_F(Accuracy_, MoreDeviceRowsThanTheTestHoldsAreRefused) {
    StartUnit();
    SystemSetup.DeviceCount = 21;
    AAF w;
    EXPECT_THROW(RunAAT(w, "AAT 1 5 15 .05 1 1"), FunctionAborted);
    EXPECT_FALSE(Accuracy.AatPassed);
    EXPECT_NE(console.Text().find("takes at most 20"), std::string::npos);
    EXPECT_TRUE(Log().empty());
}

TEST_F(Accuracy_, ARunThatListsNoPortDoesNotPass) {
    // Logical range 2 has no PC1: its calibration unit is read at address 2.
    StartUnit({}, kRoutes, [](sim::UnitConfig& u) {
        sim::PcuModule m;
        m.crs = 2;
        u.pcu->modules.push_back(m);
    });
    Run("AAT 2 5 15 .05 1 1");
    EXPECT_FALSE(Accuracy.AatPassed);
    EXPECT_EQ(Accuracy.AatFailCount, 0);
    EXPECT_NE(console.Text().find("no port of logical range 2 was listed"), std::string::npos);
}

TEST_F(Accuracy_, AnUnconnectedRowEndsTheRunWithItsMessage) {
    StartUnit();
    Device(2, kDeviceOstrel, 112, 2);
    AAF w;
    EXPECT_THROW(RunAAT(w, "AAT 1 5 15 .05 1 1"), FunctionAborted);
    ASSERT_FALSE(messages.empty());
    EXPECT_NE(messages.back().find("No Device for this command"), std::string::npos);
}

TEST_F(Accuracy_, TheConsoleCommandHidesOrKeepsTheResultWindow) {
    StartUnit();
    console.SetText("");
    std::string line = "AAT 1 5 15 .05 1 1 HIDE";
    ProcessCmd(line);
    EXPECT_TRUE(ResultWindows().empty());
    EXPECT_NE(console.Text().find(" Sending AD2 1 ; command ( USING Px only data set #3 )"), std::string::npos);
    EXPECT_NE(console.Text().find(" CRS RSSPP"), std::string::npos);

    console.SetText("");
    line = "AAT 1 5 15 .05 1 1 AUTOCLOSE NOCLOSE";
    ProcessCmd(line);
    ASSERT_EQ(ResultWindows().size(), 1u);
    EXPECT_TRUE(ResultWindows()[0]->isVisible());
    EXPECT_EQ(console.Text().find(" CRS RSSPP"), std::string::npos);
    EXPECT_EQ(console.Text().rfind("Accuracy Display, Px= ", 0), 0u);
    ResultWindows()[0]->close();
    sys::doEvents();

    ConsoleFlags.AutoClose = true;
    line = "AAT 1 5 15 .05 1 1";
    ProcessCmd(line);
    EXPECT_TRUE(ResultWindows().empty());
}

TEST_F(Accuracy_, TheUserModeWindowBuildsItsLineAndRunsTheTest) {
    StartUnit();
    bool checked = false;
    WhenShown<AATUserMode>([&](AATUserMode& w) {
        EXPECT_EQ(w.findChild<QLineEdit*>("aatpxfullscale")->text().toStdString(), " 15");
        EXPECT_EQ(w.findChild<QLineEdit*>("aaterrorbudgetpfs")->text().toStdString(), " .05");
        EXPECT_TRUE(w.findChild<QWidget*>("Option1_1")->property("checked").toBool());
        // A range is a whole number: "2.5" being typed stores nothing.
        w.findChild<QLineEdit*>("AATLRN")->setText("2.5");
        EXPECT_EQ(Defaults.AatLrn, 1);
        w.findChild<QLineEdit*>("AATLRN")->setText("2");
        EXPECT_EQ(Defaults.AatLrn, 2);
        w.findChild<QLineEdit*>("AATLRN")->setText("1");
        w.close();  // no close command: the window stays
        EXPECT_TRUE(w.isVisible());
        w.findChild<QPushButton*>("GoAAT")->click();
        EXPECT_EQ(w.LastLine(), "AAT    1   5   15   .05   5   1   USER-MODE ");
        EXPECT_EQ(w.findChild<QPlainTextEdit*>("Text1")->toPlainText().toStdString(), w.LastLine());
        checked = true;
        w.findChild<QPushButton*>("ExitnoAction")->click();
    });
    sim.clearLog();
    std::string line = "AAT USER";
    ProcessCmd(line);
    EXPECT_TRUE(checked);
    EXPECT_EQ(Log(), (std::vector<std::string>{"OP5  111  1 ;", "AD2 1 3;"}));
    EXPECT_TRUE(Accuracy.UserMode);
    EXPECT_EQ(Accuracy.ActualPxSum, 5);
    // The result window of the start stays until the operator closes it.
    EXPECT_EQ(ResultWindows().size(), 1u);
}

// Each way of measuring nothing leaves a failed verdict in the window, on the
// console and in the scanner's record, never a pass at the calibration's zero;
// with the program's reply time-out and a short one.
struct NothingMeasuredCase {
    const char* name;
    const char* line;
    std::function<void(sim::UnitConfig&)> unit;
    bool ends;           // the run ends early with FunctionAborted
    const char* window;  // in AATDisp
    const char* console;
    const char* record;
};

class AccuracyNothingMeasured : public Accuracy_,
                                public ::testing::WithParamInterface<std::tuple<NothingMeasuredCase, uint32_t>> {};

TEST_P(AccuracyNothingMeasured, IsAFailureInTheWindowTheConsoleAndTheRecord) {
    const NothingMeasuredCase& c = std::get<0>(GetParam());
    sim::AccuracyConfig accuracy;
    StartUnit(accuracy, kRoutes, c.unit);
    Link.ReplyTimeoutMs = std::get<1>(GetParam());
    // A calibration-unit row has no scanner of the range and gets no section.
    Device(2, kDevice524XPcu, 120, 2);
    SystemSetup.ZFTPath = scratch_ / "FT/";
    FinalTest.ScannerSerialNo[1] = 1234;
    FinalTest.ScannerPortCount[1] = 64;
    FinalTest.ScannerSetSpan[1] = {0, 1, 8};
    console.SetText("");
    Accuracy.AatPassed = true;
    AAF w;
    if (c.ends)
        EXPECT_THROW(RunAAT(w, c.line), FunctionAborted);
    else
        RunAAT(w, c.line);
    EXPECT_FALSE(Accuracy.AatPassed);
    EXPECT_NE(w.AATDisp().Text().find(c.window), std::string::npos) << w.AATDisp().Text();
    EXPECT_NE(console.Text().find(c.console), std::string::npos) << console.Text();
    const std::string record = ReadAll(ScannerRecordPath(1));
    EXPECT_NE(record.find(c.record), std::string::npos) << record;
    // No statistics of no port: a record either says nothing was measured or
    // flags every port that read nothing.
    if (std::string(c.record).find("Flagged") == std::string::npos) {
        EXPECT_EQ(record.find("Good Ports =  0"), std::string::npos) << record;
    }
    size_t sections = 0;
    for (size_t at = record.find(" Accuracy Display"); at != std::string::npos; at = record.find(" Accuracy Display", at + 1))
        ++sections;
    EXPECT_EQ(sections, 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AccuracyNothingMeasured,
    ::testing::Combine(::testing::Values(
        NothingMeasuredCase{"RefusedAcquisition", "AAT 1 0 15 0.05 1 1 FILE-BY-SCANNER",
                            [](sim::UnitConfig& u) { u.refuses = {"AD2"}; }, false, "refused \"AD2 1 3;\"",
                            "refused \"AD2 1 3;\": Command refused; the test did not pass", "not measured, FAILED"},
        NothingMeasuredCase{"ZeroSets", "AAT 1 0 15 0.05 1 0 FILE-BY-SCANNER", {}, false,
                            "no data set was taken; the test did not pass", "no data set was taken; the test did not pass",
                            "no data set was taken - not measured, FAILED"},
        NothingMeasuredCase{"ValueNotANumber", "AAT 1 0 15 0.05 1 1 FILE-BY-SCANNER",
                            [](sim::UnitConfig& u) { u.pressureOffsets[103] = std::nan(""); }, false, "******",
                            "not a number for scan position 3", "******"},
        NothingMeasuredCase{"NoPxPacket", "AAT 1 0 15 0.05 1 1 FILE-BY-SCANNER",
                            [](sim::UnitConfig& u) { u.framesBeforeEnd = 0; }, false, " 111   101    0.00000    0.00000    0.00000  ****** ",
                            "  0 PASS,  12  FAIL ", " N Good Ports =  0 N Flagged Ports =  8"},
        NothingMeasuredCase{"ReadBackRefused", "AAT 1 0 15 0.05 1 1 FILE-BY-SCANNER",
                            [](sim::UnitConfig& u) { u.refuses = {"LA3"}; }, false,
                            "gave no pressure: the unit refused it",
                            "the calibration unit's reading \"LA3  113 1 ;\" gave no pressure: the unit refused it",
                            "not measured, FAILED"},
        NothingMeasuredCase{"ReadBackNotANumber", "AAT 1 5 15 0.05 1 1 FILE-BY-SCANNER",
                            [](sim::UnitConfig& u) { u.accuracy->readOffset = std::nan(""); }, false,
                            "gave no pressure: its value is not a number (NaN)",
                            "reading \"LA3  113 1 ;\" gave no pressure: its value is not a number (NaN); the test did not pass",
                            "not measured, FAILED"}),
                       ::testing::Values(0u, ::testing_support::kShortReplyTimeoutMs)),
    [](const ::testing::TestParamInfo<std::tuple<NothingMeasuredCase, uint32_t>>& i) {
        return std::string(std::get<0>(i.param).name) + "_Timeout" + std::to_string(std::get<1>(i.param));
    });

// Ended early in its acquisition (Stop, the result window's close box, a
// unit that stops answering), the test stops the acquisition and sets the
// calibration output back to zero, as its end does, and the console says it
// ended early; with the program's reply time-out and a short one.
struct EndedEarlyCase {
    const char* name;
    int answers;    // commands the unit answers (-1: all but the acquisition)
    bool closeBox;  // the result window's close box, else the main window's Stop
};

void PrintTo(const EndedEarlyCase& c, std::ostream* os) { *os << c.name; }

class AccuracyEndedEarly : public Accuracy_,
                           public ::testing::WithParamInterface<std::tuple<EndedEarlyCase, uint32_t>> {};

TEST_P(AccuracyEndedEarly, LeavesTheCalibrationOutputAtZero) {
    const EndedEarlyCase& c = std::get<0>(GetParam());
    StartUnit({}, kRoutes, [&c](sim::UnitConfig& u) {
        u.neverAnswers = {"AD2"};
        u.answersCommands = c.answers;
    });
    Link.ReplyTimeoutMs = std::get<1>(GetParam());
    console.SetText("");
    QObject owner;
    auto* timer = new QTimer(&owner);
    QObject::connect(timer, &QTimer::timeout, timer, [this, timer, &c] {
        const auto log = Log();
        if (std::find(log.begin(), log.end(), "AD2 1 3;") == log.end()) return;
        timer->stop();
        if (!c.closeBox) return RequestStop();
        ASSERT_EQ(ResultWindows().size(), 1u);
        ResultWindows()[0]->close();
    });
    timer->start(1);
    std::string line = "AAT 1 5 15 .05 0 1";
    try {
        ProcessCmd(line);
    } catch (const FunctionAborted&) {
    }
    ClearWaitRequests();
    // A unit that has stopped answering is sent the rest without a wait for
    // its reply: give the simulator the time to take what was sent.
    auto log = Log();
    const auto acquisition = std::find(log.begin(), log.end(), "AD2 1 3;");
    ASSERT_NE(acquisition, log.end()) << ::testing::PrintToString(log);
    sim.waitForCommands(0, static_cast<size_t>(acquisition - log.begin()) + 3, 30000);
    log = Log();
    const auto at = std::find(log.begin(), log.end(), "AD2 1 3;");
    EXPECT_EQ(std::vector<std::string>(at + 1, log.end()), (std::vector<std::string>{"AD0 ;", "CA1 1 0.00  CALOUT ;"}));
    // A unit that answers has its output back at zero.
    if (c.answers < 0) {
        EXPECT_EQ(sim.state(0).pressure.psi, 0);
    }
    EXPECT_FALSE(sim.state(0).scanning);
    EXPECT_FALSE(Accuracy.AatPassed);
    EXPECT_NE(console.Text().find(" AAT : ended early ("), std::string::npos) << console.Text();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AccuracyEndedEarly,
    ::testing::Combine(::testing::Values(EndedEarlyCase{"Stop", -1, false}, EndedEarlyCase{"CloseBox", -1, true},
                                         // OP5, the set-point and its read-back are answered, nothing after.
                                         EndedEarlyCase{"UnitStopsAnswering", 3, false}),
                       ::testing::Values(0u, ::testing_support::kShortReplyTimeoutMs)),
    [](const ::testing::TestParamInfo<std::tuple<EndedEarlyCase, uint32_t>>& i) {
        return std::string(std::get<0>(i.param).name) + "_Timeout" + std::to_string(std::get<1>(i.param));
    });

}  // namespace
}  // namespace trelwin
