// The production windows against a simulated unit 111: the final test
// window's record file, its header, the identification check and the run-all
// order; the scanner discovery; the interface-unit window's prompt and its
// PFIU address check; leaving either window through its close box.
#include "trelwin/production/Ostrel_Final_Test.h"
#include "trelwin/production/msdiT.h"
#include "trelwin/production/production.h"

#include "platform/system/events.h"
#include "trelwin/console/launchers.h"
#include "trelwin/console/process_cmd.h"
#include "trelwin/console/unit_connection.h"
#include "trelwin/displays/display_tables.h"
#include "trelwin/displays/displays.h"
#include "trelwin/link/closing.h"
#include "trelwin/link/fast_log.h"
#include "trelwin/link/defaults.h"
#include "trelwin/link/discovery.h"
#include "trelwin/link/units_test_support.h"
#include "trelwin/link/wait.h"
#include "testing/reply_timeouts.h"
#include "trelwin/scanner_tests/AAF.h"
#include "trelwin/scanner_tests/NOISE.h"
#include "trelwin/scanner_tests/final_test_tables.h"
#include "trelwin/scanner_tests/scanner_tests.h"
#include "platform/runtime/cnumbers.h"
#include "testing/file_text.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>

namespace trelwin {
namespace {

using namespace testing_support;
namespace fs = std::filesystem;

constexpr const char* kRoutes =
    "LA4 1\r\nSD1 1\r\nSD2 1\r\nSD3 1\r\nSD5 1\r\nOP3 1\r\nOP5 1\r\nAD0 1\r\nAD2 1\r\n";

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

using ::testing_support::ReadAll;

// Stands for the operator: runs `step` at every pass of the event loop.
class Operator {
public:
    explicit Operator(std::function<void()> step) : step_(std::move(step)) {
        QObject::connect(&timer_, &QTimer::timeout, [this] { step_(); });
        timer_.start(0);
    }

private:
    std::function<void()> step_;
    QTimer timer_;
};

// The interface-unit window's prompt for the unit, answered as an operator
// would: serial 123 behind PFIU 111, every supply at 5 V, then CONTINUE.
// False when the window is not prompting.
bool AnswerIdentityPrompt(msdiT& w) {
    if (w.Text1().find(" THEN PRESS CONTINUE ") == std::string::npos) return false;
    if (w.PFIU()->text().isEmpty()) {
        w.msdi_sn()->setText("123");
        w.PFIU()->setText("111");
        for (int i = 0; i < 4; ++i) w.RPSvolts(i)->setText("5");
    } else {
        w.Click("CONTINUE");
    }
    return true;
}

class Production_ : public UnitsFixture {
protected:
    void SetUp() override {
        UnitsFixture::SetUp();
        sys::setClock(&clock_);
        FinalTest.reset();
        Discovery.reset();
        UnitConnection.reset();
        Launchers.reset();
        SystemSetup.ZFTPath = scratch_ / "zft/";
        SystemSetup.MSDITPath = scratch_ / "msdit/";
        UnitConnection.QueryConnectIndex = 2;
        // Entry 2 is the default unit's: the address of slot 1.
        Discovery.QueryResponseCount = 2;
        Slots.UnitIPAddress[1] = "127.0.0.1";
        Discovery.QueryIP[2] = "127.0.0.1";
        Discovery.QuerySerial[2] = 37;
        Discovery.QueryFamily[2] = "Ostrel";
        Discovery.QueryIP[2] = "127.0.0.1";
        Discovery.QueryMAC[2] = "02:00:00:00:00:01\x07";
        Discovery.QueryFirmware[2] = "3.05";
    }
    void TearDown() override {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (dynamic_cast<AAF*>(w) || dynamic_cast<NOISE*>(w)) delete w;
        ResetLaunchers();
        UnitsFixture::TearDown();
        ScanMirror.reset();
        SystemSetup.reset();
        Discovery.reset();
        UnitConnection.reset();
        FinalTest.reset();
        Launchers.reset();
        Defaults.reset();
        FastLog.reset();
        DisplaysConfig.reset();
        Displays.reset();
        sys::setClock(nullptr);
    }
    void StartUnit(std::array<int, 9> scanners) {
        Start({Unit(111, scanners)}, kRoutes);
        sim.setClock([this] { return clock_.now(); });
        Device(1, kDeviceOstrel, 111, 1);
        Connect(1, 0);
    }
    std::string UnitDir(const std::string& sn4) const { return scratch_ / ("zft/Ostrel/Sn" + sn4); }
    std::string FtFile(const std::string& sn4) const { return UnitDir(sn4) + "/FT" + sn4 + ".txt"; }

