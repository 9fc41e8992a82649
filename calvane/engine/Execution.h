#pragma once
// The execution conventions shared by the engine's executors: the hidden
// one-second timer, the decision loop around an instrument call, the
// Exception decision and the timed waits.
#include <cstdint>
#include <functional>
#include <string>

#include "calvane/engine/Engine.h"

namespace calvane {

// One timer control of the executor's hidden window: a tick comes each
// Interval while Enabled. The tick is delivered by the wait step, on the
// clock in force, so a driven clock gives exactly the ticks that are due.
class frmComponents {
public:
    struct Timer {
        int32_t Interval = 1000;
        bool Enabled() const { return enabled_; }
        void SetEnabled(bool on);
        std::function<void()> OnTimer;
        // Milliseconds until the next tick (0 when due; a long pause when off).
        uint32_t UntilDue() const;
        void DeliverIfDue();

    private:
        bool enabled_ = false;
        uint32_t armedAt_ = 0;
    };
    Timer tmrTimer;
};

class Executor {
public:
    explicit Executor(std::string className);
    virtual ~Executor() = default;

    const std::string& ClassName_() const { return className_; }

protected:
    virtual ErrorMessageEvent& ErrorMessageOf() = 0;
    virtual ExceptionEvent& ExceptionOf() = 0;
    virtual bool CancelFlag() const = 0;

    // Runs call under the decision loop. sentence: the member's own text put
    // before the failure's description. checkCancel: Cancel looked at after
    // each ErrorMessage. Returns 0 (success or Ignore) or RESULT_ABORT.
    int32_t DecisionLoop(const std::function<void()>& call, const std::string& sentence, bool checkCancel);
    // A poll: 0 true (or Ignore), 1 false, RESULT_ABORT abort.
    int32_t PollLoop(const std::function<bool()>& poll, const std::string& sentence);
    // Asks the client through Exception; raises unless it cleared RaiseException.
    int32_t RaiseException(int32_t number, const std::string& source, const std::string& description);

    // One wait step: sleep until an event or the timer is due, then let the
    // thread's events and the timer's tick through.
    void WaitStep();
    void StartTimer(int32_t intervalMs);
    void StopTimer();

    // Countdown wait: limit < 0 no limit, 0 returns 0 at once. poll gives
    // 0, 1 (not yet) or another result that ends the wait. Returns 0, the
    // poll's result, RESULT_ABORT on Cancel or timedOut on time-out.
    int32_t CountdownWait(int32_t& secondsRemaining, const std::function<int32_t()>& poll, ProgressEvent& progress,
                          int32_t timedOut);
    // Interval wait of ms milliseconds. afterEvent: called right after each
    // progress event; true ends the wait with RESULT_ABORT.
    int32_t IntervalWait(int32_t ms, ProgressEvent& progress, const std::function<bool()>& cancelAfterEvent = {});

    bool tick_ = false;
    frmComponents window_;

private:
    std::string className_;
};

// A process-wide bound, in seconds, on the engine's waits that a test leaves
// without a limit (a negative time-out): 0, the default, keeps them unlimited.
// Read once from TRELWIN_ENGINE_WAIT_TIMEOUT_S; the setter wins. A bounded
// wait ends as the wait's own time-out does.
int32_t EngineWaitTimeOut();
void SetEngineWaitTimeOut(int32_t seconds);

// Whether a column value passes "not Empty and numeric" and friends.
bool IsNumericValue(const automation::Variant& v);
bool IsDateValue(const automation::Variant& v);
automation::Date NowDate();

// The controller's IsBusy for a test that gives no channel. IsBusy asks the
// whole controller, and one with channels may leave another channel active;
// the test's calls without a channel go to the active one, so the channel
// that was active before the question is made active again.
bool ControllerBusy(instrumentation::PressureController& controller, const automation::Variant& index);

}  // namespace calvane
