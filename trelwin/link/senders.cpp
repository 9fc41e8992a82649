#include "trelwin/link/senders.h"

#include "platform/net/net.h"
#include "platform/runtime/error.h"
#include "platform/runtime/numtext.h"
#include "trelwin/link/console_sink.h"
#include "trelwin/link/reply_codes.h"
#include "trelwin/link/link_settings.h"
#include "trelwin/link/owed_drain.h"
#include "trelwin/link/owed_list.h"
#include "trelwin/link/routing_table.h"
#include "trelwin/link/read_ahead.h"
#include "trelwin/link/silence.h"
#include "trelwin/link/slots.h"

namespace trelwin {

namespace {

using rt::NumText;

// Open KeepWaitingReplies scopes.
int keepWaitingReplies = 0;

// The drain before a send, unless a KeepWaitingReplies scope is open.
void DrainBeforeSend(int16_t slot) {
    if (keepWaitingReplies == 0) DrainStale(slot);
}

// The command goes out: its reply is owed after those owed before it.
void Sending(int16_t slot, const std::string& text, bool framed) {
    OweReply(slot, text, framed, CommandGoesOut(slot, text), keepWaitingReplies > 0);
}

}  // namespace

KeepWaitingReplies::KeepWaitingReplies() { ++keepWaitingReplies; }
KeepWaitingReplies::~KeepWaitingReplies() { --keepWaitingReplies; }

int32_t DrainStale(int16_t slot) {
    CheckSlot(slot);
    if (Slots.UnitTcpSocket[static_cast<std::size_t>(slot)] == net::INVALID_SOCKET) return 0;
    // Late replies owed are read in their form and said one by one; one that
    // has only partly come, or not yet, is left for the reader that will take
    // it whole.
    bool leaveRest = false;
    const int32_t owed = DrainOwedReplies(slot, leaveRest);
    if (leaveRest) return owed;
    const int32_t stale = DrainAtHand(slot);
    if (stale > 0)
        ConsolePrint(" Bytes left from an earlier reply drained before the command : socket =" + NumText(slot) +
                     " bytes =" + NumText(stale) + UnitsText(UnitsOn(slot)));
    return owed + stale;
}

void BX_send_text(int16_t slot, const std::string& text) {
    CheckSlot(slot);
    DrainBeforeSend(slot);
    Sending(slot, text, false);
    Slots.ws_rc = SendTextData(Slots.UnitTcpSocket[static_cast<std::size_t>(slot)], text);
    if (Slots.ws_rc == 0 || Slots.ws_rc == net::SOCKET_ERROR)
        LinkMessage(" Send Error : ws_rc = " + NumText(Slots.ws_rc) + " socket = )" + NumText(slot));
}

void StopEarlierStreams(int16_t slot, const std::string& text) {
    if (unitcmd::StreamStartedBy(text) == nullptr) return;
    CheckSlot(slot);
    if (StopsBeforeStream(slot, text).empty()) return;
    DrainBeforeSend(slot);
    const int unit = UnitOfCommand(slot, text, true);
    for (const std::string& stop : StopsBeforeStream(slot, text)) {
        // The stop goes as the routing table sends it: without a TCP route
        // nothing can stop the stream on this connection.
        const int16_t route = LookUpRoute(stop);
        if (route != kRouteTcp && route != kRouteBoth) {
            ConsolePrint(" An earlier stream of the unit may still run, and \"" + stop +
                         "\" has no route to stop it : socket =" + NumText(slot) + owed::UnitText(unit));
            continue;
        }
        ConsolePrint(" An earlier stream of the unit may still run: \"" + stop + "\" goes before the new one : socket =" +
                     NumText(slot) + owed::UnitText(unit));
        SendLinkProbe(slot, stop);
    }
}

void SendLinkProbe(int16_t slot, const std::string& text) {
    CheckSlot(slot);
    const net::Socket s = Slots.UnitTcpSocket[static_cast<std::size_t>(slot)];
    if (s == net::INVALID_SOCKET) return;
    const std::string frame = FrameCommand(text);
    const uint64_t serial = CommandGoesOut(slot, text);
    const int32_t sent = net::send(s, frame);
    if (sent == 0 || sent == net::SOCKET_ERROR) return;
    OweReply(slot, text, true, serial, true, true);
}

void BX_send_command(int16_t slot, const std::string& text) {
    CheckSlot(slot);
    const net::Socket s = Slots.UnitTcpSocket[static_cast<std::size_t>(slot)];
    const std::string frame = FrameCommand(text);
    DrainBeforeSend(slot);
    Sending(slot, text, true);
    Slots.ws_rc = net::send(s, frame);
    if (Slots.ws_rc == 0 || Slots.ws_rc == net::SOCKET_ERROR)
        LinkMessage(" Send Error : ws_rc = " + NumText(Slots.ws_rc) + " socket = )" + NumText(slot) +
                    " Cmd = " + text);
}

}  // namespace trelwin
