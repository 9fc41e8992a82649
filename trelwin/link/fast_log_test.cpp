#include "trelwin/link/fast_log.h"

#include "platform/runtime/error.h"
#include "platform/system/clock.h"
#include "platform/system/files.h"
#include "trelwin/link/log_context.h"
#include "trelwin/link/logs_test_support.h"
#include "trelwin/link/wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <utility>
#include <thread>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <dirent.h>
#include <dlfcn.h>

// Every folder listing of this test program is counted: opendir is taken here
// and handed on to the system's.
namespace {
std::atomic<int> g_folderListings{0};
}  // namespace

extern "C" DIR* opendir(const char* name) {
    using Opendir = DIR* (*)(const char*);
    static const auto next = reinterpret_cast<Opendir>(::dlsym(RTLD_NEXT, "opendir"));
    ++g_folderListings;
    return next(name);
}

namespace fs = std::filesystem;
using namespace trelwin;
using trelwin::logstest::LogsFixture;
using trelwin::logstest::ReadAll;
using trelwin::logstest::WriteAll;

namespace {

class FastLogTest : public LogsFixture {
protected:
    void SetUp() override {
        LogsFixture::SetUp();
        FastLog.FastLogFile = base_ + "/Runx";
    }
    // A stand-in playback program that writes its arguments, one a line.
    std::string MakePlayback() {
        const std::string script = tmp_ + "/playback";
        WriteAll(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" + tmp_ +
                             "/args.tmp\"\nmv \"" + tmp_ + "/args.tmp\" \"" + tmp_ + "/args.txt\"\n");
        ::chmod(script.c_str(), 0755);
        FastLogConfig.PlaybackProgram = script;
        return script;
    }
    // What the playback program was started with (waits at most 10 s for it).
    std::string PlaybackArgs() {
        const std::string path = tmp_ + "/args.txt";
        for (int i = 0; i < 1000 && !fs::exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::string got = ReadAll(path);
        fs::remove(path);
        return got;
    }
};

TEST_F(FastLogTest, ARecordFieldByField) {
    sys::DrivenClock clk(13 * 3600 + 4 * 60 + 5, 2026, 3, 9);
    sys::ScopedClock scoped(clk);
    UserInfo.UnitIndex = -2;
    for (std::size_t i = 0; i < Replies.PacketBuffer.size(); ++i) Replies.PacketBuffer[i] = static_cast<uint8_t>(i * 7);
    ASSERT_TRUE(OpenFastLogFile());
    WriteFastLogRecord(1, 0x0102030405060708LL);
    EXPECT_EQ(FastLog.FastLogRecordCount, 1);
    CloseFastLogFile();

    const std::string bytes = ReadAll(base_ + "/Runx0");
    ASSERT_EQ(bytes.size(), 8223u);
    const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
    EXPECT_EQ(b[0], 1);
    EXPECT_EQ(b[1], 0);
    EXPECT_EQ(bytes.substr(2, 10), "03-09-2026");
    EXPECT_EQ(bytes.substr(12, 8), "13:04:05");
    const uint8_t counter[8] = {8, 7, 6, 5, 4, 3, 2, 1};
    EXPECT_EQ(std::memcmp(b + 20, counter, 8), 0);
    EXPECT_EQ(b[28], 0xFE);
    EXPECT_EQ(b[29], 0xFF);
    EXPECT_EQ(std::memcmp(b + 30, Replies.PacketBuffer.data(), 8193), 0);

    FastLogRecord r = DecodeFastLogRecord(b);
    EXPECT_EQ(r.Flag, 1);
    EXPECT_EQ(r.Date, "03-09-2026");
    EXPECT_EQ(r.Time, "13:04:05");
    EXPECT_EQ(r.Counter, 0x0102030405060708LL);
    EXPECT_EQ(r.Unit, -2);
    EXPECT_EQ(EncodeFastLogRecord(r), std::vector<uint8_t>(b, b + 8223));
}

TEST_F(FastLogTest, RecordsFollowEachOtherAndReadBack) {
    ASSERT_TRUE(OpenFastLogFile());
    for (int16_t i = 1; i <= 3; ++i) {
        Replies.PacketBuffer[0] = static_cast<uint8_t>(i);
        WriteFastLogRecord(i, i * 100);
    }
    WriteFastLogRecord(0, 999);  // flag 0: nothing written, nothing counted
    EXPECT_EQ(FastLog.FastLogRecordCount, 3);
    CloseFastLogFile();
    EXPECT_EQ(fs::file_size(base_ + "/Runx0"), 3 * 8223u);

    std::FILE* f = std::fopen((base_ + "/Runx0").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    FastLogRecord r;
    for (int16_t i = 1; i <= 3; ++i) {
        ASSERT_TRUE(ReadFastLogRecord(f, r));
        EXPECT_EQ(r.Flag, i);
        EXPECT_EQ(r.Counter, i * 100);
        EXPECT_EQ(r.Packet[0], i);
    }
    EXPECT_FALSE(ReadFastLogRecord(f, r));
    std::fclose(f);
}

// The packet buffer as the records find it: a short packet with zeros after
// it, bytes left behind by an earlier longer reply (anywhere up to the last
// byte), and a buffer that changes under a gathering of records. Every record
// on disk is the whole buffer as it was, byte for byte.
TEST_F(FastLogTest, EveryRecordOnDiskHoldsTheWholePacketBufferAsItWas) {
    struct Fill {
        std::size_t at;
        std::size_t size;
    };
    const std::vector<std::vector<Fill>> cases = {
        {{0, 280}},                      // a data packet, zeros after it
        {{0, 280}, {8192, 1}},           // the buffer's last byte left behind
        {{0, 280}, {511, 1}},            // one byte before a 512-byte boundary
        {{0, 280}, {512, 1}},            // one byte after it
        {{0, 280}, {1000, 3000}},        // a longer reply left behind
        {{0, 8193}},                     // no zero anywhere
        {},                              // all zero
        {{0, 280}, {7000, 2}},           // left behind, then cleared below
    };
    sys::DrivenClock clk(23 * 3600 + 59 * 60 + 58, 2026, 12, 31);
    sys::ScopedClock scoped(clk);
    ASSERT_TRUE(OpenFastLogFile());
    std::vector<std::vector<uint8_t>> expected;
    int serial = 0;
    // Twice round, with records going into a gathering already holding others.
    for (int round = 0; round < 2; ++round) {
        for (std::size_t c = 0; c < cases.size(); ++c) {
            Replies.PacketBuffer.fill(0);
            for (const Fill& f : cases[c])
                for (std::size_t i = f.at; i < f.at + f.size; ++i)
                    Replies.PacketBuffer[i] = static_cast<uint8_t>(i * 13 + static_cast<std::size_t>(serial) + 1);
            ++serial;
            FastLogRecord r;
            r.Flag = 1;
            r.Counter = serial;
            r.Unit = LogUnitIndex();
            std::memcpy(r.Packet.data(), Replies.PacketBuffer.data(), kFastLogPacketSize);
            const std::tm now = sys::clock().localTime();
            char date[16], time[16];
            std::strftime(date, sizeof date, "%m-%d-%Y", &now);
            std::strftime(time, sizeof time, "%H:%M:%S", &now);
            r.Date = date;
            r.Time = time;
            WriteFastLogRecord(1, serial);
            expected.push_back(EncodeFastLogRecord(r));
        }
    }
    CloseFastLogFile();
    const std::string bytes = ReadAll(base_ + "/Runx0");
    ASSERT_EQ(bytes.size(), expected.size() * kFastLogRecordSize);
    for (std::size_t k = 0; k < expected.size(); ++k)
        EXPECT_EQ(std::memcmp(bytes.data() + k * kFastLogRecordSize, expected[k].data(), kFastLogRecordSize), 0)
            << "record " << k;
}

namespace {
// The write system calls this process has made (the kernel's own count).
long WriteCalls() {
    std::FILE* f = std::fopen("/proc/self/io", "r");
    if (!f) return -1;
    char line[128];
    long n = -1;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "syscw: %ld", &n) == 1) break;
    std::fclose(f);
    return n;
}
}  // namespace

// A stream of packets is logged at the rate it comes: the records of a burst
// reach the file together, in a few writes, not one or more per record.
TEST_F(FastLogTest, ABurstOfRecordsReachesTheFileInFewWrites) {
    ASSERT_TRUE(OpenFastLogFile());
    const long before = WriteCalls();
    ASSERT_GE(before, 0);
    constexpr int kRecords = 200;
    for (int i = 0; i < kRecords; ++i) WriteFastLogRecord(1, i);
    FlushFastLog();
    const long calls = WriteCalls() - before;
    // A reader of the open file finds them all.
    EXPECT_EQ(fs::file_size(base_ + "/Runx0"), kRecords * 8223u);
    EXPECT_EQ(FastLog.FastLogRecordCount, kRecords);
    EXPECT_GE(calls, 1);
    EXPECT_LE(calls, kRecords / 16);
}

// The reader of a stream that pauses (its wait is about to sleep) leaves no
// record behind in the program: a reader of the open file, or a crash while
// the unit is quiet, sees every record so far.
TEST_F(FastLogTest, GatheredRecordsReachTheFileWhenTheReaderSleeps) {
    int quiet[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, quiet), 0);
    ASSERT_TRUE(OpenFastLogFile());
    for (int i = 0; i < 3; ++i) WriteFastLogRecord(1, i);
    SleepOnSocket(quiet[0], 5, 1, true);
    EXPECT_EQ(fs::file_size(base_ + "/Runx0"), 3 * 8223u);
    EXPECT_EQ(FastLog.FastLogRecordCount, 3);
    ::close(quiet[0]);
    ::close(quiet[1]);
}

