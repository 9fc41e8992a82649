#pragma once
// The units scripts/run starts (trelwin-sim-unit --bench: units 111 and 112
// with eight 64-port scanners each, calibration unit 113 behind them) and the
// program's start-up up to the final test window, for tests that run its
// checks and end them on the way: the final test window opened on them, the
// state the checks leave in the units, on a clock the test drives.
#include "trelwin/production/Ostrel_Final_Test.h"
#include "trelwin/production/production.h"
#include "trelwin/production/production_test_support.h"

#include "platform/system/events.h"
#include "sim/unit/options.h"
#include "trelwin/console/launchers.h"
#include "trelwin/console/process_cmd.h"
#include "trelwin/console/unit_connection.h"
#include "trelwin/displays/SpeedDemoForm.h"
#include "trelwin/displays/display_tables.h"
#include "trelwin/displays/displays.h"
#include "trelwin/link/defaults.h"
#include "trelwin/link/discovery.h"
#include "trelwin/link/fast_log.h"
#include "trelwin/link/text_log.h"
#include "trelwin/link/units_test_support.h"
#include "trelwin/link/user_info.h"
#include "trelwin/link/wait.h"
#include "trelwin/scanner_tests/AAF.h"
#include "trelwin/scanner_tests/NOISE.h"
#include "trelwin/scanner_tests/final_test_tables.h"
#include "trelwin/scanner_tests/scanner_tests.h"
#include "testing/file_text.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

namespace trelwin::final_test_bench {

namespace fs = std::filesystem;

using ::testing_support::ReadAll;

inline size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Lets the event loop run for ms milliseconds of real time.
inline void RunFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Until done() holds; false once boundMs of real time have passed (a hung
// test ends, no speed is judged).
inline bool RunUntil(const std::function<bool()>& done, int boundMs) {
    QElapsedTimer since;
    since.start();
    while (!done()) {
        if (since.elapsed() > boundMs) return false;
        RunFor(5);
    }
    return true;
}

inline SpeedDemoForm* SpeedDisplay() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = dynamic_cast<SpeedDemoForm*>(w); d && d->isVisible()) return d;
    return nullptr;
}

// The routing file scripts/run writes: every unit command of the tools over TCP.
inline std::string BenchRoutes() {
    std::string routes;
    for (const char* c : {"AD0", "AD1", "AD2", "CA1", "CA2", "CA3", "CV0", "CV1", "FU2", "LA1", "LA3", "LA4", "OD0",
                          "OD1", "OD4", "OD9", "OP1", "OP2", "OP3", "OP4", "OP5", "OP6", "OP7", "PC1", "PC2", "PC3",
                          "PC4", "SC2", "SD1", "SD2", "SD3", "SD4", "SD5", "SP0", "SP5", "TS1", "WT7"})
        routes += std::string(c) + " 1\r\n";
    return routes;
}

class Bench : public productiontest::FinalTestUnit_ {
protected:
    void SetUp() override {
        SetUpUnits();
        FinalTest.reset();
        ResetLaunchers();
        Launchers.reset();
    }
    void TearDown() override {
        window_.reset();
        fs::current_path(folder_);
        DeleteAccuracyWindows();
        ResetKeywordHandlers();
        ResetLaunchers();
        TearDownUnits();
        TextLogs.reset();
        UserInfo.reset();
        ResetFinalTestTables();
        ClearWaitRequests();
        sys::setClock(nullptr);
    }

    // scripts/run's bench and the program's start-up, up to the ZFT line,
    // with the program folder in `base` (the test's own scratch folder unless given).
    void StartBench(std::string base = std::string()) {
        if (base.empty()) base = scratch_.path();
        base_ = base;
        std::string error;
        const auto bench = sim::ParseSimUnitArgs({"--bench"}, error);
        ASSERT_TRUE(bench) << error;
        Start(sim::UnitConfigs(*bench), BenchRoutes());
        sim.setClock([this] { return clock_.now(); });
        Device(1, kDeviceOstrel, 111, 1);
        Device(2, kDeviceOstrel, 112, 2);
        Connect(1, 0);
        Connect(2, 1);
        SystemSetup.MasterCrs = 111;
        SystemSetup.ZFTPcuCrs = 113;
        fs::create_directories(base_ / "home/Ostrel/Sn0123");
        fs::create_directories(base_ / "home/data");
        fs::current_path(base_ / "home");
        SystemSetup.ZFTPath.clear();
        SystemSetup.BasePath = (base_ / "home/data/").string();
        UserInfo.BaseFile = "SESSION";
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
        InitDefaults();
        RegisterScannerTests();
        WireDisplays();
        RegisterProduction();
        DisplaysConfig.TraceFolder = (base_ / "traces").string();
        FastLog.FastLogFile = (base_ / "FASTx").string();
        ASSERT_TRUE(OpenFastLogFile());
    }

    // The final test window shown, its record file open with its header.
    Ostrel_Final_Test& OpenWindow() {
        window_ = std::make_unique<Ostrel_Final_Test>();
        window_->move(20, 20);
        window_->show();
        RunUntil([this] { return Record().find(" Type Ostrel s/n  123\r\n") != std::string::npos; }, 1000);
        if (Record().find(" Type Ostrel s/n  123\r\n") == std::string::npos) window_->Activate();
        return *window_;
    }

    std::string RecordPath() const { return base_ / "home/Ostrel/Sn0123/FT0123.txt"; }
    std::string Record() const { return ReadAll(RecordPath()); }

    // The last speed text the unit of the simulator's index was sent.
    std::string LastSpeed(int unit) const {
        std::string last;
        for (const std::string& c : sim.commandLog(unit))
            if (c.find("wbb00") != std::string::npos) last = c;
        return last;
    }

    fs::path base_;
    fs::path folder_ = fs::current_path();
    std::unique_ptr<Ostrel_Final_Test> window_;
};

}  // namespace trelwin::final_test_bench
