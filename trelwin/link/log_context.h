#pragma once
// What the logs take from the set-up and user settings and from the reply
// buffer, and how they write, in one place.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace trelwin {

std::string LogBasePath();        // the data folder (BasePath)
std::string LogBaseFile();        // the base file name of the session files (BaseFile)
bool LogNoAppend();               // NOAPPEND: LOG ON rewrites the logs
int16_t LogUnitIndex();           // the pressure-unit code of the fast-log records
const uint8_t* LogPacketBuffer(); // PacketBuffer, 8193 bytes

// Writes size bytes to f and flushes them at once, so that a log survives a
// crash of the program and a reader of the open file sees every record. Bytes
// that do not reach the file raise run-time error 61 (disk full) or 57.
void WriteLogBytes(std::FILE* f, const void* data, std::size_t size);
// The same without raising: 0, or the errno of the write that failed; done
// tells how many bytes reached the file.
int WriteLogBytesUpTo(std::FILE* f, const void* data, std::size_t size, std::size_t& done);

}  // namespace trelwin
