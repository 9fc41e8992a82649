#include "trelwin/calibration/coef_readback.h"

#include "platform/runtime/numtext.h"
#include "trelwin/link/packets.h"
#include "trelwin/link/readiness.h"
#include "trelwin/link/replies.h"
#include "trelwin/link/routing.h"
#include "trelwin/link/wait.h"

namespace trelwin {

namespace {
constexpr int kScanner = 1;
constexpr int kPorts = 64;
constexpr int kSelector = -1;
// How long the unit takes to read a scanner's coefficients (about 45 s).
constexpr uint32_t kCoefficientReadMs = 45000;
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
    const std::vector<std::string> commands = ReadBackCommands(address);
    for (std::size_t i = 0; i < commands.size(); ++i) {
        std::string cmd = commands[i];
        SendSocketCmd(cmd, slot);
        // A command that did not go out has no reply of its own.
        if (!Routing.TcpSent && !Routing.GpibSent) continue;
        // The last one has the unit read its coefficients from the scanner
        // before it answers: a unit at work, not a silent one.
        const LongAcquisition reading(i + 1 == commands.size() ? kCoefficientReadMs : 0);
        GetSocketResponse(slot);
        DecodePacket();
    }
}

}  // namespace trelwin
