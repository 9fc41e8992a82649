#pragma once
// The message pump: how a long operation on the window thread lets the window
// (and any socket notifications) run while it works or waits.
#include <cstdint>

namespace sys {

// One pass over the events pending for this thread. Does nothing when the
// thread has no event loop.
void doEvents();
// doEvents, times over.
inline void doEvents(int times) {
    for (int i = 0; i < times; ++i) doEvents();
}

// Waits ms milliseconds of the clock in force while letting events through;
// sleeps in the event loop between events rather than spinning.
void waitWithEvents(uint32_t ms);

}  // namespace sys
