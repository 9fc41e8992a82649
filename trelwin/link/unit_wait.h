#pragma once
// The one wait of the link for a unit, with its bounds: the reply time-out,
// a closing's bound on a silent connection (SilenceBound), the look of a
// given time (WaitForUnitUpTo), Stop, the end request and a step's deadline
// (wait.h). It knows of the unit only what silence.h and read_ahead.h keep.
#include <cstdint>
#include <functional>
#include <string>

namespace trelwin {

// Returns when ready() holds. Lets the window run and sleeps on the slot's
// socket (paceMs 0) or for paceMs between polls (a wait on something without
// a socket); with a reply time-out in force (ReplyTimeoutInForce) reports on
// the console and throws WaitTimedOut when it runs out. Ends at once on an
// end request, a Stop or a passed deadline (wait.h). slot names the unit in
// the reports. A unit that closes its connection meanwhile (or had closed it
// before) is reported, its slot marked not connected, and the running
// function ended. timeoutText replaces " No reply from the unit" in the
// time-out's line when the wait is for something else.
void WaitForUnit(const std::function<bool()>& ready, int16_t slot, uint32_t paceMs = 0,
                 const std::string& timeoutText = std::string());
// WaitForUnit for at most ms, looking every paceMs: true when ready() held;
// false when the time passed first, which is not hearing from the unit.
bool WaitForUnitUpTo(const std::function<bool()>& ready, int16_t slot, uint32_t ms, uint32_t paceMs);

// How long the wait for a unit that runs now (WaitForUnit) has had nothing
// from the unit: the silence of its connection (ConnectionSilentMs). 0 when
// no such wait runs (between replies, while the program works on what came).
uint32_t UnitSilentMs();
// The unit of the wait that runs now works on a command known to take long
// before it answers (UnitStillWorking).
bool UnitWorkingNow();
// The connection slot of the wait for a unit that runs now (WaitForUnit);
// -1 when none runs.
int16_t UnitWaitSlot();

// For its scope, a wait for a unit ends once its connection has been silent
// (ConnectionSilentMs, the silence before the scope counted, unless
// earlierSilence is false: then it counts from the last command sent, as for
// the stop of a stream that stalled, which says nothing of the unit) for ms,
// and whatever comes from it, once ms (with the time left of a long command
// whose reply the connection owes) have passed since the last command went
// out on it (counted from the scope's start at the earliest): the console
// gets report(slot), then WaitTimedOut. No reply time-out applies within it.
// Scopes nest; the innermost holds.
class SilenceBound {
public:
    SilenceBound(uint32_t ms, std::function<std::string(int16_t)> report, bool earlierSilence = true);
    ~SilenceBound();
    SilenceBound(const SilenceBound&) = delete;
    SilenceBound& operator=(const SilenceBound&) = delete;

    uint32_t Ms() const { return ms_; }
    uint32_t Start() const { return start_; }
    std::string Report(int16_t slot) const { return report_(slot); }
    bool EarlierSilence() const { return earlierSilence_; }

private:
    uint32_t ms_;
    uint32_t start_;
    bool earlierSilence_;
    std::function<std::string(int16_t)> report_;
    const SilenceBound* previous_;
};
// The bound of the innermost SilenceBound in force; 0 outside any.
uint32_t SilenceBoundMs();

// For its scope, the receives (BX_Get_...) time out with text in place of
// " No reply from the unit". The text is made only when a receive has to wait
// (most packets come from what an earlier receive brought).
class AwaitedText {
public:
    explicit AwaitedText(std::string text);
    explicit AwaitedText(std::function<std::string()> make);
    ~AwaitedText();
    AwaitedText(const AwaitedText&) = delete;
    AwaitedText& operator=(const AwaitedText&) = delete;

    std::string Text() const { return make_(); }
    // The text of the innermost scope in force; empty outside any.
    static std::string Current();

private:
    std::function<std::string()> make_;
    const AwaitedText* previous_;
};

}  // namespace trelwin
