/*
 * Checks how set-up command texts are mirrored into the ScanMirror tables: SD1 fills scanner slots
 * and channel positions, SD3 appends scan set parts that point at those positions, PC1 records the
 * address of a range, and ClearPIT empties the tables. The tests share the global SystemSetup and
 * ScanMirror, which the fixture resets before and after each test. Two device rows, at addresses
 * 111 and 112, give the parsers something to look up. An SD1 is mirrored only while
 * ScanTablesCleared is set, so ClearPIT has to run before it.
 */
#include "trelwin/link/scan_mirror.h"

#include "trelwin/link/console_sink.h"
#include "trelwin/link/setup_file.h"

#include <gtest/gtest.h>

namespace trelwin {
namespace {

class ScanMirrorTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetConsole(&console);
        SystemSetup.reset();
        ScanMirror.reset();
        // The rows go in after the resets, which would wipe them; the ClearPIT that follows raises
        // ScanTablesCleared, without which no SD1 in the tests would be mirrored.
        Row(1, 111);
        Row(2, 112);
        ClearPIT();
    }
    void TearDown() override {
        SetConsole(nullptr);
        SystemSetup.reset();
        ScanMirror.reset();
    }
    static void Row(int row, int16_t crs) {
        SystemSetup.DeviceTable[static_cast<std::size_t>(row)][kDevCrs] = crs;
        // The count is raised but not lowered, so rows may be added in any order.
        if (row > SystemSetup.DeviceCount) SystemSetup.DeviceCount = static_cast<int16_t>(row);
    }
    // Positions first..last of row d hold codes starting at code, range r, address c.
    static void ExpectRun(int d, int first, int last, int code, int r, int c) {
        auto& m = ScanMirror;
        for (int j = first; j <= last; ++j) {
            ASSERT_EQ(m.ChannelCode(d, j), code + (j - first)) << "row " << d << " position " << j;
            ASSERT_EQ(m.ChannelInfo(d, j, kInfoRange), r) << j;
            ASSERT_EQ(m.ChannelInfo(d, j, kInfoCrs), c) << j;
            ASSERT_EQ(m.ChannelInfo(d, j, 0), 0) << j;
        }
    }
    MemoryConsole console;
};

TEST_F(ScanMirrorTest, SD1TwoScannersOfRowOne) {
    Parse_SD1_Command("SD1  111 (  1 64 1 ) (  2 64 1 ) ;");
    auto& m = ScanMirror;
    EXPECT_EQ(m.ScannerTable[1], 64);
    EXPECT_EQ(m.ScannerTable[2], 64);
    EXPECT_EQ(m.ScannerTable[3], 0);
    EXPECT_EQ(m.ChannelCount[1], 128);
    // Codes are scanner * 100 + channel: scanner 1 takes 101 to 164 at positions 1 to 64, and
    // scanner 2 goes on with 201 at position 65.
    ExpectRun(1, 1, 64, 101, 1, 111);
    ExpectRun(1, 65, 128, 201, 1, 111);
    EXPECT_EQ(m.ChannelCode(1, 129), 0);
    EXPECT_TRUE(console.Text().empty());
}

TEST_F(ScanMirrorTest, SD1IsMirroredOnlyAfterAClear) {
    ScanMirror.ScanTablesCleared = false;
    Parse_SD1_Command("SD1 111 ( 1 64 1 ) ;");
    EXPECT_EQ(ScanMirror.ScannerTable[1], 0);
    EXPECT_EQ(ScanMirror.ChannelCount[1], 0);
}

TEST_F(ScanMirrorTest, SD1RangeOfScannersOnRowTwo) {
    Parse_SD1_Command("SD1 112 ( 1-8 16 2 ) ;");
    auto& m = ScanMirror;
    // Row 2 owns slots 9 to 16, eight per row, so its scanner 1 is slot 9.
    for (int k = 9; k <= 16; ++k) EXPECT_EQ(m.ScannerTable[static_cast<std::size_t>(k)], 16) << k;
    EXPECT_EQ(m.ScannerTable[1], 0);
    EXPECT_EQ(m.ChannelCount[2], 128);
    for (int s = 1; s <= 8; ++s) ExpectRun(2, (s - 1) * 16 + 1, s * 16, s * 100 + 1, 2, 112);
}

TEST_F(ScanMirrorTest, SD1SensitiveScannerAndUnknownAddress) {
    // The minus sign marks a sensitive scanner; slot and codes come out as they do for plain 1.
    Parse_SD1_Command("SD1 111 ( -1 64 1 ) ;");
    EXPECT_EQ(ScanMirror.ScannerTable[1], 64);
    ExpectRun(1, 1, 64, 101, 1, 111);
    ClearPIT();
    Parse_SD1_Command("SD1 555, 3, 8, 4;");  // no row has 555: row 1; commas separate too
    EXPECT_EQ(ScanMirror.ScannerTable[3], 8);
    EXPECT_EQ(ScanMirror.ChannelCount[1], 8);
    ExpectRun(1, 1, 8, 301, 4, 555);
}

