#pragma once
// The codes a unit's reply packets open with, as the program's readers test
// them: the command answered, or the kind of packet.
namespace trelwin {

inline constexpr int kDataCode = 250;     // a data packet of a scan
inline constexpr int kEndCode = 102;      // the end of a scan's data
inline constexpr int kReadingCode = 153;  // the reply of LA3
inline constexpr int kTypeComplete = 4;   // the packet type of a command done
inline constexpr int kTypeRefused = 128;  // the packet type of a refusal

}  // namespace trelwin
