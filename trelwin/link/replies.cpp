#include "trelwin/link/replies.h"

#include "platform/net/net.h"
#include "platform/runtime/error.h"
#include "platform/system/clock.h"
#include "platform/system/events.h"
#include "trelwin/link/console_sink.h"
#include "trelwin/link/link_gpib.h"
#include "trelwin/link/link_settings.h"
#include "trelwin/link/owed_drain.h"
#include "trelwin/link/owed_replies.h"
#include "platform/runtime/numtext.h"
#include "platform/runtime/val.h"
#include "trelwin/link/routing_table.h"
#include "trelwin/link/senders.h"
#include "trelwin/link/setup_file.h"
#include "trelwin/link/silence.h"
#include "trelwin/link/read_ahead.h"
#include "trelwin/link/receives.h"
#include "trelwin/link/slots.h"
#include "trelwin/link/unit_wait.h"
#include "trelwin/link/wait.h"
#include "trelwin/link/reply_codes.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace trelwin {


namespace {

using rt::NumText;

constexpr int kLargestBody = 8192;  // the body length a reader takes before it reports
constexpr int kSrqPollMs = 250;
// Reads of the rest of an over-long GPIB message before giving up on it.
constexpr int kMaxGpibDrainReads = 64;

// No reply belongs to the command just sent: the packet head is cleared so
// that a decode reports an error instead of judging an older reply.
void NoReply() {
    std::fill(Replies.PacketBuffer.begin(), Replies.PacketBuffer.begin() + 4, uint8_t{0});
    std::fill(Replies.ResponseString.begin(), Replies.ResponseString.begin() + 4, '\0');
    Replies.ResponseWritten = std::max(Replies.ResponseWritten, 4);
    Replies.ResponseLength = 0;
}

// Reads and drops count bytes of the slot's connection (what is left of a
// packet too long for the buffer).
// What a wait for the rest of a packet that came short says when it ends.
std::string ShortPacketText(int total) { return " The unit sent less than its packet length of" + NumText(total); }

void DrainBytes(int16_t slot, int count, int total) { BX_skip(slot, count, ShortPacketText(total)); }

void ReportLength(int16_t slot, int total) {
    ConsolePrint(" Bad packet length from the unit : socket =" + NumText(slot) + " length =" + NumText(total));
}

}  // namespace

// slotOneReader: the default unit's reader (waits window-live over the
// round-robin poll); otherwise the slot reader (reports bodies longer than
// 8192 bytes).

void ReadPacketAsItComes(int16_t slot, bool slotOneReader) {
    auto& b = Replies.PacketBuffer;
    // A receive that failed because the unit closed its connection ends the
    // read: what was read of the packet is no reply, and no more will come.
    auto failed = [slot] {
        NoReply();
        EndIfUnitClosed(slot);
    };
    EndIfUnitClosed(slot);
    if (slotOneReader) WaitForUnit([] { return BX_next_unit_with_data() == 1; }, 1);
    else WaitForUnit([slot] { return BX_data_waiting(slot); }, slot);
    Slots.GBR = 0;
    if (!BX_Get_Four(slot)) return failed();
    // The head may come in pieces too.
    int got = Slots.GBR;
    while (got < 4) {
        if (!BX_Get_More(slot, 4 - got, got)) return failed();
        got += Slots.GBR;
    }
    const int total = b[2] * 256 + b[3];
    if (total < 4 || b[2] >= 128) {
        ReportLength(slot, total);
        BX_clear_out(slot);
        return NoReply();
    }
    // A head that no reply the connection owes starts, or of no packet type
    // (a tilde reply, or the middle of a packet taken for a head), whose
    // bytes have not all come, is not waited on: what has come is dropped,
    // and what is owed is late.
    if ((!HeadMayBeOwed(slot, b[0]) || !IsPacketType(b[1])) && BytesAtHand(slot) < total - 4) {
        if (total > kLargestBody + 4) ReportLength(slot, total);
        else
            ConsolePrint(" A packet head that starts no reply owed was dropped : socket =" + NumText(slot) +
                         " status =" + NumText(b[0]) + " length =" + NumText(total));
        BX_clear_out(slot);
        RepliesNotAwaited(slot);
        return NoReply();
    }
    if (!slotOneReader && total - 4 > kLargestBody) {
        LinkMessage(" Bad Error - Large packet call, K > " + NumText(kLargestBody) + " @ " + NumText(total - 4) +
                    " rc = " + NumText(b[0]) + " rt = " + NumText(b[1]) + " i @ " + NumText(b[2]) +
                    " j @ " + NumText(b[3]) + " WSDLL.GBR = " + NumText(Slots.GBR));
    }
    const int held = std::min(total, kPacketBufferSize);
    if (total > held) ReportLength(slot, total);

    // The head came: a body that does not follow is a packet shorter than its
    // length, not a missing reply.
    const AwaitedText awaited([total] { return ShortPacketText(total); });
    const uint8_t status = b[0];
    const OnEarlyEnd cameShort([slot, status] { ReplyCameShort(slot, status); });
    int have = 4;
    while (have < held) {
        const bool ok = have == 4 ? BX_Get_Response(slot, held - 4) : BX_Get_More(slot, held - have, have);
        const int add = have == 4 ? Slots.GBR - 4 : Slots.GBR;
        if (!ok || add <= 0) {
            ConsolePrint(" Incomplete packet from the unit : socket =" + NumText(slot) + " length =" +
                         NumText(total) + " received =" + NumText(have));
            ReplyCameShort(slot, status);
            return failed();
        }
        have += add;
    }
    if (total > held) DrainBytes(slot, total - held, total);
    Slots.GBR = held;
    SetResponseFromBuffer(held);
}

