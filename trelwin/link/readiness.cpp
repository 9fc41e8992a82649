#include "trelwin/link/readiness.h"

#include "platform/runtime/error.h"
#include "platform/runtime/format.h"
#include "platform/runtime/numtext.h"
#include "platform/runtime/strings.h"
#include "platform/runtime/val.h"
#include "platform/system/clock.h"
#include "platform/system/events.h"
#include "trelwin/link/console_flags.h"
#include "trelwin/link/console_sink.h"
#include "trelwin/link/reply_codes.h"
#include "trelwin/link/dumps.h"
#include "trelwin/link/link_settings.h"
#include "trelwin/link/packets.h"
#include "trelwin/link/replies.h"
#include "trelwin/link/routing.h"
#include "trelwin/link/setup_file.h"
#include "trelwin/link/silence.h"
#include "trelwin/link/read_ahead.h"
#include "trelwin/link/receives.h"
#include "trelwin/link/slots.h"
#include "trelwin/link/unit_wait.h"
#include "trelwin/link/utilities.h"
#include "trelwin/link/wait.h"
#include "trelwin/link/line_end.h"

namespace trelwin {

ReadinessTables Readiness;

namespace {

using rt::NumText;

constexpr uint8_t kReadyStatus = 154;
constexpr int kTypeUnitText = 8;   // System 5206: version in the text
constexpr int kTypeUnitFloat = 9;  // Vok unit: version in Header(4)
constexpr int kBusy = 128;
constexpr uint32_t kBusyPauseMs = 250;  // before a unit that answered "busy" is probed again
constexpr const char* kVersionPattern = " ###0.## ";

void Events(int times) {
    for (int i = 0; i < times; ++i) sys::doEvents();
}

bool IsReadyAnswer() { return HeaderField(1) == kReadyStatus && (HeaderField(2) == kTypeUnitText || HeaderField(2) == kTypeUnitFloat); }

bool Pending() { return Routing.TcpReplyPending || Routing.GpibReplyPending; }


// Sends the probe; false when it went out on no link (no route for LA4, or
// the send failed), in which case no reply can be waited for.
bool SendProbe(int16_t slot) {
    std::string probe = ReadinessProbe(slot);
    SendSocketCmd(probe, slot);
    return Routing.TcpSent || Routing.GpibSent;
}

void ReportNotSent(int16_t slot) {
    ConsolePrint(" LA4 probe not sent, no reply to wait for : socket =" + NumText(slot));
}

}  // namespace

std::string ReadinessTimeoutLine(int16_t slot) { return ReadinessTimeoutLine(slot, Readiness.ReadyTimeoutMs); }

std::string ReadinessTimeoutLine(int16_t slot, uint32_t ms) {
    return " Unit not ready within" + NumText(ms) + " ms : socket =" + NumText(slot) + UnitsText(UnitsOn(slot));
}

std::string ReadinessProbe(int16_t slot) {
    if (slot < 0 || slot >= static_cast<int>(SystemSetup.DeviceTable.size()))
        throw rt::RuntimeError(rt::err::SubscriptOutOfRange);
    return ReadinessProbeText(SystemSetup.DeviceTable[static_cast<std::size_t>(slot)][kDevCrs]);
}

int16_t SocketForCRS(int16_t& crs) {
    int16_t result = 0;
    if (crs == 0) crs = 100;
    for (std::size_t row = 1; row < SystemSetup.DeviceTable.size() && result == 0; ++row)
        if (SystemSetup.DeviceTable[row][kDevCrs] == crs) result = SystemSetup.DeviceTable[row][kDevSlot];
    return result;
}

float VersionFromReadyText(const std::string& text) {
    const std::size_t at = text.find("ver");
    if (at == std::string::npos) return 0.0f;
    const std::size_t blank = text.find(' ', at);
    if (blank == std::string::npos) return 0.0f;
    return static_cast<float>(rt::Val(std::string_view(text).substr(blank)));
}

void ResyncSocket(int16_t slot) {
    CheckSlot(slot);
    // The readiness setting bounds this wait as it bounds the first one.
    const WaitDeadline deadline(Readiness.ReadyTimeoutMs, ReadinessTimeoutLine(slot), "readiness time-out");
    // Within a closing, a unit that answers "busy" to every probe cannot hold
    // it either: its reply waits end by the closing's bound counted from each
    // probe, and the whole resynchronisation at twice that bound (so that a
    // reply wait's own end comes first when nothing answers).
    const uint32_t closing = 2 * SilenceBoundMs();
    const WaitDeadline closingBound(closing, ReadinessTimeoutLine(slot, closing), "readiness time-out");
    sys::doEvents();
    if (!SendProbe(slot)) return ReportNotSent(slot);
    sys::clock().sleep(50);
    bool done = false;
    while (!done) {
        if (!Pending()) {
            GetSocketResponse(slot);
            DecodePacket();
            if (ConsoleFlags.ShowBuffer) HexDmp(Replies.ResponseString, 80);
            if (IsReadyAnswer()) {
                done = true;
            } else if (Replies.ResponseLength == 0) {
                // What came was no packet (reported and dropped, the probe's
                // answer perhaps with it): nothing more comes without a new probe.
                if (!SendProbe(slot)) return ReportNotSent(slot);
            } else if (HeaderField(1) == kReadyStatus && HeaderField(2) == kBusy) {
                sys::clock().sleep(kBusyPauseMs);
                sys::doEvents();
                if (!SendProbe(slot)) return ReportNotSent(slot);
                sys::doEvents();
            }
            continue;
        }
        while (Pending()) {
            GetSocketResponse(slot);
            Replies.PacketBuffer = Replies.TcpReplyCopy;
            DecodePacket();
            if (HeaderField(1) != kReadyStatus) {
                ConsoleAppend(" socket = " + NumText(slot));
                ConsoleAppend(" rt = " + NumText(HeaderField(1)));
                ConsoleAppend(" rc = " + NumText(HeaderField(2)));
                ConsoleAppend(" len = " + NumText(HeaderField(3)) + kCrLf);
                Events(2);
            }
            if (IsReadyAnswer()) done = true;
            sys::doEvents();
        }
        // Both replies of the pass are in and neither answered the probe:
        // nothing more will come without a new probe.
        if (!done && !SendProbe(slot)) return ReportNotSent(slot);
    }
}

namespace {

bool IsScanningUnit(int16_t type) {
    return type == kDeviceOstrel || type == kDevice5206Sp || type == kDevicePelliomSp || type == kDeviceGwn;
}

template <typename F>
void ForEachScanningSlot(F f) {
    const int last = std::min<int>(SystemSetup.DeviceCount, kMaxDevices);
    for (int row = 1; row <= last; ++row) {
        const auto& r = SystemSetup.DeviceTable[static_cast<std::size_t>(row)];
        if (IsScanningUnit(r[kDevType])) f(r[kDevSlot]);
    }
}

}  // namespace

void ResyncAll() {
    ForEachScanningSlot([](int16_t slot) { ResyncSocket(slot); });
}

void ResyncAllFlush() {
    ForEachScanningSlot([](int16_t slot) {
        CheckSlot(slot);
        // Read straight from the socket: a reader that follows the last
        // command's route might read elsewhere, or nothing, and never empty it.
        while (BX_data_waiting(slot)) {
            ReadSocketPacket(slot);
            Events(2);
        }
        ResyncSocket(slot);
    });
    sys::doEvents();
}

void WaitForJXTSysReady(int16_t slot) {
    CheckSlot(slot);
    ReadinessTables& r = Readiness;
    const auto s = static_cast<std::size_t>(slot);
    ConsoleAppend(std::string(" Vok Unit connected, checking for ready.") + kCrLf);
    sys::doEvents();
    r.ReadyPollCount = 0;
    r.Is5206System[s] = false;
    r.IsVokUnit[s] = false;
    bool ready = false;
    int16_t busy = 0;
    // The readiness setting alone bounds the whole wait: its reply reads and
    // its busy waits as well as the probes.
    const WaitDeadline deadline(r.ReadyTimeoutMs, ReadinessTimeoutLine(slot), "readiness time-out", true);

    auto busyWait = [&](const char* tag) {
        ++busy;
        ConsoleReplace(std::string(tag) + kCrLf + NumText(busy) + " Wait 5 more seconds " + kCrLf);
        sys::doEvents();
        WaitSeconds(5);
    };

    while (!ready) {
        CheckWaitRequests();
        const std::string probe = ReadinessProbe(slot);
        const bool sent = SendProbe(slot);
        ConsoleAppend(" WaitForJXTSysReady, Socket = " + NumText(slot) + " cmd = " + probe + kCrLf);
        Events(2);
        ++r.ReadyPollCount;
        sys::doEvents();
        ConsoleReplace(" LHPQ = " + NumText(r.ReadyPollCount) + kCrLf);
        Events(3);
        if (!sent) return ReportNotSent(slot);

        if (Pending()) {
            while (Pending()) {
                // The reply of this slot (not the default unit's) belongs to the probe.
                GetSocketResponse(slot);
                Replies.PacketBuffer = Replies.TcpReplyCopy;
                DecodePacket();
                if (HeaderField(1) == kReadyStatus && (HeaderField(2) == kTypeUnitText || HeaderField(2) == kTypeUnitFloat)) {
                    const bool is5206 = HeaderField(2) == kTypeUnitText;
                    ConsoleAppend(std::string(is5206 ? " System 5206 Connected and Ready " : " Vok Unit Connected and Ready ") + kCrLf);
                    sys::doEvents();
                    ConsoleAppend(" Version = " + rt::Format(HeaderField(4), kVersionPattern) + kCrLf);
                    sys::doEvents();
                    if (is5206) r.Is5206System[s] = HeaderField(4) >= 3.0f;
                    else r.IsVokUnit[s] = true;
                    // Either link's ready answer is the unit's.
                    ready = true;
                }
                if (HeaderField(2) == kBusy) busyWait(" ( @1 ) Error Code 128 Received ");
            }
            continue;
        }

        ConsoleAppend(std::string(" WaitForJXTSysReady ") + kCrLf);
        Events(2);
        GetSocketResponse(slot);
        DecodePacket();
        if (HeaderField(1) == kReadyStatus && HeaderField(2) == kTypeUnitText) {
            ConsoleAppend(std::string(" System 5206 Connected and Ready ") + kCrLf);
            sys::doEvents();
            const int last = static_cast<int>(HeaderField(3));
            const std::string text = last >= 9 ? rt::Mid(Replies.ResponseString, 9, last - 8) : std::string();
            r.UnitVersion = VersionFromReadyText(text);
            ConsoleAppend(" Version = " + rt::Format(r.UnitVersion, kVersionPattern) + kCrLf);
            sys::doEvents();
            r.Is5206System[s] = r.UnitVersion >= 3.0f;
            ready = true;
        }
        if (HeaderField(1) == kReadyStatus && HeaderField(2) == kTypeUnitFloat) {
            ConsoleAppend(std::string(" Vok Unit Connected and Ready ") + kCrLf);
            sys::doEvents();
            ConsoleAppend(" Version = " + rt::Format(HeaderField(4), kVersionPattern) + kCrLf);
            sys::doEvents();
            r.IsVokUnit[s] = true;
            ready = true;
            r.UnitVersion = HeaderField(4);
            sys::doEvents();
        }
        if (HeaderField(2) == kBusy) {
            ++busy;
            ConsoleReplace(std::string(" Vok Unit connected, busy reading coefficients ") + kCrLf + NumText(busy) +
                           " Wait 5 more seconds " + kCrLf);
            sys::doEvents();
            WaitSeconds(5);
        }
        if (HeaderField(1) == kBusy) {
            ConsoleAppend(std::string(" ( @2 ) Header(1) = 128 Received - calling BX_clear_out ") + kCrLf +
                          NumText(busy) + " Wait 10 more seconds " + kCrLf);
            Events(2);
            BX_clear_out(slot);
            Events(2);
            WaitSeconds(10);
            sys::doEvents();
        }
    }
}

}  // namespace trelwin
