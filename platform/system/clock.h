#pragma once
// The one clock of the system. Every clock read and every sleep goes through
// sys::clock(), so that tests can put a driven clock in its place and run
// minutes of protocol time in milliseconds.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

struct pollfd;

namespace sys {

class Clock {
public:
    virtual ~Clock() = default;
    // High-resolution counter and its counts per second.
    virtual int64_t perfCounter() = 0;
    virtual int64_t perfFrequency() = 0;
    // Milliseconds since an arbitrary origin, wrapping at 2^32 (about 49.7 days):
    // callers compare two readings by their unsigned difference, which stays right
    // across the wrap.
    virtual uint32_t tickCount() = 0;
    // Seconds since local midnight, with fractions (restarts at 0 at midnight).
    virtual double secondsSinceMidnight() = 0;
    // Local calendar time now.
    virtual std::tm localTime() = 0;
    // Blocks the thread for ms milliseconds (a driven clock just advances).
    virtual void sleep(uint32_t ms) = 0;
    // Blocks at most ms milliseconds waiting for an event of the thread's event
    // loop; returns early when one arrives. A driven clock advances by ms.
    virtual void waitForEvents(uint32_t ms) = 0;
    // The same for a wait that watches sockets: it also ends when one of them
    // turns readable. A driven clock advances by ms; the paced one gives the
    // peer a moment to answer, and no longer than it takes.
    virtual void waitForSockets(const int* sockets, std::size_t count, uint32_t ms) {
        (void)sockets;
        (void)count;
        waitForEvents(ms);
    }
    // A wait on sockets that the real clock sleeps on for up to longestMs
    // (to a reply's time-out, a deadline) and a driven clock passes at its
    // pace, paceMs a pass (waitForSockets), so that a peer's answer is read
    // at about its time. A paced clock that is looked at (setLook) and
    // whose peers tell when they next act moves on by the whole wait
    // instead, up to where they act: nothing comes before that.
    virtual void waitForSocketsUpTo(const int* sockets, std::size_t count, uint32_t paceMs, uint32_t longestMs) {
        (void)longestMs;
        waitForSockets(sockets, count, paceMs);
    }
    // Blocks at most ms milliseconds until one of fds turns readable (data or
    // a hang-up), and runs nothing of the thread's event loop meanwhile: a call
    // that waits on its own connection must not run its client's timers inside
    // it. True when one is readable. A driven clock counts the wait on its own
    // time: it moves on by ms when the wait ran out; the wait itself stays
    // real, so that a peer on another thread has the time it needs to answer.
    virtual bool waitReadable(const int* fds, std::size_t count, uint32_t ms);
    // How long one pass of a wait that has `left` milliseconds to go may sleep.
    // A driven clock moves in slices, so that what other threads post to this
    // one gets its turn as test time runs; the real clock sleeps on the whole
    // rest, since any event ends a pass early anyway.
    virtual uint32_t waitSlice(uint32_t left, uint32_t slice) { return left < slice ? left : slice; }

    // A peer on another thread: true when it has done all it has to by the
    // time this clock shows, false while it is still at it, nullopt when it
    // does not follow this clock (then it has no say). Called from the
    // thread that waits; it must be quick and must not wait on this clock.
    using Peer = std::function<std::optional<bool>()>;
    // When a peer that is done next does something of its own accord (a
    // frame it sends falls due), in seconds of this clock's time (now());
    // nullopt when nothing is due. Called as Peer is.
    using NextDeed = std::function<std::optional<double>()>;
    // Adds (or, with an empty peer, removes) the peer known by key, with
    // when it next acts where it can tell; true when this clock asks its
    // peers at every moment of its time. Only a clock that tests drive
    // does; the real one has no peers.
    virtual bool setPeer(const void* key, Peer peer, NextDeed next = {}) {
        (void)key;
        (void)peer;
        (void)next;
        return false;
    }
    // A look at what other threads have done by a moment of this clock:
    // taken on the waiting thread at the end of every moment, once the peers
    // have done what is due by the time shown (or a watched socket turned
    // readable), before the clock moves on. What it sees is then the same in
    // every run, however late the machine lets any thread run. Adds (or,
    // with an empty look, removes) the look known by key; true when this
    // clock has such moments (only a clock that tests drive and pace).
    using Look = std::function<void()>;
    virtual bool setLook(const void* key, Look look) {
        (void)key;
        (void)look;
        return false;
    }
};

// The clock in force (the real one unless a test set another).
Clock& clock();
// Puts c in force (nullptr restores the real clock). The caller keeps ownership.
void setClock(Clock* c);
// The counter of the clock in force, in seconds. Held in double precision: a
// counter that started with the machine reads days of seconds, where a
// single-precision value would move in steps of milliseconds.
inline double counterSeconds() {
    Clock& c = clock();
    const int64_t f = c.perfFrequency();
    return f > 0 ? static_cast<double>(c.perfCounter()) / static_cast<double>(f) : 0.0;
}

// The real clock: steady counter in nanoseconds, wall clock for time of day.
class RealClock : public Clock {
public:
    int64_t perfCounter() override;
    int64_t perfFrequency() override;
    uint32_t tickCount() override;
    double secondsSinceMidnight() override;
    std::tm localTime() override;
    void sleep(uint32_t ms) override;
    void waitForEvents(uint32_t ms) override;
    uint32_t waitSlice(uint32_t left, uint32_t slice) override;
};

// A clock that moves only when told to, or when something sleeps or waits on it.
// The counter runs at 1 MHz. Time of day starts at the given local time.
// Simulator threads may sleep on it while the test thread reads it, so its
// time is kept in atomics.
class DrivenClock : public Clock {
public:
    explicit DrivenClock(double startSecondsSinceMidnight = 12 * 3600.0,
                         int year = 2026, int month = 1, int day = 1);
    void advance(double seconds);
    // Moves the clock on to `seconds` since its start (never back).
    void advanceTo(double seconds);
    // Each read of the counter, tick count or time of day moves the clock on by
    // this much (0 by default), so that busy loops on the clock end.
    void setStepPerRead(double seconds) { step_.store(seconds); }
    double now() const { return now_.load(); }  // seconds since the clock's start

