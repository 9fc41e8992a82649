#pragma once
// The codes a unit's reply packets open with, as the program's readers test
// them: the command answered, or the kind of packet.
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

}  // namespace trelwin
