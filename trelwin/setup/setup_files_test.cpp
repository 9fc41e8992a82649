#include "trelwin/setup/setup_files.h"

#include "trelwin/link/scan_mirror.h"
#include "trelwin/link/setup_file.h"
#include "trelwin/link/setup_test_support.h"
#include "trelwin/link/user_info.h"

#include <gtest/gtest.h>

namespace trelwin::setup {
namespace {

class SetupWriter : public setuptest::ProgramFolderTest {
protected:
    void SetUp() override {
        ProgramFolderTest::SetUp();
        ScanMirror = ScanMirrorTables();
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
    static std::array<std::string, kDialogDeviceRows> NaFields() {
        std::array<std::string, kDialogDeviceRows> f;
        f.fill(" N/A ");
        return f;
    }
};

TEST_F(SetupWriter, WritesTheExactDeviceAndScannerLines) {
    Row(1, kDeviceOstrel, 111, "192.168.128.1");
    ScanMirror.ScannerTable[1] = 32;
    SystemSetup.ScannerUse[1] = 2;
    SystemSetup.ScannerLrn[1] = 1;
    EXPECT_EQ(SetupFileText(NaFields(), {}),
              "DEVICE      Ostrel          111     192.168.128.1      N/A     \r\n"
              "SCANNER      1    32   2    1  \r\n");
}

TEST_F(SetupWriter, ScannerLinesFollowTheirDeviceRow) {
    Row(1, kDeviceOstrel, 111, "10.0.0.1");
    ScanMirror.ScannerTable[8] = 16;
    ScanMirror.ScannerTable[9] = 16;   // device row 2 has no type
    ScanMirror.ScannerTable[2] = 0;    // not found
    const std::string text = SetupFileText(NaFields(), {});
    EXPECT_NE(text.find("SCANNER      8    16"), std::string::npos);
    EXPECT_EQ(text.find("SCANNER      9"), std::string::npos);
    EXPECT_EQ(text.find("SCANNER      2"), std::string::npos);
}

TEST_F(SetupWriter, KeepsTheLinesTheDialogDoesNotOwn) {
    Row(1, kDeviceOstrel, 111, "10.0.0.1");
    SystemSetup.DeviceNoQuery[1] = true;
    ScanMirror.ScannerTable[1] = 32;
    const std::vector<std::string> previous = {
        "' site set-up", "NOAPPEND", "DEVICE Ostrel 111 10.0.0.9", "IPADDRESS 10.0.0.7",
        "SCANNER 1 32 3 4", "SCANNER 5 16 3 7", "MASTERCRS 111", "ZFTPATH d:\\Tests", "", "FOO 1"};
    EXPECT_EQ(SetupFileText(NaFields(), previous),
              "DEVICE      Ostrel          111     10.0.0.1      N/A     NOQUERY\r\n"
              "SCANNER      1    32   0    0  \r\n"
              "' site set-up\r\nNOAPPEND\r\nSCANNER 5 16 3 7\r\nMASTERCRS 111\r\nZFTPATH d:\\Tests\r\nFOO 1\r\n");
}

TEST_F(SetupWriter, ReadsBackWhatItWrote) {
    Row(1, kDeviceOstrel, 111, "10.0.0.1");
    Row(2, kDevice524XPcu, 250, "10.0.0.2", 2);
    Row(3, kDevice604XPcu, 0, "10.0.0.3", 5);
    Row(4, kDeviceUdp, 400, "10.0.0.4");
    Row(5, kDeviceGwn, 500, "10.0.0.1");  // shares row 1's connection
    Row(9, kDevice6X27, 0, "10.0.0.1");
    ScanMirror.ScannerTable[3] = 32;
    SystemSetup.ScannerUse[3] = 3;
    SystemSetup.ScannerLrn[3] = 12;
    auto fields = NaFields();
    fields[1] = " 2";
    fields[2] = " 5";
    Write("ostrelsetup.txt", "MASTERCRS 120\r\n");
    ASSERT_TRUE(WriteSetupFile(fields));
    // The file there keeps its spelling: no second file beside it.
    EXPECT_FALSE(std::filesystem::exists(Path("OstrelSetup.txt")));

    const SetupTables written = SystemSetup;
    SystemSetup.reset();
    ReadSetupFile();
    EXPECT_TRUE(LogLines().empty());
    ASSERT_EQ(SystemSetup.DeviceCount, 6);
    const int rows[] = {1, 2, 3, 4, 5, 9};
    for (int i = 0; i < 6; ++i) {
        const auto& want = written.DeviceTable[static_cast<std::size_t>(rows[i])];
        const auto& got = SystemSetup.DeviceTable[static_cast<std::size_t>(i + 1)];
        EXPECT_EQ(got[kDevType], want[kDevType]) << i;
        EXPECT_EQ(got[kDevCrs], want[kDevCrs]) << i;
        EXPECT_EQ(got[kDevLrn], want[kDevLrn]) << i;
        EXPECT_EQ(SystemSetup.DeviceIPAddress[static_cast<std::size_t>(i + 1)],
                  written.DeviceIPAddress[static_cast<std::size_t>(rows[i])]);
    }
    EXPECT_EQ(SystemSetup.ScannerUse[3], 3);
    EXPECT_EQ(SystemSetup.ScannerLrn[3], 12);
    EXPECT_EQ(SystemSetup.MasterCrs, 120);
}

TEST_F(SetupWriter, ReaderEdgeCasesGiveTheRowsTheWriterKeeps) {
    Write("OstrelSetup.txt",
          "DEVICE 6x27 250 10.0.0.1\r\nDEVICE Ostrel 50 10.0.0.2 9\r\nDEVICE Ostrel 1200 10.0.0.3\r\n"
          "DEVICE Ostrel -120 10.0.0.4\r\nDEVICE 524x-PCU 200 10.0.0.5 -2\r\nDEVICE FOO 150 10.0.0.1\r\n");
    ReadSetupFile();
    struct Want { int type, crs, lrn; };
    const Want want[] = {{kDevice6X27, 0, 0}, {kDeviceOstrel, 100, 0}, {kDeviceOstrel, 999, 0},
                         {kDeviceOstrel, 120, 0}, {kDevice524XPcu, 200, -2}, {kDeviceUnknown, 150, 0}};
    ASSERT_EQ(SystemSetup.DeviceCount, 6);
    for (int r = 1; r <= 6; ++r) {
        const auto& row = SystemSetup.DeviceTable[static_cast<std::size_t>(r)];
        EXPECT_EQ(row[kDevType], want[r - 1].type) << r;
        EXPECT_EQ(row[kDevCrs], want[r - 1].crs) << r;
        EXPECT_EQ(row[kDevLrn], want[r - 1].lrn) << r;
    }
    // Rows not edited come back as their lines were, the unknown type too;
    // an edited row is written in the writer's own form.
    auto fields = NaFields();
    fields[4] = DefaultLrnField(5);
    EXPECT_EQ(fields[4], "-2");
    SystemSetup.DeviceTable[1][kDevLrn] = 3;
    SystemSetup.DeviceIPAddress[5] = "10.0.0.6";
    const std::string text = SetupFileText(fields, {});
    EXPECT_EQ(text,
              "DEVICE      6x27            0     10.0.0.1      N/A     \r\n"
              "DEVICE Ostrel 50 10.0.0.2 9\r\nDEVICE Ostrel 1200 10.0.0.3\r\nDEVICE Ostrel -120 10.0.0.4\r\n"
              "DEVICE      524x-PCU        200     10.0.0.6     -2    \r\n"
              "DEVICE FOO 150 10.0.0.1\r\n");
}

// A set-up file the dialog cannot show in its own form: every line means
// after a save without edits what it meant before.
constexpr const char* kHandWritten =
    "' site set-up\r\n"
    "DEVICE FOO 150 10.0.0.1\r\n"
    "DEVICE Ostrel 113\r\n"
    "IPADDRESS 10.0.0.7\r\n"
    "IPADDRESS 10.0.0.7 NOQUERY\r\n"
    "IPADDRESS 192.168.128.5 488ONLY\r\n"
    "MASTERCRS 120\r\n";

TEST_F(SetupWriter, ASaveWithoutEditsWritesBackWhatItRead) {
    Write("OstrelSetup.txt", kHandWritten);
    ReadSetupFile();
    ASSERT_EQ(SystemSetup.DeviceCount, 5);
    ASSERT_TRUE(SystemSetup.Gpib488Only);
    const SetupTables read = SystemSetup;
    std::array<std::string, kDialogDeviceRows> fields;
    for (int r = 1; r <= kDialogDeviceRows; ++r) fields[static_cast<std::size_t>(r - 1)] = DefaultLrnField(r);
    ASSERT_TRUE(WriteSetupFile(fields));
    EXPECT_EQ(Read("OstrelSetup.txt"),
              "DEVICE FOO 150 10.0.0.1\r\nDEVICE Ostrel 113\r\nIPADDRESS 10.0.0.7\r\nIPADDRESS 10.0.0.7 NOQUERY\r\n"
              "IPADDRESS 192.168.128.5 488ONLY\r\n' site set-up\r\nMASTERCRS 120\r\n");

    SystemSetup.reset();
    ReadSetupFile();
    EXPECT_TRUE(LogLines().empty());
    EXPECT_TRUE(SystemSetup.Gpib488Only);
    ASSERT_EQ(SystemSetup.DeviceCount, 5);
    for (std::size_t r = 1; r <= 5; ++r) {
        SCOPED_TRACE(r);
        for (int c = kDevType; c <= kDevShared; ++c) EXPECT_EQ(SystemSetup.DeviceTable[r][c], read.DeviceTable[r][c]) << c;
        EXPECT_EQ(SystemSetup.DeviceIPAddress[r], read.DeviceIPAddress[r]);
        EXPECT_EQ(SystemSetup.DeviceNoQuery[r], read.DeviceNoQuery[r]);
    }
    // What the lines meant: the unknown type kept its row, the empty address
    // stayed empty, each IPADDRESS row kept its own connection.
    EXPECT_EQ(SystemSetup.DeviceTable[1][kDevType], kDeviceUnknown);
    EXPECT_EQ(SystemSetup.DeviceTable[2][kDevCrs], 113);
    EXPECT_EQ(SystemSetup.DeviceIPAddress[2], "");
    EXPECT_EQ(SystemSetup.DeviceTable[4][kDevSlot], 4);
    EXPECT_EQ(SystemSetup.DeviceTable[4][kDevShared], 0);
    EXPECT_EQ(SystemSetup.DeviceIPAddress[5], "192.168.128.5");
    EXPECT_TRUE(SystemSetup.DeviceNoQuery[5]);
    EXPECT_EQ(SystemSetup.MasterCrs, 120);
}

// What the dialog does to a row set to "Not Used".
void TakeOut(int r) {
    auto& row = SystemSetup.DeviceTable[static_cast<std::size_t>(r)];
    row[kDevType] = 0;
    row[kDevCrs] = 0;
    SystemSetup.DeviceIPAddress[static_cast<std::size_t>(r)] = " N/A ";
}

// A save keeps what each row's line meant, the rows around an edit included:
// its own connection (or the one it shared), its address, its unit address,
// the marker that keeps it out of the discovery, and the file's GPIB-only
// mode. Only where no line is left that carries the mode does a row that
// came from an IPADDRESS line with the marker carry it in its address field,
// in place of its dotted address (which the mode does not use).
TEST_F(SetupWriter, ASaveKeepsEveryRowsConnectionAndTheMode) {
    struct Case {
        const char* name;
        const char* file;
        void (*edit)();
        const char* deviceLines;
        bool gpibOnly;
        int carrier;  // the row (as read back) that carries the mode in its address field; 0: none
    };
    const Case cases[] = {
        {"address", "IPADDRESS 192.168.128.5 488ONLY\r\n",
         [] { SystemSetup.DeviceIPAddress[1] = "192.168.128.9"; },
         "IPADDRESS 192.168.128.9 488ONLY\r\n", true, 0},
        {"unit address", "IPADDRESS 192.168.128.5 488ONLY\r\n",
         [] { SystemSetup.DeviceTable[1][kDevCrs] = 150; },
         "DEVICE      Ostrel          150     488ONLY      N/A     NOQUERY\r\n", true, 1},
        {"row above taken out", "IPADDRESS 10.0.0.1\r\nIPADDRESS 192.168.128.5 488ONLY\r\n", [] { TakeOut(1); },
         "DEVICE      Ostrel          112     488ONLY      N/A     NOQUERY\r\n", true, 1},
        // Without the marker the line switched GPIB-only mode off again.
        {"no marker after one", "IPADDRESS 192.168.128.5 488ONLY\r\nIPADDRESS 10.0.0.7 NOQUERY\r\n",
         [] { SystemSetup.DeviceIPAddress[2] = "10.0.0.8"; },
         "IPADDRESS 192.168.128.5 488ONLY\r\nIPADDRESS 10.0.0.8 NOQUERY\r\n", false, 0},
        // Three units GPIB-only and one on the network: the line that set the mode last taken out. The
        // GPIB-only rows keep their lines; the row after them no longer
        // switches the mode off.
        {"the last line of the mode taken out",
         "IPADDRESS 10.0.0.5 488ONLY\r\nIPADDRESS 10.0.0.6 488ONLY\r\nIPADDRESS 10.0.0.7\r\nDEVICE Ostrel 114 488ONLY\r\n",
         [] { TakeOut(4); },
         "IPADDRESS 10.0.0.5 488ONLY\r\nIPADDRESS 10.0.0.6 488ONLY\r\n"
         "DEVICE      Ostrel          113     10.0.0.7      N/A     \r\n",
         true, 0},
        // Two GPIB-only rows moved up: one carries the mode, each keeps its
        // own connection.
        {"two GPIB-only rows moved up",
         "IPADDRESS 10.0.0.1\r\nIPADDRESS 10.0.0.5 488ONLY\r\nIPADDRESS 10.0.0.6 488ONLY NOQUERY\r\n",
         [] { TakeOut(1); },
         "DEVICE      Ostrel          112     10.0.0.5      N/A     NOQUERY\r\n"
         "DEVICE      Ostrel          113     488ONLY      N/A     NOQUERY\r\n",
         true, 2},
        // The line that switched the mode off again taken out: the GPIB-only
        // rows before it no longer switch it on.
        {"the line that ended the mode taken out",
         "IPADDRESS 10.0.0.5 488ONLY\r\nIPADDRESS 10.0.0.6 488ONLY\r\nIPADDRESS 10.0.0.7\r\n", [] { TakeOut(3); },
         "DEVICE      Ostrel          111     10.0.0.5      N/A     NOQUERY\r\n"
         "DEVICE      Ostrel          112     10.0.0.6      N/A     NOQUERY\r\n",
         false, 0},
        // A row that shares another's connection keeps sharing it.
        {"a shared connection beside them",
         "IPADDRESS 10.0.0.5 488ONLY\r\nDEVICE GWN 120 10.0.0.5\r\nIPADDRESS 10.0.0.7\r\nDEVICE Ostrel 114 488ONLY\r\n",
         [] { TakeOut(4); },
         "IPADDRESS 10.0.0.5 488ONLY\r\nDEVICE GWN 120 10.0.0.5\r\n"
         "DEVICE      Ostrel          113     10.0.0.7      N/A     \r\n",
         true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SystemSetup.reset();
        Write("OstrelSetup.txt", c.file);
        ReadSetupFile();
        c.edit();
        // The rows as they stand before the save, in file order, and the row
        // (as read back) that each one's connection belongs to.
        const SetupTables before = SystemSetup;
        std::vector<int> kept;
        for (int r = 1; r <= before.DeviceCount; ++r)
            if (before.DeviceTable[static_cast<std::size_t>(r)][kDevType] > 0) kept.push_back(r);
        auto placeOf = [&kept](int r) {
            for (std::size_t k = 0; k < kept.size(); ++k)
                if (kept[k] == r) return static_cast<int>(k + 1);
            return 0;
        };
        std::array<std::string, kDialogDeviceRows> fields;
        for (int r = 1; r <= kDialogDeviceRows; ++r) fields[static_cast<std::size_t>(r - 1)] = DefaultLrnField(r);
        ASSERT_TRUE(WriteSetupFile(fields));
        EXPECT_EQ(Read("OstrelSetup.txt"), c.deviceLines);

        SystemSetup.reset();
        ReadSetupFile();
        EXPECT_TRUE(LogLines().empty());
        EXPECT_EQ(SystemSetup.Gpib488Only, c.gpibOnly);
        ASSERT_EQ(SystemSetup.DeviceCount, static_cast<int>(kept.size()));
        for (std::size_t k = 0; k < kept.size(); ++k) {
            const auto was = static_cast<std::size_t>(kept[k]);
            const auto is = k + 1;
            SCOPED_TRACE("row " + std::to_string(is));
            const auto& want = before.DeviceTable[was];
            const auto& got = SystemSetup.DeviceTable[is];
            EXPECT_EQ(got[kDevType], want[kDevType]);
            EXPECT_EQ(got[kDevCrs], want[kDevCrs]);
            EXPECT_EQ(got[kDevLrn], want[kDevLrn]);
            EXPECT_EQ(got[kDevSlot], placeOf(want[kDevSlot])) << "its connection";
            EXPECT_EQ(got[kDevShared], want[kDevShared]) << "its connection";
            EXPECT_EQ(SystemSetup.DeviceNoQuery[is], before.DeviceNoQuery[was]);
            EXPECT_EQ(SystemSetup.DeviceIPAddress[is],
                      static_cast<int>(is) == c.carrier ? std::string("488ONLY") : before.DeviceIPAddress[was]);
        }
    }
}

TEST_F(SetupWriter, UserSettingsLayout) {
    UserInfoForm form;
    form.basePath = "D:\\RUNS\\";
    form.baseFile = "Test";
    form.unitIndex = 1;
    form.rows[0] = {"Setup-1", 0, "", "100", true};
    form.rows[1] = {"Flow", 11, "2.5", "250", false};
    form.rows[2] = {"", -1, "", "", false};
    form.rows[3] = {"Last", 26, "3", "3", false};
    EXPECT_EQ(UserInfoText(form),
              "BASEPATH D:\\RUNS\\\r\nBASEFILE Test\r\nFILE-PER-POINT   FALSE \r\nFILE-PER-QVS   FALSE \r\n"
              "UNIT-INDEX  1\r\nTHERM-RATE  BEST \r\nINTERNAL-SPEED  GEN-1 \r\n"
              "SETUP-NAME   0  Setup-1\r\nRATE-INDEX   0   0\r\nDATA-POINTS   0  100\r\nDO-TEMP   0  1\r\n"
              "SETUP-NAME   1  Flow\r\nRATE-INDEX   1   11\r\nDATA-TIME   1  2.5\r\nDO-TEMP   1  0\r\n"
              "SETUP-NAME   2  \r\nRATE-INDEX   2  -1\r\nDATA-POINTS   2  \r\nDO-TEMP   2  0\r\n"
              "SETUP-NAME   3  Last\r\nRATE-INDEX   3   26\r\nDATA-TIME   3  3\r\nDO-TEMP   3  0\r\n");
}

TEST_F(SetupWriter, UserSettingsReadBack) {
    UserInfoForm form;
    std::filesystem::create_directory(Path("runs"));
    form.basePath = folder_ + "/runs/";
    form.baseFile = "Test";
    form.filePerPoint = true;
    form.unitIndex = 7;
    form.thermRateOne = true;
    form.rows[0] = {"my setup", 0, "9", "100", true};
    form.rows[1] = {"Flow", 11, "2.5", "250", false};
    ASSERT_TRUE(WriteUserInfo(form));
    ReadUserInfo();
    EXPECT_TRUE(LogLines().empty());
    EXPECT_EQ(SystemSetup.BasePath, Path("runs/"));  // upper-cased, found in its own case
    EXPECT_EQ(UserInfo.BaseFile, "TEST");
    EXPECT_TRUE(UserInfo.FilePerPoint);
    EXPECT_FALSE(UserInfo.FilePerQVS);
    EXPECT_TRUE(UserInfo.ThermRateOne);
    EXPECT_EQ(UserInfo.UnitIndex, 7);
    EXPECT_EQ(UserInfo.SetupName[0], "MY");
    EXPECT_EQ(UserInfo.SetupDataPoints[0], 100);
    EXPECT_TRUE(UserInfo.SetupDoTemp[0]);
    EXPECT_EQ(UserInfo.SetupRateIndex[1], 11);
    EXPECT_FLOAT_EQ(UserInfo.SetupDataTime[1], 2.5f);
    EXPECT_EQ(UserInfo.SetupDataPoints[1], 0);  // not in the file at a timed rate
}

TEST_F(SetupWriter, UnwritableFileIsReportedNotThrown) {
    std::filesystem::create_directory(Path("UserInfo.txt"));
    EXPECT_FALSE(WriteUserInfo(UserInfoForm{}));
    ASSERT_EQ(LogLines().size(), 1u);
}

}  // namespace
}  // namespace trelwin::setup
