#pragma once
// A simulated unit 111 with a 64-port scanner at position 1 and a 16-port one
// at position 3 on slot 1, a program folder of its own as the base path, a
// paced clock, scripted message boxes and the calibration commands wired.
#include "platform/system/clock.h"
#include "platform/ui/ui.h"
#include "testing/file_text.h"
#include "trelwin/calibration/CoeffLoad.h"
#include "trelwin/calibration/calibration.h"
#include "trelwin/calibration/coef_dump.h"
#include "trelwin/console/launchers.h"
#include "trelwin/console/process_cmd.h"
#include "trelwin/link/defaults.h"
#include "trelwin/link/units_test_support.h"

#include <QTemporaryDir>

#include <fstream>
#include <iterator>
#include <string>

namespace trelwin::caltest {

inline constexpr const char* kRoutes =
    "LA4 1\r\nSD1 1\r\nSD2 1\r\nSD3 1\r\nSD4 1\r\nSD5 1\r\nOP2 1\r\nOP3 1\r\nOP5 1\r\nAD0 1\r\n";

class CalibrationFixture : public testing_support::UnitsFixture {
protected:
    void SetUp() override {
        UnitsFixture::SetUp();
        ASSERT_TRUE(dir_.isValid());
        // The unit answers what is sent, and its replies are waited for on its
        // socket: the timed waits between commands need no real moment.
        clock_.setTimePause(std::chrono::microseconds(0));
        sys::setClock(&clock_);
        Defaults.reset();
        CoefDump.reset();
        CoeffLoadState.reset();
        ResetKeywordHandlers();
        ResetLaunchers();
        WireCalibration();
        Start({Unit(111, {0, 64, 0, 16, 0, 0, 0, 0, 0})}, kRoutes);
        SystemSetup.BasePath = Folder() + "/";
        Device(1, kDeviceOstrel, 111, 1);
        Connect(1, 0);
    }
    void TearDown() override {
        UnitsFixture::TearDown();
        ResetKeywordHandlers();
        ResetLaunchers();
        ScanMirror.reset();
        Defaults.reset();
        SystemSetup.reset();
        sys::setClock(nullptr);
    }
    std::string Folder() const { return dir_.path().toStdString(); }
    std::string ReadFile(const std::string& name) const {
        return ::testing_support::ReadAll(Folder() + "/" + name);
    }
    void WriteFile(const std::string& name, const std::string& text) const {
        std::ofstream(Folder() + "/" + name, std::ios::binary) << text;
    }
    void Run(const std::string& text) {
        std::string line = text;
        ProcessCmd(line);
    }
    sim::CoefficientMemory Memory() { return sim.state(0).coefficients.memory; }

    sys::PacedClock clock_;
    ui::ScriptedBackend dialogs_;
    ui::ScopedBackend scopedDialogs_{dialogs_};

private:
    QTemporaryDir dir_;
};

// The coefficient file of scanner 1 (serial 1231) written on the clock's day.
inline constexpr const char* kScanner1File = "E1231-01-01-2026A.COF";

}  // namespace trelwin::caltest
