// The final test's trigger throughput tests: the unit's data rate at nine
// software-trigger scan set-ups and under its hardware trigger, each judged
// against a fixed lower bound.
#include "trelwin/production/Ostrel_Final_Test.h"
#include "trelwin/production/reply_loop.h"
#include "trelwin/production/throughput.h"

#include "trelwin/link/arrivals.h"
#include "trelwin/link/read_ahead.h"
#include "trelwin/link/slots.h"
#include "trelwin/link/wait.h"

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
#include <functional>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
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
// A step the PC could not time: never a pass, and the unit not called slow.
// Either the PC was too busy to time it finely, or it timed it as finely as
// it can and the rate lies that close to its bound: no quieter PC tells it.
constexpr const char* kNotJudged = "      NOT JUDGED - the PC was too busy to time it ";
constexpr const char* kNotJudgedAtBound = "      NOT JUDGED - its rate is at its bound, closer than the PC can time ";
constexpr const char* kRecordPassed = "           ";
constexpr const char* kRecordFailed = " ****** Failed ****** ";
constexpr const char* kRecordNotJudged = " ** Not judged - PC too busy ** ";
constexpr const char* kRecordNotJudgedAtBound = " ** Not judged - at its bound ** ";
// The unit under test's replies come on the default unit's connection.
constexpr int16_t kTestSlot = 1;

// The rates a step's arrivals allow: "9.91 to 10.02 Hz", or with no upper
// end "at least 9.91 Hz".
std::string RangeText(const ThroughputStep& step) {
    const std::string low = rt::Trim(rt::NumText(static_cast<float>(step.slowest)));
    if (std::isinf(step.fastest)) return "at least " + low + " Hz";
    return low + " to " + rt::Trim(rt::NumText(static_cast<float>(step.fastest))) + " Hz";
}

// A step not judged although the PC timed it finely: its rate is at its bound.
bool AtItsBound(const ThroughputStep& step) {
    return step.verdict == StepVerdict::NotJudged && TimedTightly(step.slowest, step.fastest, step.rate);
}

std::string Count(int n, const char* one, const char* many) {
    return rt::Trim(rt::NumText(static_cast<int32_t>(n))) + (n == 1 ? one : many);
}

// What a step's last try shows after its rate, when it failed for want of
// packets rather than for its rate.
std::string MissingNote(const PacketRateRun& run) {
    if (!run.completed) return " (no end packet)";
    if (!run.reachedEnd) return " (too few packets)";
    return std::string();
}

void SendAndRead(const std::string& text, bool decode = true) {
    std::string cmd = text;
    SendCmd(cmd);
    GetResponse();
    if (decode) DecodePacket();
}

}  // namespace

RateSpan PacketRates(const PacketRateRun& run, int startCount, int endCount) {
    RateSpan r;
    if (endCount <= startCount || run.arrivals.size() <= static_cast<size_t>(endCount - startCount)) return r;
    const PacketArrival& first = run.arrivals[0];
    const PacketArrival& last = run.arrivals[static_cast<size_t>(endCount - startCount)];
    const auto n = static_cast<float>(endCount - startCount);
    const auto over = [n](double seconds) {
        float elapsed = static_cast<float>(seconds);
        if (elapsed == 0) elapsed = 1;
        return n / elapsed;
    };
    const double longest = last.by - first.after;
    const double shortest = last.after - first.by;
    r.slowest = std::isinf(longest) ? 0.0f : over(std::max(longest, 0.0));
    r.fastest = shortest > 0 ? over(shortest) : std::numeric_limits<float>::infinity();
    const auto middle = [](const PacketArrival& a) { return std::isinf(a.after) ? a.by : (a.after + a.by) / 2; };
    r.rate = std::clamp(over(middle(last) - middle(first)), r.slowest, r.fastest);
    return r;
}

bool TimedTightly(double slowest, double fastest, double rate) {
    return fastest - slowest <= kTightShare * rate;
}

StepVerdict JudgeRun(const PacketRateRun& run, int startCount, int endCount, float limit) {
    if (!run.completed || !run.reachedStart || !run.reachedEnd) return StepVerdict::Failed;
    const RateSpan r = PacketRates(run, startCount, endCount);
    if (r.slowest > limit) return StepVerdict::Passed;
    if (!(r.fastest > limit)) return StepVerdict::Failed;
    return StepVerdict::NotJudged;
}

