#include "trelwin/link/silence.h"

#include "platform/runtime/format.h"
#include "platform/runtime/numtext.h"
#include "platform/runtime/strings.h"
#include "platform/system/clock.h"
#include "trelwin/link/read_ahead.h"
#include "trelwin/link/reply_codes.h"
#include "trelwin/link/setup_file.h"
#include "trelwin/link/slots.h"
#include "trelwin/link/wait.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <ctime>
#include <optional>

namespace trelwin {

namespace {

// What is known of a connection's silence (ConnectionSilentMs): since when
// something has been awaited of it with nothing come, and the command it was
// awaited after (kept once another command goes out).
struct Silence {
    std::optional<uint32_t> awaitedSince;
    uint64_t afterCommand = 0;  // the count of commands sent (Sent) then
    std::string command;        // that command's text, once another one went out
};

// What went out last on each connection.
struct Sent {
    uint64_t count = 0;  // commands sent on the connection
    uint32_t at = 0;     // when the last one went out
    std::string text;    // the last one
};

// The reply of a command known to take long (a wait within LongAcquisition)
// that the unit on a connection still owes: the reply's status byte, the unit
// address the command named, until when the unit works on it, and which
// command it was (Sent::count). It ends when that reply comes (the owed
// replies' list says when), when the connection goes, or when its time has
// passed; nothing else that comes ends it.
struct Work {
    bool owed = false;
    uint8_t code = 0;
    std::string unit;
    uint32_t until = 0;
    uint64_t command = 0;
};

// All of it per connection, with what of the connection it has taken in:
// which connection it is, and how often it had sent something.
struct Connection {
    uint64_t number = 0;
    uint64_t heard = 0;
    Silence silence;
    Work work;
};
std::array<Connection, kSlotCount> g_connections;
// Commands sent, and when a wait last ended early, count over the
// connections of a slot.
std::array<Sent, kSlotCount> g_sent;
std::array<uint64_t, kSlotCount> g_sentAtEarlyEnd{};

bool Valid(int16_t slot) { return slot >= 0 && slot < kSlotCount; }

// Whether at least the time of b has come at a (the tick count wraps).
bool NotBefore(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) >= 0; }

// Something came from the connection: nothing is awaited of it any more. A
// long command whose reply cannot be told (it went out on no connection: a
// bus command) is taken to be answered by it.
void Hear(Connection& c) {
    c.silence.awaitedSince.reset();
    if (c.work.code == 0) c.work = Work{};
}

// The slot's connection with what came on it since it was last looked at
// taken in; a connection made or gone knows nothing of the one before.
Connection& Of(int16_t slot) {
    Connection& c = g_connections[static_cast<std::size_t>(slot)];
    if (const uint64_t number = ConnectionNumber(slot); c.number != number)
        c = Connection{number, HeardCount(slot), Silence{}, Work{}};
    if (const uint64_t heard = HeardCount(slot); c.heard != heard) {
        c.heard = heard;
        Hear(c);
    }
    return c;
}

// The slot's long reply is still owed (its time not yet passed; once it has,
// the work's end is kept, from which a silence is counted).
bool WorkOwed(int16_t slot) {
    Work& w = Of(slot).work;
    if (w.owed && NotBefore(sys::clock().tickCount(), w.until)) w.owed = false;
    return w.owed;
}

}  // namespace

// The time of day ms milliseconds ago, to the millisecond ("07:01:02.345"):
// the moment is taken whole before it is cut to seconds, so that it never
// reads a second later than it was.
std::string TimeOfDayAgo(uint32_t ms) {
    constexpr int64_t kDayMs = 86400000;
    const int64_t nowMs = std::llround(sys::clock().secondsSinceMidnight() * 1e6) / 1000;
    const int64_t then = ((nowMs - static_cast<int64_t>(ms)) % kDayMs + kDayMs) % kDayMs;
    std::tm at{};
    at.tm_hour = static_cast<int>(then / 3600000);
    at.tm_min = static_cast<int>(then / 60000 % 60);
    at.tm_sec = static_cast<int>(then / 1000 % 60);
    return rt::TimeText(at) + "." + rt::Format(static_cast<double>(then % 1000), "000");
}

uint64_t CommandGoesOut(int16_t slot, const std::string& text) {
    if (!Valid(slot)) return 0;
    Sent& sent = g_sent[static_cast<std::size_t>(slot)];
    Silence& s = Of(slot).silence;
    // The command the silence began after is kept for the console.
    if (s.awaitedSince && s.afterCommand == sent.count && s.command.empty()) s.command = sent.text;
    ++sent.count;
    sent.at = sys::clock().tickCount();
    sent.text = text;
    return sent.count;
}

