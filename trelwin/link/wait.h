#pragma once
// What every wait of the program watches besides the thing it waits for: the
// request to end the program (the main window closed, SIGTERM or SIGINT), the
// operator's Stop, and a deadline that bounds a whole step (the readiness wait
// at start-up). And the one sleep of the link: on the unit's socket, so that a
// reply is taken the moment it arrives and an idle wait costs nothing.
#include "trelwin/link/link_settings.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace trelwin {

// The program is asked to end: the wait that sees it throws ProgramEndRequested.
void RequestEnd();
bool EndIsRequested();
// The operator pressed Stop: the wait that sees it ends the running function.
void RequestStop();
bool StopIsRequested();
void ClearStopRequest();
// A tool window's Exit, STOP or close box: the wait the window is in ends at
// once, as with the main window's Stop, but the launcher of the window takes
// it as the window's own end and the function it runs in goes on.
void RequestWindowStop();
bool WindowStopRequested();
// Both cleared (a new run, or a test).
void ClearWaitRequests();

// Throws ProgramEndRequested or FunctionAborted when an end or a stop was
// asked for, a window asked its wait to end (EndWaitWhen), or when the
// innermost deadline has passed (reported first).
void CheckWaitRequests();
// The same, but for the deadlines.
void CheckStopAndEnd();

// For its scope, the waits end also once asked() holds (FunctionAborted, as
// with Stop): a tool window's STOP, Exit or close box, pressed while one of
// the window's own steps waits on a unit, ends that wait, and that one only:
// unlike RequestWindowStop, nothing is left asked for once the step has
// ended, so the window and the launcher's wait for it go on. Scopes nest;
// any of them ends the wait. HoldWaitRequests holds them back with the rest.
class EndWaitWhen {
public:
    explicit EndWaitWhen(std::function<bool()> asked);
    ~EndWaitWhen();
    EndWaitWhen(const EndWaitWhen&) = delete;
    EndWaitWhen& operator=(const EndWaitWhen&) = delete;
};
// One of the EndWaitWhen scopes in force asks its waits to end.
bool EndWaitAsked();

// Runs a window handler: a function the link ended (its message already
// shown) or a run-time error ends the handler, not the program; an end
// request is passed on (RequestEnd) for the launcher to act on. False when
// the handler did not run to its end.
bool RunGuarded(const std::function<void()>& handler);

// A wait that ran out of its time-out (a reply, a deadline).
class WaitTimedOut : public FunctionAborted {
public:
    using FunctionAborted::FunctionAborted;
};

// For its scope, every wait ends (with the given console line, then
// WaitTimedOut) once ms milliseconds of the clock in force have passed; 0
// sets none. Scopes nest; the earliest deadline holds. A deadline that
// replacesReplyTimeout alone bounds the reply waits within it.
struct WaitDeadlineEntry {
    uint32_t start;
    uint32_t ms;
    std::string report;
    std::string why;
    bool replacesReplyTimeout;
};

class WaitDeadline {
public:
    WaitDeadline(uint32_t ms, std::string report, std::string why, bool replacesReplyTimeout = false);
    ~WaitDeadline();
    WaitDeadline(const WaitDeadline&) = delete;
    WaitDeadline& operator=(const WaitDeadline&) = delete;

private:
    bool active_ = false;
};

// For its scope, the waits see none of the Stop, end request and deadlines
// made before it: what a procedure sends to the units at its end goes out
// also when it ends early. They are in force again afterwards, with any Stop
// or end request made meanwhile.
class HoldWaitRequests {
public:
    HoldWaitRequests();
    ~HoldWaitRequests();
    HoldWaitRequests(const HoldWaitRequests&) = delete;
    HoldWaitRequests& operator=(const HoldWaitRequests&) = delete;

private:
    bool end_;
    bool stop_;
    std::vector<struct WaitDeadlineEntry> deadlines_;
    std::vector<std::function<bool()>> asks_;
};

// For its scope, a reply that comes only after an acquisition of ms
// milliseconds (the unit acquires before it answers) may take that much longer
// than the reply time-out; without a reply time-out nothing changes. Scopes
// nest; the innermost holds.
class LongAcquisition {
public:
    explicit LongAcquisition(uint32_t ms);
    ~LongAcquisition();
    LongAcquisition(const LongAcquisition&) = delete;
    LongAcquisition& operator=(const LongAcquisition&) = delete;

private:
    uint32_t previous_;
};

// The acquisition time of the innermost LongAcquisition in force (0: none).
uint32_t LongAcquisitionMs();

// The reply time-out of the waits now: Link.ReplyTimeoutMs (with the time of
// a long acquisition added), or 0 (none) inside a deadline that replaces it.
uint32_t ReplyTimeoutInForce();

// Milliseconds left before the innermost deadline (UINT32_MAX without one).
uint32_t DeadlineLeftMs();

// Lets the window run until done() holds. Checks the end, Stop and the
// deadlines (CheckWaitRequests) after every event, so it ends at once on
// them; between events it sleeps, waking at most once a second when nothing
// happens. With a driven clock in force it moves that clock on in slices of
// sliceMs.
void WaitUntil(const std::function<bool()>& done, uint32_t sliceMs = 20);
// The same sleep for a wait that none of the requests ends by itself (a tool
// window's own loop, which its Exit or close box ends through done(); done()
// says which requests end it too).
void SleepUntil(const std::function<bool()>& done, uint32_t sliceMs = 20);

// The window's events while a wait finds what it waits for already there at
// every look (a unit streaming faster than the first sleep on its socket, so
// that no sleep ever reaches the event loop): a wait asks at each look whether
// a pass over the events is due, which it is once kEventPassEveryMs have gone
// since the last pass or kEventPassEveryLooks looks have been made. The count
// bounds how much of a stream is read between two passes when the reader
// catches up on a backlog, whatever the host's speed.
inline constexpr uint32_t kEventPassEveryMs = 20;
inline constexpr int kEventPassEveryLooks = 64;
bool EventPassDue(uint32_t now);  // now: the tick count of the clock in force
// One pass over the window's pending events, counted as the last pass.
void PassWindowEvents();

// A wait on a driven clock moves it on by this much per pass.
inline constexpr uint32_t kDrivenPaceMs = 1;

// Sleeps until the socket is readable (data, a close, an error), an event of
// the window arrives, or ms milliseconds pass; with a driven clock in force it
// lets the pending events run and moves that clock on by paceMs instead.
// socket < 0: no socket to sleep on, only events and time. True when the
// sleep ended on the socket alone (no event was let through). directFirst: the
// first moments are slept on the socket alone (right after a command, when
// its reply is on the way).
bool SleepOnSocket(int socket, uint32_t ms, uint32_t paceMs, bool directFirst = true);


// Runs closing() when its scope is left by an exception (an early end); a
// normal end leaves it to the procedure's own closing.
class OnEarlyEnd {
public:
    explicit OnEarlyEnd(std::function<void()> closing);
    ~OnEarlyEnd();
    OnEarlyEnd(const OnEarlyEnd&) = delete;
    OnEarlyEnd& operator=(const OnEarlyEnd&) = delete;

private:
    std::function<void()> closing_;
    int exceptions_;
};

}  // namespace trelwin