    sys::PacedClock clock_;
    testsupport::ScratchDir scratch_;
};

TEST_F(Production_, TheRecordFileIsNamedAfterTheSerialZeroFilledToFourDigits) {
    for (auto [serial, sn4] : {std::pair{37, "0037"}, std::pair{12345, "12345"}}) {
        Discovery.QuerySerial[2] = serial;
        fs::create_directories(UnitDir(sn4));
        Ostrel_Final_Test w;
        w.Activate();
        EXPECT_EQ(w.RecordFilePath(), FtFile(sn4));
        EXPECT_EQ(w.UnitFolder(), UnitDir(sn4) + "/");
        EXPECT_EQ(w.Text1(), " Test Data going into file " + FtFile(sn4) + "\r\n");
        EXPECT_EQ(w.RecordFileNumber(), 1);
        w.Click("Exit_Ostrel_Final_Test");
        const std::string text = ReadAll(FtFile(sn4));
        EXPECT_EQ(text.rfind("\r\n Ostrel Final Test ", 0), 0u) << text;
        EXPECT_NE(text.find(" @ "), std::string::npos);
        EXPECT_NE(text.find("\r\n\r\n Type Ostrel s/n  " + std::to_string(serial) + "\r\n\r\n"), std::string::npos);
    }
}

TEST_F(Production_, AMissingFolderWarnsAndContinueAfterCreatingItOpensTheFile) {
    Ostrel_Final_Test w;
    bool created = false;
    Operator op([&] {
        if (created || w.Text1().find(" and the program will try again.  ") == std::string::npos) return;
        EXPECT_EQ(w.Text1(), "\r\n WARNING - Folder for this Ostrel does not exist \r\n\r\n" + UnitDir("0037") +
                                 "\r\n\r\n Create the folder, then press CONTINUE \r\n and the program will try again.  \r\n");
        fs::create_directories(UnitDir("0037"));
        created = true;
        w.Click("Continue_test");
    });
    w.Activate();
    EXPECT_TRUE(created);
    EXPECT_NE(w.Text1().find(" Test Data going into file " + FtFile("0037") + "\r\n"), std::string::npos);
    EXPECT_NE(w.RecordFileNumber(), 0);
}

TEST_F(Production_, QuitInTheMissingFolderWaitGivesUpTheRecordFile) {
    Ostrel_Final_Test w;
    Operator op([&] {
        if (w.Text1().find("try again") != std::string::npos && !w.ContinuePressed()) w.Click("Quit_test");
    });
    w.Activate();
    EXPECT_EQ(w.RecordFileNumber(), 0);
    EXPECT_NE(w.Text1().find(" Quit pressed - no record file is open "), std::string::npos);
    w.Click("Ostrel_ID_check");  // still usable, without a record
    EXPECT_EQ(w.ResultColour("Ostrel_ID_Results"), kPassedColour);
}

TEST_F(Production_, ASecondActivationWritesNoHeaderANewWindowAppendsOne) {
    fs::create_directories(UnitDir("0037"));
    {
        Ostrel_Final_Test w;
        w.Activate();
        w.Activate();
        w.Click("Exit_Ostrel_Final_Test");
    }
    std::string text = ReadAll(FtFile("0037"));
    auto count = [](const std::string& t) {
        int n = 0;
        for (size_t at = t.find(" Ostrel Final Test "); at != std::string::npos; at = t.find(" Ostrel Final Test ", at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count(text), 1);
    {
        Ostrel_Final_Test w;
        w.Activate();
        w.Click("Exit_Ostrel_Final_Test");
    }
    EXPECT_EQ(count(ReadAll(FtFile("0037"))), 2);
}

// A window shown without focus is first activated by the operator's click
// into it: when that click is on a check's button, the activation waits in
// the event queue and comes while the check runs. The check still opens the
// record with its header, and its lines follow, each once.
TEST_F(Production_, AFirstClickOnACheckBeforeTheFirstActivationKeepsTheRecord) {
    fs::create_directories(UnitDir("0037"));
    Ostrel_Final_Test w;
    bool activated = false;
    // The activation comes once the check is under way (its box shows it
    // running), not in the check's own opening of the record.
    QTimer whileRunning;
    QObject::connect(&whileRunning, &QTimer::timeout, &w, [&] {
        if (w.ResultColour("Ostrel_ID_Results") != kRunningColour) return;
        whileRunning.stop();
        activated = true;
        w.Activate();
    });
    whileRunning.start(0);
    w.Click("Ostrel_ID_check");
    whileRunning.stop();
    EXPECT_TRUE(activated);
    EXPECT_EQ(w.ResultColour("Ostrel_ID_Results"), kPassedColour);
    // A later activation (a window above it closed) adds no second header.
    w.Activate();
    w.Click("Exit_Ostrel_Final_Test");
    const std::string text = ReadAll(FtFile("0037"));
    const auto count = [&text](const std::string& what) {
        int n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(text.rfind("\r\n Ostrel Final Test ", 0), 0u) << text;
    EXPECT_EQ(count(" Ostrel Final Test "), 1) << text;
    EXPECT_EQ(count("\r\n Type Ostrel s/n  37\r\n\r\n Ostrel ID Check  -- Passed \r\n     Query Connect Index =  2\r\n"), 1)
        << text;
    EXPECT_EQ(count(" ID Check: ZFT File Number =  1\r\n\r\n"), 1) << text;
}

TEST_F(Production_, TheIdCheckWritesItsLinesExactly) {
    fs::create_directories(UnitDir("0037"));
    Ostrel_Final_Test w;
    w.Activate();
    const size_t before = ReadAll(FtFile("0037")).size();
    w.Click("Ostrel_ID_check");
    EXPECT_EQ(w.ResultColour("Ostrel_ID_Results"), kPassedColour);
    EXPECT_TRUE(w.Button("Ostrel_ID_check")->isEnabled());
    EXPECT_EQ(w.Text1(),
              " Ostrel ID Check \r\n Query Connect Index =  2\r\n\r\n IP Adds = 127.0.0.1\r\n"
              " MAC Adds = 02:00:00:00:00:01\r\n SN =  37\r\n soft_version = 3.05\r\n"
              " Test Data going into file " + FtFile("0037") + "\r\n");
    EXPECT_EQ(ReadAll(FtFile("0037")).substr(before),
              " Ostrel ID Check  -- Passed \r\n     Query Connect Index =  2\r\n     IP Adds = 127.0.0.1\r\n"
              "     MAC Adds = 02:00:00:00:00:01\r\n     SN =  37\r\n     Firmware version = 3.05\r\n\r\n"
              " ID Check: ZFT File Number =  1\r\n\r\n");
}

// A window of the system's kind with one check in two parts, each a verdict
// line and its block, the first passing: what its record file holds while
// it waits after its second part, and after each kind of end.
class TwoPartWindow : public ProductionWindow {
public:
    TwoPartWindow(std::string path, bool secondPasses) : path_(std::move(path)), secondPasses_(secondPasses) {
        AddButton("Two_Part_Test", "Two Part Test", "Two_Part_results",
                  [this] { RunHandler([this] { Two_Part_Test_Click(); }); });
        AddText1(RowsTaken());
    }
    void Form_Activate() override {}
    void Quit() { QuitRunningCheck(); }
    bool waiting = false, release = false;
    std::string whileWaiting;

private:
    void Two_Part_Test_Click() {
        BeginCheck("Two_Part_results", " Two Part Test ", true, path_);
        SetResultColour("Two_Part_results", kRunningColour);
        RecordVerdict(" Two Part Test ", true);
        Record("");
        Record("     first part");
        Record("");
        RecordVerdict(" Two Part Test ", secondPasses_);
        Record("     second part");
        Record("");
        whileWaiting = ReadAll(path_);
        waiting = true;
        WaitFor([this] { return release; });
        SetResultColour("Two_Part_results", secondPasses_ ? kPassedColour : kFailedColour);
        EndCheck();
    }
    std::string path_;
    bool secondPasses_;
};

TEST_F(Production_, ACheckRecordsEveryLineAsItComesAndAPassOnlyAtItsEnd) {
    const std::string placeholder = " Two Part Test  ************ FAILED *********** TEST ENDED EARLY - the program ended\r\n";
    const std::string pass = " Two Part Test  -- Passed \r\n";
    const std::string fail = " Two Part Test  ************ FAILED *********** \r\n";
    const std::string first = "\r\n     first part\r\n\r\n";
    const std::string second = "     second part\r\n\r\n";
    enum class End { Own, Stop, Quit, CloseBox };
    struct Case {
        const char* name;
        bool secondPasses;
        End end;
        std::string record;  // what the check leaves
    };
    const std::string ended = " Two Part Test  ************ FAILED *********** TEST ENDED EARLY - ";
    const Case cases[] = {
        {"both parts pass", true, End::Own, pass + first + pass + second},
        {"the second part fails", false, End::Own, pass + first + fail + second},
        // A failing verdict reached before the early end stays; a pass does not.
        {"Stop after the second part failed", false, End::Stop,
         ended + "stopped by the operator\r\n" + first + fail + second},
        {"Quit after the second part failed", false, End::Quit, ended + "Quit pressed\r\n" + first + fail + second},
        {"the close box after the second part passed", true, End::CloseBox,
         ended + "the window was closed\r\n" + first + second},
    };
    fs::create_directories(scratch_ / "two");
    const std::string path = scratch_ / "two/record.txt";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = "\r\n what an earlier check wrote\r\n";
        {
            std::ofstream f(path, std::ios::binary | std::ios::trunc);
            f << before;
        }
        TwoPartWindow w(path, c.secondPasses);
        bool acted = false;
        Operator op([&] {
            if (!w.waiting || acted) return;
            acted = true;
            switch (c.end) {
            case End::Own: w.release = true; break;
            case End::Stop: RequestStop(); break;
            case End::Quit: w.Quit(); break;
            case End::CloseBox: w.close(); break;
            }
        });
        w.Click("Two_Part_Test");
        ASSERT_TRUE(w.waiting);
        // Killed while it waits, the program would leave every line written
        // so far and no pass line.
        EXPECT_EQ(w.whileWaiting, before + placeholder + first + (c.secondPasses ? "" : fail) + second);
        EXPECT_EQ(ReadAll(path), before + c.record);
        if (c.end != End::CloseBox) {
            EXPECT_EQ(w.ResultColour("Two_Part_results"),
                      c.end == End::Own && c.secondPasses ? kPassedColour : kFailedColour);
        }
        EXPECT_FALSE(StopIsRequested());
    }
}

TEST_F(Production_, RunAllRunsTheTenTestsInOrderAndGoesOnPastEachOne) {
    // The program's start-up defaults (the default scan sets), a routing
    // file with the valve and calibration-unit commands, and the console's
    // accuracy result windows running their routines.
    InitDefaults();
    RegisterScannerTests();
    // Scanners of range 15 at positions 1 to 7 (the accuracy tests' scanners)
    // read the calibration unit's output within a few thousandths of their
    // tolerance, each port a twentieth of a thousandth apart, with a noise
    // of half a thousandth (odd frames above, even below) in engineering
    // units, well inside the scatter limit, and of nothing in counts. The
    // scanner of range 5 at position 8 is left out of them; its port 801's
    // converter reads two counts above and below in turn: the ADC noise test
    // sees a sigma of 2 there (5000 frames: 2 x sqrt(5000 / 4999)).
    sim::UnitConfig unit = Unit(111, {0, 64, 64, 64, 64, 64, 64, 64, 64});
    for (int s = 1; s <= 7; ++s)
        for (int p = 1; p <= 64; ++p) {
            unit.pressureOffsets[100 * s + p] = 0.00005 * p;
            unit.noise[100 * s + p] = 0.0005;
        }
    unit.noise[801] = 2.0;
    sim::PcuConfig pcu;
    sim::PcuModule module;
    module.crs = 113;
    pcu.modules = {module};
    unit.pcu = pcu;
    unit.accuracy = sim::AccuracyConfig{};
    Start({unit}, std::string(kRoutes) + "LA1 1\r\nCV1 1\r\nPC4 1\r\nPC1 1\r\nCA1 1\r\nCA2 1\r\nLA3 1\r\n");
    sim.editCoefficients(0, [](sim::CoefficientMemory& m) { m.scanners[8].header[5] = 5.0f; });
    sim.setClock([this] { return clock_.now(); });
    Device(1, kDeviceOstrel, 111, 1);
    Connect(1, 0);
    SystemSetup.MasterCrs = 111;
    SystemSetup.ZFTPcuCrs = 113;
    fs::create_directories(UnitDir("0037"));
    // The console's speed display, logging into the fast log.
    DisplaysConfig.reset();
    Displays.reset();
    WireDisplays();
    DisplaysConfig.TraceFolder = scratch_ / "traces";
    FastLog.reset();
    FastLog.FastLogFile = scratch_ / "FASTx";
    ASSERT_TRUE(OpenFastLogFile());
    Ostrel_Final_Test w;
    w.Activate();
    w.Click("RUN_ALL_TESTS");
    // Against the simulated unit every check that needs no instrument
    // passes; the software-trigger steps measure the unit's pace within a
    // few per mille (the host's reads race the simulator's thread on the
    // test's clock, so a step can land just below its limit under load).
    for (const char* box : {"Ostrel_ID_Results", "Connector_check_results", "Shift_Test_results", "Ve_check_results",
                            "Temp_Check_results", "Hard_Trig_Results", "ADC_noise_results", "AAT_Results",
                            "Data_scatter_results"})
        EXPECT_EQ(w.ResultColour(box), kPassedColour) << box << "\n" << ReadAll(FtFile("0037"));
    const std::string record = ReadAll(FtFile("0037"));
    // Both passes of the ADC noise test judged the unit's 5000 frames.
    const std::string noise = " ADC Noise Test  -- Passed \r\n\r\n     Scanner  1 s/n    1231 @  15.000   has maximum sigma of  . \r\n"
                              "     Scanner  2 s/n    1232 @  15.000   has maximum sigma of  . \r\n";
    const std::string noisy = "     Scanner  8 s/n    1238 @  5.000    has maximum sigma of  2.0002 \r\n";
    EXPECT_EQ(Count(record, noisy), 2u) << record;
    // The accuracy tests ran the ten points of range 15 over the 448 ports of
    // scanners 1 to 7, none failing; the data scatter test judged both.
    for (const char* point : {"-12.", "-9.", "-6.", "-3.", "0.", "3.", "6.", "9.", "12.", "15."}) {
        const std::string at = std::string("     At Pressure  ") + point;
        EXPECT_NE(record.find(at + "  number of ports that failed accuracy =  0\r\n"), std::string::npos) << point << record;
    }
    EXPECT_EQ(Count(record, " number of ports that failed accuracy =  0\r\n"), 20u) << record;
    EXPECT_EQ(Count(record, " failed scatter  =  0\r\n"), 10u) << record;
    EXPECT_EQ(Count(record, " number of ports that failed accuracy = "), 20u) << record;
    EXPECT_EQ(FinalTest.ScannerSetSpan[7][2], 448);
    EXPECT_EQ(FinalTest.ScannerSetSpan[8][1], 0);
    const std::size_t first = record.find(noise);
    EXPECT_NE(first, std::string::npos) << record;
    EXPECT_NE(record.find(noise, first + 1), std::string::npos) << record;
    for (const char* step : {"   10 Hz  Actual Speed  ", "   20 Hz  Actual Speed  ", "  100 Hz  Actual Speed  ",
                             " 1000 Hz  Actual Speed  "}) {
        const std::size_t at = record.find(step);
        ASSERT_NE(at, std::string::npos) << step << record;
        const double nominal = rt::CStrtod(step, nullptr);
        EXPECT_NEAR(rt::CStrtod(record.c_str() + at + std::strlen(step), nullptr), nominal, nominal * 0.02) << step;
    }
    const std::string t = w.Text1();
    // The excitation and temperature checks run (and set Text1 anew) after the connector check.
    EXPECT_NE(w.ResultColour("Ve_check_results"), kRunningColour);
    EXPECT_NE(w.ResultColour("Temp_Check_results"), kRunningColour);
    // The accuracy tests run last; the data scatter test sets Text1 anew.
    EXPECT_NE(w.ResultColour("AAT_Results"), kRunningColour);
    EXPECT_NE(w.ResultColour("Data_scatter_results"), kRunningColour);
    EXPECT_EQ(t.rfind(" Data Scatter & Accuracy Test: ", 0), 0u) << t;
    EXPECT_NE(t.find(" Data Scatter Test - COMPLETE "), std::string::npos) << t;
    EXPECT_EQ(t.find("Coefficient Check"), std::string::npos);
    EXPECT_NE(ReadAll(FtFile("0037")).find(" Ostrel ID Check  -- Passed \r\n"), std::string::npos);

    // RUN ALL again, ended by Quit in the shift test: beside what this run
    // found, no box shows what the run before found.
    bool quit = false;
    Operator op([&] {
        if (quit || w.ResultColour("Shift_Test_results") != kRunningColour) return;
        quit = true;
        w.Click("Quit_test");
    });
    w.Click("RUN_ALL_TESTS");
    ASSERT_TRUE(quit);
    EXPECT_EQ(w.ResultColour("Ostrel_ID_Results"), kPassedColour);
    EXPECT_EQ(w.ResultColour("Connector_check_results"), kPassedColour);
    EXPECT_EQ(w.ResultColour("Shift_Test_results"), kFailedColour);
    for (const char* box : {"Ve_check_results", "Temp_Check_results", "Soft_trig_results", "Hard_Trig_Results",
                            "ADC_noise_results", "AAT_Results", "Data_scatter_results"})
        EXPECT_EQ(w.ResultColour(box), kWindowBackground) << box;
    EXPECT_NE(w.Text1().find(" TEST ENDED EARLY - Quit pressed\r\n RUN ALL ended early - the tests after it were not run \r\n"),
              std::string::npos)
        << w.Text1();
}

TEST_F(Production_, DiscoveryFindsTheScannersAtPositionsOneAndThree) {
    StartUnit({0, 64, 0, 64, 0, 0, 0, 0, 0});
    FinalTest.ScannerSerialNo[2] = 99;
    Ostrel_Final_Test w;
    w.Scanner_Discovery();
    EXPECT_EQ(w.Text1(), " Scanner Discovery \r\n Scanner #  1   64 Detected \r\n Scanner #  3   64 Detected \r\n");
    EXPECT_EQ(FinalTest.ScannerPortCount[1], 64);
    EXPECT_EQ(FinalTest.ScannerPortCount[2], 0);
    EXPECT_EQ(FinalTest.ScannerPortCount[3], 64);
    EXPECT_EQ(FinalTest.ScannerSerialNo[1], 1231);
    EXPECT_EQ(FinalTest.ScannerSerialNo[2], 0);
    EXPECT_EQ(FinalTest.ScannerSerialNo[3], 1233);
    EXPECT_EQ(FinalTest.ScannerRange[1], 15.0f);
    EXPECT_EQ(FinalTest.ScannerRange[3], 15.0f);
    const auto log = sim.commandLog(0);
    EXPECT_NE(std::find(log.begin(), log.end(), "OP5  111 5;"), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), "SD1  111  -3 64 1;"), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), "SD3  111 1  301 ;"), log.end());
    EXPECT_EQ(std::find(log.begin(), log.end(), "SD1  111  -2 64 1;"), log.end());
}

