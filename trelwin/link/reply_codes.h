#pragma once
// The codes a unit's reply packets open with, as the program's readers test
// them: the command answered, or the kind of packet; and the one table of the
// status bytes the framed commands' replies carry.
#include <cstdint>
#include <string>

namespace trelwin {

inline constexpr int kDataCode = 250;     // a data packet of a scan
inline constexpr int kEndCode = 102;      // the end of a scan's data
inline constexpr int kReadingCode = 153;  // the reply of LA3
inline constexpr int kTypeComplete = 4;   // the packet type of a command done
inline constexpr int kTypeRefused = 128;  // the packet type of a refusal

// A packet type some unit packet has (byte 1 of its head): command complete
// and its kin, data, tables, a refusal, and the 140 a shifted packet starts
// with. A head with another one was misread (the middle of a packet).
inline constexpr bool IsPacketType(int type) {
    return type == 4 || (type >= 8 && type <= 10) || (type >= 16 && type <= 23) || (type >= 32 && type <= 37) ||
           type == kTypeRefused || type == 140;
}

// The status byte a unit's reply to (or refusal of) a framed command carries:
// SDn 10 + n, ADn 100 + n, ODn 110 + n, OPn 130 + n, LAn 150 + n, PC4 34,
// SP5 175, SCn 180 + n; 0 where it is not known.
uint8_t ReplyStatusOf(const std::string& command);
// A status byte some reply of those commands carries.
bool KnownStatus(uint8_t status);
// The unit address a framed command names (its second word when that is a
// number); empty when it names none (it goes to every unit behind the
// connection).
std::string UnitNamedBy(const std::string& command);

}  // namespace trelwin
