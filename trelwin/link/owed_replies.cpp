#include "trelwin/link/owed_replies.h"

#include "platform/net/net.h"
#include "platform/runtime/numtext.h"
#include "trelwin/link/console_sink.h"
#include "trelwin/link/reply_codes.h"
#include "trelwin/link/replies.h"
#include "trelwin/link/setup_file.h"
#include "trelwin/link/slots.h"

#include <algorithm>
#include <array>
#include <deque>
#include <optional>
#include <vector>

namespace trelwin {

namespace {

using rt::NumText;

// What a reply looks like on the wire.
enum class Form {
    Packet,  // one framed packet
    Stream,  // a stream's packets, then its own reply (ADn, ODn)
    Tilde,   // "A" or "N" and, after "N" (and after "A" where the command's answer has them), two more
    Four,    // four bytes, whatever they are (the q commands)
};

struct Entry {
    Form form = Form::Packet;
    uint8_t status = 0;       // of a framed reply; 0: not known
    bool threeAfterA = false;  // a tilde reply "A" brings two more characters
    bool late = false;         // no wait stands for it any more
    bool overtaken = false;    // a tilde reply came ahead of it: another unit on the connection answered first
    uint64_t serial = 0;       // the command's count on its connection
    std::string name;          // how the console names the command
    std::string unit;          // the unit address it names (empty: none)
    int before = 0;            // packets of a stream (or stray ones) dropped ahead of it
    bool probe = false;        // sent by the link to tell whose a reply in doubt is; no reader awaits it
};

// A connection that is never read would otherwise owe without end.
constexpr std::size_t kMostOwed = 1024;

std::array<std::deque<Entry>, kSlotCount> g_owed;

// A packet that may be the reply of a late command or of the one awaited
// after it (the same status byte, or one that no command's is): kept until
// what the unit sends after it tells whose it is.
struct Held {
    bool on = false;
    std::vector<uint8_t> bytes;  // the packet as it came
    uint64_t serial = 0;         // the awaited command's count on its connection
    uint64_t candidate = 0;      // the first late command's it may be
};
std::array<Held, kSlotCount> g_held;
// How long a held packet waits for what follows it before the link asks.
constexpr uint32_t kAskAfterMs = 50;
constexpr uint32_t kAskPaceMs = 5;

// What of the connection's doings the list has taken in: which connection it
// owes for, and up to which command a wait that ended has made the replies late.
struct Seen {
    uint64_t connection = 0;
    uint64_t lateUpTo = 0;
};
std::array<Seen, kSlotCount> g_seen;

bool ValidSlot(int16_t slot) { return slot >= 0 && slot < kSlotCount; }

// What a stream sends ahead of its own reply: its data packets and the end
// replies of AD2 and OD1.
bool StreamPacket(uint8_t s) { return s >= 250 || s == 102 || s == 111; }
bool DataPacket(uint8_t s) { return s >= 250; }

std::string Printable(const std::string& text) {
    std::string out;
    for (char c : text) out += (c >= 32 && c < 127) ? c : '?';
    return out;
}

// The command as the console names it: a framed command's or a w or q text's
// first word, a tilde command's code (its arguments may hold the guard word).
std::string NameOf(const std::string& text, bool framed) {
    const std::size_t b = text.find_first_not_of(' ');
    if (b == std::string::npos) return std::string();
    std::size_t e = text.find_first_of(" ;", b);
    if (!framed && text[b] == '~' && e != std::string::npos) {
        const std::size_t c = text.find_first_not_of(' ', e);
        e = c == std::string::npos ? std::string::npos : text.find(' ', c);
    }
    return Printable(text.substr(b, e == std::string::npos ? std::string::npos : e - b));
}

bool IsTilde(const Entry& e) { return e.form == Form::Tilde || e.form == Form::Four; }

// A command goes out without the replies owed before it being read in order:
// those no wait ended on are forgotten (their reader took what it took, or
// none was made, and what of them waits is drained before the command as
// stale); those whose wait ended stay owed, to be known when they come.
void ForgetUnawaited(int16_t slot) {
    auto& list = g_owed[static_cast<std::size_t>(slot)];
    for (std::size_t i = 0; i < list.size();) {
        // A unit at work still owes its reply, whatever its reader did.
        if (list[i].late || WorkingOn(slot, list[i].serial)) ++i;
        else list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

// A packet of status byte s can be (part of) the entry's reply. A reply
// carries its command's status byte: one whose command's is not known takes
// a packet that no known command's reply or stream starts with.
bool Fits(const Entry& e, uint8_t s) {
    if (e.form == Form::Packet) return e.status == 0 ? !KnownStatus(s) && !StreamPacket(s) : s == e.status;
    if (e.form == Form::Stream) return s == e.status || StreamPacket(s);
    return false;
}
// ... and ends it.
bool Ends(const Entry& e, uint8_t s) { return e.form == Form::Packet || s == e.status; }

// A command the unit is known to work on long answers after the commands it
// takes meanwhile (a probe, a stop, a tilde command, another unit's): its
// entry keeps its order only before its unit's other commands.
bool Working(int16_t slot, const Entry& e) { return !IsTilde(e) && (e.overtaken || WorkingOn(slot, e.serial)); }

// Several units answer behind the slot's connection, each in its own order.
bool SeveralUnitsOn(int16_t slot) {
    int units = 0;
    for (int r = 1; r <= SystemSetup.DeviceCount && r <= kMaxDevices; ++r)
        if (SystemSetup.DeviceTable[static_cast<std::size_t>(r)][kDevSlot] == slot) ++units;
    return units > 1;
}
bool Overtakes(const Entry& working, const Entry& e) {
    return IsTilde(e) || e.name == "AD0" || e.name == "LA4" ||
           (!e.unit.empty() && !working.unit.empty() && e.unit != working.unit);
}

void SayDropped(int16_t slot, const Entry& e, const std::string& what) {
    // The link's own probe was answered as asked: nothing to say.
    if (e.probe) return;
    std::string line = " After its wait had ended, the late reply of " + e.name + " (" + what + ") was dropped";
    if (e.before > 0) line += ", with" + NumText(e.before) + " stream packet" + (e.before > 1 ? "s" : "") + " before it";
    ConsolePrint(line + " : socket =" + NumText(slot));
}

void SayLost(int16_t slot, const Entry& e, const std::string& came) {
    if (e.probe) return;
    const std::string what = e.form == Form::Four    ? std::string("four characters")
                             : e.form == Form::Tilde ? std::string("a tilde reply")
                                                     : "status" + NumText(e.status);
    ConsolePrint(" The reply of " + e.name + " (" + what + ") did not come: " + came + " : socket =" + NumText(slot));
}

std::string StatusText(uint8_t s) { return "status" + NumText(s); }

// The reply of list[i] came: it is owed no more.
void Answered(int16_t slot, std::size_t i) {
    auto& list = g_owed[static_cast<std::size_t>(slot)];
    const uint64_t serial = list[i].serial;
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
    OwedReplyCame(slot, serial);
}

// A later entry is a stream's, whose data may be what came.
bool StreamOwedAfter(int16_t slot, std::size_t i) {
    const auto& list = g_owed[static_cast<std::size_t>(slot)];
    for (std::size_t j = i + 1; j < list.size(); ++j)
        if (list[j].form == Form::Stream) return true;
    return false;
}

// A later command for another unit behind the connection may be what the
// packet answers: units answer in order each, not among themselves.
bool OtherUnitsLaterFits(int16_t slot, std::size_t i, uint8_t s) {
    const auto& list = g_owed[static_cast<std::size_t>(slot)];
    const std::string& unit = list[i].unit;
    if (unit.empty()) return false;
    for (std::size_t j = i + 1; j < list.size(); ++j)
        if (Fits(list[j], s) && !list[j].unit.empty() && list[j].unit != unit) return true;
    return false;
}

bool TildeOwedAfter(int16_t slot, std::size_t i) {
    const auto& list = g_owed[static_cast<std::size_t>(slot)];
    for (std::size_t j = i + 1; j < list.size(); ++j)
        if (IsTilde(list[j])) return true;
    return false;
}

// A stop is owed after list[i]: a stream's end that comes before it is what
// the stop asked for, not a late reply to speak of.
bool StopOwedAfter(int16_t slot, std::size_t i) {
    const auto& list = g_owed[static_cast<std::size_t>(slot)];
    for (std::size_t j = i + 1; j < list.size(); ++j)
        if (list[j].name == "AD0") return true;
    return false;
}

// The entry awaited after list[i]: the first that no wait has ended on and
// that keeps the order (none: list.size()).
std::size_t AwaitedAfter(int16_t slot, std::size_t i) {
    const auto& list = g_owed[static_cast<std::size_t>(slot)];
    std::size_t j = i + 1;
    while (j < list.size() && (list[j].late || Working(slot, list[j]))) ++j;
    return j;
}

std::size_t IndexOfSerial(int16_t slot, uint64_t serial) {
    const auto& list = g_owed[static_cast<std::size_t>(slot)];
    std::size_t i = 0;
    while (i < list.size() && list[i].serial != serial) ++i;
    return i;
}

// The packet just read (of status s), which the late list[i] may answer,
// may as well be the reply of the command awaited after it: the unit may
// never have answered the late one. It is kept, not guessed at: what the
// unit sends after it tells (SettleHeld). A probe of the link's still owed
// between them is answered before the awaited command, and the link's own
// probe is not guessed about: the unit answered a moment before it went.
bool HoldIfInDoubt(int16_t slot, std::size_t i, uint8_t s) {
    const auto& list = g_owed[static_cast<std::size_t>(slot)];
    Held& h = g_held[static_cast<std::size_t>(slot)];
    const std::size_t j = AwaitedAfter(slot, i);
    if (h.on || list[i].probe || j >= list.size() || list[j].form != Form::Packet || !Fits(list[j], s)) return false;
    for (std::size_t k = i + 1; k < j; ++k)
        if (list[k].probe) return false;
    const auto n = static_cast<std::size_t>(std::clamp<int>(Replies.ResponseLength, 0, kPacketBufferSize));
    h.bytes.assign(Replies.PacketBuffer.begin(), Replies.PacketBuffer.begin() + static_cast<std::ptrdiff_t>(n));
    h.serial = list[j].serial;
    h.candidate = list[i].serial;
    h.on = true;
    return true;
}

// The held packet was a late command's (the first of them it fits, before
// the awaited one).
void HeldWasLate(int16_t slot) {
    Held& h = g_held[static_cast<std::size_t>(slot)];
    h.on = false;
    auto& list = g_owed[static_cast<std::size_t>(slot)];
    const uint8_t s = h.bytes.empty() ? 0 : h.bytes[0];
    for (std::size_t i = 0; i < list.size() && list[i].serial != h.serial; ++i)
        if (list[i].late && !IsTilde(list[i]) && Fits(list[i], s)) {
            SayDropped(slot, list[i], StatusText(s));
            return Answered(slot, i);
        }
}

// The held packet was the awaited command's reply: the late ones before it
// that the unit answers in order with it will not come. True when it is
// the reader's (in PacketBuffer); false when its wait had ended too, and it
// has been dropped and said.
bool HeldWasAwaited(int16_t slot) {
    Held& h = g_held[static_cast<std::size_t>(slot)];
    h.on = false;
    auto& list = g_owed[static_cast<std::size_t>(slot)];
    std::size_t j = IndexOfSerial(slot, h.serial);
    if (j >= list.size()) return false;
    const std::string unit = list[j].unit;
    for (std::size_t i = 0; i < j;) {
        const Entry& e = list[i];
        // Another unit's reply, or one the unit works on, may still come.
        if (!e.late || Working(slot, e) || (!unit.empty() && !e.unit.empty() && e.unit != unit)) {
            ++i;
            continue;
        }
        SayLost(slot, e, "the unit answered " + list[j].name + ", sent after it");
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
        --j;
    }
    const uint8_t s = h.bytes.empty() ? 0 : h.bytes[0];
    if (list[j].late) {
        SayDropped(slot, list[j], StatusText(s));
        Answered(slot, j);
        return false;
    }
    std::copy(h.bytes.begin(), h.bytes.end(), Replies.PacketBuffer.begin());
    SetResponseFromBuffer(static_cast<int>(h.bytes.size()));
    Slots.GBR = static_cast<int32_t>(h.bytes.size());
    Answered(slot, j);
    return true;
}

// What starts with byte b can be (the start of) the entry's reply.
bool StartsReplyOf(const Entry& e, uint8_t b) {
    if (e.form == Form::Four) return true;
    if (e.form == Form::Tilde) return b == 'A' || b == 'N';
    return Fits(e, b);
}

// The reply of the link's probe that told whose a held packet was is mostly
// at hand already: taken off whole now, so that nothing the procedure did
// not ask for stays on the connection after its reply.
void TakeProbeReplyAtHand(int16_t slot) {
    auto& list = g_owed[static_cast<std::size_t>(slot)];
    std::array<uint8_t, 4> head{};
    if (PeekAtHand(slot, head.data(), 4) < 4) return;
    const int total = head[2] * 256 + head[3];
    if (total < 4 || head[2] >= 128 || PeekAtHand(slot, nullptr, total) < total) return;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (!Fits(list[i], head[0])) continue;
        if (!list[i].probe) return;
        DropAtHand(slot, total);
        return Answered(slot, i);
    }
}

// Settles the held packet by what the unit has sent after it: true when it
// became the reader's. With nothing come yet it stays held, however long
// that takes: the clock cannot tell a slow unit from a lost reply.
bool SettleHeld(int16_t slot) {
    Held& h = g_held[static_cast<std::size_t>(slot)];
    if (!h.on) return false;
    uint8_t next = 0;
    if (PeekAtHand(slot, &next, 1) != 1) return false;
    const auto& list = g_owed[static_cast<std::size_t>(slot)];
    const std::size_t c = IndexOfSerial(slot, h.candidate);
    const std::size_t j = IndexOfSerial(slot, h.serial);
    if (j >= list.size()) {
        HeldWasLate(slot);
        return false;
    }
    // The unit answers in order: what follows answers a command up to the
    // awaited one, so the held packet was older. What can only answer a
    // command sent after the awaited one (the link's probe, sent to find
    // out) shows that the awaited command was answered by the held packet,
    // and the late ones before it never will be.
    for (std::size_t k = c < j ? c + 1 : 0; k <= j; ++k)
        if (StartsReplyOf(list[k], next)) {
            HeldWasLate(slot);
            return false;
        }
    if (!HeldWasAwaited(slot)) return false;
    TakeProbeReplyAtHand(slot);
    return true;
}

// The address of the unit a probe about the awaited command goes to, in
// plain digits: the one that command names, else the slot's own (its device
// row).
std::string ProbeUnit(int16_t slot, const Entry& awaited) {
    long address = 0;
    if (!awaited.unit.empty() && awaited.unit.size() <= 5) address = std::stol(awaited.unit);
    if (address <= 0 || address > 32767) address = SystemSetup.DeviceTable[static_cast<std::size_t>(slot)][kDevCrs];
    return std::to_string(address);
}

// A probe is owed after the awaited command of the held packet.
bool ProbeOwedAfterAwaited(int16_t slot) {
    const auto& list = g_owed[static_cast<std::size_t>(slot)];
    for (std::size_t k = IndexOfSerial(slot, g_held[static_cast<std::size_t>(slot)].serial) + 1; k < list.size(); ++k)
        if (list[k].probe) return true;
    return false;
}

// While a packet is held, a command whose reply no earlier one can be taken
// for goes to the awaited command's unit, unless one is owed after the
// awaited command already: the unit answers in order, so its reply closes
// the run of replies the held packet belongs to. The readiness probe reads
// and changes nothing; where the doubt is about that probe's own status, the
// valve position read of scanner 1 takes its place.
void AskWhoseReply(int16_t slot) {
    const Held& h = g_held[static_cast<std::size_t>(slot)];
    const auto& list = g_owed[static_cast<std::size_t>(slot)];
    const std::size_t j = IndexOfSerial(slot, h.serial);
    if (j >= list.size() || ProbeOwedAfterAwaited(slot)) return;
    const uint8_t s = h.bytes.empty() ? 0 : h.bytes[0];
    const std::string unit = ProbeUnit(slot, list[j]);
    const std::string text = s == ReplyStatusOf("LA4") ? "LA1 " + unit + " -197 ;" : "LA4 " + unit + " ;";
    const net::Socket socket = Slots.UnitTcpSocket[static_cast<std::size_t>(slot)];
    if (socket == net::INVALID_SOCKET) return;
    const uint64_t serial = CommandGoesOut(slot, text);
    const int32_t sent = net::send(socket, FrameCommand(text));
    if (sent == 0 || sent == net::SOCKET_ERROR) return;
    OweReply(slot, text, true, serial, true);
    Entry& probe = g_owed[static_cast<std::size_t>(slot)].back();
    probe.late = true;
    probe.probe = true;
}

// The one decision: what a packet of status byte s that came from the slot
// answers. True when it was a late reply (or part of one) and has been
// dropped; false when it is for the reader.
bool Assign(int16_t slot, uint8_t s, bool mayHold = false) {
    auto& list = g_owed[static_cast<std::size_t>(slot)];
    // The first entry of a unit at work that this packet may answer.
    std::optional<std::size_t> working;
    auto takeWorking = [&]() -> std::optional<bool> {
        if (!working) return std::nullopt;
        Entry& w = list[*working];
        if (!w.late) {
            Answered(slot, *working);
            return false;
        }
        if (WorkingOn(slot, w.serial))
            ConsolePrint(" A reply the unit was still working on came late and was dropped : socket =" +
                         NumText(slot) + " status =" + NumText(s));
        else
            SayDropped(slot, w, StatusText(s));
        Answered(slot, *working);
        return true;
    };
    for (std::size_t i = 0; i < list.size();) {
        Entry& e = list[i];
        if (Working(slot, e)) {
            if (!working && Fits(e, s)) working = i;
            ++i;
            continue;
        }
        // Its unit's later commands are answered after the one it works on.
        if (working && !Overtakes(list[*working], e)) return *takeWorking();
        if (!e.late) {
            if (Fits(e, s)) {
                if (Ends(e, s)) Answered(slot, i);
                return false;
            }
            // Not its reply: the late one of a unit at work; a reply whose
            // status byte names no command (taken as the awaited one's); or
            // what the reader judges (another command's reply, a stream's
            // packet nobody asked for).
            if (working && list[*working].late) return *takeWorking();
            if (e.form == Form::Packet && !KnownStatus(s) && !StreamPacket(s)) Answered(slot, i);
            return false;
        }
        if (!IsTilde(e) && Fits(e, s)) {
            if (!Ends(e, s)) {
                ++e.before;
                return true;
            }
            if (mayHold && !working && HoldIfInDoubt(slot, i, s)) return true;
            if (!(e.form == Form::Stream && StopOwedAfter(slot, i))) SayDropped(slot, e, StatusText(s));
            Answered(slot, i);
            return true;
        }
        // A data packet with no stream owed after this reply is what a
        // stopped stream still sent: it goes with the late reply.
        if (!IsTilde(e) && DataPacket(s) && !StreamOwedAfter(slot, i)) {
            ++e.before;
            return true;
        }
        // A packet where a tilde reply was owed, or that another command's
        // reply or a stream sends: the late reply will not come.
        if (working) return *takeWorking();
        if (OtherUnitsLaterFits(slot, i, s)) {
            ++i;
            continue;
        }
        // A reply of a command sent after it came: this one will not (each
        // command is given up on its own evidence only).
        SayLost(slot, e, "a packet of " + StatusText(s) + " came in its place");
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
    }
    if (auto taken = takeWorking()) return *taken;
    return false;
}

// The first entry that keeps the order (none: nullptr).
Entry* Head(int16_t slot) {
    for (Entry& e : g_owed[static_cast<std::size_t>(slot)])
        if (!Working(slot, e)) return &e;
    return nullptr;
}

// Where head stands in the slot's list.
std::size_t IndexOf(int16_t slot, const Entry* head) {
    const auto& list = g_owed[static_cast<std::size_t>(slot)];
    std::size_t i = 0;
    while (i < list.size() && &list[i] != head) ++i;
    return i;
}

void EraseHead(int16_t slot, const Entry* head) { Answered(slot, IndexOf(slot, head)); }

void LoseHead(int16_t slot, const Entry* head, const std::string& came) {
    SayLost(slot, *head, came);
    auto& list = g_owed[static_cast<std::size_t>(slot)];
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(IndexOf(slot, head)));
}

// The length of a tilde reply that starts with first, for the entry; 0 when
// no tilde reply starts so.
int TildeLength(const Entry& e, uint8_t first) {
    if (e.form == Form::Four) return 4;
    if (first == 'N') return 3;
    if (first == 'A') return e.threeAfterA ? 3 : 1;
    return 0;
}

std::string ByteText(uint8_t b) { return "a byte of" + NumText(b); }

// The late tilde reply at the head of the slot, waited for and read whole;
// or, when what comes cannot be it, the head given up.
void ReadLateTilde(int16_t slot, Entry* head) {
    WaitForUnit([slot] { return BX_data_waiting(slot); }, slot);
    uint8_t first = 0;
    if (PeekAtHand(slot, &first, 1) < 1) return;
    const int n = TildeLength(*head, first);
    if (n == 0) return LoseHead(slot, head, ByteText(first) + " came in its place");
    std::string reply;
    for (int i = 0; i < n; ++i) {
        if (!BX_Get_One(slot)) return;
        reply += static_cast<char>(Replies.PacketBuffer[0]);
    }
    SayDropped(slot, *head, "\"" + Printable(reply) + "\"");
    EraseHead(slot, head);
}

// Takes in what the connection did since the list last looked: a connection
// made or gone owes nothing; a wait that ended before its reply came made
// the replies owed then late.
void Sync(int16_t slot) {
    const auto i = static_cast<std::size_t>(slot);
    Seen& seen = g_seen[i];
    if (const uint64_t connection = ConnectionNumber(slot); seen.connection != connection) {
        seen.connection = connection;
        g_owed[i].clear();
        g_held[i] = Held{};
    }
    if (const uint64_t upTo = SentWhenAWaitLastEnded(slot); seen.lateUpTo != upTo) {
        seen.lateUpTo = upTo;
        for (Entry& e : g_owed[i])
            if (e.serial <= upTo) e.late = true;
    }
}

// A valid slot, with the list up to date.
bool Ready(int16_t slot) {
    if (!ValidSlot(slot)) return false;
    Sync(slot);
    return true;
}

}  // namespace

void OweReply(int16_t slot, const std::string& text, bool framed, uint64_t serial, bool keepWaiting) {
    if (!Ready(slot)) return;
    auto& list = g_owed[static_cast<std::size_t>(slot)];
    if (!keepWaiting) ForgetUnawaited(slot);
    Entry e;
    e.serial = serial;
    e.name = NameOf(text, framed);
    if (framed) e.unit = UnitNamedBy(text);
    if (framed) {
        e.status = ReplyStatusOf(text);
        // AD2 and OD1 send their stream ahead of their own reply.
        e.form = e.status == 102 || e.status == 111 ? Form::Stream : Form::Packet;
    } else {
        const std::size_t b = text.find_first_not_of(' ');
        const char c = b == std::string::npos ? ' ' : text[b];
        e.form = c == 'q' ? Form::Four : Form::Tilde;
        e.threeAfterA = c == '~';
    }
    list.push_back(std::move(e));
    while (list.size() > kMostOwed) list.pop_front();
}

void RepliesNotAwaited(int16_t slot) {
    if (!Ready(slot)) return;
    for (Entry& e : g_owed[static_cast<std::size_t>(slot)]) e.late = true;
}

void ReplyCameShort(int16_t slot, uint8_t status) {
    if (!Ready(slot)) return;
    auto& list = g_owed[static_cast<std::size_t>(slot)];
    for (std::size_t i = 0; i < list.size(); ++i)
        if (!IsTilde(list[i]) && Fits(list[i], status) && Ends(list[i], status)) return Answered(slot, i);
}

bool HoldsReply(int16_t slot) { return Ready(slot) && g_held[static_cast<std::size_t>(slot)].on; }

bool SettleHeldReply(int16_t slot) {
    if (!HoldsReply(slot)) return false;
    if (SettleHeld(slot)) return true;
    if (!HoldsReply(slot)) return false;
    // A late reply is mostly followed at once by the awaited one's, which
    // tells: the probe goes only when nothing has come for a moment. The
    // moment says when to ask, never whose the packet is.
    if (!ProbeOwedAfterAwaited(slot)) {
        // Paced, so that a driven clock moves on too.
        if (WaitForUnitUpTo([slot] { return BX_data_waiting(slot); }, slot, kAskAfterMs, kAskPaceMs)) {
            if (SettleHeld(slot)) return true;
            if (!HoldsReply(slot)) return false;
        }
        AskWhoseReply(slot);
    }
    // A reader whose own bound ends first is not given a guess: it ends, and
    // the held reply is settled after it, by what comes.
    WaitForUnit([slot] { return BX_data_waiting(slot); }, slot);
    return SettleHeld(slot);
}

int OwedReplyCount(int16_t slot) {
    return Ready(slot) ? static_cast<int>(g_owed[static_cast<std::size_t>(slot)].size()) : 0;
}

bool DropIfLate(int16_t slot) {
    if (!Ready(slot) || Replies.ResponseLength < 4) return false;
    return Assign(slot, Replies.PacketBuffer[0], true);
}

void ReadLateTildeReplies(int16_t slot) {
    if (!Ready(slot)) return;
    for (Entry* head = Head(slot); head != nullptr && head->late && IsTilde(*head); head = Head(slot))
        ReadLateTilde(slot, head);
}

bool PassLateReplies(int16_t slot) {
    if (!Ready(slot)) return true;
    BoundFromFirstRead bound(slot);
    for (bool first = true;; first = false) {
        if (!first) bound.Next();
        // A reply kept in doubt is a late one now, whoever's it was.
        if (HoldsReply(slot)) {
            SettleHeldReply(slot);
            continue;
        }
        Entry* head = Head(slot);
        if (head == nullptr || !head->late) return true;
        if (IsTilde(*head)) {
            ReadLateTilde(slot, head);
            continue;
        }
        // A tilde reply where a late packet is owed, and no packet owed
        // starts so: the late packet will not come.
        WaitForUnit([slot] { return BX_data_waiting(slot); }, slot);
        if (uint8_t byte = 0; PeekAtHand(slot, &byte, 1) == 1 && (byte == 'A' || byte == 'N') &&
                              !HeadMayBeOwed(slot, byte)) {
            // Another unit behind the connection may answer the tilde
            // command first: the late reply of a named unit may still come.
            if (!head->unit.empty() && SeveralUnitsOn(slot)) head->overtaken = true;
            else LoseHead(slot, head, "a tilde reply came in its place");
            continue;
        }
        ReadPacketAsItComes(slot, false);
        if (Replies.ResponseLength < 4) return false;
        if (!DropIfLate(slot)) {
            ConsolePrint(" A reply that answers no tilde command was dropped : socket =" + NumText(slot) +
                         " first byte =" + NumText(Replies.PacketBuffer[0]));
            BX_clear_out(slot);
            return false;
        }
    }
}

int TildeReplyLength(int16_t slot, char first) {
    const Entry* head = Ready(slot) ? Head(slot) : nullptr;
    if (head == nullptr || !IsTilde(*head)) return first == 'N' ? 3 : 1;
    const int n = TildeLength(*head, static_cast<uint8_t>(first));
    return n == 0 ? 1 : n;
}

void TildeReplyTaken(int16_t slot) {
    if (!Ready(slot)) return;
    if (Entry* head = Head(slot); head != nullptr && IsTilde(*head)) EraseHead(slot, head);
}

int32_t DrainOwedReplies(int16_t slot, bool& partLeft) {
    partLeft = false;
    if (!Ready(slot)) return 0;
    ForgetUnawaited(slot);
    // A reply kept in doubt is settled by what has come after it. With
    // nothing yet, the command goes all the same: the probe owed before it
    // (AskWhoseReply) is answered first, so that its reply is never one more
    // the held packet might be.
    SettleHeld(slot);
    if (HoldsReply(slot)) {
        partLeft = true;
        return 0;
    }
    int32_t taken = 0;
    std::array<uint8_t, 4> head{};
    while (!g_owed[static_cast<std::size_t>(slot)].empty()) {
        const int32_t n = PeekAtHand(slot, head.data(), 4);
        if (n == 0) break;
        Entry* h = Head(slot);
        if (h != nullptr && IsTilde(*h)) {
            const int need = TildeLength(*h, head[0]);
            if (need == 0) {
                LoseHead(slot, h, ByteText(head[0]) + " came in its place");
                continue;
            }
            if (n < need) {
                partLeft = true;
                break;
            }
            SayDropped(slot, *h, "\"" + Printable(std::string(head.begin(), head.begin() + need)) + "\"");
            DropAtHand(slot, need);
            taken += need;
            EraseHead(slot, h);
            continue;
        }
        if (n < 4) {
            partLeft = true;
            break;
        }
        const int total = head[2] * 256 + head[3];
        // No packet's length: stale bytes, the caller's to drain.
        if (total < 4 || head[2] >= 128) break;
        if (PeekAtHand(slot, nullptr, total) < total) {
            // The rest of an owed reply is on its way: the next reader reads it.
            partLeft = HeadMayBeOwed(slot, head[0]);
            break;
        }
        if (!Assign(slot, head[0])) break;
        DropAtHand(slot, total);
        taken += total;
    }
    return taken;
}

bool HeadMayBeOwed(int16_t slot, uint8_t status) {
    if (!Ready(slot)) return true;
    const auto& list = g_owed[static_cast<std::size_t>(slot)];
    // A stream's packets, and unasked traffic where nothing is owed, may come
    // at any time; 0: a reply that names no command.
    if (list.empty() || StreamPacket(status) || status == 128 || status == 0) return true;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (!Fits(list[i], status)) continue;
        // A reply of a status no command's is never the start of a tilde
        // reply owed after it.
        if (list[i].status == 0 && (status == 'A' || status == 'N') && TildeOwedAfter(slot, i)) continue;
        return true;
    }
    return false;
}

}  // namespace trelwin
