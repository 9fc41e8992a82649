#pragma once
// The connection slots of the units and the calls that open, poll, read,
// write and close their TCP connections, with the framed command format.
// Every receive writes into PacketBuffer (replies.h).
#include "platform/net/net.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace trelwin {

inline constexpr int kSlotCount = 7;          // slots 0 to 6; slot 1 is the default unit
inline constexpr int kMaxCommandText = 8189;  // longest text one frame carries
inline constexpr int kClearOutChunk = 2000;   // most bytes one drain step takes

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

// Resets the seven slots (address text and connected flag) and restarts the
// socket library.
void BX_init();
// Resolves the slot's UnitIPAddress and connects to the unit's command port.
void BX_connect(int16_t slot);
// Closes the connection of device row row (its own slot) unless the row
// shares an earlier row's connection.
void BX_disconnect(int16_t row);
// True when at least one byte waits on the slot: received and not yet taken,
// or, when there are none of those, on its socket (count in BytesWaiting).
bool BX_data_waiting(int16_t slot);
// Round-robin poll of the connected slots: the first with a byte waiting, else 0.
int16_t BX_next_unit_with_data();

// The receives: one receive each; true when it delivered bytes. A failure
// (error, or the unit closed the connection) shows its message and leaves
// GBR unchanged. A receive takes what the slot's read-ahead holds, or, when it
// is empty, fills it with one socket call (whatever the socket holds) first:
// bytes past the count stay there for the next receive, and count as waiting
// (BX_data_waiting) and as stale (DrainStale) like bytes on the socket.
bool BX_Get_Four(int16_t slot);                                   // head into bytes 0 to 3
bool BX_Get_One(int16_t slot);                                    // one byte into byte 0
bool BX_Get_Response(int16_t slot, int32_t count);                // from byte 4; GBR = got + 4
bool BX_Get_More(int16_t slot, int32_t count, int32_t offset);    // from offset; GBR = got

// Reads and drops count bytes that come from the slot (the rest of a packet
// too long for the buffer), waiting for them as a receive does (its time-out
// line names awaitedText); stops quietly at a failed receive.
void BX_skip(int16_t slot, int32_t count, const std::string& awaitedText);
// Reads and drops every byte waiting on the slot, never waiting for more.
void BX_clear_out(int16_t slot);
// Reads and drops every byte at hand on the slot (received and not taken, and
// on its socket), never waiting; reports the count on the console. Returns it.
int32_t DrainAtHand(int16_t slot);
// The bytes the slot's connections have delivered to the program's readers
// over its run (taken off the socket and out of the read-ahead): after a
// packet is read, the place of its last byte in that count.
uint64_t TakenBytes(int16_t slot);
// For a watch on another thread: the bytes that have reached the PC on the
// slot's socket over the program's run, those its receives took and those
// waiting on it now; nullopt while a receive is under way (ask again).
std::optional<uint64_t> ArrivedBytes(int16_t slot, net::Socket socket);
// The frame BX_send_command writes for text.
std::string FrameCommand(const std::string& text);
// A command goes out on the slot's connection: the silence's bookkeeping
// (the command last sent, and when). Returns its count on the connection.
uint64_t CommandGoesOut(int16_t slot, const std::string& text);
// How many times the slot's connection was made or went: it changes when
// what the connection owed is owed no more.
uint64_t ConnectionNumber(int16_t slot);
// The count of commands sent on the slot's connection when a wait for its
// unit last ended before what it waited for came (a bound, a time-out, a
// Stop): the replies of those commands may come late.
uint64_t SentWhenAWaitLastEnded(int16_t slot);

// The IPv4 address of a dotted address or host name; net::AddrNone when neither works.
uint32_t ResolveHostAddress(const std::string& text);
// Sends the text's bytes in one call; 0 without a call when it is empty.
int32_t SendTextData(net::Socket socket, const std::string& text);

// Ends the running function (FunctionAborted) when the unit of the slot has
// closed its connection: nothing more can come from it.
void EndIfUnitClosed(int16_t slot);

// The one wait of the link for a unit: returns when ready() holds. Lets the
// window run and sleeps on the slot's socket (paceMs 0) or for paceMs between
// polls (a wait on something without a socket); with a reply time-out in force
// (ReplyTimeoutInForce) reports on the console and throws WaitTimedOut when it
// runs out. Ends at once on an end request, a Stop or a passed deadline
// (wait.h). slot names the unit in the reports. A unit that closes its
// connection meanwhile (or had closed it before) is reported, its slot marked
// not connected, and the running function ended. timeoutText replaces " No reply from the unit" in
// the time-out's line when the wait is for something else.
void WaitForUnit(const std::function<bool()>& ready, int16_t slot, uint32_t paceMs = 0,
                 const std::string& timeoutText = std::string());
