#pragma once
// The reply of a unit as it was received: the packet buffer that every receive
// writes into, its text copy, and the copy kept of the TCP reply of a command
// that went both ways. Low enough for every layer of the link: the sockets
// receive into it, the owed replies hand a held reply over in it, the readers
// (replies.h) fill it.
#include <array>
#include <cstdint>
#include <string>

namespace trelwin {

inline constexpr int kPacketBufferSize = 8193;     // bytes 0 to 8192
inline constexpr int kResponseStringSize = 8192;   // characters of the text copy

struct ReplyTables {
    // The last packet as it came; bytes 0 to 3 are its head.
    std::array<uint8_t, kPacketBufferSize> PacketBuffer{};
    // The same packet as characters, blank-filled to 8192 characters.
    std::string ResponseString = std::string(kResponseStringSize, ' ');
    // Packet bytes held in ResponseString; every sender sets it to 0.
    int16_t ResponseLength = 0;
    // How many leading characters of ResponseString may be other than blank:
    // a reply blanks only what the one before it wrote, not all 8192. Whoever
    // writes ResponseString otherwise raises it (too high is only slower).
    int ResponseWritten = 0;
    // PacketBuffer as it was right after the TCP reply of a route-3 command.
    std::array<uint8_t, kPacketBufferSize> TcpReplyCopy{};

    void reset() { *this = ReplyTables(); }
};

extern ReplyTables Replies;

// Sets ResponseString and ResponseLength from the first n bytes of PacketBuffer.
void SetResponseFromBuffer(int n);

}  // namespace trelwin