bool TakesThePlaceOf(const ThroughputStep& later, const ThroughputStep& kept) {
    // A try judged ranks above one not judged, and, of two alike in that,
    // one timed within kTightShare above one that was not.
    const auto rank = [](const ThroughputStep& s) {
        return (s.verdict != StepVerdict::NotJudged ? 2 : 0) + (TimedTightly(s.slowest, s.fastest, s.rate) ? 1 : 0);
    };
    if (rank(later) != rank(kept)) return rank(later) > rank(kept);
    // Of two alike in rank a try is the tighter only by more than the clock
    // tells a rate (kTightShare of it): closer than that they tie and the
    // earlier stands, so that which try is kept never hangs on how the PC
    // happened to run each.
    const auto width = [](const ThroughputStep& s) { return s.fastest - s.slowest; };
    return width(later) < width(kept) - kTightShare * kept.rate;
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
                                                   uint32_t firstFrameWaitMs, const ArrivalWatch* watch) {
    PacketRateRun run;
    int32_t count = 0;
    const size_t kept = static_cast<size_t>(std::max(endCount - startCount, 0)) + 1;
    // The unit's replies come on the default unit's connection: its bytes
    // are timed as they reach the PC, whenever the window thread reads them.
    // A watch of the check's own, begun before its first stream; one begun
    // now could only note what is there as come no earlier than now.
    std::optional<ArrivalWatch> own;
    if (!watch || watch->Socket() != Slots.UnitTcpSocket[static_cast<size_t>(kTestSlot)]) {
        own.emplace(kTestSlot);
        watch = &*own;
    }
    uint64_t taken = TakenBytes(kTestSlot);
    const int16_t unit = SystemSetup.MasterCrs;
    // A packet is counted, and timed, as soon as it is decoded: the window's
    // events come after it.
    const auto countThenYield = [&] {
        // Read by now: the packet was there by then, whatever the watch saw.
        const double read = sys::counterSeconds();
        const uint64_t upTo = TakenBytes(kTestSlot);
        // A packet that did not come on the connection (another route) is
        // timed by its read alone, and nothing is known of when it came.
        const bool onTheConnection = upTo > taken;
        const ArrivalSpan came =
            onTheConnection ? watch->Span(upTo) : ArrivalSpan{-std::numeric_limits<double>::infinity(), read};
        taken = upTo;
        // Only the frames of the step's own stream: the pressure packets of
        // the unit under test's scan set 4. Not its temperature packets,
        // which come as often as its last SD5 asked (an earlier function may
        // have asked for one every ten frames), nor another unit's or
        // another scan set's packets on the connection.
        const bool frame = static_cast<int>(Packets.Header[1]) == kFrameCode &&
                           static_cast<int>(Packets.Header[9]) == unit && static_cast<int>(Packets.Header[11]) == 4;
        if (frame) {
            ++count;
            run.started = true;
            if (count >= startCount && run.arrivals.size() < kept) {
                PacketArrival a;
                a.read = read;
                a.by = std::min(came.by, read);
                a.after = std::min(came.after, a.by);
                if (onTheConnection) a.bytes = upTo;
                run.arrivals.push_back(a);
            }
            if (count == startCount) run.reachedStart = true;
            if (count == endCount) run.reachedEnd = true;
        }
        Yield();
    };
    // A unit that stops sending in the middle of its stream ends the check
    // once nothing has come for the reply time-out: it is not judged a slow
    // step, nor waited for to the end of the stream's bound.
    StreamSilence silence;
    silence.ms = ReplyTimeoutInForce();
    silence.why = "unit " + rt::PlainText(unit) + " stopped sending";
    // The unit under test is the default unit, on the first connection.
    silence.report = " The " + silence.why + " : nothing came within" + rt::NumText(static_cast<int32_t>(silence.ms)) +
                     " ms : socket = 1";
    run.completed = RunReplyLoop("AD2 4 ;", -1, [] {}, countThenYield, {}, boundMs, firstFrameWaitMs, silence);
    return run;
}