// Records gathered when the disk is full: the wait that writes them cannot
// raise (it is no writer), so the next write does, and the records that did
// not reach the file are not counted.
TEST_F(FastLogTest, AWriteThatFailedAtAnIdlePointIsRaisedByTheNextWrite) {
    ASSERT_TRUE(fs::exists("/dev/full"));
    fs::create_symlink("/dev/full", base_ + "/Runx0");
    int quiet[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, quiet), 0);
    ASSERT_TRUE(OpenFastLogFile());
    WriteFastLogRecord(1, 1);
    WriteFastLogRecord(1, 2);
    EXPECT_NO_THROW(SleepOnSocket(quiet[0], 5, 1, true));
    EXPECT_EQ(FastLog.FastLogRecordCount, 0);
    try {
        WriteFastLogRecord(1, 3);
        ADD_FAILURE() << "the write passed";
    } catch (const rt::RuntimeError& e) {
        EXPECT_EQ(e.number(), rt::err::DiskFull);
    }
    EXPECT_EQ(FastLog.FastLogRecordCount, 0);
    ::close(quiet[0]);
    ::close(quiet[1]);
}

TEST_F(FastLogTest, WritingWithoutAnOpenFileIsAnError) {
    EXPECT_ANY_THROW(WriteFastLogRecord(1, 0));
    EXPECT_EQ(FastLog.FastLogRecordCount, 0);
}

