#include "trelwin/link/slots.h"

#include "platform/runtime/error.h"
#include "platform/system/clock.h"
#include "platform/system/events.h"
#include "trelwin/link/console_sink.h"
#include "trelwin/link/fast_log.h"
#include "trelwin/link/link_settings.h"
#include "trelwin/link/reply_codes.h"
#include "platform/runtime/format.h"
#include "platform/runtime/numtext.h"
#include "platform/runtime/strings.h"
#include "platform/runtime/val.h"
#include "trelwin/link/reply_tables.h"
#include "trelwin/link/setup_file.h"
#include "trelwin/link/wait.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <array>
#include <cstring>
#include <ctime>
#include <optional>
#include <utility>
#include <vector>

namespace trelwin {

SlotTables Slots;

namespace {

using rt::NumText;

void CheckSlot(int16_t slot) {
    if (slot < 0 || slot >= kSlotCount) throw rt::RuntimeError(rt::err::SubscriptOutOfRange);
}

net::Socket SocketOf(int16_t slot) {
    CheckSlot(slot);
    return Slots.UnitTcpSocket[static_cast<std::size_t>(slot)];
}

// What is known of a connection's silence (ConnectionSilentMs): since when
// something has been awaited of it with nothing come, and the command it was
// awaited after (kept once another command goes out).
struct Silence {
    std::optional<uint32_t> awaitedSince;
    uint64_t afterCommand = 0;  // the count of commands sent (Sent) then
    std::string command;        // that command's text, once another one went out
};
std::array<Silence, kSlotCount> g_silence;

// The drain before the slot's last command found nothing waiting, and nothing
// has been received from the slot since (NothingWaitedSinceDrain).
std::array<bool, kSlotCount> g_nothingWaited{};

// What went out last on each connection.
struct Sent {
    uint64_t count = 0;  // commands sent on the connection
    uint32_t at = 0;     // when the last one went out
    std::string text;    // the last one
};
std::array<Sent, kSlotCount> g_sent;

// The reply of a command known to take long (a wait within LongAcquisition)
// that the unit on a connection still owes: the reply's status byte, the unit
// address the command named, until when the unit works on it, and which
// command it was (Sent::count). It ends when that reply comes (the owed
// replies' list says when), when the connection goes, or when its time has
// passed; nothing else that comes ends it.
struct Work {
    bool owed = false;
    uint8_t code = 0;
    std::string unit;
    uint32_t until = 0;
    uint64_t command = 0;
};
std::array<Work, kSlotCount> g_work;

// Something came from the slot's connection: nothing is awaited of it any
// more. A long command whose reply cannot be told (it went out on no
// connection: a bus command) is taken to be answered by it.
std::array<uint64_t, kSlotCount> g_heard{};

void HeardFrom(int16_t slot) {
    if (slot < 0 || slot >= kSlotCount) return;
    ++g_heard[static_cast<std::size_t>(slot)];
    g_silence[static_cast<std::size_t>(slot)].awaitedSince.reset();
    if (g_work[static_cast<std::size_t>(slot)].code == 0) g_work[static_cast<std::size_t>(slot)] = Work{};
}

// Whether at least the time of b has come at a (the tick count wraps).
bool NotBefore(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) >= 0; }

// The slot's long reply is still owed (its time not yet passed; once it has,
// the work's end is kept, from which a silence is counted).
bool WorkOwed(int16_t slot) {
    Work& w = g_work[static_cast<std::size_t>(slot)];
    if (w.owed && NotBefore(sys::clock().tickCount(), w.until)) w.owed = false;
    return w.owed;
}

// Each connection's count of the times it was made or went (ConnectionNumber).
std::array<uint64_t, kSlotCount> g_connection{};
// The count of commands sent on each connection when a wait for its unit last
// ended before what it waited for came (SentWhenAWaitLastEnded).
std::array<uint64_t, kSlotCount> g_sentAtEarlyEnd{};

// What came off a slot's connection and was not taken yet. A receive takes
// whatever the socket holds, up to kReadAheadSize bytes, and the packets are
// cut from that: a run of small packets costs one system call, not several
// per packet. The bytes belong to the connection they came from; a slot whose
// socket changed (closed, reconnected, reset) starts empty.
constexpr std::size_t kReadAheadSize = 64 * 1024;
// The sleep on the socket alone that begins a wait for a reply just asked for.
constexpr uint32_t kFirstSleepMs = 2;
// A wait on a driven clock moves it on by this much per pass.
constexpr uint32_t kDrivenPaceMs = 1;

struct ReadAhead {
    net::Socket socket = net::INVALID_SOCKET;
    // The connection's blocking receives give up after kFirstSleepMs (set
    // when the link connected it): the first sleep of a reply wait can be
    // a receive (FirstSleep).
    bool timedReceive = false;
    std::vector<uint8_t> bytes;
    std::size_t head = 0;  // next byte to take
    std::size_t tail = 0;  // one past the last byte received
    std::size_t size() const { return tail - head; }
    void clear() { head = tail = 0; }
};

std::array<ReadAhead, kSlotCount> g_readAhead;

ReadAhead& ReadAheadOf(int16_t slot) {
    ReadAhead& r = g_readAhead[static_cast<std::size_t>(slot)];
    const net::Socket s = Slots.UnitTcpSocket[static_cast<std::size_t>(slot)];
    if (r.socket != s) {
        r.socket = s;
        r.timedReceive = false;
        r.clear();
    }
    return r;
}

// The connection goes (closed, or replaced by a new one): nothing is owed by
// it any more.
void DropReadAhead(int16_t slot) {
    g_nothingWaited[static_cast<std::size_t>(slot)] = false;
    ReadAhead& r = g_readAhead[static_cast<std::size_t>(slot)];
    r.socket = net::INVALID_SOCKET;
    r.timedReceive = false;
    r.clear();
    g_silence[static_cast<std::size_t>(slot)] = Silence{};
    g_work[static_cast<std::size_t>(slot)] = Work{};
    ++g_connection[static_cast<std::size_t>(slot)];
}

// Bytes of the slot received and not taken yet.
std::size_t Buffered(int16_t slot) { return ReadAheadOf(slot).size(); }

// What the receives have taken off each slot's socket over the program's
// run, for a watch on another thread (ArrivedBytes): seq is odd while a
// receive is under way, so that the watch never adds what a receive has
// taken to what still waits and counts those bytes twice.
struct ReceivedCount {
    std::atomic<uint64_t> seq{0};
    std::atomic<uint64_t> bytes{0};
};
std::array<ReceivedCount, kSlotCount> g_received;

// Every receive that takes bytes off a unit's socket goes through here.
template <class Receive>
auto Counted(int16_t slot, Receive receive) {
    ReceivedCount& c = g_received[static_cast<std::size_t>(slot)];
    c.seq.fetch_add(1);
    const auto got = receive();
    if (got > 0) c.bytes.fetch_add(static_cast<uint64_t>(got));
    c.seq.fetch_add(1);
    return got;
}


// One receive of what the socket holds into the slot's read-ahead, which must
// be empty; the socket call's result (0: the unit closed the connection).
int FillReadAhead(int16_t slot) {
    g_nothingWaited[static_cast<std::size_t>(slot)] = false;
    ReadAhead& r = ReadAheadOf(slot);
    if (r.bytes.empty()) r.bytes.resize(kReadAheadSize);
    r.clear();
    const int got = Counted(slot, [&r] { return net::recv(r.socket, r.bytes.data(), r.bytes.size()); });
    if (got > 0) {
        r.tail = static_cast<std::size_t>(got);
        HeardFrom(slot);
    }
    return got;
}

// The same without waiting: -1 when the socket has nothing yet (or fails: the
// receive after the wait reports that).
int TryFillReadAhead(int16_t slot) {
    g_nothingWaited[static_cast<std::size_t>(slot)] = false;
    ReadAhead& r = ReadAheadOf(slot);
    if (r.bytes.empty()) r.bytes.resize(kReadAheadSize);
    r.clear();
    const ssize_t got = Counted(slot, [&r] { return ::recv(r.socket, r.bytes.data(), r.bytes.size(), MSG_DONTWAIT); });
    if (got < 0) return -1;
    r.tail = static_cast<std::size_t>(got);
    if (got > 0) HeardFrom(slot);
    return static_cast<int>(got);
}

// The first sleep of a wait for a reply just asked for (nothing waited at
// the drain before the command): kFirstSleepMs on the socket alone, as a
// plain blocking client would wait. On a connection whose receives give up
// after that time it is the receive itself, so that a reply costs one system
// call rather than a poll and a receive. True when it ended with nothing
// (the wait then lets the window's events through).
bool FirstSleep(int16_t slot) {
    ReadAhead& r = ReadAheadOf(slot);
    if (r.size() > 0) return false;
    if (!r.timedReceive) return !SleepOnSocket(r.socket, kFirstSleepMs, kDrivenPaceMs);
    if (r.bytes.empty()) r.bytes.resize(kReadAheadSize);
    r.clear();
    const ssize_t got = Counted(slot, [&r] { return ::recv(r.socket, r.bytes.data(), r.bytes.size(), 0); });
    if (got > 0) {
        r.tail = static_cast<std::size_t>(got);
        HeardFrom(slot);
        return false;
    }
    // A closed connection is found by the wait's next look; a time-out (or
    // a failure, which that look reports) is the end of the sleep.
    if (got == 0) return false;
    FlushFastLogWhenIdle();
    return true;
}

// Takes at most count bytes of the slot's read-ahead into to (nullptr: drops them).
int32_t TakeBuffered(int16_t slot, uint8_t* to, int32_t count) {
    ReadAhead& r = ReadAheadOf(slot);
    const std::size_t n = std::min(r.size(), static_cast<std::size_t>(std::max<int32_t>(count, 0)));
    if (to != nullptr && n > 0) std::memcpy(to, r.bytes.data() + r.head, n);
    r.head += n;
    if (r.head == r.tail) r.clear();
    return static_cast<int32_t>(n);
}

// Waits (window live, time-out honoured) until the slot's socket has something
// to deliver: data, a closed peer or an error. A slot without a socket is
// "ready" at once so that its receive reports the failure.
const AwaitedText* g_awaited = nullptr;  // the time-out line's subject of the receives now

void WaitReadable(int16_t slot) {
    const net::Socket s = SocketOf(slot);
    if (s == net::INVALID_SOCKET || Buffered(slot) > 0) return;
    WaitForUnit([s] { return net::waitReadable(s, 0) != 0; }, slot, 0, g_awaited ? g_awaited->Text() : std::string());
}

// A connection the unit closed is no connection: the slot is marked so, and
// the next command for it says there is no device instead of sending into it.
void MarkClosed(int16_t slot) {
    const auto i = static_cast<std::size_t>(slot);
    DropReadAhead(slot);
    if (Slots.UnitTcpSocket[i] != net::INVALID_SOCKET) net::closesocket(Slots.UnitTcpSocket[i]);
    Slots.UnitTcpSocket[i] = net::INVALID_SOCKET;
    Slots.BX_is_connected[i] = false;
    Slots.ClosedByUnit[i] = true;
}

// One receive of at most count bytes into PacketBuffer from offset: what the
// read-ahead holds, or, when it is empty, what one socket call brings. The
// caller's count is cut so that nothing lands past the buffer.
bool Receive(int16_t slot, int32_t offset, int32_t count, const std::string& failText) {
    const net::Socket s = SocketOf(slot);
    count = std::clamp<int32_t>(count, 0, kPacketBufferSize - offset);
    if (Buffered(slot) == 0) {
        // What has come already is taken without a wait (the caller has mostly
        // just seen it waiting); the wait is for a socket with nothing yet.
        Slots.ws_rc = s == net::INVALID_SOCKET ? -1 : TryFillReadAhead(slot);
        if (Slots.ws_rc < 0) {
            WaitReadable(slot);
            Slots.ws_rc = s == net::INVALID_SOCKET ? net::recv(s, nullptr, 0) : FillReadAhead(slot);
        }
        if (Slots.ws_rc == 0 || Slots.ws_rc == net::SOCKET_ERROR) {
            LinkMessage(failText + NumText(Slots.ws_rc) + " socket = " + NumText(slot));
            if (Slots.ws_rc == 0 && s != net::INVALID_SOCKET) MarkClosed(slot);
            return false;
        }
    }
    Slots.ws_rc = TakeBuffered(slot, &Replies.PacketBuffer[static_cast<std::size_t>(offset)], count);
    return true;
}

// True when the unit of the slot has closed its connection: the socket is
// readable and a peek finds the end of the stream, not data.
bool PeerClosed(int16_t slot) {
    if (slot < 0 || slot >= kSlotCount) return false;
    const net::Socket s = Slots.UnitTcpSocket[static_cast<std::size_t>(slot)];
    if (s == net::INVALID_SOCKET) return false;
    char byte = 0;
    return ::recv(s, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

// Longest sleep of one pass of a wait on a socket: the end request, Stop and
// the window's own events wake it sooner.
constexpr uint32_t kLongestSleepMs = 1000;

}  // namespace

AwaitedText::AwaitedText(std::string text) : AwaitedText([text = std::move(text)] { return text; }) {}
AwaitedText::AwaitedText(std::function<std::string()> make) : make_(std::move(make)), previous_(g_awaited) {
    g_awaited = this;
}
AwaitedText::~AwaitedText() { g_awaited = previous_; }

void EndIfUnitClosed(int16_t slot) {
    if (slot < 0 || slot >= kSlotCount || !Slots.ClosedByUnit[static_cast<std::size_t>(slot)]) return;
    throw FunctionAborted("unit closed its connection");
}

namespace {

// The slot of the wait for a unit that runs now (the innermost, when a
// window's event run within one waits on a unit too); -1: none.
int16_t g_unitWaitSlot = -1;

class UnitWaitScope {
public:
    explicit UnitWaitScope(int16_t slot) : previous_(g_unitWaitSlot) { g_unitWaitSlot = slot; }
    ~UnitWaitScope() { g_unitWaitSlot = previous_; }
    UnitWaitScope(const UnitWaitScope&) = delete;
    UnitWaitScope& operator=(const UnitWaitScope&) = delete;

private:
    const int16_t previous_;
};

const SilenceBound* g_silenceBound = nullptr;

// Something is awaited from the slot's connection from now on, unless it was
// already; within a LongAcquisition its unit works that long on the command
// last sent before it answers, and owes that command's reply.
void Awaiting(int16_t slot, uint32_t now) {
    if (slot < 0 || slot >= kSlotCount) return;
    const auto i = static_cast<std::size_t>(slot);
    Silence& s = g_silence[i];
    if (!s.awaitedSince) {
        s.awaitedSince = now;
        s.afterCommand = g_sent[i].count;
        s.command.clear();
    }
    const uint32_t work = LongAcquisitionMs();
    if (work == 0) return;
    Work& w = g_work[i];
    const Sent& sent = g_sent[i];
    const uint32_t until = now + work;
    if (WorkOwed(slot)) {
        // An earlier long reply still owed comes first; the same command's
        // work may only last longer.
        if (w.command == sent.count && NotBefore(until, w.until)) w.until = until;
        return;
    }
    w = Work{true, ReplyStatusOf(sent.text), UnitNamedBy(sent.text), until, sent.count};
}

// Whether the drain before the slot's command found nothing and nothing was
// received since; asking clears it, since the reply may come any moment.
bool NothingWaitedSinceDrain(int16_t slot) {
    return std::exchange(g_nothingWaited[static_cast<std::size_t>(slot)], false);
}

// Bytes of the slot's connection wait to be taken: the unit has sent something.
bool BytesWaitOn(int16_t slot) {
    if (Buffered(slot) > 0) return true;
    const net::Socket s = Slots.UnitTcpSocket[static_cast<std::size_t>(slot)];
    int32_t waiting = 0;
    return s != net::INVALID_SOCKET && net::ioctlBytesWaiting(s, waiting) != net::SOCKET_ERROR && waiting > 0;
}

}  // namespace

SilenceBound::SilenceBound(uint32_t ms, std::function<std::string(int16_t)> report, bool earlierSilence)
    : ms_(ms),
      start_(sys::clock().tickCount()),
      earlierSilence_(earlierSilence),
      report_(std::move(report)),
      previous_(g_silenceBound) {
    g_silenceBound = this;
}
SilenceBound::~SilenceBound() { g_silenceBound = previous_; }

uint32_t SilenceBoundMs() { return g_silenceBound ? g_silenceBound->Ms() : 0; }

uint32_t ConnectionSilentMs(int16_t slot) {
    if (slot < 0 || slot >= kSlotCount) return 0;
    Silence& s = g_silence[static_cast<std::size_t>(slot)];
    if (!s.awaitedSince) return 0;
    if (BytesWaitOn(slot)) {
        HeardFrom(slot);
        return 0;
    }
    const uint32_t now = sys::clock().tickCount();
    uint32_t from = *s.awaitedSince;
    // The time a unit was known to work, on a command whose reply has not
    // come, is not silence.
    if (const Work& w = g_work[static_cast<std::size_t>(slot)]; w.until != 0 && NotBefore(w.until, from))
        from = w.until;
    return NotBefore(now, from) ? now - from : 0;
}

bool UnitStillWorking(int16_t slot) { return slot >= 0 && slot < kSlotCount && WorkOwed(slot); }

uint64_t HeardCount(int16_t slot) {
    return slot >= 0 && slot < kSlotCount ? g_heard[static_cast<std::size_t>(slot)] : 0;
}

bool WorkingOn(int16_t slot, uint64_t serial) {
    return slot >= 0 && slot < kSlotCount && WorkOwed(slot) && g_work[static_cast<std::size_t>(slot)].command == serial;
}

void OwedReplyCame(int16_t slot, uint64_t serial) {
    if (slot < 0 || slot >= kSlotCount) return;
    if (g_work[static_cast<std::size_t>(slot)].command == serial) g_work[static_cast<std::size_t>(slot)] = Work{};
}

int32_t PeekAtHand(int16_t slot, uint8_t* to, int32_t count) {
    if (slot < 0 || slot >= kSlotCount || count <= 0) return 0;
    ReadAhead& r = ReadAheadOf(slot);
    if (r.socket != net::INVALID_SOCKET && r.size() < static_cast<std::size_t>(count)) {
        if (r.bytes.size() < kReadAheadSize) r.bytes.resize(kReadAheadSize);
        // What has not been taken moves to the front, and what the socket
        // holds comes behind it, without a wait.
        if (r.head > 0) {
            std::memmove(r.bytes.data(), r.bytes.data() + r.head, r.size());
            r.tail -= r.head;
            r.head = 0;
        }
        while (r.tail < r.bytes.size() && r.size() < static_cast<std::size_t>(count)) {
            const ssize_t got = Counted(slot, [&r] {
                return ::recv(r.socket, r.bytes.data() + r.tail, r.bytes.size() - r.tail, MSG_DONTWAIT);
            });
            if (got <= 0) break;
            r.tail += static_cast<std::size_t>(got);
            HeardFrom(slot);
        }
    }
    const auto n = static_cast<int32_t>(std::min(r.size(), static_cast<std::size_t>(count)));
    if (to != nullptr && n > 0) std::memcpy(to, r.bytes.data() + r.head, static_cast<std::size_t>(n));
    return n;
}

void DropAtHand(int16_t slot, int32_t count) {
    if (slot >= 0 && slot < kSlotCount) TakeBuffered(slot, nullptr, count);
}

int32_t BytesAtHand(int16_t slot) {
    if (slot < 0 || slot >= kSlotCount) return 0;
    const net::Socket s = Slots.UnitTcpSocket[static_cast<std::size_t>(slot)];
    int32_t waiting = 0;
    if (s == net::INVALID_SOCKET || net::ioctlBytesWaiting(s, waiting) == net::SOCKET_ERROR || waiting < 0) waiting = 0;
    return static_cast<int32_t>(Buffered(slot)) + waiting;
}

namespace {

// The time of day ms milliseconds ago, to the millisecond ("07:01:02.345"):
// the moment is taken whole before it is cut to seconds, so that it never
// reads a second later than it was.
std::string TimeOfDayAgo(uint32_t ms) {
    constexpr int64_t kDayMs = 86400000;
    const int64_t nowMs = std::llround(sys::clock().secondsSinceMidnight() * 1e6) / 1000;
    const int64_t then = ((nowMs - static_cast<int64_t>(ms)) % kDayMs + kDayMs) % kDayMs;
    std::tm at{};
    at.tm_hour = static_cast<int>(then / 3600000);
    at.tm_min = static_cast<int>(then / 60000 % 60);
    at.tm_sec = static_cast<int>(then / 1000 % 60);
    return rt::TimeText(at) + "." + rt::Format(static_cast<double>(then % 1000), "000");
}

}  // namespace

std::string SilentSince(int16_t slot) {
    if (slot < 0 || slot >= kSlotCount) return std::string();
    const auto i = static_cast<std::size_t>(slot);
    const Silence& s = g_silence[i];
    if (!s.awaitedSince) return std::string();
    const std::string& command = s.afterCommand == g_sent[i].count ? g_sent[i].text : s.command;
    const std::string trimmed = rt::Trim(command);
    return (trimmed.empty() ? std::string() : "\"" + trimmed + "\" at ") +
           TimeOfDayAgo(sys::clock().tickCount() - *s.awaitedSince);
}

namespace {

// How long ago the last command went out on the slot, counted from from at
// the earliest.
uint32_t SinceCommandMs(int16_t slot, uint32_t from) {
    const Sent& sent = g_sent[static_cast<std::size_t>(slot)];
    if (sent.count > 0 && NotBefore(sent.at, from)) from = sent.at;
    const uint32_t now = sys::clock().tickCount();
    return NotBefore(now, from) ? now - from : 0;
}

// What is left of the time of the long command whose reply the slot owes.
uint32_t WorkLeftMs(int16_t slot) {
    if (!WorkOwed(slot)) return 0;
    return g_work[static_cast<std::size_t>(slot)].until - sys::clock().tickCount();
}

}  // namespace

uint32_t UnitSilentMs() { return g_unitWaitSlot >= 0 ? ConnectionSilentMs(g_unitWaitSlot) : 0; }
bool UnitWorkingNow() { return g_unitWaitSlot >= 0 && UnitStillWorking(g_unitWaitSlot); }
int16_t UnitWaitSlot() { return g_unitWaitSlot; }
std::string AwaitedUnit(int16_t slot) {
    if (slot < 0 || slot >= kSlotCount) return std::string();
    if (WorkOwed(slot)) return g_work[static_cast<std::size_t>(slot)].unit;
    return UnitNamedBy(g_sent[static_cast<std::size_t>(slot)].text);
}

namespace {

// WaitForUnit, which also ends, returning false, once upToMs (when given)
// have passed with ready() not holding: then nothing was heard from the unit.
bool WaitForUnitOrTime(const std::function<bool()>& ready, int16_t slot, uint32_t paceMs,
                       const std::string& timeoutText, std::optional<uint32_t> upToMs) {
    // A reader that finds every packet waiting (a stream faster than the
    // first sleep below) would never let the window's events through: they
    // run here once due, and a Stop, Exit or close given meanwhile ends the
    // wait as it does from a sleep.
    const bool validSlot = slot >= 0 && slot < kSlotCount;
    // A wait ended before what it waits for came (a bound, a time-out, a
    // Stop): the reply it waited for may come late, and is known then. A
    // Stop given in the window's events that run first ends it so too.
    const OnEarlyEnd ended([slot, validSlot] {
        if (validSlot) g_sentAtEarlyEnd[static_cast<std::size_t>(slot)] = g_sent[static_cast<std::size_t>(slot)].count;
    });
    uint32_t start = sys::clock().tickCount();
    if (EventPassDue(start)) {
        PassWindowEvents();
        CheckWaitRequests();
        start = sys::clock().tickCount();
    }
    // Until ready() holds, nothing the wait is for has come from the unit.
    Awaiting(slot, start);
    const UnitWaitScope waiting(validSlot ? slot : int16_t{-1});
    // The first pass sleeps on the socket before the events run: a reply
    // that is on its way is taken first.
    bool letEventsThrough = false;
    // Right after a command whose drain found nothing waiting, a first look
    // could only find nothing: the wait begins with that sleep, which ends at
    // once when the reply is there already. (A driven clock would be moved
    // on by it: there the look comes first, as ever.)
    if (paceMs == 0 && validSlot && NothingWaitedSinceDrain(slot) &&
        Slots.UnitTcpSocket[static_cast<std::size_t>(slot)] != net::INVALID_SOCKET &&
        dynamic_cast<sys::RealClock*>(&sys::clock()) != nullptr)
        letEventsThrough = FirstSleep(slot);
    for (bool firstPass = true;; firstPass = false) {
        if (ready()) {
            HeardFrom(slot);
            return true;
        }
        if (upToMs && sys::clock().tickCount() - start >= *upToMs) {
            // A Stop or end given in the events of the last sleep is still
            // the operator's: the caller must not go on as if the time alone
            // had passed (and send what it sends then).
            CheckWaitRequests();
            return false;
        }
        // A slot whose unit went away earlier has no socket to sleep on and
        // nothing to wait for.
        EndIfUnitClosed(slot);
        // A unit that has gone away never answers: without this the wait
        // would last until the time-out, which by default is never. The close
        // may have come just after the check above: a wait that counts a closed
        // peer as ready (the receives, which report it) must still end normally.
        // The first pass does not ask: a closed socket ends its sleep at once,
        // and the next pass finds the close.
        if (!firstPass && PeerClosed(slot) && !ready()) {
            const auto& ip = Slots.UnitIPAddress[static_cast<std::size_t>(slot)];
            ConsolePrint(" The unit " + ip + " closed its connection while a reply was awaited : socket =" +
                         NumText(slot));
            MarkClosed(slot);
            throw FunctionAborted("unit closed its connection");
        }
        // The window's events run at every further pass, except right after a
        // short sleep that the socket itself ended.
        if (letEventsThrough) PassWindowEvents();
        CheckWaitRequests();
        const uint32_t limit = g_silenceBound ? 0 : ReplyTimeoutInForce();
        const uint32_t spent = sys::clock().tickCount() - start;
        if (limit > 0 && spent >= limit) {
            ConsolePrint((timeoutText.empty() ? std::string(" No reply from the unit") : timeoutText) + " within" +
                         NumText(limit) + " ms : socket =" + NumText(slot));
            throw WaitTimedOut("reply time-out");
        }
        uint32_t sleepMs = paceMs > 0 ? paceMs : kLongestSleepMs;
        if (limit > 0) sleepMs = std::min(sleepMs, limit - spent);
        if (g_silenceBound && validSlot) {
            // Ended by the connection's silence, and, whatever comes that is
            // not what the wait is for, by the bound counted from the command
            // (the long command's time added while its reply is owed).
            const uint32_t passed = SinceCommandMs(slot, g_silenceBound->Start());
            const uint32_t silent = g_silenceBound->EarlierSilence() ? ConnectionSilentMs(slot)
                                                                     : std::min(ConnectionSilentMs(slot), passed);
            const uint32_t allowed = g_silenceBound->Ms() + WorkLeftMs(slot);
            if (silent >= g_silenceBound->Ms() || passed >= allowed) {
                if (const std::string line = g_silenceBound->Report(slot); !line.empty()) ConsolePrint(line);
                throw WaitTimedOut("silent connection");
            }
            sleepMs = std::min({sleepMs, g_silenceBound->Ms() - silent, allowed - passed});
        }
        sleepMs = std::min(sleepMs, DeadlineLeftMs());
        if (upToMs) sleepMs = std::min(sleepMs, *upToMs - std::min(*upToMs, sys::clock().tickCount() - start));
        // Only a wait that watches the unit's socket sleeps on it; a paced
        // wait (a bus poll) sleeps its pace.
        const net::Socket s =
            paceMs == 0 && validSlot ? Slots.UnitTcpSocket[static_cast<std::size_t>(slot)] : net::INVALID_SOCKET;
        letEventsThrough = !SleepOnSocket(s, std::max<uint32_t>(sleepMs, 1), paceMs > 0 ? paceMs : kDrivenPaceMs,
                                          !letEventsThrough);
    }
}

}  // namespace

void WaitForUnit(const std::function<bool()>& ready, int16_t slot, uint32_t paceMs, const std::string& timeoutText) {
    WaitForUnitOrTime(ready, slot, paceMs, timeoutText, std::nullopt);
}

bool WaitForUnitUpTo(const std::function<bool()>& ready, int16_t slot, uint32_t ms, uint32_t paceMs) {
    return WaitForUnitOrTime(ready, slot, paceMs, std::string(), ms);
}

void BX_init() {
    for (int i = 0; i < kSlotCount; ++i) {
        Slots.UnitIPAddress[static_cast<std::size_t>(i)] = "0.0.0.0";
        Slots.BX_is_connected[static_cast<std::size_t>(i)] = false;
    }
    Slots.ws_rc = net::cleanup();
    Slots.ws_rc = net::startup(257);
}

uint32_t ResolveHostAddress(const std::string& text) { return net::resolveHost(text); }

void BX_connect(int16_t slot) {
    CheckSlot(slot);
    const auto i = static_cast<std::size_t>(slot);
    const std::string& ip = Slots.UnitIPAddress[i];
    // A second connect replaces the first connection rather than leaving it
    // open and unreferenced.
    if (Slots.BX_is_connected[i] && Slots.UnitTcpSocket[i] != net::INVALID_SOCKET) {
        net::closesocket(Slots.UnitTcpSocket[i]);
        Slots.UnitTcpSocket[i] = net::INVALID_SOCKET;
        Slots.BX_is_connected[i] = false;
    }
    Slots.UnitIpNumber[i] = ResolveHostAddress(ip);
    if (Slots.UnitIpNumber[i] == net::AddrNone) {
        LinkMessage(" Cannot locate Module " + ip);
        return;
    }
    DropReadAhead(slot);
    Slots.ClosedByUnit[i] = false;
    Slots.UnitTcpSocket[i] = net::tcpSocket();
    if (Slots.UnitTcpSocket[i] == net::INVALID_SOCKET) {
        LinkMessage(" Cannot create socket for IP " + ip);
        return;
    }
    Slots.ws_rc = net::connect(Slots.UnitTcpSocket[i], Slots.UnitIpNumber[i], Link.UnitPort);
    if (Slots.ws_rc == net::SOCKET_ERROR) {
        net::closesocket(Slots.UnitTcpSocket[i]);
        Slots.UnitTcpSocket[i] = net::INVALID_SOCKET;
        LinkMessage(" Connect failed with Device at " + ip);
        return;
    }
    net::setNoDelay(Slots.UnitTcpSocket[i], true);
    // Its blocking receives give up after the first sleep of a reply wait,
    // which one of them takes (FirstSleep); the link's other blocking
    // receives are made only once the socket is readable.
    const timeval firstSleep{0, static_cast<suseconds_t>(kFirstSleepMs * 1000)};
    ReadAheadOf(slot).timedReceive =
        ::setsockopt(Slots.UnitTcpSocket[i], SOL_SOCKET, SO_RCVTIMEO, &firstSleep, sizeof firstSleep) == 0;
    Slots.BX_is_connected[i] = true;
    sys::doEvents();
}

void BX_disconnect(int16_t row) {
    if (row < 0 || row >= static_cast<int>(SystemSetup.DeviceTable.size()))
        throw rt::RuntimeError(rt::err::SubscriptOutOfRange);
    if (SystemSetup.DeviceTable[static_cast<std::size_t>(row)][kDevShared] != 0) return;
    // Rows past the last slot have no connection of their own to close.
    if (row >= kSlotCount) return;
    const auto i = static_cast<std::size_t>(row);
    DropReadAhead(row);
    Slots.ClosedByUnit[i] = false;
    if (Slots.UnitTcpSocket[i] != net::INVALID_SOCKET) net::closesocket(Slots.UnitTcpSocket[i]);
    Slots.UnitTcpSocket[i] = net::INVALID_SOCKET;
    Slots.BX_is_connected[i] = false;
}

bool BX_data_waiting(int16_t slot) {
    CheckSlot(slot);
    // Bytes already received and not yet taken are waiting: the socket is
    // asked only when there are none (a packet at a time would otherwise cost
    // a system call each).
    if (const std::size_t buffered = Buffered(slot); buffered > 0) {
        Slots.BytesWaiting = static_cast<int32_t>(buffered);
        return true;
    }
    const net::Socket s = SocketOf(slot);
    if (s != net::INVALID_SOCKET) {
        // What has come is taken into the read-ahead at once: the look and the
        // receive that follows it are one system call.
        const int got = TryFillReadAhead(slot);
        Slots.ws_rc = got < 0 && errno != EAGAIN && errno != EWOULDBLOCK ? net::SOCKET_ERROR : 0;
        Slots.BytesWaiting = got > 0 ? got : 0;
        return Slots.BytesWaiting >= 1;
    }
    int32_t count = 0;
    Slots.ws_rc = net::ioctlBytesWaiting(s, count);
    Slots.BytesWaiting = Slots.ws_rc == net::SOCKET_ERROR ? 0 : count;
    return Slots.BytesWaiting >= 1;
}

int16_t BX_next_unit_with_data() {
    const int16_t start = Slots.NextUnitToPoll;
    int16_t result = 0;
    Slots.BytesWaiting = 0;
    auto pollOne = [&](int16_t slot) {
        if (slot < 0 || slot >= kSlotCount || !Slots.BX_is_connected[static_cast<std::size_t>(slot)]) return;
        if (BX_data_waiting(slot)) result = slot;
    };
    while (Slots.NextUnitToPoll <= kSlotCount - 1 && result == 0) {
        pollOne(Slots.NextUnitToPoll);
        ++Slots.NextUnitToPoll;
    }
    if (result == 0) {
        Slots.NextUnitToPoll = 1;
        while (Slots.NextUnitToPoll < start && result == 0) {
            pollOne(Slots.NextUnitToPoll);
            ++Slots.NextUnitToPoll;
        }
    }
    Slots.NextUnitToPoll = static_cast<int16_t>(result + 1);
    return result;
}

bool BX_Get_Four(int16_t slot) {
    CheckSlot(slot);
    Replies.PacketBuffer[0] = 0;
    Replies.PacketBuffer[1] = 0;
    if (!Receive(slot, 0, 4, " receive error ( BX_Get_Four ): ws_rc = ")) return false;
    Slots.GBR = Slots.ws_rc;
    return true;
}

bool BX_Get_One(int16_t slot) {
    if (!Receive(slot, 0, 1, " receive error ( BX_Get_One ): ws_rc = ")) return false;
    Slots.GBR = Slots.ws_rc;
    return true;
}

bool BX_Get_Response(int16_t slot, int32_t count) {
    CheckSlot(slot);
    count = std::min<int32_t>(count, kPacketBufferSize - 4);
    // A packet of its head alone has no body to receive.
    if (count <= 0) {
        Slots.GBR = 4;
        return true;
    }
    if (!Receive(slot, 4, count, " receive error( BX_Get_Response ): ws_rc = ")) return false;
    Slots.GBR = Slots.ws_rc + 4;
    return true;
}

bool BX_Get_More(int16_t slot, int32_t count, int32_t offset) {
    if (offset < 0 || offset > kPacketBufferSize - 1) throw rt::RuntimeError(rt::err::SubscriptOutOfRange);
    CheckSlot(slot);
    if (count <= 0) {
        Slots.GBR = 0;
        return true;
    }
    if (!Receive(slot, offset, count, " receive error ( BX_Get_More ): ws_rc = ")) return false;
    Slots.GBR = Slots.ws_rc;
    return true;
}

void BX_clear_out(int16_t slot) {
    while (BX_data_waiting(slot)) {
        const int32_t waiting = Slots.BytesWaiting;
        if (!BX_Get_One(slot)) return;
        if (waiting > 1 && !BX_Get_More(slot, std::min(waiting - 1, kClearOutChunk), 1)) return;
    }
}

uint64_t TakenBytes(int16_t slot) {
    if (slot < 0 || slot >= kSlotCount) return 0;
    return g_received[static_cast<std::size_t>(slot)].bytes.load() - Buffered(slot);
}

std::optional<uint64_t> ArrivedBytes(int16_t slot, net::Socket socket) {
    if (slot < 0 || slot >= kSlotCount) return std::nullopt;
    const ReceivedCount& c = g_received[static_cast<std::size_t>(slot)];
    const uint64_t before = c.seq.load();
    if (before % 2 != 0) return std::nullopt;
    const uint64_t taken = c.bytes.load();
    int32_t waiting = 0;
    if (net::ioctlBytesWaiting(socket, waiting) == net::SOCKET_ERROR || waiting < 0) return std::nullopt;
    if (c.seq.load() != before) return std::nullopt;
    return taken + static_cast<uint64_t>(waiting);
}

int32_t DrainAtHand(int16_t slot) {
    const net::Socket s = SocketOf(slot);
    if (s == net::INVALID_SOCKET) return 0;
    std::array<uint8_t, kClearOutChunk> scratch{};
    // What was received and not taken is as stale as what waits on the socket.
    int32_t drained = TakeBuffered(slot, nullptr, static_cast<int32_t>(Buffered(slot)));
    for (;;) {
        int32_t waiting = 0;
        if (net::ioctlBytesWaiting(s, waiting) == net::SOCKET_ERROR) break;
        if (waiting <= 0) {
            g_nothingWaited[static_cast<std::size_t>(slot)] = true;
            break;
        }
        const std::size_t want = std::min<std::size_t>(scratch.size(), static_cast<std::size_t>(waiting));
        const int got = static_cast<int>(Counted(slot, [&] { return ::recv(s, scratch.data(), want, MSG_DONTWAIT); }));
        if (got <= 0) break;
        drained += got;
    }
    if (drained > 0) HeardFrom(slot);
    if (drained > 0)
        ConsolePrint(" Bytes left from an earlier reply drained before the command : socket =" + NumText(slot) +
                     " bytes =" + NumText(drained));
    return drained;
}

void BX_skip(int16_t slot, int32_t count, const std::string& awaitedText) {
    CheckSlot(slot);
    const AwaitedText awaited(awaitedText);
    while (count > 0) {
        if (Buffered(slot) == 0) {
            const net::Socket s = SocketOf(slot);
            if (s == net::INVALID_SOCKET) return;
            WaitReadable(slot);
            if (FillReadAhead(slot) <= 0) return;
        }
        count -= TakeBuffered(slot, nullptr, count);
    }
}

int32_t SendTextData(net::Socket socket, const std::string& text) {
    if (text.empty()) return 0;
    return net::send(socket, text);
}

std::string FrameCommand(const std::string& text) {
    if (text.size() > static_cast<std::size_t>(kMaxCommandText))
        throw rt::RuntimeError(rt::err::SubscriptOutOfRange);
    const std::size_t length = text.size() + 4;
    std::string frame = "VK";
    frame += static_cast<char>(length / 256);
    frame += static_cast<char>(length % 256);
    return frame + text;
}

uint64_t CommandGoesOut(int16_t slot, const std::string& text) {
    if (slot < 0 || slot >= kSlotCount) return 0;
    const auto i = static_cast<std::size_t>(slot);
    Sent& sent = g_sent[i];
    Silence& s = g_silence[i];
    // The command the silence began after is kept for the console.
    if (s.awaitedSince && s.afterCommand == sent.count && s.command.empty()) s.command = sent.text;
    ++sent.count;
    sent.at = sys::clock().tickCount();
    sent.text = text;
    return sent.count;
}

uint64_t ConnectionNumber(int16_t slot) {
    return slot >= 0 && slot < kSlotCount ? g_connection[static_cast<std::size_t>(slot)] : 0;
}

uint64_t SentWhenAWaitLastEnded(int16_t slot) {
    return slot >= 0 && slot < kSlotCount ? g_sentAtEarlyEnd[static_cast<std::size_t>(slot)] : 0;
}

}  // namespace trelwin
