#include "testing/reply_timeouts.h"
#include "trelwin/sheets/Data_Comparison.h"

#include "trelwin/sheets/sheet_displays.h"
#include "trelwin/sheets/sheets_test_support.h"

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <algorithm>

namespace trelwin::testing_support {
namespace {

class ComparisonTest : public SheetsFixture {
protected:
    // Unit 111 (64 ports, scan set 2 as Run Inits defines it) on slot 1 and
    // a GWN unit on slot 2; unit 111 ends each acquisition after `frames`.
    // Its raw counts: port 102 reads 30, port 108 reads 100 (64 averages
    // added up).
    void Units(int frames, int byte13) {
        sim::UnitConfig one = Unit(111, {0, 64});
        one.startDefinitions = {"SD2 111 2 64 0 100 0 FREE PAM 1 ;", "SD3 111 2 101-164 ;"};
        one.rawCounts = {{102, 30}, {108, 100}};
        one.channelRate = 64 * 64 * 1000;  // a frame a millisecond
        one.framesBeforeEnd = frames;
        one.headerByte13 = static_cast<uint8_t>(byte13);
        StartUnits({one, Unit(112, {0, 16})});
        Device(1, kDeviceOstrel, 111, 1);
        Device(2, kDeviceGwn, 112, 2);
    }
    // The unit changed while it runs.
    void Stream(int frames, int byte13) {
        sim.changeConfig(0, [&](sim::UnitConfig& c) {
            c.framesBeforeEnd = frames;
            c.headerByte13 = static_cast<uint8_t>(byte13);
        });
    }
    void Click(Data_Comparison& w, const char* name) { w.findChild<QPushButton*>(name)->click(); }
};

TEST_F(ComparisonTest, RunInitsModesAndTwoPlotColumns) {
    Units(5, 4);
    Data_Comparison w;
    w.Form_Load();
    ASSERT_NE(w.Sheet(), nullptr);
    Click(w, "Run_Inits");
    EXPECT_EQ(Commands(0, "SD"), (std::vector<std::string>{"SD1 111 1 64 1 ;", "SD2 111 2  64   0 100  0 FREE PAM 1 ;",
                                                          "SD3 111 2  101-164 ;", "SD5 111 -1 10 ;"}));
    // A rate that is no whole number is named to the operator and sends nothing.
    for (const char* typed : {"10,5", "10.5", "fast"}) {
        ui::ScriptedBackend dialogs;
        ui::ScopedBackend scoped(dialogs);
        dialogs.answer(ui::Answer::OK);
        const std::size_t before = Commands(0, "SD").size();
        w.findChild<QLineEdit*>("Therm_update_rate")->setText(typed);
        Click(w, "Run_Inits");
        EXPECT_EQ(Commands(0, "SD").size(), before) << typed;
        ASSERT_EQ(dialogs.shown().size(), 1u) << typed;
        EXPECT_EQ(dialogs.shown()[0].prompt.rfind(std::string("Thermal Update Rate 1:N: \"") + typed + "\"", 0), 0u);
    }
    w.findChild<QLineEdit*>("Therm_update_rate")->setText("10");
    Click(w, "Set_Pelliom_Mode");
    Click(w, "Set_5206_mode");
    for (int u = 0; u < 2; ++u) {
        EXPECT_EQ(Commands(u, "w"), (std::vector<std::string>{"wff01", "we702", "wff01", "we700"})) << u;
    }
    Link.ReplyTimeoutMs = 0;  // the program's own: replies are awaited without a limit
    Click(w, "Take_Data_Plot_1");
    sheets::Worksheet* s = w.Sheet();
    // Channel 8 is port 108 (64 x 100 counts), divided by header byte 13.
    for (int r = 1; r <= 5; ++r) EXPECT_EQ(s->Cell(r, 1).ToSingle(), 6400.0f / 4) << r;
    EXPECT_TRUE(s->Cell(6, 1).IsEmpty());
    w.findChild<QLineEdit*>("Text1")->setText("2");
    Stream(3, 2);
    Link.ReplyTimeoutMs = ::testing_support::kShortReplyTimeoutMs;  // the unit answers within it
    Click(w, "Take_Data_Plot_2");
    for (int r = 1; r <= 3; ++r) EXPECT_EQ(s->Cell(r, 2).ToSingle(), 1920.0f / 2) << r;
    // A second, shorter blue run leaves nothing of the first below its rows.
    Click(w, "Take_Data_Plot_1");
    EXPECT_EQ(s->Cell(3, 1).ToSingle(), 1920.0f / 2);
    EXPECT_TRUE(s->Cell(4, 1).IsEmpty());
    EXPECT_EQ(w.Chart1()->Points(0).size(), 3u);
    EXPECT_EQ(w.Chart1()->Points(1).size(), 3u);
    EXPECT_EQ(w.Excel().Book()->ActiveChart(), w.Chart1());
    Click(w, "Clear_Data");
    EXPECT_TRUE(s->Cells().empty());
    Launchers.ComparisonBusy = true;
    Click(w, "Exit_data_comp");
    EXPECT_FALSE(Launchers.ComparisonBusy);
    EXPECT_EQ(w.Excel().App(), nullptr);
    EXPECT_FALSE(w.findChild<QPushButton*>("Run_Inits")->isEnabled());
}

TEST_F(ComparisonTest, AZeroDivisorOrAMissingChannelLeavesTheCellEmpty) {
    Units(4, 0);
    Data_Comparison w;
    w.Form_Load();
    Click(w, "Take_Data_Plot_1");
    EXPECT_EQ(sim.framesSent(0), 4u);
    for (int r = 1; r <= 4; ++r) EXPECT_TRUE(w.Sheet()->Cell(r, 1).IsEmpty()) << r;
    Stream(4, 1);
    w.findChild<QLineEdit*>("Text1")->setText("70");  // beyond the 64 values of a frame
    Click(w, "Take_Data_Plot_2");
    EXPECT_EQ(sim.framesSent(0), 8u);
    for (int r = 1; r <= 4; ++r) EXPECT_TRUE(w.Sheet()->Cell(r, 2).IsEmpty()) << r;
    EXPECT_TRUE(w.findChild<QPushButton*>("Take_Data_Plot_1")->isEnabled());
}

// The close box while Take Data reads the unit: the unit gets its AD0 and is
// left idle, with the program's reply time-out and a short one.
class ComparisonClosedMidStream : public ComparisonTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(ComparisonClosedMidStream, TheUnitIsStopped) {
    // Scan set 2 scans until AD0, a frame a millisecond.
    sim::UnitConfig one = Unit(111, {0, 64});
    one.startDefinitions = {"SD2 111 2 64 0 0 0 FREE PAM 1 ;", "SD3 111 2 101-164 ;"};
    one.channelRate = 64 * 64 * 1000;
    StartUnits({one, Unit(112, {0, 16})});
    Device(1, kDeviceOstrel, 111, 1);
    Device(2, kDeviceGwn, 112, 2);
    Link.ReplyTimeoutMs = GetParam();
    auto* w = new Data_Comparison;
    w->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<Data_Comparison> alive(w);
    w->Form_Load();
    w->show();
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (sim.framesSent(0) < 20 || !alive) return;
        closer.stop();
        alive->close();
    });
    closer.start(1);
    Click(*w, "Take_Data_Plot_1");
    const auto log = sim.commandLog(0);
    const auto ad2 = std::find(log.begin(), log.end(), "AD2 2;");
    ASSERT_NE(ad2, log.end()) << testing::PrintToString(log);
    EXPECT_EQ(std::vector<std::string>(ad2 + 1, log.end()), std::vector<std::string>{"AD0 ;"});
    EXPECT_FALSE(sim.state(0).scanning);
    EXPECT_FALSE(BX_data_waiting(1));
    // The window goes once the work has ended.
    for (int i = 0; i < 3000 && alive; ++i) QApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_TRUE(alive.isNull());
}

