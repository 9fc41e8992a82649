// The raw span test and the ADC code test.
#include "platform/runtime/format.h"
#include "platform/runtime/integers.h"
#include "platform/runtime/numtext.h"
#include "platform/runtime/strings.h"
#include "platform/runtime/val.h"
#include "trelwin/console/Trelwin_Main.h"
#include "trelwin/console/process_cmd.h"
#include "trelwin/link/closing.h"
#include "trelwin/link/console_sink.h"
#include "trelwin/link/packets.h"
#include "trelwin/link/replies.h"
#include "trelwin/link/routing.h"
#include "trelwin/link/setup_file.h"
#include "trelwin/link/text_log.h"
#include "trelwin/link/utilities.h"
#include "trelwin/link/wait.h"
#include "trelwin/console_tests/span_procedures.h"
#include "trelwin/console_tests/timing_support.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <vector>

namespace trelwin {

RawSpanState RawSpan;

namespace {

using namespace timing;
using rt::NumText;

constexpr int kSpanUnits = 5;       // unit indexes 0 (address 110) to 4
constexpr int kChannels = 520;  // values kept per data packet
constexpr int kScans = 1024;    // scans kept per unit
constexpr int kScansTarget = 1000;
constexpr int kDiscarded = 5;   // first data packets of a unit left out

struct UnitSpan {
    std::vector<int32_t> largest = std::vector<int32_t>(kChannels + 1, 0);
    std::vector<int32_t> smallest = std::vector<int32_t>(kChannels + 1, 65535);
    // raw[scan][channel], both from 1.
    std::vector<std::vector<int32_t>> raw;
    int32_t received = 0, stored = 0, channels = 0;
    int32_t worst = 0, worstMax = 0, worstMin = 0, good = 0, bad = 0;
    int32_t notNumbers = 0;  // values refused as not a number
    // Channels that sent a value that is not a number: they have no span
    // and count as bad, once each.
    std::vector<bool> notNumberChannel = std::vector<bool>(kChannels + 1, false);
};

std::string Padded(const std::string& text, std::size_t width) {
    return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

void ResultBlock(const std::string& line) {
    for (const char* name : {"RawSpan.Txt", "RawSpanFailed.Txt"}) {
        ResultFile f(DataPath(name));
        f.Open();
        f.Line();
        f.Line();
        f.Line(line);
        f.Line();
        f.Line();
        f.Close();
    }
}

bool IsScanner(int16_t type) {
    return type == kDeviceOstrel || type == kDevice5238Fiu || type == kDevicePelliomFiu || type == kDeviceGwn;
}

// Every scanner unit of the set-up (four at most) set to stream raw counts;
// the number of units set up.
int16_t SetUpSpanUnits() {
    int16_t counted = 0;
    for (int row = 1; row <= SystemSetup.DeviceCount && row <= kMaxDevices; ++row) {
        const auto& r = SystemSetup.DeviceTable[static_cast<std::size_t>(row)];
        if (!IsScanner(r[kDevType])) continue;
        // Only four units have room in the tables.
        if (counted == kSpanUnits - 1) break;
        ++counted;
        const std::string a = NumText(r[kDevCrs]);
        Send("SD2 " + a + "  2  ( 1  0 )  (  1025  0 ) FREE PAM 1;");
        GetResponseOrEnd();
        DecodePacket();
        Send("SD5 " + a + " -1 0;");
        GetResponseOrEnd();
        DecodePacket();
    }
    return counted;
}

// The decoded data packet's values into the unit's extremes (and its scan
// table while that has room).
void StoreSpanPacket(UnitSpan& unit) {
    unit.channels = std::clamp(static_cast<int32_t>(rt::RoundHalfEven(Packets.Header[8])), 0,
                               std::min(kChannels, Packets.ValueCount));
    ++unit.stored;
    const bool keep = unit.stored <= kScans;
    if (keep) unit.raw.emplace_back(static_cast<std::size_t>(kChannels + 1), 0);
    for (int c = 1; c <= unit.channels; ++c) {
        const float value = Packets.PacketData[static_cast<std::size_t>(c)];
        const auto cc = static_cast<std::size_t>(c);
        // A value that is not a number has no span: the unit fails.
        if (!std::isfinite(value)) {
            unit.notNumberChannel[cc] = true;
            if (unit.notNumbers++ == 0)
                ConsolePrint(" unit" + NumText(Packets.Header[9]) + " channel" + NumText(c) +
                             " sent a value that is not a number");
            continue;
        }
        const auto v = static_cast<int32_t>(std::clamp(rt::RoundHalfEven(value), -2e9, 2e9));
        if (keep) unit.raw.back()[cc] = v;
        if (v > unit.largest[cc]) unit.largest[cc] = v;
        if (v < unit.smallest[cc]) unit.smallest[cc] = v;
    }
}

// Reads the stream until the pass ends, each unit's data packets stored
// until the last unit heard from has its target; the packets read.
int64_t AcquireSpans(std::vector<UnitSpan>& units, int16_t counted) {
    const int32_t target = kScansTarget * counted;
    // Counted wide: a run of four units reads more than 32767 packets.
    int64_t packets = 0;
    int code = Replies.PacketBuffer[0];
    if (counted > 0) {
        int lastUnit = -1;
        while (code != 102 && (lastUnit < 0 || units[static_cast<std::size_t>(lastUnit)].stored < target)) {
            GetResponseOrEnd();
            ++packets;
            code = Replies.PacketBuffer[0];
            if (code != 250) continue;
            DecodePacket();
            const double index = rt::RoundHalfEven(Packets.Header[9]) - 110;
            // A data packet from an address without a row in the tables is left out.
            if (index < 0 || index >= kSpanUnits) continue;
            const auto u = static_cast<std::size_t>(index);
            UnitSpan& unit = units[u];
            if (++unit.received <= kDiscarded) continue;
            lastUnit = static_cast<int>(u);
            StoreSpanPacket(unit);
        }
    }
    while (code != 102) {
        GetResponseOrEnd();
        ++packets;
        code = Replies.PacketBuffer[0];
    }
    return packets;
}

void JudgeSpans(UnitSpan& u) {
    for (int c = 1; c <= u.channels; ++c) {
        const auto cc = static_cast<std::size_t>(c);
        // Values reach +-2e9, so their difference is taken in 64 bits.
        const auto span = static_cast<int32_t>(
            std::clamp<int64_t>(static_cast<int64_t>(u.largest[cc]) - u.smallest[cc], INT32_MIN, INT32_MAX));
        if (span > RawSpan.RawSpanTolerance || u.notNumberChannel[cc]) ++u.bad;
        else ++u.good;
        if (span > u.worst) {
            u.worst = span;
            u.worstMax = u.largest[cc];
            u.worstMin = u.smallest[cc];
        }
    }
    // A unit that sent no data to judge has not passed.
    if (u.stored == 0) ++u.bad;
}

void WriteSpanVerdict(ResultFile& file, int n, const UnitSpan& u, int64_t packets) {
    const std::string U = NumText(n),
                      tail = " & max and min = " + NumText(u.worstMax) + NumText(u.worstMin) + "   Packet Count = " + NumText(packets);
    const std::string stamp = DateNow() + "    " + TimeNow() + "      ";
    if (u.bad == 0) {
        const std::string line = "DEV " + U + "  RawSpanTest PASSED - worst span = " + NumText(u.worst) + tail;
        ConsoleReplace(line + "\r\n");
        file.Line(stamp + line);
        ++RawSpan.RawSpanPassCount;
    } else {
        const std::string head = "DEV " + U + "  RawSpanTest FAILED - worst span = " + NumText(u.worst);
        ConsoleReplace(head + " N-Good " + NumText(u.good) + " N-Bad = " + NumText(u.bad) + tail + "\r\n");
        std::string record = stamp + head;
        if (record.size() < 84) record.append(84 - record.size(), ' ');
        file.Line(record + "   N-Good = " + NumText(u.good) + " N-Bad = " + NumText(u.bad) + tail);
        ++RawSpan.RawSpanFailCount;
    }
}

// A failed unit's scans, one line each, for a look at what went wrong.
void WriteFailedScans(const UnitSpan& u) {
    ResultFile failed(DataPath("RawSpanFailed.Txt"));
    failed.Open();
    for (int s = 1; s <= kScansTarget; ++s) {
        std::string line = DateNow() + "  " + TimeNow() + "  ";
        for (int c = 1; c <= u.channels; ++c) {
            const int32_t v = static_cast<std::size_t>(s) <= u.raw.size()
                                  ? u.raw[static_cast<std::size_t>(s - 1)][static_cast<std::size_t>(c)]
                                  : 0;
            line += Padded(rt::Format(static_cast<double>(v), " ###### "), 8);
        }
        failed.Line(line);
    }
    for (int i = 0; i < 3; ++i) failed.Line();
    failed.Close();
}

}  // namespace

void do_raw_span_test(std::string&) {
    try {
        std::vector<UnitSpan> units(kSpanUnits);
        const int16_t counted = SetUpSpanUnits();
        Send("AD2 2;");
        const OnEarlyEnd stop(StopDefaultUnitStream);
        GetResponseOrEnd();
        DecodePacket();
        const int64_t packets = AcquireSpans(units, counted);
        for (int i = 0; i < 3; ++i) LetEventsRun();

        ResultFile file(DataPath("RawSpan.Txt"));
        file.Open();
        for (int n = 1; n <= counted; ++n) {
            UnitSpan& u = units[static_cast<std::size_t>(n)];
            JudgeSpans(u);
            WriteSpanVerdict(file, n, u, packets);
        }
        ConsoleAppend("            ( master passed = " + NumText(RawSpan.RawSpanPassCount) + "   failed " +
                      NumText(RawSpan.RawSpanFailCount) + "  )\r\n");
        file.Close();
        LetEventsRun();
        for (int n = 1; n <= counted; ++n) {
            const UnitSpan& u = units[static_cast<std::size_t>(n)];
            if (u.bad == 0) continue;
            WriteFailedScans(u);
            LetEventsRun();
        }
    } catch (const rt::RuntimeError& e) {
        LogRunError("Error occurred in do_raw_span_test.", e);
    }
}

void do_raw_span_clear(std::string&) {
    try {
        RawSpan.RawSpanPassCount = 0;
        RawSpan.RawSpanFailCount = 0;
        ResultBlock("  MASTER RAW SPAN COUNTERS CLEARED - on   " + DateNow() + "   at   " + TimeNow());
        ConsoleAppend("  MASTER RAW SPAN COUNTERS CLEARED \r\n");
    } catch (const rt::RuntimeError& e) {
        LogRunError("Error occurred in do_raw_span_clear.", e);
    }
}

void do_raw_span_tolerance(std::string& CommandLine) {
    try {
        RawSpan.RawSpanTolerance = 50;
        std::string rest = rt::UCase(CommandLine), word;
        GetToken(rest, word);
        rest = rt::Trim(rest);
        if (!rest.empty()) RawSpan.RawSpanTolerance = static_cast<int32_t>(WholeNumber(rest, INT32_MIN, INT32_MAX));
        const std::string set = "  MASTER RAW TOLERANCE SET AT " + NumText(RawSpan.RawSpanTolerance);
        ResultBlock(set + "    - on   " + DateNow() + "   at   " + TimeNow());
        ConsoleAppend(set + "\r\n");
    } catch (const rt::RuntimeError& e) {
        LogRunError("Error occurred in do_raw_span_tolerance.", e);
    }
}

namespace {

constexpr int kLastCode = 65500;
constexpr int kHighestListed = 65000;

// What the pressure steps' data packets held: how often each code came, and
// the values left out.
struct CodeCounts {
    std::vector<int32_t> histogram = std::vector<int32_t>(kLastCode + 1, 0);
    int64_t outOfRange = 0;
    int64_t notNumbers = 0;
};

// The decoded data packet's codes counted, and its line for the raw file.
std::string CountPacketCodes(CodeCounts& counts) {
    std::string line;
    const int n = std::clamp(static_cast<int>(rt::RoundHalfEven(Packets.Header[8])), 0,
                             std::min(Packets.ValueCount, kPacketDataSize - 1));
    for (int v = 1; v <= n; ++v) {
        const float value = Packets.PacketData[static_cast<std::size_t>(v)];
        if (!std::isfinite(value)) {
            // Neither a code nor a line of the file: left out, and said so.
            ++counts.notNumbers;
            line += ",";
            continue;
        }
        const double c = rt::RoundHalfEven(value);
        line += rt::Format(c, " ###### ") + ",";
        // A code the histogram has no place for is counted apart.
        if (c < 0 || c > kLastCode) ++counts.outOfRange;
        else ++counts.histogram[static_cast<std::size_t>(c)];
    }
    return line;
}

// One pressure step's pass: every data packet's codes counted and written raw.
void CountStepCodes(TextLogFile& raw, CodeCounts& counts) {
    Send("AD2 2;");
    const OnEarlyEnd stop(StopDefaultUnitStream);
    for (int i = 0; i < 4; ++i) GetResponseOrEnd();
    int code = 0;
    while (code != 102) {
        GetResponseOrEnd();
        DecodePacket();
        code = rt::CInt(Packets.Header[1]);
        if (code != 250) continue;
        raw.WriteTextLine(CountPacketCodes(counts));
        CheckWaitRequests();
    }
}

// The codes from the lowest to the highest that came, each with its count.
void WriteCodeCounts(TextLogFile& counts, const std::vector<int32_t>& histogram) {
    int first = 0, last = kHighestListed;
    for (int c = 1; c <= kHighestListed; ++c)
        if (histogram[static_cast<std::size_t>(c)] > 0) {
            first = c;
            break;
        }
    for (int c = kHighestListed; c >= 1; --c)
        if (histogram[static_cast<std::size_t>(c)] > 0) {
            last = c;
            break;
        }
    for (int c = first; c <= last; ++c)
        counts.WriteTextLine(rt::Format(static_cast<double>(c), " ####### ") + "," +
                             rt::Format(static_cast<double>(histogram[static_cast<std::size_t>(c)]), " ########0 "));
}

}  // namespace

void do_ADC_Codes_Test(std::string& CommandLine) {
    try {
        TextLogFile raw, counts;
        raw.OpenFile(DataPath("rawadc.csv"), false);
        LetEventsRun();
        counts.OpenFile(DataPath("codescount.csv"), false);
        LetEventsRun();
        std::string rest = CommandLine, word;
        GetToken(rest, word);
        auto next = [&rest, &word] {
            GetToken(rest, word);
            return rt::Val(word);
        };
        const auto address = static_cast<int16_t>(std::clamp(rt::RoundHalfEven(next()), -32768.0, 32767.0));
        const auto start = static_cast<float>(next());
        const auto end = static_cast<float>(next());
        const auto step = static_cast<float>(next());
        const auto m = static_cast<int16_t>(std::clamp(rt::RoundHalfEven(next()), -32768.0, 32767.0));
        const std::string A = NumText(address);
        ConsoleReplace(" Benchmark program - ADC-CODES \r\n");
        ConsolePrint(" Setting PCU = " + A);
        ConsolePrint(" Start px = " + NumText(start));
        ConsolePrint(" end px   = " + NumText(end));
        ConsolePrint(" delta px = " + NumText(step));
        LetEventsRun();
        // Ended early, the calibration output and the valves are left as the
        // end of the run leaves them; a stream that runs is stopped first.
        const OnEarlyEnd closing([A] {
            ClosingDefaultUnitCommand("CA1 " + A + "  0.0  calout ;");
            ClosingDefaultUnitCommand("CV0 " + A + "  0  0   ;");
        });
        for (const std::string& c : {"PC1 " + A + "  1 DIFF 0.0001 500;", std::string("CA1  1   0.0 calout ;"),
                                     "SD2 111 2    1   0  " + NumText(m) + "  4  free pam 1 ;",
                                     std::string("SD3 111 2  101-164 ;")}) {
            Send(c);
            GetResponseOrEnd();
            DecodePacket();
        }
        CodeCounts found;
        // A step of 0 would set the same pressure for ever: it is refused and
        // nothing is acquired.
        if (step == 0.0f) ConsolePrint(" a pressure step of 0 is refused ");
        for (float p = start; step != 0.0f && (step > 0 ? p <= end : p >= end); p += step) {
            Send("CA1 " + A + "  " + NumText(p) + " calout ;");
            GetResponseOrEnd();
            ConsoleReplace(" working on " + NumText(p) + " pressure ");
            CountStepCodes(raw, found);
        }
        raw.CloseFile();
        WriteCodeCounts(counts, found.histogram);
        counts.CloseFile();
        LetEventsRun();
        if (found.outOfRange > 0) ConsolePrint(" codes outside 0 to 65500 left out: " + NumText(found.outOfRange));
        Send("CA1 " + A + "  0.0  calout ;");
        GetResponseOrEnd();
        Send("CV0 " + A + "  0  0   ;");
        GetResponseOrEnd();
        ConsoleReplace(" ADC-Codes -- all done.");
        // Said after the closing line, which replaces the console.
        if (found.notNumbers > 0)
            ConsoleAppend("\r\n values that are not numbers left out: " + NumText(found.notNumbers) + "\r\n");
    } catch (const rt::RuntimeError& e) {
        LogRunError("Error occurred in do_ADC_Codes_Test.", e);
    }
}

void RegisterSpanTests() {
    // The master counts start again at every activation of the main window.
    static const bool counted = [] {
        AddActivationStep([] {
            RawSpan.RawSpanPassCount = 0;
            RawSpan.RawSpanFailCount = 0;
        });
        return true;
    }();
    (void)counted;
    SetKeywordHandler("RAWSPANTEST", [](std::string& line, std::string&) { do_raw_span_test(line); });
    SetKeywordHandler("RAWSPANCLEAR", [](std::string& line, std::string&) { do_raw_span_clear(line); });
    SetKeywordHandler("RAWSPANTOLERANCE", [](std::string& line, std::string&) { do_raw_span_tolerance(line); });
    SetKeywordHandler("ADC-CODES", [](std::string& line, std::string&) { do_ADC_Codes_Test(line); });
}

}  // namespace trelwin
