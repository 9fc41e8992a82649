/*
 * Lets a thread's pending Qt events run, in one pass or again and again while the clock's wait
 * fills the gaps.
 */
#include "platform/system/events.h"

#include "platform/system/clock.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QThread>

namespace sys {

void doEvents() {
    if (QCoreApplication::instance() && QAbstractEventDispatcher::instance(QThread::currentThread()))
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void waitWithEvents(uint32_t ms) {
    Clock& c = clock();
    const uint32_t start = c.tickCount();
    doEvents();
    for (;;) {
        // Unsigned subtraction keeps elapsed right when the tick count wraps past zero.
        uint32_t elapsed = c.tickCount() - start;
        if (elapsed >= ms) break;
        uint32_t left = ms - elapsed;
        c.waitForEvents(c.waitSlice(left, 50));
        doEvents();
    }
}

}  // namespace sys
