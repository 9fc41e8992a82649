#pragma once
// The final test window's accuracy and data scatter tests against a
// simulated unit 111 with scanners of range 1.0 at positions 1 and 2 (8 and
// 4 ports), a scanner of range 5.0 at position 3 and a calibration unit 113
// behind it; the console's AAT and CAAT routines run for real, and the lines
// they were given are kept.
#include "trelwin/production/Ostrel_Final_Test.h"
#include "trelwin/production/production_test_support.h"
#include "trelwin/console/launchers.h"
#include "trelwin/console/process_cmd.h"
#include "trelwin/console/unit_connection.h"
#include "trelwin/link/defaults.h"
#include "trelwin/link/discovery.h"
#include "trelwin/link/text_log.h"
#include "trelwin/link/units_test_support.h"
#include "trelwin/scanner_tests/AAF.h"
#include "trelwin/scanner_tests/NOISE.h"
#include "trelwin/scanner_tests/accuracy.h"
#include "trelwin/scanner_tests/caat.h"
#include "trelwin/scanner_tests/final_test_tables.h"

#include <QApplication>
#include <QCheckBox>
#include <QWidget>

#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace trelwin {

using namespace testing_support;

inline constexpr const char* kAccuracyRoutes =
    "LA4 1\r\nSD1 1\r\nSD2 1\r\nSD3 1\r\nSD5 1\r\nOP5 1\r\nAD0 1\r\nAD2 1\r\nPC1 1\r\nPC4 1\r\nCV1 1\r\nCA1 1\r\nCA2 1\r\n"
    "LA3 1\r\nOP3 1\r\n";

class FinalAccuracy_ : public productiontest::FinalTestUnit_ {
protected:
    void SetUp() override {
        SetUpUnits();
        Accuracy.reset();
        Caat.reset();
        FinalTest.reset();
        Defaults.reset();
        InitDefaults();
        TextLogs.LogEnabled = false;
        ResetKeywordHandlers();
        ResetLaunchers();
        FindDefaultUnit(7);
        std::filesystem::create_directories(UnitDir());
        // The console's result windows, running their routines for real.
        SetToolWindow(
            "AAF", [] { return std::make_unique<AAF>(); },
            [this](QWidget& w, std::string& line) {
                lines_.push_back(line);
                if (beforeRun_) beforeRun_(w);
                if (!skipRuns_) RunAAT(static_cast<AAF&>(w), line);
            });
        SetToolWindow(
            "NOISE", [] { return std::make_unique<NOISE>(); },
            [this](QWidget& w, std::string& line) {
                lines_.push_back(line);
                if (beforeRun_) beforeRun_(w);
                RunCAAT(static_cast<NOISE&>(w), line);
            });
    }
    void TearDown() override {
        DeleteAccuracyWindows();
        TextLogs.reset();
        ResetKeywordHandlers();
        ResetLaunchers();
        TearDownUnits();
        FinalTest.reset();
        sys::setClock(nullptr);
    }
    // firstRange is the range of the scanners at positions 1 and 2. The
    // unit's ports read the calibration output exactly, with the given noise
    // (odd frames above, even ones below); noisier ports by port address.
    void StartUnit(float firstRange, sim::AccuracyConfig accuracy = {}, double noise = 0,
                   std::map<int, double> noisier = {}, const std::function<void(sim::UnitConfig&)>& fault = {}) {
        sim::UnitConfig u = Unit(111, {0, 8, 4, 16, 0, 0, 0, 0, 0});
        for (int s = 1; s <= 3; ++s)
            for (int p = 1; p <= u.scanners[static_cast<size_t>(s)]; ++p) {
                u.pressureOffsets[100 * s + p] = 0;
                if (noise > 0) u.noise[100 * s + p] = noise;
            }
        for (const auto& [port, n] : noisier) u.noise[port] = n;
        sim::PcuConfig pcu;
        sim::PcuModule m;
        m.crs = 113;
        pcu.modules = {m};
        u.pcu = pcu;
        u.accuracy = accuracy;
        if (fault) fault(u);
        StartDefaultUnit({u}, kAccuracyRoutes);
        SystemSetup.MasterCrs = 111;
        SystemSetup.ZFTPcuCrs = 113;
        const std::array<int16_t, 4> ports = {0, 8, 4, 16};
        const std::array<float, 4> ranges = {0, firstRange, firstRange, 5.0f};
        for (size_t n = 1; n <= 3; ++n) {
            ScanMirror.ScannerTable[n] = ports[n];
            FinalTest.ScannerPortCount[n] = ports[n];
            FinalTest.ScannerRange[n] = ranges[n];
            FinalTest.ScannerSerialNo[n] = static_cast<int32_t>(500 + n);
            std::filesystem::create_directories(scratch_ / ("zft/QVS64K/Sn" + std::to_string(500 + n)));
        }
    }
    // The commands the unit took that begin with one of the given words.
    std::vector<std::string> Sent(std::initializer_list<const char*> words) const {
        std::vector<std::string> out;
        for (const std::string& c : sim.commandLog(0))
            for (const char* w : words)
                if (c.rfind(w, 0) == 0) out.push_back(c);
        return out;
    }
    void Sensitive(Ostrel_Final_Test& w) { w.findChild<QCheckBox*>("TestSensitive")->setChecked(true); }

    std::vector<std::string> lines_;
    bool skipRuns_ = false;
    // Called with the console's result window, shown, before each point's run.
    std::function<void(QWidget&)> beforeRun_;
};

}  // namespace trelwin
