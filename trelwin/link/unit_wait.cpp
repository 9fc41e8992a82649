#include "trelwin/link/unit_wait.h"

#include "platform/runtime/numtext.h"
#include "platform/system/clock.h"
#include "trelwin/link/console_sink.h"
#include "trelwin/link/read_ahead.h"
#include "trelwin/link/silence.h"
#include "trelwin/link/slots.h"
#include "trelwin/link/wait.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace trelwin {

namespace {

using rt::NumText;

// Longest sleep of one pass of a wait on a socket: the end request, Stop and
// the window's own events wake it sooner.
constexpr uint32_t kLongestSleepMs = 1000;

const AwaitedText* g_awaited = nullptr;
const SilenceBound* g_silenceBound = nullptr;

// The slot of the wait for a unit that runs now (the innermost, when a
// window's event run within one waits on a unit too); -1: none.
int16_t g_unitWaitSlot = -1;

class UnitWaitScope {
public:
    explicit UnitWaitScope(int16_t slot) : previous_(g_unitWaitSlot) { g_unitWaitSlot = slot; }
    ~UnitWaitScope() { g_unitWaitSlot = previous_; }
    UnitWaitScope(const UnitWaitScope&) = delete;
    UnitWaitScope& operator=(const UnitWaitScope&) = delete;

private:
    const int16_t previous_;
};

bool ValidSlot(int16_t slot) { return slot >= 0 && slot < kSlotCount; }

// A unit that has gone away never answers: without this the wait would last
// until the time-out, which by default is never. The close may have come
// just after the wait's own check: a wait that counts a closed peer as ready
// (the receives, which report it) must still end normally.
void EndIfPeerGone(int16_t slot, const std::function<bool()>& ready) {
    if (!PeerClosed(slot) || ready()) return;
    const auto& ip = Slots.UnitIPAddress[static_cast<std::size_t>(slot)];
    ConsolePrint(" The unit " + ip + " closed its connection while a reply was awaited : socket =" + NumText(slot));
    MarkClosedByUnit(slot);
    throw FunctionAborted("unit closed its connection");
}

// Within a SilenceBound: ended by the connection's silence, and, whatever
// comes that is not what the wait is for, by the bound counted from the
// command (the long command's time added while its reply is owed); else the
// sleep is cut to what is left of either.
void EndIfSilenceBoundRunsOut(int16_t slot, uint32_t& sleepMs) {
    const SilenceBound& bound = *g_silenceBound;
    const uint32_t passed = SinceCommandMs(slot, bound.Start());
    const uint32_t silent =
        bound.EarlierSilence() ? ConnectionSilentMs(slot) : std::min(ConnectionSilentMs(slot), passed);
    const uint32_t allowed = bound.Ms() + WorkLeftMs(slot);
    if (silent >= bound.Ms() || passed >= allowed) {
        if (const std::string line = bound.Report(slot); !line.empty()) ConsolePrint(line);
        throw WaitTimedOut("silent connection");
    }
    sleepMs = std::min({sleepMs, bound.Ms() - silent, allowed - passed});
}

// How long the next pass may sleep, or the wait's end: the reply time-out
// (outside a SilenceBound), the SilenceBound, a step's deadline, and the
// look's own time.
uint32_t NextSleepMs(int16_t slot, uint32_t paceMs, uint32_t start, const std::string& timeoutText,
                     std::optional<uint32_t> upToMs) {
    const uint32_t limit = g_silenceBound ? 0 : ReplyTimeoutInForce();
    const uint32_t spent = sys::clock().tickCount() - start;
    if (limit > 0 && spent >= limit) {
        ConsolePrint((timeoutText.empty() ? std::string(" No reply from the unit") : timeoutText) + " within" +
                     NumText(limit) + " ms : socket =" + NumText(slot) + UnitsText(AwaitedUnits(slot)));
        throw WaitTimedOut("reply time-out");
    }
    uint32_t sleepMs = paceMs > 0 ? paceMs : kLongestSleepMs;
    if (limit > 0) sleepMs = std::min(sleepMs, limit - spent);
    if (g_silenceBound && ValidSlot(slot)) EndIfSilenceBoundRunsOut(slot, sleepMs);
    sleepMs = std::min(sleepMs, DeadlineLeftMs());
    if (upToMs) sleepMs = std::min(sleepMs, *upToMs - std::min(*upToMs, sys::clock().tickCount() - start));
    return sleepMs;
}

// WaitForUnit, which also ends, returning false, once upToMs (when given)
// have passed with ready() not holding: then nothing was heard from the unit.
bool WaitForUnitOrTime(const std::function<bool()>& ready, int16_t slot, uint32_t paceMs,
                       const std::string& timeoutText, std::optional<uint32_t> upToMs) {
    const bool validSlot = ValidSlot(slot);
    // A wait ended before what it waits for came (a bound, a time-out, a
    // Stop): the reply it waited for may come late, and is known then. A
    // Stop given in the window's events that run first ends it so too.
    const OnEarlyEnd ended([slot] { AWaitEndedEarly(slot); });
    // A reader that finds every packet waiting (a stream faster than the
    // first sleep below) would never let the window's events through: they
    // run here once due, and a Stop, Exit or close given meanwhile ends the
    // wait as it does from a sleep.
    uint32_t start = sys::clock().tickCount();
    if (EventPassDue(start)) {
        PassWindowEvents();
        CheckWaitRequests();
        start = sys::clock().tickCount();
    }
    // Until ready() holds, nothing the wait is for has come from the unit.
    Awaiting(slot, start);
    const UnitWaitScope waiting(validSlot ? slot : int16_t{-1});
    // Right after a command whose drain found nothing waiting, a first look
    // could only find nothing: the wait begins with a sleep on the socket
    // alone, which ends at once when the reply is there already. (A driven
    // clock would be moved on by it: there the look comes first, as ever.)
    bool letEventsThrough = false;
    if (paceMs == 0 && validSlot && NothingWaitedSinceDrain(slot) && SocketOf(slot) != net::INVALID_SOCKET &&
        dynamic_cast<sys::RealClock*>(&sys::clock()) != nullptr)
        letEventsThrough = FirstSleep(slot);
    for (bool firstPass = true;; firstPass = false) {
        if (ready()) {
            HeardFrom(slot);
            return true;
        }
        if (upToMs && sys::clock().tickCount() - start >= *upToMs) {
            // A Stop or end given in the events of the last sleep is still
            // the operator's: the caller must not go on as if the time alone
            // had passed (and send what it sends then). A deadline the last
            // sleep ran past is the caller's next wait's to see: the look
            // was for less, and its caller acts before it.
            CheckStopAndEnd();
            return false;
        }
        // A slot whose unit went away earlier has no socket to sleep on and
        // nothing to wait for. The first pass does not ask the socket: a
        // closed one ends its sleep at once, and the next pass finds it.
        EndIfUnitClosed(slot);
        if (!firstPass) EndIfPeerGone(slot, ready);
        // The window's events run at every further pass, except right after a
        // short sleep that the socket itself ended.
        if (letEventsThrough) PassWindowEvents();
        CheckWaitRequests();
        const uint32_t sleepMs = NextSleepMs(slot, paceMs, start, timeoutText, upToMs);
        // Only a wait that watches the unit's socket sleeps on it; a paced
        // wait (a bus poll) sleeps its pace.
        const net::Socket s = paceMs == 0 && validSlot ? SocketOf(slot) : net::INVALID_SOCKET;
        letEventsThrough = !SleepOnSocket(s, std::max<uint32_t>(sleepMs, 1), paceMs > 0 ? paceMs : kDrivenPaceMs,
                                          !letEventsThrough);
    }
}

}  // namespace

