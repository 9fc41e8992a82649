#include "trelwin/link/tilde.h"

#include "platform/runtime/numtext.h"
#include "platform/runtime/strings.h"
#include "platform/system/events.h"
#include "trelwin/link/console_sink.h"
#include "trelwin/link/link_settings.h"
#include "trelwin/link/owed_drain.h"
#include "trelwin/link/owed_replies.h"
#include "trelwin/link/replies.h"
#include "trelwin/link/setup_file.h"
#include "trelwin/link/senders.h"
#include "trelwin/link/receives.h"
#include "trelwin/link/slots.h"

namespace trelwin {

namespace {

bool SendFailed() { return Slots.ws_rc == 0 || Slots.ws_rc == net::SOCKET_ERROR; }

}  // namespace

std::string CleanTildeText(std::string text) {
    for (auto cr = text.find('\r'); cr != std::string::npos; cr = text.find('\r')) {
        text[cr] = ' ';
        text = rt::Trim(text);
    }
    return text;
}

std::string TildeResetCommand() { return "~ 1240 " + Link.TildeGuardWord; }
std::string TildeCommitCommand() { return "~ 1243 " + Link.TildeGuardWord; }

namespace {

// The reply of the unframed text just sent on the slot, in the form the
// owed replies say (late replies before it dropped); empty when what came for
// the reader was a packet (no tilde reply starts so: it is said and what waits
// dropped) or nothing.
std::string UnframedReply(int16_t slot, bool slotOneReader) {
    std::string reply;
    if (ReadUnframedReply(slot, slotOneReader, reply)) return reply;
    if (Replies.ResponseLength >= 1) {
        ConsolePrint(" A reply that answers no tilde command was dropped : socket =" + rt::NumText(slot) +
                     " first byte =" + rt::NumText(Replies.PacketBuffer[0]));
        BX_clear_out(slot);
        sys::doEvents();
    }
    return std::string();
}

}  // namespace

void SendTilde(std::string& text, std::string& reply) {
    reply.clear();
    text = CleanTildeText(text);
    BX_send_text(1, text);
    // A text that did not go out gets no reply to wait for.
    if (SendFailed()) return;
    Slots.GBR = 0;
    reply = UnframedReply(1, true);
}

void SendTildeGetFour(std::string& text, std::string& reply) {
    reply.clear();
    text = CleanTildeText(text);
    BX_send_text(1, text);
    if (SendFailed()) return;
    Slots.GBR = 0;
    reply = UnframedReply(1, true);
}

bool SendTildeText(const std::string& text, int16_t slot) {
    BX_send_text(slot, CleanTildeText(text));
    return !SendFailed();
}

void AwaitTildeReply(std::string& reply, int16_t slot) {
    Slots.GBR = 0;
    // The characters after an "N" are the reply's; those after an "A" are
    // read (so that none is taken for the start of the next reply) and left
    // out.
    reply = UnframedReply(slot, false);
    if (!reply.empty() && reply[0] != 'N') reply.resize(1);
    // What else has come: the replies owed are known for what they are
    // (a late one dropped and said); the rest goes.
    bool leaveRest = false;
    DrainOwedReplies(slot, leaveRest);
    if (!leaveRest) BX_clear_out(slot);
    sys::doEvents();
}

void SendTildeToSocket(const std::string& text, std::string& reply, int16_t slot) {
    reply.clear();
    if (SendTildeText(text, slot)) AwaitTildeReply(reply, slot);
}

void SendTildeAll(const std::string& text, std::string& reply) {
    for (int row = 1; row <= SystemSetup.DeviceCount && row <= kMaxDevices; ++row) {
        const auto& device = SystemSetup.DeviceTable[static_cast<std::size_t>(row)];
        const int16_t type = device[kDevType];
        if (type != kDeviceOstrel && type != kDevice5206Sp && type != kDevicePelliomSp && type != kDeviceGwn) continue;
        // A row that shares an earlier row's connection has had the text already.
        if (device[kDevShared] == kSharedConnection) continue;
        SendTildeToSocket(text, reply, device[kDevSlot]);
        sys::doEvents();
    }
}

}  // namespace trelwin