INSTANTIATE_TEST_SUITE_P(ReplyTimeouts, ComparisonClosedMidStream, ::testing::Values(0u, ::testing_support::kShortReplyTimeoutMs));

TEST_F(ComparisonTest, AMissingTemplateLeavesOnlyTheExit) {
    Units(4, 1);
    sheets::UnregisterTemplate("TB2b.xlsx");
    dialogs.answer(ui::Answer::OK);
    Data_Comparison w;
    w.Form_Load();
    EXPECT_EQ(w.Sheet(), nullptr);
    EXPECT_FALSE(w.findChild<QPushButton*>("Take_Data_Plot_1")->isEnabled());
    EXPECT_FALSE(w.findChild<QPushButton*>("Clear_Data")->isEnabled());
    EXPECT_TRUE(w.findChild<QPushButton*>("Exit_data_comp")->isEnabled());
    ASSERT_EQ(dialogs.shown().size(), 1u);
    EXPECT_NE(dialogs.shown()[0].prompt.find("TB2b.xlsx"), std::string::npos);
}

TEST_F(ComparisonTest, TbDemoOpensTheWindowUntilExit) {
    Units(4, 1);
    ResetLaunchers();
    WireSheetDisplays();
    QTimer exit;
    QObject::connect(&exit, &QTimer::timeout, [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = dynamic_cast<Data_Comparison*>(w); d && d->isVisible() && Launchers.ComparisonBusy)
                return d->findChild<QPushButton*>("Exit_data_comp")->click();
    });
    exit.start(10);
    std::string line = "TB-DEMO";
    ASSERT_TRUE(RunLauncher("GoThermalBump", line));
    EXPECT_FALSE(Launchers.ComparisonBusy);
    EXPECT_NE(console.Text().find("EXCEL LOAD TIME = "), std::string::npos);
    ResetLaunchers();
}

}  // namespace
}  // namespace trelwin::testing_support