void WaitForUnit(const std::function<bool()>& ready, int16_t slot, uint32_t paceMs, const std::string& timeoutText) {
    WaitForUnitOrTime(ready, slot, paceMs, timeoutText, std::nullopt);
}

bool WaitForUnitUpTo(const std::function<bool()>& ready, int16_t slot, uint32_t ms, uint32_t paceMs) {
    return WaitForUnitOrTime(ready, slot, paceMs, std::string(), ms);
}

uint32_t UnitSilentMs() { return g_unitWaitSlot >= 0 ? ConnectionSilentMs(g_unitWaitSlot) : 0; }
bool UnitWorkingNow() { return g_unitWaitSlot >= 0 && UnitStillWorking(g_unitWaitSlot); }
int16_t UnitWaitSlot() { return g_unitWaitSlot; }

SilenceBound::SilenceBound(uint32_t ms, std::function<std::string(int16_t)> report, bool earlierSilence)
    : ms_(ms),
      start_(sys::clock().tickCount()),
      earlierSilence_(earlierSilence),
      report_(std::move(report)),
      previous_(g_silenceBound) {
    g_silenceBound = this;
}
SilenceBound::~SilenceBound() { g_silenceBound = previous_; }

uint32_t SilenceBoundMs() { return g_silenceBound ? g_silenceBound->Ms() : 0; }

AwaitedText::AwaitedText(std::string text) : AwaitedText([text = std::move(text)] { return text; }) {}
AwaitedText::AwaitedText(std::function<std::string()> make) : make_(std::move(make)), previous_(g_awaited) {
    g_awaited = this;
}
AwaitedText::~AwaitedText() { g_awaited = previous_; }
std::string AwaitedText::Current() { return g_awaited ? g_awaited->Text() : std::string(); }

}  // namespace trelwin