namespace {

constexpr uint32_t kAskPaceMs = 5;
// The bound's end is not waited into: a reply in doubt goes to the reader
// this long before it, rather than a time-out with the reply in hand.
constexpr uint32_t kBeforeBoundMs = 5;

bool SomethingAtHand(int16_t slot) { return BytesAtHand(slot) > 0; }

// What is left of the reader's bounds: a step's deadline, the rest of the
// reply time-out put in force after the first read, and, on a first read
// (where the time-out is counted by each wait from its own start), the whole
// reply time-out, which the look's wait would otherwise end on with the
// reply in hand.
uint32_t BoundLeftMs() {
    uint32_t left = DeadlineLeftMs();
    if (SilenceBoundMs() == 0)
        if (const uint32_t reply = ReplyTimeoutInForce(); reply > 0) left = std::min(left, reply);
    return left;
}

// Why the probe cannot go on the unit's connection (empty: it can): it goes
// as the routing table sends LA4.
std::string CannotAskWhy() {
    const int16_t route = LookUpRoute(kReadinessWord);
    if (route == kRouteTcp || route == kRouteBoth) return std::string();
    if (route == kRouteGpib) return "LA4 goes by GPIB, not on the unit's connection";
    return "LA4 has no route to ask the unit";
}

// A held reply may be the reader's and nothing has come after it: the
// model says whether to look a moment longer for what follows (which mostly
// tells), to ask a unit the readiness probe, or, where nothing can tell, to
// give the reply in doubt. Each look within the reader's bounds; where the
// bound would end a look, the reply goes in doubt just before it.
void InDoubt(int16_t slot) {
    const std::string why = CannotAskWhy();
    const order::ReaderStep step = NextReaderStep(slot, why.empty());
    if (step.kind != order::ReaderStep::Read && !why.empty()) SayCannotAsk(slot, why);
    switch (step.kind) {
    case order::ReaderStep::Read:
        return;
    case order::ReaderStep::Look: {
        const uint32_t left = BoundLeftMs();
        if (left > step.ms + kBeforeBoundMs) {
            WaitForUnitUpTo([slot] { return BX_data_waiting(slot); }, slot, step.ms, kAskPaceMs);
            return;
        }
        if (left > kBeforeBoundMs &&
            WaitForUnitUpTo([slot] { return BX_data_waiting(slot); }, slot, left - kBeforeBoundMs, kAskPaceMs))
            return;
        return GiveHeldInDoubt(slot);
    }
    case order::ReaderStep::Ask:
        if (step.again) SayBusyOnce(slot, step.text);
        SendLinkProbe(slot, step.text);
        ProbeSent(slot, step.unit, step.text);
        return;
    case order::ReaderStep::GiveInDoubt:
        return GiveHeldInDoubt(slot);
    }
}

// What the reader gets: a packet in PacketBuffer, or (unframed set) the
// characters of an unframed reply.
struct ReaderGets {
    bool got = false;
    bool unframed = false;
    std::string text;
};

// Reads what comes on the slot, each thing in the form the owed replies
// say, until something is the reader's: the late replies that come first
// dropped, a reply in doubt settled, all within the bound of the first read.
ReaderGets ReadForReader(int16_t slot, bool slotOneReader) {
    // What answered no command owed is said when the reader ends, however it ends.
    struct SayStraysAtEnd {
        int16_t slot;
        ~SayStraysAtEnd() {
            try {
                SayStrays(slot);
            } catch (...) {
            }
        }
    } strays{slot};
    ReaderGets out;
    BoundFromFirstRead bound(slot);
    for (bool first = true;; first = false) {
        if (!first) bound.Next();
        if (TakeReleased(slot, out.text, out.unframed)) {
            out.got = true;
            return out;
        }
        if (ReaderHoldsReply(slot) && !SomethingAtHand(slot)) {
            InDoubt(slot);
            continue;
        }
        EndIfUnitClosed(slot);
        if (slotOneReader) WaitForUnit([] { return BX_next_unit_with_data() == 1; }, 1);
        else WaitForUnit([slot] { return BX_data_waiting(slot); }, slot);
        uint8_t head[4] = {0, 0, 0, 0};
        if (PeekAtHand(slot, head, 1) == 1)
            if (const int want = HeadBytesWanted(slot, head[0]); want > 1)
                WaitForUnit([slot, want] { return PeekAtHand(slot, nullptr, want) >= want; }, slot);
        const int n = PeekAtHand(slot, head, 4);
        if (const int length = UnframedLength(slot, head, n); length > 0) {
            std::string text;
            for (int i = 0; i < length && BX_Get_One(slot); ++i) text += static_cast<char>(Replies.PacketBuffer[0]);
            if (static_cast<int>(text.size()) < length) return out;
            const Arrival a{true, reinterpret_cast<const uint8_t*>(text.data()), length};
            if (Decide(slot, a, true) == Verdict::ForReader) {
                out = ReaderGets{true, true, text};
                return out;
            }
            continue;
        }
        ReadPacketAsItComes(slot, slotOneReader);
        if (Replies.ResponseLength < 4) return out;
        const Arrival a{false, Replies.PacketBuffer.data(), Replies.ResponseLength};
        if (Decide(slot, a, true) == Verdict::ForReader) {
            out.got = true;
            return out;
        }
    }
}

// One packet for the reader.
void ReadPacket(int16_t slot, bool slotOneReader) {
    Replies.ResponseLength = 0;
    const ReaderGets r = ReadForReader(slot, slotOneReader);
    if (!r.got) return;
    if (r.unframed) {
        // Characters where a packet was awaited: the reader sees them as they came.
        const auto n = std::min<std::size_t>(r.text.size(), kResponseStringSize);
        std::copy(r.text.begin(), r.text.begin() + static_cast<std::ptrdiff_t>(n), Replies.PacketBuffer.begin());
        SetResponseFromBuffer(static_cast<int>(n));
    }
}

void ReadReply(int16_t slot, bool slotOneReader) {
    auto readTcp = [&] {
        if (Routing.TcpSent) ReadPacket(slot, slotOneReader);
        else NoReply();
    };
    auto readGpib = [] {
        sys::doEvents();
        if (Routing.GpibSent) ReadGpibPacket();
        else NoReply();
    };
    if (!Routing.TcpReplyPending && !Routing.GpibReplyPending) {
        if (Routing.CmdRoute == kRouteTcp) readTcp();
        else if (Routing.CmdRoute == kRouteGpib) readGpib();
        else NoReply();
        return;
    }
    if (Routing.TcpReplyPending) {
        readTcp();
        Routing.TcpReplyPending = false;
        Replies.TcpReplyCopy = Replies.PacketBuffer;
    }
    if (Routing.GpibReplyPending) {
        readGpib();
        Routing.GpibReplyPending = false;
    }
}

}  // namespace