TEST_F(ScanMirrorTest, SD1ThatReachesPastTheTablesStopsAndSaysSo) {
    Parse_SD1_Command("SD1 111 ( 1 64 1 ) ( 9 64 1 ) ;");  // row 1 has scanners 1 to 8 only
    EXPECT_EQ(ScanMirror.ScannerTable[1], 64);
    EXPECT_EQ(ScanMirror.ScannerTable[9], 0);  // row 2's first slot is untouched
    EXPECT_EQ(ScanMirror.ChannelCount[1], 64);
    EXPECT_NE(console.Text().find(" Scan tables full, mirrored only in part: "), std::string::npos);
    ClearPIT();
    Parse_SD1_Command("SD1 112 ( 1-8 600 1 ) ;");  // 4800 positions do not fit 4106
    EXPECT_LE(ScanMirror.ChannelCount[2], kChannelPositions);
    // Six scanners of 600 make 3600 positions; a seventh would need 4200 and is left out whole
    // rather than cut short.
    EXPECT_EQ(ScanMirror.ChannelCount[2], 3600);
}

TEST_F(ScanMirrorTest, SD3PartsOfASet) {
    Parse_SD1_Command("SD1  111 (  1 64 1 ) (  2 64 1 ) ;");
    Parse_SD1_Command("SD1 112 ( 1 16 1 ) ;");
    Parse_SD3_Command("SD3 111 1 101-164 201-216 ;");
    auto& m = ScanMirror;
    EXPECT_EQ(m.ScanSetCount[1], 1);
    EXPECT_EQ(m.ScanSetCrs[1][1], 111);
    EXPECT_EQ(m.ScanSetStart[1][1], 1);
    // 64 channels from the first range and 16 from the second make 80 entries.
    EXPECT_EQ(m.ScanSetEnd[1][1], 80);
    EXPECT_EQ(m.ScanList(1, 1), 1);
    EXPECT_EQ(m.ScanList(1, 65), 65);
    EXPECT_EQ(m.ChannelCode(1, m.ScanList(1, 65)), 201);
    // Index 0 gives the device row of an entry, where index 1 gives its channel position in scan
    // set 1.
    EXPECT_EQ(m.ScanList(0, 80), 1);
    Parse_SD3_Command("SD3 112 1 101-104 116\r\n");
    EXPECT_EQ(m.ScanSetCount[1], 2);
    EXPECT_EQ(m.ScanSetCrs[1][2], 112);
    EXPECT_EQ(m.ScanSetStart[1][2], 81);
    EXPECT_EQ(m.ScanSetEnd[1][2], 85);
    EXPECT_EQ(m.ScanList(1, 81), 1);
    // Row 2 has one scanner of 16 ports, so code 116 is its position 16. The part began at 81,
    // right after the 80 entries of row 1.
    EXPECT_EQ(m.ScanList(1, 85), 16);
    EXPECT_EQ(m.ScanList(0, 85), 2);
    Parse_SD3_Command("SD3 111 2 999 0 ;");
    // The unknown code 999 still takes an entry, marked kNotFound, while 0 takes none, so the part
    // ends at 1.
    EXPECT_EQ(m.ScanSetEnd[2][1], 1);
    EXPECT_EQ(m.ScanList(2, 1), kNotFound);
}

TEST_F(ScanMirrorTest, SD3IsAlwaysMirroredAndStopsAtThirtyParts) {
    ScanMirror.ScanTablesCleared = false;
    for (int i = 0; i < 31; ++i) Parse_SD3_Command("SD3 111 4 101 ;");
    EXPECT_EQ(ScanMirror.ScanSetCount[4], kScanSetParts);
    // Each command adds one entry, so part 30 ends at entry 30 and the thirty-first command is
    // dropped.
    EXPECT_EQ(ScanMirror.ScanSetEnd[4][30], 30);
    Parse_SD3_Command("SD3 111 7 101 ;");  // set 7 does not exist
    EXPECT_EQ(ScanMirror.ScanSetCount[4], kScanSetParts);
    EXPECT_NE(console.Text().find(" Scan tables full"), std::string::npos);
}

TEST_F(ScanMirrorTest, PC1AndTheAcceptedParsers) {
    Parse_PC1_Command("PC1 111 3 1 2 3 ;");
    EXPECT_EQ(ScanMirror.RangeCrs[3], 111.0f);
    Parse_PC1_Command("PC1 111 14 ;");  // no such range: nothing stored
    Parse_SD2_Command("SD2  111 1   (  64  0 )  (  600  500 )  FREE  PAM  3 ;");
    Parse_PC2_Command("PC2 anything at all");
    Parse_SD2_Command("");
    // Still 0, so the out-of-range 14 was not moved down to 13.
    EXPECT_EQ(ScanMirror.RangeCrs[13], 0.0f);
}

TEST_F(ScanMirrorTest, ClearPITLeavesTheScanList) {
    Parse_SD1_Command("SD1 111 ( 1 8 1 ) ;");
    Parse_SD3_Command("SD3 111 1 101-108 ;");
    Parse_PC1_Command("PC1 111 2 ;");
    ScanMirror.ScanTablesCleared = false;
    ClearPIT();
    auto& m = ScanMirror;
    EXPECT_TRUE(m.ScanTablesCleared);
    EXPECT_EQ(m.ScannerTable[1], 0);
    EXPECT_EQ(m.ChannelCount[1], 0);
    EXPECT_EQ(m.ChannelCode(1, 1), 0);
    EXPECT_EQ(m.ScanSetCount[1], 0);
    EXPECT_EQ(m.ScanSetEnd[1][1], 0);
    EXPECT_EQ(m.RangeCrs[2], 0.0f);
    // Old entries stay in the list, so ScanSetCount and ScanSetEnd tell which of them count.
    EXPECT_EQ(m.ScanList(1, 8), 8);
}

}  // namespace
}  // namespace trelwin
