#include "trelwin/link/arrivals.h"

#include "platform/system/clock.h"
#include "platform/system/thread_priority.h"
#include "trelwin/link/read_ahead.h"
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
// comes, and the frame's interval about this wide: at 1000 frames a second
// the two counted frames' intervals then take a few hundredths of a percent
// of the step's rate, where a millisecond each would take a seventh of one.
constexpr timespec kTick{0, 250000};
// Where the system has no wait that fine (before Linux 5.11), a millisecond.
constexpr int kCoarseTickMs = 1;
// A receive of the window thread holds the count while it runs. The watch
// looks again after a pause, at most this many times before the next tick:
// each pause is at least kBusyPause, and on a busy PC, with the timer's
// slack, several times that. A look given up only leaves an interval wider.
constexpr auto kBusyPause = std::chrono::microseconds(50);
constexpr int kBusyLooks = 4;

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
    socket_ = socket;
    // On a clock a test drives and paces, time moves only when the test's
    // thread waits, and a simulated peer has done what was due before it
    // does: a look at the end of each of its moments, and one just before
    // each of the peer's sends, where the clock stops while it is looked at,
    // times every frame to a few of its microseconds, the same in every run. A thread of the watch's own would
    // read that clock whenever the machine let it run, a moment or several
    // late on a busy machine, and make the intervals differ from run to run.
    sys::Clock& clock = sys::clock();
    if (clock.setLook(this, [this] { Note(); })) {
        followed_ = &clock;
        // What is there already came before the watch began.
        NoteSoon();
        return;
    }
    const int epollFd = ::epoll_create1(EPOLL_CLOEXEC);
    const int stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    const auto closeBoth = [&] {
        if (stopFd >= 0) ::close(stopFd);
        if (epollFd >= 0) ::close(epollFd);
    };
    // Edge-triggered: a look each time bytes come, not while they wait.
    epoll_event onData{};
    onData.events = EPOLLIN | EPOLLET;
    onData.data.fd = socket;
    epoll_event onStop{};
    onStop.events = EPOLLIN;
    onStop.data.fd = stopFd;
    if (epollFd < 0 || stopFd < 0 || ::epoll_ctl(epollFd, EPOLL_CTL_ADD, socket, &onData) != 0 ||
        ::epoll_ctl(epollFd, EPOLL_CTL_ADD, stopFd, &onStop) != 0) {
        closeBoth();
        socket_ = -1;
        return;
    }
    // What is there already came before the watch began: no earlier than
    // now is known of it.
    NoteSoon();
    try {
        thread_ = std::thread([this, epollFd] { Run(epollFd); });
    } catch (const std::system_error&) {
        closeBoth();
        socket_ = -1;
        notes_ = ArrivalNotes();
        return;
    }
    stopFd_ = stopFd;
}

ArrivalWatch::~ArrivalWatch() {
    if (followed_) followed_->setLook(this, {});
    if (stopFd_ < 0) return;
    const uint64_t one = 1;
    while (::write(stopFd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
    if (thread_.joinable()) thread_.join();
    ::close(stopFd_);
}

void ArrivalWatch::Run(int epollFd) {
    // Woken at once when bytes come, also on a busy PC, where it may.
    sys::PreferThisThread();
    epoll_event events[2];
    bool fine = true;
    for (;;) {
        int n = fine ? ::epoll_pwait2(epollFd, events, 2, &kTick, nullptr) : 0;
        if (fine && n < 0 && errno == ENOSYS) fine = false;
        if (!fine) n = ::epoll_wait(epollFd, events, 2, kCoarseTickMs);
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
