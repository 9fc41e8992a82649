#pragma once
// The codes a unit's reply packets open with, as the program's readers test
// them: the command answered, or the kind of packet. The command words and
// their reply codes are the units' own table (common/unit_commands.h), which
// the simulated units read too.
#include "common/unit_commands.h"

#include <cstdint>
#include <string>

namespace trelwin {

inline constexpr int kDataCode = unitcmd::kDataCode;       // a data packet of a scan
inline constexpr int kEndCode = unitcmd::kScanEndCode;     // the end of a scan's data (AD2)
inline constexpr int kOutputEndCode = unitcmd::kOutputEndCode;  // the end of an output (OD1)
inline constexpr int kStopCode = unitcmd::kStopCode;       // the reply of AD0
inline constexpr int kReadingCode = 153;                   // the reply of LA3
inline constexpr int kReadyCode = unitcmd::kStatusReady;   // the reply of LA4
inline constexpr int kTypeComplete = 4;                    // the packet type of a command done
inline constexpr int kTypeRefused = unitcmd::kTypeRefused; // the packet type of a refusal

// A packet type some unit packet has (byte 1 of its head): command complete
// and its kin, data, tables, a refusal, and the 140 a shifted packet starts
// with. A head with another one was misread (the middle of a packet).
inline constexpr bool IsPacketType(int type) {
    return type == 4 || (type >= 8 && type <= 10) || (type >= 16 && type <= 23) || (type >= 32 && type <= 37) ||
           type == kTypeRefused || type == 140;
}

// The words of the two commands the link sends of its own accord: the
// readiness probe, which asks whose a reply in doubt is, and the stop, which
// ends a stream before another starts (and closes a procedure's stream).
inline constexpr const char* kReadinessWord = "LA4";
inline constexpr const char* kStopWord = "AD0";
inline constexpr const char* kStopCommand = "AD0 ;";
// The readiness probe of a unit: LA4, the address as the program writes a
// number (" 111"), " ;": "LA4  111 ;".
std::string ReadinessProbeText(int unit);

// The status byte the program may take a framed command's reply (or
// refusal) to carry; 0 where any may come (the reply is not examined).
uint8_t ReplyStatusOf(const std::string& command);
// A status byte the reply of some command is taken to carry.
bool KnownStatus(uint8_t status);
// The unit address a framed command names (the second word of a command
// that names its unit); empty when it names none (it is for the connection's
// own unit, or every unit).
std::string UnitNamedBy(const std::string& command);

}  // namespace trelwin
