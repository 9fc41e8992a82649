#include "trelwin/link/fast_log.h"

#include "platform/runtime/error.h"
#include "platform/system/clock.h"
#include "platform/system/events.h"
#include "platform/system/files.h"
#include "platform/system/host.h"
#include "platform/system/process.h"
#include "trelwin/link/console_sink.h"
#include "trelwin/link/log_context.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace trelwin {

FastLogTables FastLog;
FastLogSettings FastLogConfig;

namespace {

std::FILE* g_stream = nullptr;
int16_t g_nextHandle = 0;

// Records of a burst are gathered and reach the file together: one 8 KB write
// per packet costs the data path more than reading and decoding the packet.
// They are written when the gathering is full, when the reader is about to
// sleep (nothing more has come), at the end of a stream, and before the file
// is handed over or closed; so a reader of the open file, or a crash, misses at
// most the records of a burst still coming in.
constexpr std::size_t kGatheredRecords = 32;
std::vector<uint8_t> g_gathered;    // room for kGatheredRecords records
int32_t g_gatheredRecords = 0;       // whole records at its front, back to back
// A write at an idle point that failed is raised by the next write or flush.
int g_idleWriteError = 0;

int16_t NextHandle() {
    g_nextHandle = static_cast<int16_t>(g_nextHandle % 255 + 1);
    return g_nextHandle;
}

template <typename T>
void PutLE(uint8_t* out, T value) {
    using U = std::make_unsigned_t<T>;
    U u = static_cast<U>(value);
    for (std::size_t i = 0; i < sizeof(T); ++i) out[i] = static_cast<uint8_t>(u >> (8 * i));
}

// A text in a fixed-width field, blank-filled.
void PutText(uint8_t* out, std::string_view text, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) out[i] = i < text.size() ? static_cast<uint8_t>(text[i]) : ' ';
}

// One record's fields at b (kFastLogRecordSize bytes).
void PutRecord(uint8_t* b, int16_t flag, std::string_view date, std::string_view time, int64_t counter, int16_t unit,
               const uint8_t* packet) {
    PutLE<int16_t>(b + kFastLogFlagOffset, flag);
    PutText(b + kFastLogDateOffset, date, 10);
    PutText(b + kFastLogTimeOffset, time, 8);
    PutLE<int64_t>(b + kFastLogCounterOffset, counter);
    PutLE<int16_t>(b + kFastLogUnitOffset, unit);
    std::memcpy(b + kFastLogPacketOffset, packet, kFastLogPacketSize);
}

// The time's text as fmt makes it (at most 31 characters).
std::string_view TmText(char (&buf)[32], const std::tm& t, const char* fmt) {
    return {buf, std::strftime(buf, sizeof buf, fmt, &t)};
}

rt::RuntimeError WriteError(int why) {
    return rt::RuntimeError(why == ENOSPC ? rt::err::DiskFull : rt::err::DeviceIOError);
}

// Writes the gathered records to the open file in one go; 0, or the errno of
// a write that failed. Records that did not reach the file whole are not
// counted: the count tells a reader how many records the file holds.
int WriteGathered() {
    const int32_t records = g_gatheredRecords;
    if (records == 0) return 0;
    const std::size_t size = static_cast<std::size_t>(records) * kFastLogRecordSize;
    std::size_t done = 0;
    int why = 0;
    if (!g_stream) why = EBADF;
    else why = WriteLogBytesUpTo(g_stream, g_gathered.data(), size, done);
    if (why != 0) {
        const auto whole = static_cast<int32_t>(done / kFastLogRecordSize);
        FastLog.FastLogRecordCount -= records - whole;
    }
    g_gatheredRecords = 0;
    return why;
}

void RaiseIdleWriteError() {
    if (g_idleWriteError == 0) return;
    const int why = g_idleWriteError;
    g_idleWriteError = 0;
    throw WriteError(why);
}

template <typename T>
T GetLE(const uint8_t* in) {
    using U = std::make_unsigned_t<T>;
    U u = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) u |= static_cast<U>(static_cast<U>(in[i]) << (8 * i));
    return static_cast<T>(u);
}

// The number n when name is the leaf of base followed by decimal digits only.
bool FastLogNumberOf(const std::string& leaf, const std::string& name, int32_t& n) {
    if (name.size() <= leaf.size() || !sys::EqualsNoCase(name.substr(0, leaf.size()), leaf)) return false;
    const std::string digits = name.substr(leaf.size());
    if (digits.size() > 9) return false;
    for (char c : digits)
        if (c < '0' || c > '9') return false;
    n = std::stoi(digits);
    return true;
}

