#pragma once
// The operator of a window that runs modally, the one step-runner of the
// tests. A test lists what to do when, and on every turn of the event loop
// the first step whose condition holds acts once (a repeating step whenever
// its condition holds). In a script (StartInTurn) each step waits for the one
// before it, and a step whose condition has not held within its bound is
// reported hung: the bound only ends a test that would never end, since a
// step is done the moment its condition holds. An operator who only watches
// and answers runs one step at every pass of the loop.
#include <QTimer>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

class OperatorSteps {
public:
    struct Step {
        std::function<bool()> when;
        std::function<void()> act;
        bool repeat = false;
        bool done = false;
        // A script's step: what it waits for, named in the report of one
        // that hung, and how long it may take (0: as long as it takes).
        std::string what = {};
        int boundMs = 0;
    };

    OperatorSteps() : OperatorSteps(1) {}
    // Runs everyPass at every pass of the event loop until it goes.
    explicit OperatorSteps(std::function<void()> everyPass) : OperatorSteps(0) {
        everyPass_ = std::move(everyPass);
        timer_.start();
    }
    // Passes of the loop at most every intervalMs, for a script that runs a
    // whole program: a check on every idle turn would keep a core busy.
    explicit OperatorSteps(int intervalMs) {
        timer_.setInterval(intervalMs);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Pass(); });
    }

    // Puts these steps in force in place of any earlier ones.
    void Start(std::vector<Step> steps) {
        inTurn_ = false;
        steps_ = std::move(steps);
        timer_.start();
    }
    // A script: the steps in turn. The first that does not get done within
    // its bound goes to hung, and the script stops there.
    void StartInTurn(std::vector<Step> steps, std::function<void(const Step&)> hung) {
        inTurn_ = true;
        steps_ = std::move(steps);
        hung_ = std::move(hung);
        next_ = 0;
        nextSince_ = Clock::now();
        stopped_ = false;
        timer_.start();
    }
    // Also runs at every pass, before the steps (a watch kept all along).
    void EveryPass(std::function<void()> everyPass) { everyPass_ = std::move(everyPass); }
    void Stop() { timer_.stop(); }

private:
    using Clock = std::chrono::steady_clock;

    void Pass() {
        if (everyPass_) everyPass_();
        if (inTurn_)
            PassInTurn();
        else
            for (Step& s : steps_)
                if (!s.done && s.when()) {
                    s.done = !s.repeat;
                    s.act();
                    return;
                }
    }

    void PassInTurn() {
        if (stopped_ || next_ >= steps_.size()) return;
        Step& s = steps_[next_];
        if (s.when()) {
            s.done = true;
            if (s.act) s.act();
            ++next_;
            nextSince_ = Clock::now();
            return;
        }
        if (s.boundMs > 0 && Clock::now() - nextSince_ > std::chrono::milliseconds(s.boundMs)) {
            stopped_ = true;
            if (hung_) hung_(s);
        }
    }

    std::vector<Step> steps_;
    std::function<void()> everyPass_;
    bool inTurn_ = false;
    std::function<void(const Step&)> hung_;
    std::size_t next_ = 0;
    Clock::time_point nextSince_{};
    bool stopped_ = false;
    QTimer timer_;
};

}  // namespace testsupport
