#pragma once
// What the logs take from the set-up and user settings and from the reply
// buffer, in one place.
#include <cstdint>
#include <string>

namespace trelwin {

std::string LogBasePath();        // the data folder (BasePath)
std::string LogBaseFile();        // the base file name of the session files (BaseFile)
bool LogNoAppend();               // NOAPPEND: LOG ON rewrites the logs
int16_t LogUnitIndex();           // the pressure-unit code of the fast-log records
const uint8_t* LogPacketBuffer(); // PacketBuffer, 8193 bytes

}  // namespace trelwin
