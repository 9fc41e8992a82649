#pragma once
// The reply of a unit as it was received: the packet buffer that every receive
// writes into, its text copy, and the copy kept of the TCP reply of a command
// that went both ways. The readers that fill them wait for a reply on the
// connection slots of slots.h.
#include "trelwin/link/link_settings.h"
#include "trelwin/link/wait.h"

#include <array>
#include <cstdint>
#include <optional>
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
    // PacketBuffer as it was right after the TCP reply of a route-3 command.
    std::array<uint8_t, kPacketBufferSize> TcpReplyCopy{};

    void reset() { *this = ReplyTables(); }
};

extern ReplyTables Replies;

// The command whose reply a loop waits for was not sent.
class CommandNotSent : public FunctionAborted {
public:
    using FunctionAborted::FunctionAborted;
};

// Reads the reply of the last command sent to the default unit (slot 1),
// following the route of that command.
void GetResponse();
// Sends cmd (a copy: SendCmd may rewrite its argument), reads the reply and
// decodes it.
void Exchange(std::string cmd);
// The same for the given connection slot (0 to 6).
void GetSocketResponse(int16_t slot);
// GetSocketResponse with the connection slot of device row row (0 to 65).
void GetDeviceResponse(int16_t row);

// The reads of a loop that waits for a command's data (a stream, a set-up
// reply): as GetResponse, GetDeviceResponse, and each ends the running
// function first when the operator pressed Stop or the program is to end
// (wait.h), also while every reply is already waiting and no wait runs. A
// command that did not go out (no route, send failed) has no reply to wait
// for: the running function ends (CommandNotSent, whose text names the
// command) instead of reading, so that no loop spins on a reply that cannot
// come.
void GetResponseOrEnd();
void GetDeviceResponseOrEnd(int16_t row);

// One packet from slot 1; the wait keeps the window live.
void ReadTcpPacket();
// One packet from the given slot, with the large-packet check.
void ReadSocketPacket(int16_t slot);
// One packet from the scanner's GPIB device.
void ReadGpibPacket();

// A reply wait that reads on past a packet that was not its reply keeps the
// bound its first read began with: Next(), before each further read, puts in
// force for the wait's scope what is left of the reply time-out counted from
// the first read (at least 1 ms), so that a late reply never lengthens it.
class BoundFromFirstRead {
public:
    explicit BoundFromFirstRead(int16_t slot);
    void Next();

private:
    int16_t slot_;
    uint32_t limit_;
    uint32_t start_;
    std::optional<WaitDeadline> rest_;
};

// One packet of the slot as it comes, whoever it answers (owed_replies.h
// decides that): the wait keeps the window live; a head without a packet's
// length, or one that starts no reply owed and whose bytes have not come, is
// reported and what has come dropped.
void ReadPacketAsItComes(int16_t slot, bool slotOneReader);

// Sets ResponseString and ResponseLength from the first n bytes of PacketBuffer.
void SetResponseFromBuffer(int n);

}  // namespace trelwin
