/*
 * Tests the device set-up dialog together with the writer and reader of the set-up file, through
 * the globals SystemSetup and ScanMirror that they share. The first tests fill those tables by
 * hand, open the dialog, edit its boxes and check both the tables and the text shown. The later
 * ones read a file, open the dialog on it, take the device LRN texts out while it is alive, save,
 * reset and read again. Device rows and the GPIB-only mode have to survive that trip, apart from
 * what the test edited.
 */
#include "trelwin/setup/Device_form.h"
#include "trelwin/setup/setup_files.h"

#include "trelwin/link/scan_mirror.h"
#include "trelwin/link/setup_file.h"
#include "trelwin/link/setup_test_support.h"

#include <QCoreApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>

#include <gtest/gtest.h>

namespace trelwin {
namespace {

class DeviceFormTest : public setuptest::ProgramFolderTest {
protected:
    void SetUp() override {
        ProgramFolderTest::SetUp();
        ScanMirror = ScanMirrorTables();
        Row(1, kDeviceOstrel, 111, "10.0.0.1");
        Row(2, kDevice524XPcu, 300, "10.0.0.2", 2);
        Row(3, kDeviceOstrel, 112, "10.0.0.3");
        // ScannerTable counts from 1 with eight scanners a device row, (row - 1) * 8 + scanner, so
        // row 3, scanner 2 is 2 * 8 + 2 = 18. Scanner 3 of row 1 stays 0, which the dialog treats
        // as not found.
        ScanMirror.ScannerTable[1] = 32;
        ScanMirror.ScannerTable[2] = 16;
        ScanMirror.ScannerTable[4] = 64;
        ScanMirror.ScannerTable[18] = 32;  // device row 3, scanner 2
    }
    void TearDown() override {
        ScanMirror = ScanMirrorTables();
        ProgramFolderTest::TearDown();
    }
    static void Row(int r, int type, int crs, const std::string& ip, int lrn = 0) {
        auto& row = SystemSetup.DeviceTable[static_cast<std::size_t>(r)];
        row[kDevType] = static_cast<int16_t>(type);
        row[kDevCrs] = static_cast<int16_t>(crs);
        row[kDevLrn] = static_cast<int16_t>(lrn);
        SystemSetup.DeviceIPAddress[static_cast<std::size_t>(r)] = ip;
    }
};

TEST_F(DeviceFormTest, OpensOnRowOneWithItsScanners) {
    Device_form f;
    EXPECT_TRUE(f.Dev_CRS[0]->isEnabled());
    EXPECT_FALSE(f.Dev_CRS[1]->isEnabled());
    EXPECT_EQ(f.DEV_LRN[1]->text(), " 2");
    EXPECT_EQ(f.DEV_LRN[0]->text(), " N/A ");
    EXPECT_EQ(f.Dev_CRS[4]->text(), " N/A ");
    EXPECT_TRUE(f.QVS_LRN[0]->isEnabled());
    EXPECT_FALSE(f.QVS_LRN[2]->isEnabled());
    EXPECT_EQ(f.QVS_LRN[2]->text(), " N/A ");
    // Found scanners with use and LRN 0 show "Normal" and LRN 1, and store them.
    EXPECT_TRUE(f.Normal[3]->isChecked());
    EXPECT_EQ(f.QVS_LRN[3]->text(), " 1");
    EXPECT_EQ(SystemSetup.ScannerUse[4], 2);
    EXPECT_EQ(SystemSetup.ScannerLrn[4], 1);
    EXPECT_TRUE(f.PanelReady);
    EXPECT_EQ(f.Text2->text(), "K  32 16 0 64 0 0 0 0 // 0 0 0 0 0 0 0 0");
}

TEST_F(DeviceFormTest, UnitAddressIsClampedWhenATypeIsChosen) {
    Device_form f;
    // Choosing a type is the step that clamps the unit address. The N/A text holds no number and
    // ends at the lower bound of 100, while the 1234 typed later goes into the table unclamped
    // until the next type choice brings the box to 999.
    f.Dev_Type[4]->setCurrentRow(kDeviceOstrel);  // " N/A " in the box
    EXPECT_EQ(SystemSetup.DeviceTable[5][kDevCrs], 100);
    EXPECT_EQ(f.Dev_CRS[4]->text(), " 100");
    f.Dev_CRS[4]->setText("1234");
    EXPECT_EQ(SystemSetup.DeviceTable[5][kDevCrs], 1234);
    f.Dev_Type[4]->setCurrentRow(kDevice5206Sp);
    EXPECT_EQ(f.Dev_CRS[4]->text(), " 999");
    f.Dev_CRS[4]->setText("99999999");  // past 16 bits: no failure
    f.Dev_Type[4]->setCurrentRow(0);
    EXPECT_EQ(SystemSetup.DeviceTable[5][kDevType], 0);
    EXPECT_FALSE(f.Dev_CRS[4]->isEnabled());
    EXPECT_EQ(f.Dev_IP_Address[4]->text(), " N/A ");
}

TEST_F(DeviceFormTest, ScannerPanelEditsGoUnderTheSelectedRow) {
    Device_form f;
    // An entry the panel does not accept stays in the box while the table keeps its last value: 15
    // leaves 1 stored, and 7 then replaces it.
    f.QVS_LRN[0]->setText("15");
    EXPECT_EQ(SystemSetup.ScannerLrn[1], 1);
    EXPECT_EQ(f.QVS_LRN[0]->text(), "15");
    f.QVS_LRN[0]->setText("7");
    EXPECT_EQ(SystemSetup.ScannerLrn[1], 7);
    f.Dev_Type_Click(2);  // a click on the row's type, already Ostrel
    EXPECT_EQ(f.SelectedDevice, 2);
    f.Sensitive[1]->setChecked(true);
    EXPECT_EQ(SystemSetup.ScannerUse[18], 3);
    EXPECT_EQ(f.Text1->text(), "device, qvs, index =  2   2   18");
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(1, 1), QPointF(1, 1), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    // A QLabel has no click signal, so the press is sent as an event; sendEvent returns after it
    // has been handled.
    QCoreApplication::sendEvent(f.Label2[9], &press);
    EXPECT_EQ(f.Text1->text(), "Label 2, index  9 clicked ");
}

TEST_F(DeviceFormTest, SaveWritesTheFile) {
    SystemSetup.DeviceCount = 0;  // no unit to send the scan definition to
    Device_form f;
    // A row of type 0 gets no device line and its scanners no SCANNER line, so the address of row
    // 3 must vanish from the file.
    f.Dev_Type[2]->setCurrentRow(0);
    f.Exit_With_save_Click();
    EXPECT_TRUE(f.Saved());
    const std::string text = Read("OstrelSetup.txt");
    EXPECT_EQ(text.find("10.0.0.3"), std::string::npos);
    EXPECT_NE(text.find("DEVICE      524x-PCU        300     10.0.0.2      2    \r\n"), std::string::npos);
    // Use 2 and LRN 1 were not set by the fixture; opening the dialog stored them for the found
    // scanner 4.
    EXPECT_NE(text.find("SCANNER      4    64   2    1  \r\n"), std::string::npos);
}

// The dialog opened on a GPIB-only installation and saved without edits
// keeps it GPIB-only.
TEST_F(DeviceFormTest, ASaveWithoutEditsKeepsTheGpibOnlyDevice) {
    ScanMirror = ScanMirrorTables();  // no scanner found: no scanner lines
    // The exact comparison after the save holds because Unedited is true for all three rows, the
    // unknown type FOO included, so their source lines are copied as they are.
    Write("OstrelSetup.txt", "IPADDRESS 192.168.128.5 488ONLY\r\nDEVICE FOO 150 10.0.0.1\r\nDEVICE Ostrel 113\r\n");
    ReadSetupFile();
    ASSERT_TRUE(SystemSetup.Gpib488Only);
    std::array<std::string, setup::kDialogDeviceRows> fields;
    {
        Device_form f;
        // Runs the type handler on unchanged rows. Were it to alter a type, the row would count as
        // edited and its line would be rewritten or dropped.
        f.Dev_Type_Click(1);
        f.Dev_Type_Click(0);
        // The writer compares these texts with the LRN as read, since an edit of that box reaches
        // the table only with a type click. They are taken before the form is destroyed.
        for (std::size_t i = 0; i < fields.size(); ++i) fields[i] = f.DEV_LRN[i]->text().toStdString();
    }
    // What the save writes; its scan definition needs units and is left out here.
    ASSERT_TRUE(setup::WriteSetupFile(fields));
    EXPECT_EQ(Read("OstrelSetup.txt"), "IPADDRESS 192.168.128.5 488ONLY\r\nDEVICE FOO 150 10.0.0.1\r\nDEVICE Ostrel 113\r\n");
    SystemSetup.reset();
    ReadSetupFile();
    EXPECT_TRUE(SystemSetup.Gpib488Only);
    EXPECT_EQ(SystemSetup.DeviceIPAddress[1], "192.168.128.5");
    EXPECT_EQ(SystemSetup.DeviceCount, 3);
}

// The operator gives a GPIB-only unit another address in the dialog: the
// saved file still makes it GPIB-only at the next start.
TEST_F(DeviceFormTest, AnEditedGpibOnlyDeviceStaysGpibOnly) {
    ScanMirror = ScanMirrorTables();
    Write("OstrelSetup.txt", "IPADDRESS 192.168.128.5 488ONLY\r\nDEVICE Ostrel 113 10.0.0.3\r\n");
    ReadSetupFile();
    ASSERT_TRUE(SystemSetup.Gpib488Only);
    std::array<std::string, setup::kDialogDeviceRows> fields;
    {
        Device_form f;
        // The row no longer matches its source line, but it is still an Ostrel at unit address 110
        // + 1 = 111, so IpAddressForm gives the IPADDRESS form with the new address and the marker
        // instead of a DEVICE line.
        f.Dev_IP_Address[0]->setText("192.168.128.9");
        f.Dev_Type_Click(0);
        for (std::size_t i = 0; i < fields.size(); ++i) fields[i] = f.DEV_LRN[i]->text().toStdString();
    }
    ASSERT_EQ(SystemSetup.DeviceIPAddress[1], "192.168.128.9");
    ASSERT_TRUE(setup::WriteSetupFile(fields));
    SystemSetup.reset();
    ReadSetupFile();
    EXPECT_TRUE(SystemSetup.Gpib488Only);
    EXPECT_TRUE(SystemSetup.DeviceNoQuery[1]);
    EXPECT_EQ(SystemSetup.DeviceIPAddress[1], "192.168.128.9");
    EXPECT_EQ(SystemSetup.DeviceTable[1][kDevCrs], 111);
    EXPECT_EQ(SystemSetup.DeviceCount, 2);
}

// Read, save through the dialog, read again: every row and the GPIB-only mode
// come back as they were read, except the box the operator edited.
struct RoundTrip {
    const char* name;
    const char* file;
    void (*edit)(Device_form&);
    void (*expect)(SetupTables&);  // what the edit changes in the first reading
};

class DeviceFormRoundTrip : public DeviceFormTest, public ::testing::WithParamInterface<RoundTrip> {};

TEST_P(DeviceFormRoundTrip, KeepsEveryRowAndTheModeButTheEdit) {
    const RoundTrip& c = GetParam();
    ScanMirror = ScanMirrorTables();  // no scanner found: no scanner lines
    // The fixture's SetUp has filled rows 1 to 3 by hand; they must go before the case's file is
    // read.
    SystemSetup.reset();
    Write("OstrelSetup.txt", c.file);
    ReadSetupFile();
    // Copied before the dialog opens, because edits go straight into SystemSetup and would end up
    // in the expectation.
    SetupTables expected = SystemSetup;
    if (c.expect) c.expect(expected);
    std::array<std::string, setup::kDialogDeviceRows> fields;
    {
        Device_form f;
        if (c.edit) c.edit(f);
        for (std::size_t i = 0; i < fields.size(); ++i) fields[i] = f.DEV_LRN[i]->text().toStdString();
    }
    ASSERT_TRUE(setup::WriteSetupFile(fields));
    const std::string saved = Read("OstrelSetup.txt");
    SystemSetup.reset();
    ReadSetupFile();
    EXPECT_EQ(SystemSetup.Gpib488Only, expected.Gpib488Only) << saved;
    ASSERT_EQ(SystemSetup.DeviceCount, expected.DeviceCount) << saved;
    for (int r = 1; r <= expected.DeviceCount; ++r) {
        const auto i = static_cast<std::size_t>(r);
        SCOPED_TRACE("row " + std::to_string(r) + "\n" + saved);
        for (int col : {kDevType, kDevCrs, kDevLrn, kDevSlot, kDevShared})
            EXPECT_EQ(SystemSetup.DeviceTable[i][static_cast<std::size_t>(col)], expected.DeviceTable[i][static_cast<std::size_t>(col)])
                << "column " << col;
        EXPECT_EQ(SystemSetup.DeviceIPAddress[i], expected.DeviceIPAddress[i]);
        EXPECT_EQ(SystemSetup.DeviceNoQuery[i], expected.DeviceNoQuery[i]);
    }
}

constexpr const char* kTcpFile = "DEVICE Ostrel 111 10.0.0.1\r\nDEVICE 524x-PCU 300 10.0.0.2 2\r\nDEVICE Ostrel 112 10.0.0.3 NOQUERY\r\n";
// The second line has no marker and switches off the mode that the first line set. Editing the
// unit address of row 2 to 150 breaks 110 + 2 = 112, so that row becomes a DEVICE line with no
// effect on the mode. KeepMode must then turn row 1 into a DEVICE line as well, or the file would
// read back as GPIB-only.
constexpr const char* kMixedFile = "IPADDRESS 192.168.128.5 488ONLY\r\nIPADDRESS 10.0.0.7\r\nDEVICE 524x-PCU 300 10.0.0.2 2\r\n";

INSTANTIATE_TEST_SUITE_P(
    Files, DeviceFormRoundTrip,
    ::testing::Values(
        RoundTrip{"Tcp", kTcpFile, nullptr, nullptr},
        RoundTrip{"GpibOnly", "IPADDRESS 192.168.128.5 488ONLY\r\nDEVICE Ostrel 113 10.0.0.3\r\n", nullptr, nullptr},
        RoundTrip{"Mixed", kMixedFile, nullptr, nullptr},
        RoundTrip{"EditedLrn", kTcpFile, [](Device_form& f) { f.DEV_LRN[1]->setText("5"); },
                  [](SetupTables& t) { t.DeviceTable[2][kDevLrn] = 5; }},
        RoundTrip{"EditedLrnOfAMixedFile", kMixedFile, [](Device_form& f) { f.DEV_LRN[2]->setText("7"); },
                  [](SetupTables& t) { t.DeviceTable[3][kDevLrn] = 7; }},
        RoundTrip{"EditedCrs", kMixedFile, [](Device_form& f) { f.Dev_CRS[1]->setText("150"); },
                  [](SetupTables& t) { t.DeviceTable[2][kDevCrs] = 150; }},
        RoundTrip{"EditedCrsOfATcpFile", kTcpFile, [](Device_form& f) { f.Dev_CRS[2]->setText("150"); },
                  [](SetupTables& t) { t.DeviceTable[3][kDevCrs] = 150; }}),
    [](const ::testing::TestParamInfo<RoundTrip>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace trelwin