// Every position's header is read for that scanner: 32- and 16-port scanners
// take the same records select as a 64-port one, and a refused set-up fails
// its position instead of handing it the header read before.
TEST_F(Production_, DiscoveryReadsEachPositionsOwnHeader) {
    struct Case {
        const char* refused;  // a set-up command the unit refuses
        std::array<int32_t, 4> serial;
        std::array<float, 4> range;
    };
    const std::vector<Case> cases = {{nullptr, {0, 1231, 1232, 1233}, {0, 15, 5, 1}},
                                     {"SD1 111 -2 64 1", {0, 1231, 0, 1233}, {0, 15, 0, 1}},
                                     {"SD5 111 1 0 0", {0, 0, 0, 0}, {0, 0, 0, 0}}};
    std::vector<sim::UnitConfig> units;
    for (const Case& c : cases) {
        sim::UnitConfig u = Unit(111, {0, 64, 32, 16, 0, 0, 0, 0, 0});
        if (c.refused) u.refuses = {c.refused};
        units.push_back(u);
    }
    Start(units, kRoutes);
    Device(1, kDeviceOstrel, 111, 1);
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.refused ? c.refused : "none refused");
        sim.editCoefficients(static_cast<int>(i), [](sim::CoefficientMemory& m) {
            m.scanners[2].header[5] = 5.0f;
            m.scanners[3].header[5] = 1.0f;
        });
        if (i > 0) BX_disconnect(1);
        Connect(1, static_cast<int>(i));
        Ostrel_Final_Test w;
        w.Scanner_Discovery();
        for (size_t n = 1; n <= 3; ++n) {
            EXPECT_EQ(FinalTest.ScannerSerialNo[n], c.serial[n]) << n;
            EXPECT_EQ(FinalTest.ScannerRange[n], c.range[n]) << n;
        }
        EXPECT_EQ(FinalTest.ScannerPortCount[2], 32);
        EXPECT_EQ(FinalTest.ScannerPortCount[3], 16);
        if (c.refused) EXPECT_NE(w.Text1().find(" : header not read "), std::string::npos) << w.Text1();
        else EXPECT_EQ(w.Text1().find(" : header not read "), std::string::npos) << w.Text1();
    }
}

