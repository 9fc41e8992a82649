#include "trelwin/link/utilities.h"

#include "platform/runtime/error.h"
#include "platform/runtime/integers.h"
#include "platform/runtime/val.h"
#include "platform/system/clock.h"
#include "platform/system/events.h"
#include "platform/system/files.h"
#include "trelwin/link/console_sink.h"
#include "trelwin/link/default_values.h"
#include "trelwin/link/wait.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace trelwin {

void WaitSeconds(float seconds) {
    Console().Show();
    // Time is counted as it passes, a step back of the time of day being a
    // midnight: a wait that ends at or crosses midnight lasts what it says.
    double last = sys::clock().secondsSinceMidnight();
    double elapsed = 0;
    sys::doEvents(3);
    for (;;) {
        sys::doEvents(2);
        const double now = sys::clock().secondsSinceMidnight();
        sys::doEvents(3);
        elapsed += now >= last ? now - last : now + 86400.0 - last;
        last = now;
        if (elapsed >= seconds) return;
        CheckWaitRequests();
        // Sleeps until the wait is over or an event (Stop, a close) comes;
        // the deadline of a bounding step is not slept past either.
        const double leftMs = std::ceil((seconds - elapsed) * 1000.0);
        const uint32_t left = static_cast<uint32_t>(std::min<double>(leftMs, DeadlineLeftMs()));
        sys::clock().waitForEvents(sys::clock().waitSlice(std::max<uint32_t>(left, 1), 10));
    }
}

void PreciseWait(float seconds) {
    sys::Clock& c = sys::clock();
    const int64_t startCount = c.perfCounter();
    if (seconds <= 0) return;
    if (Defaults.PerfFrequency == 0) throw rt::RuntimeError(11);
    const double freq = static_cast<double>(Defaults.PerfFrequency);
    while (static_cast<float>(static_cast<double>(c.perfCounter() - startCount) / freq) < seconds) {
    }
}

}  // namespace trelwin
