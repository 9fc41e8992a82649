/*
 * Holds the one shared reply table and refreshes its blank-filled text copy from the packet bytes.
 */
#include "trelwin/link/reply_tables.h"

#include <algorithm>
#include <cstring>

namespace trelwin {

ReplyTables Replies;

void SetResponseFromBuffer(int n) {
    n = std::clamp(n, 0, kResponseStringSize);
    std::memcpy(Replies.ResponseString.data(), Replies.PacketBuffer.data(), static_cast<std::size_t>(n));
    const int written = std::clamp(Replies.ResponseWritten, 0, kResponseStringSize);
    // With 10 characters written before and n = 4, positions 4 to 9 are blanked, so
    // ResponseWritten is updated only afterwards.
    if (written > n) std::fill(Replies.ResponseString.begin() + n, Replies.ResponseString.begin() + written, ' ');
    Replies.ResponseWritten = n;
    Replies.ResponseLength = static_cast<int16_t>(n);
}

}  // namespace trelwin
