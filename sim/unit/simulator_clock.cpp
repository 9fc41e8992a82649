// The pacing clock and the test's clock: the seconds a unit's streams are
// paced and stamped by (a test's driven clock, or the steady clock), when a
// running stream's next packet falls due, and whether the thread has done
// all it has to by what a test's clock shows (doneOnTestClock), so that the
// test may move that clock on.
#include "sim/unit/simulator.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "sim/unit/simulated_unit.h"

namespace sim {

namespace {

// The earliest time of a test's clock at which a packet due at `due` goes
// out (the sender holds it back while due > now + kTestClockLead): a paced
// clock told so and stopped there finds it due.
double SendsOnTestClock(double due) {
    double at = due - kTestClockLead;
    while (due > at + kTestClockLead) at = std::nextafter(at, std::numeric_limits<double>::infinity());
    return at;
}

}  // namespace

// The same numbers as sys::counterSeconds() of the PC's side in the same
// process: the real clock's counter (platform/system/clock.cpp) is this
// steady clock's nanoseconds since its epoch, and a test sets both clocks to
// its one driven clock. So the send times of sentStreams compare with the
// arrival times the PC's side notes.
double UnitSimulator::seconds() const {
    if (clock_) return clock_();
    return std::chrono::duration<double>(SteadyClock::now().time_since_epoch()).count();
}

void UnitSimulator::setClock(Seconds now) {
    std::lock_guard<std::mutex> l(mu_);
    unitTime_->follow(now);
    clock_ = std::move(now);
}

void UnitSimulator::parking(const std::vector<pollfd>& fds, bool waitsOnRealTime) {
    std::lock_guard<std::mutex> l(parkMu_);
    parkedFds_.clear();
    for (const pollfd& f : fds) parkedFds_.push_back(f.fd);
    // A text waiting for its line to go quiet is work that real time ends:
    // the thread is not done. (A unit that is down for a while is absent,
    // not at work.)
    parked_ = !waitsOnRealTime;
}

void UnitSimulator::woke(bool withWork) {
    std::lock_guard<std::mutex> l(parkMu_);
    parked_ = false;
    if (withWork) ++wakes_;
}

std::optional<bool> UnitSimulator::doneOnTestClock() const {
    if (!running_) return std::nullopt;
    {
        std::lock_guard<std::mutex> l(mu_);
        if (!clock_) return std::nullopt;
    }
    std::vector<pollfd> fds;
    uint64_t wakes = 0;
    {
        std::lock_guard<std::mutex> l(parkMu_);
        if (!parked_) return false;
        for (int fd : parkedFds_)
            if (fd >= 0) fds.push_back({fd, POLLIN, 0});
        wakes = wakes_;
    }
    {
        std::lock_guard<std::mutex> l(mu_);
        if (!pending_.empty()) return false;
        const double now = seconds();
        for (const auto& up : units_) {
            const UnitState& st = up->state;
            if (up->frozen || st.streamSent >= st.stream.size()) continue;
            if (st.streamStart < 0 || st.streamStart + st.stream[st.streamSent].at <= now + kTestClockLead) return false;
        }
    }
    if (!fds.empty() && ::poll(fds.data(), fds.size(), 0) != 0) return false;
    // Still asleep, and not woken for work meanwhile (work it took off a
    // socket would no longer show there).
    std::lock_guard<std::mutex> l(parkMu_);
    return parked_ && wakes_ == wakes;
}

std::optional<double> UnitSimulator::nextSendOnTestClock() const {
    std::lock_guard<std::mutex> l(mu_);
    if (!clock_) return std::nullopt;
    std::optional<double> next;
    for (const auto& up : units_) {
        const UnitState& st = up->state;
        if (up->frozen || st.streamStart < 0 || st.streamSent >= st.stream.size()) continue;
        const double at = SendsOnTestClock(st.streamStart + st.stream[st.streamSent].at);
        if (!next || at < *next) next = at;
    }
    return next;
}

int64_t UnitSimulator::streamWaitUs() {
    int64_t wait = -1;
    std::lock_guard<std::mutex> l(mu_);
    const double t = seconds();
    for (auto& up : units_) {
        const UnitState& st = up->state;
        // A frozen unit sends nothing until its thaw wakes the loop.
        if (up->frozen || st.streamSent >= st.stream.size()) continue;
        int64_t left = clock_ ? 20 : static_cast<int64_t>(std::ceil((st.streamStart + st.stream[st.streamSent].at - t) * 1e6));
        if (left < 0) left = 0;
        wait = wait < 0 ? left : std::min(wait, left);
    }
    return wait;
}

std::optional<double> UnitSimulator::nextDue(int unit) const {
    std::lock_guard<std::mutex> l(mu_);
    const UnitState& st = units_.at(static_cast<size_t>(unit))->state;
    if (st.streamStart < 0 || st.streamSent >= st.stream.size()) return std::nullopt;
    return st.streamStart + st.stream[st.streamSent].at;
}

}  // namespace sim
