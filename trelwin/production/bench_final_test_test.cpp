// The final test's RUN ALL on the units scripts/run starts
// (trelwin-sim-unit --bench: units 111 and 112 with eight 64-port scanners
// each and a calibration unit 113 behind each, their ports reading a little
// noise and a slow wave), opened by its console keyword through the
// program's launchers as an operator opens it, with the reply time-out at
// its default, on a clock the test drives.
#include "trelwin/production/Ostrel_Final_Test.h"
#include "trelwin/production/production.h"

#include "platform/system/events.h"
#include "sim/unit/options.h"
#include "trelwin/console/launchers.h"
#include "trelwin/console/process_cmd.h"
#include "trelwin/console/unit_connection.h"
#include "trelwin/displays/display_tables.h"
#include "trelwin/displays/displays.h"
#include "trelwin/link/defaults.h"
#include "trelwin/link/discovery.h"
#include "trelwin/link/fast_log.h"
#include "trelwin/link/text_log.h"
#include "trelwin/link/user_info.h"
#include "trelwin/link/units_test_support.h"
#include "trelwin/scanner_tests/AAF.h"
#include "trelwin/scanner_tests/NOISE.h"
#include "trelwin/scanner_tests/final_test_tables.h"
#include "trelwin/scanner_tests/scanner_tests.h"

#include <QApplication>
#include <QPushButton>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace trelwin {
namespace {

using namespace testing_support;
namespace fs = std::filesystem;

// The routing file scripts/run writes: every unit command of the tools over TCP.
std::string BenchRoutes() {
    std::string routes;
    for (const char* c : {"AD0", "AD1", "AD2", "CA1", "CA2", "CA3", "CV0", "CV1", "FU2", "LA1", "LA3", "LA4", "OD0",
                          "OD1", "OD4", "OD9", "OP1", "OP2", "OP3", "OP4", "OP5", "OP6", "OP7", "PC1", "PC2", "PC3",
                          "PC4", "SC2", "SD1", "SD2", "SD3", "SD4", "SD5", "SP0", "SP5", "TS1", "WT7"})
        routes += std::string(c) + " 1\r\n";
    return routes;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

Ostrel_Final_Test* FinalTestWindow() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* f = dynamic_cast<Ostrel_Final_Test*>(w)) return f;
    return nullptr;
}

class BenchFinalTest : public UnitsFixture {
protected:
    void SetUp() override {
        UnitsFixture::SetUp();
        sys::setClock(&clock_);
        FinalTest.reset();
        Discovery.reset();
        UnitConnection.reset();
        ResetLaunchers();
        Launchers.reset();
    }
    void TearDown() override {
        fs::current_path(folder_);
        for (QWidget* w : QApplication::topLevelWidgets())
            if (dynamic_cast<AAF*>(w) || dynamic_cast<NOISE*>(w)) delete w;
        ResetKeywordHandlers();
        ResetLaunchers();
        UnitsFixture::TearDown();
        TextLogs.reset();
        ScanMirror.reset();
        SystemSetup.reset();
        Discovery.reset();
        UnitConnection.reset();
        UserInfo.reset();
        FinalTest.reset();
        Launchers.reset();
        Defaults.reset();
        FastLog.reset();
        DisplaysConfig.reset();
        Displays.reset();
        sys::setClock(nullptr);
    }

    sys::PacedClock clock_;
    testsupport::ScratchDir scratch_;
    fs::path folder_ = fs::current_path();
};

