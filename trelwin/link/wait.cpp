#include "trelwin/link/wait.h"

#include "platform/runtime/error.h"
#include "platform/system/clock.h"
#include "platform/system/events.h"
#include "trelwin/link/console_sink.h"
#include "trelwin/link/fast_log.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>

#include <poll.h>

#include <algorithm>
#include <exception>
#include <limits>
#include <vector>

namespace trelwin {

namespace {

bool g_endRequested = false;
bool g_stopRequested = false;
bool g_windowStop = false;

using Deadline = WaitDeadlineEntry;
uint32_t g_acquisitionMs = 0;
std::vector<Deadline>& Deadlines() {
    static std::vector<Deadline> d;
    return d;
}

// What the EndWaitWhen scopes open now ask.
std::vector<std::function<bool()>>& Asks() {
    static std::vector<std::function<bool()>> a;
    return a;
}

// When the window's events last ran from a wait (tick count), and the looks
// made since (EventPassDue).
uint32_t g_lastEventPass = 0;
int g_looksSincePass = 0;

void EventsRan() {
    g_lastEventPass = sys::clock().tickCount();
    g_looksSincePass = 0;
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

EndWaitWhen::EndWaitWhen(std::function<bool()> asked) { Asks().push_back(std::move(asked)); }

EndWaitWhen::~EndWaitWhen() { Asks().pop_back(); }

bool EndWaitAsked() {
    for (const auto& asked : Asks())
        if (asked()) return true;
    return false;
}

HoldWaitRequests::HoldWaitRequests() : end_(g_endRequested), stop_(g_stopRequested) {
    g_endRequested = false;
    g_stopRequested = false;
    deadlines_.swap(Deadlines());
    asks_.swap(Asks());
}

HoldWaitRequests::~HoldWaitRequests() {
    g_endRequested = g_endRequested || end_;
    g_stopRequested = g_stopRequested || stop_;
    deadlines_.swap(Deadlines());
    asks_.swap(Asks());
}

LongAcquisition::LongAcquisition(uint32_t ms) : previous_(g_acquisitionMs) { g_acquisitionMs = ms; }
LongAcquisition::~LongAcquisition() { g_acquisitionMs = previous_; }
uint32_t LongAcquisitionMs() { return g_acquisitionMs; }

uint32_t ReplyTimeoutInForce() {
    for (const Deadline& d : Deadlines())
        if (d.replacesReplyTimeout) return 0;
    if (Link.ReplyTimeoutMs == 0) return 0;
    const uint64_t ms = static_cast<uint64_t>(Link.ReplyTimeoutMs) + g_acquisitionMs;
    return static_cast<uint32_t>(std::min<uint64_t>(ms, std::numeric_limits<uint32_t>::max()));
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

void CheckStopAndEnd() {
    if (g_endRequested) throw ProgramEndRequested();
    if (g_stopRequested) throw FunctionAborted("stopped by the operator");
    for (const auto& asked : Asks())
        if (asked()) throw FunctionAborted("ended from its window");
}

void CheckWaitRequests() {
    CheckStopAndEnd();
    const uint32_t now = sys::clock().tickCount();
    for (const Deadline& d : Deadlines()) {
        if (now - d.start < d.ms) continue;
        ConsolePrint(d.report);
        throw WaitTimedOut(d.why);
    }
}

namespace {

void FlagWait(const std::function<bool()>& done, uint32_t sliceMs, bool checkRequests) {
    // A flag is set by a handler, and a handler runs on an event, which ends
    // the sleep; the once-a-second look is only a safety net.
    constexpr uint32_t kIdleWakeMs = 1000;
    while (!done()) {
        if (checkRequests) CheckWaitRequests();
        sys::Clock& c = sys::clock();
        const uint32_t bound = checkRequests ? std::min(DeadlineLeftMs(), kIdleWakeMs) : kIdleWakeMs;
        c.waitForEvents(c.waitSlice(std::max<uint32_t>(bound, 1), sliceMs));
    }
}

}  // namespace

void WaitUntil(const std::function<bool()>& done, uint32_t sliceMs) { FlagWait(done, sliceMs, true); }

void SleepUntil(const std::function<bool()>& done, uint32_t sliceMs) { FlagWait(done, sliceMs, false); }

bool EventPassDue(uint32_t now) {
    if (++g_looksSincePass >= kEventPassEveryLooks) return true;
    return now - g_lastEventPass >= kEventPassEveryMs;
}

void PassWindowEvents() {
    sys::doEvents();
    EventsRan();
}

bool SleepOnSocket(int socket, uint32_t ms, uint32_t paceMs, bool directFirst) {
    sys::Clock& c = sys::clock();
    // A driven clock is moved on, not slept on: the test's time runs by the waits.
    if (!dynamic_cast<sys::RealClock*>(&c)) {
        FlushFastLogWhenIdle();
        if (socket >= 0) c.waitForSocketsUpTo(&socket, 1, paceMs, ms);
        else c.waitForEvents(paceMs);
        return false;
    }
    // A reply mostly comes within a few milliseconds: the first moments are
    // slept on the socket alone, which takes the reply as fast as a plain
    // blocking read; the window's events wait at most that long.
    // Later passes (after a window event) go straight to the event loop: a
    // second sleep on the socket alone would only add a wake-up per event.
    // Fast-log records gathered from a stream are written only when nothing
    // has come for those moments, not each time the reader catches up.
    constexpr uint32_t kDirectMs = 2;
    if (socket >= 0 && (directFirst || FastLogHasGathered())) {
        pollfd p{socket, POLLIN, 0};
        const int direct = ::poll(&p, 1, static_cast<int>(std::min(ms, kDirectMs)));
        if (direct != 0) return direct > 0;
        FlushFastLogWhenIdle();
        if (ms <= kDirectMs) return false;
        ms -= kDirectMs;
    }
    FlushFastLogWhenIdle();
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
        EventsRan();
        return false;
    }
    // The notifier wakes the event loop when the socket turns readable; the
    // loop returns after the first event it handles, this one or the window's.
    QSocketNotifier notifier(static_cast<qintptr>(socket), QSocketNotifier::Read);
    c.waitForEvents(ms);
    EventsRan();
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

OnEarlyEnd::OnEarlyEnd(std::function<void()> closing)
    : closing_(std::move(closing)), exceptions_(std::uncaught_exceptions()) {}

OnEarlyEnd::~OnEarlyEnd() {
    if (std::uncaught_exceptions() <= exceptions_ || !closing_) return;
    try {
        closing_();
    } catch (...) {
        // The early end that is under way is what the caller must see.
    }
}

}  // namespace trelwin
