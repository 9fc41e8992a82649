#include "trelwin/console/stream_readers.h"

#include "platform/runtime/error.h"
#include "platform/runtime/format.h"
#include "platform/runtime/integers.h"
#include "platform/runtime/numtext.h"
#include "platform/system/clock.h"
#include "platform/system/events.h"
#include "trelwin/link/closing.h"
#include "trelwin/link/console_sink.h"
#include "trelwin/link/scan_mirror.h"
#include "trelwin/link/fast_log.h"
#include "trelwin/link/owed_list.h"
#include "trelwin/link/packets.h"
#include "trelwin/link/replies.h"
#include "trelwin/link/routing.h"
#include "trelwin/link/senders.h"
#include "trelwin/link/slots.h"
#include "trelwin/link/text_log.h"
#include "trelwin/link/utilities.h"
#include "trelwin/link/wait.h"

namespace trelwin {

namespace {

constexpr int kMaxScanSet = 4;
constexpr int kMaxAd2Values = 4106;

// Reads one packet of the stream and decodes it. False when no packet came
// (the unit closed the connection, or the link failed): the stream is over.
bool NextPacket(const StreamSource& s, bool tcp) {
    Replies.ResponseLength = 0;
    try {
        if (tcp) ReadSocketPacket(s.slot);
        else ReadGpibPacket();
    } catch (const FunctionAborted&) {
        // A unit that closed its connection ends its stream, reported below.
        if (!tcp || !Slots.ClosedByUnit[static_cast<std::size_t>(s.slot)]) throw;
    }
    if (Replies.ResponseLength == 0) {
        ConsolePrint(" Data stream ended without its end marker : socket =" + rt::NumText(s.slot));
        return false;
    }
    DecodePacket();
    sys::doEvents();
    // A stream that comes faster than it is shown never leaves the reply
    // wait: the Stop is looked at here, packet by packet.
    CheckWaitRequests();
    return true;
}

// Calls onPacket for every packet of one source's stream up to its end marker
// (which is not handed on).
template <typename F>
void ReadStream(const StreamSource& s, int endStatus, F& onPacket) {
    for (bool tcp : {true, false}) {
        if (tcp ? !s.tcp : !s.gpib) continue;
        while (NextPacket(s, tcp)) {
            if (static_cast<int>(Packets.Header[1]) == endStatus) {
                sys::doEvents();
                break;
            }
            onPacket();
        }
    }
}

// What an early end does with the streams not read to their end.
enum class EarlyEnd {
    Stop,   // each is stopped (AD0) as a stream that runs until stopped
    Drain,  // what each sent is dropped (a stream that ends by itself)
};

// ReadStream for every source in turn.
template <typename F>
void ReadStreams(const std::vector<StreamSource>& sources, int endStatus, EarlyEnd early, F onPacket) {
    for (std::size_t k = 0; k < sources.size(); ++k) {
        const StreamSource& s = sources[k];
        try {
            ReadStream(s, endStatus, onPacket);
        } catch (...) {
            // The units not read to their end go on sending: what they sent
            // is not for the next command. A stream that ends by itself stays
            // owed, late, so that what it still sends and its end are its
            // own, and a new stream of its unit is preceded by its stop.
            for (std::size_t j = k; j < sources.size(); ++j) {
                if (early == EarlyEnd::Stop) {
                    StopUnitStream(sources[j].slot);
                } else if (sources[j].tcp) {
                    RepliesNotAwaited(sources[j].slot);
                    if (j > k) DrainStale(sources[j].slot);
                }
            }
            throw;
        }
    }
}

std::string Label(int kind) {
    switch (kind) {
    case 13: return "EZ  ";
    case 11: return "Tx  ";
    case 10: return "Px  ";
    default: return "    ";
    }
}

}  // namespace

StreamSource LastCommandSource(int16_t slot) {
    return StreamSource{slot, Routing.TcpSent, Routing.GpibSent};
}

std::string Ad2ValueText(float value) {
    std::string v = rt::Format(value, " ######0.0000");
    FixMinusSigns(v);
    return v;
}

std::string Ad2Line(int kind, int unitAddress, int i, int channelCode, float value) {
    return Label(kind) + rt::NumText(unitAddress) + rt::Format(static_cast<double>(i), "   ###0 ") +
           rt::Format(static_cast<double>(channelCode), " ####0 ") + Ad2ValueText(value);
}

void Read_AD2_data(const std::vector<StreamSource>& sources) {
    ReadStreams(sources, kAd2EndStatus, EarlyEnd::Stop, [] {
        const auto& h = Packets.Header;
        const int kind = static_cast<int>(h[10]);
        const int16_t unit = rt::CInt(h[9]);
        const int16_t set = rt::CInt(h[11]);
        const int16_t n = rt::CInt(h[8]);
        if (set < 0 || set > kMaxScanSet || n > kMaxAd2Values) throw rt::RuntimeError(rt::err::SubscriptOutOfRange);
        // The packet's values go to the session log as one line, in one write.
        const bool logging = TextLogs.LogEnabled && TextLogs.SessionLog;
        std::string logLine;
        for (int i = 1; i <= n; ++i) {
            const float value = Packets.PacketData[static_cast<std::size_t>(i)];
            if (logging) logLine += Ad2ValueText(value) + ",";
            ConsolePrint(Ad2Line(kind, unit, i, ScanMirror.ChannelCode(1, ScanMirror.ScanList(set, i)), value));
            sys::doEvents();
        }
        if (logging && TextLogs.LogEnabled && TextLogs.SessionLog) TextLogs.SessionLog->WriteTextLine(logLine);
        sys::doEvents();
    });
    sys::doEvents();
}

void Read_OD1_data(const std::vector<StreamSource>& sources) {
    int32_t count = 0;
    ReadStreams(sources, kOd1EndStatus, EarlyEnd::Drain, [&count] {
        ++count;
        if (TextLogs.LogEnabled) WriteFastLogRecord(1, sys::clock().perfCounter());
    });
    FlushFastLog();
    sys::doEvents();
    ConsolePrint(" OD1 packet count = " + rt::NumText(count));
    sys::doEvents();
    sys::doEvents();
}

void Read_AD2_data() { Read_AD2_data({LastCommandSource()}); }
void Read_OD1_data() { Read_OD1_data({LastCommandSource()}); }

}  // namespace trelwin
