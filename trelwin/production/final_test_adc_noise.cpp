// The final test's ADC noise test: at two unit speeds the speed display
// streams with fast logging on; the records this pass wrote are read back
// from the program's fast-log file and every scanner is judged by the largest
// sample standard deviation among its ports.
#include "trelwin/production/Ostrel_Final_Test.h"
#include "trelwin/production/adc_noise.h"
#include "trelwin/production/value_texts.h"

#include "platform/runtime/format.h"
#include "platform/runtime/numtext.h"
#include "trelwin/console/launchers.h"
#include "trelwin/link/closing.h"
#include "trelwin/link/console_flags.h"
#include "trelwin/link/fast_log.h"
#include "trelwin/link/packets.h"
#include "trelwin/link/readiness.h"
#include "trelwin/link/replies.h"
#include "trelwin/link/routing.h"
#include "trelwin/link/scan_mirror.h"
#include "trelwin/link/scanner_discovery.h"
#include "trelwin/link/setup_file.h"
#include "trelwin/link/text_log.h"
#include "trelwin/link/tilde.h"
#include "trelwin/link/wait.h"
#include "trelwin/scanner_tests/final_test_tables.h"
#include "trelwin/link/line_end.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

namespace trelwin {

namespace {

constexpr const char* kNoiseMark = " ********** ";
constexpr uint8_t kDataPacket = 250;

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Opens the file at record `first`; null when it cannot be opened or positioned.
File OpenAt(const std::string& path, int64_t first) {
    File f(std::fopen(path.c_str(), "rb"));
    if (!f) return nullptr;
    if (std::fseek(f.get(), static_cast<long>(first * static_cast<int64_t>(kFastLogRecordSize)), SEEK_SET) != 0)
        return nullptr;
    return f;
}

// Reads `count` records and hands on the values of each data packet; false
// when a record is missing.
template <typename OnValues>
bool ForEachDataRecord(const std::string& path, int64_t first, int64_t count, OnValues onValues) {
    File f = OpenAt(path, first);
    if (!f) return false;
    FastLogRecord r;
    for (int64_t i = 0; i < count; ++i) {
        if (!ReadFastLogRecord(f.get(), r)) return false;
        std::memcpy(Replies.PacketBuffer.data(), r.Packet.data(), kFastLogPacketSize);
        DecodePacket();
        if (Packets.Header[1] != kDataPacket) continue;
        // Only the values the packet itself carried count.
        const int ports = std::clamp(std::min(static_cast<int>(Packets.Header[8]), Packets.ValueCount), 0, kNoisePorts);
        onValues(ports);
    }
    return true;
}

}  // namespace

AdcNoiseStatistics ReadAdcNoiseStatistics(const std::string& path, int64_t first, int64_t count) {
    AdcNoiseStatistics st;
    st.sd.fill(std::numeric_limits<double>::quiet_NaN());
    std::array<double, kNoisePorts + 1> sum{}, sq{};
    std::array<int32_t, kNoisePorts + 1> n{};
    const bool firstRead = ForEachDataRecord(path, first, count, [&](int ports) {
        ++st.accepted;
        for (int p = 1; p <= ports; ++p) {
            sum[static_cast<size_t>(p)] += Packets.PacketData[static_cast<size_t>(p)];
            ++n[static_cast<size_t>(p)];
        }
    });
    if (!firstRead) return st;
    std::array<double, kNoisePorts + 1> mean{};
    for (size_t p = 1; p <= kNoisePorts; ++p)
        if (n[p] > 0) mean[p] = sum[p] / n[p];
    const bool secondRead = ForEachDataRecord(path, first, count, [&](int ports) {
        for (int p = 1; p <= ports; ++p) {
            const double d = static_cast<double>(Packets.PacketData[static_cast<size_t>(p)]) - mean[static_cast<size_t>(p)];
            sq[static_cast<size_t>(p)] += d * d;
        }
    });
    if (!secondRead) return st;
    st.readable = true;
    for (size_t p = 1; p <= kNoisePorts; ++p)
        if (n[p] > 1) st.sd[p] = std::sqrt(sq[p] / (n[p] - 1));
    return st;
}

std::array<ScannerNoise, kNoiseScanners + 1> ScannerNoiseMaxima(const std::array<int16_t, kNoiseScanners + 1>& table,
                                                                 const AdcNoiseStatistics& st) {
    std::array<ScannerNoise, kNoiseScanners + 1> out{};
    int q = 0;
    for (size_t s = 1; s <= kNoiseScanners; ++s) {
        if (table[s] <= 0) continue;
        const int firstPort = q + 1;
        const int lastPort = firstPort + table[s] - 1;
        q = lastPort;
        for (int p = firstPort; p <= lastPort; ++p) {
            if (p > kNoisePorts || std::isnan(st.sd[static_cast<size_t>(p)])) {
                out[s].noData = true;
                continue;
            }
            const float v = static_cast<float>(st.sd[static_cast<size_t>(p)]);
            if (std::isnan(v)) out[s].noData = true;
            else if (v > out[s].maximum) out[s].maximum = v;
        }
    }
    return out;
}

namespace {

void ReinitUnits() {
    ResyncAll();
    ClearPIT();
    DiscoverAllScanners();
    DefaultInitsAll();
}

void NoiseCommand(const std::string& text) {
    std::string cmd = text;
    SendCmd(cmd);
    GetResponse();
    DecodePacket();
}

// Where the fast-log file stood before a pass: the pass's records are those
// written after it.
struct FastLogMark {
    std::string path;
    int32_t count = 0;
};

FastLogMark MarkFastLog() {
    return {FastLog.FastLogOpen ? FastLog.FastLogOpenPath : std::string(), FastLog.FastLogOpen ? FastLog.FastLogRecordCount : 0};
}

// The speed display at the pass's speed, until its stream ends.
void RunNoiseSpeedDisplay() {
    std::string line = "SPEED ON ";
    RunLauncher("SpeedDemo", line);
    if (!Launchers.DisplaySilence.empty()) throw WaitTimedOut(Launchers.DisplaySilence);
    // The display is modal: its STOP or close box is the operator's only
    // way out of the check while it is open, and ends the whole check.
    if (Launchers.DisplayStopped) {
        RequestStop();
        CheckWaitRequests();
    }
}

// One pass's records read back and judged.
struct NoisePass {
    int64_t first = 0;  // the pass's first record in the file
    int64_t count = 0;  // records the pass wrote
    AdcNoiseStatistics st;
    std::array<int16_t, kNoiseScanners + 1> table{};
    std::array<ScannerNoise, kNoiseScanners + 1> maxima{};
    std::string problem;  // why the pass proves nothing ("" when it does)
    bool failed = false;
};

// The file is read while open: every record gathered goes to it first.
NoisePass LocateNoisePass(const FastLogMark& mark) {
    NoisePass pass;
    FlushFastLogWhenIdle();
    const bool open = FastLog.FastLogOpen && !FastLog.FastLogOpenPath.empty();
    const bool sameFile = open && FastLog.FastLogOpenPath == mark.path;
    pass.first = sameFile ? mark.count : 0;
    pass.count = open ? FastLog.FastLogRecordCount - pass.first : 0;
    return pass;
}

void ReadAndJudgeNoisePass(NoisePass& pass) {
    pass.st.sd.fill(std::numeric_limits<double>::quiet_NaN());
    if (pass.count > 0) pass.st = ReadAdcNoiseStatistics(FastLog.FastLogOpenPath, pass.first, pass.count);
    for (size_t s = 1; s <= kNoiseScanners; ++s) pass.table[s] = ScanMirror.ScannerTable[s];
    pass.maxima = ScannerNoiseMaxima(pass.table, pass.st);
    bool anyScanner = false;
    for (size_t s = 1; s <= kNoiseScanners; ++s) {
        if (pass.table[s] <= 0) continue;
        anyScanner = true;
        if (pass.maxima[s].failed()) pass.failed = true;
    }
    // A pass without scanners or readable data proves nothing.
    if (!anyScanner) pass.problem = " No scanner found ";
    else if (!pass.st.readable || pass.st.accepted < 2) pass.problem = " Not enough data recorded ";
    // The figures of part of the frames asked for are not the speed's.
    else if (pass.st.accepted < kNoiseFrames) pass.problem = FramesReceivedText(pass.st.accepted, kNoiseFrames);
    if (!pass.problem.empty()) pass.failed = true;
}

std::string NoiseScannerLine(const NoisePass& pass, size_t s, const char* rangePattern, const char* before) {
    const float range = FinalTest.ScannerRange[s];
    std::string rangeText = rt::Format(range, rangePattern);
    if (rangeText.size() < 9) rangeText.append(9 - rangeText.size(), ' ');
    const ScannerNoise& m = pass.maxima[s];
    std::string text = "     Scanner " + rt::NumText(static_cast<int>(s)) + " s/n " + SerialText(FinalTest.ScannerSerialNo[s]) +
                       " @ " + rangeText + before +
                       (m.noData ? std::string(" no data ") : rt::Format(m.maximum, " ###.#### "));
    if (m.failed()) text += kNoiseMark;
    return text;
}

}  // namespace

void Ostrel_Final_Test::ADC_Noise_Test_Click() {
    BeginCheck("ADC_noise_results", " ADC Noise Test ");
    Disable_Test_Buttons();
    SetText1(std::string(" Starting ADC Noise Test ") + kCrLf);
    Yield();
    // What the test switches for its passes goes back as it was, also when
    // the window goes away in the middle.
    struct Restore {
        bool showTemperature = ConsoleFlags.ShowTemperature;
        bool logging = TextLogs.LogEnabled;
        int16_t onlyUnit = ConsoleFlags.SpeedOnlyUnit;
        bool endsOnSilence = ConsoleFlags.SpeedEndsOnSilence;
        ~Restore() {
            ConsoleFlags.ShowTemperature = showTemperature;
            ConsoleFlags.AutoClose = false;
            ConsoleFlags.SpeedOnlyUnit = onlyUnit;
            ConsoleFlags.SpeedEndsOnSilence = endsOnSilence;
            if (TextLogs.LogEnabled != logging) SetLogging(logging ? " ON " : " OFF ");
        }
    } restore;
    bool passed = true;
    SetResultColour("ADC_noise_results", kRunningColour);
    std::string reply(10, ' ');
    // Ended early, the units go back to the normal speed and set-up as at the
    // check's own end, each step bounded so that a silent unit cannot hold it.
    const OnEarlyEnd backToNormal([] {
        const std::string what = "ADC Noise Test's end";
        ClosingTildeAll({"wbb00 56"});
        ClosingResyncAll(what);
        ClosingSetUp(what, true);
    });
    const std::string crs = rt::NumText(SystemSetup.MasterCrs);
    // The speed display streams the unit under test alone: another unit of
    // the bench would stream its own scan set, which need not end, and its
    // packets would be judged as this unit's.
    for (int d = 1; d <= std::min<int>(SystemSetup.DeviceCount, kMaxDevices); ++d)
        if (SystemSetup.DeviceTable[static_cast<size_t>(d)][kDevCrs] == SystemSetup.MasterCrs)
            ConsoleFlags.SpeedOnlyUnit = SystemSetup.MasterCrs;
    // A unit that stops sending in the middle of a speed ends the check as a
    // reply that does not come ends a check, not the operator's STOP.
    ConsoleFlags.SpeedEndsOnSilence = true;
    const char* speeds[] = {"wbb00 56", "wbb00 32"};
    for (int i = 1; i <= 2; ++i) {
        SendTildeAll(speeds[i - 1], reply);
        ReinitUnits();
        NoiseCommand("SD2 " + crs + " 2  1 0" + rt::NumText(kNoiseFrames) + " 0 free pam 1 ;");
        NoiseCommand("SD5 " + crs + " -1 6000 ;");
        ConsoleFlags.AutoClose = true;
        // Logging already on stays on: switching it would close the session's logs.
        if (!restore.logging) SetLogging(" ON ");
        // The file stays the program's, open and counting.
        const FastLogMark mark = MarkFastLog();
        AppendText1(" Starting ADC Noise Test - at speed " + rt::NumText(i) + kCrLf);
        RunNoiseSpeedDisplay();
        HideMainWindow();
        if (!restore.logging) SetLogging(" OFF ");
        NoisePass pass = LocateNoisePass(mark);
        AppendText1(" Number of data points recorded = " + rt::NumText(pass.count) + kCrLf);
        Yield(2);
        ReadAndJudgeNoisePass(pass);
        if (pass.failed) passed = false;
        RecordVerdict(" ADC Noise Test ", passed);
        SetResultColour("ADC_noise_results", passed ? kPassedColour : kFailedColour);
        if (!pass.problem.empty()) AppendText1(pass.problem + kNoiseMark + kCrLf);
        for (size_t s = 1; s <= kNoiseScanners; ++s)
            if (pass.table[s] > 0) AppendText1(NoiseScannerLine(pass, s, " ###0.###", "  has maximum sigma of ") + kCrLf);
        // Where the verdict went: the check's record file, whatever an
        // activation did to the window's file meanwhile.
        if (Recording()) {
            Record("");
            if (!pass.problem.empty()) Record(pass.problem + kNoiseMark);
            for (size_t s = 1; s <= kNoiseScanners; ++s)
                if (pass.table[s] > 0) Record(NoiseScannerLine(pass, s, " ###0.000", " has maximum sigma of "));
            Record("");
            Record("");
        }
        Yield(2);
    }
    SendTildeAll("wbb00 56", reply);
    ReinitUnits();
    ConsoleFlags.AutoClose = false;
    HideMainWindow();
    Yield(2);
    EndCheck();
    Close_Record_File();
    Open_Record_File();
    Enable_Test_Buttons();
    Yield(2);
}

}  // namespace trelwin
