#include "trelwin/sheets/Data_Comparison.h"

#include "trelwin/sheets/sheet_displays.h"
#include "trelwin/sheets/sheets_test_support.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

namespace trelwin::testing_support {
namespace {

class ComparisonTest : public SheetsFixture {
protected:
    // Unit 111 (16 ports) on slot 1 and a GWN unit on slot 2.
    void Units(int packets, int byte13) {
        StartUnits({Unit(111, {0, 16}), Unit(112, {0, 16})});
        Device(1, kDeviceOstrel, 111, 1);
        Device(2, kDeviceGwn, 112, 2);
        Stream(packets, byte13);
    }
    void Stream(int packets, int byte13) {
        sim::StreamConfig c;
        c.rate = 100000;
        c.packetsPerScan = packets;
        c.otherEvery = 2;
        c.byte13 = byte13;
        streams->configure(0, c);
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
    Click(w, "Set_Pelliom_Mode");
    Click(w, "Set_5206_mode");
    for (int u = 0; u < 2; ++u) {
        EXPECT_EQ(Commands(u, "w"), (std::vector<std::string>{"wff01", "we702", "wff01", "we700"})) << u;
    }
    Click(w, "Take_Data_Plot_1");
    sheets::Worksheet* s = w.Sheet();
    // Channel 8 is port 108 (value 0.108), divided by header byte 13.
    for (int r = 1; r <= 5; ++r) EXPECT_EQ(s->Cell(r, 1).ToSingle(), 0.108f / 4) << r;
    EXPECT_TRUE(s->Cell(6, 1).IsEmpty());
    w.findChild<QLineEdit*>("Text1")->setText("2");
    Stream(3, 2);
    Click(w, "Take_Data_Plot_2");
    for (int r = 1; r <= 3; ++r) EXPECT_EQ(s->Cell(r, 2).ToSingle(), 0.102f / 2) << r;
    // A second, shorter blue run leaves nothing of the first below its rows.
    Click(w, "Take_Data_Plot_1");
    EXPECT_EQ(s->Cell(3, 1).ToSingle(), 0.102f / 2);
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
    for (int r = 1; r <= 4; ++r) EXPECT_TRUE(w.Sheet()->Cell(r, 1).IsEmpty()) << r;
    Stream(4, 1);
    w.findChild<QLineEdit*>("Text1")->setText("40");
    Click(w, "Take_Data_Plot_2");
    for (int r = 1; r <= 4; ++r) EXPECT_TRUE(w.Sheet()->Cell(r, 2).IsEmpty()) << r;
    EXPECT_TRUE(w.findChild<QPushButton*>("Take_Data_Plot_1")->isEnabled());
}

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
