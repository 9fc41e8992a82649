#pragma once
// The operator of a window that runs modally: a test lists what to do when,
// and on every turn of the event loop the first step whose condition holds
// acts once (a repeating step whenever its condition holds).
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

    OperatorSteps() {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            for (Step& s : steps_)
                if (!s.done && s.when()) {
                    s.done = !s.repeat;
                    s.act();
                    return;
                }
        });
    }
    // Puts these steps in force in place of any earlier ones.
    void Start(std::vector<Step> steps) {
        steps_ = std::move(steps);
        timer_.start(1);
    }
    void Stop() { timer_.stop(); }

private:
    std::vector<Step> steps_;
    QTimer timer_;
};

}  // namespace testsupport
