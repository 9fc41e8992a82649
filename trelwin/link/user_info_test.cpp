/*
 * Checks the reading of the user settings from file to tables. A test writes UserInfo.txt into the
 * fixture's program folder, or leaves it out, calls ReadUserInfo and compares the global tables
 * and the lines of the error log. Covered are the defaults, the keywords, the flag words and both
 * outcomes of a bad line: the reading stops there, or only that line is passed over.
 */
#include "trelwin/link/user_info.h"

#include "trelwin/link/setup_test_support.h"

#include <gtest/gtest.h>

using namespace trelwin;
using trelwin::setuptest::DatedLine;

namespace {

class UserInfoFile : public trelwin::setuptest::ProgramFolderTest {};

TEST_F(UserInfoFile, MissingFileSetsTheDefaults) {
    // The starting values differ from the defaults, so the checks show that the call itself sets
    // them. UnitIndex has no default there and must still be 7.
    SystemSetup.BasePath = "/ELSEWHERE/";
    UserInfo.BaseFile = "X";
    UserInfo.FilePerQVS = UserInfo.FilePerPoint = UserInfo.ThermRateOne = true;
    UserInfo.UnitIndex = 7;
    ReadUserInfo();
    EXPECT_EQ(SystemSetup.BasePath, folder_ + "/");
    EXPECT_EQ(UserInfo.BaseFile, "Ostrel");
    EXPECT_FALSE(UserInfo.FilePerQVS);
    EXPECT_FALSE(UserInfo.FilePerPoint);
    EXPECT_FALSE(UserInfo.ThermRateOne);
    EXPECT_EQ(UserInfo.UnitIndex, 7);
    EXPECT_EQ(LogLines(),
              std::vector<std::string>{DatedLine({" UserInfo.txt file was not found.  Default values used. "})});
}

TEST_F(UserInfoFile, ReadsEveryKeyword) {
    // END stands in the middle on purpose: the set-ups after it must still be read. The keywords
    // and values in small letters show that case does not matter.
    Write("UserInfo.txt",
          "' settings\r\n"
          "basepath c:\\my\\data\r\n"
          "BASEFILE run7\r\n"
          "UNIT-INDEX 3\r\n"
          "END\r\n"
          "SETUP-NAME 1 my setup\r\n"
          "RATE-INDEX 1 4\r\n"
          "DATA-TIME 1 2.5\r\n"
          "DATA-POINTS 1 100000\r\n"
          "DO-TEMP 2 1\r\n"
          "DO-TEMP 3 YES\r\n"
          "INTERNAL-SPEED GEN-1\r\nLOGFILE a\r\nDATAFILE b\r\n"
          "Nonsense 1 2\r\n"
          "FILE-PER-POINT TRUE\r\n");
    // Starts as true, so the false expected below can only come from the line "DO-TEMP 3 YES", as
    // only the number 1 switches it on.
    UserInfo.SetupDoTemp[3] = true;
    ReadUserInfo();
    // The drive letter is dropped, the backslashes are turned and a closing slash is added.
    EXPECT_EQ(SystemSetup.BasePath, "/MY/DATA/");
    EXPECT_EQ(UserInfo.BaseFile, "RUN7");
    EXPECT_EQ(UserInfo.UnitIndex, 3);
    EXPECT_EQ(UserInfo.SetupName[1], "MY");
    EXPECT_EQ(UserInfo.SetupRateIndex[1], 4);
    EXPECT_FLOAT_EQ(UserInfo.SetupDataTime[1], 2.5f);
    EXPECT_EQ(UserInfo.SetupDataPoints[1], 100000);
    EXPECT_TRUE(UserInfo.SetupDoTemp[2]);
    EXPECT_FALSE(UserInfo.SetupDoTemp[3]);
    EXPECT_TRUE(UserInfo.FilePerPoint);
    // Date at 1, time at 15, text at 29, the line at 57.
    EXPECT_EQ(LogLines(), std::vector<std::string>{
                              "03-07-2026    12:34:56       Error in UserInfo.txt :    Nonsense 1 2"});
}

TEST_F(UserInfoFile, FlagWords) {
    struct Case {
        std::string line;
        bool qvs, point, therm;
    };
    // The FILE flags need the exact word TRUE, while THERM-RATE is set by anything but BEST. No
    // reset is needed between cases, as ReadUserInfo clears all three flags first.
    const std::vector<Case> cases = {
        {"FILE-PER-QVS TRUE", true, false, false},  {"FILE-PER-QVS FALSE", false, false, false},
        {"FILE-PER-QVS", false, false, false},      {"FILE-PER-QVS YES", false, false, false},
        {"file-per-point true", false, true, false}, {"THERM-RATE ONE", false, false, true},
        {"THERM-RATE FAST", false, false, true},    {"THERM-RATE", false, false, true},
        {"THERM-RATE BEST", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Write("UserInfo.txt", c.line + "\r\n");
        ReadUserInfo();
        EXPECT_EQ(UserInfo.FilePerQVS, c.qvs);
        EXPECT_EQ(UserInfo.FilePerPoint, c.point);
        EXPECT_EQ(UserInfo.ThermRateOne, c.therm);
    }
}

TEST_F(UserInfoFile, BadLineStopsTheReadingAndSaysWhy) {
    struct Case {
        std::string line;
        std::string text;
    };
    // Index 5 is one past the last set-up, 99999 does not fit the 16-bit unit index, and BASEPATH
    // without a folder fails in FolderText.
    const std::vector<Case> cases = {
        {"SETUP-NAME 5 X", " Error in UserInfo.txt -- Subscript out of range. Reading stopped at : "},
        {"RATE-INDEX -1 2", " Error in UserInfo.txt -- Subscript out of range. Reading stopped at : "},
        {"UNIT-INDEX 99999", " Error in UserInfo.txt -- Overflow. Reading stopped at : "},
        {"BASEPATH", " Error in UserInfo.txt -- Invalid procedure call or argument. Reading stopped at : "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // The log is appended to, so it is removed for each case to hold that case's line alone.
        std::filesystem::remove(Path("VokError.txt"));
        // The bad line stands between two base names: FIRST shows that earlier settings stay, and
        // the missing SECOND that nothing after the bad line is read.
        Write("UserInfo.txt", "BASEFILE FIRST\r\n" + c.line + "\r\nBASEFILE SECOND\r\n");
        ReadUserInfo();
        EXPECT_EQ(UserInfo.BaseFile, "FIRST");
        EXPECT_EQ(LogLines(), std::vector<std::string>{DatedLine({c.text, c.line})});
    }
}

TEST_F(UserInfoFile, BaseFileThatIsNoFileNameIsRefused) {
    // A path is not a single file name, so the default set before the reading stays, and the log
    // shows the line as written.
    Write("UserInfo.txt", "BASEFILE ..\\..\\etc\r\n");
    ReadUserInfo();
    EXPECT_EQ(UserInfo.BaseFile, "Ostrel");
    EXPECT_EQ(LogLines(), std::vector<std::string>{DatedLine(
                              {" Error in UserInfo.txt -- not a file name, ignored : ", "BASEFILE ..\\..\\etc"})});
}

}  // namespace
