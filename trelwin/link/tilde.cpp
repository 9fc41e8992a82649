#include "trelwin/link/tilde.h"

#include "platform/runtime/numtext.h"
#include "platform/system/events.h"
#include "trelwin/link/console_sink.h"
#include "trelwin/link/link_settings.h"
#include "trelwin/link/replies.h"
#include "trelwin/link/setup_file.h"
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
    WaitForUnit([] { return BX_next_unit_with_data() == 1; }, 1);
    Slots.GBR = 0;
    if (!TakeOne(1, reply)) return;
    if (reply == "A" || reply == "N")
        if (TakeOne(1, reply)) TakeOne(1, reply);
}

void SendTildeGetFour(std::string& text, std::string& reply) {
    reply.clear();
    text = CleanTildeText(text);
    BX_send_text(1, text);
    if (SendFailed()) return;
    WaitForUnit([] { return BX_next_unit_with_data() == 1; }, 1);
    Slots.GBR = 0;
    BX_Get_Four(1);
    for (int i = 0; i < 4; ++i) reply += static_cast<char>(Replies.PacketBuffer[static_cast<std::size_t>(i)]);
}

bool SendTildeText(const std::string& text, int16_t slot) {
    BX_send_text(slot, CleanTildeText(text));
    return !SendFailed();
}

void AwaitTildeReply(std::string& reply, int16_t slot) {
    reply.clear();
    // A late reply of an earlier command comes before the tilde reply: it is
    // passed over, and the tilde reply awaited after it, within what is left
    // of the reply time-out the wait began with.
    BoundFromFirstRead bound(slot);
    for (;;) {
        WaitForUnit([slot] { return BX_data_waiting(slot); }, slot);
        PassLateReplies(slot);
        if (BX_data_waiting(slot)) break;
        bound.Next();
    }
    Slots.GBR = 0;
    // No tilde reply starts with a control character or a byte above 127 (a
    // packet's status byte): what has come answers no tilde command, and is
    // dropped rather than read as one.
    if (const int first = FirstWaitingByte(slot); first < 32 || first > 127) {
        ConsolePrint(" A reply that answers no tilde command was dropped : socket =" + rt::NumText(slot) +
                     " first byte =" + rt::NumText(first));
        BX_clear_out(slot);
        sys::doEvents();
        return;
    }
    if (TakeOne(slot, reply) && reply == "N")
        if (TakeOne(slot, reply)) TakeOne(slot, reply);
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
