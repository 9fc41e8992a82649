#include "trelwin/link/read_ahead.h"

#include "platform/runtime/numtext.h"
#include "trelwin/link/console_sink.h"
#include "trelwin/link/fast_log.h"
#include "trelwin/link/slots.h"
#include "trelwin/link/wait.h"

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

namespace trelwin {

namespace {

using rt::NumText;

constexpr std::size_t kReadAheadSize = 64 * 1024;

struct ReadAhead {
    uint64_t connection = 0;
    std::vector<uint8_t> bytes;
    std::size_t head = 0;  // next byte to take
    std::size_t tail = 0;  // one past the last byte received
    // The drain before the slot's last command found nothing waiting, and
    // nothing has been received from the slot since (NothingWaitedSinceDrain).
    bool nothingWaited = false;
    std::size_t size() const { return tail - head; }
    void clear() { head = tail = 0; }
};

std::array<ReadAhead, kSlotCount> g_readAhead;

// How often each connection has sent something (HeardCount).
std::array<uint64_t, kSlotCount> g_heard{};

ReadAhead& ReadAheadOf(int16_t slot) {
    ReadAhead& r = g_readAhead[static_cast<std::size_t>(slot)];
    if (const uint64_t connection = ConnectionNumber(slot); r.connection != connection) {
        r.connection = connection;
        r.nothingWaited = false;
        r.clear();
    }
    return r;
}

net::Socket SocketNow(int16_t slot) { return Slots.UnitTcpSocket[static_cast<std::size_t>(slot)]; }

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

// The read-ahead, empty, ready for one receive.
ReadAhead& EmptyReadAhead(int16_t slot) {
    ReadAhead& r = ReadAheadOf(slot);
    r.nothingWaited = false;
    if (r.bytes.empty()) r.bytes.resize(kReadAheadSize);
    r.clear();
    return r;
}

}  // namespace

void Heard(int16_t slot) {
    if (slot >= 0 && slot < kSlotCount) ++g_heard[static_cast<std::size_t>(slot)];
}

uint64_t HeardCount(int16_t slot) {
    return slot >= 0 && slot < kSlotCount ? g_heard[static_cast<std::size_t>(slot)] : 0;
}

int32_t BytesBuffered(int16_t slot) { return static_cast<int32_t>(ReadAheadOf(slot).size()); }

int ReceiveWhatCame(int16_t slot) {
    ReadAhead& r = EmptyReadAhead(slot);
    const net::Socket s = SocketNow(slot);
    const int got = Counted(slot, [&r, s] { return net::recv(s, r.bytes.data(), r.bytes.size()); });
    if (got > 0) {
        r.tail = static_cast<std::size_t>(got);
        Heard(slot);
    }
    return got;
}

int TryReceiveWhatCame(int16_t slot) {
    ReadAhead& r = EmptyReadAhead(slot);
    const net::Socket s = SocketNow(slot);
    const ssize_t got = Counted(slot, [&r, s] { return ::recv(s, r.bytes.data(), r.bytes.size(), MSG_DONTWAIT); });
    if (got < 0) return -1;
    r.tail = static_cast<std::size_t>(got);
    if (got > 0) Heard(slot);
    return static_cast<int>(got);
}

bool FirstSleep(int16_t slot) {
    ReadAhead& r = ReadAheadOf(slot);
    if (r.size() > 0) return false;
    const net::Socket s = SocketNow(slot);
    if (!ReceivesTimed(slot)) return !SleepOnSocket(s, kFirstSleepMs, kDrivenPaceMs);
    EmptyReadAhead(slot);
    const ssize_t got = Counted(slot, [&r, s] { return ::recv(s, r.bytes.data(), r.bytes.size(), 0); });
    if (got > 0) {
        r.tail = static_cast<std::size_t>(got);
        Heard(slot);
        return false;
    }
    // A closed connection is found by the wait's next look; a time-out (or
    // a failure, which that look reports) is the end of the sleep.
    if (got == 0) return false;
    FlushFastLogWhenIdle();
    return true;
}

int32_t TakeBuffered(int16_t slot, uint8_t* to, int32_t count) {
    ReadAhead& r = ReadAheadOf(slot);
    const std::size_t n = std::min(r.size(), static_cast<std::size_t>(std::max<int32_t>(count, 0)));
    if (to != nullptr && n > 0) std::memcpy(to, r.bytes.data() + r.head, n);
    r.head += n;
    if (r.head == r.tail) r.clear();
    return static_cast<int32_t>(n);
}

bool BX_data_waiting(int16_t slot) {
    CheckSlot(slot);
    // Bytes already received and not yet taken are waiting: the socket is
    // asked only when there are none (a packet at a time would otherwise cost
    // a system call each).
    if (const int32_t buffered = BytesBuffered(slot); buffered > 0) {
        Slots.BytesWaiting = buffered;
        return true;
    }
    const net::Socket s = SocketOf(slot);
    if (s != net::INVALID_SOCKET) {
        // What has come is taken into the read-ahead at once: the look and the
        // receive that follows it are one system call.
        const int got = TryReceiveWhatCame(slot);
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

int32_t PeekAtHand(int16_t slot, uint8_t* to, int32_t count) {
    if (slot < 0 || slot >= kSlotCount || count <= 0) return 0;
    ReadAhead& r = ReadAheadOf(slot);
    const net::Socket s = SocketNow(slot);
    if (s != net::INVALID_SOCKET && r.size() < static_cast<std::size_t>(count)) {
        if (r.bytes.size() < kReadAheadSize) r.bytes.resize(kReadAheadSize);
        // What has not been taken moves to the front, and what the socket
        // holds comes behind it, without a wait.
        if (r.head > 0) {
            std::memmove(r.bytes.data(), r.bytes.data() + r.head, r.size());
            r.tail -= r.head;
            r.head = 0;
        }
        while (r.tail < r.bytes.size() && r.size() < static_cast<std::size_t>(count)) {
            const ssize_t got = Counted(slot, [&r, s] {
                return ::recv(s, r.bytes.data() + r.tail, r.bytes.size() - r.tail, MSG_DONTWAIT);
            });
            if (got <= 0) break;
            r.tail += static_cast<std::size_t>(got);
            r.nothingWaited = false;
            Heard(slot);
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
    const net::Socket s = SocketNow(slot);
    int32_t waiting = 0;
    if (s == net::INVALID_SOCKET || net::ioctlBytesWaiting(s, waiting) == net::SOCKET_ERROR || waiting < 0) waiting = 0;
    return BytesBuffered(slot) + waiting;
}

bool SomethingWaits(int16_t slot) {
    if (BytesBuffered(slot) > 0) return true;
    const net::Socket s = SocketNow(slot);
    int32_t waiting = 0;
    return s != net::INVALID_SOCKET && net::ioctlBytesWaiting(s, waiting) != net::SOCKET_ERROR && waiting > 0;
}

int32_t DrainAtHand(int16_t slot) {
    const net::Socket s = SocketOf(slot);
    if (s == net::INVALID_SOCKET) return 0;
    std::array<uint8_t, kClearOutChunk> scratch{};
    // What was received and not taken is as stale as what waits on the socket.
    int32_t drained = TakeBuffered(slot, nullptr, BytesBuffered(slot));
    for (;;) {
        int32_t waiting = 0;
        if (net::ioctlBytesWaiting(s, waiting) == net::SOCKET_ERROR) break;
        if (waiting <= 0) {
            ReadAheadOf(slot).nothingWaited = true;
            break;
        }
        const std::size_t want = std::min<std::size_t>(scratch.size(), static_cast<std::size_t>(waiting));
        const int got = static_cast<int>(Counted(slot, [&] { return ::recv(s, scratch.data(), want, MSG_DONTWAIT); }));
        if (got <= 0) break;
        drained += got;
    }
    if (drained > 0) Heard(slot);
    return drained;
}

bool NothingWaitedSinceDrain(int16_t slot) {
    ReadAhead& r = ReadAheadOf(slot);
    const bool nothing = r.nothingWaited;
    r.nothingWaited = false;
    return nothing;
}

uint64_t TakenBytes(int16_t slot) {
    if (slot < 0 || slot >= kSlotCount) return 0;
    return g_received[static_cast<std::size_t>(slot)].bytes.load() - static_cast<uint64_t>(BytesBuffered(slot));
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

}  // namespace trelwin
