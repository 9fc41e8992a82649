#include "trelwin/calibration/coef_readback.h"

#include "platform/runtime/numtext.h"
#include "trelwin/link/packets.h"
#include "trelwin/link/readiness.h"
#include "trelwin/link/replies.h"
#include "trelwin/link/routing.h"

namespace trelwin {

namespace {
constexpr int kScanner = 1;
constexpr int kPorts = 64;
constexpr int kSelector = -1;
}  // namespace

std::vector<std::string> ReadBackCommands(int16_t crs) {
    using rt::NumText;
    const std::string A = NumText(crs);
    const int first = kScanner * 100 + 1, last = kScanner * 100 + kPorts;
    return {
        "SD1 " + A + "  " + NumText(kSelector) + " 64 1;",
        "SD2 " + A + " 1   1 0 1 0 FREE SEQ  1 ;",
        "SD3 " + A + " 1 " + NumText(first) + " ;",
        "SD5 " + A + " 1   0  0 ;",
        "OP3 " + A + " -1 ;",
        "SD1 " + A + " ( " + NumText(kSelector) + NumText(kPorts) + " 1 ) ;",
        "SD2 " + A + " 1      1 0 1 0 FREE SEQ 1;",
        "SD3 " + A + " 1 " + NumText(last) + " ;",
        "SD5 " + A + " 1   0 " + NumText(kPorts + 1) + " ;",
        "OP3 " + A + " -1 ;",
        "SD1 " + A + " ( " + NumText(kScanner) + NumText(kPorts) + " 1 ) ;",
        "SD2 " + A + " 1   1 0 1 0 FREE SEQ 1;",
        "SD3 " + A + " 1 " + NumText(first) + "-" + NumText(last).substr(1) + " ;",
        "SD5 " + A + " 1 0 ;",
    };
}

void ReadScannerCoefficients(int16_t& crs) {
    const int16_t address = crs;
    const int16_t slot = SocketForCRS(crs);
    for (std::string cmd : ReadBackCommands(address)) {
        SendSocketCmd(cmd, slot);
        // A command that did not go out has no reply of its own.
        if (!Routing.TcpSent && !Routing.GpibSent) continue;
        GetSocketResponse(slot);
        DecodePacket();
    }
}

}  // namespace trelwin
