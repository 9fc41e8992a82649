// Every tool window and dialog as it opens: each entry box, button, list or
// other input widget it shows lies inside the window and under no other
// widget, so that the operator can see it and reach it.
#include "calvane/editors/frmCopyMethod.h"
#include "calvane/editors/frmDUTTestDefinition.h"
#include "calvane/editors/frmExcitationTestEditor.h"
#include "calvane/editors/frmGroupTestDefinition.h"
#include "calvane/editors/frmLeakTestEditor.h"
#include "calvane/editors/frmPressureProfile.h"
#include "calvane/editors/frmSelectCalvane.h"
#include "calvane/editors/frmSelectKeyedRecord.h"
#include "calvane/editors/frmTempRefTestEditor.h"
#include "calvane/editors/frmTemperatureProfile.h"
#include "calvane/editors/frmTestConfigEditor.h"
#include "calvane/editors/frmTestDefEditor.h"
#include "communications/frmConnectionDialog.h"
#include "communications/frmGpibDevices.h"
#include "communications/frmSerialPortOptions.h"
#include "platform/ui/ui.h"
#include "trelwin/calibration/CoeffLoad.h"
#include "trelwin/calibration/FirmDn.h"
#include "trelwin/calibration/MultiPointCalibration.h"
#include "trelwin/calibration/SNIPAdd.h"
#include "trelwin/calibration/SensitiveCalibration.h"
#include "trelwin/calunit/PCU_CAL.h"
#include "trelwin/console/frmAbout.h"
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

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QTabBar>
#include <QProgressBar>
#include <QScreen>
#include <QSlider>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace trelwin {
namespace {

bool IsInput(const QWidget* w) {
    return qobject_cast<const QLineEdit*>(w) || qobject_cast<const QAbstractButton*>(w) ||
           qobject_cast<const QComboBox*>(w) || qobject_cast<const QAbstractSpinBox*>(w) ||
           qobject_cast<const QAbstractScrollArea*>(w) || qobject_cast<const QSlider*>(w);
}

// A widget the operator reads or uses; its own parts (a spin box's line
// edit, a list's scroll bars) are not counted apart from it.
bool IsShownPart(const QWidget* w) {
    return IsInput(w) || qobject_cast<const QLabel*>(w) || qobject_cast<const QProgressBar*>(w);
}

struct Placed {
    const QWidget* widget;
    QRect rect;  // in the window's coordinates
};

std::string NameOf(const QWidget* w) {
    std::string name = w->objectName().toStdString();
    if (name.empty()) name = "(unnamed)";
    return name + " [" + w->metaObject()->className() + "]";
}

// The widgets of window that show, each with its place in the window.
std::vector<Placed> ShownParts(QWidget& window) {
    std::vector<Placed> out;
    for (QWidget* w : window.findChildren<QWidget*>()) {
        if (!IsShownPart(w) || !w->isVisibleTo(&window) || w->isWindow()) continue;
        bool part = false;
        for (QWidget* p = w->parentWidget(); p && p != &window; p = p->parentWidget())
            if (IsShownPart(p) || qobject_cast<QTabBar*>(p)) part = true;
        if (part) continue;
        out.push_back({w, QRect(w->mapTo(&window, QPoint(0, 0)), w->size())});
    }
    return out;
}

// Every layout of window, outer ones first, each on its widget's present
// size, as the resize events of a show would run them.
void LayOut(QWidget& window) {
    window.ensurePolished();
    std::vector<QWidget*> level{&window};
    while (!level.empty()) {
        std::vector<QWidget*> next;
        for (QWidget* w : level) {
            if (QLayout* l = w->layout()) {
                l->invalidate();
                l->activate();
            }
            for (QWidget* c : w->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
                if (!c->isWindow()) next.push_back(c);
        }
        level = std::move(next);
    }
}

using Factory = std::function<std::unique_ptr<QWidget>()>;

template <typename W>
std::pair<std::string, Factory> Window(const char* name) {
    return {name, [] { return std::unique_ptr<QWidget>(new W); }};
}

TEST(ToolWindowLayout, NoInputWidgetLiesOutsideTheWindowOrUnderAnother) {
    ui::ScriptedBackend boxes;
    ui::ScopedBackend useBoxes{boxes};
    const std::vector<std::pair<std::string, Factory>> windows = {
        Window<CoeffLoad>("CoeffLoad"),
        Window<FirmDn>("FirmDn"),
        Window<MultiPointCalibration>("MultiPointCalibration"),
        Window<SNIPAdd>("SNIPAdd"),
        Window<SensitiveCalibration>("SensitiveCalibration"),
        Window<calunit::PCU_CAL>("PCU_CAL"),
        Window<frmAbout>("frmAbout"),
        Window<Max_Performance_Demo>("Max_Performance_Demo"),
        Window<ShowScanForm>("ShowScanForm"),
        Window<SpeedDemoForm>("SpeedDemoForm"),
        Window<UDPSpeedDemoForm>("UDPSpeedDemoForm"),
        Window<CoeffLoadTest>("CoeffLoadTest"),
        Window<Ostrel_Final_Test>("Ostrel_Final_Test"),
        Window<msdiT>("msdiT"),
        Window<AAF>("AAF"),
        Window<AATUserMode>("AATUserMode"),
        Window<ChannelCheck>("ChannelCheck"),
        Window<Histogram>("Histogram"),
        Window<NOISE>("NOISE"),
        Window<Configure>("Configure"),
        Window<Device_form>("Device_form"),
        Window<Data_Comparison>("Data_Comparison"),
        Window<RTWave>("RTWave"),
        Window<nrtFFT>("nrtFFT"),
        Window<communications::frmConnectionDialog>("frmConnectionDialog"),
        Window<communications::frmSerialPortOptions>("frmSerialPortOptions"),
        Window<communications::frmGpibDevices>("frmGpibDevices"),
        Window<calvane::frmCopyMethod>("frmCopyMethod"),
        Window<calvane::frmSelectCalvane>("frmSelectCalvane"),
        Window<calvane::frmSelectKeyedRecord>("frmSelectKeyedRecord"),
        Window<calvane::frmExcitationTestEditor>("frmExcitationTestEditor"),
        Window<calvane::frmLeakTestEditor>("frmLeakTestEditor"),
        Window<calvane::frmTempRefTestEditor>("frmTempRefTestEditor"),
        Window<calvane::frmPressureProfile>("frmPressureProfile"),
        Window<calvane::frmTemperatureProfile>("frmTemperatureProfile"),
        Window<calvane::frmDUTTestDefinition>("frmDUTTestDefinition"),
        Window<calvane::frmGroupTestDefinition>("frmGroupTestDefinition"),
        Window<calvane::frmTestDefEditor>("frmTestDefEditor"),
        Window<calvane::frmTestConfigEditor>("frmTestConfigEditor"),
    };
    for (const auto& [name, make] : windows) {
        SCOPED_TRACE(name);
        std::unique_ptr<QWidget> window = make();
        // Laid out at its opening size as a show lays it out, without the
        // show (showing starts some windows' procedures).
        LayOut(*window);
        const std::vector<Placed> parts = ShownParts(*window);
        int inputs = 0;
        for (const Placed& a : parts) {
            if (!IsInput(a.widget)) continue;
            ++inputs;
            EXPECT_TRUE(window->rect().contains(a.rect))
                << NameOf(a.widget) << " lies (partly) outside the window";
            for (const Placed& b : parts) {
                if (&a == &b || (IsInput(b.widget) && &b < &a)) continue;  // each pair of inputs once
                EXPECT_FALSE(a.rect.intersects(b.rect)) << NameOf(a.widget) << " overlaps " << NameOf(b.widget);
            }
        }
        EXPECT_GT(inputs, 0) << "no input widget found";
    }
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

// Each chart window opens beside its window of controls, on its screen,
// wherever on the screen the controls are (at its corner, as without a
// window manager, or at its right edge).
TEST(ToolWindowLayout, ChartWindowsOpenBesideTheirControls) {
    ui::ScriptedBackend boxes;
    ui::ScopedBackend useBoxes{boxes};
    const std::vector<std::pair<std::string, std::function<ChartDisplay()>>> displays = {
        Display<RTWave>("RTWave"),
        Display<nrtFFT>("nrtFFT"),
        Display<Data_Comparison>("Data_Comparison"),
    };
    for (const auto& [name, make] : displays) {
        for (const bool atRightEdge : {false, true}) {
            SCOPED_TRACE(name + (atRightEdge ? " at the screen's right edge" : " at the screen's corner"));
            ChartDisplay d = make();
            QWidget& controls = *d.controls;
            const QRect screen = controls.screen()->availableGeometry();
            if (atRightEdge) controls.move(screen.right() + 1 - controls.frameGeometry().width(), screen.top());
            controls.show();
            ASSERT_TRUE(d.excel->Start());
            QWidget* charts = d.excel->App()->Window();
            ASSERT_NE(charts, nullptr);
            ASSERT_TRUE(charts->isVisible());
            EXPECT_EQ(charts->screen(), controls.screen());
            EXPECT_TRUE(screen.contains(charts->frameGeometry())) << charts->frameGeometry().x() << ","
                                                                  << charts->frameGeometry().y();
            EXPECT_FALSE(charts->frameGeometry().intersects(controls.frameGeometry()));
            // Shown again (the operator's return to it), it is put beside them again.
            charts->move(controls.pos());
            controls.hide();
            controls.show();
            EXPECT_FALSE(charts->frameGeometry().intersects(controls.frameGeometry()));
            d.excel->Close();
        }
    }
}

}  // namespace
}  // namespace trelwin
