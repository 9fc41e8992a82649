#include "trelwin/production/reply_loop.h"

#include "trelwin/link/packets.h"
#include "trelwin/link/replies.h"
#include "trelwin/link/routing.h"
#include "trelwin/link/wait.h"

namespace trelwin {

bool RunReplyLoop(const std::string& cmd, int kind, const std::function<void()>& onData,
                  const std::function<void()>& yield, const std::function<void()>& onEach) {
    WaitDeadline bound(kCompletionWaitMs, "", "no completion reply from the unit", true);
    try {
        std::string text = cmd;
        SendCmd(text);
        for (;;) {
            GetResponse();
            DecodePacket();
            yield();
            if (onEach) onEach();
            const auto first = static_cast<int16_t>(Packets.Header[1]);
            if (first == 102) {
                yield();
                return true;
            }
            if (first == 251 && static_cast<int>(Packets.Header[10]) == kind) onData();
        }
    } catch (const WaitTimedOut&) {
        return false;
    }
}

}  // namespace trelwin
