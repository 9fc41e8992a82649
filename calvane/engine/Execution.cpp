/*
 * Runs the timed waits and the ask-the-client retry loop around instrument calls. A wait starts
 * the window's timer and then repeats WaitStep, which sleeps, lets events through and delivers a
 * due tick; the tick's handler only sets tick_, and the wait loop reads and clears that flag, so
 * polls and progress events run in the loop itself. The waits look at CancelFlag after each step
 * and stop the timer on the ways out they return by. A failed call becomes an ErrorMessage event
 * whose answer picks retry, go on or abort. Free helpers hold the process-wide wait bound, test
 * column values and ask a controller whether it is busy.
 */
#include "calvane/engine/Execution.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/automation/error.h"
#include "platform/system/clock.h"
#include "platform/system/events.h"

namespace calvane {

namespace {
std::atomic<int32_t>& WaitTimeOutSetting() {
    // Initialised on the first call from either accessor, so the environment is read before a
    // setter's store and cannot overwrite it later.
    static std::atomic<int32_t> seconds = [] {
        const char* text = std::getenv("TRELWIN_ENGINE_WAIT_TIMEOUT_S");
        if (!text || !*text) return 0;
        char* end = nullptr;
        errno = 0;
        const long value = std::strtol(text, &end, 10);
        // strtol itself skips leading blanks and takes a sign, so the digit test on the first
        // character is what refuses " 5" and "+5"; the end check refuses "5s", and errno catches a
        // number too large for long.
        if (end != text && *end == '\0' && !errno && value >= 0 && value <= INT32_MAX &&
            std::isdigit(static_cast<unsigned char>(*text)))
            return static_cast<int32_t>(value);
        // Said, so that a mistyped bound is not taken for one in force.
        std::fprintf(stderr,
                     "calvane: TRELWIN_ENGINE_WAIT_TIMEOUT_S=%s is not a whole number of seconds from 0 to %d; the "
                     "library uses 0 (a wait a test leaves unbounded stays so)\n",
                     text, INT32_MAX);
        return 0;
    }();
    return seconds;
}
}  // namespace

int32_t EngineWaitTimeOut() { return WaitTimeOutSetting().load(); }
void SetEngineWaitTimeOut(int32_t seconds) { WaitTimeOutSetting().store(std::max(seconds, 0)); }

void frmComponents::Timer::SetEnabled(bool on) {
    enabled_ = on;
    // Switching on a timer that is already on starts its period afresh.
    if (on) armedAt_ = sys::clock().tickCount();
}

uint32_t frmComponents::Timer::UntilDue() const {
    if (!enabled_) return 1000;
    // Unsigned subtraction stays right when the tick count wraps: armed at 0xFFFFFFF0 and read at
    // 0x10 gives 32 ms passed.
    const uint32_t passed = sys::clock().tickCount() - armedAt_;
    const uint32_t interval = static_cast<uint32_t>(std::max(Interval, 1));
    return passed >= interval ? 0 : interval - passed;
}

void frmComponents::Timer::DeliverIfDue() {
    if (!enabled_ || UntilDue() > 0) return;
    // Armed again from now and before the handler runs, so a change the handler makes to the timer
    // stands. With a 1000 ms interval, 3500 ms of busy time gives one tick, and the next is due
    // 1000 ms after it.
    armedAt_ = sys::clock().tickCount();  // ticks missed while busy come as one
    if (OnTimer) OnTimer();
}

Executor::Executor(std::string className) : className_(std::move(className)) {
    window_.tmrTimer.OnTimer = [this] { tick_ = true; };
}

namespace {

// What an answer means: retry only on Retry; Ignore goes on; every other
// answer stops, so a client that answers Cancel or No is not asked forever.
enum class Decision { Retry, Ignore, Stop };
Decision Decide(int32_t response) {
    if (response == vbRetry) return Decision::Retry;
    if (response == vbIgnore) return Decision::Ignore;
    return Decision::Stop;
}

}  // namespace

int32_t Executor::DecisionLoop(const std::function<void()>& call, const std::string& sentence, bool checkCancel) {
    for (;;) {
        automation::ErrorRecord failure;
        try {
            call();
            return RESULT_OK;
        } catch (...) {
            failure = automation::CurrentError();
        }
        // Stays vbAbort when no handler sets an answer, so an unanswered failure ends the loop
        // instead of repeating the call.
        int32_t response = vbAbort;
        const std::string description =
            failure.description.empty() ? sentence : sentence + "\r\n" + failure.description;
        ErrorMessageOf().Raise(failure.Number(), failure.source, description, response);
        // Looked at before the answer, so Cancel wins even over Retry or Ignore.
        if (checkCancel && CancelFlag()) return RESULT_ABORT;
        switch (Decide(response)) {
            case Decision::Retry: continue;
            case Decision::Ignore: return RESULT_OK;
            case Decision::Stop: return RESULT_ABORT;
        }
    }
}

int32_t Executor::PollLoop(const std::function<bool()>& poll, const std::string& sentence) {
    // Only a successful poll writes this, so a failure the client ignores leaves it true and
    // counts as 0.
    bool value = true;
    const int32_t r = DecisionLoop([&] { value = poll(); }, sentence, false);
    if (r != RESULT_OK) return r;
    return value ? 0 : 1;
}

int32_t Executor::RaiseException(int32_t number, const std::string& source, const std::string& description) {
    bool raise = true;
    ExceptionOf().Raise(number, source, description, raise);
    if (raise) automation::Raise(static_cast<uint32_t>(number), source, description);
    return number;
}

void Executor::WaitStep() {
    // At least 1 ms, so a tick already due does not ask for a wait of zero.
    sys::clock().waitForEvents(std::max<uint32_t>(window_.tmrTimer.UntilDue(), 1));
    sys::doEvents();
    window_.tmrTimer.DeliverIfDue();
}

void Executor::StartTimer(int32_t intervalMs) {
    // Drops a tick left from an earlier wait, which would otherwise count as this wait's first
    // second.
    tick_ = false;
    window_.tmrTimer.Interval = intervalMs;
    window_.tmrTimer.SetEnabled(true);
}

void Executor::StopTimer() { window_.tmrTimer.SetEnabled(false); }

int32_t Executor::CountdownWait(int32_t& secondsRemaining, const std::function<int32_t()>& poll,
                                ProgressEvent& progress, int32_t timedOut) {
    if (secondsRemaining == 0) return RESULT_OK;
    const bool counted = secondsRemaining > 0;
    // An unlimited wait still ends at the process-wide bound, when one is set.
    const int32_t bound = counted ? 0 : EngineWaitTimeOut();
    // Counts ticks, not clock time: a poll that takes 3 seconds still adds one, so slow polls
    // stretch the limit.
    int32_t secondsElapsed = 0;
    StartTimer(1000);
    for (;;) {
        WaitStep();
        if (CancelFlag()) {
            StopTimer();
            return RESULT_ABORT;
        }
        // The first poll comes one interval after the start, not at once. With 2 seconds and a
        // poll that keeps giving 1, progress reports (1, 1) and (2, 0), then timedOut is returned;
        // a poll that succeeds on the last tick still wins. Without a limit, secondsRemaining
        // keeps its negative value.
        if (tick_) {
            tick_ = false;
            const int32_t r = poll();
            if (r != 1) {
                StopTimer();
                return r;
            }
            ++secondsElapsed;
            if (counted) --secondsRemaining;
            progress.Raise(secondsElapsed, secondsRemaining);
        }
        if ((counted && secondsRemaining < 1) || (bound > 0 && secondsElapsed >= bound)) {
            StopTimer();
            return timedOut;
        }
    }
}

int32_t Executor::IntervalWait(int32_t ms, ProgressEvent& progress, const std::function<bool()>& cancelAfterEvent) {
    if (ms <= 0) return RESULT_OK;
    int32_t seconds = ms / 1000;
    // 2500 ms becomes two one-second ticks with progress events, then a single 500 ms tick without
    // one.
    const int32_t remainder = ms - 1000 * seconds;
    if (seconds >= 1) {
        int32_t secondsElapsed = 0;
        StartTimer(1000);
        while (seconds > 0) {
            WaitStep();
            if (CancelFlag()) {
                StopTimer();
                return RESULT_ABORT;
            }
            if (tick_) {
                tick_ = false;
                ++secondsElapsed;
                --seconds;
                progress.Raise(secondsElapsed, seconds);
                if (cancelAfterEvent && cancelAfterEvent()) {
                    StopTimer();
                    return RESULT_ABORT;
                }
            }
        }
        StopTimer();
    }
    if (remainder > 0) {
        StartTimer(remainder);
        while (!tick_) {
            WaitStep();
            if (CancelFlag()) {
                StopTimer();
                return RESULT_ABORT;
            }
        }
        StopTimer();
    }
    return RESULT_OK;
}

bool IsNumericValue(const automation::Variant& v) { return !v.IsEmpty() && !v.IsNull() && v.IsNumeric(); }

bool IsDateValue(const automation::Variant& v) {
    if (v.IsEmpty() || v.IsNull()) return false;
    try {
        (void)v.ToDate();
        return true;
    } catch (...) {
        return false;
    }
}

automation::Date NowDate() {
    const std::tm t = sys::clock().localTime();
    // tm_year counts from 1900 and tm_mon from 0.
    return automation::Date::FromParts(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
}

bool ControllerBusy(instrumentation::PressureController& controller, const automation::Variant& index) {
    if (!index.IsEmpty()) return controller.IsBusy();
    automation::Variant channel;
    try {
        channel = controller.ActiveChannel();
    } catch (...) {
        return controller.IsBusy();  // a controller without channels
    }
    if (channel.IsEmpty() || channel.IsNull()) return controller.IsBusy();
    // Restores the channel on every way out, including an IsBusy that throws. The return value is
    // worked out before the destructor runs, and the destructor must swallow errors because one
    // leaving it would end the program.
    struct PutBack {
        instrumentation::PressureController& controller;
        const automation::Variant& channel;
        ~PutBack() {
            try {
                if (controller.ActiveChannel().ToString() != channel.ToString()) controller.SetActiveChannel(channel);
            } catch (...) {
                // The next call reports a controller that stopped answering.
            }
        }
    } putBack{controller, channel};
    return controller.IsBusy();
}

}  // namespace calvane