// A full disk (the file leads to /dev/full): a record that does not reach the
// file raises "Disk full", at the latest when the records are flushed, and is
// not counted.
TEST_F(FastLogTest, ARecordOnAFullDiskIsDiskFullAndNotCounted) {
    ASSERT_TRUE(fs::exists("/dev/full"));
    fs::create_symlink("/dev/full", base_ + "/Runx0");
    ASSERT_TRUE(OpenFastLogFile());
    ASSERT_EQ(FastLog.FastLogOpenPath, base_ + "/Runx0");
    const uint8_t record[30] = {};
    const std::pair<const char*, std::function<void()>> writes[] = {
        {"a packet record", [] {
             WriteFastLogRecord(1, 0);
             FlushFastLog();
         }},
        {"a caller's own record", [&] { AppendFastLogBytes(record, sizeof record); }},
    };
    for (const auto& [what, write] : writes) {
        SCOPED_TRACE(what);
        try {
            write();
            ADD_FAILURE() << "the write passed";
        } catch (const rt::RuntimeError& e) {
            EXPECT_EQ(e.number(), rt::err::DiskFull);
        }
    }
    EXPECT_EQ(FastLog.FastLogRecordCount, 0);
}

TEST_F(FastLogTest, RollHandsTheFileOverAndOpensTheNext) {
    MakePlayback();
    ASSERT_TRUE(OpenFastLogFile());
    WriteFastLogRecord(1, 1);
    WriteFastLogRecord(1, 2);
    RollFastLogFile();

    EXPECT_EQ(PlaybackArgs(), base_ + "/Runx0\n" + base_ + "/\nRun\n0\n2\n");
    EXPECT_EQ(FastLog.FastLogFileCounter, 1);
    EXPECT_EQ(FastLog.FastLogSuffix, "1");
    EXPECT_EQ(FastLog.FastLogRecordCount, 0);
    EXPECT_TRUE(FastLog.FastLogOpen);
    EXPECT_EQ(fs::file_size(base_ + "/Runx0"), 2 * 8223u);
    EXPECT_TRUE(fs::exists(base_ + "/Runx1"));
    EXPECT_EQ(fs::file_size(base_ + "/Runx1"), 0u);

    WriteFastLogRecord(1, 3);
    RollFastLogFile();
    EXPECT_EQ(PlaybackArgs(), base_ + "/Runx1\n" + base_ + "/\nRun\n1\n1\n");
    EXPECT_EQ(FastLog.FastLogFileCounter, 2);
}

