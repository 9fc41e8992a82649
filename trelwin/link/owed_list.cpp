#include "trelwin/link/owed_list.h"

#include "platform/runtime/numtext.h"
#include "platform/system/clock.h"
#include "trelwin/link/console_sink.h"
#include "trelwin/link/reply_codes.h"
#include "trelwin/link/setup_file.h"
#include "trelwin/link/silence.h"
#include "trelwin/link/slots.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace trelwin {

namespace owed {

namespace {

using rt::NumText;

// A connection that is never read would otherwise owe without end.
constexpr std::size_t kMostOwed = 1024;
constexpr uint8_t kErrorStatus = 128;

std::array<std::deque<Entry>, kSlotCount> g_owed;
// Each doubt holds its reply; doubts of other units, or one whose reader's
// bound ended, may stand beside the reader's.
std::array<std::deque<Held>, kSlotCount> g_held;
std::array<std::deque<Released>, kSlotCount> g_released;

// What of the connection's doings the list has taken in: which connection it
// owes for, and up to which command a wait that ended has made the replies late.
struct Seen {
    uint64_t connection = 0;
    uint64_t lateUpTo = 0;
};
std::array<Seen, kSlotCount> g_seen;

// What answered no command owed since it was last said.
struct Strays {
    int count = 0;
    bool unframed = false;
    std::string first;  // how the first is said
};
std::array<Strays, kSlotCount> g_strays;

bool ValidSlot(int16_t slot) { return slot >= 0 && slot < kSlotCount; }

// What a stream sends: its data packets and the end replies of AD2 and OD1.
bool StreamPacket(uint8_t s) { return DataPacket(s) || s == kEndCode || s == kOutputEndCode; }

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

// The command with its blanks squeezed, upper-cased, and its closing ";"s and
// blanks off: two commands that read alike are the same command.
std::string Squeezed(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
        out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    while (!out.empty() && (out.back() == ' ' || out.back() == ';')) out.pop_back();
    return out;
}

// The unit of the slot's connection a command's reply comes from, by the
// units' one rule: the connection's own (its device row), or a unit sharing
// the connection that the command names.
int UnitOf(int16_t slot, const std::string& text, bool framed) {
    const auto& table = SystemSetup.DeviceTable;
    std::array<int, 65> units{};
    std::size_t n = 0;
    units[n++] = table[static_cast<std::size_t>(slot)][kDevCrs];
    // Most commands name the connection's own unit, or none.
    if (!framed || SystemSetup.DeviceCount <= 1) return units[0];
    if (const int named = unitcmd::NamedUnit(text); named <= 0 || named == units[0]) return units[0];
    const int rows = std::min<int>(SystemSetup.DeviceCount, static_cast<int>(table.size()) - 1);
    for (int r = 1; r <= rows && n < units.size(); ++r)
        if (r != slot && table[static_cast<std::size_t>(r)][kDevSlot] == slot)
            units[n++] = table[static_cast<std::size_t>(r)][kDevCrs];
    return unitcmd::UnitFor(text, std::span<const int>(units.data(), n));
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
        g_held[i].clear();
        g_released[i].clear();
        g_strays[i] = Strays{};
    }
    if (const uint64_t upTo = SentWhenAWaitLastEnded(slot); seen.lateUpTo != upTo) {
        seen.lateUpTo = upTo;
        for (Entry& e : g_owed[i])
            if (e.serial <= upTo) e.late = true;
    }
}

}  // namespace

bool Ready(int16_t slot) {
    if (!ValidSlot(slot)) return false;
    Sync(slot);
    return true;
}

std::deque<Entry>& List(int16_t slot) { return g_owed[static_cast<std::size_t>(slot)]; }
std::deque<Held>& Holds(int16_t slot) { return g_held[static_cast<std::size_t>(slot)]; }
std::deque<Released>& ReleasedTo(int16_t slot) { return g_released[static_cast<std::size_t>(slot)]; }

bool IsUnframed(const Entry& e) { return e.form == Form::Tilde || e.form == Form::Four; }
uint8_t StatusOf(const Arrival& a) { return a.length > 0 ? a.bytes[0] : 0; }
uint8_t TypeOf(const Arrival& a) { return a.length > 1 ? a.bytes[1] : 0; }
bool DataPacket(uint8_t s) { return s >= kDataCode; }

