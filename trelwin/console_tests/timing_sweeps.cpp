// The acquisition timing sweeps (AD1-AD2-TIMING, AD2-TIMING) and the clock
// accuracy demonstration (CLOCK-ACCY-DEMO): counter times of the unit's
// acquisition commands and replies, written after the timed loops so that
// nothing but the sends and reads lies between a command and its replies.
#include "platform/runtime/format.h"
#include "platform/runtime/integers.h"
#include "platform/runtime/numtext.h"
#include "platform/runtime/strings.h"
#include "trelwin/link/closing.h"
#include "trelwin/link/console_sink.h"
#include "trelwin/link/packets.h"
#include "trelwin/link/replies.h"
#include "trelwin/link/routing.h"
#include "trelwin/link/utilities.h"
#include "trelwin/console_tests/timing_procedures.h"
#include "trelwin/console_tests/timing_support.h"

#include <array>
#include <vector>

namespace trelwin {

namespace {

using namespace timing;
using rt::NumText;

// A # place drops a zero that carries nothing, so a stamp of 93784.5 s prints as 93784.5, while a
// reading of 1000.002623 s is cut to five decimals as 1000.00262.
constexpr const char* kPointPattern = " ######.##### ";
constexpr const char* kAveragePattern = " #######.0###### ";
// The numbers name the SD2 averages behind columns 1 to 10, so they have to stay in step with the
// order of kSd2.
constexpr const char* kLabels = "N-qvss,   1, 15, 30, 45, 60, 75, 90, 105, 120, 127, ";

// Entry 0 is a filler so that the scanner count itself is the index. kSd1[k] and kSd3[k] belong
// together: both have to be sent with the same k.
const std::array<const char*, 9> kSd1 = {
    "",
    "SD1 111 1   32 1 ;",
    "SD1 111 1-2 32 1 ;",
    "SD1 111 1-3 32 1 ;",
    "SD1 111 1-4 32 1 ;",
    "SD1 111 1-5 32 1 ;",
    "SD1 111 1-6 32 1 ;",
    "SD1 111 1-7 32 1 ;",
    "SD1 111 1-8 32 1 ;",
};

// Sixteen ports for each scanner of the matching kSd1 entry: count 3 selects 48 ports, count 8
// selects 128.
const std::array<const char*, 9> kSd3 = {
    "",
    "SD3 111 2  101-116;",
    "SD3 111 2  101-116 201-216;",
    "SD3 111 2  101-116 201-216 301-316 ;",
    "SD3 111 2  101-116 201-216 301-316 401-416;",
    "SD3 111 2  101-116 201-216 301-316 401-416 501-516;",
    "SD3 111 2  101-116 201-216 301-316 401-416 501-516 601-616;",
    "SD3 111 2  101-116 201-216 301-316 401-416 501-516 601-616 701-716;",
    "SD3 111 2  101-116 201-216 301-316 401-416 501-516 601-616 701-716 801-816;",
};

// The number after "111 2" is the count of averages, 1 to 127. The 2 before it is the set that the
// AD1 2 and AD2 2 commands later acquire, so the two have to agree.
const std::array<const char*, 11> kSd2 = {
    "",
    "SD2 111 2  1    0 1 0 free pam 1;",
    "SD2 111 2  15   0 1 0 free pam 1;",
    "SD2 111 2  30   0 1 0 free pam 1;",
    "SD2 111 2  45   0 1 0 free pam 1;",
    "SD2 111 2  60   0 1 0 free pam 1;",
    "SD2 111 2  75   0 1 0 free pam 1;",
    "SD2 111 2  90   0 1 0 free pam 1;",
    "SD2 111 2 105   0 1 0 free pam 1;",
    "SD2 111 2 120   0 1 0 free pam 1;",
    "SD2 111 2 127  0 1 0 free pam 1;",
};

// Sends a command (a copy: the tables stay as they are) and reads and
// decodes one reply.
void SendReadDecode(const char* command) {
    std::string text = command;
    SendCmd(text);
    GetResponseOrEnd();
    DecodePacket();
}

// Shows the packet decoded last, so it has to follow its SendReadDecode before another reply is
// decoded. Header values 11 and 4 give " 11   4", since NumText puts a space before a number that
// is not negative.
std::string ReplyFields() {
    return NumText(Packets.Header[1]) + "  " + NumText(Packets.Header[2]);
}

// One average table: scanner count 1 to 8 by SD2 column 1 to 10, in 0.0001 s.
using Table = std::array<std::array<int64_t, 11>, 9>;

// The seven readings of one point (A to G); the AD2 cycle fills A and D to G.
using Readings = std::array<int64_t, 7>;

// The list picks the readings and fixes their column order. The AD2 cycle leaves out 1 and 2,
// which it does not fill and which would print as zero times.
std::string PointLine(const Readings& r, std::initializer_list<int> which) {
    std::string line;
    for (int i : which) line += rt::Format(Seconds(r[static_cast<std::size_t>(i)]), kPointPattern) + " ,";
    return line;
}

// The average of the differences, each time first rounded to 0.0001 s.
int64_t Average(const std::vector<Readings>& points, int later, int earlier) {
    // Summed as integers, so the sum is exact. Rounding before subtracting can shift a single
    // difference: 0.00014 s and 0.00016 s become 1 and 2 units, a difference of 0.0001 s.
    int64_t sum = 0;
    for (const Readings& r : points)
        sum += Units(Seconds(r[static_cast<std::size_t>(later)])) - Units(Seconds(r[static_cast<std::size_t>(earlier)]));
    // The list must not be empty; Do_AD1_AD2_timing sees to that with at least one point. A half
    // goes to the even unit: a sum of 5 over 2 points gives 2.
    return static_cast<int64_t>(rt::RoundHalfEven(static_cast<double>(sum) / static_cast<double>(points.size())));
}

std::string AverageText(int64_t units) { return rt::Format(FromUnits(units), kAveragePattern) + " , "; }

// State of one run: the timing functions fill one cell per setting, and SweepRow and Summary read
// them afterwards. Row 0 and column 0 stay unused, matching the command tables. With ad2Only set,
// ad1 and od1 keep their zeros and are not printed.
struct Sweep {
    bool ad2Only = false;
    int points = 100;
    Table ad1{}, od1{}, ad2{}, ez{}, tx{}, px{};
};

void TimeAd1Od1(Sweep& s, int k, int m) {
    ResultFile file(DataPath("AD1OD1-times.CSV"));
    // Opened before the first acquisition, so a data folder that cannot be written ends the run
    // before a point is taken. The file is appended to, so each setting adds its own heading and
    // rows.
    file.Open();
    LetEventsRun();
    std::vector<Readings> points(static_cast<std::size_t>(s.points));
    for (int p = 1; p <= s.points; ++p) {
        Readings& r = points[static_cast<std::size_t>(p - 1)];
        // Empties the unit's buffer, so that OD1 below gives out this point's acquisition alone.
        SendReadDecode("OD0 ;");
        std::string ad1 = "AD1 2 ;", od1 = "OD1 ;";
        // Ended early, the acquisition and its output are stopped: the unit
        // is left idle, as when the point's last reply has come.
        const OnEarlyEnd stop(StopBufferedAcquisition);
        SendCmd(ad1);
        // Read once SendCmd has returned, so the time spent inside the send is not part of the
        // interval.
        r[0] = Counter();
        GetResponseOrEnd();
        r[1] = Counter();
        SendCmd(od1);
        r[2] = Counter();
        // Four replies answer OD1: EZ, Tx, Px and the completion. They take places 3 to 6, the
        // same places as in the AD2 cycle, so one index means the same packet in both.
        for (std::size_t i = 3; i < 7; ++i) {
            GetResponseOrEnd();
            r[i] = Counter();
        }
        ConsoleReplace(" test point " + NumText(p));
        LetEventsRun();
    }
    file.Line(" AD1-time , AD1-cmpl-time , OD1-time , EZ-time , Tx-time , Px-time , OD1-cmpl-time ");
    for (const Readings& r : points) {
        file.Line(PointLine(r, {0, 1, 2, 3, 4, 5, 6}));
        LetEventsRun();
    }
    // AD1 runs from its command to its completion, OD1 from its command to its last reply. The gap
    // between readings 1 and 2, in which OD1 is sent, counts in neither, so their sum is less than
    // the whole elapsed time.
    s.ad1[k][m] = Average(points, 1, 0);
    s.od1[k][m] = Average(points, 6, 2);
    file.Close();
    LetEventsRun();
}

void TimeAd2(Sweep& s, int k, int m) {
    ResultFile file(DataPath("AD2-times.CSV"));
    file.Open();
    LetEventsRun();
    std::vector<Readings> points(static_cast<std::size_t>(s.points));
    for (int p = 1; p <= s.points; ++p) {
        Readings& r = points[static_cast<std::size_t>(p - 1)];
        std::string ad2 = "AD2 2 ;";
        // Stands before the send, so that a run ended in the send or in one of the four reads is
        // covered. It lasts for one point.
        const OnEarlyEnd stop(StopDefaultUnitStream);
        SendCmd(ad2);
        r[0] = Counter();
        for (std::size_t i = 3; i < 7; ++i) {
            GetResponseOrEnd();
            r[i] = Counter();
        }
        ConsoleReplace("AD2 test point " + NumText(p));
        LetEventsRun();
    }
    file.Line(" AD2-time , EZ-time , Tx-time , Px-time , AD2-cmpl-time ");
    for (const Readings& r : points) {
        file.Line(PointLine(r, {0, 3, 4, 5, 6}));
        LetEventsRun();
    }
    // These four averages share the send as their start, so they are cumulative and not the
    // lengths of single stages. With readings 2.5 ms apart they come to 0.0025, 0.005, 0.0075 and
    // 0.01 s.
    s.ez[k][m] = Average(points, 3, 0);
    s.tx[k][m] = Average(points, 4, 0);
    s.px[k][m] = Average(points, 5, 0);
    s.ad2[k][m] = Average(points, 6, 0);
    file.Close();
    LetEventsRun();
}

// Opens and closes the file for a single row, so the rows of finished scanner counts are already
// written when a later count ends the run.
void SweepRow(const Sweep& s, int k) {
    ResultFile file(DataPath("Scanner-sweep.CSV"));
    file.Open();
    LetEventsRun();
    if (k == 1) {
        file.Line();
        if (s.ad2Only) {
            file.Line("Total Time: AD2 ");
            file.Line("N-qvss,   1, 15, 30, 45, 60, 75, 90, 105, 120, 127, ");
        } else {
            file.Line("Total Time: AD1 + OD1      ///  Total Time: AD2  ");
            file.Line("N-qvss, 1, 15, 30, 45, 60, 75, 90, 105, 120, 127,    N-qvss,   1, 15, 30, 45, 60, 75, 90, 105, 120, "
                      "127, ");
        }
    }
    std::string row = NumText(k) + " , ";
    if (!s.ad2Only) {
        for (int m = 1; m <= 10; ++m) row += AverageText(s.ad1[k][m] + s.od1[k][m]);
        // The scanner count is repeated because the AD2 half of the line is a table of its own,
        // with its own label column in the heading.
        row += NumText(k) + " , ";
    }
    for (int m = 1; m <= 10; ++m) row += AverageText(s.ad2[k][m]);
    file.Line(row);
    file.Close();
    LetEventsRun();
}

// The summary tables give the scanner counts 1 to 7; the sweep rows hold all
// eight. The px table stands once.
void Summary(const Sweep& s) {
    ResultFile file(DataPath("Scanner-sweep.CSV"));
    file.Open();
    LetEventsRun();
    // The caller passes the cell as a function of k and m, so a table can print a sum of two
    // tables as well as a single one.
    auto table = [&file](int emptyLines, const char* title, auto value) {
        for (int i = 0; i < emptyLines; ++i) file.Line();
        file.Line(title);
        file.Line(kLabels);
        for (int k = 1; k <= 7; ++k) {
            std::string row = NumText(k) + " , ";
            for (int m = 1; m <= 10; ++m) row += AverageText(value(k, m));
            file.Line(row);
        }
    };
    if (!s.ad2Only) table(1, "Total Time -- AD1 + OD1 ", [&s](int k, int m) { return s.ad1[k][m] + s.od1[k][m]; });
    // The first table printed gets one empty line and later ones three; without the AD1 + OD1
    // table, this one is first.
    table(s.ad2Only ? 1 : 3, "Total Time -- AD2 ", [&s](int k, int m) { return s.ad2[k][m]; });
    table(3, "AD2 / EZ Time ", [&s](int k, int m) { return s.ez[k][m]; });
    table(3, "AD2 / tx Time ", [&s](int k, int m) { return s.tx[k][m]; });
    table(3, "AD2 / px Time ", [&s](int k, int m) { return s.px[k][m]; });
    for (int i = 0; i < 3; ++i) file.Line();
    file.Close();
    LetEventsRun();
}

}  // namespace

// Runs 80 settings: for each scanner count, all ten averages are set up and timed, then the
// count's row is written. The summary follows once the tables are full. A run-time error anywhere
// in this ends the sweep and goes to the error log.
void Do_AD1_AD2_timing(std::string& CommandLine) {
    try {
        Sweep s;
        // Looked for in the line before UCase is applied, so the capitals matter; the word may
        // stand anywhere in the line.
        s.ad2Only = CommandLine.find("AD2-ONLY") != std::string::npos;
        std::string rest = rt::UCase(CommandLine), word;
        GetToken(rest, word);
        LetEventsRun();
        GetToken(rest, word);
        const double n = WholeNumber(word, -1, 1e9);
        // Zero or a negative count gives 100 points and a count above 200 gives 200, so points
        // lies within 1 to 200 and the averages have a divisor.
        s.points = n <= 0 ? 100 : n > 200 ? 200 : static_cast<int>(n);

        for (int k = 1; k <= 8; ++k) {
            for (int m = 1; m <= 10; ++m) {
                SendReadDecode(kSd1[k]);
                // Replaces the box, and the SD2 line below extends it, so it holds the current
                // setting alone. The SD3 reply is not shown.
                SetStatus(std::string(kSd1[k]) + " -- " + ReplyFields() + "\r\n");
                SendReadDecode(kSd2[m]);
                AddStatus(std::string(kSd2[m]) + " -- " + ReplyFields() + "\r\n");
                LetEventsRun();
                SendReadDecode(kSd3[k]);
                LetEventsRun();
                if (!s.ad2Only) TimeAd1Od1(s, k, m);
                TimeAd2(s, k, m);
                LetEventsRun();
            }
            SweepRow(s, k);
        }
        Summary(s);
    } catch (const rt::RuntimeError& e) {
        LogRunError("Error occurred in Do_AD1_AD2_timing.", e);
    }
}

void do_clock_accy_demo(std::string& CommandLine) {
    try {
        std::string rest = rt::UCase(CommandLine), word;
        GetToken(rest, word);
        LetEventsRun();
        GetToken(rest, word);
        const double m = WholeNumber(word, -1, 5);
        // The bounds -1 and 5 lie just outside the accepted 1 to 4, so a word beyond them still
        // falls back to 2. Rounding comes first: 2.5 gives 2.
        const int16_t acquisition = m >= 1 && m <= 4 ? static_cast<int16_t>(m) : int16_t{2};
        const std::string command = "AD2 " + NumText(acquisition) + ";";
        LetEventsRun();

        struct Point {
            std::array<int64_t, 4> t{};
            int64_t stampMs = 0;
        };
        std::array<Point, 100> points{};
        for (int p = 1; p <= 100; ++p) {
            Point& pt = points[static_cast<std::size_t>(p - 1)];
            std::string text = command;
            const OnEarlyEnd stop(StopDefaultUnitStream);
            SendCmd(text);
            pt.t[0] = Counter();
            for (std::size_t i = 1; i <= 3; ++i) {
                GetResponseOrEnd();
                pt.t[i] = Counter();
            }
            // Days, hours, minutes, seconds and big-endian milliseconds of the
            // Px packet's stamp (kept in 64 bits: no stamp overflows).
            const auto& b = Replies.PacketBuffer;
            // Taken before the next read, which reuses the shared packet buffer. Day 1, 02:03:04
            // and 500 ms: 24 + 2 = 26 hours, 1563 minutes, 93784 seconds, 93784500 ms. The 500
            // arrives as bytes 1 and 244.
            pt.stampMs = (((static_cast<int64_t>(b[16]) * 24 + b[17]) * 60 + b[18]) * 60 + b[19]) * 1000 +
                         (b[20] * 256 + b[21]);
            // The completion reply is not timed, but it has to be read here, or it would be taken
            // for the first reply of the next point.
            GetResponseOrEnd();
            DecodePacket();
            ConsoleReplace(NumText(p));
        }
        LetEventsRun();
        // Opened after the points are taken, unlike in the sweeps, so error 75 comes here after
        // all 100 acquisitions.
        ResultFile file(DataPath("clockdemo1.csv"));
        file.Open();
        LetEventsRun();
        file.Line(" AD2-time , EZ-time , Tx-time , Px-time , Px-time-stamp ");
        for (const Point& pt : points) {
            std::string line;
            for (int64_t t : pt.t) line += rt::Format(Seconds(t), kPointPattern) + " ,";
            // Seconds on the unit's own clock, beside counter times with another origin: compare
            // the differences between rows, not the values within one row.
            line += rt::Format(static_cast<double>(pt.stampMs) / 1000.0, kPointPattern) + " ,";
            file.Line(line);
            LetEventsRun();
        }
        for (int i = 0; i < 4; ++i) file.Line();
        LetEventsRun();
        file.Close();
        LetEventsRun();
        LetEventsRun();
    } catch (const rt::RuntimeError& e) {
        LogRunError("Error occurred in do_clock_accy_demo.", e);
    }
}

}  // namespace trelwin
