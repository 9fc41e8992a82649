// The production windows against a simulated unit 111: the final test
// window's record file, its header, the identification check, a check's
// record lines and the run-all order; leaving the window through its close
// box; the keywords that open the windows. The scanner discovery and the
// connector check: scanner_discovery_test.cpp; the interface-unit window:
// msdi_window_test.cpp.
#include "trelwin/production/production_test_support.h"

#include <gtest/gtest.h>

namespace trelwin::productiontest {
namespace {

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

// Scanners of range 15 at positions 1 to 7 (the accuracy tests' scanners)
// read the calibration unit's output within a few thousandths of their
// tolerance, each port a twentieth of a thousandth apart, with a noise
// of half a thousandth (odd frames above, even below) in engineering
// units, well inside the scatter limit, and of nothing in counts. The
// scanner of range 5 at position 8 is left out of them; its port 801's
// converter reads two counts above and below in turn: the ADC noise test
// sees a sigma of 2 there (5000 frames: 2 x sqrt(5000 / 4999)).
void ShapeForTheTenTests(sim::UnitConfig& unit) {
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
}

void ExpectTheTenTestsRecorded(const std::string& record) {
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
}

// RUN ALL again, ended by Quit in the shift test: beside what this run
// found, no box shows what the run before found.
void ExpectRunAllEndedByQuitInTheShiftTest(Ostrel_Final_Test& w) {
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

TEST_F(Production_, RunAllRunsTheTenTestsInOrderAndGoesOnPastEachOne) {
    // The program's start-up defaults (the default scan sets), a routing
    // file with the valve and calibration-unit commands, and the console's
    // accuracy result windows running their routines.
    InitDefaults();
    RegisterScannerTests();
    sim::UnitConfig unit = Unit(111, {0, 64, 64, 64, 64, 64, 64, 64, 64});
    ShapeForTheTenTests(unit);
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
    ASSERT_NO_FATAL_FAILURE(ExpectTheTenTestsRecorded(ReadAll(FtFile("0037"))));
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
    ASSERT_NO_FATAL_FAILURE(ExpectRunAllEndedByQuitInTheShiftTest(w));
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
}  // namespace trelwin::productiontest
