#include "trelwin/link/closing.h"

#include "platform/runtime/error.h"
#include "platform/runtime/numtext.h"
#include "platform/runtime/strings.h"
#include "platform/system/clock.h"
#include "trelwin/link/console_sink.h"
#include "trelwin/link/reply_codes.h"
#include "trelwin/link/link_settings.h"
#include "trelwin/link/owed_replies.h"
#include "trelwin/link/readiness.h"
#include "trelwin/link/replies.h"
#include "trelwin/link/routing.h"
#include "trelwin/link/scan_mirror.h"
#include "trelwin/link/scanner_discovery.h"
#include "trelwin/link/setup_file.h"
#include "trelwin/link/senders.h"
#include "trelwin/link/read_ahead.h"
#include "trelwin/link/silence.h"
#include "trelwin/link/slots.h"
#include "trelwin/link/unit_wait.h"
#include "trelwin/link/tilde.h"
#include "trelwin/link/wait.h"

#include <QTimer>

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <vector>

namespace trelwin {

namespace {

constexpr uint8_t kAd0Reply = 100;

// Runs fn with the requests made before it held back and the given deadline
// (none for 0); whatever ends it is reported (the deadline by its own line)
// and kept from the caller. False when fn did not run to its end.
bool RunHeld(const std::string& what, uint32_t ms, std::string report, const char* why,
             const std::function<void()>& fn) {
    const HoldWaitRequests hold;
    try {
        const WaitDeadline bound(ms, std::move(report), why, true);
        fn();
        return true;
    } catch (const ProgramEndRequested&) {
        RequestEnd();
    } catch (const FunctionAborted&) {
        // Reported where it happened; the next command still goes out.
    } catch (const rt::RuntimeError& e) {
        ConsolePrint(" " + what + " : error " + rt::NumText(e.number()) + " " + e.what());
    } catch (const std::exception& e) {
        ConsolePrint(" " + what + " : " + e.what());
    }
    return false;
}

// A closing command's reply that did not come, with the connection and the
// units behind it when it went to one (slot >= 0).
std::string NoAnswerLine(const std::string& what, uint32_t ms, int16_t slot = -1) {
    const std::string line = " No answer to " + what + " within" + rt::NumText(ms) + " ms";
    if (slot < 0) return line;
    return line + " : socket =" + rt::NumText(slot) + UnitsText(UnitsOn(slot));
}

// One command of a procedure's end within ms milliseconds; true when it ran
// to its end.
bool RunBounded(const std::string& what, uint32_t ms, const std::function<void()>& command, int16_t slot = -1) {
    return RunHeld(what, ms, NoAnswerLine(what, ms, slot), "closing command time-out", command);
}

// The unit on slot still works on a command known to take long; what it has
// sent meanwhile is looked at first (drained, as before any command), as the
// reply it owes may be among it.
bool StillWorking(int16_t slot) {
    if (UnitStillWorking(slot)) DrainStale(slot);
    return UnitStillWorking(slot);
}

// A unit whose connection is known silent, or that still works on a command
// known to take long, is not waited for by a closing: what it sends later is
// drained before a next command rather than taken as a reply.
bool NotToBeWaitedFor(int16_t slot) { return StillWorking(slot) || KnownSilent(slot); }

// One closing command to the unit on slot (RunClosingCommand); earlierSilence:
// whether the silence of the connection before it counts, as it does unless
// the command stops a stream.
void ClosingCommand(const std::string& what, int16_t slot, const std::function<void()>& send,
                    const std::function<void()>& await, bool earlierSilence);

// Stops a stream: "AD0 ;" sent, then the replies up to its own. A stream that
// stalled says nothing of its unit: the stop's reply is waited for within the
// stop's own bound, the silence before it not counted, unless a closing
// already waited for the unit in vain.
void StopStream(int16_t slot, const std::function<void(std::string&)>& send, const std::function<void()>& read) {
    ClosingCommand(
        "AD0", slot,
        [&send] {
            std::string cmd = kStopCommand;
            // What the stream still sends is the run's, in order before the
            // stop's reply: not stale bytes to drop mid-packet.
            const KeepWaitingReplies keep;
            send(cmd);
        },
        [&read] {
            if (!Routing.TcpSent && !Routing.GpibSent) return;
            do read();
            while (Replies.PacketBuffer[0] != kAd0Reply);
        },
        false);
}

// A command and its one reply; what names it is its first word.
void ClosingCommandOn(const std::string& text, int16_t slot, const std::function<void(std::string&)>& send,
                      const std::function<void()>& read) {
    const std::string trimmed = rt::Trim(text);
    RunClosingCommand(
        trimmed.substr(0, trimmed.find(' ')), slot,
        [&text, &send] {
            std::string cmd = text;
            send(cmd);
        },
        [&read] {
            if (Routing.TcpSent || Routing.GpibSent) read();
        });
}

}  // namespace

void RunClosingCommand(const std::string& what, const std::function<void()>& command) {
    RunBounded(what, kClosingCommandMs, command);
}

namespace {

// Connections a closing waited for in vain: known silent while nothing has
// come from them since, also when their unit was thought to be at work on a
// long command (whose silence is not counted until that work is due to end).
// Each with how often the connection had sent something then (HeardCount):
// a unit that answered since, and went quiet again later (a stream that
// stalled), was not waited for in vain this time.
std::map<int16_t, uint64_t> g_waitedInVain;

bool NothingCameSince(int16_t slot) {
    return ConnectionSilentMs(slot) > 0 || (UnitStillWorking(slot) && !SilentSince(slot).empty());
}

void WaitedInVain(int16_t slot) {
    if (NothingCameSince(slot)) g_waitedInVain[slot] = HeardCount(slot);
}

// A closing waited for the unit on slot in vain, and nothing has come since.
bool WaitedForInVain(int16_t slot) {
    const auto vain = g_waitedInVain.find(slot);
    if (vain == g_waitedInVain.end()) return false;
    // Bytes found waiting count as heard: looked at first.
    if (NothingCameSince(slot) && HeardCount(slot) == vain->second) return true;
    g_waitedInVain.erase(vain);
    return false;
}

// A closing command sent without its reply being waited for: the reply, if
// it comes, is known for a late one (RepliesNotAwaited).
void SendUnawaited(const std::string& what, int16_t slot, const std::function<void()>& send) {
    RunBounded(what, kClosingCommandMs, send, slot);
    RepliesNotAwaited(slot);
}

void ClosingCommand(const std::string& what, int16_t slot, const std::function<void()>& send,
                    const std::function<void()>& await, bool earlierSilence) {
    if (earlierSilence ? KnownSilent(slot) : WaitedForInVain(slot)) {
        // It did not answer before: its reply is not waited for again.
        SendUnawaited(what, slot, send);
        return;
    }
    // The reply wait ends once the connection has sent nothing for the bound;
    // a unit still at work (a stream being stopped, an interface unit's tilde
    // command during an acquisition) answers these within the command's own
    // bound.
    const SilenceBound silence(
        kClosingCommandMs, [&what](int16_t s) { return NoAnswerLine(what, kClosingCommandMs, s); }, earlierSilence);
    if (!RunBounded(
            what, kClosingCommandMs,
            [&send, &await] {
                send();
                await();
            },
            slot))
        WaitedInVain(slot);
}

}  // namespace

bool KnownSilent(int16_t slot) { return WaitedForInVain(slot) || ConnectionSilentMs(slot) >= kClosingCommandMs; }

void RunClosingCommand(const std::string& what, int16_t slot, const std::function<void()>& send,
                       const std::function<void()>& await) {
    ClosingCommand(what, slot, send, await, true);
}

namespace {

int16_t SlotOf(int16_t row) { return SystemSetup.DeviceTable[static_cast<std::size_t>(row)][kDevSlot]; }

// The connection of the unit of a device row is there to send on.
bool Reachable(int16_t row) {
    const int16_t slot = SlotOf(row);
    if (slot < 0 || slot >= kSlotCount) return false;
    return Slots.BX_is_connected[static_cast<std::size_t>(slot)] || SystemSetup.Gpib488Only;
}

int LastDeviceRow() { return std::min<int>(SystemSetup.DeviceCount, kMaxDevices); }

// What became of a connection's units, said of one unit and of several.
struct Fate {
    const char* one;
    const char* several;
};
constexpr Fate kSilent{"the unit did not answer", "the units on one connection did not answer"};
constexpr Fate kWorking{"the unit was still working on an earlier command",
                        "the units on one connection were still working on an earlier command"};
constexpr Fate kSilentBefore{"the unit was not waited for: silent since ",
                             "the units on one connection were not waited for: silent since "};

// The console line of a closing (what) that says what became of units, with
// what follows the fate (detail).
std::string FateLine(const std::string& what, const std::vector<std::string>& units, const Fate& fate,
                     const std::string& detail = std::string()) {
    return " " + what + ": " + (units.size() > 1 ? fate.several : fate.one) + detail + UnitsText(units);
}
std::string FateLine(const std::string& what, int16_t slot, const Fate& fate, const std::string& detail = std::string()) {
    return FateLine(what, UnitsOn(slot), fate, detail);
}

// The same of the unit the wait that runs now is for: the one its command
// named, when that is a unit behind the connection; else all of them.
std::string WaitFateLine(const std::string& what, const Fate& fate) {
    return FateLine(what, AwaitedUnits(UnitWaitSlot()), fate);
}

// The lines of one closing: each connection's fate is said once, however
// many of its units the closing comes to.
class ClosingLines {
public:
    explicit ClosingLines(std::string what) : what_(std::move(what)) {}