TEST_F(Production_, DiscoveryWithoutScannersSaysSo) {
    StartUnit({});
    FinalTest.ScannerSerialNo[1] = 5;
    Ostrel_Final_Test w;
    w.Scanner_Discovery();
    EXPECT_EQ(w.Text1(), " Scanner Discovery \r\n** No Scanners Detected **\r\n");
    EXPECT_EQ(FinalTest.ScannerSerialNo[1], 0);
}

std::string WorksLine(int c, int serial) {
    return "     Connector  " + std::to_string(c) + " works, using s/n  " + std::to_string(serial) + "     of range  15.     \r\n";
}
std::string FailedLine(int c) { return "     Connector  " + std::to_string(c) + " Failed or Not Tested \r\n"; }

// The connector check's block: what the record file gained during the check.
class ConnectorCheck_ : public Production_ {
protected:
    std::string Run(const std::function<void(Ostrel_Final_Test&)>& step) {
        fs::create_directories(UnitDir("0037"));
        Ostrel_Final_Test w;
        w.Activate();
        const size_t before = ReadAll(FtFile("0037")).size();
        Operator op([&] { step(w); });
        w.Click("Connector_Check");
        colour_ = w.ResultColour("Connector_check_results");
        text_ = w.Text1();
        enabled_ = w.Button("Connector_Check")->isEnabled();
        return ReadAll(FtFile("0037")).substr(before);
    }
    static bool Asking(const Ostrel_Final_Test& w) {
        return w.Text1().find("press CONTINUE below") != std::string::npos && !w.ContinuePressed();
    }
    int32_t colour_ = 0;
    std::string text_;
    bool enabled_ = false;
};

