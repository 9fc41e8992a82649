/*
 * Runs the hardware-trigger sweep: the command line becomes validated settings, then each
 * frequency is measured in turn by one pass of the loop in do_hardware_trigger_test. A pass stops
 * the generator, defines and arms the units, starts the generator, waits until the frames are
 * taken and reads them back one request at a time. Replies arrive in the shared Packets and
 * Replies state, so what is needed from one must be taken before the next is read. The units have
 * to be armed before the generator starts. In a manual run no generator is touched and one
 * frequency is measured.
 */
#include "trelwin/console_tests/hard_trigger.h"

#include "platform/gpib/gpib.h"
#include "platform/runtime/format.h"
#include "platform/runtime/integers.h"
#include "platform/runtime/numtext.h"
#include "platform/runtime/val.h"
#include "trelwin/console/process_cmd.h"
#include "trelwin/link/closing.h"
#include "trelwin/link/console_sink.h"
#include "trelwin/link/packets.h"
#include "trelwin/link/replies.h"
#include "trelwin/link/routing.h"
#include "trelwin/link/tilde.h"
#include "trelwin/link/utilities.h"
#include "trelwin/link/wait.h"
#include "trelwin/console_tests/timing_support.h"
#include "trelwin/console_tests/trigger_timing.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <optional>
#include "platform/runtime/strings.h"

