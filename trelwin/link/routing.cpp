/*
 * Turns the lines of the routing file into the shared Routing table and sends commands by it.
 * ReadCommandDestinations has to run first: with an empty table only lower-case q and w commands
 * get a route. The senders narrow down to one path, from device row to connection slot to
 * RouteAndSend, which looks up the route, completes the text and writes it to the links. What it
 * leaves in Routing tells the readers which links to read, and its continuation flag carries over
 * to the next send, whichever sender or slot that uses.
 */
#include "trelwin/link/routing.h"

#include "platform/runtime/error.h"
#include "platform/runtime/format.h"
#include "platform/runtime/integers.h"
#include "platform/runtime/numtext.h"
#include "platform/runtime/strings.h"
#include "platform/runtime/val.h"
#include "platform/system/clock.h"
#include "platform/system/events.h"
#include "trelwin/link/console_sink.h"
#include "trelwin/link/error_log.h"
#include "trelwin/link/link_gpib.h"
#include "trelwin/link/link_settings.h"
#include "trelwin/link/packets.h"
#include "trelwin/link/replies.h"
#include "trelwin/link/setup_file.h"
#include "trelwin/link/senders.h"
#include "trelwin/link/slots.h"
#include "trelwin/link/text_lines.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace trelwin {


namespace {

using rt::NumText;

bool Contains(const std::string& s, const char* what) { return s.find(what) != std::string::npos; }

// A route number of the file: rounded half to even into a 16-bit integer,
// which it must fit, then kept within 1 to 3.
int16_t RouteNumber(const std::string& text) {
    // The 16-bit conversion comes before the clamp, so 9 becomes 3 and -4 becomes 1, but 40000
    // raises an overflow error instead of becoming 3. 2.5 rounds to 2, and a missing number reads
    // as 0 and becomes 1.
    return std::clamp<int16_t>(rt::CInt(rt::Val(text)), 1, 3);
}

void ReportRoutingError(int number) {
    // The bracketed hint is the same for every error; the number before it tells the cases apart,
    // such as 6 for an overflow or 9 for too many entries.
    const std::string text = " in Read Command Destinations (53 = File Not Found): ";
    LinkMessage(rt::DateText() + "  " + rt::TimeText() + "   Error " + NumText(number) + text);
    ErrorLog::AppendDatedEntry({" Error " + NumText(number) + text});
}

// Route lookup, completion and sending, common to the senders.
void RouteAndSend(std::string& text, int16_t slot) {
    // The flag still describes the previous text here. A continuation line such as "( 1 2 3 4 ) ;"
    // has no mnemonic to look up, so it must keep the route already stored.
    if (!Routing.CmdContinued) Routing.CmdRoute = LookUpRoute(text);
    const std::string u = rt::UCase(text);
    Routing.CmdContinued = ContinuesCommand(text);
    // A text that continues gets no terminator, since that would end the command early; one that
    // already has ";" or a carriage return is left alone.
    if (!Routing.CmdContinued && !Contains(u, ";") && !Contains(u, "\r")) text += " ;";

    const int16_t route = Routing.CmdRoute;
    Routing.LastCommand = text;
    Routing.TcpSent = false;
    Routing.GpibSent = false;
    if (route == kRouteTcp || route == kRouteBoth) {
        StopEarlierStreams(slot, rt::UCase(text));
        BX_send_command(slot, text);
        // Both 0 and SOCKET_ERROR in ws_rc count as not sent.
        Routing.TcpSent = Slots.ws_rc != 0 && Slots.ws_rc != net::SOCKET_ERROR;
    }
    if (route == kRouteGpib || route == kRouteBoth) {
        Routing.GpibSent = linkgpib::Write(Routing.GpibScannerUd, text);
        if (!Routing.GpibSent) ConsolePrint(" GPIB Send Error : " + linkgpib::LastErrorText() + " Cmd = " + text);
    }
    Routing.TcpReplyPending = route == kRouteBoth;
    Routing.GpibReplyPending = route == kRouteBoth;
    // The old reply length is dropped even when nothing was sent, so a reader finds no earlier
    // reply to take for this one.
    Replies.ResponseLength = 0;
    if (route == kRouteNone) ConsolePrint(" Not sent, no route for this command: " + text);
}

}  // namespace

