// Windows as they open on a desktop screen (1600x1000, the test's platform
// settings): every tool window's whole frame on the screen wherever it would
// have opened, and each chart window beside its controls, wherever those
// stand, with its whole frame on the screen.
#include "platform/ui/ui.h"
#include "platform/ui/window_fit.h"
#include "trelwin/calibration/CoeffLoad.h"
#include "trelwin/calibration/FirmDn.h"
#include "trelwin/calibration/MultiPointCalibration.h"
#include "trelwin/calibration/SNIPAdd.h"
#include "trelwin/calibration/SensitiveCalibration.h"
#include "trelwin/calunit/PCU_CAL.h"
#include "trelwin/console/frmAbout.h"
#include "trelwin/console/launchers.h"
#include "trelwin/displays/Max_Performance_Demo.h"
#include "trelwin/displays/ShowScanForm.h"
#include "trelwin/displays/SpeedDemoForm.h"
#include "trelwin/displays/UDPSpeedDemoForm.h"
#include "trelwin/production/CoeffLoadTest.h"
#include "trelwin/production/Ostrel_Final_Test.h"
#include "trelwin/production/msdiT.h"
#include "trelwin/scanner_tests/AAF.h"
#include "trelwin/scanner_tests/AATUserMode.h"
#include "trelwin/scanner_tests/ChannelCheck.h"
#include "trelwin/scanner_tests/Histogram.h"
#include "trelwin/scanner_tests/NOISE.h"
#include "trelwin/setup/Configure.h"
#include "trelwin/setup/Device_form.h"
#include "trelwin/sheets/Data_Comparison.h"
#include "trelwin/sheets/ExcelAutomation.h"
#include "trelwin/sheets/RTWave.h"
#include "trelwin/sheets/nrtFFT.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace trelwin {
namespace {

constexpr int kHungMs = 5000;  // ends a hung wait only

// Lets the event loop run until done holds; false when it never does.
bool RunUntil(const std::function<bool()>& done) {
    QElapsedTimer since;
    since.start();
    while (!done()) {
        if (since.elapsed() > kHungMs) return false;
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

bool Exposed(const QWidget& w) { return w.windowHandle() && w.windowHandle()->isExposed(); }

std::string Text(const QRect& r) {
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height());
}

const QRect& Screen() {
    static const QRect screen = QApplication::primaryScreen()->availableGeometry();
    return screen;
}

// The screen the test's platform settings give; a smaller one (the test run
// without them) could not hold every window.
void ExpectDesktopScreen() {
    ASSERT_GE(Screen().width(), 1600) << "run with the screen of the test's CTest environment";
    ASSERT_GE(Screen().height(), 1000) << "run with the screen of the test's CTest environment";
}

// Keeps a window's own start, on its show or its activation, from running
// (it would talk to units that are not there): only its place on the screen
// is looked at.
class NoStartNotice : public QObject {
protected:
    bool eventFilter(QObject*, QEvent* e) override {
        const QEvent::Type t = e->type();
        return t == QEvent::Show || t == QEvent::WindowActivate || t == QEvent::ActivationChange;
    }
};

using Factory = std::function<std::unique_ptr<QWidget>()>;

template <typename W>
std::pair<std::string, Factory> Window(const char* name) {
    return {name, [] { return std::unique_ptr<QWidget>(new W); }};
}

// Every window the launchers open, one after another in one program, each
// where a window manager might have put it (its title bar above the
// screen, past the right and lower edges, at the left edge, in the middle),
// the earlier ones still open: each opens with its whole frame on the screen.
TEST(WindowsOnScreen, EveryToolWindowOpensWholeOnTheScreen) {
    ExpectDesktopScreen();
    ui::ScriptedBackend boxes;
    ui::ScopedBackend useBoxes{boxes};
    const std::map<std::string, Factory> windows = {
        Window<AAF>("AAF"),
        Window<AATUserMode>("AATUserMode"),
        Window<ChannelCheck>("ChannelCheck"),
        Window<CoeffLoad>("CoeffLoad"),
        Window<CoeffLoadTest>("CoeffLoadTest"),
        Window<Configure>("Configure"),
        Window<Data_Comparison>("Data_Comparison"),
        Window<Device_form>("Device_form"),
        Window<FirmDn>("FirmDn"),
        Window<Histogram>("Histogram"),
        Window<Max_Performance_Demo>("Max_Performance_Demo"),
        Window<MultiPointCalibration>("MultiPointCalibration"),
        Window<NOISE>("NOISE"),
        Window<Ostrel_Final_Test>("Ostrel_Final_Test"),
        Window<calunit::PCU_CAL>("PCU_CAL"),
        Window<RTWave>("RTWave"),
        Window<SNIPAdd>("SNIPAdd"),
        Window<SensitiveCalibration>("SensitiveCalibration"),
        Window<ShowScanForm>("ShowScanForm"),
        Window<SpeedDemoForm>("SpeedDemoForm"),
        Window<UDPSpeedDemoForm>("UDPSpeedDemoForm"),
        Window<frmAbout>("frmAbout"),
        Window<msdiT>("msdiT"),
        Window<nrtFFT>("nrtFFT"),
    };
    // The launcher table names every window a function opens.
    for (const LauncherRow& row : LauncherRowsTable())
        for (const std::string& name : row.windows) EXPECT_TRUE(windows.count(name)) << name << " is not tried";

    const QRect& s = Screen();
    const QPoint openedAt[] = {
        {s.left(), s.top() - 20},             // the title bar above the screen
        {s.right() - 400, s.bottom() - 300},  // past the right and lower edges
        {s.left() - 200, s.top() + 300},      // past the left edge
        {569, 359},                           // the middle: a large window runs past the edges
    };
    const ui::WindowsOnScreen onScreen;
    NoStartNotice noStartNotice;
    std::vector<std::unique_ptr<QWidget>> open;
    std::size_t i = 0;
    for (const auto& [name, make] : windows) {
        SCOPED_TRACE(name);
        std::unique_ptr<QWidget> w = make();
        w->installEventFilter(&noStartNotice);
        w->setAttribute(Qt::WA_ShowWithoutActivating);
        const QPoint at = openedAt[i++ % std::size(openedAt)];
        w->move(at);
        w->show();
        const bool whole = RunUntil([&] { return Exposed(*w) && s.contains(w->frameGeometry()); });
        EXPECT_TRUE(whole) << "opened at " << at.x() << "," << at.y() << ", the frame at " << Text(w->frameGeometry())
                           << " on " << Text(s);
        open.push_back(std::move(w));
    }
    for (auto& w : open) w->hide();
}

// A window with charts and the chart window it opens.
struct ChartDisplay {
    std::unique_ptr<QWidget> controls;
    ExcelAutomation* excel;
};

template <typename W>
std::pair<std::string, std::function<ChartDisplay()>> Display(const char* name) {
    return {name, [] {
                auto w = std::make_unique<W>();
                ExcelAutomation* excel = &w->Excel();
                return ChartDisplay{std::move(w), excel};
            }};
}

// Where the controls' frame stands: a fraction of the room the screen
// leaves around it, from the left and from the top.
struct ControlsAt {
    const char* where;
    double x, y;
};

// The chart window lies whole on the screen, at no less than its least size,
// and covers no control; where is said on a failure.
void ExpectBeside(const QWidget& charts, const QWidget& controls, const std::string& where) {
    const QRect frame = charts.frameGeometry();
    EXPECT_TRUE(Screen().contains(frame)) << where << ": the chart's frame at " << Text(frame);
    EXPECT_FALSE(frame.intersects(controls.frameGeometry()))
        << where << ": the chart's frame at " << Text(frame) << " covers the controls at "
        << Text(controls.frameGeometry());
    const QSize least = charts.minimumSize().expandedTo(charts.minimumSizeHint());
    EXPECT_GE(charts.width(), least.width()) << where;
    EXPECT_GE(charts.height(), least.height()) << where;
}

// Each chart window opens beside its window of controls wherever on the
// screen the controls are, once they have been placed, and goes beside
// them again when they move or are shown again.
TEST(WindowsOnScreen, ChartWindowsOpenBesideTheirControlsWhereverThoseStand) {
    ExpectDesktopScreen();
    ui::ScriptedBackend boxes;
    ui::ScopedBackend useBoxes{boxes};
    const std::vector<std::pair<std::string, std::function<ChartDisplay()>>> displays = {
        Display<RTWave>("RTWave"),
        Display<nrtFFT>("nrtFFT"),
        Display<Data_Comparison>("Data_Comparison"),
    };
    const ControlsAt places[] = {
        {"at the upper left corner", 0, 0},  {"at the right edge", 1, 0},     {"in the middle", 0.5, 0.5},
        {"at the lower right corner", 1, 1}, {"at the left edge", 0, 0.6},    {"at the lower edge", 0.3, 1},
    };
    const QRect& s = Screen();
    for (const auto& [name, make] : displays) {
        for (const ControlsAt& place : places) {
            const std::string where = name + " " + place.where;
            SCOPED_TRACE(where);
            ChartDisplay d = make();
            QWidget& controls = *d.controls;
            // The chart starts as the controls show, before they are placed.
            controls.show();
            ASSERT_TRUE(d.excel->Start());
            QWidget* charts = d.excel->App()->Window();
            ASSERT_NE(charts, nullptr);
            ASSERT_TRUE(charts->isVisible());
            // Placed by the platform, then moved as a window manager would.
            ASSERT_TRUE(RunUntil([&] { return Exposed(controls) && Exposed(*charts); }));
            RunUntil([&] { return !charts->frameGeometry().intersects(controls.frameGeometry()); });
            ExpectBeside(*charts, controls, name + " as first placed");
            const QSize room = s.size() - controls.frameGeometry().size();
            controls.move(s.left() + static_cast<int>(room.width() * place.x),
                          s.top() + static_cast<int>(room.height() * place.y));
            RunUntil([&] { return !charts->frameGeometry().intersects(controls.frameGeometry()); });
            EXPECT_EQ(charts->screen(), controls.screen());
            ExpectBeside(*charts, controls, where);
            // Shown again (the operator's return to it), it is put beside them again.
            charts->move(controls.pos());
            controls.hide();
            controls.show();
            RunUntil([&] { return Exposed(controls) && !charts->frameGeometry().intersects(controls.frameGeometry()); });
            ExpectBeside(*charts, controls, where + ", shown again");
            d.excel->Close();
        }
    }
}

}  // namespace
}  // namespace trelwin