namespace trelwin {

namespace {

using rt::NumText;
using timing::LetEventsRun;

void Generator(int ud, const std::string& text) { gpib::ibwrt(ud, text.data(), static_cast<long>(text.size())); }

// The default applies to a missing word only; a word that is present goes through Val whatever it
// holds.
double WordOr(const std::string& word, double empty) { return word.empty() ? empty : rt::Val(word); }

// NumText puts a blank before a positive number, which must not end up in a file name.
std::string NoBlanks(std::string s) {
    s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
    return s;
}

// The frame table holds 50000 frames (f × 100 + 10 per unit) and the timing
// tables four units: settings beyond them are refused before anything is sent.
bool Valid(int n, int start, int end, int step, bool manual) {
    // Checking both ends is enough, as the frequencies between them lie inside the same range. The
    // limit follows from the table: 499 Hz gives 49910 frames, 500 Hz would give 50010. A range
    // that runs against its step, such as 6 to 4 with step 1, passes unchecked because the sweep
    // loop then has no pass.
    std::string why;
    if (n < 0 || n > kTriggerUnits) why = "the unit count must be 0 to 4";
    else if (step == 0) why = "the step must not be 0";
    else {
        const bool runs = step > 0 ? start <= end : start >= end;
        const auto ok = [](int f) { return f >= 1 && f <= 499; };
        if (runs && (!ok(start) || (!manual && !ok(end)))) why = "frequencies must lie from 1 to 499 Hz";
    }
    if (why.empty()) return true;
    ConsolePrint(" HARD-TRIG-TEST not run: " + why);
    return false;
}

struct HardTriggerSettings {
    int n = 0;
    int start = 4;
    int end = 490;
    int step = 1;
    bool manual = false;
    bool keepRaw = false;
};

// The words are taken by position: command, unit count, start, then end and step, or MANUAL in
// place of the end. NOERASE is looked for in the whole line instead. Numbers are rounded to whole
// ones, in the default rounding mode with halves going to the even neighbour, so 4.5 is read as 4.
// An empty result means the refusal has already been printed.
std::optional<HardTriggerSettings> ReadHardTriggerSettings(const std::string& commandLine) {
    HardTriggerSettings s;
    std::string rest = rt::AsciiUpper(commandLine), word, w;
    s.keepRaw = rest.find("NOERASE") != std::string::npos;
    GetToken(rest, word);
    GetToken(rest, w);
    s.n = static_cast<int>(std::nearbyint(WordOr(w, 0)));
    GetToken(rest, w);
    s.start = static_cast<int>(std::nearbyint(WordOr(w, 4)));
    GetToken(rest, w);
    s.manual = w == "MANUAL";
    if (s.manual) {
        // With end equal to start and the step left at 1, the sweep loop makes exactly one pass.
        s.end = s.start;
    } else {
        if (!w.empty()) s.end = static_cast<int>(std::nearbyint(rt::Val(w)));
        std::string step;
        GetToken(rest, step);
        s.step = static_cast<int>(std::nearbyint(WordOr(step, 1)));
        // A negative start is raised to 1, but 0 is left as it is and Valid refuses it when the
        // sweep would run.
        if (s.start < 0) s.start = 1;
    }
    if (!Valid(s.n, s.start, s.end, s.step, s.manual)) return std::nullopt;
    return s;
}

// The function generator's square wave, held at 20 Hz until the first step.
int SetUpGenerator() {
    const int ud = gpib::ibfind("DEV1");
    Generator(ud, "FU2");
    LetEventsRun();
    Generator(ud, "AM5.0VO");
    LetEventsRun();
    Generator(ud, "OF2.50VO");
    Generator(ud, "FR20HZ");
    LetEventsRun();
    WaitSeconds(1);
    return ud;
}

// Stops the generator and gives the command that starts it at f Hz.
std::string StopGeneratorForStep(int ud, int f) {
    Generator(ud, "FR0HZ");
    LetEventsRun();
    // For 4 Hz the mask gives "4.0" between blanks, and the trimmed command is "FR4.0HZ". It is
    // returned, not sent, since the units still have to be set up before triggers may arrive.
    std::string t = rt::Format(static_cast<double>(f), " ######.0# ");
    FixMinusSigns(t);
    const std::string command = "FR" + rt::Trim(t) + "HZ";
    LetEventsRun();
    return command;
}

// Unit i has address 110 + i. Each definition is answered before the next is sent, so the replies
// stay in step with the commands; two units take ten exchanges.
void SetUpTriggeredUnits(int n, int32_t frames) {
    for (int i = 1; i <= n; ++i) {
        const std::string a = NumText(110 + i);
        for (const std::string& cmd :
             {"SD1 " + a + " ( 1, 64, 1 );", "SD2 " + a + "  2   1  0 " + NumText(frames) + "  0    ATRIG PAM 1 ;",
              "SD3 " + a + "  2   101-124 ;", "SD5 " + a + "  -1  0 ;", "SD5 " + a + "  -3  1 ;"}) {
            ConsoleAppend(cmd + "\r\n");
            LetEventsRun();
            Send(cmd);
            GetResponseOrEnd();
            DecodePacket();
        }
    }
}

// The units answer once their frames are triggered, f every second; a reply
// that is not that answer goes to the bad-reply file and the wait goes on.
void AwaitTriggeredFrames(int32_t frames, int f) {
    // The expected duration, rounded up to whole milliseconds: 410 frames at 4 Hz take 102500 ms,
    // 710 frames at 7 Hz take 101429 ms. The lower bound of 1 keeps the division defined.
    const auto acquisitionMs = static_cast<uint32_t>(std::ceil(frames * 1000.0 / std::max(f, 1)));
    for (;;) {
        {
            const LongAcquisition acquiring(acquisitionMs);
            GetResponseOrEnd();
        }
        DecodePacket();
        const int code = rt::CInt(Packets.Header[1]);
        if (code == 101) break;
        // Opened and closed for each bad reply, so the file is not held open during the next long
        // wait.
        timing::ResultFile bad(timing::DataPath("/baderror.txt"));
        bad.Open();
        bad.Line("BAD RC = " + NumText(code) + "  at " + timing::DateNow() + "   " + timing::TimeNow() +
                 " -- moving on -- in Hardware trigger test -- ");
        bad.Close();
        LetEventsRun();
    }
}

// Every frame read back one at a time, its header and values a line of the
// raw file, its arrival counted in the step's timing.
void ReadTriggeredFrames(timing::ResultFile& raw, TriggerTimingRecord& record, int n, int32_t frames, int32_t points) {
    // One "OD1 1;" request per frame and unit: 110 frames from 2 units make 220 requests.
    const int64_t readBack = static_cast<int64_t>(frames) * n;
    for (int64_t k = 0; k < readBack; ++k) {
        Send("OD1 1;");
        GetResponseOrEnd();
        DecodePacket();
        std::string line;
        for (int h = 1; h <= 19; ++h) line += NumText(Packets.Header[static_cast<std::size_t>(h)]) + " , ";
        // Header 8 is used as the index of the last value. The clamp keeps it inside PacketData,
        // and -1 makes the value loop write nothing.
        const int m = std::clamp(static_cast<int>(std::nearbyint(Packets.Header[8])), -1, kPacketDataSize - 1);
        for (int v = 0; v <= m; ++v) line += NumText(Packets.PacketData[static_cast<std::size_t>(v)]) + " , ";
        raw.Line(line);
        LetEventsRun();
        // Called while Packets still holds this frame, because the loop below decodes later
        // replies over it.
        record.AddTriggerReply(points);
        // The replies up to code 111 belong to this request. They are read off here so that none
        // is taken for the next frame.
        while (rt::CInt(Packets.Header[1]) != 111) {
            CheckWaitRequests();
            GetResponseOrEnd();
            DecodePacket();
        }
    }
}

// Colons are replaced because Windows does not allow them in file names: 4 Hz at 10:20:30 gives
// "HT-at-4HZ-10-20-30.csv".
std::string RawFramesPath(int f) {
    std::string stamp = timing::TimeNow();
    std::replace(stamp.begin(), stamp.end(), ':', '-');
    return timing::DataPath("HT-at-" + NoBlanks(NumText(f)) + "HZ-" + stamp + ".csv");
}

}  // namespace

void do_hardware_trigger_test(std::string& CommandLine) {
    const std::optional<HardTriggerSettings> settings = ReadHardTriggerSettings(CommandLine);
    if (!settings) return;
    const auto& [n, start, end, step, manual, keepRaw] = *settings;

    // The -1 is a placeholder; each use of ud below is skipped in a manual run.
    const int ud = manual ? -1 : SetUpGenerator();
    TriggerTimingRecord record;
    // Declared outside the loop so that the header block is written once for the whole sweep, not
    // once per frequency.
    bool header = true;
    std::string tildeReply;
    // The step may be negative: 6 to 4 with step -1 measures 6, 5 and 4 Hz. Valid has ruled out a
    // step of 0, which would never end.
    for (int f = start; step > 0 ? f <= end : f >= end; f += step) {
        // The points cover 100 seconds of triggers, and ten more frames are taken on top: 4 Hz
        // gives 400 points and 410 frames.
        const int32_t points = f * 100;
        const int32_t frames = points + 10;
        const std::string fgCommand = manual ? std::string() : StopGeneratorForStep(ud, f);
        record.ResetTriggerTiming();
        ConsoleReplace(timing::DateNow() + " " + timing::TimeNow() + " INIT the PFIUs at " + NumText(f) + " Hz \r\n");
        LetEventsRun();
        SendTildeAll("wf21", tildeReply);
        // Stopped, the units get the closing "wf20" as at the end of the sweep.
        const OnEarlyEnd closing([] { ClosingTildeAll({"wf20"}); });
        SetUpTriggeredUnits(n, frames);
        Send("OD0 ;");
        GetResponseOrEnd();
        const std::string startText = timing::DateNow() + " , " + timing::TimeNow();
        ConsoleReplace(startText + " : Begin DAQ  with FG-FREQ @  " + NumText(f) + " Hz \r\n");
        LetEventsRun();
        // The units are armed first and given a second before the generator starts, so that they
        // do not miss the first triggers. The answer to this command is read later, in
        // AwaitTriggeredFrames.
        Send("AD1 2 ;");
        // Set to true for each frequency; WriteSweepLine is the one call that receives it, and its
        // verdict decides below whether the raw file is kept.
        bool synced = true;
        WaitSeconds(1);
        LetEventsRun();
        if (!manual) Generator(ud, fgCommand);
        LetEventsRun();
        const int64_t firstCount = timing::Counter();
        LetEventsRun();
        const std::string rawPath = RawFramesPath(f);
        LetEventsRun();
        std::error_code ec;
        // The name carries the time but no date, and ResultFile appends, so a file from the same
        // time on another day would be continued. With the error code an absent file raises no
        // exception.
        std::filesystem::remove(rawPath, ec);
        timing::ResultFile raw(rawPath);
        raw.Open();
        AwaitTriggeredFrames(frames, f);
        const int64_t secondCount = timing::Counter();
        ConsoleReplace(timing::DateNow() + " " + timing::TimeNow() + " begin Data Output with FG-Freq @  " +
                       NumText(f) + "\r\n");
        LetEventsRun();
        ReadTriggeredFrames(raw, record, n, frames, points);
        record.CloseTriggerTiming(n);
        Send("OD0 ;");
        // Reads on until a reply whose first raw byte is 110, so that nothing of this step is left
        // for the next one.
        do {
            CheckWaitRequests();
            GetResponseOrEnd();
        } while (Replies.PacketBuffer[0] != 110);
        LetEventsRun();
        // Closed before the removal below, since Windows normally refuses to delete an open file.
        raw.Close();
        record.WriteSweepLine(f, points, n, startText, firstCount, secondCount, synced, header);
        if (!manual && !keepRaw && synced) std::filesystem::remove(rawPath, ec);
    }
    SendTildeAll("wf20", tildeReply);
}

void RegisterHardTriggerTest() {
    SetKeywordHandler("HARD-TRIG-TEST", [](std::string& line, std::string&) { do_hardware_trigger_test(line); });
}

}  // namespace trelwin