void ReadCommandDestinations() {
    bool gpibInUse = false;
    const TextReadResult file = ReadTextLines(SystemSetup.CmdDestFile);
    // This return comes before the clearing below, so an unreadable file leaves the earlier table
    // in force.
    if (file.status != TextReadStatus::Ok) {
        ReportRoutingError(rt::err::FileNotFound);
        return;
    }
    Routing.CmdDestList.clear();
    Routing.CmdDestRoute.fill(0);
    int count = 0;
    try {
        for (const std::string& raw : file.lines) {
            std::string line = rt::UCase(raw);
            line.erase(0, line.find_first_not_of(' ') == std::string::npos ? line.size()
                                                                             : line.find_first_not_of(' '));
            if (line.empty() || line[0] == '\'') continue;
            // Checked before the mnemonic is added, so entry 129 leaves no trace in the list while
            // the first 128 stay usable.
            if (count >= kMaxRoutes) throw rt::RuntimeError(rt::err::SubscriptOutOfRange);
            Routing.CmdDestList += line.substr(0, 3);
            const int16_t route = RouteNumber(line.size() > 3 ? line.substr(3) : std::string());
            ++count;
            Routing.CmdDestRoute[static_cast<std::size_t>(count)] = route;
            if (route == kRouteGpib || route == kRouteBoth) gpibInUse = true;
        }
    } catch (const rt::RuntimeError& e) {
        ReportRoutingError(e.number());
        // Entries read before the error stay, but GPIB-only mode is not applied and no descriptor
        // is opened.
        return;
    }
    sys::doEvents();
    if (SystemSetup.Gpib488Only) {
        gpibInUse = true;
        Routing.CmdDestRoute.fill(kRouteGpib);
    }
    if (gpibInUse) {
        Routing.GpibBoardUd = linkgpib::Find(kGpibBoardName);
        Routing.GpibScannerUd = linkgpib::Find(kGpibScannerName);
        Routing.GpibOvenUd = linkgpib::Find(kGpibOvenName);
    }
}

void SendCmd(std::string& text) { RouteAndSend(text, 1); }

void SendSocketCmd(std::string& text, int16_t slot) {
    if (slot < 0 || slot >= kSlotCount) throw rt::RuntimeError(rt::err::SubscriptOutOfRange);
    // GPIB-only mode needs no TCP connection, so the slot's state is not looked at then.
    if (!SystemSetup.Gpib488Only && !Slots.BX_is_connected[static_cast<std::size_t>(slot)]) {
        LinkMessage(" No Device for this command: " + text + "\r\n Socket = " + NumText(slot) + "\r\n");
        for (int i = 0; i < 4; ++i) sys::doEvents();
        // Cleared before the throw, because RouteAndSend is not reached and the flags would still
        // describe the previous command.
        Routing.TcpSent = Routing.GpibSent = false;
        Routing.TcpReplyPending = Routing.GpibReplyPending = false;
        throw FunctionAborted("no device for this command");
    }
    RouteAndSend(text, slot);
}

void SendDeviceCmd(std::string& text, int16_t row) {
    if (row < 0 || row >= static_cast<int>(SystemSetup.DeviceTable.size()))
        throw rt::RuntimeError(rt::err::SubscriptOutOfRange);
    SendSocketCmd(text, SystemSetup.DeviceTable[static_cast<std::size_t>(row)][kDevSlot]);
}


void Exchange(std::string cmd) {
    // SendCmd goes to slot 1 without the connection check of SendSocketCmd. If a step throws, the
    // later ones do not run.
    SendCmd(cmd);
    GetResponse();
    DecodePacket();
}

}  // namespace trelwin
