#pragma once
// The readers of a unit's reply: they wait for it on the connection slots of
// slots.h, read what comes in the form the owed replies say (owed_replies.h),
// and leave the reader's reply in the tables of reply_tables.h.
#include "trelwin/link/link_settings.h"
#include "trelwin/link/reply_tables.h"
#include "trelwin/link/wait.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace trelwin {

// The command whose reply a loop waits for was not sent.
class CommandNotSent : public FunctionAborted {
public:
    using FunctionAborted::FunctionAborted;
};

// Reads the reply of the last command sent to the default unit (slot 1),
// following the route of that command.
void GetResponse();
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

// For the reader of an unframed text just sent on the slot (a tilde or q
// text): what comes is read, each thing in its form, until the reply is the
// reader's (the late replies before it dropped, a reply in doubt settled);
// true with its characters in reply; false when a packet came for the reader
// instead (in PacketBuffer), or nothing (a receive failed).
bool ReadUnframedReply(int16_t slot, bool slotOneReader, std::string& reply);

}  // namespace trelwin
