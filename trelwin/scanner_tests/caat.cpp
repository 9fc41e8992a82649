/*
 * Measures the ports of one logical range against a calibration pressure and judges each for
 * accuracy and noise, reporting to a window, the console, the session log and, on request, one
 * record file per scanner. RunCAAT drives it: it parses the console line, lists the ports, sets
 * the pressure, sums the data sets and reads back the pressure really generated. ShowNoiseResults
 * turns the sums into verdicts, and WriteNoiseRecords evaluates the same sums again scanner by
 * scanner. The steps hand their data on through the globals Caat and Accuracy, so they depend on
 * this order and two runs must not overlap.
 */
#include "trelwin/scanner_tests/caat.h"

#include "platform/runtime/format.h"
#include "platform/runtime/integers.h"
#include "platform/runtime/numtext.h"
#include "platform/runtime/strings.h"
#include "platform/runtime/val.h"
#include "platform/system/clock.h"
#include "platform/system/events.h"
#include "platform/system/files.h"
#include "trelwin/link/console_flags.h"
#include "trelwin/link/unit_stop.h"
#include "trelwin/link/console_sink.h"
#include "trelwin/link/defaults.h"
#include "trelwin/link/link_settings.h"
#include "trelwin/link/packets.h"
#include "trelwin/link/replies.h"
#include "trelwin/link/routing.h"
#include "trelwin/link/scan_mirror.h"
#include "trelwin/link/setup_file.h"
#include "trelwin/link/text_log.h"
#include "trelwin/link/utilities.h"
#include "trelwin/scanner_tests/NOISE.h"
#include "trelwin/scanner_tests/accuracy.h"
#include "trelwin/scanner_tests/final_test_tables.h"
#include "trelwin/scanner_tests/run_support.h"
#include "trelwin/link/line_end.h"
#include "trelwin/link/reply_codes.h"

#include <algorithm>
#include <cmath>
#include <vector>
#include <filesystem>
#include <fstream>
#include <functional>