TEST_F(ConnectorCheck_, EightScannersPassInOnePass) {
    StartUnit({0, 64, 64, 64, 64, 64, 64, 64, 64});
    const std::string block = Run([](Ostrel_Final_Test& w) { EXPECT_FALSE(Asking(w)); });
    std::string expected = " Ostrel Connector Test  -- Passed \r\n";
    for (int c = 1; c <= 8; ++c) expected += WorksLine(c, 1230 + c);
    EXPECT_EQ(block, expected + "\r\n\r\n");
    EXPECT_EQ(colour_, kPassedColour);
    EXPECT_TRUE(enabled_);
    EXPECT_NE(text_.find(" Connector  8 works  and has s/n  1238 @  15\r\n"), std::string::npos) << text_;
    EXPECT_NE(text_.find("\r\n End of Connector Check \r\n"), std::string::npos);
}

TEST_F(ConnectorCheck_, FourAndFourPassOverAPowerCycle) {
    StartUnit({0, 64, 64, 64, 64});
    sim::UnitSimulator cycled;
    sim::UnitConfig u = Unit(111, {0, 0, 0, 0, 0, 64, 64, 64, 64});
    u.serial = 456;
    cycled.addUnit(u);
    ASSERT_TRUE(cycled.start());
    std::string asked;
    const uint32_t start = sys::clock().tickCount();
    uint32_t reconnectedAt = 0;
    const std::string block = Run([&](Ostrel_Final_Test& w) {
        if (!reconnectedAt && w.Text1().find(" Attempt to reconnect") != std::string::npos) reconnectedAt = sys::clock().tickCount();
        if (!Asking(w)) return;
        if (reconnectedAt) {
            ADD_FAILURE() << "asked again: " << w.Text1();
            w.Click("Quit_test");
            return;
        }
        if (asked.empty()) {
            asked = w.Text1();
            sim.stop();  // power off; the unit comes back with its scanners moved
            Link.UnitPort = cycled.tcpPort(0);
        }
        w.Click("Continue_test");
    });
    EXPECT_NE(asked.find(" Connector  4 works  and has s/n  1234 @  15\r\n\r\n These have not yet been shown to work \r\n"
                         " Connector  5 not yet tested \r\n"),
              std::string::npos)
        << asked;
    EXPECT_GE(reconnectedAt - start, 15000u);
    std::string expected = " Ostrel Connector Test  -- Passed \r\n";
    for (int c = 1; c <= 4; ++c) expected += WorksLine(c, 1230 + c);
    for (int c = 5; c <= 8; ++c) expected += WorksLine(c, 4560 + c);
    EXPECT_EQ(block, expected + "\r\n\r\n");
    EXPECT_EQ(colour_, kPassedColour);
    EXPECT_NE(text_.find(" Connector  1 works \r\n"), std::string::npos) << text_;
}

