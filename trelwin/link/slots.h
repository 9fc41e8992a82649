#pragma once
// The connection slots of the units: their table, the calls that open and
// close their TCP connections, and the framed command format. What comes on a
// connection is in read_ahead.h, what is known of its silence in silence.h,
// the waits for a unit in unit_wait.h and the receives in receives.h.
#include "platform/net/net.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>

namespace trelwin {

inline constexpr int kSlotCount = 7;          // slots 0 to 6; slot 1 is the default unit
inline constexpr int kMaxCommandText = 8189;  // longest text one frame carries
inline constexpr int kClearOutChunk = 2000;   // most bytes one drain step takes
// The sleep on the socket alone that begins a wait for a reply just asked
// for; a connection's blocking receives give up after it.
inline constexpr uint32_t kFirstSleepMs = 2;

struct SlotTables {
    std::array<std::string, kSlotCount> UnitIPAddress;   // dotted address or host name
    std::array<uint32_t, kSlotCount> UnitIpNumber{};     // resolved, network byte order
    std::array<net::Socket, kSlotCount> UnitTcpSocket;
    std::array<bool, kSlotCount> BX_is_connected{};
    // The unit of the slot closed its connection (until the slot connects
    // again): a read on it ends at once instead of waiting on no socket.
    std::array<bool, kSlotCount> ClosedByUnit{};

    int32_t ws_rc = 0;          // result of the last socket call made here
    int32_t GBR = 0;            // count of the last successful receive
    int32_t BytesWaiting = 0;   // count of the last poll
    int16_t NextUnitToPoll = 0; // where the next round-robin poll starts

    SlotTables() {
        UnitIPAddress.fill("0.0.0.0");
        UnitTcpSocket.fill(net::INVALID_SOCKET);
    }
    void reset() { *this = SlotTables(); }
};

extern SlotTables Slots;

// A slot number outside 0 to 6 is the program's subscript error.
void CheckSlot(int16_t slot);
// The slot's socket (checked slot).
net::Socket SocketOf(int16_t slot);

// Resets the seven slots (address text and connected flag) and restarts the
// socket library.
void BX_init();
// Resolves the slot's UnitIPAddress and connects to the unit's command port.
void BX_connect(int16_t slot);
// The same, the connect given up after timeoutMs (the system's own time-out
// when negative), a failure's message handed to failed rather than shown in
// a box: for a closing that a unit which does not take the connection must
// not hold. False when the slot did not connect.
bool BX_connect(int16_t slot, int timeoutMs, const std::function<void(const std::string&)>& failed);
// Closes the connection of device row row (its own slot) unless the row
// shares an earlier row's connection.
void BX_disconnect(int16_t row);

// How many times the slot's connection was made or went: what came on it,
// what is owed by it and what is known of its silence belong to one number.
uint64_t ConnectionNumber(int16_t slot);
// The connection's blocking receives give up after kFirstSleepMs.
bool ReceivesTimed(int16_t slot);
// The unit of the slot closed its connection: the slot is marked so, and the
// next command for it says there is no device instead of sending into it.
void MarkClosedByUnit(int16_t slot);
// True when the unit of the slot has closed its connection: the socket is
// readable and a peek finds the end of the stream, not data.
bool PeerClosed(int16_t slot);
// Ends the running function (FunctionAborted) when the unit of the slot has
// closed its connection: nothing more can come from it.
void EndIfUnitClosed(int16_t slot);

// The frame BX_send_command writes for text: "VK", the length (text + 4) high
// byte first, the text.
std::string FrameCommand(const std::string& text);
// The IPv4 address of a dotted address or host name; net::AddrNone when neither works.
uint32_t ResolveHostAddress(const std::string& text);
// Sends the text's bytes in one call; 0 without a call when it is empty.
int32_t SendTextData(net::Socket socket, const std::string& text);

}  // namespace trelwin
