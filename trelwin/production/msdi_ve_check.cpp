// The interface unit's excitation voltage check: the unit is set up with its
// own scan definition, scan list and thermal update (after the coefficient
// upload, once per activation), then each connector's excitation voltage and
// the ZERO reading are judged against the window's limits.
#include "trelwin/production/msdiT.h"
#include "trelwin/production/reply_loop.h"
#include "trelwin/production/value_texts.h"

#include "platform/runtime/format.h"
#include "platform/runtime/numtext.h"
#include "platform/runtime/strings.h"
#include "trelwin/link/setup_file.h"
#include "trelwin/link/packets.h"
#include "trelwin/link/replies.h"
#include "trelwin/link/routing.h"
#include "trelwin/link/scan_mirror.h"
#include "trelwin/scanner_tests/final_test_tables.h"
#include "trelwin/link/line_end.h"

#include <QLineEdit>

#include <array>
#include <cmath>

namespace trelwin {

namespace {

std::string Trimmed(int64_t v) { return rt::Trim(rt::NumText(v)); }

// Sends one set-up command and tells whether its reply is the expected one.
bool Exchange(std::string cmd, int expected) {
    SendCmd(cmd);
    GetResponse();
    DecodePacket();
    return static_cast<int>(Packets.Header[1]) == expected && static_cast<int>(Packets.Header[2]) == 4;
}

}  // namespace

void msdiT::Ve_check_Click() {
    BeginCheck("Ve_check_results", " Excitation Voltage Check ", true, ExistingRecordPath());
    Disable_Test_Buttons();
    SetResultColour("Ve_check_results", kRunningColour);
    if (CoeffsUploaded == 0) {
        SetText1(std::string(kCrLf) + " Excitation Voltage Test -- uploading coeffs " + kCrLf + kCrLf);
        Yield();
        const bool ok = Exchange("SD5 " + rt::NumText(SystemSetup.MasterCrs) + " 0  0 ", 15);
        SetText1(std::string(kCrLf) + (ok ? " coeff upload complete " : " coeff upload ***** error ***** ") + kCrLf + kCrLf);
        Yield(2);
        CoeffsUploaded = 1;
    }
    std::array<float, 9> ve{};
    float zero = 99.99f;
    bool gotData = false;
    SetText1(std::string(kCrLf) + " Excitation Voltage Test now running " + kCrLf + kCrLf);
    Yield();
    bool passed = true;
    SetResultColour("Ve_check_results", kRunningColour);
    Yield();
    auto inLimits = [this](float v) { return v >= VeLowLimit && v <= VeHighLimit; };  // false for NaN too
    auto zeroInSpec = [this](float z) { return std::fabs(z) <= ZeroTolerance; };

    // The PFIU box is operator text: only the address it names goes into the command.
    const int32_t pfiu = PfiuAddress(pfiu_->text().toLatin1().toStdString());
    bool completed = false;
    if (pfiu <= 0) {
        passed = false;
        AppendText1(" PFIU CRS is not a unit address " + std::string(kCrLf));
        Yield();
    } else {
        const bool sd2 = Exchange("SD2 " + Trimmed(pfiu) + " 1   64 0  2 500 free pam 3;", 12);
        AppendText1(std::string(sd2 ? " SD2 complete " : " SD2 ***** error ***** ") + kCrLf);
        Yield(2);
        std::string list = "SD3 " + rt::NumText(SystemSetup.MasterCrs) + " 1 ";
        for (int c = 1; c <= 8; ++c)
            if (ConnectorPorts(c) > 0) list += Trimmed(c * 100 + 1) + "-" + Trimmed(c * 100 + ConnectorPorts(c)) + "  ";
        const bool sd3 = Exchange(list + "  ;", 13);
        AppendText1(std::string(sd3 ? " SD3 complete " : " SD3 ***** error ***** ") + kCrLf);
        Yield(2);
        const bool sd5 = Exchange("SD5 " + rt::NumText(SystemSetup.MasterCrs) + " -1 0 ", 15);
        AppendText1(std::string(sd5 ? " SD5 complete " : " SD5 ***** error ***** ") + kCrLf);
        Yield(2);

        hpqDebug_->setText("AD2 1; -- ");
        Yield();
        hpqDebug_->setText("");
        Yield();
        int32_t dataPackets = 0;
        std::string trace;
        completed = RunReplyLoop(
            "AD2 1;", 13,
            [&] {
                int k = 0;
                for (int c = 1; c <= 8; ++c) {
                    if (ConnectorPorts(c) <= 0) continue;
                    ++k;
                    const float v = Packets.PacketData[static_cast<size_t>(k)];
                    ve[static_cast<size_t>(c)] = v;
                    const bool ok = inLimits(v);
                    if (!ok) passed = false;
                    AppendText1(" connector " + rt::Format(static_cast<double>(c), " ###0 ") + " has Ve = " +
                                rt::Format(v, " ######0.0000") + (ok ? "        " : "  ******") + kCrLf);
                    Yield();
                }
                const int n = static_cast<int>(Packets.Header[8]);
                zero = n >= 1 && n < kPacketDataSize ? Packets.PacketData[static_cast<size_t>(n)] : 99.99f;
                // A packet without a value for each connector does not measure them all.
                if (n < k + 1 || Packets.ValueCount < n) passed = false;
                gotData = gotData || k > 0;
                AppendText1(" ZERO " + rt::Format(zero, " ######0.0000") + kCrLf);
                Yield();
                AppendText1(std::string(kCrLf) + kCrLf);
                Yield(2);
                if (!zeroInSpec(zero)) {
                    passed = false;
                    AppendText1(" ZERO OUT OF SPEC *****************" + std::string(kCrLf));
                }
            },
            [this] { Yield(); },
            [&] {
                const auto rc = static_cast<int16_t>(Packets.Header[1]);
                const auto type = static_cast<int16_t>(Packets.Header[2]);
                trace += "rc = " + rt::NumText(rc) + " rt = " + rt::NumText(type) + " crs = " + rt::NumText(Packets.Header[9]) + kCrLf;
                if (rc == 250) {
                    ++dataPackets;
                    trace += "Data Packet Count = " + rt::NumText(dataPackets);
                }
                hpqDebug_->setText(QString::fromLatin1(trace.c_str()));
                Yield();
            });
        if (!completed) AppendText1(" No completion reply from the unit " + std::string(kCrLf));
        else if (!gotData) AppendText1(" No excitation data received " + std::string(kCrLf));
    }
    if (!completed || !gotData) passed = false;
    Yield();
    if (recordFileNumber_ == 0) Open_Record_File();
    if (Recording()) {
        RecordVerdict(" Excitation Voltage Check " + rt::DateText() + "   " + rt::TimeText(), passed);
        for (int c = 1; c <= 8; ++c) {
            if (ConnectorPorts(c) <= 0) continue;
            const float v = ve[static_cast<size_t>(c)];
            const bool ok = inLimits(v);
            if (!ok) passed = false;
            Record("     Connector " + rt::NumText(c) + "has scanner s/n " + SerialText(FinalTest.ScannerSerialNo[static_cast<size_t>(c)]) +
                   "  with Ve = " + rt::Format(v, " ##.#### ") + (ok ? "        " : "  ******"));
        }
        const bool zeroOk = zeroInSpec(zero);
        if (!zeroOk) passed = false;
        Record("  ZERO VALUE = " + rt::Format(zero, " ######0.0000") +
               (zeroOk ? "  IN SPEC " : " ************** OUT OF SPEC ************ "));
        Record("");
        Record(passed ? " EZ Check PASSED " : " EX Check FAILED ************** ");
        Record("");
        Yield();
    }
    SetResultColour("Ve_check_results", passed ? kPassedColour : kFailedColour);
    Yield(2);
    AppendText1(std::string(" Excitation Voltage Test finished ") + kCrLf + kCrLf);
    Yield();
    EndCheck();
    Close_Record_File();
    Enable_Test_Buttons();
}

}  // namespace trelwin
