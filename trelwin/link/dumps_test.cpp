/*
 * Checks the reply line and the dumps against a console kept in memory and a session log in a
 * scratch folder. The fixture puts the shared state into a known condition before each test, with
 * the echo on and the last command marked as sent. LoadReply plants a packet as the last reply,
 * and the tests then check what PrintBuffer, HexDmp or HexDmp2 left on the console, in the log or
 * in a stream.
 */
#include "trelwin/link/dumps.h"

#include "trelwin/link/console_sink.h"
#include "trelwin/link/console_flags.h"
#include "trelwin/link/defaults.h"
#include "trelwin/link/replies.h"
#include "trelwin/link/routing.h"
#include "trelwin/link/text_log.h"
#include "testing/scratch_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

namespace trelwin {
namespace {

class DumpsTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetConsole(&console);
        Replies.reset();
        Routing.reset();
        Routing.TcpSent = true;  // the reply shown is the last command's
        Defaults.reset();
        ConsoleFlags.reset();
        // Set after the reset, which would otherwise undo it; without the echo nothing reaches the
        // console.
        Defaults.ConsoleEcho = true;
        TextLogs.reset();
        TextLogs.SessionLog = std::make_shared<TextLogFile>();
        logPath = scratch / "session.log";
        TextLogs.SessionLog->FileName(logPath);
    }
    void TearDown() override {
        Routing.reset();
        TextLogs.reset();
        Defaults.reset();
        ConsoleFlags.reset();
        // The console is a member of the fixture, so the global pointer must let go of it before
        // the fixture is destroyed.
        SetConsole(nullptr);
    }
    // The session log's lines so far.
    std::vector<std::string> Log() {
        // Closed first so that the lines written so far can be read back from the file. A log that
        // was never created gives an empty list.
        if (TextLogs.SessionLog) TextLogs.SessionLog->CloseFile();
        std::ifstream in(logPath, std::ios::binary);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(line);
        }
        return lines;
    }
    void LoadReply(const std::string& bytes) {
        std::copy(bytes.begin(), bytes.end(), Replies.PacketBuffer.begin());
        SetResponseFromBuffer(static_cast<int>(bytes.size()));
    }
    MemoryConsole console;
    testsupport::ScratchDir scratch;
    std::string logPath;
};

TEST_F(DumpsTest, PrintBufferLines) {
    struct Case {
        std::string packet;
        std::string line;
    };
    // Byte 1 picks the wording and byte 0 is the number quoted for an error, so 0x23 reads as 35.
    // In the 19-byte packet 11 bytes follow the first 8 and the closing NUL goes; the 20-byte one
    // ends in two NULs and keeps one.
    const std::vector<Case> cases = {
        {std::string("\0\4\0\x08\0\0\0\0", 8), "Command Complete : "},
        {std::string("\x23\x80\0\x08\0\0\0\0", 8), "Error in previous command - command type  35 : "},
        {std::string("\x07\x80\0\x08\0\0\0\0", 8), "Error in previous command - command type  7 : "},
        {std::string("\0\x0A\0\x13\0\0\0\0TEXT REPLY\0", 19), "TEXT REPLY"},
        {std::string("\0\x0A\0\x14\0\0\0\0TEXT REPLY\0\0", 20), std::string("TEXT REPLY\0", 11)},
        {std::string("\0\x0A\0\x08\0\0\0\0", 8), ""},
    };
    for (const auto& c : cases) {
        console.SetText("");
        LoadReply(c.packet);
        PrintBuffer();
        EXPECT_EQ(console.Text(), c.line + "\r\n");
    }
}

TEST_F(DumpsTest, PrintBufferAfterACommandNotSentSaysSo) {
    // A reply of type 4 with the text OLD!, which would print as a completed command if the sent
    // flags were not looked at first.
    LoadReply(std::string("\x0B\x04\x00\x0C\x00\x00\x00\x00", 8) + "OLD!");
    Routing.TcpSent = Routing.GpibSent = false;
    PrintBuffer();
    EXPECT_EQ(console.Text(), " PRINTBUFFER : the last command was not sent, there is no reply to show\r\n");
}

