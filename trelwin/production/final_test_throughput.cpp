// The final test's trigger throughput tests: the unit's data rate at nine
// software-trigger scan set-ups and under its hardware trigger, each judged
// against a fixed lower bound.
#include "trelwin/production/Ostrel_Final_Test.h"
#include "trelwin/production/reply_loop.h"
#include "trelwin/production/throughput.h"

#include "platform/runtime/numtext.h"
#include "platform/runtime/strings.h"
#include "platform/runtime/val.h"
#include "platform/system/clock.h"
#include "trelwin/console/startup_state.h"
#include "trelwin/link/closing.h"
#include "trelwin/link/packets.h"
#include "trelwin/link/readiness.h"
#include "trelwin/link/replies.h"
#include "trelwin/link/routing.h"
#include "trelwin/link/scan_mirror.h"
#include "trelwin/link/setup_file.h"
#include "trelwin/link/tilde.h"
#include "trelwin/link/line_end.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <vector>

namespace trelwin {

namespace {

constexpr const char* kPassed = "      PASSED ";
constexpr const char* kFailed = "      FAILED ****** ";

struct Step {
    int nominal;
    int ports;
    const char* tail;
    int frames;  // the frame count of tail
    int endCount;
    float limit;
    const char* progress;
};

const std::array<Step, 9> kSteps = {{
    {10, 16, " 4   1  0  200  100 free pam 3 ;", 200, 110, 9.95f, " Testing 10 Hz - start of test, "},
    {20, 16, " 4   1  0  300  50 free pam 3 ;", 300, 250, 19.85f, " Testing 20 Hz - start of test, "},
    {50, 16, " 4   1  0  500  20 free pam 3 ;", 500, 450, 49.75f, " Testing 50 Hz - start of test, "},
    {100, 16, " 4   1  0  500  10 free pam 3 ;", 500, 450, 99.5f, " Testing 100 Hz - start of test, "},
    {200, 16, " 4   1  0  500  5 free pam 3 ;", 500, 450, 199.0f, " Testing 200 Hz - start of test, "},
    {500, 16, " 4   1  0  1500  2 free pam 3 ;", 1500, 1450, 498.0f, " Testing 500 Hz - start of test, "},
    {1000, 16, " 4   1  0  1500  1 free pam 3 ;", 1500, 1450, 995.0f, " Testing 1000 Hz - start of test, "},
    {650, 32, " 4   1  0  4500  0 free pam 3 ;", 4500, 4450, 647.0f, " Testing 650 Hz - start of test, "},
    {1000, 32, " 4   1  0  1500  1 free pam 3 ;", 1500, 1450, 995.0f, ""},
}};
constexpr int kStartCount = 10;
// The hardware trigger test: its frames, and the slowest trigger that passes.
constexpr int kHardTriggerFrames = 400;
constexpr float kHardTriggerSlowestRate = 9.95f;
// How long the operator has to start the hardware trigger.
constexpr uint32_t kTriggerStartWaitMs = 300000;
// What a step shows in place of a rate when its packets were not all counted,
// and the hardware trigger test when no frame came within the operator's time.
constexpr const char* kNoData = "no data";
constexpr const char* kNotStarted = "not started";

void SendAndRead(const std::string& text, bool decode = true) {
    std::string cmd = text;
    SendCmd(cmd);
    GetResponse();
    if (decode) DecodePacket();
}

// Held in double precision: a counter that started with the machine reads
// days of seconds, where a single-precision value would move in steps of
// milliseconds.
double Seconds() {
    const int64_t f = sys::clock().perfFrequency();
    return f > 0 ? static_cast<double>(sys::clock().perfCounter()) / static_cast<double>(f) : 0.0;
}

// The most a read carried forward from the packets before it is taken to
// have been late: a unit that holds its data back and then sends it in one
// go, as the PC reads what it fell behind with, gains no more.
constexpr double kLatestCarriedSeconds = 0.2;

// When packet i of the arrivals reached the PC: no later than the PC read
// it, nor than it read any later packet j, less the time from the unit's
// scan of i to its scan of j as their stamps tell; and, when the PC read i
// back to back with the packets before it down to k + 1 (they had been
// waiting: it was behind), no later than packet k was read plus the time
// from its scan to that of i. The unit's word on that time is
// taken as no less than the bound's period per packet when it carries a
// read forward, nor more when it carries one back, so it cannot make its
// data come faster than the bound; and a read carried forward takes out no
// more than kLatestCarriedSeconds.
double Delivered(const std::vector<PacketArrival>& arrivals, size_t i, double boundPeriod) {
    const PacketArrival& p = arrivals[i];
    double at = p.at;
    if (!p.stamp) return at;
    for (size_t j = i + 1; j < arrivals.size(); ++j) {
        const PacketArrival& q = arrivals[j];
        if (!q.stamp) continue;
        const double scanned = std::clamp(*q.stamp - *p.stamp, 0.0, static_cast<double>(j - i) * boundPeriod);
        at = std::min(at, q.at - scanned);
    }
    double carried = p.at;
    for (size_t k = i; k-- > 0;) {
        // Packets read back to back had been waiting: the PC was behind.
        if (k + 2 <= i && arrivals[k + 2].at - arrivals[k + 1].at > boundPeriod / 2) break;
        const PacketArrival& q = arrivals[k];
        if (!q.stamp || *p.stamp <= *q.stamp) continue;
        carried = std::min(carried, q.at + std::max(*p.stamp - *q.stamp, static_cast<double>(i - k) * boundPeriod));
    }
    return std::min(at, std::max(carried, p.at - kLatestCarriedSeconds));
}

}  // namespace

float PacketRate(const PacketRateRun& run, int startCount, int endCount, float limit) {
    if (endCount <= startCount || run.arrivals.size() <= static_cast<size_t>(endCount - startCount)) return 0;
    const double period = limit > 0 ? 1.0 / static_cast<double>(limit) : 0.0;
    float elapsed = static_cast<float>(Delivered(run.arrivals, static_cast<size_t>(endCount - startCount), period) -
                                       Delivered(run.arrivals, 0, period));
    if (elapsed == 0) elapsed = 1;
    return static_cast<float>(endCount - startCount) / elapsed;
}

std::optional<double> PacketStampSeconds() {
    const auto field = [](int i, int low, int high) -> std::optional<int> {
        const float v = Packets.Header[static_cast<size_t>(i)];
        if (!(v >= static_cast<float>(low) && v <= static_cast<float>(high)) || v != std::floor(v)) return std::nullopt;
        return static_cast<int>(v);
    };
    const auto year = field(13, 0, 99), month = field(14, 1, 12), day = field(15, 1, 31), hour = field(16, 0, 23),
               minute = field(17, 0, 59), second = field(18, 0, 59), ms = field(19, 0, 999);
    if (!year || !month || !day || !hour || !minute || !second || !ms) return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year{2000 + *year},
                                           std::chrono::month{static_cast<unsigned>(*month)},
                                           std::chrono::day{static_cast<unsigned>(*day)}};
    if (!date.ok()) return std::nullopt;
    const double days = std::chrono::sys_days(date).time_since_epoch().count();
    return days * 86400.0 + ((*hour * 60.0 + *minute) * 60.0 + *second) + *ms / 1000.0;
}