TEST_F(FastLogTest, NumberingContinuesAfterTheFilesOfAFormerRun) {
    WriteAll(base_ + "/Runx0", "former 0");
    WriteAll(base_ + "/runX3", "former 3");  // any letter case counts
    WriteAll(base_ + "/Runx12a", "not a fast-log file");
    ASSERT_TRUE(OpenFastLogFile());
    EXPECT_EQ(FastLog.FastLogFileCounter, 4);
    EXPECT_EQ(FastLog.FastLogSuffix, "4");
    WriteFastLogRecord(1, 1);
    CloseFastLogFile();
    EXPECT_EQ(ReadAll(base_ + "/Runx0"), "former 0");
    EXPECT_EQ(ReadAll(base_ + "/runX3"), "former 3");
    EXPECT_EQ(fs::file_size(base_ + "/Runx4"), 8223u);
}

TEST_F(FastLogTest, AnEmptyLastFileIsTakenAgain) {
    WriteAll(base_ + "/Runx0", "former 0");
    WriteAll(base_ + "/Runx1", "");
    ASSERT_TRUE(OpenFastLogFile());
    EXPECT_EQ(FastLog.FastLogFileCounter, 1);
}

TEST_F(FastLogTest, RollSkipsAFileThatAlreadyExists) {
    MakePlayback();
    ASSERT_TRUE(OpenFastLogFile());
    WriteFastLogRecord(1, 1);
    WriteAll(base_ + "/Runx1", "someone else's");
    RollFastLogFile();
    EXPECT_EQ(PlaybackArgs(), base_ + "/Runx0\n" + base_ + "/\nRun\n0\n1\n");
    EXPECT_EQ(FastLog.FastLogFileCounter, 2);
    EXPECT_EQ(ReadAll(base_ + "/Runx1"), "someone else's");
    EXPECT_TRUE(fs::exists(base_ + "/Runx2"));
}

