// The interface unit's averaged data check: one averaged scan in engineering
// units of every port behind the PFIU, each port's temperature and pressure
// compared with the nominal values the connector check loaded.
#include "trelwin/production/msdiT.h"
#include "trelwin/production/reply_loop.h"
#include "trelwin/production/value_texts.h"

#include "platform/runtime/format.h"
#include "platform/runtime/numtext.h"
#include "platform/runtime/strings.h"
#include "trelwin/link/packets.h"
#include "trelwin/link/replies.h"
#include "trelwin/link/routing.h"
#include "trelwin/link/scan_mirror.h"
#include "trelwin/link/setup_file.h"
#include "trelwin/scanner_tests/final_test_tables.h"
#include "trelwin/link/line_end.h"

#include <QLineEdit>

#include <array>
#include <cmath>
#include <functional>

namespace trelwin {

namespace {

constexpr int kMaxPorts = 512;
// The averaged frames the check asks the unit for.
constexpr int kAvgFrames = 3;

using PortValues = std::array<float, kMaxPorts + 1>;

// The averaged temperatures and pressures of the pass, and what came.
struct AvgReadings {
    PortValues tx{}, px{};
    bool gotTx = false, gotPx = false;
    int frames = 0;
};

void TakePortValues(PortValues& into) {
    // Values past the array or past what the packet carried are not taken.
    const int n = std::min({static_cast<int>(Packets.Header[8]), Packets.ValueCount, kMaxPorts});
    for (int q = 1; q <= n; ++q) into[static_cast<size_t>(q)] = Packets.PacketData[static_cast<size_t>(q)];
}

// The unit set up to average for the PFIU at address, then the AD2 1 pass;
// false when no completion reply came.
bool ReadAveragedData(const std::string& address, AvgReadings& r, const std::function<void()>& yield) {
    auto exchange = [&yield](std::string cmd) {
        SendCmd(cmd);
        GetResponse();
        DecodePacket();
        yield();
    };
    exchange("SD2 " + address + " 1 64 0" + rt::NumText(kAvgFrames) + " 0 FREE PAM 3;");
    exchange("SD3 " + rt::NumText(SystemSetup.MasterCrs) + " 1 " + ConnectorPortRanges() + "  ;");
    exchange("SD5 " + address + " -1 0;");
    return RunReplyLoop(
        "AD2 1;", 11,
        [&r] {
            TakePortValues(r.tx);
            r.gotTx = true;
        },
        yield,
        [&r] {
            if (static_cast<int16_t>(Packets.Header[1]) == 250 && static_cast<int>(Packets.Header[10]) == 10) {
                TakePortValues(r.px);
                r.gotPx = true;
                ++r.frames;
            }
        });
}

// Each scanner's table of its ports against the nominal values; flagged when
// a port is out of a tolerance.
std::vector<std::string> AvgScannerTables(const msdiT& w, const AvgReadings& r, int total, bool& flagged) {
    std::vector<std::string> lines;
    int k = 0;
    for (int i = 1; i <= 8 && total <= kMaxPorts; ++i) {
        if (ConnectorPorts(i) <= 0) continue;
        lines.insert(lines.end(), {"", "     Scanner " + rt::NumText(i) + " s/n " + SerialText(FinalTest.ScannerSerialNo[static_cast<size_t>(i)]),
                                   "", "Port          Indicated              Diff. from Base      Error Markers",
                                   "           Tx            Px          Tx        Px         Tx        Px ", ""});
        float worstT = 0, worstP = 0;
        for (int j = 1; j <= ConnectorPorts(i); ++j) {
            ++k;
            const size_t e = static_cast<size_t>(k);
            const float dT = w.NomTx[e] - r.tx[e];
            const float dP = w.NomPx[e] - r.px[e];
            if (std::fabs(dT) > worstT) worstT = std::fabs(dT);
            if (std::fabs(dP) > worstP) worstP = std::fabs(dP);
            std::string port = rt::Format(static_cast<double>(j), "###");
            if (port.size() < 4) port.insert(0, 4 - port.size(), ' ');
            // Written so that a value that is not a number is marked too.
            const bool tOk = std::fabs(dT) <= w.TxTolerance;
            const bool pOk = std::fabs(dP) < w.PxTolerance;
            if (!tOk || !pOk) flagged = true;
            lines.push_back(port + " " + DecimalField(r.tx[e], "#####.####", 8, 14) + DecimalField(r.px[e], "#####.####", 8, 14) +
                            DecimalField(dT, "####.##", 7, 10) + DecimalField(dP, "####.##", 7, 10) + "  " +
                            (tOk ? "          " : " TTTTTTTT ") + (pOk ? "          " : " ******** "));
        }
        lines.insert(lines.end(), {"", " Worst Tx Error = " + rt::Format(worstT, " ####.##"),
                                   " Worst Px Error = " + rt::Format(worstP, " ####.##"), ""});
    }
    return lines;
}

}  // namespace

void msdiT::Avg_EU_Check_Click() {
    BeginCheck("Avg_EU_check_results", " Averaged Data, EU, Temperature & Pressure Values check ", true,
               ExistingRecordPath());
    Disable_Test_Buttons();
    SetText1(std::string(" Averaged Data with EU output check ") + kCrLf + kCrLf);
    Yield();
    SetResultColour("Avg_EU_check_results", kRunningColour);
    Yield();
    AvgReadings r;
    int total = 0;
    for (int i = 1; i <= 8; ++i)
        if (ConnectorPorts(i) > 0) total += ConnectorPorts(i);
    // The PFIU box is operator text: only the address it names goes into a command.
    const int32_t pfiu = PfiuAddress(pfiu_->text().toLatin1().toStdString());
    bool passed = true;
    bool completed = false;
    if (pfiu <= 0 || total > kMaxPorts) {
        passed = false;
        AppendText1(std::string(pfiu <= 0 ? " PFIU CRS is not a unit address " : " More ports than the check holds ") + kCrLf);
    } else {
        completed = ReadAveragedData(rt::Trim(rt::NumText(pfiu)), r, [this] { Yield(); });
        if (!completed) AppendText1(" No completion reply from the unit " + std::string(kCrLf));
        else if (total > 0 && (!r.gotTx || !r.gotPx)) AppendText1(" No data received " + std::string(kCrLf));
        // The values of part of the frames asked for are not the unit's.
        else if (r.frames < kAvgFrames) AppendText1(FramesReceivedText(r.frames, kAvgFrames) + kCrLf);
    }
    if (!completed || total == 0 || !r.gotTx || !r.gotPx || r.frames < kAvgFrames) passed = false;
    Yield();
    if (recordFileNumber_ == 0) Open_Record_File();
    if (Recording()) {
        Record(" Averaged Data, EU, Temperature & Pressure Values check ");
        Record(rt::DateText() + "   " + rt::TimeText());
        Record("");
        Record(" Temperature and Pressure Tolerances are: " + rt::Format(TxTolerance, " ###.## ") + "  " +
               rt::Format(PxTolerance, " ###.## "));
        Record("");
    }
    bool flagged = false;
    for (const std::string& line : AvgScannerTables(*this, r, total, flagged)) Record(line);
    if (flagged) passed = false;
    Record("");
    Yield();
    SetResultColour("Avg_EU_check_results", passed ? kPassedColour : kFailedColour);
    AppendText1(std::string(" Averaged Data with EU output check --- FINISHED ") + kCrLf + kCrLf);
    Yield(3);
    EndCheck();
    Close_Record_File();
    Enable_Test_Buttons();
}

}  // namespace trelwin
