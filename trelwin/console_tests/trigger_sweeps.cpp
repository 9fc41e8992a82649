// The software-trigger rate sweep (SOFT-TRIG-TEST) and the time-stamp sweep
// (TIME-STAMP-TEST): an acquisition delay stepped one millisecond at a time,
// the acquisition timed on the PC and the frames' own time stamps compared.
#include "platform/runtime/format.h"
#include "platform/runtime/integers.h"
#include "platform/runtime/numtext.h"
#include "platform/runtime/val.h"
#include "platform/ui/ui.h"
#include "trelwin/link/closing.h"
#include "trelwin/link/console_sink.h"
#include "trelwin/link/packets.h"
#include "trelwin/link/replies.h"
#include "trelwin/link/routing.h"
#include "trelwin/link/utilities.h"
#include "trelwin/link/wait.h"
#include "trelwin/console_tests/timing_procedures.h"
#include "trelwin/console_tests/timing_support.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

namespace trelwin {

namespace {

using namespace timing;
using rt::NumText;

// The per-unit tables hold units 1 to 4 (addresses 111 to 114).
constexpr int kSweepUnits = 4;

std::string Fixed(double v, const char* pattern) {
    std::string t = rt::Format(v, pattern);
    FixMinusSigns(t);
    return t;
}

// A word read as a whole number; an empty word gives its default.
double WordOr(const std::string& word, double empty) { return word.empty() ? empty : WholeNumber(word, -1e9, 1e9); }

struct UnitTrack {
    int64_t current = 0, previous = 0, start = 0, end = 0;
    int64_t maxMs = 0, minMs = 99999;
    int64_t currentRaw = 0, startRaw = 0, endRaw = 0;  // 0.0001 units
};

}  // namespace

namespace {

// The set-up of every unit for one delay, each command shown before it goes.
void SetUpSoftTriggerUnits(int units, int d, int32_t n) {
    ConsoleReplace(DateNow() + " " + TimeNow() + " INIT the PFIUs at " + NumText(d) + "\r\n");
    LetEventsRun();
    for (int i = 1; i <= units; ++i) {
        const std::string a = NumText(110 + i);
        for (const std::string& cmd :
             {"SD1 " + a + " ( 1, 64, 1 );", "SD2 " + a + "  2   1  0 " + NumText(n + 10) + "  " + NumText(d) + " FREE PAM 1 ;",
              "SD3 " + a + "  2   101-108 ;", "SD5 " + a + "  -1  0 ;", "SD5 " + a + "  -3  1 ;"}) {
            ConsolePrint(cmd);
            LetEventsRun();
            Send(cmd);
            GetResponseOrEnd();
            DecodePacket();
        }
    }
}

// Waits out the buffered acquisition; a reply that is not its end goes to
// the bad-reply file and the wait goes on.
void AwaitAcquisitionEnd(uint32_t acquisitionMs) {
    for (;;) {
        {
            const LongAcquisition acquiring(acquisitionMs);
            GetResponseOrEnd();
        }
        DecodePacket();
        const int code = rt::CInt(Packets.Header[1]);
        if (code == 101) {
            LetEventsRun();
            break;
        }
        LetEventsRun();
        ResultFile bad(DataPath("/baderror.txt"));
        bad.Open();
        bad.Line("BAD RC = " + NumText(code) + "  at " + DateNow() + "   " + TimeNow() +
                 " -- moving on -- in software trigger test -- ");
        bad.Close();
        LetEventsRun();
    }
}

// The time stamp and raw counter of a unit's frame, the frame counted in the
// unit's intervals when it is past the first four and within the step's.
void TrackFrame(UnitTrack& t, int32_t n) {
    const auto& h = Packets.Header;
    const int f = static_cast<int>(h[7]);
    t.current = (((static_cast<int64_t>(h[15]) * 24 + static_cast<int64_t>(h[16])) * 60 + static_cast<int64_t>(h[17])) * 60 +
                 static_cast<int64_t>(h[18])) * 1000 +
                static_cast<int64_t>(h[19]);
    t.currentRaw = Units(static_cast<double>(Packets.PacketData[1]) * 65536.0 + static_cast<double>(Packets.PacketData[2]));
    LetEventsRun();
    if (f > 4 && f < n + 5) {
        if (t.start == 0) {
            t.start = t.current;
            t.startRaw = t.currentRaw;
        }
        if (t.start != t.current) {
            const int64_t interval = t.current - t.previous;
            if (interval > t.maxMs) t.maxMs = interval;
            if (interval < t.minMs) t.minMs = interval;
            t.endRaw = t.currentRaw;
        }
        t.previous = t.current;
    }
}

void ReadFramesOneAtATime(std::array<UnitTrack, kSweepUnits + 1>& track, BadUnitBoxes& badUnits, int units, int32_t n) {
    const int64_t frames = static_cast<int64_t>(n + 10) * units;
    for (int64_t k = 0; k < frames; ++k) {
        Send("OD1 1;");
        GetResponseOrEnd();
        DecodePacket();
        const int u = static_cast<int>(Packets.Header[9]) - 110;
        if (u < 1 || u > kSweepUnits) {
            // A frame of no unit the tables hold is shown and left out.
            badUnits.Show(u);
            LetEventsRun();
        } else {
            TrackFrame(track[static_cast<std::size_t>(u)], n);
        }
        while (rt::CInt(Packets.Header[1]) != 111) {
            GetResponseOrEnd();
            DecodePacket();
        }
    }
    for (int i = 1; i <= units; ++i) track[static_cast<std::size_t>(i)].end = track[static_cast<std::size_t>(i)].current;
}

void WriteSoftTriggerRow(const std::string& stamp, int d, int32_t n, double elapsedMs,
                         const std::array<UnitTrack, kSweepUnits + 1>& track, int units, bool& firstRow) {
    ConsoleReplace(DateNow() + " " + TimeNow() + " MS Delay = " + NumText(d) + " n-points = " + NumText(n) + "\r\n");
    LetEventsRun();
    ResultFile file(DataPath("SoftTriggerSweep.csv"));
    file.Open();
    if (firstRow) {
        file.Line();
        file.Line(std::string(" Date,   Time,   MS-Delay,  n-Points, PC-Elapsed-Time,  ") +
                  " Start-1,  End-1,  ET-1, start-raw-1, end-raw-1, Max-ms-1, Min-ms-1,  " +
                  " Start-2,  End-2,  ET-2, start-raw-2, end-raw-2, Max-ms-2, Min-ms-2,  " +
                  " Start-3,  End-3,  ET-3, start-raw-3, end-raw-3, Max-ms-3, Min-ms-3,  " +
                  " Start-4,  End-4,  ET-4, start-raw-4, end-raw-4, Max-ms-4, Min-ms-4   ");
        file.Line();
        firstRow = false;
    }
    std::string row = stamp + " , " + Fixed(d, " ######.0#### ") + " ," + Fixed(n, " ######.0#### ") + " ," +
                      Fixed(elapsedMs, " #########.0 ") + " ,";
    std::string console = row;
    for (int i = 1; i <= units; ++i) {
        const UnitTrack& t = track[static_cast<std::size_t>(i)];
        const std::string block = Fixed(static_cast<double>(t.start), " #########.0 ") + " ," +
                                  Fixed(static_cast<double>(t.end), " #########.0 ") + " ," +
                                  Fixed(static_cast<double>(t.end - t.start), " #########.0 ") + " ," +
                                  Fixed(FromUnits(t.startRaw), " ###########.0 ") + " ," +
                                  Fixed(FromUnits(t.endRaw), " ###########.0 ") + " ," +
                                  Fixed(static_cast<double>(t.maxMs), " ########.0 ") + " ," +
                                  Fixed(static_cast<double>(t.minMs), " #########.0 ") + " ,";
        row += block;
        console += block + "\r\n";
    }
    file.Line(row);
    ConsoleAppend(console + "\r\n");
    LetEventsRun();
    file.Close();
}

}  // namespace

void do_Software_trigger_test(std::string& CommandLine) {
    try {
        std::string rest = CommandLine, word, w1, w2, w3, w4;
        GetToken(rest, word);
        GetToken(rest, w1);
        GetToken(rest, w2);
        GetToken(rest, w3);
        GetToken(rest, w4);
        // The tables hold four units: a larger count is taken as four.
        const int units = static_cast<int>(std::clamp(WordOr(w1, 0), 0.0, static_cast<double>(kSweepUnits)));
        int first = static_cast<int>(WordOr(w2, 4));
        if (first < 1) first = 1;
        int last = static_cast<int>(WordOr(w3, 100));
        if (last < first) last = first + 100;
        if (last > 32000) last = 32000;
        // The fourth number is bounded as the others but steps nothing.
        (void)w4;

        // A unit's time stamps and raw counts carry over from one delay to
        // the next; only its start, end and interval extremes begin anew.
        std::array<UnitTrack, kSweepUnits + 1> track{};
        BadUnitBoxes badUnits;
        bool firstRow = true;
        for (int d = first; d <= last; ++d) {
            const int32_t n = rt::CLng(1000.0 / d * 100);
            for (auto& t : track) t.start = t.end = 0;
            SetUpSoftTriggerUnits(units, d, n);
            // The acquisition, timed on the PC.
            for (auto& t : track) {
                t.maxMs = 0;
                t.minMs = 99999;
            }
            Send("OD0 ;");
            GetResponseOrEnd();
            const std::string stamp = DateNow() + " , " + TimeNow();
            ConsoleReplace(stamp + " : Begin DAQ  with ms-delay @  " + NumText(d) + "\r\n");
            LetEventsRun();
            // Ended early, the acquisition or its output is stopped as the
            // closing "OD0 ;" of the step leaves the unit.
            std::optional<OnEarlyEnd> stop;
            stop.emplace(StopBufferedAcquisition);
            Send("AD1 2 ;");
            const int64_t startCount = Counter();
            // The unit answers once its frames are acquired, one every d ms.
            AwaitAcquisitionEnd(static_cast<uint32_t>(static_cast<int64_t>(n + 10) * d));
            const int64_t endCount = Counter();
            ConsoleReplace(DateNow() + " " + TimeNow() + " begin Data Output with ms-delay @  " + NumText(d) + "\r\n");
            LetEventsRun();

            ReadFramesOneAtATime(track, badUnits, units, n);
            Send("OD0 ;");
            do {
                GetResponseOrEnd();
            } while (Replies.PacketBuffer[0] != 110);
            stop.reset();
            LetEventsRun();

            const double elapsedMs = std::trunc(Seconds(endCount - startCount) * 1000.0);
            WriteSoftTriggerRow(stamp, d, n, elapsedMs, track, units, firstRow);
        }
    } catch (const rt::RuntimeError& e) {
        LogRunError("Error occurred in do_Software_trigger_test.", e);
    }
}

namespace {

int64_t FrameStamp() {
    const auto& b = Replies.PacketBuffer;
    return ((static_cast<int64_t>(b[17]) * 60 + b[18]) * 60 + b[19]) * 1000 + b[20] * 256 + b[21];
}

// The frames' own time stamps over one delay's output.
struct StampIntervals {
    int64_t first = 0, last = 0;
    int64_t largest = 0, smallest = 99999, sum = 0;
};

StampIntervals ReadStampIntervals(int16_t n) {
    StampIntervals s;
    s.first = FrameStamp();
    int64_t previous = s.first;
    for (int i = 0; i < n; ++i) {
        GetResponseOrEnd();
        const int64_t t = FrameStamp();
        const int64_t interval = t - previous;
        previous = t;
        s.sum += interval;
        if (interval > s.largest) s.largest = interval;
        if (interval < s.smallest) s.smallest = interval;
    }
    s.last = FrameStamp();
    return s;
}

void WriteTimeStampRow(int d, int16_t n, int64_t pcCounts, const StampIntervals& s, bool& firstRow) {
    ConsoleReplace(" MS Delay = " + NumText(d) + " n-points = " + NumText(n) + "\r\n");
    LetEventsRun();
    ResultFile file(DataPath("TimeSweep.csv"));
    file.Open();
    if (firstRow) {
        file.Line();
        file.Line(" MS-DELAY,  n-points, PC-Elapsed-Time,  Time-stamp-elapsed-time,  ET-Difference,   Max-ms,  "
                  "Min-ms,  avg-ms ");
        file.Line();
        firstRow = false;
    }
    const int64_t pc = Units(Seconds(pcCounts));
    const int64_t stamps = Units(static_cast<double>(s.last - s.first) / 1000.0);
    const std::array<std::string, 8> fields = {
        rt::Format(static_cast<double>(d), " ######.0#### ") + " ,",
        rt::Format(static_cast<double>(n), " ######.0#### ") + " ,",
        rt::Format(FromUnits(pc), " ######.0##### ") + " ,",
        rt::Format(FromUnits(stamps), " ######.0##### ") + " ,",
        rt::Format(FromUnits(pc - stamps), " ######.0##### ") + " ,",
        rt::Format(static_cast<double>(s.largest), " ######.0##### ") + " ,",
        rt::Format(static_cast<double>(s.smallest), " ######.0##### ") + " ,",
        rt::Format(static_cast<double>(s.sum) / n, " ######.0####### ") + " ,",
    };
    std::string row, console;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        std::string fixed = fields[i];
        FixMinusSigns(fixed);
        row += i == 4 || i == 7 ? fixed : fields[i];
        console += fixed;
    }
    file.Line(row);
    LetEventsRun();
    ConsolePrint(console);
    LetEventsRun();
    file.Close();
}

}  // namespace

