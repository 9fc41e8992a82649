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

// How long a check waits for the completion reply of its AD2 command.
inline constexpr uint32_t kCompletionWaitMs = 30000;

// Sends cmd to the default unit, then reads replies until the completion
// reply; every data packet (first byte 251) whose kind (Header(10)) is `kind`
// goes to onData; `yield` lets the window handle its events after each reply,
// then onEach (when given) sees every reply. False when no completion reply
// came within kCompletionWaitMs.
bool RunReplyLoop(const std::string& cmd, int kind, const std::function<void()>& onData,
                  const std::function<void()>& yield, const std::function<void()>& onEach = {});

}  // namespace trelwin
