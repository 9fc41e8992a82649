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
#include <functional>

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

// The unit's scan definition for the PFIU, the scan list of its connectors
// and the thermal update, each reply told in Text1.
void SetUpVeScan(msdiT& w, int32_t pfiu, const std::function<void(int)>& yield) {
    const bool sd2 = Exchange("SD2 " + Trimmed(pfiu) + " 1   64 0  2 500 free pam 3;", 12);
    w.AppendText1(std::string(sd2 ? " SD2 complete " : " SD2 ***** error ***** ") + kCrLf);
    yield(2);
    const bool sd3 = Exchange("SD3 " + rt::NumText(SystemSetup.MasterCrs) + " 1 " + ConnectorPortRanges() + "  ;", 13);
    w.AppendText1(std::string(sd3 ? " SD3 complete " : " SD3 ***** error ***** ") + kCrLf);
    yield(2);
    const bool sd5 = Exchange("SD5 " + rt::NumText(SystemSetup.MasterCrs) + " -1 0 ", 15);
    w.AppendText1(std::string(sd5 ? " SD5 complete " : " SD5 ***** error ***** ") + kCrLf);
    yield(2);
}

bool VeInLimits(const msdiT& w, float v) { return v >= w.VeLowLimit && v <= w.VeHighLimit; }  // false for NaN too
bool ZeroInSpec(const msdiT& w, float z) { return std::fabs(z) <= w.ZeroTolerance; }

// What the check read: each connector's excitation voltage and the ZERO value.
struct VeReadings {
    std::array<float, 9> ve{};
    float zero = 99.99f;
    bool gotData = false;
};

// A data packet's voltages and ZERO value, each told in Text1; false when
// one is out of its limits or the packet does not measure them all.
bool TakeVePacket(msdiT& w, VeReadings& r, const std::function<void(int)>& yield) {
    bool passed = true;
    int k = 0;
    for (int c = 1; c <= 8; ++c) {
        if (ConnectorPorts(c) <= 0) continue;
        ++k;
        const float v = Packets.PacketData[static_cast<size_t>(k)];
        r.ve[static_cast<size_t>(c)] = v;
        const bool ok = VeInLimits(w, v);
        if (!ok) passed = false;
        w.AppendText1(" connector " + rt::Format(static_cast<double>(c), " ###0 ") + " has Ve = " + rt::Format(v, " ######0.0000") +
                      (ok ? "        " : "  ******") + kCrLf);
        yield(1);
    }
    const int n = static_cast<int>(Packets.Header[8]);
    r.zero = n >= 1 && n < kPacketDataSize ? Packets.PacketData[static_cast<size_t>(n)] : 99.99f;
    // A packet without a value for each connector does not measure them all.
    if (n < k + 1 || Packets.ValueCount < n) passed = false;
    r.gotData = r.gotData || k > 0;
    w.AppendText1(" ZERO " + rt::Format(r.zero, " ######0.0000") + kCrLf);
    yield(1);
    w.AppendText1(std::string(kCrLf) + kCrLf);
    yield(2);
    if (!ZeroInSpec(w, r.zero)) {
        passed = false;
        w.AppendText1(" ZERO OUT OF SPEC *****************" + std::string(kCrLf));
    }
    return passed;
}

// The AD2 1 pass, every reply traced in the debug box; false when no
// completion reply came.
bool ReadExcitation(msdiT& w, VeReadings& r, bool& passed, const std::function<void(int)>& yield) {
    w.hpq_debug()->setText("AD2 1; -- ");
    yield(1);
    w.hpq_debug()->setText("");
    yield(1);
    int32_t dataPackets = 0;
    std::string trace;
    return RunReplyLoop(
        "AD2 1;", 13,
        [&] {
            if (!TakeVePacket(w, r, yield)) passed = false;
        },
        [&yield] { yield(1); },
        [&] {
            const auto rc = static_cast<int16_t>(Packets.Header[1]);
            const auto type = static_cast<int16_t>(Packets.Header[2]);
            trace += "rc = " + rt::NumText(rc) + " rt = " + rt::NumText(type) + " crs = " + rt::NumText(Packets.Header[9]) + kCrLf;
            if (rc == 250) {
                ++dataPackets;
                trace += "Data Packet Count = " + rt::NumText(dataPackets);
            }
            w.hpq_debug()->setText(QString::fromLatin1(trace.c_str()));
            yield(1);
        });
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
    VeReadings r;
    SetText1(std::string(kCrLf) + " Excitation Voltage Test now running " + kCrLf + kCrLf);
    Yield();
    bool passed = true;
    SetResultColour("Ve_check_results", kRunningColour);
    Yield();
    const std::function<void(int)> yield = [this](int times) { Yield(times); };

    // The PFIU box is operator text: only the address it names goes into the command.
    const int32_t pfiu = PfiuAddress(pfiu_->text().toLatin1().toStdString());
    bool completed = false;
    if (pfiu <= 0) {
        passed = false;
        AppendText1(" PFIU CRS is not a unit address " + std::string(kCrLf));
        Yield();
    } else {
        SetUpVeScan(*this, pfiu, yield);
        completed = ReadExcitation(*this, r, passed, yield);
        if (!completed) AppendText1(" No completion reply from the unit " + std::string(kCrLf));
        else if (!r.gotData) AppendText1(" No excitation data received " + std::string(kCrLf));
    }
    if (!completed || !r.gotData) passed = false;
    Yield();
    if (recordFileNumber_ == 0) Open_Record_File();
    if (Recording()) {
        RecordVerdict(" Excitation Voltage Check " + rt::DateText() + "   " + rt::TimeText(), passed);
        for (int c = 1; c <= 8; ++c) {
            if (ConnectorPorts(c) <= 0) continue;
            const float v = r.ve[static_cast<size_t>(c)];
            const bool ok = VeInLimits(*this, v);
            if (!ok) passed = false;
            Record("     Connector " + rt::NumText(c) + "has scanner s/n " + SerialText(FinalTest.ScannerSerialNo[static_cast<size_t>(c)]) +
                   "  with Ve = " + rt::Format(v, " ##.#### ") + (ok ? "        " : "  ******"));
        }
        const bool zeroOk = ZeroInSpec(*this, r.zero);
        if (!zeroOk) passed = false;
        Record("  ZERO VALUE = " + rt::Format(r.zero, " ######0.0000") +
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
