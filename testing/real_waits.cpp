// The C library's waiting calls, taken in place of its own (a definition in
// the program comes before the shared libraries'), passed on to the next
// definition and noted for the thread when they waited their time out.
#include "testing/real_waits.h"

#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/select.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

namespace {

// One per thread, so waits on other threads never reach a test's counts. The times are those asked
// for, in microseconds, not measured ones; first points at the literal a wrapper passes, so
// nothing is freed.
struct Tally {
    bool on;
    int sleeps;
    int timeOuts;
    int64_t us;
    const char* first;
    int64_t firstUs;
};

// Constant-initialised, so that a wait before the program's start-up is safe
// to note (it is not counted).
thread_local constinit Tally tally{};

// The first call is kept by testing the counts before either goes up; later calls only add to the
// sum.
void note(const char* call, int64_t us, bool sleep) {
    Tally& t = tally;
    if (!t.on) return;
    if (t.sleeps + t.timeOuts == 0) {
        t.first = call;
        t.firstUs = us;
    }
    ++(sleep ? t.sleeps : t.timeOuts);
    t.us += us;
}

// Part microseconds are cut off: 1 s and 2500 ns give 1000002. A null time gives -1, which keeps
// ppoll's endless wait out of the time-outs.
int64_t micros(const timespec* ts) { return ts ? ts->tv_sec * 1000000 + ts->tv_nsec / 1000 : -1; }

template <class F>
F next(const char* name) {
    // RTLD_NEXT searches past this definition; a plain lookup could find the wrapper itself and
    // recurse without end. Each wrapper keeps the result in a static, so the lookup is done once.
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

int nanosleep(const timespec* req, timespec* rem) {
    static const auto real = next<int (*)(const timespec*, timespec*)>("nanosleep");
    // Noted before the call, so a sleep that a signal cuts short counts too, with its full time.
    note("nanosleep", micros(req), true);
    return real(req, rem);
}

int clock_nanosleep(clockid_t id, int flags, const timespec* req, timespec* rem) {
    static const auto real = next<int (*)(clockid_t, int, const timespec*, timespec*)>("clock_nanosleep");
    int64_t us = micros(req);
    if (flags & TIMER_ABSTIME) {
        timespec now{};
        ::clock_gettime(id, &now);
        // An absolute request is a moment on clock id: with the clock at 10 s, a deadline of 10.25
        // s is noted as 250000 us.
        us -= micros(&now);
    }
    note("clock_nanosleep", us, true);
    return real(id, flags, req, rem);
}

int usleep(useconds_t us) {
    static const auto real = next<int (*)(useconds_t)>("usleep");
    note("usleep", us, true);
    return real(us);
}

unsigned int sleep(unsigned int s) {
    static const auto real = next<unsigned int (*)(unsigned int)>("sleep");
    note("sleep", static_cast<int64_t>(s) * 1000000, true);
    return real(s);
}

int poll(pollfd* fds, nfds_t n, int timeout) {
    static const auto real = next<int (*)(pollfd*, nfds_t, int)>("poll");
    const int r = real(fds, n, timeout);
    // Zero means no descriptor turned ready. A timeout of 0 only looks and a negative one has no
    // end, so neither can run out.
    if (r == 0 && timeout > 0) note("poll", static_cast<int64_t>(timeout) * 1000, false);
    return r;
}

int ppoll(pollfd* fds, nfds_t n, const timespec* tmo, const sigset_t* mask) {
    static const auto real = next<int (*)(pollfd*, nfds_t, const timespec*, const sigset_t*)>("ppoll");
    const int r = real(fds, n, tmo, mask);
    if (r == 0 && micros(tmo) > 0) note("ppoll", micros(tmo), false);
    return r;
}

int select(int n, fd_set* r, fd_set* w, fd_set* e, timeval* tv) {
    static const auto real = next<int (*)(int, fd_set*, fd_set*, fd_set*, timeval*)>("select");
    // Read before the call, because Linux writes the time left back into tv.
    const int64_t us = tv ? tv->tv_sec * 1000000 + tv->tv_usec : -1;
    const int res = real(n, r, w, e, tv);
    if (res == 0 && us > 0) note("select", us, false);
    return res;
}

int epoll_wait(int fd, epoll_event* events, int max, int timeout) {
    static const auto real = next<int (*)(int, epoll_event*, int, int)>("epoll_wait");
    const int r = real(fd, events, max, timeout);
    if (r == 0 && timeout > 0) note("epoll_wait", static_cast<int64_t>(timeout) * 1000, false);
    return r;
}

}  // extern "C"

namespace testsupport {

// Starts from zero each time, so a second object on the same thread would wipe the first one's
// counts.
RealWaits::RealWaits() { tally = Tally{true, 0, 0, 0, nullptr, 0}; }

RealWaits::~RealWaits() { tally.on = false; }

// Reads the calling thread's tally, so ask on the thread that made the object.
int RealWaits::sleeps() const { return tally.sleeps; }

int RealWaits::timeOuts() const { return tally.timeOuts; }

std::string RealWaits::what() const {
    // Without a wait, first is still null and must not reach the %s below.
    if (tally.sleeps + tally.timeOuts == 0) return "no waits";
    // Whole microseconds: no decimal point for the locale to change.
    char line[200];
    std::snprintf(line, sizeof line, "%d sleeps and %d waits that ran out, %lld us in all, the first a %s of %lld us",
                  tally.sleeps, tally.timeOuts, static_cast<long long>(tally.us), tally.first,
                  static_cast<long long>(tally.firstUs));
    return line;
}

}  // namespace testsupport