    // The line that says it, once per connection: empty when it was said.
    std::string Said(int16_t slot, const Fate& fate, const std::string& detail = std::string()) {
        if (!said_.insert(slot).second) return std::string();
        return FateLine(what_, slot, fate, detail);
    }
    // Says why the units of a connection are not waited for (still working,
    // or silent before this closing), once per connection.
    void NotWaitedFor(int16_t slot, const char* after = "") {
        if (UnitStillWorking(slot)) {
            if (const std::string line = Said(slot, kWorking); !line.empty()) ConsolePrint(line + after);
        } else if (const std::string line = Said(slot, kSilentBefore, SilentSince(slot)); !line.empty()) {
            ConsolePrint(line);
        }
    }
    const std::string& What() const { return what_; }

private:
    std::string what_;
    std::set<int16_t> said_;
};

// The scanner discovery and default set-up of a closing: each reply wait
// bounded on its own by the silence of the unit's connection. A connection
// that has been silent for the bound (found so here, or before) is said once
// on the console with the units behind it, and those units are passed over:
// not looked for scanners, not waited for, sent the rest of their set-up
// without their replies being read. So is a unit still working on a command
// known to take long, so that its late reply is drained rather than taken
// for the reply of a set-up command.
class ClosingSetUpExchange : public SetUpExchange {
public:
    explicit ClosingSetUpExchange(std::string what) : lines_(std::move(what)) {}

