// The final test's coefficient check: each scanner's coefficient memory is
// read into a coefficient load file in the unit's folder and compared line by
// line with the factory copy of that scanner's file.
#include "platform/runtime/format.h"
#include "platform/runtime/numtext.h"
#include "platform/runtime/strings.h"
#include "platform/system/files.h"
#include "trelwin/calibration/coef_dump.h"
#include "trelwin/calibration/coef_file.h"
#include "trelwin/calibration/scanner_records.h"
#include "trelwin/link/console_sink.h"
#include "trelwin/link/packets.h"
#include "trelwin/link/replies.h"
#include "trelwin/link/routing.h"
#include "trelwin/link/scan_mirror.h"
#include "trelwin/link/scanner_discovery.h"
#include "trelwin/link/setup_file.h"
#include "trelwin/production/Ostrel_Final_Test.h"
#include "trelwin/link/line_end.h"

#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>

namespace trelwin {

namespace {

// A channel sum formed in single precision and rounded half to even.
int16_t ChannelSum(int base, float add) {
    const float sum = static_cast<float>(base) + add;
    if (!std::isfinite(sum) || std::fabs(sum) > 32767.0f) return 0;
    return static_cast<int16_t>(std::nearbyint(sum));
}

// The ports that can be read: a whole count the coefficient store can hold.
int PortsToRead(float portCount) {
    if (!std::isfinite(portCount) || portCount < 1.0f) return 0;
    const double n = std::nearbyint(static_cast<double>(portCount));
    return n > kCoefStorePorts ? kCoefStorePorts : static_cast<int>(n);
}

bool WriteLines(std::ofstream& out, const std::vector<std::string>& lines) {
    for (const std::string& l : lines) out << l << kCrLf;
    return static_cast<bool>(out);
}

// A file's lines split at LF, a CR before it dropped; nullopt when unreadable.
std::optional<std::vector<std::string>> ReadLines(const std::string& path) {
    const auto found = sys::FindCaseInsensitive(path);
    if (!found || !sys::FileExists(*found)) return std::nullopt;
    std::ifstream in(*found, std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    if (in.bad()) return std::nullopt;
    return lines;
}

// The next significant line from `at` on (blanks trimmed, capitals, comment
// and empty lines passed over); the empty text at the end.
std::string NextSignificant(const std::vector<std::string>& lines, std::size_t& at) {
    while (at < lines.size()) {
        std::string l = rt::UCase(rt::Trim(lines[at++]));
        if (!l.empty() && l[0] != '#') return l;
    }
    return {};
}

bool IgnoredKey(const std::string& line) {
    if (line.size() < 4) return false;
    const std::string key = line.substr(1, 3);
    return key == "DOC" || key == "MOC" || key == "SEC" || key == "MOD" || key == "EOF";
}

// The scanner's header read into the coefficient store's row 0; the file's
// values with it.
CoefFileValues ReadHeaderIntoStore(int16_t crs, int16_t n, int16_t t) {
    const std::string c = rt::NumText(crs);
    Exchange("SD1 " + c + "  " + rt::NumText(static_cast<int16_t>(-n)) + " 64 1;");
    Exchange("SD2 " + c + " 1   1 0 1 0 FREE SEQ  1 ;");
    Exchange("SD3 " + c + " 1 " + rt::NumText(static_cast<int16_t>(n * 100 + 1)) + " ;");
    Exchange("SD5 " + c + " 1   0  0 ;");
    Exchange("OP3 " + c + " -1 ;");
    CoefFileValues v;
    v.A = crs;
    v.R = n;
    v.S = t;
    v.header = DecodeScannerHeader(Replies.ResponseString.substr(0, 500));
    const ScannerHeader& h = v.header;
    auto& row0 = CoefDump.CoefStore[0];
    row0[1] = h.xfactor;
    row0[2] = h.headrev;
    row0[3] = h.fact1;
    row0[4] = h.fact2;
    row0[5] = h.nports;
    row0[6] = h.fspx;
    return v;
}

void ShowHeader(Ostrel_Final_Test& w, int16_t n, const ScannerHeader& h) {
    w.SetText1("JXT Coefficient Extraction and Display, from scanner #" + rt::NumText(n) + kCrLf + kCrLf);
    w.AppendText1("Model Number String  = " + WithoutControls(h.ModelText) + kCrLf);
    w.AppendText1("Serial Number String = " + WithoutControls(h.SerialText) + kCrLf);
    w.AppendText1("Serial Number        = " + WithoutControls(h.SerialNumber) + kCrLf);
    w.AppendText1("Date of Manufacture  = " + WithoutControls(h.DateText) + kCrLf + kCrLf);
    w.AppendText1("xfactor = " + rt::NumText(h.xfactor) + ", headrev = " + rt::NumText(h.headrev) + kCrLf);
    w.AppendText1("fact1.dat, fact2.dat = " + rt::NumText(h.fact1) + "  " + rt::NumText(h.fact2) + kCrLf);
    w.AppendText1("nports = " + rt::NumText(h.nports) + "  fspx = " + rt::NumText(h.fspx) + kCrLf + kCrLf);
}

// The dump file in the unit's folder and whether every line so far reached it.
struct DumpFile {
    std::ofstream out;
    std::string path;
    bool ok = false;
};

// A serial number or text field from the scanner must not steer the file
// name or break the file's quoted lines.
void OpenDumpFile(Ostrel_Final_Test& w, const ScannerHeader& h, DumpFile& f) {
    const bool safe = SerialFitsFileName(h.SerialNumber) && TextFieldFitsFile(h.ModelText) &&
                      TextFieldFitsFile(h.SerialText) && TextFieldFitsFile(h.DateText);
    f.path = w.UnitFolder() + "E" + h.SerialNumber + ".COF";
    if (!safe) {
        w.AppendText1(std::string(" Header fields not usable in a file - no dump file written ") + kCrLf);
    } else {
        w.AppendText1(" Local Dump file is = " + f.path + kCrLf);
        f.out.open(f.path, std::ios::binary | std::ios::trunc);
        if (!f.out) w.AppendText1(" Cannot create " + f.path + kCrLf);
    }
}

// The scanner's trailer read into the file values; false when a field of it
// cannot go into the file.
bool ReadTrailer(Ostrel_Final_Test& w, CoefFileValues& v, int16_t crs, int16_t n, float np) {
    const std::string c = rt::NumText(crs);
    Exchange("SD1 " + c + " ( " + rt::NumText(static_cast<int16_t>(-n)) + rt::NumText(np) + " 1 ) ;");
    Exchange("SD2 " + c + " 1 0 1 0 FREE SEQ 1;");
    Exchange("SD3 " + c + " 1 " + rt::NumText(ChannelSum(n * 100, np)) + " ;");
    Exchange("SD5 " + c + " 1   0 " + rt::NumText(ChannelSum(1, np)) + " ;");
    Exchange("OP3 " + c + " -1 ;");
    v.trailer = DecodeScannerTrailer(Replies.ResponseString);
    const bool trailerSafe = TextFieldFitsFile(v.trailer.DocText) && TextFieldFitsFile(v.trailer.MocText) &&
                             TextFieldFitsFile(v.trailer.SecText);
    if (!trailerSafe) w.AppendText1(std::string(" Trailer fields not usable in a file ") + kCrLf);
    return trailerSafe;
}

// Each port's coefficients read into the store and written to the file as
// target channel t × 100 + k; false when a port's reply is not its table.
bool ReadPortCoefficients(Ostrel_Final_Test& w, DumpFile& f, int16_t crs, int16_t n, int16_t t, float np,
                          const std::function<void()>& yield) {
    const int ports = PortsToRead(np);
    for (int k = 1; k <= ports; ++k) {
        const int16_t channel = static_cast<int16_t>(t * 100 + k);
        if (f.ok) f.ok = WriteLines(f.out, PortCommentLines(channel));
        w.AppendText1("#   Port Number " + rt::NumText(channel) + kCrLf);
        yield();
        const int16_t read = static_cast<int16_t>(n * 100 + k);
        Exchange("OP3 " + rt::NumText(crs) + " -1 " + rt::NumText(read) + " ;");
        if (const PortReplyJudgement reply = JudgePortReply(); reply.kind != PortReply::Table) {
            // Only what the unit said goes into a file that is loaded into
            // scanners: the file stops before this port, without its end.
            ConsolePrint(" Coefficient Check: port" + rt::NumText(read) + reply.why + "; " +
                         (f.out.is_open() ? f.path + " is incomplete. " : std::string("no file written. ")));
            return false;
        }
        PortCoefficientValues values{};
        auto& row = CoefDump.CoefStore[static_cast<size_t>(k)];
        for (int i = 1; i <= kPortCoefficients; ++i) {
            const float x = static_cast<size_t>(i) < Packets.PacketData.size() ? Packets.PacketData[static_cast<size_t>(i)] : 0.0f;
            values[static_cast<size_t>(i - 1)] = x;
            row[static_cast<size_t>(i)] = x;
        }
        if (f.ok) f.ok = WriteLines(f.out, PortCommandLines(crs, channel, values));
    }
    return true;
}

}  // namespace

Ostrel_Final_Test::Extraction Ostrel_Final_Test::ExtractScannerCoefficients(int16_t crs, int16_t n, int16_t t) {
    Extraction result;
    const std::string c = rt::NumText(crs);
    SetText1(std::string(" JXT Scanner Coefficient Extraction and Check ") + kCrLf);
    Yield();
    for (int p = 1; p <= kCoefStoreCleared; ++p)
        for (int v = 1; v <= kCoefStoreValues; ++v) CoefDump.CoefStore[static_cast<size_t>(p)][static_cast<size_t>(v)] = 0;

    CoefFileValues v = ReadHeaderIntoStore(crs, n, t);
    const ScannerHeader& h = v.header;
    result.serial = h.SerialNumber;
    result.portCount = h.nports;
    ShowHeader(*this, n, h);
    Yield();

    DumpFile f;
    OpenDumpFile(*this, h, f);
    Yield();
    f.ok = f.out.is_open() && WriteLines(f.out, HeaderBlock(v));

    const float np = h.nports;
    const bool trailerSafe = ReadTrailer(*this, v, crs, n, np);
    f.ok = f.ok && trailerSafe && WriteLines(f.out, TrailerBlock(v));

    // Port read.
    Exchange("SD1 " + c + " ( " + rt::NumText(n) + rt::NumText(np) + " 1 ) ;");
    Exchange("SD2 " + c + " 1   1 0 1 0 FREE SEQ 1;");
    const std::string last = rt::NumText(ChannelSum(n * 100, np));
    Exchange("SD3 " + c + " 1 " + rt::NumText(static_cast<int16_t>(n * 100 + 1)) + "-" + last.substr(1) + " ;");
    SetText1(std::string(" BE PATIENT: Reading coeffs from scanner -- 45 seconds ") + kCrLf);
    Yield();
    Exchange("SD5 " + c + " 1 0 ;");
    AppendText1(std::string(" Reading coeffs complete ") + kCrLf);
    Yield();
    f.ok = f.ok && WriteLines(f.out, PortSectionOpening(v));
    const bool portsRead = ReadPortCoefficients(*this, f, crs, n, t, np, [this] { Yield(); });
    f.ok = f.ok && portsRead && WriteLines(f.out, EndBlock(crs, CompareVerdict(0)));
    if (f.out.is_open()) f.out.close();
    result.written = f.ok && !f.out.fail();

    SetText1(std::string(" Coefficient dump-to-disk complete.") + kCrLf + " Re-initializing the Ostrel now..." + kCrLf);
    Yield();
    ClearPIT();
    DiscoverAllScanners();
    DefaultInitsAll();
    AppendText1(std::string(" READY ") + kCrLf);
    Yield();
    return result;
}

bool Ostrel_Final_Test::CompareWithFactoryFile(const std::string& serial, float portCount) {
    std::ofstream log(unitFolder_ + "HPQxxx.txt", std::ios::binary | std::ios::app);
    const auto stamp = [] { return rt::DateText() + "   " + rt::TimeText(); };
    log << "start of compare" << stamp() << kCrLf;

    const std::string model = portCount == 32.0f ? "QVS32K/Sn" : portCount == 64.0f ? "QVS64K/Sn" : "";
    const std::string factory = SystemSetup.ZFTPath + model + serial + "/E" + serial + ".COF";
    AppendText1(" Factory File name = " + factory + kCrLf);
    Yield();

    bool passed = true;
    const auto local = SerialFitsFileName(serial) ? ReadLines(unitFolder_ + "E" + serial + ".COF") : std::nullopt;
    const auto copy = SerialFitsFileName(serial) ? ReadLines(factory) : std::nullopt;
    if (!local || !copy) {
        // Without both files nothing can be shown equal: the scanner fails.
        passed = false;
        AppendText1(std::string(!local ? " Local file not readable " : " Factory file not found ") + kCrLf);
        log << (!local ? "local file not readable" : "factory file not found") << kCrLf << kCrLf;
        Yield();
    } else {
        std::size_t a = 0, b = 0;
        while (a < local->size() && passed) {
            const std::string lineA = NextSignificant(*local, a);
            const std::string lineB = NextSignificant(*copy, b);
            if (lineA != lineB && !IgnoredKey(lineA)) {
                passed = false;
                log << lineA << kCrLf << lineB << kCrLf << kCrLf;
            }
        }
    }
    log << "end of compare" << stamp() << kCrLf;
    return passed;
}

void Ostrel_Final_Test::Coefficient_Check_Click() {
    BeginCheck("coeff_check_results", " Coefficient Check for each scanner ");
    Disable_Test_Buttons();
    SetResultColour("coeff_check_results", kRunningColour);
    bool overall = true;
    int checked = 0;
    for (int16_t i = 1; i <= 8; ++i) {
        if (ScanMirror.ScannerTable[static_cast<size_t>(i)] <= 0) continue;
        ++checked;
        const Extraction e = ExtractScannerCoefficients(SystemSetup.MasterCrs, i, 1);
        const bool same = CompareWithFactoryFile(e.serial, e.portCount);
        if (!same || !e.written) overall = false;
    }
    if (checked == 0) {
        // A unit without scanners has no coefficients to show equal.
        overall = false;
        AppendText1(std::string(" No scanner found - no coefficients were checked ") + kCrLf);
    }
    if (Recording()) {
        RecordVerdict(" Coefficient Check for each scanner ", overall);
        Record("");
    }
    SetResultColour("coeff_check_results", overall ? kPassedColour : kFailedColour);
    EndCheck();
    Close_Record_File();
    Open_Record_File();
    Enable_Test_Buttons();
    Yield();
}

}  // namespace trelwin
