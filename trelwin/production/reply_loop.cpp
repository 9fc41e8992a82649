#include "trelwin/production/reply_loop.h"

#include "trelwin/link/closing.h"
#include "trelwin/link/packets.h"
#include "trelwin/link/replies.h"
#include "trelwin/link/routing.h"
#include "trelwin/link/wait.h"
#include "platform/system/clock.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace trelwin {

uint32_t StreamWaitMs(int frames, float slowestRate) {
    if (!(slowestRate > 0) || frames <= 0) return kCompletionWaitMs;
    const double ms = std::ceil(frames * 1000.0 / slowestRate) + kStreamMarginMs;
    return static_cast<uint32_t>(std::min<double>(ms, std::numeric_limits<uint32_t>::max()));
}

bool RunReplyLoop(const std::string& cmd, int kind, const std::function<void()>& onData,
                  const std::function<void()>& yield, const std::function<void()>& onEach, uint32_t boundMs,
                  uint32_t firstFrameWaitMs, const StreamSilence& silence) {
    // The bound in force and when it began: a time-out before it ran out is
    // something else's (the unit's silence, an outer deadline).
    uint32_t boundStart = sys::clock().tickCount();
    uint32_t boundNow = 0;
    try {
        // A stream that waits for its trigger is bounded from its first frame
        // on; the wait for that frame has a bound of its own.
        bool framed = firstFrameWaitMs == 0;
        std::optional<WaitDeadline> bound;
        boundNow = framed ? boundMs : firstFrameWaitMs;
        bound.emplace(boundNow, "", "no completion reply from the unit", true);
        std::string text = cmd;
        SendCmd(text);
        // Ended early (the bound, Stop, the window closed), the unit may still
        // be streaming: it is stopped as a finished stream is.
        const OnEarlyEnd stop(StopDefaultUnitStream);
        for (;;) {
            {
                std::optional<WaitDeadline> quiet;
                if (framed && silence.ms > 0) quiet.emplace(silence.ms, silence.report, silence.why);
                GetResponseOrEnd();
            }
            DecodePacket();
            const auto first = static_cast<int16_t>(Packets.Header[1]);
            if (!framed && first == kFrameCode) {
                framed = true;
                bound.reset();
                boundStart = sys::clock().tickCount();
                boundNow = boundMs;
                bound.emplace(boundMs, "", "no completion reply from the unit", true);
            }
            yield();
            if (onEach) onEach();
            if (first == 102) {
                yield();
                return true;
            }
            if (first == 251 && static_cast<int>(Packets.Header[10]) == kind) onData();
        }
    } catch (const WaitTimedOut&) {
        if (boundNow == 0 || sys::clock().tickCount() - boundStart < boundNow) throw;
    } catch (const CommandNotSent&) {
    }
    return false;
}

}  // namespace trelwin
