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
#include <limits>
#include <system_error>

namespace trelwin {

namespace {

// The watch looks at the count at least this often while no bytes come, so
// that the last look without a frame is at most about this old when it
// comes, and the frame's interval about this wide.
constexpr int kTickMs = 1;
// A receive of the window thread holds the count while it runs; the first
// receive of a reply wait sleeps up to 2 ms on the socket. The watch looks
// again after a pause, at most this many times before the next tick: each
// pause is at least kBusyPause, and on a busy PC, with the timer's slack,
// several times that. A look given up only leaves an interval wider.
constexpr auto kBusyPause = std::chrono::microseconds(50);
constexpr int kBusyLooks = 20;

}  // namespace

void ArrivalNotes::Add(double before, uint64_t bytes, double after) {
    if (runs_.empty() || bytes > runs_.back().bytes) {
        runs_.push_back({bytes, after, before});
        return;
    }
    if (bytes == runs_.back().bytes) runs_.back().lastBefore = std::max(runs_.back().lastBefore, before);
}

ArrivalSpan ArrivalNotes::Span(uint64_t bytes) const {
    // Counts rise: the first run that counted that far holds the earliest
    // look that saw the bytes; the run before it, the latest that did not.
    const auto it =
        std::lower_bound(runs_.begin(), runs_.end(), bytes, [](const Run& r, uint64_t b) { return r.bytes < b; });
    ArrivalSpan span;
    span.by = it == runs_.end() ? std::numeric_limits<double>::infinity() : it->firstAfter;
    span.after = it == runs_.begin() ? -std::numeric_limits<double>::infinity() : std::prev(it)->lastBefore;
    return span;
}

ArrivalWatch::ArrivalWatch(int16_t slot) : slot_(slot) {
    if (slot < 0 || slot >= kSlotCount) return;
    const int socket = Slots.UnitTcpSocket[static_cast<std::size_t>(slot)];
    if (socket == net::INVALID_SOCKET) return;
    const int epollFd = ::epoll_create1(EPOLL_CLOEXEC);
    const int stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    const auto closeBoth = [&] {
        if (stopFd >= 0) ::close(stopFd);
        if (epollFd >= 0) ::close(epollFd);
    };
    if (epollFd < 0 || stopFd < 0) {
        closeBoth();
        return;
    }
    // Edge-triggered: a look each time bytes come, not while they wait.
    epoll_event onData{};
    onData.events = EPOLLIN | EPOLLET;
    onData.data.fd = socket;
    epoll_event onStop{};
    onStop.events = EPOLLIN;
    onStop.data.fd = stopFd;
    if (::epoll_ctl(epollFd, EPOLL_CTL_ADD, socket, &onData) != 0 ||
        ::epoll_ctl(epollFd, EPOLL_CTL_ADD, stopFd, &onStop) != 0) {
        closeBoth();
        return;
    }
    socket_ = socket;
    // What is there already came before the watch began: no earlier than
    // now is known of it.
    NoteSoon();
    // On a clock a test drives, time moves only when the test's thread
    // waits: a look at each of its moments, and else only as bytes come,
    // times every frame to the moment, the same in every run. The watch has
    // no say in when the clock moves on.
    sys::Clock& clock = sys::clock();
    if (clock.setPeer(this, [this]() -> std::optional<bool> {
            Note();
            return std::nullopt;
        }))
        followed_ = &clock;
    const int tickMs = followed_ ? -1 : kTickMs;
    try {
        thread_ = std::thread([this, epollFd, tickMs] { Run(epollFd, tickMs); });
    } catch (const std::system_error&) {
        closeBoth();
        socket_ = -1;
        notes_ = ArrivalNotes();
        return;
    }
    stopFd_ = stopFd;
}

ArrivalWatch::~ArrivalWatch() {
    if (followed_) followed_->setPeer(this, {});
    if (stopFd_ < 0) return;
    const uint64_t one = 1;
    while (::write(stopFd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
    if (thread_.joinable()) thread_.join();
    ::close(stopFd_);
}

void ArrivalWatch::Run(int epollFd, int tickMs) {
    // Woken at once when bytes come, also on a busy PC, where it may.
    sys::PreferThisThread();
    epoll_event events[2];
    for (;;) {
        const int n = ::epoll_wait(epollFd, events, 2, tickMs);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        bool stop = false;
        for (int i = 0; i < n; ++i) stop = stop || events[i].data.fd != socket_;
        if (stop) break;
        NoteSoon();
    }
    ::close(epollFd);
}

bool ArrivalWatch::Note() {
    // The clock read before the count says when the bytes it did not see
    // had not yet come; the one after, when those it saw were there.
    const double before = sys::counterSeconds();
    const auto bytes = ArrivedBytes(slot_, socket_);
    if (!bytes) return false;
    const double after = sys::counterSeconds();
    const std::lock_guard<std::mutex> lock(mu_);
    notes_.Add(before, *bytes, after);
    return true;
}

void ArrivalWatch::NoteSoon() {
    for (int i = 0; i < kBusyLooks && !Note(); ++i) std::this_thread::sleep_for(kBusyPause);
}

ArrivalSpan ArrivalWatch::Span(uint64_t bytes) const {
    const std::lock_guard<std::mutex> lock(mu_);
    return notes_.Span(bytes);
}

}  // namespace trelwin
