#include "trelwin/link/receives.h"

#include "platform/net/net.h"
#include "platform/runtime/error.h"
#include "platform/runtime/numtext.h"
#include "trelwin/link/console_sink.h"
#include "trelwin/link/link_settings.h"
#include "trelwin/link/read_ahead.h"
#include "trelwin/link/reply_tables.h"
#include "trelwin/link/slots.h"
#include "trelwin/link/unit_wait.h"

#include <algorithm>

namespace trelwin {

namespace {

using rt::NumText;

// Waits (window live, time-out honoured) until the slot's socket has something
// to deliver: data, a closed peer or an error. A slot without a socket is
// "ready" at once so that its receive reports the failure.
void WaitReadable(int16_t slot) {
    const net::Socket s = SocketOf(slot);
    if (s == net::INVALID_SOCKET || BytesBuffered(slot) > 0) return;
    WaitForUnit([s] { return net::waitReadable(s, 0) != 0; }, slot, 0, AwaitedText::Current());
}

// One receive of at most count bytes into PacketBuffer from offset: what the
// read-ahead holds, or, when it is empty, what one socket call brings. The
// caller's count is cut so that nothing lands past the buffer.
bool Receive(int16_t slot, int32_t offset, int32_t count, const std::string& failText) {
    const net::Socket s = SocketOf(slot);
    count = std::clamp<int32_t>(count, 0, kPacketBufferSize - offset);
    if (BytesBuffered(slot) == 0) {
        // What has come already is taken without a wait (the caller has mostly
        // just seen it waiting); the wait is for a socket with nothing yet.
        Slots.ws_rc = s == net::INVALID_SOCKET ? -1 : TryReceiveWhatCame(slot);
        if (Slots.ws_rc < 0) {
            WaitReadable(slot);
            Slots.ws_rc = s == net::INVALID_SOCKET ? net::recv(s, nullptr, 0) : ReceiveWhatCame(slot);
        }
        if (Slots.ws_rc == 0 || Slots.ws_rc == net::SOCKET_ERROR) {
            LinkMessage(failText + NumText(Slots.ws_rc) + " socket = " + NumText(slot));
            if (Slots.ws_rc == 0 && s != net::INVALID_SOCKET) MarkClosedByUnit(slot);
            return false;
        }
    }
    Slots.ws_rc = TakeBuffered(slot, &Replies.PacketBuffer[static_cast<std::size_t>(offset)], count);
    return true;
}

}  // namespace

bool BX_Get_Four(int16_t slot) {
    CheckSlot(slot);
    Replies.PacketBuffer[0] = 0;
    Replies.PacketBuffer[1] = 0;
    if (!Receive(slot, 0, 4, " receive error ( BX_Get_Four ): ws_rc = ")) return false;
    Slots.GBR = Slots.ws_rc;
    return true;
}

bool BX_Get_One(int16_t slot) {
    if (!Receive(slot, 0, 1, " receive error ( BX_Get_One ): ws_rc = ")) return false;
    Slots.GBR = Slots.ws_rc;
    return true;
}

bool BX_Get_Response(int16_t slot, int32_t count) {
    CheckSlot(slot);
    count = std::min<int32_t>(count, kPacketBufferSize - 4);
    // A packet of its head alone has no body to receive.
    if (count <= 0) {
        Slots.GBR = 4;
        return true;
    }
    if (!Receive(slot, 4, count, " receive error( BX_Get_Response ): ws_rc = ")) return false;
    Slots.GBR = Slots.ws_rc + 4;
    return true;
}

bool BX_Get_More(int16_t slot, int32_t count, int32_t offset) {
    if (offset < 0 || offset > kPacketBufferSize - 1) throw rt::RuntimeError(rt::err::SubscriptOutOfRange);
    CheckSlot(slot);
    if (count <= 0) {
        Slots.GBR = 0;
        return true;
    }
    if (!Receive(slot, offset, count, " receive error ( BX_Get_More ): ws_rc = ")) return false;
    Slots.GBR = Slots.ws_rc;
    return true;
}

void BX_clear_out(int16_t slot) {
    while (BX_data_waiting(slot)) {
        const int32_t waiting = Slots.BytesWaiting;
        if (!BX_Get_One(slot)) return;
        if (waiting > 1 && !BX_Get_More(slot, std::min(waiting - 1, kClearOutChunk), 1)) return;
    }
}

void BX_skip(int16_t slot, int32_t count, const std::string& awaitedText) {
    CheckSlot(slot);
    const AwaitedText awaited(awaitedText);
    while (count > 0) {
        if (BytesBuffered(slot) == 0) {
            if (SocketOf(slot) == net::INVALID_SOCKET) return;
            WaitReadable(slot);
            if (ReceiveWhatCame(slot) <= 0) return;
        }
        count -= TakeBuffered(slot, nullptr, count);
    }
}

}  // namespace trelwin
