#include "trelwin/link/wait.h"

#include "platform/runtime/error.h"
#include "platform/system/clock.h"
#include "trelwin/link/console_sink.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>

#include <poll.h>

#include <algorithm>
#include <limits>
#include <vector>

namespace trelwin {

namespace {

bool g_endRequested = false;
bool g_stopRequested = false;
bool g_windowStop = false;

struct Deadline {
    uint32_t start;
    uint32_t ms;
    std::string report;
    std::string why;
    bool replacesReplyTimeout;
};
std::vector<Deadline>& Deadlines() {
    static std::vector<Deadline> d;
    return d;
}

bool HasEventLoop() {
    return QCoreApplication::instance() && QAbstractEventDispatcher::instance(QThread::currentThread());
}

}  // namespace

void RequestEnd() { g_endRequested = true; }
bool EndIsRequested() { return g_endRequested; }
void RequestStop() {
    g_stopRequested = true;
    g_windowStop = false;
}
bool StopIsRequested() { return g_stopRequested; }
void ClearStopRequest() {
    g_stopRequested = false;
    g_windowStop = false;
}
void RequestWindowStop() {
    g_stopRequested = true;
    g_windowStop = true;
}
bool WindowStopRequested() { return g_stopRequested && g_windowStop; }
void ClearWaitRequests() {
    g_endRequested = false;
    g_stopRequested = false;
    g_windowStop = false;
}

WaitDeadline::WaitDeadline(uint32_t ms, std::string report, std::string why, bool replacesReplyTimeout) {
    if (ms == 0) return;
    Deadlines().push_back(
        Deadline{sys::clock().tickCount(), ms, std::move(report), std::move(why), replacesReplyTimeout});
    active_ = true;
}

WaitDeadline::~WaitDeadline() {
    if (active_) Deadlines().pop_back();
}

uint32_t ReplyTimeoutInForce() {
    for (const Deadline& d : Deadlines())
        if (d.replacesReplyTimeout) return 0;
    return Link.ReplyTimeoutMs;
}

uint32_t DeadlineLeftMs() {
    uint32_t left = std::numeric_limits<uint32_t>::max();
    const uint32_t now = sys::clock().tickCount();
    for (const Deadline& d : Deadlines()) {
        const uint32_t spent = now - d.start;
        left = std::min(left, spent >= d.ms ? 0u : d.ms - spent);
    }
    return left;
}

void CheckWaitRequests() {
    if (g_endRequested) throw ProgramEndRequested();
    if (g_stopRequested) throw FunctionAborted("stopped by the operator");
    const uint32_t now = sys::clock().tickCount();
    for (const Deadline& d : Deadlines()) {
        if (now - d.start < d.ms) continue;
        ConsolePrint(d.report);
        throw WaitTimedOut(d.why);
    }
}

bool SleepOnSocket(int socket, uint32_t ms, uint32_t paceMs) {
    sys::Clock& c = sys::clock();
    // A driven clock is moved on, not slept on: the test's time runs by the waits.
    if (!dynamic_cast<sys::RealClock*>(&c)) {
        c.waitForEvents(paceMs);
        return false;
    }
    if (!HasEventLoop()) {
        if (socket < 0) {
            c.sleep(ms);
            return false;
        }
        pollfd p{socket, POLLIN, 0};
        return ::poll(&p, 1, static_cast<int>(std::min<uint32_t>(ms, std::numeric_limits<int>::max()))) > 0;
    }
    if (socket < 0) {
        c.waitForEvents(ms);
        return false;
    }
    // A reply mostly comes within a few milliseconds: the first moments are
    // slept on the socket alone, which takes the reply as fast as a plain
    // blocking read; the window's events wait at most that long.
    constexpr uint32_t kDirectMs = 2;
    pollfd p{socket, POLLIN, 0};
    const int direct = ::poll(&p, 1, static_cast<int>(std::min(ms, kDirectMs)));
    if (direct != 0) return direct > 0;
    if (ms <= kDirectMs) return false;
    ms -= kDirectMs;
    // The notifier wakes the event loop when the socket turns readable; the
    // loop returns after the first event it handles, this one or the window's.
    QSocketNotifier notifier(static_cast<qintptr>(socket), QSocketNotifier::Read);
    c.waitForEvents(ms);
    return false;
}

bool RunGuarded(const std::function<void()>& handler) {
    try {
        handler();
        return true;
    } catch (const ProgramEndRequested&) {
        RequestEnd();
    } catch (const FunctionAborted&) {
        // The link has shown why; the window stays usable.
    } catch (const rt::RuntimeError& e) {
        ConsolePrint(std::string(" ") + e.what());
    }
    return false;
}

}  // namespace trelwin