bool RatePasses(const PacketRateRun& run, float rate, float limit) {
    return run.completed && run.reachedStart && run.reachedEnd && rate > limit;
}

std::string ThroughputScanList(int16_t crs, int ports) {
    int scanner = 0;
    for (int s = 8; s >= 1; --s)
        if (ScanMirror.ScannerTable[static_cast<size_t>(s)] > 0) scanner = s;
    const int first = scanner * 100 + 1;
    return "SD3 " + rt::NumText(crs) + " 4 " + rt::Trim(rt::NumText(first)) + "-" +
           rt::Trim(rt::NumText(first + ports - 1)) + ";";
}

namespace {

// The thermal-update set-up after the scan list: only firmware above 2.14
// takes it.
void ThermalUpdate(const std::string& crs) {
    // A unit below firmware 3 is not asked for its version at all.
    if (!Readiness.Is5206System[1]) return;
    SendAndRead("LA4 " + crs + ";");
    const std::string& t = Packets.ResponseText;
    const std::string last = t.size() > 6 ? t.substr(t.size() - 6) : t;
    const double version = rt::Val(last);
    if (version <= 2.14) return;
    if (Startup.FactoryMode) SendAndRead("SD5 " + crs + " -1  2 ;", false);
    else SendAndRead("SD5 " + crs + " -1 " + rt::NumText(SystemSetup.LowThermUpdate) + " ;", false);
}

}  // namespace

