#include "trelwin/link/tilde.h"

#include "platform/runtime/numtext.h"
#include "platform/system/events.h"
#include "trelwin/link/console_sink.h"
#include "trelwin/link/link_settings.h"
#include "trelwin/link/owed_replies.h"
#include "trelwin/link/replies.h"
#include "trelwin/link/setup_file.h"
#include "trelwin/link/senders.h"
#include "trelwin/link/slots.h"

namespace trelwin {

namespace {

std::string Trim(const std::string& s) {
    const auto first = s.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

bool SendFailed() { return Slots.ws_rc == 0 || Slots.ws_rc == net::SOCKET_ERROR; }

// One byte of the slot appended to reply; false when the receive failed.
bool TakeOne(int16_t slot, std::string& reply) {
    if (!BX_Get_One(slot)) return false;
    reply += static_cast<char>(Replies.PacketBuffer[0]);
    return true;
}

}  // namespace

std::string CleanTildeText(std::string text) {
    for (auto cr = text.find('\r'); cr != std::string::npos; cr = text.find('\r')) {
        text[cr] = ' ';
        text = Trim(text);
    }
    return text;
}

std::string TildeResetCommand() { return "~ 1240 " + Link.TildeGuardWord; }
std::string TildeCommitCommand() { return "~ 1243 " + Link.TildeGuardWord; }

void SendTilde(std::string& text, std::string& reply) {
    reply.clear();
    text = CleanTildeText(text);
    BX_send_text(1, text);
    // A text that did not go out gets no reply to wait for.
    if (SendFailed()) return;
    if (!PassLateReplies(1)) return;
    WaitForUnit([] { return BX_next_unit_with_data() == 1; }, 1);
    Slots.GBR = 0;
    if (!TakeOne(1, reply)) return;
    if (reply == "A" || reply == "N")
        if (TakeOne(1, reply)) TakeOne(1, reply);
    TildeReplyTaken(1);
}

void SendTildeGetFour(std::string& text, std::string& reply) {
    reply.clear();
    text = CleanTildeText(text);
    BX_send_text(1, text);
    if (SendFailed()) return;
    if (!PassLateReplies(1)) return;
    WaitForUnit([] { return BX_next_unit_with_data() == 1; }, 1);
    Slots.GBR = 0;
    BX_Get_Four(1);
    for (int i = 0; i < 4; ++i) reply += static_cast<char>(Replies.PacketBuffer[static_cast<std::size_t>(i)]);
    TildeReplyTaken(1);
}

bool SendTildeText(const std::string& text, int16_t slot) {
    BX_send_text(slot, CleanTildeText(text));
    return !SendFailed();
}

void AwaitTildeReply(std::string& reply, int16_t slot) {
    reply.clear();
    // The late replies of earlier commands come before the tilde reply: they
    // are read in their form and dropped, and the tilde reply awaited after
    // them within what is left of the reply time-out the wait began with.
    BoundFromFirstRead bound(slot);
    if (!PassLateReplies(slot)) return;
    bound.Next();
    WaitForUnit([slot] { return BX_data_waiting(slot); }, slot);
    Slots.GBR = 0;
    // No tilde reply starts with a control character or a byte above 127 (a
    // packet's status byte): what has come answers no tilde command, and is
    // dropped rather than read as one.
    uint8_t byte = 0;
    if (const int first = PeekAtHand(slot, &byte, 1) == 1 ? byte : -1; first < 32 || first > 127) {
        ConsolePrint(" A reply that answers no tilde command was dropped : socket =" + rt::NumText(slot) +
                     " first byte =" + rt::NumText(first));
        BX_clear_out(slot);
        sys::doEvents();
        return;
    }
    if (TakeOne(slot, reply)) {
        // The characters that follow are the reply's too: an "N" is returned
        // with them; those after an "A" are read and left out, so that none
        // is taken for the start of the next reply.
        const int more = TildeReplyLength(slot, reply[0]) - 1;
        std::string rest;
        for (int i = 0; i < more && TakeOne(slot, rest);) ++i;
        if (reply == "N") reply += rest;
    }
    TildeReplyTaken(slot);
    BX_clear_out(slot);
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
