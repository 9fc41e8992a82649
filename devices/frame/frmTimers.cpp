#include "devices/frame/frmTimers.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QObject>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <vector>

#include "platform/system/clock.h"

namespace devices {

namespace {

// The enabled timers of this thread.
thread_local std::vector<TimerControl*> liveTimers;

}  // namespace

struct TimerControl::Qt {
    QTimer timer;
};

TimerControl::TimerControl() : qt_(std::make_unique<Qt>()) {
    qt_->timer.setTimerType(::Qt::CoarseTimer);
    QObject::connect(&qt_->timer, &QTimer::timeout, [this] { Fire(); });
}

TimerControl::~TimerControl() {
    SetEnabled(false);
    OnTimer = nullptr;
}

void TimerControl::SetInterval(int32_t ms) {
    interval_ = std::max<int32_t>(0, ms);
    if (enabled_) Arm();
}

void TimerControl::SetEnabled(bool on) {
    if (on == enabled_) {
        if (on) Arm();  // re-enabling restarts the period, as a timer control does
        return;
    }
    enabled_ = on;
    auto it = std::find(liveTimers.begin(), liveTimers.end(), this);
    if (on) {
        if (it == liveTimers.end()) liveTimers.push_back(this);
        Arm();
    } else {
        if (it != liveTimers.end()) liveTimers.erase(it);
        qt_->timer.stop();
    }
}

void TimerControl::Arm() {
    armedAt_ = sys::clock().tickCount();
    // An interval of 0 never ticks.
    // Without an event loop on this thread only DeliverDueTicks delivers.
    if (interval_ > 0 && QCoreApplication::instance() && QAbstractEventDispatcher::instance(QThread::currentThread()))
        qt_->timer.start(interval_);
    else
        qt_->timer.stop();
}

bool TimerControl::DueByClock() const {
    return enabled_ && interval_ > 0 && sys::clock().tickCount() - armedAt_ >= static_cast<uint32_t>(interval_);
}

void TimerControl::Fire() {
    if (!enabled_ || firing_) return;
    armedAt_ = sys::clock().tickCount();
    // A handler that runs the event loop must not get a second tick inside the first.
    firing_ = true;
    struct Reset {
        bool& f;
        ~Reset() { f = false; }
    } reset{firing_};
    if (auto handler = OnTimer) handler();
}

frmTimers::frmTimers() : tick_(new TimerControl()) {}

frmTimers::~frmTimers() = default;

int frmTimers::DeliverDueTicks() {
    // A handler may enable or disable timers: work on a copy and recheck each.
    std::vector<TimerControl*> due;
    for (TimerControl* t : liveTimers)
        if (t->DueByClock()) due.push_back(t);
    int n = 0;
    for (TimerControl* t : due) {
        if (std::find(liveTimers.begin(), liveTimers.end(), t) == liveTimers.end()) continue;
        t->Fire();
        ++n;
    }
    return n;
}

}  // namespace devices
