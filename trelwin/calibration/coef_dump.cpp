#include "trelwin/calibration/coef_dump.h"

#include "platform/runtime/error.h"
#include "platform/runtime/format.h"
#include "platform/runtime/integers.h"
#include "platform/runtime/numtext.h"
#include "platform/runtime/strings.h"
#include "platform/runtime/val.h"
#include "platform/system/clock.h"
#include "platform/system/events.h"
#include "platform/ui/ui.h"
#include "trelwin/calibration/coef_file.h"
#include "trelwin/calibration/scanner_records.h"
#include "trelwin/console/macro_host.h"
#include "trelwin/link/console_sink.h"
#include "trelwin/link/link_settings.h"
#include "trelwin/link/packets.h"
#include "trelwin/link/readiness.h"
#include "trelwin/link/replies.h"
#include "trelwin/link/routing.h"
#include "trelwin/link/scan_mirror.h"
#include "trelwin/link/scanner_discovery.h"
#include "trelwin/link/setup_file.h"
#include "trelwin/link/text_lines.h"
#include "trelwin/link/text_log.h"
#include "trelwin/link/utilities.h"
#include "trelwin/calibration/cal_packets.h"

#include <cmath>

namespace trelwin {

CoefDumpTables CoefDump;

namespace {

using cal::kTypeTable;

using rt::NumText;

constexpr float kNoValue = -99999.99999f;  // -100000 in single precision
constexpr int kPortStep = 16;               // the port-count search of the first set-up command
constexpr int kRetryLimit = 75;
constexpr int kRetryFallBack = 25;
constexpr uint32_t kReinitPauseMs = 1000;
constexpr std::size_t kHeaderTextChars = 500;
constexpr int kHeaderTries = 3;  // reads of a header without "SER=" before the scanner is given up

struct DumpArgs {
    int16_t A = 0;     // unit address (0 becomes 100)
    int16_t slot = 0;
    int16_t R = 0;     // scanner position read
    int16_t S = 0;     // scanner number the file addresses
};

DumpArgs ParseArgs(const std::string& line) {
    std::string s = rt::UCase(line), w;
    DumpArgs a;
    GetToken(s, w);  // the keyword
    GetToken(s, w);
    a.A = rt::CInt(rt::Val(w));
    a.slot = SocketForCRS(a.A);
    GetToken(s, w);
    a.R = rt::CInt(rt::Val(w));
    GetToken(s, w);
    a.S = w.empty() ? a.R : rt::CInt(rt::Val(w));
    return a;
}

// One command to the slot and its reply, read and decoded; with pause, one
// second stands between the two. A command that did not go out ends the
// dump: there is no reply to wait for, and judging an older one would loop.
void Exchange(std::string cmd, int16_t slot, bool pause) {
    SendSocketCmd(cmd, slot);
    if (!Routing.TcpSent && !Routing.GpibSent) throw FunctionAborted("coefficient dump: command not sent");
    if (pause) WaitSeconds(1);
    GetSocketResponse(slot);
    DecodePacket();
}

int Type() { return static_cast<int>(Packets.Header[2]); }

void SendUntil(const std::string& cmd, int16_t slot, int type, bool pause = false) {
    Packets.Header[2] = 0;
    while (Type() != type) Exchange(cmd, slot, pause);
}

void StatusAppend(const std::string& text) { Host().SetStatusText(Host().StatusText() + text); }

// Steps 1 to 6 of the header set-up; the raw header reply.
std::string ReadHeaderReply(const DumpArgs& a) {
    const std::string A = NumText(a.A);
    int p = kPortStep;
    Packets.Header[2] = 0;
    while (Type() != kTypeComplete) {
        Exchange("SD1 " + A + "  " + NumText(static_cast<int16_t>(-a.R)) + "  " + NumText(p) + " 1;", a.slot, false);
        if (Type() != kTypeComplete) p += kPortStep;
        // The store holds 660 ports; no scanner of more can be dumped.
        if (p > kCoefStorePorts) {
            ConsolePrint(" No scanner port count up to" + NumText(kCoefStorePorts) + " was accepted; dump ended. ");
            throw FunctionAborted("coefficient dump: no port count accepted");
        }
    }
    ConsoleAppend(" Mport = " + NumText(p) + "\r\n");
    sys::doEvents();
    sys::doEvents();
    SendUntil("SD2 " + A + " 1   1 0 1 0 FREE SEQ  1 ;", a.slot, kTypeComplete);
    SendUntil("SD3 " + A + " 1 " + NumText(rt::CInt(100.0 * a.R + 1)) + " ;", a.slot, kTypeComplete);
    SendUntil("SD5 " + A + " 1   0  0 ;", a.slot, kTypeComplete);
    SendUntil("OP3 " + A + " -1 ;", a.slot, kTypeTable);
    return Replies.ResponseString.substr(0, std::min<std::size_t>(kHeaderTextChars, static_cast<std::size_t>(std::max<int>(Replies.ResponseLength, 0))));
}

void ShowHeader(int16_t R, const ScannerHeader& h) {
    ConsoleReplace("JXT Coefficient Extraction and Display, from scanner #" + NumText(R) + "\r\n\r\n");
    ConsoleAppend("Model Number String  = " + h.ModelText + "\r\n");
    ConsoleAppend("Serial Number String = " + h.SerialText + "\r\n");
    ConsoleAppend("Serial Number        = " + h.SerialNumber + "\r\n");
    ConsoleAppend("Date of Manufacture  = " + h.DateText + "\r\n\r\n");
    sys::doEvents();
    ConsoleAppend("xfactor = " + NumText(h.xfactor) + ", headrev = " + NumText(h.headrev) + "\r\n");
    ConsoleAppend("fact1.dat, fact2.dat = " + NumText(h.fact1) + "  " + NumText(h.fact2) + "\r\n");
    ConsoleAppend("nports = " + NumText(h.nports) + "  fspx = " + NumText(h.fspx) + "\r\n\r\n");
    sys::doEvents();
}

ScannerTrailer ReadTrailer(const DumpArgs& a, const ScannerHeader& h, int16_t n1) {
    const std::string A = NumText(a.A);
    SendUntil("SD1 " + A + " ( " + NumText(static_cast<int16_t>(-a.R)) + NumText(h.nports) + " 1 ) ;", a.slot,
              kTypeComplete);
    SendUntil("SD2 " + A + " 1      1 0 1 0 FREE SEQ 1;", a.slot, kTypeComplete);
    SendUntil("SD3 " + A + " 1 " + NumText(rt::CInt(100.0 * a.R + h.nports)) + " ;", a.slot, kTypeComplete);
    Packets.Header[2] = 0;
    while (Type() != kTypeComplete && Packets.Header[1] != 128 && Packets.Header[4] != -39)
        Exchange("SD5 " + A + " 1   0 " + NumText(n1) + " ;", a.slot, false);
    SendUntil("OP3 " + A + " -1 ;", a.slot, kTypeTable);
    return DecodeScannerTrailer(
        Replies.ResponseString.substr(0, static_cast<std::size_t>(std::max<int>(Replies.ResponseLength, 0))));
}

// Why the scanner's records cannot become a coefficient load file; empty when they can.
std::string RecordsRefused(const ScannerHeader& h, const ScannerTrailer& t) {
    if (!SerialFitsFileName(h.SerialNumber))
        return " Serial number \"" + h.SerialNumber +
               "\" cannot name a file (letters, digits, _ and - only); no coefficient file written. ";
    for (const std::string* f : {&h.ModelText, &h.SerialText, &h.DateText, &t.DocText, &t.MocText, &t.SecText})
        if (!TextFieldFitsFile(*f))
            return " A scanner text field holds a line break or a quote; no coefficient file written. ";
    return std::string();
}

// The port count of a header, checked before it drives the port loop and the table.
bool PortCountUsable(const DumpArgs& a, float n) {
    if (!std::isfinite(n) || n != std::floor(n) || n < 1 || n > kCoefStorePorts) return false;
    const double last = 100.0 * std::max(a.R, a.S) + n;
    return last <= 32767 && 100.0 * std::min(a.R, a.S) + 1 >= -32768;
}

void Reinitialise() {
    ClearPIT();
    sys::clock().sleep(kReinitPauseMs);
    DiscoverAllScanners();
    sys::clock().sleep(kReinitPauseMs);
    DefaultInitsAll();
}

void WriteLines(TextLogFile& f, const std::vector<std::string>& lines) {
    for (const std::string& l : lines) f.WriteTextLine(l);
}

// What one dump carries from step to step.
struct DumpRun {
    bool compare = false;  // COMPARE: count the differences from the store, keep it
    int differences = 0;
    int retries = 0;  // readings of a port asked again, over all ports
    DumpArgs a;
    ScannerHeader h;
};

// A value read: counted when it differs from the stored one (COMPARE), else stored.
void KeepOrCompare(DumpRun& run, float value, float& stored) {
    if (run.compare && value != stored) ++run.differences;
    if (!run.compare) stored = value;
}

// The dump ends with no file: the unit is set up again and the reason said.
void GiveUp(const std::string& why) {
    Reinitialise();
    ConsolePrint(why);
    CoefDump.CoefDumpDone = true;
    sys::doEvents();
}

// Reads the header until it names a serial number; false, after the reason
// is said, when kHeaderTries reads did not.
bool ReadValidHeader(DumpRun& run, const std::string& line) {
    for (int tries = 1;; ++tries) {
        run.a = ParseArgs(line);
        run.h = DecodeScannerHeader(ReadHeaderReply(run.a));
        const ScannerHeader& h = run.h;
        if (h.Valid) {
            const float values[6] = {h.xfactor, h.headrev, h.fact1, h.fact2, h.nports, h.fspx};
            auto& stored = CoefDump.CoefStore[0];
            for (std::size_t k = 1; k <= 6; ++k) KeepOrCompare(run, values[k - 1], stored[k]);
        }
        ShowHeader(run.a.R, h);
        if (h.Valid) return true;
        if (tries >= kHeaderTries) {
            GiveUp(" The header of scanner #" + NumText(run.a.R) + " was read" + NumText(tries) +
                   " times without a serial number; no coefficient file written. ");
            return false;
        }
        ui::MsgBox("read of header failed -- will retry");
    }
}

// Why the header's values cannot drive the dump; empty when they can.
std::string HeaderRefused(const DumpArgs& a, const ScannerHeader& h) {
    std::string refused;
    for (float value : {h.xfactor, h.headrev, h.fact1, h.fact2, h.nports, h.fspx})
        if (!std::isfinite(value))
            refused = " The scanner header holds a value that is not a number; no coefficient file written. ";
    if (refused.empty() && !PortCountUsable(a, h.nports))
        refused = " The scanner header gives nports =" + NumText(h.nports) + ", which cannot be dumped. ";
    return refused;
}

// The unit reads the scanner's ports first to last into its memory (SD1 to
// SD5), while the operator is asked to be patient.
void ReadPortsIntoUnit(const DumpArgs& a, const ScannerHeader& h, int16_t first, int16_t last) {
    const std::string A = NumText(a.A);
    const std::string lastText = NumText(last);
    SendUntil("SD1 " + A + " ( " + NumText(a.R) + NumText(h.nports) + " 1 ) ;", a.slot, kTypeComplete, true);
    SendUntil("SD2 " + A + " 1   1 0 1 0 FREE SEQ 1;", a.slot, kTypeComplete, true);
    SendUntil("SD3 " + A + " 1 " + NumText(first) + "-" + lastText.substr(1) + " ;", a.slot, kTypeComplete, true);
    Host().SetStatusText(" BE PATIENT: Reading coeffs from scanner -- 45 seconds \r\n");
    sys::doEvents();
    SendUntil("SD5 " + A + " 1 0 ;", a.slot, kTypeComplete, true);
    sys::doEvents();
    StatusAppend(" Reading coeffs complete \r\n");
    sys::doEvents();
}

// One port's reply to cmd: asked again while the operator retries a reply of
// another kind or a short one, and while a value equals the one read before
// it (up to kRetryLimit over the dump).
void ReadPort(DumpRun& run, const std::string& cmd, std::array<float, kPortCoefficients>& previous) {
    for (;;) {
        Exchange(cmd, run.a.slot, true);
        const PortReply reply = JudgePortReply().kind;
        if (reply == PortReply::OtherKind || reply == PortReply::Short) {
            std::string text = "command " + cmd + " produced RC = " + NumText(Packets.Header[1]) + " and RT = " +
                               NumText(Packets.Header[2]);
            if (reply == PortReply::Short)
                text += " with" + NumText(static_cast<int16_t>(Packets.ValueCount)) + " values";
            const ui::Answer answer = ui::MsgBox(text, ui::Buttons::AbortRetryIgnore);
            if (answer == ui::Answer::Abort) throw FunctionAborted("coefficient dump aborted");
            continue;
        }
        int same = 0;
        for (std::size_t k = 0; k < previous.size(); ++k) {
            if (Packets.PacketData[k + 1] == previous[k]) ++same;
            previous[k] = Packets.PacketData[k + 1];
        }
        if (run.retries > kRetryLimit) {
            ui::MsgBox(" Retry count > 75.  Setting Retry Count @ 25, Moving on. ");
            run.retries = kRetryFallBack;
            return;
        }
        if (same == 0) return;
        ++run.retries;
    }
}

// The ports, each read, written to the file and kept or compared; false,
// after the file is closed and the reason said, when a port's reply holds
// no table.
bool DumpPorts(DumpRun& run, const CoefFileValues& v, TextLogFile& cof, const std::string& fileName) {
    const DumpArgs& a = run.a;
    const std::string A = NumText(a.A);
    std::array<float, kPortCoefficients> previous;
    previous.fill(kNoValue);
    const int16_t first = rt::CInt(100.0 * a.R + 1);
    const int16_t last = rt::CInt(static_cast<double>(first) + run.h.nports - 1);
    ReadPortsIntoUnit(a, run.h, first, last);
    WriteLines(cof, PortSectionOpening(v));

    for (int ch = first, p = 1; ch <= last; ++ch, ++p) {
        const int16_t c = rt::CInt(100.0 * a.S + p);
        WriteLines(cof, PortCommentLines(c));
        ConsoleAppend("#   Port Number " + NumText(c) + "\r\n");
        sys::doEvents();
        previous.fill(kNoValue);
        ReadPort(run, "OP3 " + A + " -1 " + NumText(static_cast<int16_t>(ch)) + " ;", previous);
        if (const PortReplyJudgement reply = JudgePortReply(); reply.kind != PortReply::Table) {
            // A file with such a value could be neither loaded nor compared.
            cof.CloseFile();
            ConsolePrint(" Port " + NumText(c) + reply.why + "; the coefficient file " + fileName +
                         " is incomplete and no backup. ");
            Reinitialise();
            CoefDump.CoefDumpDone = true;
            sys::doEvents();
            return false;
        }
        auto& stored = CoefDump.CoefStore[static_cast<std::size_t>(p)];
        PortCoefficientValues values{};
        for (std::size_t k = 1; k <= kPortCoefficients; ++k) {
            values[k - 1] = Packets.PacketData[k];
            KeepOrCompare(run, values[k - 1], stored[k]);
        }
        WriteLines(cof, PortCommandLines(a.A, c, values));
    }
    return true;
}

}  // namespace

void DumpCoefficients(const std::string& line) {
    ConsoleReplace(" JXT Scanner Coefficient Extraction and Display \r\n");
    sys::doEvents();
    DumpRun run;
    run.compare = rt::UCase(line).find("COMPARE") != std::string::npos;
    if (!run.compare)
        for (int p = 1; p <= kCoefStoreCleared; ++p) CoefDump.CoefStore[static_cast<std::size_t>(p)].fill(0);

    CoefDump.CoefDumpWritten = false;
    if (!ReadValidHeader(run, line)) return;
    const DumpArgs& a = run.a;
    const ScannerHeader& h = run.h;

    std::string refused = HeaderRefused(a, h);
    CoefFileValues v;
    v.A = a.A;
    v.R = a.R;
    v.S = a.S;
    v.header = h;
    if (refused.empty()) {
        v.trailer = ReadTrailer(a, h, v.N1());
        refused = RecordsRefused(h, v.trailer);
    }
    if (!refused.empty()) return GiveUp(refused);

    const std::string fileName = CoefFileName(SystemSetup.BasePath, h.SerialNumber, rt::DateText());
    TextLogFile cof;
    try {
        cof.OpenFile(fileName, true);
    } catch (const rt::RuntimeError&) {
        ConsolePrint(" Cannot open the coefficient file " + fileName);
        throw FunctionAborted("coefficient file cannot be opened");
    }
    WriteLines(cof, HeaderBlock(v));
    WriteLines(cof, TrailerBlock(v));
    if (!DumpPorts(run, v, cof, fileName)) return;
    if (run.retries > 0)
        ui::MsgBox(" Retry count = " + NumText(run.retries) +
                   " on this scanner \r\n\r\n If greater than 5, indicates a potental problem with scanner.\r\n");

    // An ordinary dump compared nothing: its verdict never reads as a pass.
    const int16_t count = static_cast<int16_t>(std::min(run.differences, 32767));
    const std::string verdict = run.compare ? CompareVerdict(count) : std::string(kNotCompared);
    WriteLines(cof, EndBlock(a.A, verdict));
    cof.CloseFile();
    if (run.compare) {
        const std::string cmp = CompareFileName(SystemSetup.BasePath, h.SerialNumber);
        if (!AppendTextLine(cmp, verdict)) ConsolePrint(" Cannot write the compare result file " + cmp);
        sys::doEvents();
    }

    ConsoleReplace(" Coefficient dump-to-disk complete.\r\n Re-initializing the Ostrel now...\r\n");
    sys::doEvents();
    Reinitialise();
    ConsoleAppend(" READY \r\n");
    CoefDump.CoefDumpWritten = true;
    CoefDump.CoefDumpDone = true;
    sys::doEvents();
}

}  // namespace trelwin