// WaitForUnit for at most ms, looking every paceMs: true when ready() held;
// false when the time passed first, which is not hearing from the unit.
bool WaitForUnitUpTo(const std::function<bool()>& ready, int16_t slot, uint32_t ms, uint32_t paceMs);
// How long the wait for a unit that runs now (WaitForUnit) has had nothing
// from the unit: the silence of its connection (ConnectionSilentMs). 0 when
// no such wait runs (between replies, while the program works on what came).
uint32_t UnitSilentMs();
// The unit of the wait that runs now works on a command known to take long
// before it answers (UnitStillWorking).
bool UnitWorkingNow();
// The connection slot of the wait for a unit that runs now (WaitForUnit);
// -1 when none runs.
int16_t UnitWaitSlot();
// The unit address the command awaited on the slot names: the long command
// its unit still works on, else the command sent last (its second word when
// that is a number; empty when it names none).
std::string AwaitedUnit(int16_t slot);

// What the link knows of each connection's silence, for every closing to
// consult: since when something has been awaited from it (the first wait for
// a reply that has not come; a wait ended early leaves it owed) with nothing
// come, and whether its unit still works on a command known to take long
// before it answers (a wait within LongAcquisition: the command sent last on
// the connection). Anything that comes from the connection (a reply, a late
// reply drained, bytes waiting) ends the first; the second ends only when
// that command's reply comes (read, or drained before a command), when the
// connection goes, or when the command's time has passed: not with a "busy"
// answer to a readiness probe, an answer to a stop or a tilde command, or
// another unit's reply on the same connection.
// How long the connection has sent nothing while something was awaited of
// it, not counting the time its unit was known to be working; 0 when nothing
// is awaited or bytes wait on it.
uint32_t ConnectionSilentMs(int16_t slot);
// The unit on the connection still works on a command known to take long:
// its reply has not come, and the command's time has not passed.
bool UnitStillWorking(int16_t slot);
// The bytes of the slot at hand now: received and not taken, and on its socket.
int32_t BytesAtHand(int16_t slot);
// Without waiting, brings up to count bytes of the slot to hand (into its
// read-ahead) and copies them to to (nullptr: no copy); how many are at hand.
int32_t PeekAtHand(int16_t slot, uint8_t* to, int32_t count);
// Drops count bytes that PeekAtHand found at hand.
void DropAtHand(int16_t slot, int32_t count);
// How often the slot's connection has sent something (bytes received, or
// found waiting) over the program's run.
uint64_t HeardCount(int16_t slot);
// The unit on the slot works on the command of that serial (its count on the
// connection), known to take long before it answers.
bool WorkingOn(int16_t slot, uint64_t serial);
// The reply of the command of that serial came (or was dropped late): a unit
// at work on it is at work no more.
void OwedReplyCame(int16_t slot, uint64_t serial);
// Since what the connection has been silent, for the console: the command it
// was awaited after and the time of day to the millisecond at which the wait
// for it began ("\"OP5 111 5;\" at 07:01:02.345"); empty when nothing is
// awaited of it.
std::string SilentSince(int16_t slot);
// For its scope, a wait for a unit ends once its connection has been silent
// (ConnectionSilentMs, the silence before the scope counted, unless
// earlierSilence is false: then it counts from the last command sent, as for
// the stop of a stream that stalled, which says nothing of the unit) for ms, and
// whatever comes from it, once ms (with the time left of a long command
// whose reply the connection owes) have passed since the last command went
// out on it (counted from the scope's start at the earliest): the console
// gets report(slot), then WaitTimedOut. No reply time-out applies within it.
// Scopes nest; the innermost holds.
class SilenceBound {
public:
    SilenceBound(uint32_t ms, std::function<std::string(int16_t)> report, bool earlierSilence = true);
    ~SilenceBound();
    SilenceBound(const SilenceBound&) = delete;
    SilenceBound& operator=(const SilenceBound&) = delete;

    uint32_t Ms() const { return ms_; }
    uint32_t Start() const { return start_; }
    std::string Report(int16_t slot) const { return report_(slot); }
    bool EarlierSilence() const { return earlierSilence_; }

private:
    uint32_t ms_;
    uint32_t start_;
    bool earlierSilence_;
    std::function<std::string(int16_t)> report_;
    const SilenceBound* previous_;
};
// The bound of the innermost SilenceBound in force; 0 outside any.
uint32_t SilenceBoundMs();
// For its scope, the receives (BX_Get_...) time out with text in place of
// " No reply from the unit". The text is made only when a receive has to wait
// (most packets come from what an earlier receive brought).
class AwaitedText {
public:
    explicit AwaitedText(std::string text);
    explicit AwaitedText(std::function<std::string()> make);
    ~AwaitedText();
    AwaitedText(const AwaitedText&) = delete;
    AwaitedText& operator=(const AwaitedText&) = delete;

    std::string Text() const { return make_(); }

private:
    std::function<std::string()> make_;
    const AwaitedText* previous_;
};

}  // namespace trelwin