bool ReadUnframedReply(int16_t slot, bool slotOneReader, std::string& reply) {
    reply.clear();
    const ReaderGets r = ReadForReader(slot, slotOneReader);
    if (!r.got || !r.unframed) return false;
    reply = r.text;
    return true;
}


BoundFromFirstRead::BoundFromFirstRead(int16_t slot)
    : slot_(slot), limit_(ReplyTimeoutInForce()), start_(sys::clock().tickCount()) {}

void BoundFromFirstRead::Next() {
    if (limit_ == 0) return;
    const uint32_t spent = sys::clock().tickCount() - start_;
    rest_.reset();
    rest_.emplace(spent < limit_ ? limit_ - spent : 1u,
                  " No reply from the unit within" + NumText(limit_) + " ms : socket =" + NumText(slot_) +
                      UnitsText(AwaitedUnits(slot_)),
                  "reply time-out",
                  true);
}

void ReadTcpPacket() { ReadPacket(1, true); }

void ReadSocketPacket(int16_t slot) {
    if (slot < 0 || slot >= kSlotCount) throw rt::RuntimeError(rt::err::SubscriptOutOfRange);
    ReadPacket(slot, false);
}

void ReadGpibPacket() {
    auto& b = Replies.PacketBuffer;
    b.fill(0);
    // One wait over the service request and the polls: a request held by
    // another device (the chamber) does not restart the reply time-out.
    WaitForUnit(
        [] {
            if (!linkgpib::ServiceRequest(Routing.GpibBoardUd)) return false;
            if (linkgpib::SerialPoll(Routing.GpibScannerUd) & 64) return true;
            linkgpib::SerialPoll(Routing.GpibOvenUd);
            return false;
        },
        0, kSrqPollMs);
    bool ended = true;
    const long got = linkgpib::Read(Routing.GpibScannerUd, b.data(), kResponseStringSize, &ended);
    const int length = b[2] * 256 + b[3];
    if (!ended) {
        // The rest of an over-long message would otherwise be taken as the
        // next reply.
        std::array<uint8_t, 2048> scratch{};
        for (int i = 0; i < kMaxGpibDrainReads && !ended; ++i)
            if (linkgpib::Read(Routing.GpibScannerUd, scratch.data(), static_cast<long>(scratch.size()), &ended) <= 0)
                break;
    }
    if (got <= 0) {
        ConsolePrint(" GPIB Read Error : " + linkgpib::LastErrorText());
        return NoReply();
    }
    if (length < 4 || (length > got && got < kResponseStringSize)) {
        ConsolePrint(" Bad packet length from the unit : GPIB length =" + NumText(length) + " received =" +
                     NumText(static_cast<int32_t>(got)));
        return NoReply();
    }
    if (length > kResponseStringSize)
        ConsolePrint(" Bad packet length from the unit : GPIB length =" + NumText(length));
    SetResponseFromBuffer(std::min(length, kResponseStringSize));
}

void GetResponse() { ReadReply(1, true); }


void GetSocketResponse(int16_t slot) {
    if (slot < 0 || slot >= kSlotCount) throw rt::RuntimeError(rt::err::SubscriptOutOfRange);
    ReadReply(slot, false);
}

namespace {
void EndIfNotSent() {
    CheckWaitRequests();
    if (Routing.TcpSent || Routing.GpibSent) return;
    NoReply();
    throw CommandNotSent("the command \"" + Routing.LastCommand + "\" was not sent, no reply to wait for");
}
}  // namespace

void GetResponseOrEnd() {
    EndIfNotSent();
    GetResponse();
}

void GetDeviceResponseOrEnd(int16_t row) {
    EndIfNotSent();
    GetDeviceResponse(row);
}

void GetDeviceResponse(int16_t row) {
    if (row < 0 || row >= static_cast<int>(SystemSetup.DeviceTable.size()))
        throw rt::RuntimeError(rt::err::SubscriptOutOfRange);
    GetSocketResponse(SystemSetup.DeviceTable[static_cast<std::size_t>(row)][kDevSlot]);
}

}  // namespace trelwin
