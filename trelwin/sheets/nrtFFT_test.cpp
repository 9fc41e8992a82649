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

namespace trelwin::testing_support {
namespace {

class FftTest : public SheetsFixture {
protected:
    void SetUp() override {
        SheetsFixture::SetUp();
        Defaults.FftDevice = 1;
        Defaults.FftSampleSize = 512;
        Defaults.FftPort = 101;
        Defaults.FftFirstPort = 101;
        Defaults.FftLastPort = 116;
        Defaults.FftHwTrigger = 0;
        Defaults.FftLogOption = 1;
    }
    void TearDown() override {
        Defaults.reset();
        SheetsFixture::TearDown();
    }
    // Unit 111 (scanner 1 with ports) on slot 1; the port at position
    // sinePosition of its data packets follows a sine of 32 packets.
    void Units(int ports, int packets, int sinePosition = 1) {
        StartUnits({Unit(111, {0, ports})});
        Device(1, kDeviceOstrel, 111, 1);
        ScanMirror.ScannerTable[1] = static_cast<int16_t>(ports);
        sim::StreamConfig c;
        c.rate = 100000;
        c.packetsPerScan = packets;
        c.sinePosition = sinePosition;
        c.sinePeriod = 32;
        c.sineAmplitude = 2;
        c.sineBase = 14;
        streams->configure(0, c);
    }
    // Clicks STOP (of every visible FFT window) once n cycles are done.
    static std::unique_ptr<QTimer> StopAfter(int n) {
        auto t = std::make_unique<QTimer>();
        QObject::connect(t.get(), &QTimer::timeout, [n] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* f = dynamic_cast<nrtFFT*>(w); f && f->CycleCounter() >= n)
                    if (auto* b = f->findChild<QPushButton*>("StopFFT"); b->isEnabled()) return b->click();
        });
        t->start(1);
        return t;
    }
};

TEST_F(FftTest, TheFirstRunSetsUpScanSetFourAndTheChartShowsTheSineAtItsBin) {
    Units(16, 540);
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
    Units(32, 540, 30);
    Defaults.FftPort = 130;
    auto stop = StopAfter(1);
    nrtFFT w;
    w.Form_Load();
    EXPECT_EQ(Commands(0, "SD3"), std::vector<std::string>{"SD3  111 4   115-130 ;"});
    EXPECT_EQ(Defaults.FftFirstPort, 115);
    EXPECT_EQ(Defaults.FftLastPort, 130);
    EXPECT_EQ(w.PortPosition(), 30);
    sheets::Worksheet* s = w.Sheet();
    EXPECT_FALSE(s->Cell(520, 4).IsEmpty());
    // A set shorter than the transform: the rest of column D is emptied.
    sim::StreamConfig c;
    c.rate = 100000;
    c.packetsPerScan = 300;
    streams->configure(0, c);
    stop.reset();
    auto again = StopAfter(2);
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
    for (int u = 0; u < 2; ++u) streams->configure(u, {100000, 520});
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
    Units(16, 520);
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