ThroughputStep Ostrel_Final_Test::TimeStep(int nominal, float limit, int16_t endCount, uint32_t boundMs,
                                           uint32_t firstFrameWaitMs, const ArrivalWatch& watch,
                                           const std::string& again, PacketRateRun& run) {
    ThroughputStep step;
    step.nominal = nominal;
    step.limit = limit;
    step.startCount = kStartCount;
    step.endCount = endCount;
    ThroughputStep kept;  // the try that stands so far (none until the first)
    for (;;) {
        // Each try is a stream of its own, which a hardware trigger starts
        // when the operator has started it: every try waits for its first
        // frame as the first does.
        PacketRateRun tried = MeasurePacketRate(kStartCount, endCount, boundMs, firstFrameWaitMs, &watch);
        ++step.tries;
        ThroughputStep t = step;
        const RateSpan r = PacketRates(tried, kStartCount, endCount);
        t.kept = step.tries;
        t.verdict = JudgeRun(tried, kStartCount, endCount, limit);
        t.measured = tried.reachedStart && tried.reachedEnd;
        t.slowest = r.slowest;
        t.fastest = r.fastest;
        t.rate = r.rate;
        t.arrivalWidth = 0;
        if (t.measured && tried.arrivals.size() > static_cast<size_t>(endCount - kStartCount)) {
            const PacketArrival& a = tried.arrivals.front();
            const PacketArrival& b = tried.arrivals[static_cast<size_t>(endCount - kStartCount)];
            t.arrivalWidth = std::max(a.by - a.after, b.by - b.after);
            t.atStart = a;
            t.atEnd = b;
        }
        if (step.tries == 1 || TakesThePlaceOf(t, kept)) {
            kept = t;
            run = std::move(tried);
        }
        kept.tries = step.tries;
        // A step that failed for want of its packets or its end is not timed
        // again: its stream did not come whole.
        const bool timedByRate = run.completed && run.reachedStart && run.reachedEnd;
        const bool settled = kept.verdict != StepVerdict::NotJudged &&
                             (!timedByRate || TimedTightly(kept.slowest, kept.fastest, kept.rate));
        if (settled || step.tries >= kMostTries) return kept;
        // The PC was too busy to tell, or told it only coarsely: the same
        // stream again.
        std::string why;
        if (t.verdict == StepVerdict::NotJudged)
            why = AtItsBound(t) ? " its rate is at its bound, closer than the PC can time ("
                                : " the PC was too busy to time it (";
        else
            why = " the PC timed it only to within (";
        AppendText1(why + RangeText(t) + "): measuring again " + kCrLf + again);
        Yield();
    }
}

namespace {

// Before step i: the 32-port scan list from the eighth step on, the second
// generation's speed for the last, then the step's own scan definition, told
// in Text1 for the first eight.
void PrepareSoftTriggerStep(Ostrel_Final_Test& w, size_t i, const std::string& crs, std::string& reply,
                            const std::function<void()>& yield) {
    const Step& st = kSteps[i];
    if (i == 7) {
        const std::string list32 = ThroughputScanList(SystemSetup.MasterCrs, 32);
        SendAndRead(list32);
        w.AppendText1(" SD3 command : " + list32 + kCrLf);
    }
    if (i == 8) {
        w.AppendText1(std::string(kCrLf) + " Start of Gen-2 speed testing " + kCrLf + kCrLf);
        SendTildeAll("wbb00 32", reply);
        ResyncAll();
    }
    const std::string sd2 = "SD2 " + crs + st.tail;
    SendAndRead(sd2);
    if (i < 8) {
        if (i != 3) w.AppendText1(" SD2 command : " + sd2 + kCrLf);
        w.AppendText1(st.progress);
        yield();
    }
}

// A step's record line: its nominal and measured speed and its verdict.
std::string SoftTriggerStepRecord(const Step& st, const ThroughputStep& step, const std::string& rate) {
    const bool ok = step.verdict == StepVerdict::Passed;
    const bool judged = step.verdict != StepVerdict::NotJudged;
    return "     Nominal Speed " + rt::PadLeft(rt::NumText(st.nominal) + " Hz ", 9) + " Actual Speed " +
           rt::PadLeft(rate + (step.measured ? " Hz " : " "), 9) +
           (ok       ? kRecordPassed
            : judged ? kRecordFailed
                     : (AtItsBound(step) ? kRecordNotJudgedAtBound : kRecordNotJudged));
}

// Why the check is not judged, for its verdict line.
std::string NotJudgedWhy(int notJudged, int atItsBound) {
    std::string why;
    if (notJudged > 0) why = "the PC was too busy to time " + Count(notJudged, " step", " steps");
    if (atItsBound > 0)
        why += (why.empty() ? "" : "; ") + Count(atItsBound, " step", " steps") + " at the bound, closer than the PC can time";
    return why;
}

// What Text1 tells the operator of the steps not judged, and what to do.
std::vector<std::string> NotJudgedAdvice(int notJudged, int atItsBound) {
    std::vector<std::string> texts;
    if (notJudged > 0)
        texts.push_back(std::string(kCrLf) + " " + Count(notJudged, " step was", " steps were") +
                        " not judged: the PC was too busy to time " + (notJudged == 1 ? "it" : "them") +
                        ". Run the test again on a quieter PC. " + kCrLf);
    if (atItsBound > 0)
        texts.push_back(std::string(kCrLf) + " " + Count(atItsBound, " step was", " steps were") + " not judged: " +
                        (atItsBound == 1 ? "its rate lies at its bound" : "their rates lie at their bounds") +
                        ", closer than the PC can time. The PC was not too busy: the unit runs at its limit there, "
                        "and a quieter PC will not tell " +
                        (atItsBound == 1 ? "it" : "them") + " either. " + kCrLf);
    return texts;
}

}  // namespace

