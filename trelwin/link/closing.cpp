#include "trelwin/link/closing.h"

#include "platform/runtime/error.h"
#include "platform/runtime/numtext.h"
#include "trelwin/link/console_sink.h"
#include "trelwin/link/link_settings.h"
#include "trelwin/link/replies.h"
#include "trelwin/link/routing.h"
#include "trelwin/link/setup_file.h"
#include "trelwin/link/slots.h"
#include "trelwin/link/tilde.h"
#include "trelwin/link/wait.h"

namespace trelwin {

namespace {

constexpr uint8_t kAd0Reply = 100;

bool ScanningUnit(int16_t type) {
    return type == kDeviceOstrel || type == kDevice5206Sp || type == kDevicePelliomSp || type == kDeviceGwn;
}

}  // namespace

void RunClosingCommand(const std::string& what, const std::function<void()>& command) {
    const HoldWaitRequests hold;
    try {
        const WaitDeadline bound(kClosingCommandMs,
                                 " No answer to " + what + " within" + rt::NumText(kClosingCommandMs) + " ms",
                                 "closing command time-out", true);
        command();
    } catch (const ProgramEndRequested&) {
        RequestEnd();
    } catch (const FunctionAborted&) {
        // Reported where it happened; the next command still goes out.
    } catch (const rt::RuntimeError& e) {
        ConsolePrint(" " + what + " : error " + rt::NumText(e.number()) + " " + e.what());
    } catch (const std::exception& e) {
        ConsolePrint(" " + what + " : " + e.what());
    }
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

void StopUnitStream(int16_t slot) {
    if (slot < 0 || slot >= kSlotCount) return;
    if (!Slots.BX_is_connected[static_cast<std::size_t>(slot)] && !SystemSetup.Gpib488Only) return;
    RunClosingCommand("AD0", [slot] {
        std::string cmd = "AD0 ;";
        {
            // What the stream still sends is the run's, in order before the
            // stop's reply: not stale bytes to drop mid-packet.
            const KeepWaitingReplies keep;
            if (slot == 1) SendCmd(cmd);
            else SendSocketCmd(cmd, slot);
        }
        if (!Routing.TcpSent && !Routing.GpibSent) return;
        do {
            if (slot == 1) GetResponse();
            else GetSocketResponse(slot);
        } while (Replies.PacketBuffer[0] != kAd0Reply);
    });
}

void StopDefaultUnitStream() { StopUnitStream(1); }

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