void Awaiting(int16_t slot, uint32_t now) {
    if (!Valid(slot)) return;
    Connection& c = Of(slot);
    const Sent& sent = g_sent[static_cast<std::size_t>(slot)];
    Silence& s = c.silence;
    if (!s.awaitedSince) {
        s.awaitedSince = now;
        s.afterCommand = sent.count;
        s.command.clear();
    }
    const uint32_t work = LongAcquisitionMs();
    if (work == 0) return;
    Work& w = c.work;
    const uint32_t until = now + work;
    if (WorkOwed(slot)) {
        // An earlier long reply still owed comes first; the same command's
        // work may only last longer.
        if (w.command == sent.count && NotBefore(until, w.until)) w.until = until;
        return;
    }
    w = Work{true, ReplyStatusOf(sent.text), UnitNamedBy(sent.text), until, sent.count};
}

void HeardFrom(int16_t slot) {
    if (!Valid(slot)) return;
    Heard(slot);
    Of(slot);
}

void AWaitEndedEarly(int16_t slot) {
    if (Valid(slot)) g_sentAtEarlyEnd[static_cast<std::size_t>(slot)] = g_sent[static_cast<std::size_t>(slot)].count;
}

uint64_t SentWhenAWaitLastEnded(int16_t slot) {
    return Valid(slot) ? g_sentAtEarlyEnd[static_cast<std::size_t>(slot)] : 0;
}

uint32_t ConnectionSilentMs(int16_t slot) {
    if (!Valid(slot)) return 0;
    Connection& c = Of(slot);
    if (!c.silence.awaitedSince) return 0;
    if (SomethingWaits(slot)) {
        HeardFrom(slot);
        return 0;
    }
    const uint32_t now = sys::clock().tickCount();
    uint32_t from = *c.silence.awaitedSince;
    // The time a unit was known to work, on a command whose reply has not
    // come, is not silence.
    if (const Work& w = c.work; w.until != 0 && NotBefore(w.until, from)) from = w.until;
    return NotBefore(now, from) ? now - from : 0;
}

bool UnitStillWorking(int16_t slot) { return Valid(slot) && WorkOwed(slot); }

bool WorkingOn(int16_t slot, uint64_t serial) { return Valid(slot) && WorkOwed(slot) && Of(slot).work.command == serial; }

void OwedReplyCame(int16_t slot, uint64_t serial) {
    if (!Valid(slot)) return;
    if (Work& w = Of(slot).work; w.command == serial) w = Work{};
}

uint32_t WorkLeftMs(int16_t slot) {
    if (!Valid(slot) || !WorkOwed(slot)) return 0;
    return Of(slot).work.until - sys::clock().tickCount();
}

uint32_t SinceCommandMs(int16_t slot, uint32_t from) {
    if (!Valid(slot)) return 0;
    const Sent& sent = g_sent[static_cast<std::size_t>(slot)];
    if (sent.count > 0 && NotBefore(sent.at, from)) from = sent.at;
    const uint32_t now = sys::clock().tickCount();
    return NotBefore(now, from) ? now - from : 0;
}

std::string SilentSince(int16_t slot) {
    if (!Valid(slot)) return std::string();
    const Silence& s = Of(slot).silence;
    if (!s.awaitedSince) return std::string();
    const Sent& sent = g_sent[static_cast<std::size_t>(slot)];
    const std::string& command = s.afterCommand == sent.count ? sent.text : s.command;
    const std::string trimmed = rt::Trim(command);
    return (trimmed.empty() ? std::string() : "\"" + trimmed + "\" at ") +
           TimeOfDayAgo(sys::clock().tickCount() - *s.awaitedSince);
}

std::string AwaitedUnit(int16_t slot) {
    if (!Valid(slot)) return std::string();
    if (WorkOwed(slot)) return Of(slot).work.unit;
    return UnitNamedBy(g_sent[static_cast<std::size_t>(slot)].text);
}

bool ScanningUnit(int16_t type) {
    return type == kDeviceOstrel || type == kDevice5206Sp || type == kDevicePelliomSp || type == kDeviceGwn;
}

std::vector<std::string> UnitsOn(int16_t slot) {
    std::vector<std::string> units;
    const int last = std::min<int>(SystemSetup.DeviceCount, kMaxDevices);
    for (int d = 1; d <= last; ++d) {
        const auto& device = SystemSetup.DeviceTable[static_cast<std::size_t>(d)];
        if (device[kDevSlot] == slot && ScanningUnit(device[kDevType])) units.push_back(rt::Trim(rt::NumText(device[kDevCrs])));
    }
    return units;
}

std::vector<std::string> AwaitedUnits(int16_t slot) {
    std::vector<std::string> units = UnitsOn(slot);
    const std::string named = rt::Trim(AwaitedUnit(slot));
    if (std::find(units.begin(), units.end(), named) != units.end()) units = {named};
    return units;
}

std::string UnitsText(const std::vector<std::string>& units) {
    if (units.empty()) return std::string();
    std::string text = units.size() == 1 ? " (unit " : " (units ";
    for (std::size_t i = 0; i < units.size(); ++i) text += (i > 0 ? ", " : "") + units[i];
    return text + ")";
}

}  // namespace trelwin
