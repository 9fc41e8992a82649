// The production windows' scanner discovery: the OP5 port list of the unit at
// MasterCrs counted per scanner position, then each scanner's header record
// read for its serial number and pressure range.
#include "platform/runtime/numtext.h"
#include "platform/runtime/strings.h"
#include "platform/runtime/val.h"
#include "platform/runtime/integers.h"
#include "trelwin/link/packets.h"
#include "trelwin/link/replies.h"
#include "trelwin/link/reply_codes.h"
#include "trelwin/link/routing.h"
#include "trelwin/link/scan_mirror.h"
#include "trelwin/link/setup_file.h"
#include "trelwin/link/tilde.h"
#include "trelwin/link/wait.h"
#include "trelwin/production/production_window.h"
#include "trelwin/scanner_tests/final_test_tables.h"
#include "trelwin/link/line_end.h"

#include <cmath>

namespace trelwin {

namespace {

// How long the discovery waits for the unit's answer to OP5 or LA4.
constexpr uint32_t kAnswerWaitMs = 10000;

constexpr int kOp3Code = 133;  // the status byte of an OP3 reply

// The last command went out (a reply read after an unsent one is the one before).
bool Sent() { return Routing.TcpSent || Routing.GpibSent; }

// Reads replies until one with the reply code arrives (earlier replies still
// in transit are skipped); false when none came in time.
bool ReadUntil(std::string cmd, int code) {
    WaitDeadline bound(kAnswerWaitMs, "", "no answer from the unit", true);
    try {
        Exchange(cmd);
        while (static_cast<int>(Packets.Header[1]) != code) {
            GetResponse();
            DecodePacket();
        }
    } catch (const WaitTimedOut&) {
        return false;
    }
    return true;
}

// The serial number text of a header record: the six characters after "SER=".
int32_t SerialOf(const std::string& h) {
    const auto p = h.find("SER=");
    std::string text = "000000";
    if (p != std::string::npos) {
        std::string t = h.substr(p);
        if (auto z = t.find('\0'); z != std::string::npos) t.resize(z);
        if (auto d = t.find("DOM="); d != std::string::npos) t.resize(d);
        if (auto e = t.find("EOH="); e != std::string::npos) t.resize(e);
        text = rt::Trim(rt::Mid(t, 5, 6));
    }
    const double v = rt::Val(text);
    if (!(std::fabs(v) < 2147483647.0)) return 0;
    return rt::CLng(v);
}

// The unit's port list counted into each scanner position's ports.
void CountListedPorts() {
    const int values = rt::CInt(Packets.Header[5]);
    for (int i = 1; i <= values && i < static_cast<int>(Packets.PacketData.size()); ++i) {
        const int n = static_cast<int>(std::floor(Packets.PacketData[static_cast<size_t>(i)] / 100.0f));
        if (n < 0 || n > kScannerSlots) continue;  // no entry for such a position
        ++ScanMirror.ScannerTable[static_cast<size_t>(n)];
    }
}

// Scanner n's header read into the reply; the command that was refused ("" when
// the header came, with its serial number field).
std::string ReadScannerHeader(int16_t crs, int n) {
    const std::string c = rt::NumText(crs);
    // A refused set-up leaves the unit on the scanner read before: its
    // header would be taken for this one's.
    for (const std::string& cmd : {"SD1 " + c + "  " + rt::NumText(-n) + " 64 1;", "SD2 " + c + " 1   1 0 1 0 FREE SEQ  1 ;",
                                   "SD3 " + c + " 1 " + rt::NumText(n * 100 + 1) + " ;", "SD5 " + c + " 1   0  0 ;"}) {
        Exchange(cmd);
        if (!Sent() || static_cast<int>(Packets.Header[2]) == kTypeRefused) return cmd;
    }
    Exchange("OP3 " + c + " -1 ;");
    if (!Sent() || static_cast<int>(Packets.Header[1]) != kOp3Code || static_cast<int>(Packets.Header[2]) == kTypeRefused)
        return "OP3 " + c + " -1 ;";
    if (Replies.ResponseString.substr(0, 500).find("SER=") == std::string::npos) return "OP3 " + c + " -1 ; (no SER= field)";
    return {};
}

}  // namespace

void ProductionWindow::RunScannerDiscovery(bool interfaceUnit, float* firmware) {
    AppendText1(std::string(" Scanner Discovery ") + kCrLf);
    Yield();
    for (int n = 1; n <= 16; ++n) ScanMirror.ScannerTable[static_cast<size_t>(n)] = 0;
    FinalTest.ScannersSought = true;
    FinalTest.ScannersListed = false;
    bool tilde = false;
    if (interfaceUnit) {
        if (!ReadUntil("LA4 100 ;", 154)) {
            AppendText1(std::string(" Scanner Discovery: no answer from the unit ") + kCrLf);
            return;
        }
        if (static_cast<int>(Packets.Header[2]) == 128) return;
        const std::string& r = Packets.ResponseText;
        const auto at = r.find("version");
        const std::string digits = at == std::string::npos ? rt::Mid(r, 7, 8) : rt::Mid(r, static_cast<int64_t>(at) + 1 + 7, 8);
        const float version = static_cast<float>(rt::Val(digits));
        if (firmware) *firmware = version;
        tilde = version > 3.59f;
        if (tilde) {
            std::string reply;
            SendTildeAll("wdd1B", reply);
            Yield();
        }
        Yield();
    }
    const int16_t crs = SystemSetup.MasterCrs;
    if (!ReadUntil("OP5 " + rt::NumText(crs) + " 5;", 135)) {
        AppendText1(std::string(" Scanner Discovery: no answer from the unit ") + kCrLf);
        return;
    }
    if (static_cast<int>(Packets.Header[2]) == 128) return;
    FinalTest.ScannersListed = true;
    CountListedPorts();
    if (interfaceUnit) {
        SetText1(std::string(" Scanners detected at power on were:") + kCrLf);
        Yield();
    }
    int count = 0;
    for (int n = 1; n <= 8; ++n) {
        const int16_t ports = ScanMirror.ScannerTable[static_cast<size_t>(n)];
        if (ports <= 0) continue;
        ++count;
        AppendText1(" Scanner # " + rt::NumText(n) + "  " + rt::NumText(ports) + " Detected " + kCrLf);
        Yield();
    }
    if (count == 0) {
        AppendText1(std::string(interfaceUnit ? "** No Scanners Were Detected **" : "** No Scanners Detected **") + kCrLf);
        Yield();
    }
    if (interfaceUnit) {
        AppendText1(std::string(kCrLf) + " Reading JXT headers, get scanner s/n and pressure range" + kCrLf);
        Yield();
    }
    Yield();
    for (int n = 1; n <= 8; ++n) {
        const size_t k = static_cast<size_t>(n);
        FinalTest.ScannerSerialNo[k] = 0;
        FinalTest.ScannerPortCount[k] = 0;
        FinalTest.ScannerRange[k] = 0;
    }
    for (int n = 1; n <= 8; ++n) {
        const size_t k = static_cast<size_t>(n);
        if (ScanMirror.ScannerTable[k] <= 0) continue;
        FinalTest.ScannerPortCount[k] = ScanMirror.ScannerTable[k];
        const std::string refused = ReadScannerHeader(crs, n);
        const std::string h = Replies.ResponseString.substr(0, 500);
        if (!refused.empty()) {
            AppendText1(" Scanner # " + rt::NumText(n) + " : header not read (\"" + refused +
                        "\" refused) - no serial number or range " + kCrLf);
            Yield();
            continue;
        }
        const std::string bytes = rt::Mid(h, 32, 1) + rt::Mid(h, 31, 1) + rt::Mid(h, 30, 1) + rt::Mid(h, 29, 1);
        FinalTest.ScannerRange[k] = StrToSingle(bytes);
        FinalTest.ScannerSerialNo[k] = SerialOf(h);
    }
    if (interfaceUnit) {
        if (tilde) {
            std::string reply;
            SendTildeAll("wdd1A", reply);
            Yield();
        }
        AppendText1(std::string(" Reading JXT headers - finished ") + kCrLf);
        Yield();
    }
}

}  // namespace trelwin