TEST_F(ConnectorCheck_, QuitEndsTheCheckFailed) {
    StartUnit({0, 64, 64, 64, 64});
    const std::string block = Run([](Ostrel_Final_Test& w) {
        if (Asking(w)) w.Click("Quit_test");  // a click before the wait is forgotten; the next one counts
    });
    std::string expected = " Ostrel Connector Test  ************ FAILED *********** \r\n";
    for (int c = 1; c <= 4; ++c) expected += WorksLine(c, 1230 + c);
    for (int c = 5; c <= 8; ++c) expected += FailedLine(c);
    EXPECT_EQ(block, expected + "\r\n\r\n");
    EXPECT_EQ(colour_, kFailedColour);
}

TEST_F(ConnectorCheck_, ARefusedReconnectIsSurvivedAndFailsTheCheck) {
    StartUnit({0, 64, 64, 64, 64});
    int asks = 0;
    bool reconnecting = false;
    const std::string block = Run([&](Ostrel_Final_Test& w) {
        if (w.Text1().find(" Attempt to reconnect") != std::string::npos) reconnecting = true;
        if (!Asking(w)) return;
        if (asks == 0 || (asks == 1 && !reconnecting)) {
            asks = 1;
            sim.stop();  // the unit never comes back
            w.Click("Continue_test");
        } else {
            asks = 2;
            w.Click("Quit_test");
        }
    });
    EXPECT_EQ(asks, 2);
    EXPECT_NE(text_.find(" Attempt to reconnect to unit\r\n CONNECT FAILED ********* \r\n"), std::string::npos) << text_;
    EXPECT_EQ(block.rfind(" Ostrel Connector Test  ************ FAILED *********** \r\n" + WorksLine(1, 1231), 0), 0u) << block;
    EXPECT_EQ(colour_, kFailedColour);
    EXPECT_FALSE(messages.empty());
}

TEST_F(Production_, ThePfiuAddressIsTheTextsNearestWholeNumber) {
    for (auto [text, address] : {std::pair{"115", 115}, std::pair{"110", 110}, std::pair{"abc", 0},
                                 std::pair{"112.4", 112}, std::pair{"99999999", 0}, std::pair{" 111", 111}})
        EXPECT_EQ(msdiT::PfiuAddress(text), address) << text;
}

TEST_F(Production_, TheInterfaceUnitWindowPromptsUntilAValidAddressAndRecordsTheVoltages) {
    StartUnit({0, 64});
    fs::create_directories(scratch_ / "msdit/mSDI/Sn0123");
    msdiT w;
    std::vector<std::string> addresses = {"115", "abc", "112.4"};
    size_t next = 0;
    Operator op([&] {
        if (w.Text1().find(" THEN PRESS CONTINUE ") == std::string::npos) return;
        if (w.PFIU()->text().isEmpty() && w.Text1().find("WARNING") == std::string::npos && next < addresses.size()) {
            w.msdi_sn()->setText("123");
            w.PFIU()->setText(QString::fromStdString(addresses[next++]));
            for (int i = 0; i < 4; ++i) w.RPSvolts(i)->setText(QString("v%1 ").arg(i));
        } else if (!w.PFIU()->text().isEmpty()) {
            w.Click("CONTINUE");
        }
    });
    w.Activate();
    EXPECT_EQ(next, 3u);
    EXPECT_EQ(w.Text1(), " You may now click on either \r\n   -- Run All Tests --    OR \r\n   -- connector check \r\n");
    EXPECT_TRUE(w.Button("Connector_Check")->isEnabled());
    EXPECT_TRUE(w.Button("RUN_ALL_TESTS")->isEnabled());
    EXPECT_FALSE(w.Button("Ve_check")->isEnabled());
    EXPECT_FALSE(w.Button("Raw_Data_Check")->isEnabled());
    const std::string text = ReadAll(scratch_ / "msdit/mSDI/Sn0123/mSDI-FT0123.txt");
    EXPECT_EQ(text.rfind(" RPS Voltage Report ", 0), 0u);
    EXPECT_NE(text.find("\r\n\r\n Serial Number 123\r\n CRS 112.4\r\n V+12 = v0 \r\n V-12 = v1 \r\n V+5D = v2 \r\n"
                        " V+5E = v3 \r\n\r\n\r\n"),
              std::string::npos)
        << text;
    const auto log = sim.commandLog(0);
    EXPECT_NE(std::find(log.begin(), log.end(), "SD1  111 1 32 1 ;"), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), "SD1  114 1 32 1 ;"), log.end());
    // A later activation (after a message box, say) keeps what was typed.
    w.Activate();
    EXPECT_EQ(w.msdi_sn()->text(), "123");
}

