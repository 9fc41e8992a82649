#pragma once
// The operator of a window that runs modally: a test lists what to do when,
// and on every turn of the event loop the first step whose condition holds
// acts once (a repeating step whenever its condition holds). An operator
// who only watches and answers runs one step at every pass of the loop.
#include <QTimer>

#include <functional>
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
    };

    OperatorSteps() : OperatorSteps(1) {}
    // Runs everyPass at every pass of the event loop until it goes.
    explicit OperatorSteps(std::function<void()> everyPass) : OperatorSteps(0) {
        Start({{[] { return true; }, std::move(everyPass), true}});
    }
    // Puts these steps in force in place of any earlier ones.
    void Start(std::vector<Step> steps) {
        steps_ = std::move(steps);
        timer_.start();
    }
    void Stop() { timer_.stop(); }

private:
    explicit OperatorSteps(int intervalMs) {
        timer_.setInterval(intervalMs);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            for (Step& s : steps_)
                if (!s.done && s.when()) {
                    s.done = !s.repeat;
                    s.act();
                    return;
                }
        });
    }

    std::vector<Step> steps_;
    QTimer timer_;
};

}  // namespace testsupport