    // Runs work for the unit of row with each of its reply waits bounded;
    // false (its connection then passed over) when the unit was not waited
    // for or did not answer.
    bool Work(int16_t row, const std::function<void()>& work) {
        if (EndIsRequested() || !Waits(row)) return false;
        const int16_t slot = SlotOf(row);
        const SilenceBound silence(kClosingCommandMs, [this](int16_t s) { return lines_.Said(s, kSilent); });
        if (RunHeld(lines_.What(), 0, std::string(), "", work)) return true;
        passed_.insert(slot);
        WaitedInVain(slot);
        return false;
    }
    void Resync(int16_t row, int16_t slot) override {
        Work(row, [slot] { ResyncSocket(slot); });
    }
    void Exchange(int16_t row, std::string& text, int16_t slot) override {
        if (Waits(row)) {
            Work(row, [&text, slot] {
                if (SendSetUpCommand(text, slot)) TakeSetUpReply(text, slot);
            });
            return;
        }
        if (EndIsRequested() || !Reachable(row)) return;
        const std::string trimmed = rt::Trim(text);
        SendUnawaited(trimmed.substr(0, trimmed.find(' ')), slot, [&text, slot] { SendSetUpCommand(text, slot); });
    }
    bool PassedOver(int16_t row) const { return passed_.count(SlotOf(row)) > 0; }

private:
    // Whether the replies of the unit of row are waited for; a connection
    // found not to be is passed over from then on, and said.
    bool Waits(int16_t row) {
        const int16_t slot = SlotOf(row);
        if (passed_.count(slot) > 0) return false;
        // Silent before this closing: nothing is awaited of it here, and it
        // is said as such, not as a unit that did not answer now.
        if (!NotToBeWaitedFor(slot)) return true;
        lines_.NotWaitedFor(slot, "; sent without waiting for replies");
        passed_.insert(slot);
        return false;
    }

