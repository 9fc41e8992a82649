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

namespace trelwin {

namespace {

constexpr int kMaxPorts = 512;
// The averaged frames the check asks the unit for.
constexpr int kAvgFrames = 3;

}  // namespace

void msdiT::Avg_EU_Check_Click() {
    BeginCheck("Avg_EU_check_results", " Averaged Data, EU, Temperature & Pressure Values check ", true,
               ExistingRecordPath());
    Disable_Test_Buttons();
    SetText1(std::string(" Averaged Data with EU output check ") + kCrLf + kCrLf);
    Yield();
    SetResultColour("Avg_EU_check_results", kRunningColour);
    Yield();
    std::array<float, kMaxPorts + 1> tx{}, px{};
    int total = 0;
    for (int i = 1; i <= 8; ++i)
        if (ConnectorPorts(i) > 0) total += ConnectorPorts(i);
    // The PFIU box is operator text: only the address it names goes into a command.
    const int32_t pfiu = PfiuAddress(pfiu_->text().toLatin1().toStdString());
    bool passed = true;
    bool completed = false;
    bool gotTx = false, gotPx = false;
    int frames = 0;
    if (pfiu <= 0 || total > kMaxPorts) {
        passed = false;
        AppendText1(std::string(pfiu <= 0 ? " PFIU CRS is not a unit address " : " More ports than the check holds ") + kCrLf);
    } else {
        auto exchange = [this](std::string cmd) {
            SendCmd(cmd);
            GetResponse();
            DecodePacket();
            Yield();
        };
        const std::string address = rt::Trim(rt::NumText(pfiu));
        exchange("SD2 " + address + " 1 64 0" + rt::NumText(kAvgFrames) + " 0 FREE PAM 3;");
        std::string list = "SD3 " + rt::NumText(SystemSetup.MasterCrs) + " 1 ";
        for (int i = 1; i <= 8; ++i)
            if (ConnectorPorts(i) > 0)
                list += rt::Trim(rt::NumText(100 * i + 1)) + "-" + rt::Trim(rt::NumText(100 * i + ConnectorPorts(i))) + "  ";
        exchange(list + "  ;");
        exchange("SD5 " + address + " -1 0;");
        auto take = [](std::array<float, kMaxPorts + 1>& into) {
            // Values past the array or past what the packet carried are not taken.
            const int n = std::min({static_cast<int>(Packets.Header[8]), Packets.ValueCount, kMaxPorts});
            for (int q = 1; q <= n; ++q) into[static_cast<size_t>(q)] = Packets.PacketData[static_cast<size_t>(q)];
        };
        completed = RunReplyLoop(
            "AD2 1;", 11, [&] { take(tx); gotTx = true; }, [this] { Yield(); },
            [&] {
                if (static_cast<int16_t>(Packets.Header[1]) == 250 && static_cast<int>(Packets.Header[10]) == 10) {
                    take(px);
                    gotPx = true;
                    ++frames;
                }
            });
        if (!completed) AppendText1(" No completion reply from the unit " + std::string(kCrLf));
        else if (total > 0 && (!gotTx || !gotPx)) AppendText1(" No data received " + std::string(kCrLf));
        // The values of part of the frames asked for are not the unit's.
        else if (frames < kAvgFrames) AppendText1(FramesReceivedText(frames, kAvgFrames) + kCrLf);
    }
    if (!completed || total == 0 || !gotTx || !gotPx || frames < kAvgFrames) passed = false;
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
    int k = 0;
    for (int i = 1; i <= 8 && total <= kMaxPorts; ++i) {
        if (ConnectorPorts(i) <= 0) continue;
        Record("");
        Record("     Scanner " + rt::NumText(i) + " s/n " + SerialText(FinalTest.ScannerSerialNo[static_cast<size_t>(i)]));
        Record("");
        Record("Port          Indicated              Diff. from Base      Error Markers");
        Record("           Tx            Px          Tx        Px         Tx        Px ");
        Record("");
        float worstT = 0, worstP = 0;
        for (int j = 1; j <= ConnectorPorts(i); ++j) {
            ++k;
            const size_t e = static_cast<size_t>(k);
            const float dT = NomTx[e] - tx[e];
            const float dP = NomPx[e] - px[e];
            if (std::fabs(dT) > worstT) worstT = std::fabs(dT);
            if (std::fabs(dP) > worstP) worstP = std::fabs(dP);
            std::string port = rt::Format(static_cast<double>(j), "###");
            if (port.size() < 4) port.insert(0, 4 - port.size(), ' ');
            // Written so that a value that is not a number is marked too.
            const bool tOk = std::fabs(dT) <= TxTolerance;
            const bool pOk = std::fabs(dP) < PxTolerance;
            if (!tOk || !pOk) passed = false;
            Record(port + " " + DecimalField(tx[e], "#####.####", 8, 14) + DecimalField(px[e], "#####.####", 8, 14) +
                   DecimalField(dT, "####.##", 7, 10) + DecimalField(dP, "####.##", 7, 10) + "  " +
                   (tOk ? "          " : " TTTTTTTT ") + (pOk ? "          " : " ******** "));
        }
        Record("");
        Record(" Worst Tx Error = " + rt::Format(worstT, " ####.##"));
        Record(" Worst Px Error = " + rt::Format(worstP, " ####.##"));
        Record("");
    }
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
