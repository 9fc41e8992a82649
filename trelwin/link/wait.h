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
// asked for, or when the innermost deadline has passed (reported first).
void CheckWaitRequests();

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
class WaitDeadline {
public:
    WaitDeadline(uint32_t ms, std::string report, std::string why, bool replacesReplyTimeout = false);
    ~WaitDeadline();
    WaitDeadline(const WaitDeadline&) = delete;
    WaitDeadline& operator=(const WaitDeadline&) = delete;

private:
    bool active_ = false;
};

// The reply time-out of the waits now: Link.ReplyTimeoutMs, or 0 (none) inside
// a deadline that replaces it.
uint32_t ReplyTimeoutInForce();

// Milliseconds left before the innermost deadline (UINT32_MAX without one).
uint32_t DeadlineLeftMs();

// Sleeps until the socket is readable (data, a close, an error), an event of
// the window arrives, or ms milliseconds pass; with a driven clock in force it
// lets the pending events run and moves that clock on by paceMs instead.
// socket < 0: no socket to sleep on, only events and time. True when the
// sleep ended on the socket alone (no event was let through).
bool SleepOnSocket(int socket, uint32_t ms, uint32_t paceMs);

}  // namespace trelwin