    ClosingLines lines_;
    std::set<int16_t> passed_;
};

}  // namespace

bool RunClosingWork(const std::string& what, int16_t slot, uint32_t ms, const std::function<void()>& work) {
    // The units are set up for a next function: a program that is ending
    // has none.
    if (EndIsRequested()) return false;
    return RunHeld(what, ms, FateLine(what, slot, kSilent), "closing work time-out", work);
}

bool ClosingResyncAll(const std::string& what) {
    ClosingLines lines(what);
    bool answered = true;
    for (int row = 1; row <= LastDeviceRow(); ++row) {
        const auto& device = SystemSetup.DeviceTable[static_cast<std::size_t>(row)];
        if (!ScanningUnit(device[kDevType])) continue;
        const int16_t slot = device[kDevSlot];
        if (EndIsRequested()) return false;
        if (NotToBeWaitedFor(slot)) {
            // Its probe still goes out, its answer not waited for; said once,
            // as the set-up says it, so that a unit silent since long before
            // is not passed over without a word.
            lines.NotWaitedFor(slot, "; its probe was sent without waiting for the answer");
            std::string probe = ReadinessProbeText(device[kDevCrs]);
            SendUnawaited("LA4", slot, [&probe, slot] { SendSetUpCommand(probe, slot); });
            answered = false;
            continue;
        }
        const SilenceBound silence(kClosingCommandMs, [&lines](int16_t s) { return lines.Said(s, kSilent); });
        const bool done = RunClosingWork(what, slot, 0, [slot] { ResyncSocket(slot); });
        if (!done) WaitedInVain(slot);
        answered = done && answered;
    }
    return answered;
}

bool ClosingSetUp(const std::string& what, bool rediscover) {
    // The units are set up for a next function: a program that is ending
    // has none.
    if (EndIsRequested()) return false;
    const int last = LastDeviceRow();
    ClosingSetUpExchange exchange(what);
    if (rediscover) {
        std::array<ScannerRow, kScannerTableRows + 1> had{};
        for (int d = 1; d <= kScannerTableRows; ++d) had[static_cast<std::size_t>(d)] = ScannersOf(static_cast<int16_t>(d));
        // The scanner table goes with the rest of the mirror.
        ClearPIT();
        for (int d = 1; d <= last; ++d) {
            const auto row = static_cast<int16_t>(d);
            // A unit passed over (not waited for, or silent during its
            // discovery) keeps the scanners it had, so that its set-up still
            // reaches them once it answers.
            if (Reachable(row) && !exchange.Work(row, [row] { DiscoverScanners(row); }) && d <= kScannerTableRows)
                SetScanners(row, had[static_cast<std::size_t>(d)]);
        }
    }
    for (int d = 1; d <= last && !EndIsRequested(); ++d) {
        const auto row = static_cast<int16_t>(d);
        if (!GetsDefaultSetUp(row) || !Reachable(row)) continue;
        try {
            DefaultInitsForDevice(row, exchange);
        } catch (const ProgramEndRequested&) {
            RequestEnd();
        } catch (const std::exception& e) {
            ConsolePrint(" " + what + " : " + e.what());
        }
    }
    ScanMirror.ScanTablesCleared = false;
    bool answered = true;
    for (int d = 1; d <= last; ++d) {
        const auto row = static_cast<int16_t>(d);
        if (Reachable(row) && exchange.PassedOver(row)) answered = false;
    }
    return answered;
}

namespace {

void LookWhetherStillRunning(QObject* context, const std::string& what, std::function<bool()> stillRunning,
                             uint32_t pressedAt) {
    constexpr int kLookMs = 100;
    QTimer::singleShot(kLookMs, context, [context, what, stillRunning = std::move(stillRunning), pressedAt] {
        if (!stillRunning()) return;
        // A unit at work on a command known to take long is not silent, and
        // will answer: the step is ended at once, and said for what it is
        // (its late reply is drained before a next command).
        if (UnitWorkingNow()) {
            ConsolePrint(" " + what + ": the step was ended while the unit was still working on it");
            return RequestWindowStop();
        }
        // The step may take as long as it likes while the unit answers: only a
        // wait that has had nothing from the unit for the bound, counted from
        // the press at the earliest, is a unit that has gone silent. A step
        // that is not waiting on a unit (it works on what came) is not.
        const uint32_t silentMs = std::min(UnitSilentMs(), sys::clock().tickCount() - pressedAt);
        if (silentMs < kClosingCommandMs) return LookWhetherStillRunning(context, what, stillRunning, pressedAt);
        ConsolePrint(WaitFateLine(what, kSilent));
        RequestWindowStop();
    });
}

}  // namespace

void EndWaitIfStillRunning(QObject* context, const std::string& what, std::function<bool()> stillRunning) {
    LookWhetherStillRunning(context, what, std::move(stillRunning), sys::clock().tickCount());
}

void ClosingDefaultUnitCommand(const std::string& text) {
    if (!Slots.BX_is_connected[1] && !SystemSetup.Gpib488Only) return;
    ClosingCommandOn(text, 1, [](std::string& cmd) { SendCmd(cmd); }, [] { GetResponse(); });
}

void ClosingDeviceCommand(const std::string& text, int16_t row) {
    if (row < 0 || row >= static_cast<int>(SystemSetup.DeviceTable.size())) return;
    const int16_t slot = SystemSetup.DeviceTable[static_cast<std::size_t>(row)][kDevSlot];
    if (slot < 0 || slot >= kSlotCount) return;
    if (!Slots.BX_is_connected[static_cast<std::size_t>(slot)] && !SystemSetup.Gpib488Only) return;
    ClosingCommandOn(
        text, slot, [row](std::string& cmd) { SendDeviceCmd(cmd, row); }, [row] { GetDeviceResponse(row); });
}

void StopUnitStream(int16_t slot) {
    if (slot < 0 || slot >= kSlotCount) return;
    if (!Slots.BX_is_connected[static_cast<std::size_t>(slot)] && !SystemSetup.Gpib488Only) return;
    if (slot == 1) return StopStream(1, [](std::string& cmd) { SendCmd(cmd); }, [] { GetResponse(); });
    StopStream(slot, [slot](std::string& cmd) { SendSocketCmd(cmd, slot); }, [slot] { GetSocketResponse(slot); });
}

void StopDefaultUnitStream() { StopUnitStream(1); }

void ClosingTildeAll(std::initializer_list<const char*> texts) {
    for (const char* text : texts) {
        for (int row = 1; row <= SystemSetup.DeviceCount && row <= kMaxDevices; ++row) {
            const auto& device = SystemSetup.DeviceTable[static_cast<std::size_t>(row)];
            if (!ScanningUnit(device[kDevType]) || device[kDevShared] == kSharedConnection) continue;
            const int16_t slot = device[kDevSlot];
            if (slot < 0 || slot >= kSlotCount || !Slots.BX_is_connected[static_cast<std::size_t>(slot)]) continue;
            bool sent = false;
            RunClosingCommand(
                text, slot, [text, slot, &sent] { sent = SendTildeText(text, slot); },
                [slot, &sent] {
                    std::string reply;
                    if (sent) AwaitTildeReply(reply, slot);
                });
        }
    }
}

}  // namespace trelwin
