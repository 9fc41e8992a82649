#include "trelwin/link/closing.h"

#include "platform/runtime/error.h"
#include "platform/runtime/numtext.h"
#include "platform/runtime/strings.h"
#include "platform/system/clock.h"
#include "trelwin/link/console_sink.h"
#include "trelwin/link/link_settings.h"
#include "trelwin/link/readiness.h"
#include "trelwin/link/replies.h"
#include "trelwin/link/routing.h"
#include "trelwin/link/scan_mirror.h"
#include "trelwin/link/scanner_discovery.h"
#include "trelwin/link/setup_file.h"
#include "trelwin/link/slots.h"
#include "trelwin/link/tilde.h"
#include "trelwin/link/wait.h"

#include <QTimer>

#include <algorithm>

namespace trelwin {

namespace {

constexpr uint8_t kAd0Reply = 100;
// Where the keys of the device rows begin among a ClosingScope's units.
constexpr int kRowKeys = 1000;

bool ScanningUnit(int16_t type) {
    return type == kDeviceOstrel || type == kDevice5206Sp || type == kDevicePelliomSp || type == kDeviceGwn;
}

// The units of the outermost ClosingScope open now; none without one.
ClosingScope* g_outermost = nullptr;

// Runs fn with the requests made before it held back and the given deadline;
// whatever ends it is reported (the deadline by its own line) and kept from
// the caller. False when fn did not run to its end.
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

// One command of a procedure's end within ms milliseconds; true when it ran
// to its end.
bool RunBounded(const std::string& what, uint32_t ms, const std::function<void()>& command) {
    return RunHeld(what, ms, " No answer to " + what + " within" + rt::NumText(ms) + " ms",
                   "closing command time-out", command);
}

// Stops a stream: "AD0 ;" sent, then the replies up to its own.
void StopStream(int16_t slot, const std::function<void(std::string&)>& send, const std::function<void()>& read) {
    RunClosingCommand(
        "AD0", slot,
        [&send] {
            std::string cmd = "AD0 ;";
            // What the stream still sends is the run's, in order before the
            // stop's reply: not stale bytes to drop mid-packet.
            const KeepWaitingReplies keep;
            send(cmd);
        },
        [&read] {
            if (!Routing.TcpSent && !Routing.GpibSent) return;
            do read();
            while (Replies.PacketBuffer[0] != kAd0Reply);
        });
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

ClosingScope::ClosingScope() {
    if (!g_outermost) g_outermost = this;
}

ClosingScope::~ClosingScope() {
    if (g_outermost == this) g_outermost = nullptr;
}

uint32_t ClosingScope::LeftOf(int key) {
    if (!g_outermost) return kClosingCommandMs;
    const Units& u = g_outermost->own_;
    if (u.silent.count(key) > 0) return 0;
    const auto spent = u.spentMs.find(key);
    return spent == u.spentMs.end() ? kClosingCommandMs : kClosingCommandMs - std::min(spent->second, kClosingCommandMs);
}

void ClosingScope::SpentOn(int key, uint32_t ms, bool answered) {
    if (!g_outermost) return;
    Units& u = g_outermost->own_;
    uint32_t& spent = u.spentMs[key];
    spent = std::min(kClosingCommandMs, spent + std::min(ms, kClosingCommandMs));
    if (!answered || spent >= kClosingCommandMs) u.silent.insert(key);
}

uint32_t ClosingScope::LeftMs(int16_t slot) { return LeftOf(slot); }
void ClosingScope::Spent(int16_t slot, uint32_t ms, bool answered) { SpentOn(slot, ms, answered); }
// The rows have keys of their own, apart from the slots'.
uint32_t ClosingScope::UnitLeftMs(int16_t row) { return LeftOf(kRowKeys + row); }
void ClosingScope::UnitSpent(int16_t row, uint32_t ms, bool answered) { SpentOn(kRowKeys + row, ms, answered); }

void RunClosingCommand(const std::string& what, int16_t slot, const std::function<void()>& send,
                       const std::function<void()>& await) {
    const ClosingScope scope;
    const uint32_t left = ClosingScope::LeftMs(slot);
    if (left == 0) {
        // It did not answer before: its reply is not waited for again.
        RunBounded(what, kClosingCommandMs, send);
        return;
    }
    const uint32_t start = sys::clock().tickCount();
    const bool answered = RunBounded(what, left, [&send, &await] {
        send();
        await();
    });
    ClosingScope::Spent(slot, sys::clock().tickCount() - start, answered);
}

bool RunClosingWork(const std::string& what, uint32_t ms, const std::function<void()>& work) {
    // The units are set up for a next function: a program that is ending
    // has none.
    if (EndIsRequested()) return false;
    return RunHeld(what, ms, " " + what + ": the unit did not answer", "closing work time-out", work);
}

namespace {

std::string UnitNamed(int16_t row) {
    return " (unit" + rt::NumText(SystemSetup.DeviceTable[static_cast<std::size_t>(row)][kDevCrs]) + ")";
}

// Runs bounded(ms) with what the ClosingScope in force has left for the unit
// of a device row, and books what it took; false, the unit then taken as one
// that has not answered, when it did not run to its end. A unit that has not
// answered before is not waited for: false at once.
bool WithinUnitsShare(int16_t row, const std::function<bool(uint32_t)>& bounded) {
    const uint32_t left = ClosingScope::UnitLeftMs(row);
    if (left == 0) return false;
    const uint32_t start = sys::clock().tickCount();
    const bool done = bounded(left);
    ClosingScope::UnitSpent(row, sys::clock().tickCount() - start, done);
    return done;
}

// Closing work for the unit of a device row within its share of the scope.
bool UnitClosingWork(const std::string& what, int16_t row, const std::function<void()>& work) {
    if (EndIsRequested()) return false;
    return WithinUnitsShare(row, [&](uint32_t left) {
        return RunHeld(what, left, " " + what + ": the unit did not answer" + UnitNamed(row), "closing work time-out",
                       work);
    });
}

// The connection of the unit of a device row is there to send on.
bool Reachable(int16_t row) {
    const int16_t slot = SystemSetup.DeviceTable[static_cast<std::size_t>(row)][kDevSlot];
    if (slot < 0 || slot >= kSlotCount) return false;
    return Slots.BX_is_connected[static_cast<std::size_t>(slot)] || SystemSetup.Gpib488Only;
}

// The default set-up's exchanges of a closing: each unit's within what the
// scope has left for it; a unit that has not answered is not resynchronised
// and is sent the rest without its replies being waited for.
class ClosingSetUpExchange : public SetUpExchange {
public:
    explicit ClosingSetUpExchange(std::string what) : what_(std::move(what)) {}
    void Resync(int16_t row, int16_t slot) override {
        UnitClosingWork(what_, row, [slot] { ResyncSocket(slot); });
    }
    void Exchange(int16_t row, std::string& text, int16_t slot) override {
        if (ClosingScope::UnitLeftMs(row) > 0) {
            UnitClosingWork(what_, row, [&text, slot] {
                if (SendSetUpCommand(text, slot)) TakeSetUpReply(text, slot);
            });
            return;
        }
        if (EndIsRequested() || !Reachable(row)) return;
        const std::string trimmed = rt::Trim(text);
        RunBounded(trimmed.substr(0, trimmed.find(' ')), kClosingCommandMs, [&text, slot] {
            SendSetUpCommand(text, slot);
        });
    }

private:
    std::string what_;
};

}  // namespace

bool ClosingResyncAll(const std::string& what) {
    bool answered = true;
    for (int row = 1; row <= SystemSetup.DeviceCount && row <= kMaxDevices; ++row) {
        const auto& device = SystemSetup.DeviceTable[static_cast<std::size_t>(row)];
        if (!ScanningUnit(device[kDevType])) continue;
        const int16_t slot = device[kDevSlot];
        const bool done = WithinUnitsShare(static_cast<int16_t>(row), [&what, slot](uint32_t left) {
            return RunClosingWork(what, left, [slot] { ResyncSocket(slot); });
        });
        answered = done && answered;
    }
    return answered;
}

bool ClosingSetUp(const std::string& what, bool rediscover) {
    // The units are set up for a next function: a program that is ending
    // has none.
    if (EndIsRequested()) return false;
    const ClosingScope scope;
    const int last = std::min<int>(SystemSetup.DeviceCount, kMaxDevices);
    if (rediscover) {
        ClearPIT();
        ClearScannerTable();
        for (int d = 1; d <= last; ++d) {
            const auto row = static_cast<int16_t>(d);
            if (Reachable(row)) UnitClosingWork(what, row, [row] { DiscoverScanners(row); });
        }
    }
    ClosingSetUpExchange exchange(what);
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
        if (Reachable(row) && ClosingScope::UnitLeftMs(row) == 0) answered = false;
    }
    return answered;
}

namespace {

void LookWhetherStillRunning(QObject* context, const std::string& what, std::function<bool()> stillRunning,
                             uint32_t pressedAt) {
    constexpr int kLookMs = 100;
    QTimer::singleShot(kLookMs, context, [context, what, stillRunning = std::move(stillRunning), pressedAt] {
        if (!stillRunning()) return;
        // The step may take as long as it likes while the unit answers: only a
        // wait that has had nothing from the unit for the bound, counted from
        // the press at the earliest, is a unit that has gone silent. A step
        // that is not waiting on a unit (it works on what came) is not.
        const uint32_t silentMs = std::min(UnitSilentMs(), sys::clock().tickCount() - pressedAt);
        if (silentMs < kClosingCommandMs) return LookWhetherStillRunning(context, what, stillRunning, pressedAt);
        ConsolePrint(" " + what + ": the unit did not answer");
        RequestWindowStop();
    });
}

}  // namespace

void EndWaitIfStillRunning(QObject* context, const std::string& what, std::function<bool()> stillRunning) {
    LookWhetherStillRunning(context, what, std::move(stillRunning), sys::clock().tickCount());
}

OnEarlyEnd::OnEarlyEnd(std::function<void()> closing)
    : closing_(std::move(closing)), exceptions_(std::uncaught_exceptions()) {}

OnEarlyEnd::~OnEarlyEnd() {
    if (std::uncaught_exceptions() <= exceptions_ || !closing_) return;
    try {
        const ClosingScope scope;
        closing_();
    } catch (...) {
        // The early end that is under way is what the caller must see.
    }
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
