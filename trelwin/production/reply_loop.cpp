#include "trelwin/production/reply_loop.h"

#include "trelwin/link/closing.h"
#include "trelwin/link/packets.h"
#include "trelwin/link/replies.h"
#include "trelwin/link/routing.h"
#include "trelwin/link/wait.h"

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
    // The wait's own bound, told from every other time-out (the unit's
    // silence, an outer deadline) by what it said when it ended the wait: not
    // by the time passed when the time-out reaches here, which includes the
    // stream's stop, and a silence followed by its stop may outlast what was
    // left of the bound.
    static const std::string kNoCompletion = "no completion reply from the unit";
    try {
        // A stream that waits for its trigger is bounded from its first frame
        // on; the wait for that frame has a bound of its own.
        bool framed = firstFrameWaitMs == 0;
        std::optional<WaitDeadline> bound;
        bound.emplace(framed ? boundMs : firstFrameWaitMs, "", kNoCompletion, true);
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
                bound.emplace(boundMs, "", kNoCompletion, true);
            }
            yield();
            if (onEach) onEach();
            if (first == 102) {
                yield();
                return true;
            }
            if (first == 251 && static_cast<int>(Packets.Header[10]) == kind) onData();
        }
    } catch (const WaitTimedOut& e) {
        if (e.what() != kNoCompletion) throw;
    } catch (const CommandNotSent&) {
    }
    return false;
}

}  // namespace trelwin
