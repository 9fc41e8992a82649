#include "trelwin/link/unit_stop.h"

#include "trelwin/link/replies.h"
#include "trelwin/link/routing.h"
#include "trelwin/link/setup_file.h"
#include "trelwin/link/wait.h"

#include <string>

namespace trelwin {

void StopAllScanners() {
    for (int row = 1; row <= SystemSetup.DeviceCount && row <= kMaxDevices; ++row) {
        const auto& r = SystemSetup.DeviceTable[static_cast<std::size_t>(row)];
        const int16_t type = r[kDevType];
        if (type != kDeviceOstrel && type != kDevice5206Sp && type != kDevicePelliomSp && type != kDeviceUdp &&
            type != kDeviceGwn)
            continue;
        std::string cmd = "AD0 ";
        const int16_t slot = r[kDevSlot];
        // A unit whose slot is not connected has nothing to stop; the others
        // are still stopped.
        try {
            SendSocketCmd(cmd, slot);
        } catch (const FunctionAborted&) {
            continue;
        }
        GetSocketResponse(slot);
    }
}

}  // namespace trelwin