void do_time_stamp_test(std::string& CommandLine) {
    try {
        std::string rest = CommandLine, word, unitWord, w2, w3;
        GetToken(rest, word);
        GetToken(rest, unitWord);
        GetToken(rest, w2);
        GetToken(rest, w3);
        const bool setUp = unitWord == "111" || unitWord == "112" || unitWord == "113" || unitWord == "114";
        int first = static_cast<int>(WordOr(w2, 0));
        if (first < 0) first = 0;
        int last = static_cast<int>(WordOr(w3, 0));
        if (last < first) last = first + 100;
        if (last > 32000) last = 32000;
        // The frame count is worked out from the delay: a delay of 0 has none.
        if (first == 0) {
            ConsolePrint(" TIME-STAMP-TEST needs a first delay of 1 ms or more");
            return;
        }

        bool firstRow = true;
        for (int d = first; d <= last; ++d) {
            const int16_t n = rt::CInt(static_cast<float>(1000.0 / d * 30));
            if (setUp) {
                const std::string a = NumText(rt::Val(unitWord));
                for (const std::string& cmd :
                     {"SD1 " + a + " ( 1, 64, 1 );",
                      "SD2 " + a + "  2   1  0 " + NumText(n + 25) + "  " + NumText(d) + " FREE PAM 1 ;",
                      "SD3 " + a + "  2   101-108 ;", "SD5 " + a + "  -1  0 ;"}) {
                    Send(cmd);
                    GetResponseOrEnd();
                }
            }
            Send("OD0 ;");
            GetResponseOrEnd();
            // Ended early, the acquisition or its output is stopped: the unit
            // is left idle, as when its last frame has gone out.
            const OnEarlyEnd stop(StopDefaultUnitStream);
            Send("AD1 2 ;");
            const int64_t startCount = Counter();
            GetResponseOrEnd();
            const int64_t endCount = Counter();
            Send("OD1 ;");
            for (int i = 0; i < 12; ++i) GetResponseOrEnd();
            const StampIntervals s = ReadStampIntervals(n);
            do {
                GetResponseOrEnd();
            } while (Replies.PacketBuffer[0] != 111);
            WriteTimeStampRow(d, n, endCount - startCount, s, firstRow);
        }
    } catch (const rt::RuntimeError& e) {
        LogRunError("Error occurred in do_time_stamp_test.", e);
    }
}

}  // namespace trelwin
