#pragma once
// The binary fast log: every data packet received while logging is on, kept
// raw in numbered files of fixed-size records and handed, file by file, to
// the external playback program.
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace trelwin {

// Record layout (little-endian integers), 8223 bytes, records back to back.
inline constexpr std::size_t kFastLogPacketSize = 8193;  // all of PacketBuffer
inline constexpr std::size_t kFastLogRecordSize = 30 + kFastLogPacketSize;
inline constexpr std::size_t kFastLogFlagOffset = 0;      // int16
inline constexpr std::size_t kFastLogDateOffset = 2;      // "mm-dd-yyyy"
inline constexpr std::size_t kFastLogTimeOffset = 12;     // "hh:mm:ss"
inline constexpr std::size_t kFastLogCounterOffset = 20;  // int64 performance counter
inline constexpr std::size_t kFastLogUnitOffset = 28;     // int16 UnitIndex
inline constexpr std::size_t kFastLogPacketOffset = 30;   // the packet buffer

struct FastLogRecord {
    int16_t Flag = 0;
    std::string Date;  // 10 characters
    std::string Time;  // 8 characters
    int64_t Counter = 0;
    int16_t Unit = 0;
    std::array<uint8_t, kFastLogPacketSize> Packet{};
};

// The record's bytes, and back (a reader of the files, such as the noise
// test, copies Packet into PacketBuffer and decodes it).
std::vector<uint8_t> EncodeFastLogRecord(const FastLogRecord& r);
FastLogRecord DecodeFastLogRecord(const uint8_t* bytes);  // kFastLogRecordSize bytes
// Reads the next record of f; false at the end (or on a short record).
bool ReadFastLogRecord(std::FILE* f, FastLogRecord& r);

struct FastLogTables {
    std::string FastLogFile;          // folder and base name, without number
    std::string FastLogSuffix = "0";  // the number of the open file as text
    int32_t FastLogFileCounter = 0;   // the number of the open file
    int16_t FastLogFileNumber = 0;    // handle number of the open file (0: none)
    bool FastLogOpen = false;
    // The missing playback program has been reported once this run.
    bool PlaybackMissingReported = false;
    int32_t FastLogRecordCount = 0;   // records in the open file
    // The path of the file actually open: LOG ON may move FastLogFile while
    // a file stays open under its old name.
    std::string FastLogOpenPath;

    // Closes the open file and clears everything (settings stay).
    void reset();
};

extern FastLogTables FastLog;

struct FastLogSettings {
    // The external playback program; empty means "playback" in the program folder.
    std::string PlaybackProgram;
};

extern FastLogSettings FastLogConfig;

// The playback program's path as in force.
std::string PlaybackProgramPath();

// The path of fast-log file number n.
std::string FastLogPath(int32_t n);

// Opens the fast-log file of FastLogFileCounter for the start-up. Numbering
// continues after the highest file already on disk for FastLogFile, so a
// former run's records are never overwritten. True when the file is open.
bool OpenFastLogFile();

// Appends one record (flag, date, time, counter, UnitIndex, PacketBuffer)
// when flag is non-zero; flag 0 only lets events through.
void WriteFastLogRecord(int16_t flag, int64_t counter);
// The same with the unit code and the packet given (PacketBuffer's 8193 bytes).
void WriteFastLogRecord(int16_t flag, int64_t counter, int16_t unit, const uint8_t* packet);

// Fills the kFastLogRecordSize bytes at `at` with the record WriteFastLogRecord
// writes for these (the date and time of now), without writing it anywhere.
void FillFastLogRecord(uint8_t* at, int16_t flag, int64_t counter, int16_t unit, const uint8_t* packet);

// The records of a burst are gathered and written together. FlushFastLog
// writes what is gathered now (a reader that ends its stream, a reader of the
// open file) and raises the error of a write that failed, here or at an idle
// point; FlushFastLogWhenIdle is for the waits, just before they sleep, and
// keeps a failure for the next write or flush to raise. A record that does not
// reach the file is not counted.
void FlushFastLog();
void FlushFastLogWhenIdle();
bool FastLogHasGathered();

// Appends bytes of a caller's own record format to the open file (the speed
// display writes records without the unit field). The caller counts them.
void AppendFastLogBytes(const void* data, std::size_t size);

// The arguments the playback program gets for the file just closed: the
// file, the base path, the base file, the file counter and the record count.
std::vector<std::string> PlaybackArguments(const std::string& closedFile, const std::string& basePath,
                                           const std::string& baseFile, int32_t counter, int32_t records);

// Closes the open file, starts the playback program on it (not waited for)
// and opens the next file. Callers roll only a file that holds records.
void RollFastLogFile();

// Closes the open file without handing it over (the end of the program).
void CloseFastLogFile();

}  // namespace trelwin