bool BusyForm(const Arrival& a) {
    if (a.unframed || a.length < 2) return false;
    const uint8_t s = StatusOf(a);
    if (s == kErrorStatus) return true;
    return TypeOf(a) == kTypeRefused && (s == kReadyCode || !KnownStatus(s));
}

bool AnsweredAtOnce(const Arrival& a) {
    if (a.unframed || BusyForm(a)) return true;
    return StatusOf(a) == unitcmd::kStopCode;
}

bool Fits(const Entry& e, const Arrival& a) {
    // A q command's reply is its four bytes; a tilde reply one character or three.
    if (a.unframed) return e.form == Form::Four ? a.length == 4 : e.form == Form::Tilde && a.length != 4 && a.bytes[0] != 0;
    if (IsUnframed(e)) return false;
    const uint8_t s = StatusOf(a);
    if (e.form == Form::Stream) return DataPacket(s) || s == e.status;
    // The readiness probe's answer may be "busy" in any of its forms.
    if (e.readiness && BusyForm(a)) return true;
    // A first byte of 128 marks an error, of whatever command (a packet of a
    // type no decoder knows is taken so).
    if (e.status != 0) return s == e.status || s == kErrorStatus;
    return !KnownStatus(s) && !StreamPacket(s);
}

bool FitsLoosely(const Entry& e, const Arrival& a) {
    return !a.unframed && e.form == Form::Packet && e.status == 0 && !e.late && !StreamPacket(StatusOf(a));
}

bool Ends(const Entry& e, const Arrival& a) { return e.form != Form::Stream || StatusOf(a) == e.status; }

bool Equivalent(const Entry& a, const Entry& b) { return a.unit == b.unit && a.form == b.form && a.text == b.text; }

std::size_t IndexOfSerial(int16_t slot, uint64_t serial) {
    const auto& list = List(slot);
    std::size_t i = 0;
    while (i < list.size() && list[i].serial != serial) ++i;
    return i;
}

std::string WhatText(const Entry& e) {
    if (e.form == Form::Four) return "four characters";
    if (e.form == Form::Tilde) return "a tilde reply";
    return "status" + NumText(e.status);
}

std::string CameText(const Arrival& a) {
    if (a.unframed) return "\"" + Printable(std::string(a.bytes, a.bytes + a.length)) + "\"";
    return "status" + NumText(StatusOf(a));
}

std::string SentText(const Entry& e) {
    // A tilde command's arguments may hold the guard word: it is named by its code.
    const std::string shown = e.form == Form::Tilde && e.text.rfind('~', 0) == 0 ? e.name : Printable(e.text);
    return "\"" + shown + "\" (sent at " + TimeOfDayAgo(sys::clock().tickCount() - e.sentAt) + ")";
}

void SayDropped(int16_t slot, const Entry& e, const std::string& what) {
    // The link's own probe was answered as asked, and a stream left by its
    // reader ends as its procedure meant: nothing to say.
    if (e.probe || e.left) return;
    if (WorkingOn(slot, e.serial)) {
        ConsolePrint(" A reply the unit was still working on came late and was dropped : socket =" + NumText(slot) +
                     " status =" + NumText(e.status) + " unit =" + NumText(e.unit));
        return;
    }
    std::string line = " After its wait had ended, the late reply of " + e.name + " (" + what + ") was dropped";
    if (e.before > 0) line += ", with" + NumText(e.before) + " stream packet" + (e.before > 1 ? "s" : "") + " before it";
    ConsolePrint(line + " : socket =" + NumText(slot) + " unit =" + NumText(e.unit));
}

void SayLost(int16_t slot, const Entry& e, const std::string& why) {
    // A stream left by its reader had what it was read for; a unit may end
    // one of a set length without an end reply.
    if (e.probe || e.left) return;
    ConsolePrint(" The reply of " + e.name + " (" + WhatText(e) + ") did not come: " + why + " : socket =" +
                 NumText(slot) + " unit =" + NumText(e.unit));
}

void CountStray(int16_t slot, const Arrival& a) {
    Strays& s = g_strays[static_cast<std::size_t>(slot)];
    if (s.count++ > 0) return;
    s.unframed = a.unframed;
    s.first = a.unframed ? " reply = " + CameText(a) : " status =" + NumText(StatusOf(a)) + " length =" + NumText(a.length);
}

void Erase(int16_t slot, std::size_t i) {
    auto& list = List(slot);
    const uint64_t serial = list[i].serial;
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
    OwedReplyCame(slot, serial);
}