TEST_F(FastLogTest, AfterLogOnTheRollHandsOverTheFileActuallyOpen) {
    MakePlayback();
    fs::create_directories(base_ + "/LOGS");
    ASSERT_TRUE(OpenFastLogFile());
    WriteFastLogRecord(1, 1);
    SetLogging("ON " + base_ + "/LOGS/R");
    EXPECT_EQ(FastLog.FastLogFile, base_ + "/LOGS/Runx");
    WriteFastLogRecord(1, 2);  // still into the file opened before
    RollFastLogFile();
    EXPECT_EQ(PlaybackArgs(), base_ + "/Runx0\n" + base_ + "/\nRun\n0\n2\n");
    EXPECT_EQ(fs::file_size(base_ + "/Runx0"), 2 * 8223u);
    EXPECT_TRUE(fs::exists(base_ + "/LOGS/Runx1"));
    EXPECT_EQ(FastLog.FastLogOpenPath, base_ + "/LOGS/Runx1");
}

TEST_F(FastLogTest, ARollListsNoFolder) {
    MakePlayback();
    for (int i = 0; i < 50; ++i) WriteAll(base_ + "/other" + std::to_string(i), "x");
    ASSERT_TRUE(OpenFastLogFile());
    // The lookup of a name that is not there in any letter case does list
    // its folder: the count sees it.
    const int before = g_folderListings;
    EXPECT_FALSE(sys::FileExists(base_ + "/NoSuchFile"));
    ASSERT_GT(g_folderListings, before);
    WriteAll(base_ + "/Runx2", "someone else's");
    const int atStart = g_folderListings;
    for (int roll = 0; roll < 3; ++roll) {
        WriteFastLogRecord(1, roll);
        RollFastLogFile();
        PlaybackArgs();
    }
    EXPECT_EQ(g_folderListings, atStart);
    EXPECT_EQ(FastLog.FastLogFileCounter, 4);  // 2 was taken
    EXPECT_EQ(ReadAll(base_ + "/Runx2"), "someone else's");
    EXPECT_TRUE(fs::exists(base_ + "/Runx4"));
}

TEST_F(FastLogTest, WithoutAPlaybackProgramARollSaysSoOnce) {
    FastLogConfig.PlaybackProgram.clear();
    ASSERT_FALSE(fs::exists(PlaybackProgramPath()));
    ASSERT_TRUE(OpenFastLogFile());
    for (int roll = 0; roll < 3; ++roll) {
        WriteFastLogRecord(1, roll);
        RollFastLogFile();
    }
    const std::string said = console_.Text();
    const std::string line = " No playback program at " + PlaybackProgramPath() +
                             " -- fast-log files are kept without playback\r\n";
    ASSERT_NE(said.find(line), std::string::npos) << said;
    EXPECT_EQ(said.find(line, said.find(line) + 1), std::string::npos) << said;
    EXPECT_EQ(FastLog.FastLogFileCounter, 3);
    for (int n = 0; n < 3; ++n) EXPECT_EQ(fs::file_size(base_ + "/Runx" + std::to_string(n)), 8223u) << n;
}

TEST_F(FastLogTest, AMissingPlaybackProgramIsReportedAndLoggingGoesOn) {
    FastLogConfig.PlaybackProgram = tmp_ + "/no-such-playback";
    ASSERT_TRUE(OpenFastLogFile());
    WriteFastLogRecord(1, 1);
    RollFastLogFile();
    EXPECT_NE(console_.Text().find(" Playback program could not be started: "), std::string::npos);
    EXPECT_TRUE(FastLog.FastLogOpen);
    EXPECT_EQ(FastLog.FastLogFileCounter, 1);
}

TEST_F(FastLogTest, PlaybackArgumentsOfTheExample) {
    EXPECT_EQ(PlaybackArguments("/DATA/RUNx0", "/DATA/", "RUN", 0, 120),
              (std::vector<std::string>{"/DATA/RUNx0", "/DATA/", "RUN", "0", "120"}));
}

}  // namespace