// The interface unit's connector check after an activation that took PFIU 111.
TEST_F(Production_, TheInterfaceUnitConnectorCheckRecordsUploadsOnceAndLoadsTheReferenceFiles) {
    sim::UnitConfig u = Unit(111, {0, 64, 64});
    u.readyText = "System version 3.50";
    Start({u}, kRoutes);
    Device(1, kDeviceOstrel, 111, 1);
    Connect(1, 0);
    fs::create_directories(scratch_ / "msdit/mSDI/Sn0123");
    for (int serial : {1231, 1232}) {
        std::ofstream nom(scratch_ / ("msdit/mSDI/NOM" + std::to_string(serial) + ".TXT"), std::ios::binary);
        std::ofstream raw(scratch_ / ("msdit/mSDI/RAW" + std::to_string(serial) + ".TXT"), std::ios::binary);
        for (int p = 1; p <= 64; ++p) {
            char line[80];
            rt::CFormat(line, sizeof line, "%5d%13.3f %10.4f\r\n", p, 20.0 + serial % 10, p * 0.5);
            nom << line;
            rt::CFormat(line, sizeof line, "%5d%6d %6d  %6d%11.2f  %10.3f\r\n", p, 3000 + p, 2000 + serial % 10, 50,
                          2500.5, 1.25);
            raw << line;
        }
    }
    msdiT w;
    Operator op([&] {
        AnswerIdentityPrompt(w);
    });
    w.Activate();
    const size_t before = ReadAll(scratch_ / "msdit/mSDI/Sn0123/mSDI-FT0123.txt").size();
    w.Click("Connector_Check");
    EXPECT_EQ(w.ResultColour("Connector_check_results"), kFailedColour);
    EXPECT_TRUE(w.ConnectorCheckDone);
    EXPECT_TRUE(w.Button("Ve_check")->isEnabled());
    EXPECT_EQ(w.RecordFileNumber(), 0);
    const std::string t = w.Text1();
    EXPECT_EQ(t.rfind(" mSDI Connector Test \r\n\r\n The following Connectors WORK \r\n"
                      " Connector  1 works  and has s/n  1231 @  15\r\n Connector  2 works  and has s/n  1232 @  15\r\n"
                      "\r\n These have not yet been shown to work \r\n Connector  3 not yet tested \r\n", 0),
              0u)
        << t;
    EXPECT_NE(t.find(" COMPARE to NOMINAL values on file \r\n uploading JXT coeffs (about 50 sec) -->  complete \r\n"
                     " End of Connector Check \r\n"),
              std::string::npos)
        << t;
    EXPECT_FLOAT_EQ(w.NomTx[1], 21.0f);
    EXPECT_FLOAT_EQ(w.NomPx[64], 32.0f);
    EXPECT_FLOAT_EQ(w.NomTx[65], 22.0f);
    EXPECT_EQ(w.RawRefA[65], 3001);
    EXPECT_EQ(w.RawRefB[65], 2002);
    EXPECT_EQ(w.RawRefC[1], 50);
    EXPECT_FLOAT_EQ(w.RawRefD[128], 2500.5f);
    EXPECT_FLOAT_EQ(w.RawRefE[2], 1.25f);
    const std::string block = ReadAll(scratch_ / "msdit/mSDI/Sn0123/mSDI-FT0123.txt").substr(before);
    EXPECT_EQ(block.rfind(" mSDI Connector Test ", 0), 0u);
    EXPECT_NE(block.find(" ************ FAILED *********** \r\n" + WorksLine(1, 1231) + WorksLine(2, 1232) + FailedLine(3)),
              std::string::npos)
        << block;
    const auto log = sim.commandLog(0);
    EXPECT_NE(std::find(log.begin(), log.end(), "SD5  111 0  0  ;"), log.end());
    // A second run of the same activation loads the files again but uploads no more.
    w.Click("Connector_Check");
    EXPECT_EQ(w.Text1().find("uploading"), std::string::npos);
    EXPECT_EQ(SystemSetup.MasterCrs, 111);
}

// The interface-unit connector check ended in its coefficient upload, after
// its connector block: its box is red, and its record holds the block under
// the line that says it ended early, where its verdict line would stand; no
// pass line. A check the operator stopped ends RUN ALL; the link giving up
// does not.
TEST_F(Production_, AnInterfaceUnitCheckEndedEarlyIsRecordedSo) {
    struct Case {
        const char* way;
        std::function<void()> end;
        const char* why;
        bool runAllGoesOn;
    };
    const Case cases[] = {
        {"Stop", [] { RequestStop(); }, "stopped by the operator", false},
        {"silent unit", [this] {
             Link.ReplyTimeoutMs = ::testing_support::kShortReplyTimeoutMs;
             sim.setSilent(0, true);
         }, "reply time-out", true},
    };
    Start({Unit(111, {0, 64, 64, 64, 64, 64, 64, 64, 64})}, kRoutes);
    Device(1, kDeviceOstrel, 111, 1);
    Connect(1, 0);
    fs::create_directories(scratch_ / "msdit/mSDI/Sn0123");
    const std::string path = scratch_ / "msdit/mSDI/Sn0123/mSDI-FT0123.txt";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.way);
        sim.setSilent(0, false);
        Link.ReplyTimeoutMs = 0;
        msdiT w;
        bool ended = false;
        Operator op([&] {
            if (AnswerIdentityPrompt(w)) return;
            if (ended || w.Text1().find(" uploading JXT coeffs (about 50 sec) --> ") == std::string::npos) return;
            ended = true;
            c.end();
        });
        w.Activate();
        const size_t before = ReadAll(path).size();
        w.Click("RUN_ALL_TESTS");
        ASSERT_TRUE(ended);
        EXPECT_EQ(w.ResultColour("Connector_check_results"), kFailedColour);
        EXPECT_NE(w.Text1().find(std::string(" TEST ENDED EARLY - ") + c.why + "\r\n"), std::string::npos) << w.Text1();
        EXPECT_FALSE(StopIsRequested());
        for (const char* b : {"RUN_ALL_TESTS", "Connector_Check", "Ve_check", "Avg_EU_Check", "Raw_Data_Check"})
            EXPECT_TRUE(w.Button(b)->isEnabled()) << b;
        EXPECT_EQ(w.RecordFileNumber(), 0);
        const std::string added = ReadAll(path).substr(before);
        std::string block;
        for (int n = 1; n <= 8; ++n) block += WorksLine(n, 1230 + n);
        const std::regex first(" mSDI Connector Test \\d\\d-\\d\\d-\\d{4}   \\d\\d:\\d\\d:\\d\\d \\*{12} FAILED \\*{11} TEST ENDED EARLY - " +
                               std::string(c.why) + "\r\n");
        std::smatch m;
        ASSERT_TRUE(std::regex_search(added, m, first)) << added;
        EXPECT_EQ(m.position(0), 0) << added;
        EXPECT_EQ(m.suffix().str().rfind(block + "\r\n\r\n", 0), 0u) << added;
        EXPECT_EQ(added.find(" -- Passed "), std::string::npos) << added;
        // RUN ALL went on to the next check only when the operator had not stopped it.
        EXPECT_EQ(added.find(" Excitation Voltage Check ") != std::string::npos, c.runAllGoesOn) << added;
        EXPECT_EQ(w.Text1().find(" RUN ALL ended early - the tests after it were not run ") == std::string::npos,
                  c.runAllGoesOn)
            << w.Text1();
    }
}

