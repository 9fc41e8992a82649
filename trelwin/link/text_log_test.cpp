/*
 * Pins the bytes TextLogFile leaves on disk and the way the LOG keyword names, opens and closes
 * the two program logs. Content checks close the stream and compare the whole file with the
 * expected text. The fixture's base_ is the default log folder, and tmp_ is where temporary names
 * and the missing-folder fallback lead. Tests of the keyword work on the global TextLogs, FastLog
 * and SystemSetup rather than on objects of their own.
 */
#include "trelwin/link/text_log.h"

#include "platform/runtime/error.h"
#include "trelwin/link/console_sink.h"
#include "trelwin/link/fast_log.h"
#include "trelwin/link/logs_test_support.h"
#include "trelwin/link/setup_file.h"
#include "trelwin/link/user_info.h"
#include "testing/comma_locale.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <utility>
#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace trelwin;
using trelwin::logstest::LogsFixture;
using trelwin::logstest::ReadAll;
using trelwin::logstest::WriteAll;

namespace {

class TextLogTest : public LogsFixture {};

TEST_F(TextLogTest, NewObjectIsClosedAndNamedInTheTemporaryFolder) {
    TextLogFile f;
    EXPECT_FALSE(f.FileIsOpen());
    EXPECT_EQ(fs::path(f.FileName()).parent_path(), fs::path(tmp_));
    // The ".TXT" is appended to a temporary name that already ends in ".tmp".
    EXPECT_TRUE(f.FileName().ends_with(".tmp.TXT")) << f.FileName();
    // Only a name is made up; the file appears with the first open.
    EXPECT_FALSE(fs::exists(f.FileName()));
}

TEST_F(TextLogTest, LinesTextsAndCrLf) {
    TextLogFile f;
    f.OpenFile(base_ + "/a.txt", false);
    f.WriteText("ab");
    // WriteText leaves the line open, so "cd" lands behind "ab"; the call without an argument then
    // adds an empty line.
    f.WriteTextLine("cd");
    f.WriteTextLine();
    f.CloseFile();
    EXPECT_EQ(ReadAll(base_ + "/a.txt"), "abcd\r\n\r\n");
}

TEST_F(TextLogTest, OpenAppendsOrEmpties) {
    WriteAll(base_ + "/a.txt", "old\r\n");
    TextLogFile f;
    f.OpenFile(base_ + "/a.txt", true);
    f.WriteTextLine("new");
    f.OpenFile(std::nullopt, true);  // reopening closes the stream first
    f.WriteTextLine("more");
    f.CloseFile();
    EXPECT_EQ(ReadAll(base_ + "/a.txt"), "old\r\nnew\r\nmore\r\n");
    // Without a name the object reopens its own file, and append false empties it before anything
    // is written.
    f.OpenFile(std::nullopt, false);
    f.CloseFile();
    EXPECT_EQ(ReadAll(base_ + "/a.txt"), "");
}

TEST_F(TextLogTest, AWriteToAClosedLogAppends) {
    WriteAll(base_ + "/a.txt", "kept\r\n");
    TextLogFile f;
    // Setting the name opens nothing. The write below finds no stream and opens the file for
    // appending, which keeps the line already there.
    f.FileName(base_ + "/a.txt");
    f.WriteTextLine("late");
    EXPECT_TRUE(f.FileIsOpen());
    f.CloseFile();
    // The second reopen appends as well. No items were written before, so the row starts without a
    // comma.
    f.WriteItems({1, 2});
    f.CloseFile();
    EXPECT_EQ(ReadAll(base_ + "/a.txt"), "kept\r\nlate\r\n1,2");
}

TEST_F(TextLogTest, WriteItemsRows) {
    // Each case runs on a new object, and expected is the whole content of the file afterwards.
    struct Case {
        const char* what;
        std::function<void(TextLogFile&)> write;
        std::string expected;
    } cases[] = {
        {"two calls make one row", [](TextLogFile& f) { f.WriteItems({1, 2}); f.WriteItems({3}); }, "1,2,3"},
        {"a line end starts a new row",
         [](TextLogFile& f) { f.WriteItems({1, 2}); f.WriteTextLine(""); f.WriteItems({3, 4}); }, "1,2\r\n3,4"},
        {"values as the program writes them",
         [](TextLogFile& f) { f.WriteItems({2.5, -7, "ab", true, 0.1f, 1e20}); }, "2.5,-7,ab,True,0.1,1E+20"},
        {"a text holding a line end moves the line",
         [](TextLogFile& f) { f.WriteItems({1}); f.WriteText("x\r\n"); f.WriteItems({2}); }, "1x\r\n2"},
        {"the items line survives a reopen (both on line 1)",
         [](TextLogFile& f) { f.WriteItems({1}); f.CloseFile(); f.OpenFile(std::nullopt, true); f.WriteItems({2}); },
         "1,2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TextLogFile f;
        // Append false empties what the previous case left in the same file.
        f.OpenFile(base_ + "/rows.csv", false);
        c.write(f);
        f.CloseFile();
        EXPECT_EQ(ReadAll(base_ + "/rows.csv"), c.expected);
    }
}

// A record file has the same bytes on a German desktop as on an English one.
TEST_F(TextLogTest, ARowHasTheSameBytesUnderADecimalCommaLocale) {
    testing_support::CommaLocale comma;
    // Stops the test when the locale did not take effect, as matching bytes would then prove
    // nothing.
    ASSERT_TRUE(comma.active()) << comma.kMissing;
    TextLogFile f;
    f.OpenFile(base_ + "/rows.csv", false);
    // Holds fractions in fixed and in exponent form. A decimal comma would change the bytes and
    // also split one value into two fields.
    f.WriteItems({2.5, -7, "ab", true, 0.1f, 1e20, 1234.5678, -2.5e-20});
    f.CloseFile();
    EXPECT_EQ(ReadAll(base_ + "/rows.csv"), "2.5,-7,ab,True,0.1,1E+20,1234.5678,-2.5E-20");
}

// A row written in one piece gives the bytes of the same row written item by
// item and then ended, whatever came before it and whatever follows.
TEST_F(TextLogTest, ARowInOneWriteHasTheBytesOfTheRowInPieces) {
    // The empty text must keep its place as a field: on a fresh file the row reads "01-01-2026,
    // 5.25,250,1.5,,True".
    const std::vector<LogItem> row = {"01-01-2026", " 5.25", 250, 1.5f, "", true};
    // The starts differ in whether the row needs a leading comma: after the open row 7,8 it does,
    // while after an ended row or the plain "x" it does not, since WriteText marks no items.
    const std::vector<std::pair<const char*, std::function<void(TextLogFile&)>>> before = {
        {"a fresh file", [](TextLogFile&) {}},
        {"a row left open", [](TextLogFile& f) { f.WriteItems({7, 8}); }},
        {"an ended row", [](TextLogFile& f) { f.WriteItems({7}); f.WriteTextLine(); }},
        {"a plain text", [](TextLogFile& f) { f.WriteText("x"); }},
    };
    for (const auto& [what, start] : before) {
        SCOPED_TRACE(what);
        TextLogFile pieces, whole;
        pieces.OpenFile(base_ + "/pieces.csv", false);
        whole.OpenFile(base_ + "/whole.csv", false);
        start(pieces);
        start(whole);
        // One item per call, so the commas come from the line bookkeeping and not from the joining
        // inside a single call.
        for (const LogItem& item : row) pieces.WriteItems({item});
        pieces.WriteTextLine();
        whole.WriteItemsLine(row);
        // Equal line numbers alone do not show that the item marker agrees. The 9 written next
        // does: a marker left on the new line would turn it into ",9".
        EXPECT_EQ(whole.Line(), pieces.Line());
        // What follows the row starts a row of its own in both.
        pieces.WriteItems({9});
        whole.WriteItems({9});
        pieces.CloseFile();
        whole.CloseFile();
        EXPECT_EQ(ReadAll(base_ + "/whole.csv"), ReadAll(base_ + "/pieces.csv"));
    }
}

TEST_F(TextLogTest, DeleteFileRemovesReadOnlyFilesToo) {
    TextLogFile f;
    f.OpenFile(base_ + "/ro.txt", false);
    f.WriteTextLine("x");
    ::chmod((base_ + "/ro.txt").c_str(), 0444);
    // The stream is still open here, so this also covers the closing that DeleteFile does first.
    f.DeleteFile();
    EXPECT_FALSE(f.FileIsOpen());
    EXPECT_FALSE(fs::exists(base_ + "/ro.txt"));
    f.DeleteFile();  // nothing to delete: no error
}

TEST_F(TextLogTest, OpeningWhereNothingCanBeWrittenRaisesAnError) {
    TextLogFile f;
    // The parent folder is missing, and opening creates files but no folders.
    EXPECT_ANY_THROW(f.OpenFile(base_ + "/no/such/folder/x.txt", false));
    // The error is raised before the stream is stored, so the object stays closed.
    EXPECT_FALSE(f.FileIsOpen());
}

TEST_F(TextLogTest, StartupLogsAreNamedButNotOpened) {
    CreateStartupLogs(base_);
    EXPECT_EQ(TextLogs.SessionLog->FileName(), base_ + "/JXTLOG.TXT");
    EXPECT_EQ(TextLogs.DataLog->FileName(), base_ + "/OSTREL.CSV");
    EXPECT_FALSE(TextLogs.SessionLog->FileIsOpen());
    EXPECT_FALSE(fs::exists(base_ + "/JXTLOG.TXT"));
}

// ---- the LOG keyword ----

TEST_F(TextLogTest, LogNameTable) {
    // SetLogging raises the name to upper case, so the subfolder must be SUB to match. "Logs" is
    // mixed on purpose: "/logs" and "\LOGS" must both find it.
    fs::create_directories(base_ + "/SUB");
    fs::create_directories(base_ + "/Logs");
    struct Case {
        std::string words;
        std::string folder;  // where both logs and the fast-log base go
        std::string name;
    } cases[] = {
        {"ON", base_, "RBXLOG"},
        {" ON ", base_, "RBXLOG"},
        {"ONCE", base_, "RBXLOG"},
        {"on run7", base_, "RUN7"},
        {"ON RUN7.TXT", base_, "RUN7.TXT"},
        {"ON SUB\\RUN7", base_, "SUB/RUN7"},
        {"ON C:" + base_ + "/logs/RUN7", base_ + "/Logs", "RUN7"},       // drive path, folder of any case
        {"ON " + base_ + "\\LOGS\\RUN8", base_ + "/Logs", "RUN8"},        // rooted path
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words);
        // From the second case on, the logs of the case before are still open, so this also checks
        // that LOG ON can follow LOG ON without an OFF.
        SetLogging(c.words);
        EXPECT_TRUE(TextLogs.LogEnabled);
        ASSERT_TRUE(TextLogs.SessionLog && TextLogs.DataLog);
        EXPECT_EQ(TextLogs.SessionLog->FileName(), c.folder + "/" + c.name + ".LOG");
        EXPECT_EQ(TextLogs.DataLog->FileName(), c.folder + "/" + c.name + ".CSV");
        EXPECT_TRUE(TextLogs.SessionLog->FileIsOpen());
        EXPECT_TRUE(TextLogs.DataLog->FileIsOpen());
        EXPECT_TRUE(fs::exists(c.folder + "/" + c.name + ".LOG"));
        std::string folder = c.folder;
        if (c.name.starts_with("SUB/")) folder = base_;
        EXPECT_EQ(FastLog.FastLogFile, folder + "/Runx");
    }
    // Empty output means that no case fell back to the temporary folder, which would have printed
    // a notice.
    EXPECT_EQ(Console().Text(), "");
}

TEST_F(TextLogTest, OffAndBareLogCloseBothLogs) {
    for (const std::string words : {"", "OFF", "  ", "O"}) {
        SCOPED_TRACE(words);
        // Logging is switched on first in every round, so that the closing has open files to act
        // on.
        SetLogging("ON");
        SetLogging(words);
        EXPECT_FALSE(TextLogs.LogEnabled);
        EXPECT_FALSE(TextLogs.SessionLog->FileIsOpen());
        EXPECT_FALSE(TextLogs.DataLog->FileIsOpen());
    }
}

TEST_F(TextLogTest, MissingFolderFallsBackToTheTemporaryFolder) {
    // The drive letter is dropped, so the folder looked for is /MISSING. Only the folder is
    // replaced; the name RUN7 is kept.
    SetLogging("ON C:\\MISSING\\RUN7");
    EXPECT_EQ(TextLogs.SessionLog->FileName(), tmp_ + "/RUN7.LOG");
    EXPECT_EQ(TextLogs.DataLog->FileName(), tmp_ + "/RUN7.CSV");
    EXPECT_TRUE(fs::exists(tmp_ + "/RUN7.LOG"));
    EXPECT_EQ(Console().Text(), "Log file folder [/MISSING] does not exist.\r\nLog file folder [" + tmp_ +
                                    "] will be used instead.\r\n");
    EXPECT_EQ(FastLog.FastLogFile, tmp_ + "/Runx");
}

TEST_F(TextLogTest, LogOnAppendsUnlessNoAppend) {
    SetLogging("ON RUN7");
    TextLogs.SessionLog->WriteTextLine("one");
    // The row gets no line end, and the second LOG ON writes nothing by itself, so the data file
    // holds just "1" at the end.
    TextLogs.DataLog->WriteItems({1});
    SetLogging("OFF");
    SetLogging("ON RUN7");
    TextLogs.SessionLog->WriteTextLine("two");
    SetLogging("OFF");
    EXPECT_EQ(ReadAll(base_ + "/RUN7.LOG"), "one\r\ntwo\r\n");
    EXPECT_EQ(ReadAll(base_ + "/RUN7.CSV"), "1");

    ::trelwin::SystemSetup.NoAppend = true;
    // Both files are emptied on opening, even the data log, to which nothing is written this time.
    SetLogging("ON RUN7");
    TextLogs.SessionLog->WriteTextLine("three");
    SetLogging("OFF");
    EXPECT_EQ(ReadAll(base_ + "/RUN7.LOG"), "three\r\n");
    EXPECT_EQ(ReadAll(base_ + "/RUN7.CSV"), "");
}

// NoAppend counts only when LOG ON opens the files. A write to a closed log always opens it for
// appending, so "logged" is still there after "late".
TEST_F(TextLogTest, AWriteAfterLogOffAppendsEvenWithNoAppend) {
    ::trelwin::SystemSetup.NoAppend = true;
    SetLogging("ON RUN7");
    TextLogs.SessionLog->WriteTextLine("logged");
    SetLogging("OFF");
    TextLogs.SessionLog->WriteTextLine("late");  // a routine that does not look at LogEnabled
    TextLogs.SessionLog->CloseFile();
    EXPECT_EQ(ReadAll(base_ + "/RUN7.LOG"), "logged\r\nlate\r\n");
}

TEST_F(TextLogTest, SessionLogLineMirrorsOnlyWhileLoggingIsOn) {
    SetLogging("ON RUN7");
    SessionLogLine("a");
    SetLogging("OFF");
    // Unlike a direct write to the log object, this checks the switch first and so does not reopen
    // the file.
    SessionLogLine("b");
    EXPECT_EQ(ReadAll(base_ + "/RUN7.LOG"), "a\r\n");
}

// A full disk (the logs lead to /dev/full): a write that does not reach the
// file raises "Disk full" instead of passing as logged.
TEST_F(TextLogTest, AWriteOnAFullDiskIsDiskFull) {
    ASSERT_TRUE(fs::exists("/dev/full"));
    fs::create_symlink("/dev/full", base_ + "/RUN7.LOG");
    fs::create_symlink("/dev/full", base_ + "/RUN7.CSV");
    // Opening through the links succeeds, since /dev/full refuses only the writes. The error
    // therefore has to come from the write calls below.
    SetLogging("ON RUN7");
    const std::pair<const char*, std::function<void()>> writes[] = {
        {"a mirrored console line", [] { SessionLogLine("a"); }},
        {"a session text", [] { TextLogs.SessionLog->WriteText("a"); }},
        {"a data row", [] { TextLogs.DataLog->WriteItems({1, 2.5}); }},
    };
    for (const auto& [what, write] : writes) {
        SCOPED_TRACE(what);
        try {
            write();
            // Reached only when nothing was thrown; an exception of another type is not caught
            // here and fails the test too.
            ADD_FAILURE() << "the write passed";
        } catch (const rt::RuntimeError& e) {
            EXPECT_EQ(e.number(), rt::err::DiskFull);
        }
    }
}

TEST_F(TextLogTest, LogOnCreatesMissingLogObjects) {
    // The reset leaves both pointers null, so OFF has to create the objects before it can close
    // them.
    TextLogs.reset();
    SetLogging("OFF");
    EXPECT_TRUE(TextLogs.SessionLog && TextLogs.DataLog);
    EXPECT_FALSE(TextLogs.LogEnabled);
}

}  // namespace