    int64_t perfCounter() override;
    int64_t perfFrequency() override { return 1000000; }
    uint32_t tickCount() override;
    double secondsSinceMidnight() override;
    std::tm localTime() override;
    void sleep(uint32_t ms) override;
    void waitForEvents(uint32_t ms) override;
    bool waitReadable(const int* fds, std::size_t count, uint32_t ms) override;

protected:
    // Lets what is already pending on the thread's event loop run.
    static void runPendingEvents();

private:
    // Applies the step of one read and returns the time of that read.
    double stepRead();
    std::atomic<double> now_{0};
    std::atomic<double> step_{0};
    double startOfDay_;
    std::tm startDate_{};
};

// A driven clock that gives other threads (simulated peers on loopback) a
// moment of real time at every wait and sleep, so that their replies arrive
// within a few driven seconds. A wait on sockets ends its moment as soon as
// one turns readable.
//
// Peers that can tell when they are done make the moment exact: while one
// of them follows this clock, a moment lasts until every such peer has done
// what it had to by the time shown (or a watched socket is readable), which
// is usually no time at all, and the fixed pause is not taken.
//
// While something looks at its moments (setLook), a wait on sockets ends
// where a peer next sends, as a real wait ends when the bytes come, with a
// look just before: what the peer sends is then known to within that
// (kLookBefore), not to a whole moment of the wait. A wait that may last
// longer than its pace (waitForSocketsUpTo) then runs up to that send in
// one pass, where nothing came at its start.
class PacedClock : public DrivenClock {
public:
    explicit PacedClock(std::chrono::microseconds pause = std::chrono::microseconds(200))
        : pause_(pause), timePause_(pause) {}
    void sleep(uint32_t ms) override;
    void waitForEvents(uint32_t ms) override;
    void waitForSockets(const int* sockets, std::size_t count, uint32_t ms) override;
    void waitForSocketsUpTo(const int* sockets, std::size_t count, uint32_t paceMs, uint32_t longestMs) override;
    // The moment of a sleep or a wait that watches no socket (the pause by
    // default). A test whose peers only answer what is sent, and are waited
    // for on their sockets, runs its timed waits without real sleeps (0).
    void setTimePause(std::chrono::microseconds pause) { timePause_ = pause; }

    bool setPeer(const void* key, Peer peer, NextDeed next = {}) override;
    bool setLook(const void* key, Look look) override;
    // How long before a peer's next deed the look before it is taken: a
    // step of the clock's counter (a microsecond) is the least that tells
    // the two apart; a few of them keep the counter's rounding and a
    // single-precision rate computed from it on the right side. At 1000
    // frames a second two such intervals take a few thousandths of a
    // percent of a step's rate.
    static constexpr double kLookBefore = 20e-6;
    // The longest a moment waits for a peer that is not done. It only ends a
    // hung peer: a peer that a loaded machine merely holds up must still be
    // waited for, or the clock moves on without it and what it sends comes
    // late on this clock (a simulated unit then sends its due frames at
    // once, off its pace), so that a test's result would hang on the
    // machine's load. Peers seen at work here took up to a few tenths of a
    // second on a loaded machine.
    static constexpr std::chrono::milliseconds kPeerBound{10000};
    // Another bound, for a test of a peer that is never done.
    void setPeerBound(std::chrono::milliseconds bound) { peerBound_ = bound; }

private:
    // Waits for the peers that follow this clock, or for one of fds to turn
    // readable; false when no peer follows this clock.
    bool awaitPeers(pollfd* fds, std::size_t count);
    // The looks at the end of a moment.
    void lookAtMoment();
    // A wait on sockets: its moment, its look, the thread's pending events,
    // and the clock moved on (moveOnBySocketWait).
    void socketWait(const int* sockets, std::size_t count, uint32_t paceMs, uint32_t longestMs);
    // Whether a look is set.
    bool lookedAt();
    // Moves on by a wait on sockets: by its pace, or, while something looks
    // and a peer tells its next deed, up to longestMs, ending at the deed
    // where it comes within that.
    void moveOnBySocketWait(uint32_t paceMs, uint32_t longestMs);
    // The earliest of the peers' next deeds.
    std::optional<double> nextDeed();
    std::chrono::microseconds pause_;
    std::chrono::microseconds timePause_;
    std::chrono::milliseconds peerBound_{kPeerBound};
    struct Following {
        const void* key;
        Peer peer;
        NextDeed next;
    };
    std::mutex peersMu_;
    std::vector<Following> peers_;
    std::mutex looksMu_;
    std::vector<std::pair<const void*, Look>> looks_;
};

// RAII: puts a clock in force for a scope.
class ScopedClock {
public:
    explicit ScopedClock(Clock& c) { setClock(&c); }
    ~ScopedClock() { setClock(nullptr); }
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;
};

}  // namespace sys