// MSDI-TEST's RUN ALL with the operator's Stop between its connector check
// and its excitation voltage check: RUN ALL ends there, as the final test's
// does, and nothing is recorded against the check that never ran.
TEST_F(Production_, AStopBetweenTwoInterfaceUnitChecksEndsRunAll) {
    Start({Unit(111, {0, 64, 64, 64, 64, 64, 64, 64, 64})}, kRoutes);
    Device(1, kDeviceOstrel, 111, 1);
    Connect(1, 0);
    fs::create_directories(scratch_ / "msdit/mSDI/Sn0123");
    const std::string path = scratch_ / "msdit/mSDI/Sn0123/mSDI-FT0123.txt";
    msdiT w;
    bool stopped = false;
    Operator op([&] {
        if (AnswerIdentityPrompt(w)) return;
        if (stopped || w.Text1().find(" End of Connector Check ") == std::string::npos) return;
        stopped = true;
        RequestStop();
    });
    w.Activate();
    const size_t before = ReadAll(path).size();
    w.Click("RUN_ALL_TESTS");
    ASSERT_TRUE(stopped);
    EXPECT_FALSE(StopIsRequested());
    EXPECT_EQ(w.ResultColour("Connector_check_results"), kPassedColour);
    for (const char* box : {"Ve_check_results", "Avg_EU_check_results", "Raw_Data_Check_Results"})
        EXPECT_EQ(w.ResultColour(box), kWindowBackground) << box;
    EXPECT_NE(w.Text1().find(" stopped by the operator between two tests \r\n"
                             " RUN ALL ended early - the tests after it were not run \r\n"),
              std::string::npos)
        << w.Text1();
    for (const char* b : {"RUN_ALL_TESTS", "Connector_Check", "Ve_check", "Avg_EU_Check", "Raw_Data_Check"})
        EXPECT_TRUE(w.Button(b)->isEnabled()) << b;
    const std::string added = ReadAll(path).substr(before);
    std::string block;
    for (int n = 1; n <= 8; ++n) block += WorksLine(n, 1230 + n);
    const std::regex connector(" mSDI Connector Test \\d\\d-\\d\\d-\\d{4}   \\d\\d:\\d\\d:\\d\\d -- Passed \r\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(added, m, connector)) << added;
    EXPECT_EQ(m.position(0), 0) << added;
    EXPECT_EQ(m.suffix().str(), block + "\r\n\r\n") << added;
}

// MSDI-TEST's EXIT sends every unit its default scan set-up, bounded per
// unit: a silent unit holds it for one closing bound of the program's clock,
// not for a bound shared by all, and the unit after it is set up in full.
// The closings of the window's launcher that follow (the resynchronisation,
// the discovery and set-up) do not wait for the unit found silent again: from
// the press to the main window, one closing bound.
TEST_F(Production_, ASilentUnitHoldsTheInterfaceUnitExitForOneUnitsBoundOnly) {
    Start({Unit(111, {0, 64}), Unit(112, {0, 64})}, kRoutes);
    sim.setClock([this] { return clock_.now(); });
    for (int d = 1; d <= 2; ++d) {
        Device(d, kDeviceOstrel, static_cast<int16_t>(110 + d), static_cast<int16_t>(d));
        Connect(static_cast<int16_t>(d), d - 1);
        ScanMirror.ScannerTable[static_cast<std::size_t>((d - 1) * 8 + 1)] = 64;  // the last discovery's
    }
    sim.setSilent(0, true);
    msdiT w;
    const uint32_t pressed = clock_.tickCount();
    w.Click("EXIT_MSDI_TEST");
    EXPECT_TRUE(w.Gone());
    EXPECT_FALSE(ClosingResyncAll("Resynchronisation after the window"));
    EXPECT_FALSE(ClosingSetUp("Scanner discovery and default scan set-up after the window", true));
    const uint32_t took = clock_.tickCount() - pressed;
    EXPECT_GE(took, kClosingCommandMs);
    EXPECT_LE(took, kClosingCommandMs + 1000) << console.Text();
    EXPECT_EQ(Count(console.Text(), "Default scan set-up after EXIT: the unit did not answer (unit 111)"), 1u)
        << console.Text();
    const auto silent = sim.commandLog(0);
    EXPECT_NE(std::find(silent.begin(), silent.end(), "SD5  111 -1 5000  ;"), silent.end());
    EXPECT_EQ(sim.commandLog(1).back(), "SD5  112 -1 5000  ;");
    EXPECT_EQ(sim.state(1).defined, (std::array<int, 9>{0, 64}));
}

TEST_F(Production_, ClosingTheWindowEndsItsWaitAndTheConsoleWait) {
    Ostrel_Final_Test w;
    Launchers.FormBusy = true;
    Operator op([&] {
        if (w.Text1().find("try again") != std::string::npos) w.close();
    });
    w.Activate();
    EXPECT_TRUE(w.Gone());
    EXPECT_FALSE(Launchers.FormBusy);
}

TEST_F(Production_, TheZftAndMsdiTestKeywordsOpenTheirWindows) {
    ResetKeywordHandlers();
    ResetLaunchers();
    RegisterProduction();
    for (const auto& row : LauncherRowsTable()) {
        if (row.member == "do_ZFT" || row.member == "do_msdiT") {
            EXPECT_TRUE(row.available) << row.member;
        }
    }
    ResetKeywordHandlers();
    ResetLaunchers();
}

}  // namespace
}  // namespace trelwin
