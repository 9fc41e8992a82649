#include "trelwin/link/reply_tables.h"

#include <algorithm>
#include <cstring>

namespace trelwin {

ReplyTables Replies;

void SetResponseFromBuffer(int n) {
    n = std::clamp(n, 0, kResponseStringSize);
    std::memcpy(Replies.ResponseString.data(), Replies.PacketBuffer.data(), static_cast<std::size_t>(n));
    std::fill(Replies.ResponseString.begin() + n, Replies.ResponseString.end(), ' ');
    Replies.ResponseLength = static_cast<int16_t>(n);
}

}  // namespace trelwin