void Ostrel_Final_Test::Throughput_Test_soft_trig_Click() {
    BeginCheck("Soft_trig_results", " Software Trigger Throughput Test ");
    Disable_Test_Buttons();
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
    // Each step's line goes to the record as it is measured, under the
    // verdict's place: a check that ends early keeps what it measured.
    const char* title = " Software Trigger Throughput Test ";
    RecordVerdict(title, true);
    // One watch for the whole check, from before its first stream.
    const ArrivalWatch watch(kTestSlot);
    throughputSteps_.clear();
    // Steps not judged: the PC too busy to time them, or their rate at
    // their bound, closer than the PC can time.
    int notJudged = 0, atItsBound = 0;
    for (size_t i = 0; i < kSteps.size(); ++i) {
        const Step& st = kSteps[i];
        PrepareSoftTriggerStep(*this, i, crs, reply, [this] { Yield(); });
        PacketRateRun run;
        const ThroughputStep step = TimeStep(st.nominal, st.limit, static_cast<int16_t>(st.endCount),
                                             StreamWaitMs(st.frames, st.limit), 0, watch, st.progress, run);
        throughputSteps_.push_back(step);
        const bool ok = step.verdict == StepVerdict::Passed;
        const bool judged = step.verdict != StepVerdict::NotJudged;
        const bool atBound = AtItsBound(step);
        const std::string rate = step.measured ? rt::NumText(static_cast<float>(step.rate)) : std::string(kNoData);
        Record(SoftTriggerStepRecord(st, step, rate));
        if (!judged) {
            ++(atBound ? atItsBound : notJudged);
            AppendText1(" data rate = " + rate + (atBound ? kNotJudgedAtBound : kNotJudged) + "(" + RangeText(step) +
                        ")" + kCrLf);
        } else {
            if (!ok) {
                allPassed = false;
                SettleVerdict(title, false);
            }
            AppendText1(" data rate = " + rate + (ok ? kPassed : kFailed) + MissingNote(run) + kCrLf);
        }
        Yield();
    }
    if (notJudged + atItsBound > 0) {
        allPassed = false;
        // Not a pass; where no step failed, not a failure of the unit either.
        SettleVerdict(title, false, "NOT JUDGED - " + NotJudgedWhy(notJudged, atItsBound));
        for (const std::string& text : NotJudgedAdvice(notJudged, atItsBound)) AppendText1(text);
    }
    AppendText1(std::string(kCrLf) + kCrLf + " End of Software Trigger Data Rate Testing " + kCrLf);
    Yield();
    SendTildeAll("wbb00 32", reply);
    ResyncAll();
    Record("");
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
    const ArrivalWatch watch(kTestSlot);
    PacketRateRun run;
    const ThroughputStep step = TimeStep(10, kHardTriggerSlowestRate, 360,
                                         StreamWaitMs(kHardTriggerFrames, kHardTriggerSlowestRate),
                                         kTriggerStartWaitMs, watch, "", run);
    throughputSteps_.assign(1, step);
    const bool passed = step.verdict == StepVerdict::Passed;
    const bool judged = step.verdict != StepVerdict::NotJudged;
    // A trigger nobody started is not a unit that hangs in its stream.
    const bool notStarted = !run.completed && !run.started;
    std::string note = MissingNote(run);
    if (notStarted) note = " (no trigger within " + rt::Trim(rt::NumText(static_cast<int32_t>(kTriggerStartWaitMs / 60000))) + " minutes)";
    const std::string rate =
        step.measured ? rt::NumText(static_cast<float>(step.rate)) : std::string(notStarted ? kNotStarted : kNoData);
    const bool atBound = AtItsBound(step);
    if (judged) AppendText1("       data rate = " + rate + (passed ? kPassed : kFailed) + note + kCrLf);
    else
        AppendText1("       data rate = " + rate + (atBound ? kNotJudgedAtBound : kNotJudged) + "(" + RangeText(step) +
                    ")" + kCrLf);
    Yield();
    RecordVerdict(" Hardware Trigger Test ", passed,
                  judged    ? ""
                  : atBound ? "NOT JUDGED - its rate is at its bound, closer than the PC can time"
                            : "NOT JUDGED - the PC was too busy to time it");
    SetResultColour("Hard_Trig_Results", passed ? kPassedColour : kFailedColour);
    Record("");
    Yield(2);
    EndCheck();
    Close_Record_File();
    Open_Record_File();
    Enable_Test_Buttons();
}

}  // namespace trelwin
