#include "trelwin/link/closing.h"

#include "platform/runtime/error.h"
#include "platform/runtime/numtext.h"
#include "platform/system/clock.h"
#include "trelwin/link/console_sink.h"
#include "trelwin/link/link_settings.h"
#include "trelwin/link/readiness.h"
#include "trelwin/link/replies.h"
#include "trelwin/link/routing.h"
#include "trelwin/link/setup_file.h"
#include "trelwin/link/slots.h"
#include "trelwin/link/tilde.h"
#include "trelwin/link/wait.h"

#include <QTimer>

namespace trelwin {

namespace {

constexpr uint8_t kAd0Reply = 100;

bool ScanningUnit(int16_t type) {
    return type == kDeviceOstrel || type == kDevice5206Sp || type == kDevicePelliomSp || type == kDeviceGwn;
}

}  // namespace

namespace {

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

}  // namespace

void RunClosingCommand(const std::string& what, const std::function<void()>& command) {
    RunHeld(what, kClosingCommandMs, " No answer to " + what + " within" + rt::NumText(kClosingCommandMs) + " ms",
            "closing command time-out", command);
}

bool RunClosingWork(const std::string& what, uint32_t ms, const std::function<void()>& work) {
    // The units are set up for a next function: a program that is ending
    // has none.
    if (EndIsRequested()) return false;
    return RunHeld(what, ms, " " + what + ": the unit did not answer", "closing work time-out", work);
}

bool ClosingResyncAll(const std::string& what) {
    bool answered = true;
    for (int row = 1; row <= SystemSetup.DeviceCount && row <= kMaxDevices; ++row) {
        const auto& device = SystemSetup.DeviceTable[static_cast<std::size_t>(row)];
        if (!ScanningUnit(device[kDevType])) continue;
        const int16_t slot = device[kDevSlot];
        answered = RunClosingWork(what, kClosingCommandMs, [slot] { ResyncSocket(slot); }) && answered;
    }
    return answered;
}

namespace {

void LookWhetherStillRunning(QObject* context, const std::string& what, std::function<bool()> stillRunning,
                             uint32_t pressedAt) {
    constexpr int kLookMs = 100;
    QTimer::singleShot(kLookMs, context, [context, what, stillRunning = std::move(stillRunning), pressedAt] {
        if (!stillRunning()) return;
        if (sys::clock().tickCount() - pressedAt < kClosingCommandMs)
            return LookWhetherStillRunning(context, what, stillRunning, pressedAt);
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
        closing_();
    } catch (...) {
        // The early end that is under way is what the caller must see.
    }
}

void StopDefaultUnitStream() {
    if (!Slots.BX_is_connected[1] && !SystemSetup.Gpib488Only) return;
    RunClosingCommand("AD0", [] {
        std::string cmd = "AD0 ;";
        {
            // What the stream still sends is the run's, in order before the
            // stop's reply: not stale bytes to drop mid-packet.
            const KeepWaitingReplies keep;
            SendCmd(cmd);
        }
        if (!Routing.TcpSent && !Routing.GpibSent) return;
        do GetResponse();
        while (Replies.PacketBuffer[0] != kAd0Reply);
    });
}

void ClosingTildeAll(std::initializer_list<const char*> texts) {
    for (const char* text : texts) {
        for (int row = 1; row <= SystemSetup.DeviceCount && row <= kMaxDevices; ++row) {
            const auto& device = SystemSetup.DeviceTable[static_cast<std::size_t>(row)];
            if (!ScanningUnit(device[kDevType]) || device[kDevShared] == kSharedConnection) continue;
            const int16_t slot = device[kDevSlot];
            if (slot < 0 || slot >= kSlotCount || !Slots.BX_is_connected[static_cast<std::size_t>(slot)]) continue;
            RunClosingCommand(text, [text, slot] {
                std::string reply;
                SendTildeToSocket(text, reply, slot);
            });
        }
    }
}

}  // namespace trelwin
