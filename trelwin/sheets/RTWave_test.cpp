#include "testing/reply_timeouts.h"
#include "trelwin/sheets/RTWave.h"

#include "platform/runtime/format.h"
#include "trelwin/sheets/sheet_displays.h"
#include "trelwin/sheets/sheet_support.h"
#include "trelwin/sheets/sheets_test_support.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <cmath>
#include <numbers>

namespace trelwin::testing_support {
namespace {

class RTWaveTest : public SheetsFixture {
protected:
    // Unit 111 with scanners at positions 1 and 2 on slot 1, at 5 psi:
    // port 101 follows a sine of 11 frames about it, port 202 reads 0.202
    // above it; the temperature packet reads 21.5 for port 101.
    void Units() {
        sim::UnitConfig c = Unit(111, {0, 16, 16});
        c.startPressure = 5;
        c.pressureOffsets = {{101, 0}, {202, 0.202}};
        c.waves = {{101, {1.0, 11.0}}};
        c.temperatures = {{101, 21.5}};
        StartUnits({c});
        Device(1, kDeviceOstrel, 111, 1);
        ScanMirror.ScannerTable[1] = 16;
        ScanMirror.ScannerTable[2] = 16;
    }
    static float Sine(int k) {  // port 101 in frame k (from 1)
        return static_cast<float>(5 + std::sin(2 * std::numbers::pi * (k - 1) / 11.0));
    }
    static float Cell(sheets::Worksheet* s, int row, int col) { return s->Cell(row, col).ToSingle(); }
};

TEST_F(RTWaveTest, LoadSetsUpScanSetFourAndThreeAveragesPlotThirtyThreePointPairs) {
    Units();
    Readiness.Is5206System[1] = true;
    ScanMirror.RangeCrs[1] = 110.6f;
    RTWave w;
    w.Form_Load();
    ASSERT_NE(w.WaveSheet(), nullptr);
    EXPECT_EQ(Commands(0, "SD2"), std::vector<std::string>{"SD2  111 4  1  0  100 1 free pam 3;"});
    EXPECT_EQ(Commands(0, "SD3"), std::vector<std::string>{"SD3  111 4 101-116  201-216   ;"});
    EXPECT_EQ(Commands(0, "PC4"), std::vector<std::string>{"PC4  111  1 ;"});
    EXPECT_EQ(w.PC4Command(0), "PC4  111  3 ;");  // "User" sends the code of "Pa"
    EXPECT_FALSE(w.findChild<QCheckBox*>("LockScale")->isEnabled());

    w.findChild<QRadioButton*>("Option1_2")->click();
    EXPECT_EQ(w.Averages, 3);
    EXPECT_EQ(w.Points, 33);
    EXPECT_EQ(Commands(0, "SD2").back(), "SD2  111 4  3  0  33 3 free pam 3;");
    sheets::Worksheet* s = w.WaveSheet();
    ASSERT_NE(s, nullptr);
    s->SetCell(34, 6, sheets::Variant(99.0));  // below the copy: kept
    w.findChild<QLineEdit*>("portnumberalt")->setText("202");
    w.WFStart_Click();
    EXPECT_EQ(w.PortA, 1);
    EXPECT_EQ(w.PortB, 18);
    w.Timer1_Timer();
    w.WFStop_Click();
    for (int k = 1; k <= 33; ++k) {
        EXPECT_FLOAT_EQ(Cell(s, k, 130), Sine(k)) << k;
        EXPECT_FLOAT_EQ(Cell(s, k, 131), 5.202f) << k;
        EXPECT_FLOAT_EQ(Cell(s, k, 6), Sine(k)) << k;
        EXPECT_FLOAT_EQ(Cell(s, k, 7), 5.202f) << k;
    }
    EXPECT_EQ(s->Cell(34, 6).ToDouble(), 99.0);
    EXPECT_TRUE(s->Cell(34, 130).IsEmpty());
    // The lead packet (the second 251 packet: temperatures) reads port 101's
    // temperature; the mean is over the 33 points.
    double sum = 0;
    for (int k = 1; k <= 33; ++k) sum += Sine(k);
    EXPECT_EQ(w.LeadValue, 21.5f);
    EXPECT_EQ(w.findChild<QLineEdit*>("TemperatureDisplay")->text().toStdString(),
              rt::Format(21.5f, " ##.## ") + rt::Format(sum / 33, "###.###"));
    EXPECT_EQ(Commands(0, "AD2"), std::vector<std::string>{"AD2 4;"});
    // The readout is shown whole in its box.
    w.show();
    QApplication::processEvents();
    auto* readout = w.findChild<QLineEdit*>("TemperatureDisplay");
    for (const QString& text : {readout->text(), QString(" .1 14."), QString(" -23.46 -1014.696")})
        EXPECT_LE(readout->fontMetrics().horizontalAdvance(text) + 8, readout->width()) << text.toStdString();
    // The chart plots the copied columns; ticking the lock fixes the value axis.
    EXPECT_EQ(w.WaveChart()->Points(0).size(), 33u);
    auto* lock = w.findChild<QCheckBox*>("LockScale");
    ASSERT_TRUE(lock->isEnabled());
    lock->click();
    EXPECT_FALSE(w.WaveChart()->Value.MinimumScaleIsAuto);
    EXPECT_FALSE(w.WaveChart()->Value.MaximumScaleIsAuto);
    lock->click();
    EXPECT_TRUE(w.WaveChart()->Value.MaximumScaleIsAuto);
}

TEST_F(RTWaveTest, AShortSetLeavesTheRestEmptyAndAPortBeyondThePacketPlotsNothing) {
    Units();
    Link.ReplyTimeoutMs = 0;  // the program's own: replies are awaited without a limit
    RTWave w;
    w.Form_Load();
    w.WFStart_Click();
    w.Timer1_Timer();
    sheets::Worksheet* s = w.WaveSheet();
    EXPECT_FLOAT_EQ(Cell(s, 100, 6), Sine(100));
    sim.changeConfig(0, [](sim::UnitConfig& c) { c.framesBeforeEnd = 20; });
    w.findChild<QLineEdit*>("portnumberalt")->setText("150");  // beyond the 32 values of a packet
    w.WFStop_Click();
    Link.ReplyTimeoutMs = ::testing_support::kShortReplyTimeoutMs;  // the unit answers within it
    w.WFStart_Click();
    w.Timer1_Timer();
    w.WFStop_Click();
    EXPECT_FLOAT_EQ(Cell(s, 20, 6), Sine(20));
    for (int k : {21, 50, 100}) EXPECT_TRUE(s->Cell(k, 6).IsEmpty()) << k;
    for (int k : {1, 20}) EXPECT_TRUE(s->Cell(k, 7).IsEmpty()) << k;
    EXPECT_EQ(w.WaveChart()->Points(0).size(), 20u);
}

TEST_F(RTWaveTest, TheUnitShownGetsEveryCommandOnItsOwnConnection) {
    sim::UnitConfig shown = Unit(112, {0, 16});
    shown.pressureOffsets = {{102, 0.102}};
    StartUnits({Unit(111, {0, 16}), shown});
    Device(1, kDevice5206Sp, 111, 1);  // not a type the display shows
    Device(2, kDeviceGwn, 112, 2);
    ScanMirror.ScannerTable[9] = 16;
    RTWave w;
    w.Form_Load();
    EXPECT_EQ(w.DeviceRow, 2);
    EXPECT_EQ(w.DeviceSlot, 2);
    w.WFStart_Click();
    w.Timer1_Timer();
    w.WFStop_Click();
    EXPECT_EQ(Commands(1, "SD3"), std::vector<std::string>{"SD3  112 4 101-116   ;"});
    EXPECT_EQ(Commands(1, "AD2"), std::vector<std::string>{"AD2 4;"});
    EXPECT_EQ(Commands(1, "PC4").size(), 1u);
    EXPECT_TRUE(Commands(0, "AD2").empty());
    EXPECT_TRUE(Commands(0, "PC4").empty());
    EXPECT_FLOAT_EQ(w.WaveSheet()->Cell(100, 7).ToSingle(), 0.102f);
}

TEST_F(RTWaveTest, PortNumbersGiveTheirPositions) {
    const struct {
        double port;
        int position;
    } cases[] = {{101, 1},  {116, 16}, {201, 17}, {216, 32}, {150, 50},  {100, 100}, {200, 200},
                 {300, 300}, {0, 1},   {-5, 1},   {99999, 1}, {-99999, 1}, {16384, 16384}};
    for (const auto& c : cases) EXPECT_EQ(RTWave::PortPosition(c.port), c.position) << c.port;
}

TEST_F(RTWaveTest, AMissingTemplateIsShownAndTheWindowStillCloses) {
    Units();
    sheets::UnregisterTemplate("hpq1t.xlt");
    dialogs.answer(ui::Answer::OK);
    {
        RTWave w;
        w.Form_Load();
        EXPECT_EQ(w.WaveSheet(), nullptr);
        EXPECT_FALSE(w.findChild<QPushButton*>("WFStart")->isEnabled());
        w.Timer1_Timer();  // nothing to write into: no cycle
        Launchers.ChartBusy = true;
        w.close();
        EXPECT_FALSE(Launchers.ChartBusy);
    }
    ASSERT_EQ(dialogs.shown().size(), 1u);
    EXPECT_NE(dialogs.shown()[0].prompt.find("hpq1t.xlt"), std::string::npos);
    EXPECT_TRUE(Commands(0, "AD2").empty());
}

TEST_F(RTWaveTest, ClosingTheWindowMidCycleEndsTheCycleFirst) {
    Units();
    RTWave w;
    w.Form_Load();
    w.show();
    w.WFStart_Click();
    sim.changeConfig(0, [](sim::UnitConfig& c) { c.sendsEndReply = false; });  // never ends its set
    QTimer::singleShot(20, &w, [&] { w.close(); });
    w.Timer1_Timer();
    EXPECT_FALSE(w.CycleRunning());
    sheet_support::Yield(3);
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(w.Excel().App(), nullptr);
    EXPECT_FALSE(StopIsRequested());
}

// The window's load left while it waits on a unit that never answers one of
// its commands, the reply time-out at its default (0: no bound): the close
// box ends the wait at once and the window goes; Stop ends it and the window
// stays without Start, its close box then taking it away. Nothing is left
// asked of the waits after it.
struct LoadLeft {
    const char* silent;  // the unit never answers the commands that start with it
    bool stop;           // Stop pressed, else the close box
};

void PrintTo(const LoadLeft& c, std::ostream* os) { *os << c.silent << (c.stop ? " Stop" : " close box"); }

class RTWaveLoadLeft : public RTWaveTest, public ::testing::WithParamInterface<LoadLeft> {};

TEST_P(RTWaveLoadLeft, EndsTheLoadsWaitOnTheUnit) {
    const LoadLeft c = GetParam();
    Units();
    Link.ReplyTimeoutMs = 0;
    sim.changeConfig(0, [&c](sim::UnitConfig& u) { u.neverAnswers = {c.silent}; });
    RTWave w;
    bool pressed = false;
    QTimer press;
    QObject::connect(&press, &QTimer::timeout, [&] {
        if (pressed || Commands(0, c.silent).empty()) return;
        pressed = true;
        if (c.stop) w.findChild<QPushButton*>("WFStop")->click();
        else w.close();
    });
    press.start(5);
    // A load the press did not end never returns: the program's end request
    // takes the test out, failing it.
    bool hung = false;
    QTimer bound;
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, [&hung] {
        hung = true;
        RequestEnd();
    });
    bound.start(60000);
    Launchers.ChartBusy = true;  // as its launcher sets it: the window's unload clears it
    w.Form_Load();
    bound.stop();
    press.stop();
    ASSERT_FALSE(hung) << "the load's wait on " << c.silent << " did not end";
    ASSERT_TRUE(pressed);
    sheet_support::Yield(3);
    EXPECT_FALSE(StopIsRequested());
    EXPECT_FALSE(WindowStopRequested());
    EXPECT_FALSE(EndWaitAsked());
    if (c.stop) {
        EXPECT_TRUE(w.isVisible());
        EXPECT_FALSE(w.findChild<QPushButton*>("WFStart")->isEnabled());
        EXPECT_TRUE(Launchers.ChartBusy);
        w.close();
        sheet_support::Yield(3);
    }
    EXPECT_FALSE(w.isVisible());
    EXPECT_FALSE(Launchers.ChartBusy);
    EXPECT_EQ(w.Excel().App(), nullptr);
    EXPECT_TRUE(Commands(0, "AD2").empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, RTWaveLoadLeft,
                         ::testing::Values(LoadLeft{"LA4", false}, LoadLeft{"PC4", false}, LoadLeft{"PC4", true},
                                           LoadLeft{"SD2", false}, LoadLeft{"SD3", false}, LoadLeft{"SD3", true}),
                         [](const ::testing::TestParamInfo<LoadLeft>& i) {
                             return std::string(i.param.silent) + (i.param.stop ? "_Stop" : "_CloseBox");
                         });

TEST_F(RTWaveTest, RtwaveOpensTheWindowThroughItsLauncher) {
    Units();
    ResetLaunchers();
    WireSheetDisplays();
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [this] {
        // Once loaded (a close while it loads ends the load): its last
        // command reached the unit and START was enabled after it. START is
        // enabled too as the window comes, before its load begins, for as
        // long as a busy machine lets that take. Closing it closes the
        // chart window too: the list is not walked further.
        if (Commands(0, "SD3").empty()) return;
        for (QWidget* t : QApplication::topLevelWidgets())
            if (t->objectName() == "RTWave" && t->isVisible() && t->findChild<QPushButton*>("WFStart")->isEnabled())
                return void(t->close());
    });
    closer.start(20);
    std::string line = "RTWAVE";
    ASSERT_TRUE(RunLauncher("GoRTWave", line));
    EXPECT_FALSE(Launchers.ChartBusy);
    EXPECT_NE(console.Text().find("EXCEL LOAD TIME = "), std::string::npos);
    EXPECT_EQ(Commands(0, "SD2").size(), 1u);
    ResetLaunchers();
}

}  // namespace
}  // namespace trelwin::testing_support
