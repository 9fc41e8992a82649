/*
 * Drives the error log in a test program folder with a clock the tests can move, and checks the
 * exact columns, the choice of file name and what happens when the file cannot be written.
 */
#include "trelwin/link/error_log.h"

#include "trelwin/link/setup_test_support.h"

#include <gtest/gtest.h>

using namespace trelwin;

namespace {

class ErrorLogFile : public trelwin::setuptest::ProgramFolderTest {};

TEST_F(ErrorLogFile, TwoEntriesOfFourLines) {
    ErrorLog::LogError("Console test failed", 53, "File not found");
    // 12:34:56 plus 61 seconds is 12:35:57, so both minute and second change.
    clock_.advance(61);
    ErrorLog::LogError("Second", -2147467259, "Automation error");
    EXPECT_EQ(LogLines(), (std::vector<std::string>{
                              "03-07-2026    12:34:56      Console test failed",
                              "                            System Reports Error: 53",
                              "                            File not found",
                              "",
                              "03-07-2026    12:35:57      Second",
                              "                            System Reports Error: -2147467259",
                              "                            Automation error",
                              "",
                          }));
}

TEST_F(ErrorLogFile, NameIsKeptAndAnExistingSpellingIsUsed) {
    Write("VOKERROR.TXT", "old\r\n");
    EXPECT_EQ(ErrorLog::ErrorLogFileName(), folder_ + "/VOKERROR.TXT");
    // The second item starts at column 15, so the a is followed by 13 blanks.
    ErrorLog::AppendEntry({"a", "b"});
    EXPECT_EQ(Read("VOKERROR.TXT"), "old\r\na             b\r\n");
    // Kept for the run even when the folder changes.
    setenv("TRELWIN_HOME", "/nonexistent-folder", 1);
    EXPECT_EQ(ErrorLog::ErrorLogFileName(), folder_ + "/VOKERROR.TXT");
}

TEST_F(ErrorLogFile, NewLogTakesItsOwnName) {
    // Holds only if KeptName is empty at the start; a name kept from an earlier test would come
    // back instead.
    EXPECT_EQ(ErrorLog::ErrorLogFileName(), folder_ + "/VokError.txt");
}

TEST_F(ErrorLogFile, UnwritableLogLosesTheEntryQuietly) {
    // A directory under the log's name makes opening it for appending fail, and neither call below
    // may throw.
    std::filesystem::create_directory(Path("VokError.txt"));
    ErrorLog::LogError("lost", 6, "Overflow");
    ErrorLog::AppendDatedEntry({"lost too"});
    EXPECT_TRUE(std::filesystem::is_directory(Path("VokError.txt")));
}

}  // namespace
