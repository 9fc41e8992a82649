#include "trelwin/link/arrivals.h"

#include "platform/system/clock.h"
#include "platform/system/thread_priority.h"
#include "trelwin/link/slots.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace trelwin {

namespace {

// How long the watch waits for a receive of the window thread to finish
// before it counts again; a receive takes what has come at once.
constexpr auto kReceivePause = std::chrono::microseconds(20);
// A receive that waits for data (the first sleep of a reply wait) can hold
// the count that long: the watch then notes no time for those bytes, and the
// packet's own read times it.
constexpr int kCountTries = 2500;

}  // namespace

ArrivalWatch::ArrivalWatch(int16_t slot) : slot_(slot) {
    if (slot < 0 || slot >= kSlotCount) return;
    socket_ = Slots.UnitTcpSocket[static_cast<std::size_t>(slot)];
    if (socket_ == net::INVALID_SOCKET) return;
    const int epollFd = ::epoll_create1(EPOLL_CLOEXEC);
    if (epollFd < 0) return;
    const int stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Edge-triggered: every time bytes come, not while they wait.
    epoll_event onData{};
    onData.events = EPOLLIN | EPOLLET;
    onData.data.fd = socket_;
    epoll_event onStop{};
    onStop.events = EPOLLIN;
    onStop.data.fd = stopFd;
    if (stopFd < 0 || ::epoll_ctl(epollFd, EPOLL_CTL_ADD, socket_, &onData) != 0 ||
        ::epoll_ctl(epollFd, EPOLL_CTL_ADD, stopFd, &onStop) != 0) {
        if (stopFd >= 0) ::close(stopFd);
        ::close(epollFd);
        return;
    }
    stopFd_ = stopFd;
    // What is there already came before the watch began: no earlier than now
    // is known of it.
    Note();
    thread_ = std::thread([this, epollFd] { Run(socket_, epollFd); });
}

ArrivalWatch::~ArrivalWatch() {
    if (stopFd_ < 0) return;
    const uint64_t one = 1;
    while (::write(stopFd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
    if (thread_.joinable()) thread_.join();
    ::close(stopFd_);
}

void ArrivalWatch::Run(int socket, int epollFd) {
    // Woken at once when bytes come, also on a busy PC, where it may.
    sys::PreferThisThread();
    epoll_event events[2];
    for (bool stop = false; !stop;) {
        const int n = ::epoll_wait(epollFd, events, 2, -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        bool data = false;
        for (int i = 0; i < n; ++i) {
            if (events[i].data.fd == socket) data = true;
            else stop = true;
        }
        if (data) Note();
    }
    ::close(epollFd);
}

void ArrivalWatch::Note() {
    for (int tries = 0; tries < kCountTries; ++tries) {
        if (const auto bytes = ArrivedBytes(slot_, socket_)) {
            // Read after the count: the bytes counted were there by then.
            const double at = sys::counterSeconds();
            const std::lock_guard<std::mutex> lock(mu_);
            if (seen_.empty() || *bytes > seen_.back().second) seen_.emplace_back(at, *bytes);
            return;
        }
        std::this_thread::sleep_for(kReceivePause);
    }
}

std::optional<double> ArrivalWatch::ReachedBy(uint64_t bytes) const {
    const std::lock_guard<std::mutex> lock(mu_);
    // Both rise: the first note that counted that far is the earliest.
    const auto it = std::lower_bound(seen_.begin(), seen_.end(), bytes,
                                     [](const std::pair<double, uint64_t>& s, uint64_t b) { return s.second < b; });
    if (it == seen_.end()) return std::nullopt;
    return it->first;
}

}  // namespace trelwin