TEST_F(BenchFinalTest, RunAllPassesOnTheScriptsRunBench) {
    std::string error;
    const auto bench = sim::ParseSimUnitArgs({"--bench"}, error);
    ASSERT_TRUE(bench) << error;
    Start(sim::UnitConfigs(*bench), BenchRoutes());
    sim.setClock([this] { return clock_.now(); });
    // OstrelSetup.txt of scripts/run: unit 111 on row 1, unit 112 on row 2.
    Device(1, kDeviceOstrel, 111, 1);
    Device(2, kDeviceOstrel, 112, 2);
    Connect(1, 0);
    Connect(2, 1);
    // scripts/run's program folder: the current folder, ZFTPATH left empty
    // (the record folder is made there), BASEPATH its data folder.
    SystemSetup.MasterCrs = 111;
    SystemSetup.ZFTPcuCrs = 113;
    fs::create_directories(scratch_ / "home/Ostrel/Sn0123");
    fs::create_directories(scratch_ / "home/data");
    fs::current_path(scratch_ / "home");
    SystemSetup.ZFTPath.clear();
    SystemSetup.BasePath = scratch_ / "home/data/";
    UserInfo.BaseFile = "SESSION";
    // What discovery found at start-up; the operator's unit is row 1's.
    Discovery.QueryResponseCount = 2;
    const char* ips[] = {"", "127.0.0.1", "127.0.0.2"};
    for (size_t k = 1; k <= 2; ++k) {
        Discovery.QueryIP[k] = ips[k];
        Discovery.QuerySerial[k] = static_cast<int32_t>(122 + k);
        Discovery.QueryFamily[k] = "Ostrel";
        Discovery.QueryMAC[k] = "02:00:00:00:00:0" + std::to_string(k);
        Discovery.QueryFirmware[k] = "3.05";
    }
    Slots.UnitIPAddress[1] = "127.0.0.1";
    UnitConnection.QueryConnectIndex = 1;
    // The program's start-up: its defaults, its launchers and its fast log.
    InitDefaults();
    RegisterScannerTests();
    WireDisplays();
    RegisterProduction();
    DisplaysConfig.TraceFolder = scratch_ / "traces";
    FastLog.FastLogFile = scratch_ / "FASTx";
    ASSERT_TRUE(OpenFastLogFile());

    std::map<std::string, int32_t> colours;
    std::string text;
    bool clicked = false, ranAll = false, left = false;
    QTimer operatorTimer;
    QObject::connect(&operatorTimer, &QTimer::timeout, [&] {
        Ostrel_Final_Test* w = FinalTestWindow();
        if (!w || !w->isVisible() || left) return;
        if (!clicked) {
            if (w->Text1().find(" Test Data going into file ") == std::string::npos) return;
            clicked = true;
            QTimer::singleShot(0, w, [w, &ranAll] {
                w->Button("RUN_ALL_TESTS")->click();
                ranAll = true;
            });
        } else if (ranAll) {
            left = true;
            for (const char* box : {"Ostrel_ID_Results", "Connector_check_results", "Shift_Test_results",
                                    "Ve_check_results", "Temp_Check_results", "Soft_trig_results", "Hard_Trig_Results",
                                    "ADC_noise_results", "AAT_Results", "Data_scatter_results"})
                colours[box] = w->ResultColour(box);
            text = w->Text1();
            QTimer::singleShot(0, w, [w] { w->Button("Exit_Ostrel_Final_Test")->click(); });
        }
    });
    operatorTimer.start(0);
    std::string line = "ZFT";
    ASSERT_TRUE(RunLauncher("do_ZFT", line));
    operatorTimer.stop();

    ASSERT_TRUE(left) << "the final test window went away before RUN ALL ended";
    const std::string record = ReadAll(scratch_ / "home/Ostrel/Sn0123/FT0123.txt");
    for (const auto& [box, colour] : colours) EXPECT_EQ(colour, kPassedColour) << box << "\n" << record;
    EXPECT_EQ(record.find("FAILED"), std::string::npos) << record;
    EXPECT_NE(record.find(" Shift Test  -- Passed "), std::string::npos) << record;
    EXPECT_NE(record.find("  ACCURACY TEST RESULTS SUMMARY "), std::string::npos) << record;
    EXPECT_NE(text.find(" Data Scatter Test - COMPLETE "), std::string::npos) << text;
    // The ADC noise check's sixteen scanner lines (eight a pass) each carry a
    // deviation: the pattern writes a lone point for none.
    size_t sigmas = 0;
    for (size_t at = record.find(" has maximum sigma of "); at != std::string::npos;
         at = record.find(" has maximum sigma of ", at + 1), ++sigmas)
        EXPECT_NE(record.compare(at, 25, " has maximum sigma of  . "), 0) << record;
    EXPECT_EQ(sigmas, 16u) << record;
    // Only the unit under test streamed for the noise passes; the program
    // goes on with its units idle.
    EXPECT_FALSE(sim.state(1).scanning);
}

}  // namespace
}  // namespace trelwin
