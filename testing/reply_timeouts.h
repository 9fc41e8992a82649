#pragma once
// The short reply time-out that the tests run their waits with, beside the
// program's default (0: as long as the unit takes).
#include <cstdint>

namespace testing_support {

// Short against a silent unit, yet long enough that a unit that answers is
// never taken for a silent one on a busy machine.
inline constexpr uint32_t kShortReplyTimeoutMs = 2000;

}  // namespace testing_support
