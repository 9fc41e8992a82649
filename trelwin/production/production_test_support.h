#pragma once
// The production windows against a simulated unit 111 on the test's paced
// clock: the fixture of their tests, with a program folder of its own, the
// operator who clicks at every pass of the event loop, and the interface-unit
// window's prompt answered as an operator would; and the default unit's
// set-up and putting-back that every fixture of the final test's checks
// shares.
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
#include "testing/operator_steps.h"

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
#include <string>

namespace trelwin::productiontest {

using namespace testing_support;
namespace fs = std::filesystem;

inline constexpr const char* kRoutes =
    "LA4 1\r\nSD1 1\r\nSD2 1\r\nSD3 1\r\nSD5 1\r\nOP3 1\r\nOP5 1\r\nAD0 1\r\nAD2 1\r\n";

inline size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

using ::testing_support::ReadAll;

// Stands for the operator: runs a step at every pass of the event loop.
using Operator = testsupport::OperatorSteps;

// The interface-unit window's prompt for the unit, answered as an operator
// would: serial 123 behind PFIU 111, every supply at 5 V, then CONTINUE.
// False when the window is not prompting.
inline bool AnswerIdentityPrompt(msdiT& w) {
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

// The connector check's lines of a connector that works and of one that failed.
inline std::string WorksLine(int c, int serial) {
    return "     Connector  " + std::to_string(c) + " works, using s/n  " + std::to_string(serial) + "     of range  15.     \r\n";
}
inline std::string FailedLine(int c) { return "     Connector  " + std::to_string(c) + " Failed or Not Tested \r\n"; }

// The default unit (device 1: unit 111 on slot 1) as the final test finds it
// through discovery, its records under the test's own scratch folder: the
// set-up and the putting-back that every fixture of the final test's checks
// shares. Each fixture adds its own around them.
class FinalTestUnit_ : public UnitsFixture {
protected:
    // The units fixture on the test's paced clock (`paced` false: on the real
    // clock), discovery and the connection index as the program starts.
    void SetUpUnits(bool paced = true) {
        UnitsFixture::SetUp();
        if (paced) sys::setClock(&clock_);
        Discovery.reset();
        UnitConnection.reset();
    }
    // Discovery found the default unit, serial `serial`; the final test's
    // records go under the scratch folder.
    void FindDefaultUnit(int32_t serial = 37) {
        SystemSetup.ZFTPath = scratch_ / "zft/";
        UnitConnection.QueryConnectIndex = 2;
        // Entry 2 is the default unit's: the address of slot 1.
        Discovery.QueryResponseCount = 2;
        Slots.UnitIPAddress[1] = "127.0.0.1";
        Discovery.QueryIP[2] = "127.0.0.1";
        Discovery.QuerySerial[2] = serial;
        const std::string digits = std::to_string(serial);
        sn4_ = std::string(digits.size() < 4 ? 4 - digits.size() : 0, '0') + digits;
    }
    // The units fixture's end and the tables SetUpUnits and FindDefaultUnit
    // set put back; the fixture's own, and the clock, follow.
    void TearDownUnits() {
        UnitsFixture::TearDown();
        ScanMirror.reset();
        SystemSetup.reset();
        Discovery.reset();
        UnitConnection.reset();
    }
    // The simulator's units started, the first of them the default unit,
    // connected; they pace their data on the test's clock unless `pacedUnits`
    // is false.
    void StartDefaultUnit(const std::vector<sim::UnitConfig>& units, const std::string& routes = kAllRoutes,
                          bool pacedUnits = true) {
        Start(units, routes);
        if (pacedUnits) sim.setClock([this] { return clock_.now(); });
        Device(1, kDeviceOstrel, 111, 1);
        Connect(1, 0);
    }
    // The windows the accuracy and data scatter tests open through the
    // console's launcher, closed.
    static void DeleteAccuracyWindows() {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (dynamic_cast<AAF*>(w) || dynamic_cast<NOISE*>(w)) delete w;
    }
    // The tables the final test window and the console tools it starts leave
    // set, put back.
    static void ResetFinalTestTables() {
        FinalTest.reset();
        Launchers.reset();
        Defaults.reset();
        FastLog.reset();
        DisplaysConfig.reset();
        Displays.reset();
    }
    // The record folder of the unit with serial text `sn4` (four digits) and
    // its final test record file; without one, the default unit's.
    std::string UnitDir(const std::string& sn4) const { return scratch_ / ("zft/Ostrel/Sn" + sn4); }
    std::string FtFile(const std::string& sn4) const { return UnitDir(sn4) + "/FT" + sn4 + ".txt"; }
    std::string UnitDir() const { return UnitDir(sn4_); }
    std::string Record() const { return ReadAll(FtFile(sn4_)); }

    sys::PacedClock clock_;
    testsupport::ScratchDir scratch_;
    std::string sn4_ = "0037";
};

class Production_ : public FinalTestUnit_ {
protected:
    void SetUp() override {
        SetUpUnits();
        FinalTest.reset();
        Launchers.reset();
        FindDefaultUnit();
        SystemSetup.MSDITPath = scratch_ / "msdit/";
        Discovery.QueryFamily[2] = "Ostrel";
        Discovery.QueryMAC[2] = "02:00:00:00:00:01\x07";
        Discovery.QueryFirmware[2] = "3.05";
    }
    void TearDown() override {
        DeleteAccuracyWindows();
        ResetLaunchers();
        TearDownUnits();
        ResetFinalTestTables();
        sys::setClock(nullptr);
    }
    void StartUnit(std::array<int, 9> scanners) { StartDefaultUnit({Unit(111, scanners)}, kRoutes); }
};

}  // namespace trelwin::productiontest