void ForgetUnawaited(int16_t slot) {
    auto& list = List(slot);
    auto heldFor = [slot](uint64_t serial) {
        for (const Held& h : Holds(slot))
            if (h.awaited == serial) return true;
        return false;
    };
    for (std::size_t i = 0; i < list.size();) {
        // A unit at work still owes its reply, whatever its reader did.
        if (list[i].late || WorkingOn(slot, list[i].serial) || heldFor(list[i].serial)) {
            ++i;
        } else if (list[i].form == Form::Stream) {
            // A stream left by its reader still sends its packets and its
            // end (a stop's reply ends it): they are its, late.
            list[i].late = true;
            list[i].left = true;
            ++i;
        } else {
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
}

}  // namespace owed

using namespace owed;

void OweReply(int16_t slot, const std::string& text, bool framed, uint64_t serial, bool keepWaiting, bool probe) {
    if (!Ready(slot)) return;
    SayStrays(slot);
    auto& list = List(slot);
    if (!keepWaiting) ForgetUnawaited(slot);
    Entry e;
    e.serial = serial;
    e.sentAt = sys::clock().tickCount();
    e.name = NameOf(text, framed);
    e.text = Squeezed(text);
    e.unit = UnitOf(slot, text, framed);
    e.probe = probe;
    e.late = probe;
    if (framed) {
        e.code = unitcmd::ReplyCode(e.text);
        e.status = KnownStatus(e.code) ? e.code : 0;
        e.stream = unitcmd::StreamStartedBy(e.text);
        e.stops = unitcmd::StreamStoppedBy(e.text);
        e.readiness = e.name == kReadinessWord;
        // AD2 and OD1 send their stream ahead of their own reply.
        e.form = e.stream != nullptr ? Form::Stream : Form::Packet;
        // The stream stop AD0 and the readiness probe are answered at once,
        // even by a unit at work; OD0 in order, as the units queue it.
        const bool atOnce = e.readiness || (e.stops != nullptr && e.stops->stopCode == unitcmd::kStopCode);
        e.lane = e.stream != nullptr ? Lane::Stream : atOnce ? Lane::AtOnce : Lane::Queued;
    } else {
        const std::size_t b = text.find_first_not_of(' ');
        const char c = b == std::string::npos ? ' ' : text[b];
        e.form = c == 'q' ? Form::Four : Form::Tilde;
        e.lane = Lane::AtOnce;
        e.threeAfterA = c == '~';
    }
    // A new stream of the unit replaces one its reader left: the unit ends
    // the old one to start it, as the procedures that leave one rely on.
    if (e.form == Form::Stream)
        std::erase_if(list, [&e](const Entry& y) { return y.left && y.unit == e.unit; });
    list.push_back(std::move(e));
    while (list.size() > kMostOwed) list.pop_front();
}

void RepliesNotAwaited(int16_t slot) {
    if (!Ready(slot)) return;
    for (Entry& e : List(slot)) e.late = true;
}

int OwedReplyCount(int16_t slot) { return Ready(slot) ? static_cast<int>(List(slot).size()) : 0; }

std::vector<std::string> StopsBeforeStream(int16_t slot, const std::string& text) {
    std::vector<std::string> stops;
    if (!Ready(slot) || unitcmd::StreamStartedBy(text) == nullptr) return stops;
    const int unit = UnitOf(slot, text, true);
    for (const unitcmd::StreamKind& kind : unitcmd::kStreams)
        for (const Entry& e : List(slot))
            if (e.stream == &kind && e.late && !e.left && e.unit == unit) {
                stops.emplace_back(kind.stopText);
                break;
            }
    return stops;
}

void SayStrays(int16_t slot) {
    if (!ValidSlot(slot)) return;
    Strays& s = g_strays[static_cast<std::size_t>(slot)];
    if (s.count == 0) return;
    if (s.count == 1)
        ConsolePrint(" A " + std::string(s.unframed ? "reply" : "packet") +
                     " that answers no command owed was dropped : socket =" + NumText(slot) + s.first);
    else
        ConsolePrint(NumText(s.count) + " " + (s.unframed ? "replies" : "packets") +
                     " that answer no command owed were dropped : socket =" + NumText(slot) + ", the first" + s.first);
    s = Strays{};
}

}  // namespace trelwin
