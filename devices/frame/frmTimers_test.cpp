// The timer holder: ticks from the thread's event loop on the real clock, and
// exactly the due ticks on a driven clock.
#include "devices/frame/frmTimers.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>

#include "platform/system/clock.h"
#include "platform/system/events.h"

namespace {

// Runs the event loop for ms of real time.
void Spin(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

TEST(FrmTimers, TicksComeFromTheEventLoopWhileEnabled) {
    devices::frmTimers holder;
    auto& tmr = holder.tmrTick();
    int ticks = 0;
    tmr.OnTimer = [&] { ++ticks; };
    tmr.SetInterval(20);
    Spin(80);
    EXPECT_EQ(ticks, 0) << "disabled at creation";
    tmr.SetEnabled(true);
    Spin(300);
    EXPECT_GE(ticks, 3);
    tmr.SetEnabled(false);
    const int seen = ticks;
    Spin(100);
    EXPECT_EQ(ticks, seen);
}

TEST(FrmTimers, AHandlerThatRunsTheEventLoopGetsNoTickInsideItsTick) {
    devices::frmTimers holder;
    auto& tmr = holder.tmrTick();
    int depth = 0, deepest = 0, ticks = 0;
    tmr.OnTimer = [&] {
        ++ticks;
        deepest = std::max(deepest, ++depth);
        if (ticks == 1) Spin(100);
        --depth;
    };
    tmr.SetInterval(10);
    tmr.SetEnabled(true);
    Spin(200);
    tmr.SetEnabled(false);
    EXPECT_GE(ticks, 2);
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
