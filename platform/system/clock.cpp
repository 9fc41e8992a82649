#include "platform/system/clock.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include <poll.h>
#include <time.h>

namespace sys {

namespace {
RealClock realClock;
// Read by every thread that looks at the time; set by tests on their own thread.
std::atomic<Clock*> current{nullptr};
}  // namespace

Clock& clock() {
    Clock* c = current.load(std::memory_order_acquire);
    return c ? *c : realClock;
}
void setClock(Clock* c) { current.store(c, std::memory_order_release); }

bool Clock::waitReadable(const int* fds, std::size_t count, uint32_t ms) {
    std::vector<pollfd> p;
    for (std::size_t i = 0; i < count; ++i)
        if (fds[i] >= 0) p.push_back({fds[i], POLLIN, 0});
    if (p.empty()) {
        sleep(ms);
        return false;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        const int r = ::poll(p.data(), p.size(), static_cast<int>(std::max<int64_t>(left.count(), 0)));
        if (r > 0) return true;
        if (r == 0 || errno != EINTR) return false;
    }
}

// ---- real clock ----

int64_t RealClock::perfCounter() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int64_t RealClock::perfFrequency() { return 1000000000; }

uint32_t RealClock::tickCount() {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now().time_since_epoch())
                  .count();
    return static_cast<uint32_t>(ms);
}

double RealClock::secondsSinceMidnight() {
    using namespace std::chrono;
    auto now = system_clock::now();
    std::time_t t = system_clock::to_time_t(now);
    std::tm lt{};
    localtime_r(&t, &lt);
    double frac = duration_cast<microseconds>(now.time_since_epoch()).count() % 1000000 / 1e6;
    return lt.tm_hour * 3600.0 + lt.tm_min * 60.0 + lt.tm_sec + frac;
}

std::tm RealClock::localTime() {
    std::time_t t = std::time(nullptr);
    std::tm lt{};
    localtime_r(&t, &lt);
    return lt;
}

void RealClock::sleep(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void RealClock::waitForEvents(uint32_t ms) {
    // Without an event loop on this thread there is nothing to wake for.
    if (!QCoreApplication::instance() || !QAbstractEventDispatcher::instance(QThread::currentThread())) {
        sleep(ms);
        return;
    }
    // The timer lives only as long as this wait: one that outlived an early
    // return (an event before the time was up) would wake a later wait and cut
    // it short, a chain of needless wake-ups for as long as a caller waits.
    // A precise timer: a coarse one may end the wait up to 5% late, which
    // a WaitSeconds of the program would add to what it asked for.
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    timer.start(std::chrono::milliseconds(ms));
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::AllEvents);
}

uint32_t RealClock::waitSlice(uint32_t left, uint32_t) { return left; }

// ---- driven clock ----

DrivenClock::DrivenClock(double startSecondsSinceMidnight, int year, int month, int day)
    : startOfDay_(startSecondsSinceMidnight) {
    startDate_.tm_year = year - 1900;
    startDate_.tm_mon = month - 1;
    startDate_.tm_mday = day;
    startDate_.tm_isdst = -1;
}

void DrivenClock::advance(double seconds) {
    if (seconds > 0) now_.fetch_add(seconds);
}

void DrivenClock::advanceTo(double seconds) {
    double was = now_.load();
    while (was < seconds && !now_.compare_exchange_weak(was, seconds)) {
    }
}

