/*
 * Runs ReadSetupFile on real files in a temporary program folder and compares what it leaves in
 * SystemSetup and in the error log. The device lines are checked from two lists of cases that one
 * test runs through; the other tests cover paths and settings, lines that stop the reading,
 * finding the file, the command-line name and the full table. ProgramFolderTest supplies the
 * folder, the fixed clock that makes the dated log lines predictable, and clean tables before each
 * test. A test that reads several files has to clear the log itself between them.
 */
#include "trelwin/link/setup_file.h"

#include "trelwin/link/console_flags.h"
#include "trelwin/link/defaults.h"
#include "trelwin/link/setup_test_support.h"

#include <gtest/gtest.h>

#include <optional>
#include <utility>
#include <vector>

using namespace trelwin;
using trelwin::setuptest::DatedLine;

namespace {

// One device row in a form that can be compared whole. The case lists fill it by position: columns
// 1 to 5 of DeviceTable, then the address and the no-query flag, so the order of the members must
// not change.
struct Row {
    int16_t type, crs, lrn, slot, shared;
    std::string address;
    bool noQuery;
    bool operator==(const Row&) const = default;
};

// Lets a failed comparison print rows in the same order as the case lists write them, with the
// flag as 0 or 1.
std::ostream& operator<<(std::ostream& os, const Row& r) {
    return os << "{" << r.type << "," << r.crs << "," << r.lrn << "," << r.slot << "," << r.shared << ",\""
              << r.address << "\"," << r.noQuery << "}";
}

std::vector<Row> Rows(int count) {
    std::vector<Row> rows;
    for (int r = 1; r <= count; ++r) {
        const auto& t = SystemSetup.DeviceTable[r];
        rows.push_back({t[kDevType], t[kDevCrs], t[kDevLrn], t[kDevSlot], t[kDevShared],
                        SystemSetup.DeviceIPAddress[r], SystemSetup.DeviceNoQuery[r]});
    }
    return rows;
}

// The blanks at both ends belong to the texts: DatedLine pads from the length of each item, so a
// lost blank would make the expected line differ.
const std::string kNotFound = " OstrelSetup.txt file was not found.  Default values used. ";
const std::string kNotRecognized = " Error in JXTSetup.txt -- command not recognized : ";
const std::string kNoSlot = " Error in OstrelSetup.txt -- no connection slot left, device ignored : ";

class SetupFile : public trelwin::setuptest::ProgramFolderTest {};

// A set-up file and what reading it leaves: the device rows, the GPIB-only
// mode and the error log.
struct DeviceCase {
    const char* name;
    std::optional<std::string> file;  // nullopt: no set-up file
    // Rows that lines of the file made; the default row 1 does not count, so it goes with a 0
    // here.
    int16_t count;
    std::vector<Row> rows;  // rows 1 to max(count, 1)
    bool gpibOnly;
    std::vector<std::vector<std::string>> log;  // dated entries after date and time
};

// No file or an empty one, and DEVICE lines: their types, unit addresses and
// shared addresses.
std::vector<DeviceCase> DeviceCases() {
    const Row kDefaultRow{1, 111, 0, 1, 0, "192.168.128.1", false};
    // In the sharing case rows 3 and 4 repeat the address of row 1 and get its slot 1 with 999,
    // while row 2 keeps slot 2. The single line with the default address is not shared, because it
    // overwrites the default row instead of following it. "6048-PCU" is no type word: its row is
    // kept with type 0, and the 9 after the address is not read.
    return {
        {"missing file", std::nullopt, 0, {kDefaultRow}, false, {{kNotFound}}},
        {"empty file", "", 0, {kDefaultRow}, false, {}},
        {"duplicate address shares the first row",
         "DEVICE OSTREL 111 10.0.0.5\r\n"
         "device pelliom-sp 112 10.0.0.6\r\n"
         "DEVICE OSTREL 113 10.0.0.5\r\n"
         "DEVICE GWN 114 10.0.0.5\r\n",
         4,
         {{1, 111, 0, 1, 0, "10.0.0.5", false},
          {3, 112, 0, 2, 0, "10.0.0.6", false},
          {1, 113, 0, 1, 999, "10.0.0.5", false},
          {13, 114, 0, 1, 999, "10.0.0.5", false}},
         false,
         {}},
        {"only earlier rows are compared",
         "DEVICE OSTREL 111 192.168.128.1\r\n", 1, {{1, 111, 0, 1, 0, "192.168.128.1", false}}, false, {}},
        {"unit addresses are clamped and dropped by type",
         "DEVICE OSTREL 50 A1\r\nDEVICE OSTREL 1500 A2\r\nDEVICE OSTREL -200 A3\r\n"
         "DEVICE 6X27 300 A4\r\nDEVICE 524X-PCU 120 A5 3\r\nDEVICE 604X-PCU 130 A6 7\r\n",
         6,
         {{1, 100, 0, 1, 0, "A1", false},
          {1, 999, 0, 2, 0, "A2", false},
          {1, 200, 0, 3, 0, "A3", false},
          {9, 0, 0, 4, 0, "A4", false},
          {8, 120, 3, 5, 0, "A5", true},
          {11, 0, 7, 6, 0, "A6", false}},
         false,
         {}},
        {"types not queried and NOQUERY",
         "DEVICE 5206-SP 111 B1\r\nDEVICE UDP-DEVICE 112 B2\r\nDEVICE OSTREL 113 B3 NOQUERY\r\n"
         "DEVICE 6048-PCU 114 B4 9\r\n",
         4,
         {{2, 111, 0, 1, 0, "B1", true},
          {12, 112, 0, 2, 0, "B2", true},
          {1, 113, 0, 3, 0, "B3", true},
          {0, 114, 0, 4, 0, "B4", false}},
         false,
         {}},
    };
}

// GPIB-only mode, IPADDRESS lines, and lines that are not devices.
std::vector<DeviceCase> AddressAndKeywordCases() {
    // In the slot case D1 to D6 fill slots 1 to 6, and D7 and D8 are refused without being
    // counted, so the last line becomes row 7, sharing slot 2 with D2. In the overflow case 40000
    // does not fit 16 bits; the line throws before its row is counted, which leaves one row, and
    // E3 is never reached.
    return {
        {"488ONLY as the address word sets GPIB-only mode",
         "DEVICE OSTREL 111 488ONLY\r\n", 1, {{1, 111, 0, 1, 0, "488ONLY", false}}, true, {}},
        {"488ONLY after a dotted address does not",
         "DEVICE OSTREL 111 10.0.0.1 488ONLY\r\n", 1, {{1, 111, 0, 1, 0, "10.0.0.1", false}}, false, {}},
        {"IPADDRESS rows",
         "IPADDRESS 10.0.0.1 NOQUERY\r\nIPADDRESS 10.0.0.1\r\nIPADDRESS 10.0.0.3 488ONLY\r\n", 3,
         {{1, 111, 0, 1, 0, "10.0.0.1", true},
          {1, 112, 0, 2, 0, "10.0.0.1", false},
          {1, 113, 0, 3, 0, "10.0.0.3", true}},
         true,
         {}},
        {"IPADDRESS without 488ONLY ends GPIB-only mode",
         "IPADDRESS 10.0.0.1 488ONLY\r\nIPADDRESS 10.0.0.2\r\n", 2,
         {{1, 111, 0, 1, 0, "10.0.0.1", true}, {1, 112, 0, 2, 0, "10.0.0.2", false}}, false, {}},
        {"unknown keyword, comments and END",
         "' DEVICE OSTREL 1 X\r\n'comment\r\n  Frobnicate  this\t\r\nEND\r\n\r\n   \r\nDEVICE OSTREL 120 C1\n",
         1, {{1, 120, 0, 1, 0, "C1", false}}, false, {{kNotRecognized, "  Frobnicate  this\t"}}},
        {"a seventh address of its own has no slot",
         "IPADDRESS D1\r\nIPADDRESS D2\r\nIPADDRESS D3\r\nIPADDRESS D4\r\nIPADDRESS D5\r\n"
         "DEVICE OSTREL 116 D6\r\nDEVICE OSTREL 117 D7 488ONLY\r\nIPADDRESS D8\r\nDEVICE GWN 118 D2\r\n",
         7,
         {{1, 111, 0, 1, 0, "D1", false},
          {1, 112, 0, 2, 0, "D2", false},
          {1, 113, 0, 3, 0, "D3", false},
          {1, 114, 0, 4, 0, "D4", false},
          {1, 115, 0, 5, 0, "D5", false},
          {1, 116, 0, 6, 0, "D6", false},
          {13, 118, 0, 2, 999, "D2", false}},
         false,
         {{kNoSlot, "DEVICE OSTREL 117 D7 488ONLY"}, {kNoSlot, "IPADDRESS D8"}}},
        {"an overflowing number stops the reading",
         "DEVICE OSTREL 111 E1\r\nDEVICE 524X-PCU 112 E2 40000\r\nDEVICE OSTREL 113 E3\r\n", 1,
         {{1, 111, 0, 1, 0, "E1", false}}, false,
         {{" Error in OstrelSetup.txt -- Overflow. Reading stopped at : ", "DEVICE 524X-PCU 112 E2 40000"}}},
    };
}

TEST_F(SetupFile, DeviceLinesGiveTheirRows) {
    std::vector<DeviceCase> cases = DeviceCases();
    for (DeviceCase& c : AddressAndKeywordCases()) cases.push_back(std::move(c));
    for (const DeviceCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture cleans up once per test, not once per case, so each pass does it again. A
        // set-up file left behind would be read by a case that has none, and old log lines would
        // be compared with the new ones.
        SystemSetup.reset();
        std::filesystem::remove(Path("OstrelSetup.txt"));
        std::filesystem::remove(Path("VokError.txt"));
        ErrorLog::State.reset();
        if (c.file) Write("OstrelSetup.txt", *c.file);

        ReadSetupFile();

        EXPECT_EQ(SystemSetup.DeviceCount, c.count);
        EXPECT_EQ(Rows(std::max<int>(c.count, 1)), c.rows);
        EXPECT_EQ(SystemSetup.Gpib488Only, c.gpibOnly);
        std::vector<std::string> expected;
        // The whole log is compared, so an extra entry or a wrong order fails as well as a missing
        // one.
        for (const auto& items : c.log) expected.push_back(DatedLine(items));
        EXPECT_EQ(LogLines(), expected);
    }
}

TEST_F(SetupFile, ErrorLogLineStandsInPrintZones) {
    Write("OstrelSetup.txt", "bogus line\r\n");
    ReadSetupFile();
    // Date at column 1, time at 15, text at 29, the line at 85.
    EXPECT_EQ(LogLines(), std::vector<std::string>{
                              "03-07-2026    12:34:56       Error in JXTSetup.txt -- command not recognized :"
                              "      bogus line"});
}

TEST_F(SetupFile, MissingFileKeepsDefaultsAndIgnoresTheCommandLineName) {
    // Both values are set away from their defaults first: the reader must carry the 42 over its
    // reset, and must clear AutoClose.
    SystemSetup.LowThermUpdate = 42;
    ConsoleFlags.AutoClose = true;
    ReadSetupFile(true, "RUN1");
    EXPECT_EQ(SystemSetup.BasePath, folder_ + "/");
    // The name RUN1 has no effect, because ReadSetupFile returns at the missing file before it
    // applies the name.
    EXPECT_EQ(SystemSetup.FunctionFile, folder_ + "/General.txt");
    EXPECT_EQ(SystemSetup.CmdDestFile, folder_ + "/cmddest.txt");
    EXPECT_EQ(SystemSetup.MasterCrs, 111);
    EXPECT_EQ(SystemSetup.ZFTPcuCrs, 113);
    EXPECT_EQ(SystemSetup.ZFTPath, "");
    EXPECT_EQ(SystemSetup.LowThermUpdate, 42);
    EXPECT_FALSE(ConsoleFlags.AutoClose);
    EXPECT_EQ(LogLines(), std::vector<std::string>{DatedLine({kNotFound})});
}

TEST_F(SetupFile, PathsAndSettings) {
    // MASTERCRS and ZFT-PCU-CRS stand without a number on purpose: the first then becomes 0, the
    // second keeps 113.
    Write("OstrelSetup.txt",
          "BASEPATH c:\\data\\runs\r\n"
          "ZFTPATH C:\\Zft Data  \r\n"
          "MSDITPATH /Msdit/Here/\r\n"
          "MASTERCRS\r\n"
          "ZFT-PCU-CRS\r\n"
          "LOWTHERMUPDATE 70000\r\n"
          "HIGHTHERMUPDATE 5\r\n"
          "NOAPPEND\r\n"
          "CMDDESTFILE d:\\cfg\\Dest.txt\r\n"
          "FASTLOGFILE c:\\x\\y\r\nLABELFILE a\r\nEQNFILE b\r\nLOGFILE c\r\nDATAFILE d\r\n"
          "SCANNER 3 17 2 5\r\nSCANNER 65 0 3 1\r\n");
    ReadSetupFile();
    // The base path is taken from the upper-cased line and loses its drive letter; the two paths
    // after it keep their case.
    EXPECT_EQ(SystemSetup.BasePath, "/DATA/RUNS/");
    // The two blanks at the end of the line are part of the path, so the closing slash comes after
    // them.
    EXPECT_EQ(SystemSetup.ZFTPath, "/Zft Data  /");
    EXPECT_EQ(SystemSetup.MSDITPath, "/Msdit/Here/");
    EXPECT_EQ(SystemSetup.MasterCrs, 0);
    EXPECT_EQ(SystemSetup.ZFTPcuCrs, 113);
    // 70000 would overflow a 16-bit conversion, so this also shows that the value is read as 32
    // bits.
    EXPECT_EQ(SystemSetup.LowThermUpdate, 70000);
    EXPECT_TRUE(SystemSetup.NoAppend);
    EXPECT_EQ(SystemSetup.CmdDestFile, "/CFG/DEST.TXT");
    // The 17 in the line is skipped: use is the third number and the second table gets the fourth.
    EXPECT_EQ(SystemSetup.ScannerUse[3], 2);
    EXPECT_EQ(SystemSetup.ScannerLrn[3], 5);
    EXPECT_EQ(SystemSetup.ScannerUse[65], 3);
    EXPECT_EQ(SystemSetup.ScannerLrn[65], 1);
    // The keywords that are accepted without effect must leave no entry either.
    EXPECT_EQ(LogLines(), std::vector<std::string>{});
}

TEST_F(SetupFile, ReadingStopsAtABadLineWithWhatWentWrong) {
    struct Case {
        std::string line;
        std::string text;
    };
    // 66 and -1 lie just outside the scanner numbers 0 to 65, the two path keywords have no
    // argument, and 40000 is above 32767.
    const std::vector<Case> cases = {
        {"SCANNER 66 1 2 3", " Error in OstrelSetup.txt -- Subscript out of range. Reading stopped at : "},
        {"SCANNER -1 1 2 3", " Error in OstrelSetup.txt -- Subscript out of range. Reading stopped at : "},
        {"BASEPATH", " Error in OstrelSetup.txt -- Invalid procedure call or argument. Reading stopped at : "},
        {"ZFTPATH   ", " Error in OstrelSetup.txt -- Invalid procedure call or argument. Reading stopped at : "},
        {"MASTERCRS 40000", " Error in OstrelSetup.txt -- Overflow. Reading stopped at : "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::filesystem::remove(Path("VokError.txt"));
        // The bad line stands between two MASTERCRS lines: 222 must survive the stop, and 333 must
        // not be reached.
        Write("OstrelSetup.txt", "MASTERCRS 222\r\n" + c.line + "\r\nMASTERCRS 333\r\nFUNCTIONFILE F.TXT\r\n");
        ReadSetupFile(true, "NAME");
        EXPECT_EQ(SystemSetup.MasterCrs, 222);
        // Neither the FUNCTIONFILE line below the stop nor the command-line name may have taken
        // effect.
        EXPECT_EQ(SystemSetup.FunctionFile, folder_ + "/General.txt");
        EXPECT_EQ(LogLines(), std::vector<std::string>{DatedLine({c.text, c.line})});
    }
}

TEST_F(SetupFile, UnreadableFileIsNotReportedAsMissing) {
    // A folder with the file's name exists but cannot be read as lines, which tells this case
    // apart from a missing file.
    std::filesystem::create_directory(Path("OstrelSetup.txt"));
    ReadSetupFile();
    const auto lines = LogLines();
    // An assertion that ends the test, since the checks below index the first line.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].find("not found"), std::string::npos) << lines[0];
    // Tests only how the line begins; the reason in the parentheses is left open.
    EXPECT_EQ(lines[0].rfind(DatedLine({" OstrelSetup.txt could not be read ("}), 0), 0u) << lines[0];
}

TEST_F(SetupFile, FileNameIsFoundWhateverItsCase) {
    // The reader asks for "OstrelSetup.txt", so on a case-sensitive file system an exact look-up
    // would miss this file.
    Write("OSTRELSETUP.TXT", "MASTERCRS 123\r\n");
    ReadSetupFile();
    EXPECT_EQ(SystemSetup.MasterCrs, 123);
}

TEST_F(SetupFile, CommandLineNameNamesTheFunctionFile) {
    // BASEPATH comes after FUNCTIONFILE, so "/DATA/RUN1.mac" can only come from applying the name
    // again after the last line.
    Write("OstrelSetup.txt", "FUNCTIONFILE c:\\funcs\\mine.txt\r\nBASEPATH /data\r\n");
    ReadSetupFile(false, "RUN1");
    EXPECT_EQ(SystemSetup.FunctionFile, "/FUNCS/MINE.TXT");
    ReadSetupFile(true, "RUN1");
    EXPECT_EQ(SystemSetup.FunctionFile, "/DATA/RUN1.mac");
    // A name that would leave the base folder is refused.
    std::filesystem::remove(Path("VokError.txt"));
    // The FUNCTIONFILE line sets its value afresh on this read, and the refused name leaves it
    // there.
    ReadSetupFile(true, "../evil");
    EXPECT_EQ(SystemSetup.FunctionFile, "/FUNCS/MINE.TXT");
    EXPECT_FALSE(LogLines().empty());
}

TEST_F(SetupFile, SixtyFifthDeviceLineStopsAtTheTable) {
    std::string text = "DEVICE OSTREL 111 SHARED\r\n";
    // All lines share the first one's address, so the six slots are no limit and only the table
    // size is. Line i has unit address 110 + i, so the 65th is the one with 175 that the log must
    // name.
    for (int i = 2; i <= 65; ++i) text += "DEVICE OSTREL " + std::to_string(110 + i) + " SHARED\r\n";
    text += "MASTERCRS 444\r\n";
    Write("OstrelSetup.txt", text);
    ReadSetupFile();
    EXPECT_EQ(SystemSetup.DeviceCount, 64);
    EXPECT_EQ(SystemSetup.DeviceTable[64][kDevSlot], 1);
    EXPECT_EQ(SystemSetup.DeviceTable[64][kDevShared], 999);
    // The array does have a row 65, so a write one past the last device would go unnoticed without
    // this check.
    EXPECT_EQ(SystemSetup.DeviceTable[65], (std::array<int16_t, 9>{}));
    // The 444 stands below the line that stopped the reading, so the default remains.
    EXPECT_EQ(SystemSetup.MasterCrs, 111);
    EXPECT_EQ(LogLines(),
              std::vector<std::string>{DatedLine({" Error in OstrelSetup.txt -- more than 64 devices. "
                                                  "Reading stopped at : ",
                                                  "DEVICE OSTREL 175 SHARED"})});
}

}  // namespace