// The highest number of a fast-log file on disk for base, -1 when none.
int32_t HighestFastLogNumber(const std::string& base, bool& highestIsEmpty) {
    const std::string path = sys::NormalizePath(base);
    const std::string leaf = sys::FileNamePart(path);
    std::string folder = sys::FolderPart(path);
    if (folder.empty()) folder = path.starts_with("/") ? "/" : ".";
    int32_t highest = -1;
    highestIsEmpty = false;
    auto dir = sys::FindCaseInsensitive(folder);
    if (!dir) return -1;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(*dir, ec)) {
        int32_t n = 0;
        if (!FastLogNumberOf(leaf, e.path().filename().string(), n) || n < highest) continue;
        std::error_code ec2;
        if (!e.is_regular_file(ec2)) continue;
        if (n == highest && !highestIsEmpty) continue;
        highest = n;
        highestIsEmpty = e.file_size(ec2) == 0 && !ec2;
    }
    return highest;
}

// The file number to open next, at least from: after the highest file on
// disk, or that file itself when it holds nothing.
int32_t FreeFastLogNumber(int32_t from) {
    bool empty = false;
    const int32_t highest = HighestFastLogNumber(FastLog.FastLogFile, empty);
    if (highest < 0) return from;
    const int32_t after = empty ? highest : highest + 1;
    return after > from ? after : from;
}

// Where the fast-log file numbered n goes: its folder as it exists on disk
// (the set-up may have changed its letter case), the file name as made here.
std::string ResolvedFastLogPath(int32_t n) {
    const std::string path = FastLogPath(n);
    const std::string folder = sys::FolderPart(path);
    if (folder.empty()) return path;
    const auto dir = sys::FindCaseInsensitive(folder);
    return dir ? sys::PathJoin(*dir, sys::FileNamePart(path)) : path;
}

// The number after counter that names no file yet (or only an empty one). A
// roll asks for the few exact names it might take instead of listing the
// whole folder each time: the open at start-up listed it once and found the
// highest number of any letter case, and the files made since are ours.
int32_t NextFileAfter(int32_t counter) {
    for (int32_t n = counter + 1;; ++n) {
        std::error_code ec;
        const auto size = std::filesystem::file_size(ResolvedFastLogPath(n), ec);
        if (ec || size == 0) return n;
    }
}

// Opens FastLogFile & FastLogSuffix for writing at its end (new files only,
// by the numbering above, so nothing recorded is overwritten).
bool OpenCurrentFile() {
    FastLog.FastLogFileNumber = NextHandle();
    FastLog.FastLogSuffix = std::to_string(FastLog.FastLogFileCounter);
    const std::string open = ResolvedFastLogPath(FastLog.FastLogFileCounter);
    g_stream = std::fopen(open.c_str(), "ab");
    FastLog.FastLogOpen = g_stream != nullptr;
    FastLog.FastLogOpenPath = g_stream ? open : std::string();
    return FastLog.FastLogOpen;
}

}  // namespace

std::vector<uint8_t> EncodeFastLogRecord(const FastLogRecord& r) {
    std::vector<uint8_t> out(kFastLogRecordSize, 0);
    PutRecord(out.data(), r.Flag, r.Date, r.Time, r.Counter, r.Unit, r.Packet.data());
    return out;
}

FastLogRecord DecodeFastLogRecord(const uint8_t* b) {
    FastLogRecord r;
    r.Flag = GetLE<int16_t>(b + kFastLogFlagOffset);
    r.Date.assign(reinterpret_cast<const char*>(b + kFastLogDateOffset), 10);
    r.Time.assign(reinterpret_cast<const char*>(b + kFastLogTimeOffset), 8);
    r.Counter = GetLE<int64_t>(b + kFastLogCounterOffset);
    r.Unit = GetLE<int16_t>(b + kFastLogUnitOffset);
    std::memcpy(r.Packet.data(), b + kFastLogPacketOffset, kFastLogPacketSize);
    return r;
}

bool ReadFastLogRecord(std::FILE* f, FastLogRecord& r) {
    std::vector<uint8_t> buf(kFastLogRecordSize);
    if (std::fread(buf.data(), 1, buf.size(), f) != buf.size()) return false;
    r = DecodeFastLogRecord(buf.data());
    return true;
}

void FastLogTables::reset() {
    WriteGathered();
    g_idleWriteError = 0;
    if (g_stream) std::fclose(g_stream);
    g_stream = nullptr;
    *this = FastLogTables();
}

std::string PlaybackProgramPath() {
    if (!FastLogConfig.PlaybackProgram.empty()) return FastLogConfig.PlaybackProgram;
    return sys::PathJoin(sys::ProgramFolder(), "playback");
}