PacketRateRun Ostrel_Final_Test::MeasurePacketRate(int16_t startCount, int16_t endCount, uint32_t boundMs,
                                                   uint32_t firstFrameWaitMs) {
    PacketRateRun run;
    int32_t count = 0;
    // The packets after the end count are kept too: a late read of the end
    // count's packet is taken out by them.
    const size_t kept = 2 * static_cast<size_t>(std::max(endCount - startCount, 0)) + 1;
    // A packet is counted, and timed, as soon as it is decoded: the window's
    // events come after it.
    const auto countThenYield = [&] {
        const int first = static_cast<int>(Packets.Header[1]);
        if (first >= 250 && first <= 251) {
            ++count;
            run.started = true;
            if (count >= startCount && run.arrivals.size() < kept)
                run.arrivals.push_back({Seconds(), PacketStampSeconds()});
            if (count == startCount) run.reachedStart = true;
            if (count == endCount) run.reachedEnd = true;
        }
        Yield();
    };
    run.completed = RunReplyLoop("AD2 4 ;", -1, [] {}, countThenYield, {}, boundMs, firstFrameWaitMs);
    return run;
}

void Ostrel_Final_Test::Throughput_Test_soft_trig_Click() {
    BeginCheck("Soft_trig_results", " Software Trigger Throughput Test ");
    Disable_Test_Buttons();
    struct Row {
        int nominal;
        float rate;
        bool failed;
        bool measured;  // both counted packets came, so the rate is a measurement
    };
    std::vector<Row> rows;
    bool allPassed = true;
    // Ended early, the unit is left as the test's own end leaves it: the
    // last step's scan set-up and the speed the end sends, each step bounded.
    const OnEarlyEnd asAtTheEnd([] {
        const std::string what = "Software Trigger Throughput Test's end";
        ClosingDefaultUnitCommand(ThroughputScanList(SystemSetup.MasterCrs, 32));
        ClosingDefaultUnitCommand("SD2 " + rt::NumText(SystemSetup.MasterCrs) + kSteps.back().tail);
        ClosingTildeAll({"wbb00 32"});
        ClosingResyncAll(what);
    });
    SetText1(std::string(" Software Trigger Throughput Test now running ") + kCrLf + kCrLf);
    SetResultColour("Soft_trig_results", kRunningColour);
    Yield();
    const std::string crs = rt::NumText(SystemSetup.MasterCrs);
    SendAndRead("PC4 " + crs + " 1  3 ;");
    const std::string list = ThroughputScanList(SystemSetup.MasterCrs, 16);
    SendAndRead(list);
    SetText1(" scan list command : " + list + kCrLf);
    ThermalUpdate(crs);
    AppendText1(std::string("Start of Software Trigger Throughput Test ") + kCrLf + kCrLf);
    Yield();
    std::string reply(10, ' ');
    SendTildeAll("wbb00 56", reply);
    ResyncAll();
    AppendText1(" Testing 10 Hz - start of test, ");
    Yield();
    for (size_t i = 0; i < kSteps.size(); ++i) {
        const Step& st = kSteps[i];
        if (i == 7) {
            const std::string list32 = ThroughputScanList(SystemSetup.MasterCrs, 32);
            SendAndRead(list32);
            AppendText1(" SD3 command : " + list32 + kCrLf);
        }
        if (i == 8) {
            AppendText1(std::string(kCrLf) + " Start of Gen-2 speed testing " + kCrLf + kCrLf);
            SendTildeAll("wbb00 32", reply);
            ResyncAll();
        }
        const std::string sd2 = "SD2 " + crs + st.tail;
        SendAndRead(sd2);
        if (i < 8) {
            if (i != 3) AppendText1(" SD2 command : " + sd2 + kCrLf);
            AppendText1(st.progress);
            Yield();
        }
        const PacketRateRun run =
            MeasurePacketRate(kStartCount, static_cast<int16_t>(st.endCount), StreamWaitMs(st.frames, st.limit));
        const float rate = PacketRate(run, kStartCount, st.endCount, st.limit);
        const bool ok = RatePasses(run, rate, st.limit);
        const bool measured = run.reachedStart && run.reachedEnd;
        rows.push_back({st.nominal, rate, !ok, measured});
        if (!ok) allPassed = false;
        std::string note;
        if (!run.completed) note = " (no end packet)";
        else if (!run.reachedEnd) note = " (too few packets)";
        AppendText1(" data rate = " + (measured ? rt::NumText(rate) : std::string(kNoData)) + (ok ? kPassed : kFailed) +
                    note + kCrLf);
        Yield();
    }
    AppendText1(std::string(kCrLf) + kCrLf + " End of Software Trigger Data Rate Testing " + kCrLf);
    Yield();
    SendTildeAll("wbb00 32", reply);
    ResyncAll();
    if (Recording()) {
        RecordVerdict(" Software Trigger Throughput Test ", allPassed);
        for (const Row& r : rows)
            Record("     Nominal Speed " + rt::PadLeft(rt::NumText(r.nominal) + " Hz ", 9) + " Actual Speed " +
                   (r.measured ? rt::PadLeft(rt::NumText(r.rate) + " Hz ", 9) : rt::PadLeft(std::string(kNoData) + " ", 9)) +
                   (r.failed ? " ****** Failed ****** " : "           "));
        Record("");
    }
    SetResultColour("Soft_trig_results", allPassed ? kPassedColour : kFailedColour);
    EndCheck();
    Close_Record_File();
    Open_Record_File();
    Enable_Test_Buttons();
    Yield();
}

