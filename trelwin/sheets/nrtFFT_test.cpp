#include "testing/reply_timeouts.h"
#include "trelwin/sheets/nrtFFT.h"

#include "trelwin/link/defaults.h"
#include "trelwin/sheets/sheet_displays.h"
#include "trelwin/sheets/sheets_test_support.h"

#include <QApplication>
#include <QCheckBox>
#include <QChartView>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace trelwin::testing_support {
namespace {

class FftTest : public SheetsFixture {
protected:
    void SetUp() override {
        SheetsFixture::SetUp();
        InitFftDefaults();
    }
    void TearDown() override {
        Defaults.reset();
        SheetsFixture::TearDown();
    }
    // Unit 111 (scanner 1 with ports) on slot 1 at 14 psi; port 100 +
    // sinePort follows a sine of 32 frames and 2 psi about it.
    // op5: the channel codes its OP5 lists (empty: every port of its scanners).
    void Units(int ports, int sinePort = 1, std::vector<std::vector<double>> op5 = {}) {
        sim::UnitConfig c = Unit(111, {0, ports});
        c.startPressure = 14;
        c.pressureOffsets = {{100 + sinePort, 0}};
        c.waves = {{100 + sinePort, {2.0, 32.0}}};
        c.opTables[5] = std::move(op5);
        StartUnits({c});
        Device(1, kDeviceOstrel, 111, 1);
        ScanMirror.ScannerTable[1] = static_cast<int16_t>(ports);
    }
    // Clicks STOP (of every visible FFT window) once n cycles are done: at
    // the first pass of the event loop after the n-th cycle (the window lets
    // events run after each cycle, before the next one starts). A timer with
    // an interval would fire there only when its interval has passed since it
    // last fired, which a fast machine does not wait for.
    static std::unique_ptr<QTimer> StopAfter(int n) {
        auto t = std::make_unique<QTimer>();
        QObject::connect(t.get(), &QTimer::timeout, [n] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* f = dynamic_cast<nrtFFT*>(w); f && f->CycleCounter() >= n)
                    if (auto* b = f->findChild<QPushButton*>("StopFFT"); b->isEnabled()) return b->click();
        });
        t->start(0);
        return t;
    }
};

TEST_F(FftTest, TheFirstRunSetsUpScanSetFourAndTheChartShowsTheSineAtItsBin) {
    Units(16);
    Link.ReplyTimeoutMs = 0;  // the program's own: replies are awaited without a limit
    auto stop = StopAfter(2);
    nrtFFT w;
    w.Form_Load();
    EXPECT_TRUE(w.Idle());
    EXPECT_EQ(w.CycleCounter(), 2);
    EXPECT_EQ(Commands(0, "SD2"), std::vector<std::string>{"SD2  111 4  1  0  540 1 FREE PAM 3;"});
    EXPECT_EQ(Commands(0, "SD3"), std::vector<std::string>{"SD3  111 4   101-116 ;"});
    EXPECT_EQ(Commands(0, "OP5"), std::vector<std::string>{"OP5  111 4 ;"});
    EXPECT_EQ(Commands(0, "AD2"), (std::vector<std::string>{"AD2 4;", "AD2 4;"}));
    EXPECT_EQ(w.PortPosition(), 1);
    sheets::Worksheet* s = w.Sheet();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->Cell(1, 37).ToDouble(), 256.0);
    EXPECT_EQ(s->Cell(1, 8).ToDouble(), 2.0);
    EXPECT_FALSE(s->Cell(540, 4).IsEmpty());  // every sample is written, the first 512 transformed
    EXPECT_FALSE(s->Cell(512, 38).IsEmpty());
    EXPECT_TRUE(s->Cell(513, 38).IsEmpty());
    sheets::Chart* c = w.ChosenChart();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->Name(), "C512Log");
    EXPECT_EQ(w.Excel().Book()->ActiveChart(), c);
    // The sine of 32 packets shows at bin 512 / 32 = 16 with its amplitude,
    // 2 psi; the mean of 14 psi (bin 0) is not drawn.
    const auto pts = c->Points(0);
    ASSERT_FALSE(pts.empty());
    EXPECT_GE(pts.front().first, 1);
    const auto peak = std::max_element(pts.begin(), pts.end(), [](auto& a, auto& b) { return a.second < b.second; });
    EXPECT_EQ(peak->first, 16);
    EXPECT_NEAR(peak->second, 2.0, 0.01);
    for (const auto& p : pts) {
        if (p.first != 16) {
            EXPECT_LT(p.second, 0.01) << p.first;
        }
    }
    w.Excel().App()->Redraw();
    QChartView* view = w.Excel().App()->View(*c);
    ASSERT_NE(view, nullptr);
    EXPECT_FALSE(view->grab().toImage().isNull());
    // The linear chart of another length is chosen while stopped.
    w.findChild<QCheckBox*>("Check3")->click();
    w.findChild<QRadioButton*>("Option1_2")->click();
    EXPECT_EQ(w.ChosenChart()->Name(), "C2048Lin");
    EXPECT_EQ(Defaults.FftSampleSize, 2048);
    w.findChild<QPushButton*>("ExitFFT")->click();
    EXPECT_EQ(w.findChild<QLineEdit*>("Text1")->text().toStdString(), "C");
    EXPECT_EQ(w.Excel().App(), nullptr);
}