std::string FastLogPath(int32_t n) { return FastLog.FastLogFile + std::to_string(n); }

bool OpenFastLogFile() {
    if (g_stream) CloseFastLogFile();
    FastLog.FastLogFileCounter = FreeFastLogNumber(FastLog.FastLogFileCounter);
    return OpenCurrentFile();
}

void FillFastLogRecord(uint8_t* at, int16_t flag, int64_t counter, int16_t unit, const uint8_t* packet) {
    const std::tm now = sys::clock().localTime();
    char date[32], time[32];
    PutRecord(at, flag, TmText(date, now, "%m-%d-%Y"), TmText(time, now, "%H:%M:%S"), counter, unit, packet);
}

void WriteFastLogRecord(int16_t flag, int64_t counter, int16_t unit, const uint8_t* packet) {
    if (flag == 0) {
        sys::doEvents(2);
        return;
    }
    if (!g_stream) throw rt::RuntimeError(52);
    RaiseIdleWriteError();
    if (g_gathered.empty()) g_gathered.resize(kGatheredRecords * kFastLogRecordSize);
    FillFastLogRecord(g_gathered.data() + static_cast<std::size_t>(g_gatheredRecords) * kFastLogRecordSize, flag,
                      counter, unit, packet);
    ++g_gatheredRecords;
    ++FastLog.FastLogRecordCount;
    if (static_cast<std::size_t>(g_gatheredRecords) >= kGatheredRecords) FlushFastLog();
}

void WriteFastLogRecord(int16_t flag, int64_t counter) {
    WriteFastLogRecord(flag, counter, LogUnitIndex(), LogPacketBuffer());
}

void AppendFastLogBytes(const void* data, std::size_t size) {
    if (!g_stream) throw rt::RuntimeError(52);
    // The gathered records come first; a caller's own record is rare and goes
    // to the file at once.
    FlushFastLog();
    WriteLogBytes(g_stream, data, size);
}

void FlushFastLog() {
    RaiseIdleWriteError();
    const int why = WriteGathered();
    if (why != 0) throw WriteError(why);
}

bool FastLogHasGathered() { return g_gatheredRecords > 0; }

void FlushFastLogWhenIdle() {
    const int why = WriteGathered();
    if (why != 0 && g_idleWriteError == 0) g_idleWriteError = why;
}

std::vector<std::string> PlaybackArguments(const std::string& closedFile, const std::string& basePath,
                                           const std::string& baseFile, int32_t counter, int32_t records) {
    return {closedFile, basePath, baseFile, std::to_string(counter), std::to_string(records)};
}

void RollFastLogFile() {
    const int32_t counter = FastLog.FastLogFileCounter;
    const std::string closed =
        FastLog.FastLogOpenPath.empty() ? FastLogPath(counter) : FastLog.FastLogOpenPath;

    // The playback program gets the file whole, and the count of what is in it.
    WriteGathered();
    g_idleWriteError = 0;
    const int32_t records = FastLog.FastLogRecordCount;
    sys::doEvents(1);
    if (g_stream) std::fclose(g_stream);
    g_stream = nullptr;
    FastLog.FastLogOpen = false;
    FastLog.FastLogOpenPath.clear();
    sys::doEvents(6);

    std::string error;
    const std::string program = PlaybackProgramPath();
    // A playback program that is not there is said once, not at every roll.
    // (The program's own name is looked up as it is: a lookup in any letter
    // case would list the program folder at every roll.)
    std::error_code ec;
    const bool configured = !FastLogConfig.PlaybackProgram.empty() || std::filesystem::is_regular_file(program, ec);
    if (!configured) {
        if (!FastLog.PlaybackMissingReported)
            ConsolePrint(" No playback program at " + program + " -- fast-log files are kept without playback");
        FastLog.PlaybackMissingReported = true;
    } else if (!sys::StartProgram(program, PlaybackArguments(closed, LogBasePath(), LogBaseFile(), counter, records),
                                  true, &error)) {
        ConsolePrint(" Playback program could not be started: " + program + " -- " + error);
    }

    sys::doEvents(1);
    FastLog.FastLogRecordCount = 0;
    FastLog.FastLogFileCounter = NextFileAfter(counter);
    sys::doEvents(2);
    if (!OpenCurrentFile()) ConsolePrint(" FAST LOG FILE could not be opened : " + FastLogPath(FastLog.FastLogFileCounter));
    sys::doEvents(6);
}

void CloseFastLogFile() {
    WriteGathered();
    g_idleWriteError = 0;
    if (g_stream) std::fclose(g_stream);
    g_stream = nullptr;
    FastLog.FastLogOpen = false;
    FastLog.FastLogOpenPath.clear();
}

}  // namespace trelwin
