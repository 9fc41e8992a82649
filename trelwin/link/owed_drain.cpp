#include "trelwin/link/owed_drain.h"

#include "platform/system/clock.h"
#include "trelwin/link/owed_replies.h"
#include "trelwin/link/read_ahead.h"
#include "trelwin/link/reply_codes.h"
#include "trelwin/link/reply_tables.h"

#include <algorithm>
#include <array>

namespace trelwin {

using order::Command;
using order::Form;
using order::Fits;
using order::FitsLoosely;
using order::IsUnframed;

namespace {

// What the slot owes (empty for a slot out of range).
const std::deque<Command>& List(int16_t slot) {
    static const std::deque<Command> none;
    const order::ReplyOrder* model = owed::On(slot);
    return model != nullptr ? model->Owed() : none;
}

// The first unframed entry owed (tilde or q), or the list's end.
std::size_t FirstUnframed(int16_t slot) {
    const auto& list = List(slot);
    std::size_t i = 0;
    while (i < list.size() && !IsUnframed(list[i])) ++i;
    return i;
}

// A framed command owed may take what starts so: by its code (the code, or
// the error marker, and a packet type), or otherwise (one whose code is not
// relied on, "busy" whatever its first byte) by a whole sane head.
bool StartsAPacketOwed(int16_t slot, const uint8_t* head, int n) {
    if (n < 2 || !IsPacketType(head[1])) return false;
    const Arrival start{false, head, n};
    const int length = n >= 4 ? head[2] * 256 + head[3] : 0;
    for (const Command& e : List(slot)) {
        if (IsUnframed(e) || !Fits(e, start)) continue;
        const bool byCode = e.status != 0 && (head[0] == e.status || head[0] == kTypeRefused);
        if (byCode || (length >= 4 && length <= kPacketBufferSize)) return true;
    }
    return false;
}

}  // namespace

int UnframedLength(int16_t slot, const uint8_t* head, int n) {
    if (n < 1) return 0;
    const auto& list = List(slot);
    if (FirstUnframed(slot) >= list.size()) return 0;
    // What starts as a packet that a framed command owed takes is that packet.
    if (StartsAPacketOwed(slot, head, n)) return 0;
    const uint8_t first = head[0];
    const bool tildeStart = first == 'A' || first == 'N';
    for (std::size_t i = 0; i < list.size(); ++i) {
        const Command& e = list[i];
        if (e.form == Form::Tilde) {
            if (tildeStart) return first == 'N' || e.threeAfterA ? 3 : 1;
            // An awaited tilde reply may be any printable character.
            if (!e.late && first >= 32 && first < 127) return 1;
        }
        if (e.form != Form::Four) continue;
        // Four bytes, whatever they are: a late q reply takes them only
        // where no later reply owed may start so.
        bool later = false;
        for (std::size_t j = i + 1; j < list.size() && e.late; ++j)
            later = later || list[j].form == Form::Four || (list[j].form == Form::Tilde && tildeStart);
        if (!later) return 4;
    }
    return 0;
}

int HeadBytesWanted(int16_t slot, uint8_t first) {
    if (FirstUnframed(slot) >= List(slot).size()) return 1;
    const uint8_t b[1] = {first};
    const Arrival start{false, b, 1};
    int want = 1;
    for (const Command& e : List(slot)) {
        if (IsUnframed(e) || !Fits(e, start)) continue;
        // A tilde reply starts so: it may be all there is.
        if (e.status == 0 && (first == 'A' || first == 'N')) continue;
        want = std::max(want, e.status != 0 ? 2 : 4);
    }
    return want;
}

bool HeadMayBeOwed(int16_t slot, uint8_t status) {
    const auto& list = List(slot);
    if (list.empty() || order::DataPacket(status)) return true;
    const uint8_t bytes[2] = {status, 0};
    const Arrival head{false, bytes, 2};
    for (const Command& e : list)
        if (Fits(e, head) || FitsLoosely(e, head)) return true;
    // A stream's reader judges what comes among its packets.
    for (const Command& e : list)
        if (order::ReplyOrder::Awaited(e)) return e.form == Form::Stream;
    return false;
}

void ReplyCameShort(int16_t slot, uint8_t status) {
    // What came short is taken for what it was the start of: that reply
    // came, short, and is owed no more; no reader gets it.
    order::ReplyOrder* model = owed::On(slot);
    if (model == nullptr) return;
    const uint8_t bytes[4] = {status, 0, 0, 4};
    std::vector<order::Said> said;
    if (model->Decide(Arrival{false, bytes, 4}, true, sys::clock().tickCount(), said) == order::Verdict::Released)
        model->DropLastRelease();
    owed::Say(slot, said);
}

int32_t DrainOwedReplies(int16_t slot, bool& leaveRest) {
    leaveRest = false;
    order::ReplyOrder* model = owed::On(slot);
    if (model == nullptr) return 0;
    // What no wait stands for is nobody's to read now; what no reader took is stale.
    model->Unread();
    int32_t taken = 0;
    // One buffer for every drain: a command's drain allocates nothing.
    static std::array<uint8_t, kPacketBufferSize> bytes;
    while (!List(slot).empty()) {
        const int32_t n = PeekAtHand(slot, bytes.data(), 4);
        // Nothing at hand is stale: what comes from here on, even before
        // the caller's drain looks, is what the replies still owed send.
        if (n == 0) {
            leaveRest = true;
            break;
        }
        if (const int need = UnframedLength(slot, bytes.data(), n); need > 0) {
            if (n < need) {
                leaveRest = true;
                break;
            }
            if (Decide(slot, Arrival{true, bytes.data(), need}, false) == Verdict::ForReader) break;
            DropAtHand(slot, need);
            taken += need;
            continue;
        }
        if (n < 4) {
            leaveRest = true;
            break;
        }
        const int total = bytes[2] * 256 + bytes[3];
        // No packet's length: stale bytes, the caller's to drain.
        if (total < 4 || bytes[2] >= 128) break;
        const int whole = std::min(total, kPacketBufferSize);
        if (PeekAtHand(slot, nullptr, total) < total) {
            // The rest of an owed reply is on its way: the next reader reads it.
            leaveRest = HeadMayBeOwed(slot, bytes[0]);
            break;
        }
        PeekAtHand(slot, bytes.data(), whole);
        if (Decide(slot, Arrival{false, bytes.data(), whole}, false) == Verdict::ForReader) break;
        DropAtHand(slot, total);
        taken += total;
    }
    // A reply kept in doubt is settled by what comes after it: the next reader's.
    if (HoldsReply(slot)) leaveRest = true;
    return taken;
}

}  // namespace trelwin
