/*
 * Drives the configuration dialog as an operator would and compares its boxes, the shared settings
 * and the written files with fixed expectations. The fixture fills UserInfo, SystemSetup and
 * Launchers before a test builds its dialog, because the constructor already reads them. Message
 * boxes are answered from a script, so an answer has to be queued before the action that asks. The
 * tests set widget values directly and let the dialog's handlers react, or call an exit handler,
 * then read back UserInfo.txt or diags.txt from the test's own folder. The last tests go through
 * the launcher table instead of building the dialog themselves.
 */
#include "trelwin/setup/Configure.h"

#include "platform/ui/ui.h"
#include "trelwin/console/function_file.h"
#include "trelwin/console/launchers.h"
#include "trelwin/link/setup_file.h"
#include "trelwin/link/setup_test_support.h"
#include "trelwin/link/user_info.h"

#include <QApplication>
#include <QCheckBox>
#include <QTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QRadioButton>

#include <gtest/gtest.h>

namespace trelwin {
namespace {

class ConfigureTest : public setuptest::ProgramFolderTest {
protected:
    void SetUp() override {
        ProgramFolderTest::SetUp();
        ConfigureState.reset();
        std::filesystem::create_directory(Path("runs"));
        SystemSetup.BasePath = Path("runs/");
        UserInfo.BaseFile = "Test";
        // The four dialog rows start in different states: row 0 and row 3 have rate index 0 and
        // keep their own point counts, row 1 is 100 Hz for 2.5 s (250 points), and row 2 is 10 Hz
        // for 3 s (30 points).
        UserInfo.UnitIndex = 1;
        UserInfo.SetupRateIndex = {0, 11, 23, 0, 0};
        UserInfo.SetupDataTime = {0, 2.5f, 3, 0, 0};
        UserInfo.SetupDataPoints = {100, 250, 30, 7, 0};
        UserInfo.SetupName = {"A", "B", "C", "D", ""};
        // Set as if the dialog had been opened by its launcher, so a test can tell an accepted
        // exit, which clears the flag, from a refused one, which leaves it set.
        Launchers.FormBusy = true;
        ui::SetBackend(&script_);
    }
    void TearDown() override {
        // The backend pointer refers to script_, a member of this fixture, so it is taken back
        // before the fixture is destroyed.
        ui::SetBackend(nullptr);
        ConfigureState.reset();
        Launchers.reset();
        ProgramFolderTest::TearDown();
    }
    ui::ScriptedBackend script_;
};

TEST_F(ConfigureTest, LoadShowsTheStoredSettings) {
    Configure c;
    EXPECT_EQ(c.New_Data_Path->text().toStdString(), Path("runs/") + "Test");
    EXPECT_EQ(c.Text1->toPlainText().toStdString(), "Text1 Click count =  1\n");
    // Rate index 0 shows a text in place of a time. Writing that text must not disturb the stored
    // points, which the next two checks guard.
    EXPECT_EQ(c.DataTime[0]->text(), "MUST-->");
    EXPECT_EQ(UserInfo.SetupDataPoints[0], 100);  // kept through the load
    EXPECT_EQ(UserInfo.SetupDataPoints[3], 7);
    EXPECT_EQ(c.DataTime[1]->text(), " 2.5");
}

TEST_F(ConfigureTest, RateTimeAndPoints) {
    Configure c;
    c.DataRate[0]->setCurrentRow(11);  // 100 Hz, stored time 0
    EXPECT_EQ(c.DataTime[0]->text(), "");
    c.DataTime[0]->setText("4");
    EXPECT_EQ(c.N_data_points[0]->text(), "400");
    // 91 times 11 would be 1001; the expected 1000 shows that the count does not come from
    // multiplying the rounded rate by the time.
    c.DataRate[0]->setCurrentRow(12);  // 91 Hz
    c.DataTime[0]->setText("11");
    EXPECT_EQ(c.N_data_points[0]->text(), "1000");
    // On a row with a rate and a time the points are derived, so a typed 500 gives way to 10 x 3 =
    // 30.
    c.N_data_points[2]->setText("500");  // 10 Hz for 3 s
    EXPECT_EQ(c.N_data_points[2]->text(), "30");
    c.N_data_points[1]->setText("77");
    // Going back to rate index 0 ends the derivation. The stored count must be the computed 100 x
    // 2.5 = 250 and not the 77 typed just before.
    c.DataRate[1]->setCurrentRow(0);
    EXPECT_EQ(c.DataTime[1]->text(), "ENTER-->");
    EXPECT_EQ(UserInfo.SetupDataPoints[1], 250);  // the box was reset to the computed count
    c.UnitOfMeasure->setCurrentRow(0);
    EXPECT_EQ(UserInfo.UnitIndex, 1);
    c.ThermUp[1]->setChecked(true);
    EXPECT_TRUE(UserInfo.ThermRateOne);
}

// The file keeps a timed row's time, not its points: after a restart the
// dialog shows the points that rate and time give, as before the restart.
TEST_F(ConfigureTest, ATimedRowShowsItsPointsAgainAfterARestart) {
    UserInfo.SetupRateIndex = {0, 1, 23, 0, 0};  // "No Delay" (650 a second)
    // Row 2 starts with 0 points on purpose: the 30 expected at the end can then only come from
    // its rate and time.
    UserInfo.SetupDataPoints = {100, 0, 0, 7, 0};
    {
        Configure c;
        // 650 x 12.5 = 8125, a product without a fraction, so rounding plays no part here.
        c.DataTime[1]->setText("12.5");
        EXPECT_EQ(c.N_data_points[1]->text(), "8125");
        c.EXIT_Click();
    }
    ASSERT_NE(Read("UserInfo.txt").find("DATA-TIME   1  12.5\r\n"), std::string::npos) << Read("UserInfo.txt");
    // Clearing the settings makes the file the only source for the second dialog; otherwise the
    // 8125 left in memory would satisfy the checks.
    UserInfo.reset();  // the program's start
    ReadUserInfo();
    Configure c;
    EXPECT_EQ(c.N_data_points[1]->text().trimmed(), "8125");
    EXPECT_EQ(UserInfo.SetupDataPoints[1], 8125);
    EXPECT_EQ(c.N_data_points[2]->text().trimmed(), "30");  // 10 a second for 3 s
    EXPECT_EQ(c.N_data_points[0]->text().trimmed(), "100");  // a hardware-trigger row keeps its own
}

TEST_F(ConfigureTest, MissingBaseFolderFallsBackAfterOk) {
    SystemSetup.BasePath = Path("gone/");
    setenv("TRELWIN_DATA_TEST_FOLDER", Path("fallback").c_str(), 1);
    // The question comes up inside the constructor, so both the folder variable and the answer
    // must be in place before the dialog is built.
    script_.answer(ui::Answer::OK);
    Configure c;
    unsetenv("TRELWIN_DATA_TEST_FOLDER");
    ASSERT_EQ(script_.shown().size(), 1u);
    // The variable was set without a final slash; the message and BasePath carry one, since file
    // names are appended directly to the path.
    EXPECT_NE(script_.shown()[0].prompt.find(" CHANGING PATH FOR DATA TO " + Path("fallback/")), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_directory(Path("fallback")));
    EXPECT_EQ(SystemSetup.BasePath, Path("fallback/"));
    EXPECT_EQ(c.New_Data_Path->text().toStdString(), Path("fallback/") + "Test");
}

TEST_F(ConfigureTest, RootFolderIsRefusedUntilAnotherIsChosen) {
    Configure c;
    c.SetDir1Path("/");
    // One answer for one refusal: the first exit reports the root folder and leaves the dialog
    // open with nothing written, and the second exit goes through.
    script_.answer(ui::Answer::OK);
    c.EXIT_Click();
    EXPECT_TRUE(Launchers.FormBusy);
    EXPECT_FALSE(std::filesystem::exists(Path("UserInfo.txt")));
    c.SetDir1Path(Path("runs"));
    c.EXIT_Click();
    EXPECT_FALSE(Launchers.FormBusy);
}

TEST_F(ConfigureTest, NoSaveWritesUserInfoOnly) {
    Configure c;
    c.EXIT_Click();
    EXPECT_FALSE(Launchers.FormBusy);
    const std::string text = Read("UserInfo.txt");
    // A search from position 0 that must return 0 tests that the file begins with these two lines,
    // in this order and with CR LF ends.
    EXPECT_EQ(text.rfind("BASEPATH " + Path("runs/") + "\r\nBASEFILE Test\r\n", 0), 0u);
    EXPECT_FALSE(std::filesystem::exists(Path("diags.txt")));
}

TEST_F(ConfigureTest, LatinOneNamesComeBackAsTheyWere) {
    // The literal is split after \xDC because F is a hex digit and would otherwise be read as part
    // of the escape.
    UserInfo.SetupName[0] = "PR\xDC" "FUNG";
    UserInfo.BaseFile = "M\xDC" "LLER";
    Configure c;
    c.EXIT_Click();
    const std::string text = Read("UserInfo.txt");
    EXPECT_NE(text.find("BASEFILE M\xDC" "LLER\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("SETUP-NAME   0  PR\xDC" "FUNG\r\n"), std::string::npos) << text;
    // These three bytes are the UTF-8 replacement character, which would appear if the single
    // Latin-1 byte had been decoded as UTF-8.
    EXPECT_EQ(text.find("\xEF\xBF\xBD"), std::string::npos);
    EXPECT_EQ(UserInfo.BaseFile, "M\xDC" "LLER");
}

TEST_F(ConfigureTest, SaveWritesAndLoadsTheFunctionFile) {
    SystemSetup.DeviceCount = 1;
    SystemSetup.DeviceTable[1][kDevCrs] = 111;
    Configure c;
    c.DoFFTatEnd->setChecked(true);
    c.Exit_With_save_Click();
    EXPECT_NE(Read("diags.txt").find("RTFFT"), std::string::npos);
    EXPECT_NE(Macros.LoadedFile.find("diags.txt"), std::string::npos);
}

TEST_F(ConfigureTest, BlankInTheFileNameFallsBack) {
    Configure c;
    script_.answer(ui::Answer::OK);
    // setText runs the change handler at once, so the message has been answered and the name
    // replaced before the next line.
    c.Data_File_Name->setText("my file");
    EXPECT_EQ(c.New_Data_Path->text().toStdString(), Path("runs/") + "default_data_file");
    ASSERT_FALSE(script_.shown().empty());
}

}  // namespace
}  // namespace trelwin

#include "trelwin/setup/setup.h"

namespace trelwin {
namespace {

TEST(SetupWiring, SetDevicesAndConfigureBecomeAvailable) {
    WireSetup();
    int found = 0;
    for (const LauncherRow& row : LauncherRowsTable()) {
        if (row.member == "Set_Devices" || row.member == "do_Configure") {
            EXPECT_TRUE(row.available) << row.member;
            ++found;
        }
    }
    // The count makes the test fail when a row is absent from the table; the loop alone would then
    // pass without checking it.
    EXPECT_EQ(found, 2);
    ResetLaunchers();
}

TEST_F(ConfigureTest, ConfigureCommandWaitsForTheDialog) {
    WireSetup();
    SystemSetup.DeviceCount = 0;
    bool clicked = false;
    // RunLauncher returns only after the dialog has closed, so the click is queued beforehand and
    // runs from the dialog's own event loop. Without it the test would wait for ever.
    QTimer::singleShot(0, [&clicked] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* c = dynamic_cast<Configure*>(w); c && c->isVisible()) {
                clicked = true;
                c->EXIT_Click();
            }
    });
    std::string line = "CONFIGURE";
    EXPECT_TRUE(RunLauncher("do_Configure", line));
    EXPECT_TRUE(clicked);
    EXPECT_FALSE(Launchers.FormBusy);
    EXPECT_TRUE(std::filesystem::exists(Path("UserInfo.txt")));
    ResetLaunchers();
}

}  // namespace
}  // namespace trelwin