void DrivenClock::runPendingEvents() {
    if (QCoreApplication::instance() && QAbstractEventDispatcher::instance(QThread::currentThread()))
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

double DrivenClock::stepRead() {
    const double step = step_.load();
    if (step == 0) return now_.load();
    return now_.fetch_add(step) + step;
}

int64_t DrivenClock::perfCounter() { return static_cast<int64_t>(std::llround(stepRead() * 1e6)); }

uint32_t DrivenClock::tickCount() {
    return static_cast<uint32_t>(static_cast<uint64_t>(std::llround(stepRead() * 1000.0)));
}

double DrivenClock::secondsSinceMidnight() { return std::fmod(startOfDay_ + stepRead(), 86400.0); }

std::tm DrivenClock::localTime() {
    std::tm t = startDate_;
    double total = startOfDay_ + now_.load();
    auto whole = static_cast<long long>(std::floor(total));
    t.tm_mday += static_cast<int>(whole / 86400);
    long long s = whole % 86400;
    t.tm_hour = static_cast<int>(s / 3600);
    t.tm_min = static_cast<int>(s / 60 % 60);
    t.tm_sec = static_cast<int>(s % 60);
    std::mktime(&t);  // normalises the day rollover
    return t;
}

void DrivenClock::sleep(uint32_t ms) { advance(ms / 1000.0); }

void DrivenClock::waitForEvents(uint32_t ms) {
    // Let what is already pending run (sockets of simulators on other threads
    // post to this thread), then move the clock on.
    runPendingEvents();
    advance(ms / 1000.0);
}

bool DrivenClock::waitReadable(const int* fds, std::size_t count, uint32_t ms) {
    // The real wait (Clock's) holds no driven time: only a wait that ran out
    // moves this clock on.
    bool any = false;
    for (std::size_t i = 0; i < count; ++i) any = any || fds[i] >= 0;
    if (any && Clock::waitReadable(fds, count, ms)) return true;
    advance(ms / 1000.0);
    return false;
}

bool PacedClock::setPeer(const void* key, Peer peer, NextDeed next) {
    std::lock_guard<std::mutex> l(peersMu_);
    std::erase_if(peers_, [key](const Following& p) { return p.key == key; });
    if (peer) peers_.push_back({key, std::move(peer), std::move(next)});
    return true;
}

bool PacedClock::setLook(const void* key, Look look) {
    std::lock_guard<std::mutex> l(looksMu_);
    std::erase_if(looks_, [key](const auto& p) { return p.first == key; });
    if (look) looks_.emplace_back(key, std::move(look));
    return true;
}

void PacedClock::lookAtMoment() {
    std::lock_guard<std::mutex> l(looksMu_);
    for (const auto& p : looks_) p.second();
}

bool PacedClock::awaitPeers(pollfd* fds, std::size_t count) {
    std::lock_guard<std::mutex> l(peersMu_);
    if (peers_.empty()) return false;
    const auto bound = std::chrono::steady_clock::now() + peerBound_;
    // A peer that is busy mostly needs a few microseconds more: look again
    // soon, without spinning.
    constexpr timespec again{0, 20000};
    for (;;) {
        if (count > 0 && ::poll(fds, count, 0) > 0) return true;
        bool following = false;
        bool done = true;
        for (const Following& p : peers_) {
            const std::optional<bool> d = p.peer();
            if (!d) continue;
            following = true;
            if (!*d) {
                done = false;
                break;
            }
        }
        if (!following) return false;
        if (done || std::chrono::steady_clock::now() >= bound) return true;
        if (count > 0)
            ::ppoll(fds, count, &again, nullptr);
        else
            ::nanosleep(&again, nullptr);
    }
}

void PacedClock::sleep(uint32_t ms) {
    if (!awaitPeers(nullptr, 0) && timePause_.count() > 0) std::this_thread::sleep_for(timePause_);
    lookAtMoment();
    DrivenClock::sleep(ms);
}

void PacedClock::waitForEvents(uint32_t ms) {
    if (!awaitPeers(nullptr, 0) && timePause_.count() > 0) std::this_thread::sleep_for(timePause_);
    lookAtMoment();
    DrivenClock::waitForEvents(ms);
}

void PacedClock::waitForSockets(const int* sockets, std::size_t count, uint32_t ms) {
    socketWait(sockets, count, ms, ms);
}

void PacedClock::waitForSocketsUpTo(const int* sockets, std::size_t count, uint32_t paceMs, uint32_t longestMs) {
    // Not looked at, the test's time keeps its pace (and a clock made from
    // this one waits as it says).
    if (longestMs <= paceMs || !lookedAt()) return waitForSockets(sockets, count, paceMs);
    socketWait(sockets, count, paceMs, longestMs);
}

void PacedClock::socketWait(const int* sockets, std::size_t count, uint32_t paceMs, uint32_t longestMs) {
    std::vector<pollfd> fds;
    for (std::size_t i = 0; i < count; ++i)
        if (sockets[i] >= 0) fds.push_back({sockets[i], POLLIN, 0});
    if (fds.empty()) return waitForEvents(paceMs);
    if (!awaitPeers(fds.data(), fds.size())) {
        const auto us = pause_.count();
        const timespec moment{static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000};
        ::ppoll(fds.data(), fds.size(), &moment, nullptr);
    }
    // Bytes that came end a real wait at once: this one keeps its pace.
    const bool came = longestMs > paceMs && ::poll(fds.data(), fds.size(), 0) > 0;
    lookAtMoment();
    runPendingEvents();
    moveOnBySocketWait(paceMs, came ? paceMs : longestMs);
}

bool PacedClock::lookedAt() {
    std::lock_guard<std::mutex> l(looksMu_);
    return !looks_.empty();
}

std::optional<double> PacedClock::nextDeed() {
    std::lock_guard<std::mutex> l(peersMu_);
    std::optional<double> first;
    for (const Following& p : peers_) {
        if (!p.next) continue;
        const std::optional<double> at = p.next();
        if (at && (!first || *at < *first)) first = at;
    }
    return first;
}

void PacedClock::moveOnBySocketWait(uint32_t paceMs, uint32_t longestMs) {
    // Where nothing looks, how far within the wait the bytes came tells
    // nothing: the wait runs its pace, in as few moments as ever. Where no
    // peer tells its next deed, or one is behind it (the clock was moved on
    // meanwhile), what comes is read a pace at a time.
    const double from = now();
    const std::optional<double> deed = lookedAt() ? nextDeed() : std::nullopt;
    if (!deed || *deed <= from) return advance(paceMs / 1000.0);
    // Until the deed nothing comes: the wait runs as far as it may.
    if (*deed > from + longestMs / 1000.0) return advance(longestMs / 1000.0);
    // The peers were done by the moment just looked at and owe nothing
    // before the deed: a look just before it tells what the deed sends from
    // what came earlier; the next wait's moment sees what it sent.
    const double before = *deed - kLookBefore;
    if (before > from) {
        advanceTo(before);
        lookAtMoment();
    }
    advanceTo(*deed);
}

}  // namespace sys
