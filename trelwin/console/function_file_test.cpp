/*
 * Loads small function files through ReadFunctionFile and checks what reaches the global Macros
 * store, the host's list, status and section, the console and the error log. The tests cover line
 * classification and the 1-based text positions, the limits on functions and text, failed loads
 * that must leave the loaded file in place, and the matching of file names to section entries.
 * Several tests load more than once on purpose, because what an earlier load left behind is part
 * of what they check.
 */
#include "trelwin/console/macro_test_support.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace trelwin::macrotest {
namespace {

using FunctionFileTest = MacroFixture;

// Headers are recognised by how the line begins once leading separators are dropped, so "  (MACRO
// Init" and "FUNCTIONS List" both count. End markers are skipped, and RESYNC therefore still
// belongs to Configure.
TEST_F(FunctionFileTest, ClassifiesLinesAndKeepsCase) {
    ASSERT_TRUE(Load({
        "SD5 111 -1 5000",           // before the first header: stored, listed nowhere
        "Function    Configure",
        "LOG OFF",
        "EndFunction ",
        "RESYNC",                    // the end marker ends nothing
        "' a comment",
        "REMOTE-TEST",               // a REM... word is a comment
        "  (MACRO  Init",
        "   print Hello   ",
        "",
        "ENDM",
        "FUNCTIONS List",
        "FUNCTION ThisNameIsLongerThan18Chars",
        "FUNCTION",
        "MACRO Last",
        "  ,wait 1",
    }));
    ASSERT_EQ(Macros.FunctionCount, 6);
    EXPECT_EQ(Macros.FunctionNames[1], Name("Configure"));
    EXPECT_EQ(Macros.FunctionNames[2], Name("Init"));
    EXPECT_EQ(Macros.FunctionNames[3], Name("List"));
    EXPECT_EQ(Macros.FunctionNames[4], "ThisNameIsLongerTh");
    // A header without a name still makes a function; its empty name is padded with blanks to the
    // fixed 18 characters.
    EXPECT_EQ(Macros.FunctionNames[5], std::string(18, ' '));
    EXPECT_EQ(Macros.FunctionNames[6], Name("Last"));
    EXPECT_EQ(Lines(1), (std::vector<std::string>{"LOG OFF", "RESYNC"}));
    EXPECT_EQ(Lines(2), (std::vector<std::string>{"print Hello"}));
    // Column 2 is written only by a command line, so 0 marks a function that has none.
    EXPECT_EQ(Macros.FunctionTable[3][2], 0);  // two headers in a row: no lines
    EXPECT_EQ(Lines(6), (std::vector<std::string>{"wait 1"}));
    // "SD5 111 -1 5000" takes positions 1 to 15 and its NUL 16.
    EXPECT_EQ(Macros.FunctionTable[1][1], 17);
    // The line before the first header takes up text space though no function lists it, which is
    // why Configure starts at 17 and not at 1.
    EXPECT_EQ(Macros.MacroText.substr(0, 16), std::string("SD5 111 -1 5000") + '\0');
    EXPECT_EQ(host.list.size(), 6u);
    EXPECT_EQ(host.list[0], Name("Configure"));
    EXPECT_EQ(Macros.CallDepth, 0);
}

// The lines come from a function, so that a case's large file is built only when that case runs.
struct FailCase {
    const char* what;
    int error;
    std::function<std::vector<std::string>()> lines;
};

// The two cases pass different limits: the 129th header raises error 9, and text too long for the
// 16-bit positions raises error 6. Both errors arise while the build area is being filled, before
// Commit touches the store.
TEST_F(FunctionFileTest, FailedLoadsKeepThePreviousFile) {
    const std::vector<FailCase> cases = {
        {"129 functions", 9, [] {
             std::vector<std::string> l;
             for (int i = 1; i <= 129; ++i) l.push_back("FUNCTION F" + std::to_string(i));
             return l;
         }},
        {"33000 positions", 6, [] {
             std::vector<std::string> l{"FUNCTION Big"};
             // Each line takes 11 positions with its NUL. After 2978 lines the next free position
             // is 32759, and one more line would move it to 32770, past the 32767 allowed.
             for (int i = 0; i < 3000; ++i) l.push_back("0123456789");
             return l;
         }},
    };
    for (const FailCase& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(Load({"FUNCTION One", "A1", "FUNCTION Two", "B1"}, "good.txt"));
        const std::string text = Macros.MacroText;
        // A value other than 0 shows that the call depth is cleared even by a load that fails.
        Macros.CallDepth = 7;
        EXPECT_FALSE(Load(c.lines(), "bad.txt"));
        EXPECT_EQ(Macros.FunctionCount, 2);
        EXPECT_EQ(Macros.MacroText, text);
        EXPECT_EQ(Macros.CallDepth, 0);
        EXPECT_EQ(host.list.size(), 2u);
        EXPECT_EQ(Macros.LoadedFile, Path("good.txt"));
        const auto log = LogLines();
        ASSERT_FALSE(log.empty());
        // Two blanks stand after "Error" because the number's text brings a leading blank of its
        // own.
        EXPECT_EQ(log.back(), setuptest::DatedLine({" Error  " + std::to_string(c.error) +
                                                    " in Read Function File (53 = File Not Found): " + Path("bad.txt")}));
        // The window says which file the list still holds.
        EXPECT_NE(host.status.find(Path("good.txt")), std::string::npos);
        EXPECT_NE(console.Text().find("not loaded"), std::string::npos);
    }
}

// Both limits are met exactly and load; for the text, one character more is then refused.
TEST_F(FunctionFileTest, LimitsThatStillLoad) {
    std::vector<std::string> l;
    for (int i = 1; i <= 128; ++i) l.push_back("FUNCTION F" + std::to_string(i));
    EXPECT_TRUE(Load(l));
    EXPECT_EQ(Macros.FunctionCount, 128);
    // 32766 positions exactly: 2978 lines of 10 characters and their NULs take 32758,
    // one line of 7 more ends its NUL at 32766.
    std::vector<std::string> big{"FUNCTION Big"};
    for (int i = 0; i < 2978; ++i) big.push_back("0123456789");
    big.push_back("1234567");
    EXPECT_TRUE(Load(big));
    EXPECT_EQ(Macros.FunctionTable[1][2], 32766);
    // The last line starts at 32759. With 7 characters the next free position is 32767, the
    // largest 16-bit value; with 8 it would be 32768, so the load fails.
    big.back() = "12345678";
    EXPECT_FALSE(Load(big));
}

// A missing file raises error 53 and leaves the five functions listed. A shorter file then
// overwrites only rows 1 and 2, so readers of the tables must go by FunctionCount and not by what
// a row holds.
TEST_F(FunctionFileTest, MissingFileAndShorterFile) {
    ASSERT_TRUE(Load({"FUNCTION A", "x", "FUNCTION B", "FUNCTION C", "FUNCTION D", "FUNCTION E", "y"}));
    EXPECT_FALSE(ReadFunctionFile(Path("nothere.txt")));
    EXPECT_EQ(LogLines().back(), setuptest::DatedLine({" Error  53 in Read Function File (53 = File Not Found): " +
                                                       Path("nothere.txt")}));
    EXPECT_EQ(Macros.FunctionCount, 5);
    // E starts at position 3, since "x" and its NUL take 1 and 2 and the headers between take
    // none; "y" puts its closing NUL at 4.
    const auto row5 = Macros.FunctionTable[5];
    ASSERT_TRUE(Load({"FUNCTION P", "p", "FUNCTION Q", "q"}));
    EXPECT_EQ(Macros.FunctionCount, 2);
    EXPECT_EQ(host.list.size(), 2u);
    EXPECT_EQ(Macros.FunctionNames[5], Name("E"));  // rows above the count stay
    EXPECT_EQ(Macros.FunctionTable[5], row5);
}

TEST_F(FunctionFileTest, NamesInAnyCaseAndWithBackslashes) {
    Write("GENERAL.TXT", "FUNCTION One\r\nPRINT x\r\n");
    EXPECT_TRUE(ReadFunctionFile(Path("general.txt")));
    // A drive prefix, backslashes and a letter case unlike that on disk, all in one name.
    std::string dos = "C:" + Path("General.txt");
    for (char& c : dos)
        if (c == '/') c = '\\';
    EXPECT_TRUE(ReadFunctionFile(dos));
    EXPECT_EQ(Macros.FunctionCount, 1);
}

TEST_F(FunctionFileTest, SectionListFiles) {
    SystemSetup.FunctionFile = Path("General.txt");
    EXPECT_EQ(SectionFile(0), Path("General.txt"));
    EXPECT_EQ(SectionFile(1), Path("vuzudez.txt"));
    EXPECT_EQ(SectionFile(2), Path("diags.txt"));
    // An index other than 1 or 2 falls to the default branch, which gives the setup's function
    // file.
    EXPECT_EQ(SectionFile(7), Path("General.txt"));
    Write("diags.txt", "Function    Configure\r\nLOG OFF\r\nEndFunction \r\n");
    lstSectionList_Click(2);
    EXPECT_EQ(host.status, Path("diags.txt"));
    EXPECT_EQ(Macros.FunctionCount, 1);
}

// Which entry of the section list a loaded file is, however its name was written.
TEST_F(FunctionFileTest, TheSectionOfAFile) {
    Write("General.txt", "FUNCTION G\r\n");
    Write("VUZUDEZ.TXT", "FUNCTION U\r\n");
    Write("other.mac", "FUNCTION O\r\n");
    // The folder must exist for the path through sub/.. below to lead to a real file.
    std::filesystem::create_directory(Path("sub"));
    SystemSetup.FunctionFile = Path("General.txt");
    const auto dos = [](std::string p) {
        for (char& c : p)
            if (c == '/') c = '\\';
        return "C:" + p;
    };
    // Here preferred is the entry to favour, -1 for none, and section is the expected answer.
    struct Case {
        std::string file;
        int preferred;
        int section;
    };
    // A preferred entry that names another file is passed over: the third case prefers 2 but gets
    // 0. The missing diags.txt still matches, as names are compared without regard to case, and an
    // empty name gives -1 before any comparison.
    const std::vector<Case> cases = {
        {Path("General.txt"), -1, 0},
        {Path("general.TXT"), -1, 0},
        {dos(Path("GENERAL.TXT")), 2, 0},
        {Path("vuzudez.txt"), -1, 1},           // the file on disk is VUZUDEZ.TXT
        {Path("sub/../VuzuDez.txt"), 0, 1},     // another path to it
        {Path("diags.txt"), -1, 2},             // no such file yet: by its name
        {Path("DIAGS.TXT"), 1, 2},
        {Path("other.mac"), -1, -1},
        {Path("nothere.txt"), -1, -1},
        {"", -1, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(SectionOfFile(c.file, c.preferred), c.section) << c.file;

    // When two entries name the file, the one highlighted stays; else the first.
    SystemSetup.FunctionFile = Path("Vuzudez.txt");
    // Entries 0 and 1 now name the same file. Preferring 1 keeps 1; preferring 2, which is
    // diags.txt, falls back to the first match, 0.
    EXPECT_EQ(SectionOfFile(Path("vuzudez.txt"), 1), 1);
    EXPECT_EQ(SectionOfFile(Path("vuzudez.txt"), 2), 0);
    EXPECT_EQ(SectionOfFile(Path("vuzudez.txt")), 0);
}

// Every load names what the list then shows, and highlights its section.
TEST_F(FunctionFileTest, ALoadNamesTheListedFileAndItsSection) {
    SystemSetup.FunctionFile = Path("General.txt");
    Write("General.txt", "FUNCTION G\r\n");
    Write("other.mac", "FUNCTION O\r\n");
    // Starts on a wrong entry, so that the load has to move the highlight.
    host.section = 1;
    ASSERT_TRUE(ReadFunctionFile(Path("General.txt")));
    EXPECT_EQ(host.status, Path("General.txt"));
    EXPECT_EQ(host.section, 0);
    ASSERT_TRUE(ReadFunctionFile(Path("other.mac")));
    EXPECT_EQ(host.status, Path("other.mac"));
    EXPECT_EQ(host.section, -1);
    // Stands for the highlight that a user's click has already moved. The failed load must take it
    // back to none, because other.mac belongs to no entry.
    host.section = 2;
    lstSectionList_Click(2);  // diags.txt is missing: the list still shows other.mac
    // The click first puts the bare file name into the status box; the failure text has to replace
    // it.
    EXPECT_EQ(host.status, " Function file not loaded: " + Path("diags.txt") + " -- the list still holds " +
                               Path("other.mac"));
    EXPECT_EQ(host.section, -1);
    host.section = 1;
    lstSectionList_Click(0);
    EXPECT_EQ(host.section, 0);
    // The same again with a listed file that has an entry: the failed load of entry 1 returns the
    // highlight to 0, and the list keeps the function of General.txt.
    host.section = 1;
    lstSectionList_Click(1);
    EXPECT_EQ(host.status, " Function file not loaded: " + Path("vuzudez.txt") + " -- the list still holds " +
                               Path("General.txt"));
    EXPECT_EQ(host.section, 0);
    EXPECT_EQ(host.list, std::vector<std::string>{Name("G")});
}

}  // namespace
}  // namespace trelwin::macrotest