namespace trelwin {

CaatTables Caat;

namespace {

using scanner_run::IsType;
using scanner_run::LoggingOn;
using scanner_run::ReopenLogs;
using scanner_run::SessionLine;
using scanner_run::WholeHeader;
using scanner_run::WholeWord;

constexpr const char* kMask5 = " ###0.00000 ";
constexpr const char* kMask4 = " ###0.0000 ";
// Ports are numbered from 1, so index 4096 is in use; the per-port tables are allocated longer
// than this and leave entry 0 unused.
constexpr int kPorts = 4096;

std::string F5(double v) { return rt::Format(v, kMask5); }
std::string F5(float v) { return rt::Format(v, kMask5); }
std::string F4(double v) { return rt::Format(v, kMask4); }
std::string F4(float v) { return rt::Format(v, kMask4); }

// Does not return: it clears the verdict first, so that whoever catches the exception still finds
// a run that did not pass, then throws with the same reason it printed.
[[noreturn]] void EndCaatRun(const std::string& why) {
    Caat.CaatPassed = false;
    ConsolePrint(" CAAT : " + why);
    throw FunctionAborted("CAAT: " + why);
}

// Judges the latest send by the two route flags, so it must directly follow the send. Without it a
// run would go on to wait for a reply to a command that went nowhere.
void RequireCaatSent(const std::string& cmd) {
    if (!Routing.TcpSent && !Routing.GpibSent) EndCaatRun("the command \"" + cmd + "\" was not sent (no route); the test ends");
}

// The window always gets the text; the console gets it as well only while the window is hidden, so
// that a hidden run still shows its port lines.
void ToDisplay(NOISE& w, const std::string& text) {
    w.AATDisp().Append(text);
    if (!w.isVisible()) ConsoleAppend(text);
}

std::string TitleLine() {
    return " Noise & Accuracy Display : PCU vs Sensors " + rt::TimeText() + "  " + rt::DateText() + kCrLf;
}

// These stand over the columns that NoisePortLine pads; a width changed there has to be matched
// here.
const char* kHeadings = " CRS RSSPP      P_avg    Avg Error    % F.S.    StdDev    % F.S.";

// Sums of the noise percents of one pass.
struct NoiseSums {
    // Both sums are of percents of full scale, not of pressures. Each pass starts with its own
    // object, so one scanner's noise does not enter another's mean.
    double sum = 0, sumSq = 0;
    int32_t count = 0;
};

// Step A for port p; the line goes to out.
void EvaluateNoisePort(int p, bool display, NoiseSums& ns, float& lastA, const std::function<void(const std::string&)>& out) {
    AccuracyTables& a = Accuracy;
    CaatTables& c = Caat;
    // The divisions below need a count of at least 2. Both callers make sure of it by evaluating
    // only when every listed port has its 100 data sets.
    const double count = c.PortCount[static_cast<size_t>(p)];
    const double sum = a.PortSum[static_cast<size_t>(p)];
    const float pavg = static_cast<float>(sum / count);
    const float e = pavg - static_cast<float>(a.ActualPx);
    // Sample standard deviation from the running sums alone, so no readings have to be kept. With
    // 100 readings alternating 0.01 above and below their mean, the squared deviations add up to
    // 0.01, and the root of 0.01 / 99 is 0.01005. The absolute value keeps a rounding error just
    // below zero from giving the root of a negative number.
    const double s = std::sqrt(std::fabs((c.PortSumSq[static_cast<size_t>(p)] - sum * sum / count) / (count - 1)));
    // The 0.01005 above on a full scale of 15 is 0.067 percent.
    const double n = s / a.FullScale * 100;
    AddMainPort(pavg);
    const double pct = static_cast<double>(e) / a.FullScale * 100;
    // The limit itself is already outside, so a limit of 0 flags every port. A value that is not a
    // number also compares false and is flagged.
    const bool accOk = std::fabs(pct) < c.SpecPercent;
    const bool noiseOk = std::fabs(n) < c.NoiseSpecPercent;
    ++(accOk ? c.AccuracyGoodPorts : c.AccuracyFlaggedPorts);
    ++(noiseOk ? c.NoiseGoodPorts : c.NoiseFlaggedPorts);
    ns.sum += n;
    ns.sumSq += n * n;
    ++ns.count;
    lastA = pavg;
    // Only the display pass touches the verdict and the failure counts. The record pass evaluates
    // the same ports again and would otherwise count each failure twice.
    if (display) {
        if (!accOk) {
            c.CaatPassed = false;
            ++c.CaatAccuracyFailCount;
        }
        if (!noiseOk) {
            c.CaatPassed = false;
            ++c.CaatNoiseFailCount;
        }
    }
    out(NoisePortLine(c.LastDataCrs, c.DevicePortList[static_cast<size_t>(p)], pavg, e, pct, s, n, !accOk, !noiseOk));
}

void ComputeNoiseStatistics(const NoiseSums& ns) {
    // Cleared first, so that a pass without ports shows 0 and not the figures of the pass before.
    Caat.NoiseMean = 0;
    Caat.NoiseStdDev = 0;
    if (ns.count >= 1) Caat.NoiseMean = static_cast<float>(ns.sum / ns.count);
    // One port has a mean but no spread, and the division by count - 1 would be by zero. For
    // percents 0.01 and 0.03 the sums are 0.04 and 0.001, the mean is 0.02 and the deviation the
    // root of 0.0002, about 0.0141.
    if (ns.count >= 2)
        Caat.NoiseStdDev = static_cast<float>(
            std::sqrt(std::fabs(ns.sumSq - ns.sum * ns.sum / ns.count) / static_cast<double>(ns.count - 1)));
}

std::vector<std::string> SummaryBlock(const AccuracyStatistics& m, bool record) {
    const CaatTables& c = Caat;
    // The record form keeps the number's leading blank and adds one behind it, as in "N Good Ports
    // =  8  N Flagged"; the session log takes the plain form.
    auto count = [record](int16_t v) { return record ? rt::NumText(v) + " " : rt::PlainText(v); };
    return {
        "",
        " mean  pressure   = " + F4(m.MeanPx),
        " mean  error      = " + F4(m.MeanError),
        " std dev of error = " + F4(m.StdDevError),
        " 99 percent confidence level = " + F4(m.Confidence99),
        "",
        " Accuracy Display : N Good Ports = " + count(c.AccuracyGoodPorts) + " N Flagged Ports = " +
            count(c.AccuracyFlaggedPorts),
        " Noise    Test : N Good Ports = " + count(c.NoiseGoodPorts) + " N Flagged Ports = " + count(c.NoiseFlaggedPorts),
        "",
        " Mean error as a percent of full scale = " + F4(m.MeanErrorPctFS),
        " Std Dev as a percent of full scale    = " + F4(m.StdDevPctFS),
        " Mean + Three Std Dev, percent of full scale = " + F4(m.MeanPlus3SdPctFS),
        "",
        " Mean of NOISE = " + F4(c.NoiseMean),
        " Std Dev of Noise = " + F4(c.NoiseStdDev),
        "",
    };
}

// The line's words into the tables and the window's boxes.
void ReadCaatLine(NOISE& w, const std::string& line) {
    AccuracyTables& a = Accuracy;
    CaatTables& c = Caat;
    const std::string up = rt::UCase(line);
    a.FileByScanner = up.find("FILE-BY-SCANNER") != std::string::npos;
    std::string rest = up, word;
    // Takes the keyword itself off the line, so that words[1] is the first parameter. Entry 0
    // stays empty.
    GetToken(rest, word);
    std::array<std::string, 9> words;
    for (size_t i = 1; i <= 8; ++i) GetToken(rest, words[i]);
    // Parameters by position: 1 logical range, 2 pressure, 3 full scale, 4 accuracy limit, 5
    // settling seconds, 7 noise limit. Words 6 and 8 are read but not used.
    auto value = [&words](size_t i) { return rt::Val(words[i]); };
    int16_t lrn = 0;
    // The logical range indexes the calibration units' table.
    if (!WholeWord(value(1), lrn) || lrn < 0 || lrn > kLogicalRanges)
        EndCaatRun("logical range " + words[1] + " refused: it must be 0 to" + rt::NumText(kLogicalRanges));
    a.Lrn = lrn;
    w.SetBox("LRNbox", rt::NumText(a.Lrn));
    a.DesiredPx = value(2);
    w.SetBox("DPXbox", words[2]);
    a.FullScale = value(3);
    w.SetBox("FSPXbox", words[3]);
    w.SetBox("Nsets", " 100");
    c.SpecPercent = value(4);
    a.SpecPercent = static_cast<float>(c.SpecPercent);
    a.SettleSeconds = static_cast<float>(value(5));
    // A missing noise limit stays 0 and flags every port, while a limit written as 0 means the
    // default of 0.025 percent. That is why the word is tested for being empty before its value
    // is.
    c.NoiseSpecPercent = 0;
    if (!words[7].empty()) {
        c.NoiseSpecPercent = value(7);
        if (c.NoiseSpecPercent == 0) c.NoiseSpecPercent = 0.025;
    }
    // The limit turned into pressure units: 0.05 percent of a full scale of 15 is 0.0075.
    a.TolerancePx = c.SpecPercent * a.FullScale / 100;
    w.SetBox("SPECbox", F5(c.SpecPercent) + " (acc)" + kCrLf + F5(c.NoiseSpecPercent) + " (noise)");
    sys::doEvents();
    // Holds a search result, not a yes or no: 0 means the word is absent, and the code that ends
    // the run then sets the calibration output back to zero.
    a.NoZero = rt::InStr(rt::UCase(line), "NOZERO");
}

// One used data set: its values into the listed ports, and its data-log record.
// base: the port list's entries before the sending unit's own (0 for a
// unit whose data stands for the list from its start).
void UseDataSet(int64_t counter, int base) {
    AccuracyTables& a = Accuracy;
    CaatTables& c = Caat;
    const int crs = WholeHeader(Packets.Header[9]);
    c.LastDataCrs = static_cast<int16_t>(crs < 0 ? 0 : crs);
    ++c.UsedSets;
    int n = Packets.ValueCount;
    // The unit decides how many values it sends, so the count is cut before it can index past the
    // last port.
    if (base + n > kPorts) {
        ConsolePrint(" CAAT : a data set of" + rt::NumText(n) + " values was cut to" + rt::NumText(kPorts - base));
        n = kPorts - base;
    }
    for (int k = 1; k <= n; ++k) {
        // The k-th value belongs to the k-th list entry after base. If an earlier row listed 12
        // ports, this row's base is 12 and its first value goes to port 13.
        const auto p = static_cast<size_t>(base + k);
        // An entry of 0 is a port outside the tested range. The list must therefore be complete
        // before the first data set arrives, or its readings would be dropped.
        if (c.DevicePortList[p] == 0) continue;
        const double v = Packets.PacketData[static_cast<size_t>(k)];
        a.PortSum[p] += v;
        c.PortSumSq[p] += v * v;
        ++c.PortCount[p];
    }
    // The log record takes the set's values as they came, including those of ports outside the
    // range that the sums leave out.
    if (TextLogs.LogEnabled && TextLogs.DataLog) {
        const int64_t freq = Defaults.PerfFrequency > 0 ? Defaults.PerfFrequency : sys::clock().perfFrequency();
        // Counter ticks to seconds: 25,000,000 ticks at 10,000,000 a second give 2.5.
        const float seconds = static_cast<float>(static_cast<double>(counter) / static_cast<double>(freq));
        std::vector<LogItem> items = {rt::DateText(), rt::TimeText(), rt::Format(seconds, " ######0.0##")};
        for (int k = 1; k <= Packets.ValueCount && k < kPacketDataSize; ++k)
            items.emplace_back(rt::Format(Packets.PacketData[static_cast<size_t>(k)], kMask5));
        TextLogs.DataLog->WriteItems(items);
        TextLogs.DataLog->WriteTextLine();
    }
}

// False when the unit refused the acquisition: the run does not pass, and
// goes on to show what it has (nothing) as the accuracy test does.
bool AcquireRow(NOISE& w, int16_t row, int base) {
    std::string cmd = "AD2 2 120 ;";
    SendDeviceCmd(cmd, row);
    RequireCaatSent(cmd);
    // Starts at 0 for each row, so every acquiring row skips its own first sets.
    int16_t count = 0;
    for (;;) {
        // Shown at the top of the loop, so the box has the final count by the time the end packet
        // is read.
        w.SetBox("CurSet", rt::NumText(count));
        sys::doEvents();
        GetDeviceResponse(row);
        // Taken before decoding, so that the logged time is as close as possible to the reply's
        // arrival.
        const int64_t counter = sys::clock().perfCounter();
        DecodePacket();
        const int code = WholeHeader(Packets.Header[1]);
        // A refusal of the AD2 carries the AD2's own code, the end code:
        // judged first, so that its text is reported.
        if (WholeHeader(Packets.Header[2]) == kTypeRefused) {
            Caat.CaatPassed = false;
            ConsolePrint(" CAAT : the unit of row" + rt::NumText(row) + " refused \"" + cmd + "\": " +
                         Packets.ResponseText + "; the test did not pass");
            return false;
        }
        if (code == kEndCode) break;
        // Any other packet is passed over without being counted, so it does not shift which sets
        // are used.
        if (code != kDataCode) continue;
        // Stops at the largest 16-bit value instead of wrapping, which could bring the count back
        // into the used window.
        if (count < 32767) ++count;
        // The count already includes this set: sets 1 to 4 are skipped, 5 to 104 make the 100
        // needed, and the rest up to 120 are read only to reach the end packet.
        if (count >= kCaatFirstSet && count <= kCaatLastSet) UseDataSet(counter, base);
    }
    StopAllScanners();
    WaitSeconds(2);
    return true;
}

// Opens scanner s's record for appending. On failure it has already reported why and returns
// false, so the caller just goes on to the next scanner.
bool OpenRecord(int s, std::ofstream& f) {
    const std::string path = ScannerRecordPath(s);
    std::string folder = sys::FolderPart(path);
    // An existing folder that differs only in upper and lower case is reused, and the same is done
    // for the file below; otherwise one scanner's records could be split over two places.
    if (const auto found = sys::FindCaseInsensitive(folder)) folder = *found;
    if (!sys::FolderExists(folder)) {
        // With an error code the call reports a failed creation instead of throwing, so one bad
        // folder does not end the run.
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        ConsolePrint(" CAAT : the record folder " + folder +
                     (ec ? " is missing and could not be made" : " was missing and has been made"));
        if (ec) return false;
    }
    std::string name = folder;
    if (!name.empty() && name.back() != '/') name += '/';
    name += sys::FileNamePart(path);
    if (const auto found = sys::FindCaseInsensitive(name)) name = *found;
    // Append keeps the records of earlier points, and binary mode writes the explicit line ends
    // unchanged.
    f.open(name, std::ios::binary | std::ios::app);
    if (!f) {
        ConsolePrint(" CAAT : the record file " + name + " could not be opened; scanner" + rt::NumText(s) +
                     " has no record of this point");
        return false;
    }
    return true;
}

}  // namespace

// Needs ActualPx, so it is called only after the calibration unit was read. The tolerance printed
// is the limit in percent of full scale, not TolerancePx. The text ends without a line end, which
// the caller adds.
std::string NoiseHeader() {
    const AccuracyTables& a = Accuracy;
    std::string h = TitleLine();
    h += " Logical Range " + rt::NumText(a.Lrn) + " Generated Px = " + F5(static_cast<float>(a.ActualPx)) + kCrLf;
    h += " Full scale = " + rt::NumText(a.FullScale) + " Error Tolerance = " + F4(Caat.SpecPercent) + kCrLf;
    h += " Time Delay = " + rt::NumText(a.SettleSeconds) + " Noise Spec = " + F5(Caat.NoiseSpecPercent) + kCrLf;
    return h + kHeadings;
}

// Pads each figure to a fixed width and fills an absent flag with eight blanks, the width of the
// marks, so that lines keep their length and a noise mark stays in its own column.
std::string NoisePortLine(int crs, int32_t channel, float pavg, float e, double p, double s, double n,
                          bool accuracyFlagged, bool noiseFlagged) {
    std::string line = rt::PadLeft(rt::Format(static_cast<double>(crs), " ###"), 4) +
                       rt::PadLeft(rt::Format(static_cast<double>(channel), " #####"), 6) +
                       rt::PadLeft(F5(pavg), 12) + rt::PadLeft(F5(e), 12) + rt::PadLeft(F5(p), 10) +
                       rt::PadLeft(F5(s), 11) + rt::PadLeft(F5(n), 10) +
                       (accuracyFlagged ? " ****** " : std::string(8, ' ')) +
                       (noiseFlagged ? " !!!!!! " : std::string(8, ' '));
    FixMinusSigns(line);
    return line;
}

namespace {

// Clears what a run adds up, including the sums shared with the accuracy test. It must come before
// the port list is read, since it empties that list too. The verdict and failure counts are not
// touched here.
void ResetCaatTables(AccuracyTables& a, CaatTables& c) {
    c.AccuracyGoodPorts = c.AccuracyFlaggedPorts = c.NoiseGoodPorts = c.NoiseFlaggedPorts = 0;
    std::fill(c.PortSumSq.begin() + 1, c.PortSumSq.begin() + kPorts + 1, 0.0);
    std::fill(c.PortCount.begin() + 1, c.PortCount.begin() + kPorts + 1, 0);
    std::fill(c.DevicePortList.begin() + 1, c.DevicePortList.begin() + kPorts + 1, 0);
    std::fill(a.PortSum.begin() + 1, a.PortSum.begin() + kPorts + 1, 0.0);
    c.LastDataCrs = 0;
    c.UsedSets = 0;
}

// The port list: every scanner unit's output readout, the ports of the range
// marked. A unit that both lists its ports and sends their data (a scanner
// unit) fills the list's entries from where its own begin, so that two such
// units never add their readings into the same port; a data unit behind an
// interface unit's list fills it from its start. Gives each row's first entry.
std::vector<int> ReadCaatPortList(const AccuracyTables& a, CaatTables& c, int rows) {
    // Runs on across all rows, so each port has one index in the whole list.
    int p = 0;
    std::vector<int> base(static_cast<size_t>(rows) + 1, 0);
    for (int16_t row = 1; row <= rows; ++row) {
        if (!IsType(row, {kDeviceOstrel, kDevice5238Fiu, kDevicePelliomFiu, kDeviceGwn})) continue;
        // Interface units are left at base 0, as are the data units that list nothing themselves.
        if (IsType(row, {kDeviceOstrel, kDeviceGwn})) base[static_cast<size_t>(row)] = p;
        std::string cmd = "OP5 " + rt::NumText(SystemSetup.DeviceTable[static_cast<size_t>(row)][kDevCrs]) + "  2 ;";
        SendCmd(cmd);
        RequireCaatSent(cmd);
        GetResponse();
        DecodePacket();
        const int n = WholeHeader(Packets.Header[5]);
        for (int k = 1; k <= n && k < kPacketDataSize; ++k) {
            if (p >= kPorts) {
                ConsolePrint(" CAAT : the port list holds more than" + rt::NumText(kPorts) + " ports; the rest is left out");
                break;
            }
            // Counted before the range is checked: a port of another range keeps its place with an
            // entry of 0, so that list positions still match the positions of the values in a data
            // set.
            ++p;
            if (row > kChannelRows || k > kChannelPositions || ScanMirror.ChannelInfo(row, k, kInfoRange) != a.Lrn) continue;
            const float v = Packets.PacketData[static_cast<size_t>(k)];
            const double r = rt::RoundHalfEven(v);
            // The identifier arrives as a reading. One that is not finite or does not fit 16 bits
            // leaves the entry at 0, and the port takes no part in the test.
            if (!std::isfinite(r) || r < -32768 || r > 32767) {
                ConsolePrint(" CAAT : readout entry" + rt::NumText(k) + " of row" + rt::NumText(row) + " is no channel; left out");
                continue;
            }
            c.DevicePortList[static_cast<size_t>(p)] = static_cast<int32_t>(r);
        }
    }
    return base;
}

// The set-point sent to the calibration unit, and its settling time waited out.
void SetCaatPressure(AccuracyTables& a) {
    const double r = rt::RoundHalfEven(ScanMirror.RangeCrs[static_cast<size_t>(a.Lrn)]);
    // Checked before the conversion, which is undefined for a value that does not fit; an unusable
    // address becomes 0.
    a.CalUnitCrs = static_cast<int16_t>(std::isfinite(r) && r >= 0 && r <= 32767 ? r : 0);
    // A whole pressure gets its decimal point added: range 1 at 5 gives "CA1  1    5.0  CALOUT;".
    std::string cmd = "CA1 " + rt::NumText(a.Lrn) + "   " + rt::NumText(a.DesiredPx) +
                      (a.DesiredPx == std::floor(a.DesiredPx) ? ".0 " : "") + " CALOUT;";
    SendCmd(cmd);
    RequireCaatSent(cmd);
    GetResponse();
    WaitSeconds(a.SettleSeconds);
}

// The calibration unit's pressure into ActualPx; why it gave none ("" when it did).
std::string ReadGeneratedPressure(AccuracyTables& a) {
    std::string cmd = "LA3 " + rt::NumText(a.CalUnitCrs) + " 1 ;";
    SendCmd(cmd);
    RequireCaatSent(cmd);
    GetResponse();
    DecodePacket();
    // A refusal or another command's reply carries no pressure: the data
    // sets would be judged against 0.
    const std::string fault = ReadingFault(kReadingCode);
    a.ActualPx = fault.empty() ? static_cast<float>(Packets.Header[4]) : 0.0f;
    return fault;
}

}  // namespace

// Leaves the outcome in Caat. It throws when the line is refused or a command finds no route;
// other failures return normally with CaatPassed false.
void RunCAAT(NOISE& w, const std::string& line) {
    AccuracyTables& a = Accuracy;
    CaatTables& c = Caat;
    // Starts true and is only ever cleared from here on, so any failing step is enough. It is set
    // before the line is parsed, because parsing can already end the run.
    c.CaatPassed = true;
    c.CaatAccuracyFailCount = 0;
    c.CaatNoiseFailCount = 0;
    ReadCaatLine(w, line);
    ResetCaatTables(a, c);
    // Every percent figure divides by the full scale.
    if (a.FullScale == 0) EndCaatRun("the full scale must not be 0");

    const int rows = std::min<int>(SystemSetup.DeviceCount, kMaxDevices);
    const std::vector<int> base = ReadCaatPortList(a, c, rows);
    SetCaatPressure(a);

    // The acquisition.
    w.SetBox("CurSet", rt::NumText(0));
    // A refusal ends the acquisition for the remaining rows too, but the run still goes on to the
    // steps that bring the calibration output back to zero.
    for (int16_t row = 1; row <= rows; ++row)
        if (IsType(row, {kDeviceOstrel, kDevice5206Sp, kDevicePelliomSp, kDeviceGwn}) &&
            !AcquireRow(w, row, base[static_cast<size_t>(row)]))
            break;
    // Must come before the zero command, while the unit still holds the test pressure.
    const std::string fault = ReadGeneratedPressure(a);

    // The reply to this command is left waiting here. It is read at the end of whichever path
    // follows, and no other command may be sent before that.
    if (a.NoZero == 0) {
        std::string cmd = "CA1" + rt::NumText(a.Lrn) + " 0.00  CALOUT ;";
        SendCmd(cmd);
        RequireCaatSent(cmd);
    }
    if (!fault.empty()) {
        c.CaatPassed = false;
        const std::string line = " CAAT : the calibration unit's reading \"LA3 " + rt::NumText(a.CalUnitCrs) +
                                 " 1 ;\" gave no pressure: " + fault + "; no data set is taken and the test did not pass";
        w.AATDisp().Append(line + kCrLf);
        ConsolePrint(line);
        SessionLine(line);
        if (a.NoZero == 0) GetResponse();
        return;
    }
    ShowNoiseResults(w);
    if (TextLogs.LogEnabled) ReopenLogs();
    if (a.FileByScanner) WriteNoiseRecords();
}

// Expects the zero command's reply to be still outstanding when NoZero is 0, and reads it last.
// Calling it without that command sent would wait for a reply nobody asked for.
void ShowNoiseResults(NOISE& w) {
    AccuracyTables& a = Accuracy;
    CaatTables& c = Caat;
    w.SetBox("PxActualBox", F5(static_cast<float>(a.ActualPx)));
    sys::doEvents();
    const std::string top = TitleLine() + kHeadings + kCrLf + kCrLf;
    w.AATDisp().SetText(top);
    if (!w.isVisible()) ConsoleAppend(top);
    if (LoggingOn()) {
        SessionLine("");
        SessionLine(NoiseHeader());
        SessionLine("");
    }
    sys::doEvents();
    ResetAccuracySums();

    // Every listed port needs its 100 data sets: fewer would be judged on too little.
    int listed = 0, shortest = kCaatSetsNeeded;
    for (int p = 1; p <= kPorts; ++p)
        if (c.DevicePortList[static_cast<size_t>(p)] != 0) {
            ++listed;
            shortest = std::min(shortest, c.PortCount[static_cast<size_t>(p)]);
        }
    if (listed == 0) {
        c.CaatPassed = false;
        ConsolePrint(" CAAT : no port of logical range" + rt::NumText(a.Lrn) + " was listed; the test did not pass");
    } else if (shortest < kCaatSetsNeeded) {
        c.CaatPassed = false;
        ConsolePrint(" CAAT : only" + rt::NumText(shortest) + " of the" + rt::NumText(kCaatSetsNeeded) +
                     " data sets needed arrived; the test did not pass");
        // Treated like an empty list from here on, so that no port is judged and no summary
        // appears.
        listed = 0;
    }

    NoiseSums ns;
    float lastA = 0;
    if (listed > 0) {
        for (int p = 1; p <= kPorts; ++p) {
            if (c.DevicePortList[static_cast<size_t>(p)] == 0) continue;
            EvaluateNoisePort(p, true, ns, lastA, [&w](const std::string& l) {
                ToDisplay(w, l + kCrLf);
                sys::doEvents();
                SessionLine(l);
            });
        }
        sys::doEvents();
        const AccuracyStatistics m = ComputeAccuracyStatistics(a.Main);
        ComputeNoiseStatistics(ns);
        w.SetBox("MeanPxBox", F5(m.MeanPx));
        w.SetBox("MeanErrorBox", " mean error = " + F5(m.MeanError) + kCrLf + " Std Dev of error " + F5(m.StdDevError));
        w.SetBox("PassBox", rt::NumText(c.AccuracyGoodPorts) + " accuracy " + kCrLf + rt::NumText(c.NoiseGoodPorts) + "  noise ");
        w.SetBox("FailBox",
                 rt::NumText(c.AccuracyFlaggedPorts) + " accuracy " + kCrLf + rt::NumText(c.NoiseFlaggedPorts) + "  noise ");
        w.SetBox("AATStats", " 99 percent confidence level = " + F5(m.Confidence99) + kCrLf + kCrLf +
                                 " Mean error as a percent of full scale = " + F5(m.MeanErrorPctFS) + kCrLf +
                                 " Std Dev as a percent of full scale    = " + F5(m.StdDevPctFS) + kCrLf +
                                 " Mean + Three Std Dev, percent of full scale = " + F5(m.MeanPlus3SdPctFS) + kCrLf +
                                 kCrLf + " Mean of NOISE = " + F5(c.NoiseMean) + kCrLf + " Std Dev of Noise = " +
                                 F5(c.NoiseStdDev) + kCrLf);
        // The pressure in this line is the average of the last port evaluated, not the calibration
        // unit's reading.
        ConsoleAppend(" Noise + Accuracy Display, Px = " + F5(lastA) + kCrLf + " Good Count = " +
                      rt::NumText(c.AccuracyGoodPorts) + " accuracy " + rt::NumText(c.NoiseGoodPorts) + "  noise " +
                      kCrLf + " FAIL Count = " + rt::NumText(c.AccuracyFlaggedPorts) + " accuracy " +
                      rt::NumText(c.NoiseFlaggedPorts) + "  noise " + kCrLf);
        if (LoggingOn())
            for (const std::string& l : SummaryBlock(m, false)) SessionLine(l);
    }
    if (a.NoZero == 0) GetResponse();
    sys::doEvents();
}

// Works from the per-port sums of the run, which the display pass leaves in place. The port
// counters and noise statistics end up holding the last recorded scanner's figures, while the
// failure counts stay those of the display.
void WriteNoiseRecords() {
    CaatTables& c = Caat;
    // A run whose data sets fell short has nothing to record.
    bool enough = false;
    for (int p = 1; p <= kPorts; ++p)
        if (c.DevicePortList[static_cast<size_t>(p)] != 0) {
            if (c.PortCount[static_cast<size_t>(p)] < kCaatSetsNeeded) return;
            enough = true;
        }
    if (!enough) return;
    for (int s = 1; s <= kFinalTestScanners; ++s) {
        const auto& span = FinalTest.ScannerSetSpan[static_cast<size_t>(s)];
        // Entries 1 and 2 are the scanner's first and last port index; a first index of 0 or less
        // means there is no such scanner.
        if (span[1] <= 0) continue;
        sys::doEvents();
        std::ofstream f;
        if (!OpenRecord(s, f)) continue;
        sys::doEvents();
        f << kCrLf << NoiseHeader() << kCrLf << kCrLf;
        ResetAccuracySums();
        // Each file counts its own scanner only, so the counters and the sums start again for
        // every one.
        c.AccuracyGoodPorts = c.AccuracyFlaggedPorts = c.NoiseGoodPorts = c.NoiseFlaggedPorts = 0;
        NoiseSums ns;
        float lastA = 0;
        const int last = std::min<int>(span[2], kPorts);
        for (int p = span[1]; p <= last; ++p)
            if (c.DevicePortList[static_cast<size_t>(p)] != 0)
                EvaluateNoisePort(p, false, ns, lastA, [&f](const std::string& l) { f << l << kCrLf; });
        const AccuracyStatistics m = ComputeAccuracyStatistics(Accuracy.Main);
        ComputeNoiseStatistics(ns);
        for (const std::string& l : SummaryBlock(m, true)) f << l << kCrLf;
        f.close();
        sys::doEvents();
    }
}

}  // namespace trelwin
