// The coefficient load file's fields, names, blocks and reading rules.
#include "trelwin/calibration/coef_file.h"

#include <gtest/gtest.h>

namespace trelwin {
namespace {

using namespace std::string_literals;

TEST(CoefFile, CoefficientFields) {
    // 100000 and -10000 each take 16 characters, one more than the field, and must come out uncut.
    const std::pair<float, const char*> cases[] = {
        {1.5f, "    1.500000000"},   {-0.000123f, "   -0.000123000"}, {1.1f, "    1.100000024"},
        {-12.5f, "  -12.500000000"}, {100000.0f, "100000.000000000"}, {-10000.0f, "-10000.000000000"},
        {0.0f, "    0.000000000"},
    };
    for (const auto& [v, text] : cases) EXPECT_EQ(CoefficientField(v), text) << v;
}

TEST(CoefFile, NamesAndWhatMayEnterThem) {
    EXPECT_EQ(CoefFileName("/d/", "512", "12-10-2026"), "/d/E512-12-10-2026A.COF");
    EXPECT_EQ(CompareFileName("/d/", "512"), "/d/E512.CMP");
    for (const char* ok : {"512", "AB_12", "x-9"}) EXPECT_TRUE(SerialFitsFileName(ok)) << ok;
    for (const char* bad : {"", "..", "a/b", "a\\b", "1 2", "1.2"}) EXPECT_FALSE(SerialFitsFileName(bad)) << bad;
    // The s suffix keeps the zero bytes in the string; without it the text would end at the first
    // one and the check would not see the rest.
    EXPECT_TRUE(TextFieldFitsFile("DOC=2024\0\0\x01"s));
    for (const std::string& bad : {"a\rb"s, "a\nb"s, "a\"b"s}) EXPECT_FALSE(TextFieldFitsFile(bad));
}

TEST(CoefFile, HeaderBlockWithDefaultsAndFractions) {
    CoefFileValues v;
    v.A = 111;
    v.R = 1;
    v.S = 2;
    v.header.fact1 = 0.5f;
    v.header.xfactor = -0.25f;
    v.header.nports = 16;
    v.header.fspx = 2.5f;
    v.header.ModelText = "MOD=    ";
    v.header.SerialNumber = "7";
    const auto b = HeaderBlock(v);
    // Stops the test on a wrong length, so the fixed indexes below cannot run past the end.
    ASSERT_EQ(b.size(), 29u);
    EXPECT_EQ(b[4], "# In current setup, this is scanner number  1");
    EXPECT_EQ(b[5], "# Number of ports =  16  Full scale PSI =  2.5");
    EXPECT_EQ(b[7], "SD1  111 ( -2 16 1 ) ;");
    EXPECT_EQ(b[9], "SD3  111 1  201");
    EXPECT_EQ(b[14], "( -.25   0 )  +");
    EXPECT_EQ(b[15], "(  .5   0   16   2.5 )  +");
    EXPECT_EQ(b[16], "\"MOD=    \"  +");
    // Both channel numbers follow from S = 2 and 16 ports: 2 * 100 + 1 = 201 and 201 + 16 - 1 =
    // 216.
    EXPECT_EQ(TrailerBlock(v)[5], "SD3  111 1  216 ;");
    EXPECT_EQ(PortSectionOpening(v)[2], "SD3  111 1  201-216 ;");
    EXPECT_EQ(EndBlock(111, CompareVerdict(3))[9], "#  Compare FAILED - count =  3");
    EXPECT_EQ(CompareVerdict(0), "#  Compare PASSED ");
}

TEST(CoefFile, ReadingSplitsAtCrLfOnlyAndFindsTheCommands) {
    // The DOC field holds a lone CR, a lone LF and a zero byte, none of which may split it, and
    // its "+" has a blank behind it.
    const std::string text = "#\r\nSD3  111 1  101\r\nSD4 1 +\r\n\"DOC=a\rb\nc\0\" + \r\n\"EOT=\"  ;\r\n# \r\nOP3 1 -1 ;"s;
    const auto lines = SplitCrLfLines(text);
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[3], "\"DOC=a\rb\nc\0\" + "s);
    const auto commands = CoefFileCommands(lines);
    // The two comment lines drop out, SD3 ends without a ";", and SD4 takes the DOC and EOT lines
    // with it, which leaves three commands from seven lines.
    ASSERT_EQ(commands.size(), 3u);
    EXPECT_EQ(commands[0], std::vector<std::string>{"SD3  111 1  101"});
    EXPECT_EQ(commands[1].size(), 3u);
    EXPECT_EQ(commands[2], std::vector<std::string>{"OP3 1 -1 ;"});
    EXPECT_EQ(SplitCrLfLines("a\r\n"), std::vector<std::string>{"a"});
    EXPECT_TRUE(SplitCrLfLines("").empty());
}

}  // namespace
}  // namespace trelwin
