// The timer holder: ticks from the thread's event loop on the real clock, and
// exactly the due ticks on a driven clock.
//
// On the real clock nothing here asks how fast the machine is: a plain timer
// of the same interval, run in the same event loop, is the measure of how
// much time the loop has seen, and every wait runs until what it waits for
// has happened (its bound ends only a hung test).
#include "devices/frame/frmTimers.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <functional>

#include "platform/system/clock.h"
#include "platform/system/events.h"

namespace {

// Ends a wait that never comes to an end; it judges no speed.
constexpr int kHungMs = 60000;

// Runs the event loop until done() holds; false when it never did.
bool LoopUntil(const std::function<bool()>& done) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > kHungMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// A plain timer of the loop, counting its timeouts.
struct Measure {
    explicit Measure(int ms) {
        timer.setTimerType(Qt::CoarseTimer);
        QObject::connect(&timer, &QTimer::timeout, [this] { ++fired; });
        timer.start(ms);
    }
    // Runs the event loop until the measure has fired n more times.
    bool Loop(int n) {
        const int until = fired + n;
        return LoopUntil([&] { return fired >= until; });
    }
    QTimer timer;
    int fired = 0;
};

TEST(FrmTimers, TicksComeFromTheEventLoopWhileEnabled) {
    devices::frmTimers holder;
    auto& tmr = holder.tmrTick();
    int ticks = 0;
    tmr.OnTimer = [&] { ++ticks; };
    tmr.SetInterval(20);
    Measure measure(20);
    ASSERT_TRUE(measure.Loop(4));
    EXPECT_EQ(ticks, 0) << "disabled at creation";

    // A tick each interval: as many as a timer of the same interval started
    // with them fires, give or take one at either end.
    tmr.SetEnabled(true);
    measure.timer.start(20);
    measure.fired = 0;
    ASSERT_TRUE(LoopUntil([&] { return ticks >= 5; })) << "no ticks came";
    EXPECT_NEAR(measure.fired, ticks, 2) << "ticks are not 20 ms apart";

    tmr.SetEnabled(false);
    const int seen = ticks;
    ASSERT_TRUE(measure.Loop(5));
    EXPECT_EQ(ticks, seen) << "ticks came while disabled";
}

TEST(FrmTimers, AHandlerThatRunsTheEventLoopGetsNoTickInsideItsTick) {
    devices::frmTimers holder;
    auto& tmr = holder.tmrTick();
    int depth = 0, deepest = 0, ticks = 0;
    bool measured = false;
    tmr.OnTimer = [&] {
        ++ticks;
        deepest = std::max(deepest, ++depth);
        // Inside the first tick the loop runs for several of the timer's
        // intervals, as a timer of the same interval shows.
        if (ticks == 1) {
            Measure measure(10);
            measured = measure.Loop(4);
        }
        --depth;
    };
    tmr.SetInterval(10);
    tmr.SetEnabled(true);
    ASSERT_TRUE(LoopUntil([&] { return ticks >= 2; })) << "no second tick came";
    tmr.SetEnabled(false);
    EXPECT_TRUE(measured) << "the loop inside the tick never saw the interval pass";
    EXPECT_EQ(deepest, 1);
}

TEST(FrmTimers, ADrivenClockGetsExactlyTheDueTicks) {
    sys::DrivenClock clock;
    sys::ScopedClock scope(clock);
    devices::frmTimers a, b;
    int ta = 0, tb = 0;
    a.tmrTick().OnTimer = [&] { ++ta; };
    b.tmrTick().OnTimer = [&] { ++tb; };
    a.tmrTick().SetInterval(60000);
    b.tmrTick().SetInterval(1000);
    a.tmrTick().SetEnabled(true);
    b.tmrTick().SetEnabled(true);
    clock.advance(0.999);
    EXPECT_EQ(devices::frmTimers::DeliverDueTicks(), 0);
    clock.advance(0.001);
    EXPECT_EQ(devices::frmTimers::DeliverDueTicks(), 1);
    EXPECT_EQ(tb, 1);
    // Ten missed periods come as one tick, as a timer control's do.
    clock.advance(10);
    EXPECT_EQ(devices::frmTimers::DeliverDueTicks(), 1);
    EXPECT_EQ(tb, 2);
    clock.advance(50);
    EXPECT_EQ(devices::frmTimers::DeliverDueTicks(), 2);
    EXPECT_EQ(ta, 1);
    EXPECT_EQ(tb, 3);
    // A disabled timer and a destroyed holder get nothing.
    b.tmrTick().SetEnabled(false);
    {
        devices::frmTimers gone;
        gone.tmrTick().SetInterval(1);
        gone.tmrTick().SetEnabled(true);
    }
    clock.advance(100);
    EXPECT_EQ(devices::frmTimers::DeliverDueTicks(), 1);
    EXPECT_EQ(tb, 3);
    EXPECT_EQ(ta, 2);
}

}  // namespace