void Ostrel_Final_Test::Hard_Trig_Test_Click() {
    BeginCheck("Hard_Trig_Results", " Hardware Trigger Test ");
    Disable_Test_Buttons();
    // Ended early, the unit is left as the test's own end leaves it, each
    // step bounded.
    const OnEarlyEnd asAtTheEnd([] {
        const std::string what = "Hardware Trigger Test's end";
        ClosingDefaultUnitCommand(ThroughputScanList(SystemSetup.MasterCrs, 16));
        ClosingDefaultUnitCommand("SD2 " + rt::NumText(SystemSetup.MasterCrs) + " 4   1  0  " +
                                  std::to_string(kHardTriggerFrames) + "  0 atrig pam 2 ;");
        ClosingTildeAll({"wbb00 56"});
        ClosingResyncAll(what);
    });
    SetResultColour("Hard_Trig_Results", kRunningColour);
    SetText1(std::string(kCrLf) + " Hardware Trigger Test now running " + kCrLf + kCrLf);
    Yield();
    const std::string crs = rt::NumText(SystemSetup.MasterCrs);
    SendAndRead(ThroughputScanList(SystemSetup.MasterCrs, 16));
    ThermalUpdate(crs);
    SetText1(std::string(" Start of Hardware Trigger Throughput Test ") + kCrLf + kCrLf);
    Yield();
    std::string reply(10, ' ');
    SendTildeAll("wbb00 56", reply);
    ResyncAll();
    AppendText1(std::string(" Hardware Trigger should be greater than 10 Hz - start of test, ") + kCrLf);
    Yield();
    SendAndRead("SD2 " + crs + " 4   1  0  " + std::to_string(kHardTriggerFrames) + "  0 atrig pam 2 ;");
    // The operator starts the trigger once the test has begun: its frames
    // are given their time from the first one on.
    const PacketRateRun run = MeasurePacketRate(
        kStartCount, 360, StreamWaitMs(kHardTriggerFrames, kHardTriggerSlowestRate), kTriggerStartWaitMs);
    const float rate = PacketRate(run, kStartCount, 360, kHardTriggerSlowestRate);
    const bool passed = RatePasses(run, rate, kHardTriggerSlowestRate);
    // A trigger nobody started is not a unit that hangs in its stream.
    const bool notStarted = !run.completed && !run.started;
    std::string note;
    if (notStarted) note = " (no trigger within " + rt::Trim(rt::NumText(static_cast<int32_t>(kTriggerStartWaitMs / 60000))) + " minutes)";
    else if (!run.completed) note = " (no end packet)";
    else if (!run.reachedEnd) note = " (too few packets)";
    const bool measured = run.reachedStart && run.reachedEnd;
    AppendText1("       data rate = " + (measured ? rt::NumText(rate) : std::string(notStarted ? kNotStarted : kNoData)) +
                (passed ? kPassed : kFailed) + note + kCrLf);
    Yield();
    RecordVerdict(" Hardware Trigger Test ", passed);
    SetResultColour("Hard_Trig_Results", passed ? kPassedColour : kFailedColour);
    Record("");
    Yield(2);
    EndCheck();
    Close_Record_File();
    Open_Record_File();
    Enable_Test_Buttons();
}

}  // namespace trelwin