TEST_F(DumpsTest, PrintBufferLogsAndDumpsWhenAsked) {
    TextLogs.LogEnabled = true;
    ConsoleFlags.ShowBuffer = true;
    EXPECT_TRUE(ShowBufferOn());
    LoadReply(std::string("\0\4\0\x0A\0\0\0\0OK", 10));
    PrintBuffer();
    const std::vector<std::string> log = Log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0], "Command Complete : OK");
    EXPECT_EQ(log[1], "");
    // Ten bytes fill 30 of the 48 hexadecimal columns, hence 18 blanks and then the 2 that divide
    // the parts.
    EXPECT_EQ(log[2], "00 04 00 0A 00 00 00 00 4F 4B " + std::string(18 + 2, ' ') + "........OK" + std::string(6, ' '));
}

TEST_F(DumpsTest, GoldenHexDump) {
    std::string bytes;
    for (int i = 0; i < 17; ++i) bytes += static_cast<char>(i == 0 ? 10 : i == 1 ? 255 : i == 2 ? 127 : 'A' + i);
    HexDmp(bytes, 17);
    // The literal is split after the 7F escape because a hex escape would otherwise swallow the D,
    // E and F that follow.
    const std::string expected =
        std::string("\r\n") +
        "0A FF 7F 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50   ..\x7F" "DEFGHIJKLMNOP\r\n"
        "51" + std::string(48, ' ') + "Q" + std::string(15, ' ') + "\r\n";
    EXPECT_EQ(console.Text(), expected);
    std::istringstream lines(console.Text());
    std::string line;
    std::getline(lines, line);
    std::getline(lines, line);
    EXPECT_EQ(line.size(), 66u + 1u);  // 66 characters and the CR
}

TEST_F(DumpsTest, SixteenBytesIsOneLineAndZeroIsOnlyTheEmptyLine) {
    HexDmp(std::string(16, 'Z'), 16);
    EXPECT_EQ(console.Text(), "\r\n" + std::string("5A ") + "5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A   " +
                                  std::string(16, 'Z') + "\r\n");
    console.SetText("");
    HexDmp("abc", 0);
    EXPECT_EQ(console.Text(), "\r\n");
    console.SetText("");
    HexDmp("ab", 80);  // a count past the text never reads past it
    // The empty line's CR LF is 2 characters; the one dump line is 66 plus its own CR LF.
    EXPECT_EQ(console.Text().size(), 2u + 68u);
}

TEST_F(DumpsTest, SwitchesOffMeanNoLogAndNoDump) {
    LoadReply(std::string("\0\4\0\x0A\0\0\0\0OK", 10));
    PrintBuffer();  // logging and SHOWBUFFER off: one console line, nothing logged
    EXPECT_EQ(console.Text(), "Command Complete : OK\r\n");
    EXPECT_TRUE(Log().empty());
    Defaults.ConsoleEcho = false;
    console.SetText("");
    PrintBuffer();
    EXPECT_EQ(console.Text(), "");
}

TEST_F(DumpsTest, HexDmp2WritesTheFileWithCrLf) {
    Defaults.ConsoleEcho = false;
    // Logging is on, so an empty log shows that HexDmp2 itself leaves it alone.
    TextLogs.LogEnabled = true;
    std::ostringstream file;
    HexDmp2(std::string("\0\x80", 2), 2, file);
    EXPECT_EQ(file.str(), "\r\n00 80 " + std::string(42, ' ') + "  .." + std::string(14, ' ') + "\r\n");
    EXPECT_EQ(console.Text(), "");
    EXPECT_TRUE(Log().empty());
}

}  // namespace
}  // namespace trelwin
