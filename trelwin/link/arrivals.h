#pragma once
// When a unit's data reached the PC, on the PC's own clock. The window
// thread reads a packet when it gets to it, which on a busy PC, or behind a
// long handler, is later than the packet came; a rate timed by those reads
// is the PC's, not the unit's. A thread of the watch's own looks at the
// unit's socket each time bytes come and on a short tick (a quarter of a
// millisecond) while none do, and notes how many bytes have come so far
// (what the link's receives took, and what waits on the socket), with the
// clock read just before and just after the count. No thread of an
// ordinary process is promised to run on time, so what the notes tell is an
// interval: a byte came after the last note that had not yet seen it and no
// later than the first note that had. A watch that ran on time keeps that
// interval about a tick wide; one that did not shows it as wide as its
// lateness, never narrower. On a clock that a test drives and paces, the
// watch has no thread: it looks at the end of each of the clock's moments,
// and the clock, while it is looked at, also stops just before a simulated
// peer sends and ends its wait where it does, so that what comes is known
// to within a few of its microseconds, not to a whole moment.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace sys {
class Clock;
}

namespace trelwin {

// When a byte reached the PC: after `after` and no later than `by` (seconds
// of the clock's counter). `after` is minus infinity when no note tells
// (the byte was there when the watch began), `by` infinity when no note has
// seen it yet (its reader may know better: it was there when read).
struct ArrivalSpan {
    double after = 0;
    double by = 0;
};

// The notes of a connection's byte count, both readings of the clock kept:
// what the watch knows, apart from the thread that takes it.
class ArrivalNotes {
public:
    // One look at the count: the clock read before the count and after it.
    // A look that comes in behind a later one (two threads noting at once)
    // tells nothing new and is dropped.
    void Add(double before, uint64_t bytes, double after);
    // When the first `bytes` bytes of the count were all there.
    ArrivalSpan Span(uint64_t bytes) const;
    bool Empty() const { return runs_.empty(); }

private:
    // Notes of one count: the earliest clock read after seeing it, and the
    // latest read before a look that still saw it (and no more).
    struct Run {
        uint64_t bytes;
        double firstAfter;
        double lastBefore;
    };
    std::vector<Run> runs_;  // bytes rising
};

class ArrivalWatch {
public:
    // Watches the slot's socket as it is now, from now until destroyed.
    explicit ArrivalWatch(int16_t slot);
    ~ArrivalWatch();
    ArrivalWatch(const ArrivalWatch&) = delete;
    ArrivalWatch& operator=(const ArrivalWatch&) = delete;

    // The socket watched (-1: none, the watch sees nothing).
    int Socket() const { return socket_; }
    // When the first `bytes` bytes of the slot's count (TakenBytes) were all
    // there, as far as the watch saw (a watch that is not watching has seen
    // nothing: minus infinity to infinity).
    ArrivalSpan Span(uint64_t bytes) const;

private:
    // Looks each time bytes come, and on the tick while none do.
    void Run(int epollFd);
    // One look at the count; false when a receive of the window thread was
    // under way (the count is then not to be read).
    bool Note();
    // A look, taken again after a pause while a receive holds the count, up
    // to the next tick's worth of pauses.
    void NoteSoon();

    int16_t slot_;
    int socket_ = -1;
    int stopFd_ = -1;
    sys::Clock* followed_ = nullptr;
    mutable std::mutex mu_;
    ArrivalNotes notes_;
    std::thread thread_;
};

}  // namespace trelwin
