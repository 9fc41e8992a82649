#pragma once
// The acquisition reply loop the excitation and temperature checks share:
// after their AD2 command they read and decode replies until the unit's
// completion reply (102), handing each data packet of their kind on. The wait
// is bounded, so a unit that never closes its stream fails the check instead
// of holding the window.
#include <cstdint>
#include <functional>
#include <string>

namespace trelwin {

// The first byte of a frame's pressure packet.
inline constexpr int16_t kFrameCode = 250;
// How long a check waits for the completion reply of its AD2 command.
inline constexpr uint32_t kCompletionWaitMs = 30000;
// What a stream of frames is given beyond the time its frames take.
inline constexpr uint32_t kStreamMarginMs = 10000;

// The bound of the wait for a stream of frames that passes at no less than
// slowestRate frames a second: the frames at that rate, and the margin.
uint32_t StreamWaitMs(int frames, float slowestRate);

// A stream whose unit sends nothing for ms (0: no such bound) from its last
// reply (once its first frame came, for a stream that waits for a trigger)
// ends the running function: the console gets report, then WaitTimedOut(why).
struct StreamSilence {
    uint32_t ms = 0;
    std::string report;
    std::string why;
};

// Sends cmd to the default unit, then reads replies until the completion
// reply; every data packet (first byte 251) whose kind (Header(10)) is `kind`
// goes to onData; `yield` lets the window handle its events after each reply,
// then onEach (when given) sees every reply. False when no completion reply
// came within boundMs (the stream is then stopped with AD0) or cmd was not
// sent. With firstFrameWaitMs, boundMs counts from the first frame (a stream
// that waits for a trigger the operator starts), and no frame within
// firstFrameWaitMs ends the loop as the bound does. A silence (StreamSilence)
// is not the bound: it ends the function, not just the loop.
bool RunReplyLoop(const std::string& cmd, int kind, const std::function<void()>& onData,
                  const std::function<void()>& yield, const std::function<void()>& onEach = {},
                  uint32_t boundMs = kCompletionWaitMs, uint32_t firstFrameWaitMs = 0,
                  const StreamSilence& silence = {});

}  // namespace trelwin
