// The final test's excitation voltage check (one Ve value per scanner within
// 4.475 to 4.8) and temperature check (each scanner's readings within 1.5,
// all scanners' within 5.0).
#include "trelwin/production/Ostrel_Final_Test.h"
#include "trelwin/production/reply_loop.h"
#include "trelwin/production/value_texts.h"

#include "platform/runtime/format.h"
#include "platform/runtime/numtext.h"
#include "trelwin/link/packets.h"
#include "trelwin/link/scan_mirror.h"
#include "trelwin/scanner_tests/final_test_tables.h"
#include "trelwin/link/line_end.h"

#include <array>
#include <cmath>
#include <functional>
#include <vector>

namespace trelwin {

namespace {

// Runs two operator-started checks that send the unit a command, judge the packets it returns and
// report the outcome as text, as a result colour and in the record when one is kept. RunReplyLoop
// calls each check's packet callback, which reads the shared Packets and leaves its findings in
// the click method's locals for the reporting after the loop. ScanMirror.ScannerTable decides
// which scanner a value belongs to, so discovery has to have filled it beforehand. In both checks
// the verdict starts as passed and can only be cleared, so one bad packet fails the run whatever
// follows it.
constexpr float kVeLow = 4.475f;
constexpr float kVeHigh = 4.8f;
constexpr float kScannerSpread = 1.5f;
constexpr float kOverallSpread = 5.0f;
constexpr const char* kVeTempMark = " *************** ";

// The scanner numbers 1 to 8 found by the last discovery, in ascending order.
std::vector<int> PresentScanners() {
    std::vector<int> out;
    for (int s = 1; s <= 8; ++s)
        if (ScanMirror.ScannerTable[static_cast<size_t>(s)] != 0) out.push_back(s);
    return out;
}

}  // namespace

// A pass needs three things: a completed reply loop, at least one packet with scanner values, and
// every value in range. The list of present scanners is taken once before the command, so the
// packet callback and the record lines pair values with the same scanners.
void Ostrel_Final_Test::Ve_check_Click() {
    BeginCheck("Ve_check_results", " Excitation Voltage Check ");
    Disable_Test_Buttons();
    SetText1(std::string(kCrLf) + " Excitation Voltage Test now running " + kCrLf + kCrLf);
    Yield();
    bool passed = true;
    bool gotData = false;
    std::array<float, 10> ve{};
    std::array<bool, 10> measured{};
    const std::vector<int> present = PresentScanners();
    SetResultColour("Ve_check_results", kRunningColour);
    Yield();
    const bool completed = RunReplyLoop(
        "AD2 1 5;", 13,
        [&] {
            // The header's count includes one value beyond the scanners' own, hence the minus 1.
            // With scanners 2 and 5 present the count must be 3: value 1 is scanner 2's, value 2
            // is scanner 5's and value 3 is the ZERO line's.
            const int n = static_cast<int>(Packets.Header[8]) - 1;
            // Values past the scanners present (or past nine) belong to no scanner,
            // and a scanner without a value of its own has not been measured.
            if (n < 0 || n != static_cast<int>(present.size()) || n > 9 || Packets.ValueCount < n + 1) {
                passed = false;
                AppendText1(" Excitation packet does not match the scanners present " + std::string(kCrLf));
                Yield();
                return;
            }
            // With no scanner present a packet holding only the ZERO value gets this far, but it
            // does not count as data, so the check still fails below.
            gotData = gotData || n > 0;
            for (int j = 1; j <= n; ++j) {
                const float v = Packets.PacketData[static_cast<size_t>(j)];
                ve[static_cast<size_t>(j)] = v;
                // An infinite or not-a-number value fails the check and is also recorded as no
                // reading. A finite value out of range is recorded with its number.
                measured[static_cast<size_t>(j)] = std::isfinite(v);
                // Written so that a value that is not a number fails too.
                if (!(v >= kVeLow && v <= kVeHigh)) passed = false;
            }
            for (int j = 1; j <= n; ++j) {
                const int s = present[static_cast<size_t>(j - 1)];
                AppendText1(rt::Format(static_cast<double>(s), " ###0 ") +
                            rt::Format(Packets.PacketData[static_cast<size_t>(j)], " ######0.0000") + kCrLf);
                Yield();
            }
            // The value after the last scanner's is shown but not judged. The count test at the
            // top of this callback guarantees that it was received.
            AppendText1(" ZERO " + rt::Format(Packets.PacketData[static_cast<size_t>(n + 1)], " ######0.0000") + kCrLf);
            Yield();
            AppendText1(std::string(kCrLf) + kCrLf);
            Yield(2);
        },
        [this] { Yield(); });
    if (!completed) {
        passed = false;
        AppendText1(" No completion reply from the unit " + std::string(kCrLf));
    } else if (!gotData) {
        passed = false;
        AppendText1(" No excitation data received " + std::string(kCrLf));
    }
    if (Recording()) {
        RecordVerdict(" Excitation Voltage Check ", passed);
        // Values are stored from index 1 and the scanner list from 0, hence j + 1. The bound of 9
        // keeps that index inside the ten-element arrays.
        for (size_t j = 0; j < present.size() && j < 9; ++j) {
            const int s = present[j];
            Record("     Scanner " + rt::NumText(s) + " s/n " + SerialText(FinalTest.ScannerSerialNo[static_cast<size_t>(s)]) +
                   (measured[j + 1] ? "  has Ve = " + rt::Format(ve[j + 1], " ##.#### ") : std::string("  has no Ve reading")));
        }
        Record("");
    }
    Yield();
    SetResultColour("Ve_check_results", passed ? kPassedColour : kFailedColour);
    Yield(2);
    EndCheck();
    Close_Record_File();
    Open_Record_File();
    Enable_Test_Buttons();
}

namespace {

// A scanner's readings' positions in the packet and their extremes.
struct ScannerTemperatures {
    // Positions count from 1, so first == 0 marks a scanner that is not present, and the later
    // loops skip it.
    int first = 0, last = 0;
    // The extremes start crossed over, so the first reading between them replaces both.
    float highest = -500, lowest = 500, spread = 0;
};
using TemperatureTable = std::array<ScannerTemperatures, 9>;

// Each present scanner's positions, in the order of the scanner table; the
// positions all of them take.
int AssignPositions(TemperatureTable& sc) {
    // Positions run on without gaps from one present scanner to the next. Counts of 32 for scanner
    // 1, 0 for scanner 2 and 16 for scanner 3 give 1 to 32, none, and 33 to 48; with no others the
    // result is 48, the fewest values a packet must hold.
    int p = 0;
    for (int i = 1; i <= 8; ++i) {
        const int count = ScanMirror.ScannerTable[static_cast<size_t>(i)];
        if (count <= 0) continue;
        sc[static_cast<size_t>(i)].first = p + 1;
        sc[static_cast<size_t>(i)].last = p + count;
        p += count;
    }
    return p;
}

// Only the text is cut to two decimals. The limits are judged on the full values, so a spread of
// 1.504 reads 1.50 and is still marked.
std::string SpreadText(float highest, float lowest, float spread) {
    return " Max " + rt::Format(highest, " ###0.00") + " Min " + rt::Format(lowest, " ###0.00") + " Delta " +
           rt::Format(spread, " ###0.00");
}

// The packet's readings into each scanner's extremes, each scanner's line
// in Text1; false when a reading is not a number or a scanner spreads too far.
bool TakeTemperatures(Ostrel_Final_Test& w, TemperatureTable& sc, const std::function<void()>& yield) {
    bool passed = true;
    for (int i = 1; i <= 8; ++i) {
        ScannerTemperatures& s = sc[static_cast<size_t>(i)];
        if (s.first == 0) continue;
        // The caller has already checked that the packet reaches the highest assigned position.
        // The extremes are not reset between packets, so a further packet can only widen them.
        for (int q = s.first; q <= s.last; ++q) {
            const float v = Packets.PacketData[static_cast<size_t>(q)];
            // Both comparisons below are false for such a value, so without this line it would
            // leave no trace in the extremes and could pass.
            if (v != v) passed = false;  // not a number
            if (v > s.highest) s.highest = v;
            if (v < s.lowest) s.lowest = v;
        }
        s.spread = s.highest - s.lowest;
        std::string line = "      Scanner # " + rt::NumText(i) + SpreadText(s.highest, s.lowest, s.spread);
        // A spread of exactly 1.5 passes; readings from 24.0 to 26.0 give 2.0 and are marked.
        if (s.spread > kScannerSpread) {
            line += kVeTempMark;
            passed = false;
        }
        w.AppendText1(line + kCrLf);
        yield();
    }
    return passed;
}

}  // namespace

// Judges twice: each scanner's own spread as a packet arrives, then the spread across all scanners
// once the reply loop has ended. Positions are assigned once, before the command is sent, and
// serve every packet of the run.
void Ostrel_Final_Test::QVS_Temp_Check_Click() {
    BeginCheck("Temp_Check_results", " Temperature Check, by scanner ");
    Disable_Test_Buttons();
    SetText1(std::string(kCrLf) + " Temperature Check Test now running " + kCrLf + kCrLf);
    Yield();
    TemperatureTable sc{};
    const int needed = AssignPositions(sc);
    bool passed = true;
    bool gotData = false;
    SetResultColour("Temp_Check_results", kRunningColour);
    Yield();
    const bool completed = RunReplyLoop(
        "AD2 1 6;", 11,
        [&] {
            // A packet too short for the positions would judge readings it does not carry.
            if (needed == 0 || Packets.ValueCount < needed) {
                passed = false;
                AppendText1(" Temperature packet holds fewer readings than the scanners present " + std::string(kCrLf));
                Yield();
                return;
            }
            gotData = true;
            if (!TakeTemperatures(*this, sc, [this] { Yield(); })) passed = false;
        },
        [this] { Yield(); });
    // If no packet was accepted, these stay at -500 and 500 and the spread is -1000, which is
    // under the limit. The failure then comes from the completion and data tests further down.
    float high = -500, low = 500;
    for (int i = 1; i <= 8; ++i) {
        const ScannerTemperatures& s = sc[static_cast<size_t>(i)];
        if (s.first == 0) continue;
        if (s.highest > high) high = s.highest;
        if (s.lowest < low) low = s.lowest;
    }
    const float spread = high - low;
    AppendText1(" Absoulte Max " + rt::Format(high, " ###0.00"));
    AppendText1(" Absolute Min " + rt::Format(low, " ###0.00"));
    AppendText1(" Delta " + rt::Format(spread, " ###0.00"));
    // Scanners can each be within their own limit and still fail here: 22.0 to 23.2 and 26.5 to
    // 27.4 spread by 1.2 and 0.9, but by 5.4 together.
    if (spread > kOverallSpread) {
        AppendText1(kVeTempMark);
        passed = false;
    }
    AppendText1(std::string(kCrLf) + kCrLf);
    if (!completed) {
        passed = false;
        AppendText1(" No completion reply from the unit " + std::string(kCrLf));
    } else if (!gotData) {
        passed = false;
        AppendText1(" No temperature data received " + std::string(kCrLf));
    }
    Yield(2);
    RecordVerdict(" Temperature Check, by scanner ", passed);
    SetResultColour("Temp_Check_results", passed ? kPassedColour : kFailedColour);
    if (Recording()) {
        for (int i = 1; i <= 8; ++i) {
            const ScannerTemperatures& s = sc[static_cast<size_t>(i)];
            if (s.first == 0) continue;
            std::string line = "     Scanner" + rt::NumText(i) + " s/n " + SerialText(FinalTest.ScannerSerialNo[static_cast<size_t>(i)]) +
                               SpreadText(s.highest, s.lowest, s.spread);
            // Uses the same limit as the window's line, so the record marks the same scanners.
            if (s.spread > kScannerSpread) line += kVeTempMark;
            Record(line);
            Yield();
        }
        Record("");
        std::string sum = "     Absoulte Max = " + rt::Format(high, " ###0.00") + "   Absolute Min = " + rt::Format(low, " ###0.00") +
                          "   Delta = " + rt::Format(spread, " ###0.00");
        if (spread > kOverallSpread) sum += kVeTempMark;
        Record(sum);
        Record("");
        Record("");
    }
    Yield(2);
    EndCheck();
    Close_Record_File();
    Open_Record_File();
    Enable_Test_Buttons();
}

}  // namespace trelwin