TEST_F(FftTest, APortAboveSixteenSetsUpTheBlockEndingAtItAndAShortSetLeavesNoStaleSamples) {
    // The unit's OP5 lists scan set 4 as the window defines it: 115 to 130.
    std::vector<std::vector<double>> set4;
    for (int p = 115; p <= 130; ++p) set4.push_back({static_cast<double>(p)});
    Units(32, 30, set4);
    Defaults.FftPort = 130;
    auto stop = StopAfter(1);
    nrtFFT w;
    w.Form_Load();
    EXPECT_EQ(Commands(0, "SD3"), std::vector<std::string>{"SD3  111 4   115-130 ;"});
    EXPECT_EQ(Defaults.FftFirstPort, 115);
    EXPECT_EQ(Defaults.FftLastPort, 130);
    EXPECT_EQ(w.PortPosition(), 16);
    sheets::Worksheet* s = w.Sheet();
    // Port 130's sine, frame by frame, down to the last frame of the set.
    for (int k : {1, 9, 17, 540})
        EXPECT_NEAR(s->Cell(k, 4).ToDouble(), 14 + 2 * std::sin(2 * std::numbers::pi * (k - 1) / 32), 1e-5) << k;
    EXPECT_TRUE(s->Cell(541, 4).IsEmpty());
    // A set shorter than the transform: the rest of column D is emptied.
    sim.changeConfig(0, [](sim::UnitConfig& c) { c.framesBeforeEnd = 300; });
    stop.reset();
    auto again = StopAfter(2);
    Link.ReplyTimeoutMs = ::testing_support::kShortReplyTimeoutMs;  // the unit answers within it
    w.findChild<QPushButton*>("StartFFT")->click();
    EXPECT_FALSE(s->Cell(300, 4).IsEmpty());
    EXPECT_TRUE(s->Cell(301, 4).IsEmpty());
    EXPECT_TRUE(s->Cell(512, 4).IsEmpty());
}

TEST_F(FftTest, TheChosenDevicesCommandsGoToItsOwnConnection) {
    StartUnits({Unit(111, {0, 16}), Unit(112, {0, 16})});
    Device(1, kDeviceOstrel, 111, 1);
    Device(2, kDeviceOstrel, 112, 2);
    ScanMirror.ScannerTable[1] = 16;
    ScanMirror.ScannerTable[9] = 16;
    Defaults.FftDevice = 2;
    auto stop = StopAfter(1);
    nrtFFT w;
    w.Form_Load();  // the first run measures the first unit
    sim.clearLog();
    w.findChild<QListWidget*>("DeviceSelect")->setCurrentRow(1);
    EXPECT_EQ(Defaults.FftDevice, 2);
    w.findChild<QPushButton*>("StartFFT")->click();
    EXPECT_EQ(w.ConnectionSlot(), 2);
    EXPECT_TRUE(Commands(0, "SD2").empty());
    EXPECT_EQ(Commands(1, "SD2"), std::vector<std::string>{"SD2  112 4  1  0  540 1 FREE PAM 3;"});
    EXPECT_EQ(Commands(1, "AD2").size(), 1u);
}

TEST_F(FftTest, RtfftRunsTheWindowUntilExit) {
    Units(16);
    ResetLaunchers();
    WireSheetDisplays();
    QTimer exit;
    QObject::connect(&exit, &QTimer::timeout, [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* f = dynamic_cast<nrtFFT*>(w); f && f->isVisible()) {
                auto* stop = f->findChild<QPushButton*>("StopFFT");
                auto* quit = f->findChild<QPushButton*>("ExitFFT");
                if (stop->isEnabled() && f->CycleCounter() >= 1) return stop->click();
                if (quit->isEnabled() && f->Idle()) return quit->click();
            }
    });
    exit.start(5);
    std::string line = "RTFFT";
    ASSERT_TRUE(RunLauncher("GoRTFFT", line));
    EXPECT_FALSE(Launchers.ChartBusy);
    EXPECT_GE(Commands(0, "AD2").size(), 1u);
    for (QWidget* w : QApplication::topLevelWidgets()) EXPECT_EQ(dynamic_cast<nrtFFT*>(w), nullptr);
    ResetLaunchers();
}

}  // namespace
}  // namespace trelwin::testing_support
