// The interface unit's raw data check: a run of single-point scans of every
// port behind the PFIU in raw A/D counts, reduced to per-port statistics and
// compared with the baseline the connector check loaded.
#include "trelwin/production/msdiT.h"
#include "trelwin/production/raw_check.h"
#include "trelwin/production/reply_loop.h"
#include "trelwin/production/value_texts.h"

#include "platform/runtime/format.h"
#include "platform/runtime/numtext.h"
#include "platform/runtime/strings.h"
#include "trelwin/link/packets.h"
#include "trelwin/link/replies.h"
#include "trelwin/link/routing.h"
#include "trelwin/link/scan_mirror.h"
#include "trelwin/link/setup_file.h"
#include "trelwin/scanner_tests/final_test_tables.h"
#include "trelwin/link/line_end.h"

#include <QLineEdit>

#include <algorithm>
#include <cmath>
#include <functional>

namespace trelwin {

namespace {

// All four are greatest allowed distances from the baseline in raw counts, in either direction; a
// difference exactly at the limit still passes.
constexpr float kMaxDeviation = 800, kMinDeviation = 800, kSpanDeviation = 50, kAvgDeviation = 800;
// A port must meet both limits. With a baseline deviation of 3 it is flagged above 5, and with a
// baseline of 5 the fixed limit of 6 applies before the relative one of 7.
constexpr float kSdAboveBaseline = 2, kSdAllowed = 6;

// The closing blank keeps neighbouring columns apart.
std::string IntegerField(double v, const char* pattern) { return rt::PadLeft(rt::Format(v, pattern), 6) + " "; }

// Blanks in front until the point stands at place pointAt (from 1) or later,
// then blanks behind up to 10 characters; no repair of the number text.
std::string PointField(float v, const char* pattern, size_t pointAt, bool extraBlank) {
    // Take the text 12.5 with pointAt 6 and extraBlank set. The point is at index 2, so 6 - 1 - 2
    // = 3 blanks go in front and move it to place 6. The extra blank makes 8 characters, and two
    // more behind fill the field to 10.
    std::string s = rt::Format(v, pattern);
    size_t point = s.find('.');
    // Text without a point is aligned as if the point followed its last character.
    if (point == std::string::npos) point = s.size();
    if (point + 1 < pointAt) s.insert(0, pointAt - 1 - point, ' ');
    if (extraBlank) s.insert(0, 1, ' ');
    if (s.size() < 10) s.append(10 - s.size(), ' ');
    return s;
}

}  // namespace

// Works in two passes, because the deviations need the finished averages. Each row must hold at
// least as many values as the channels used; TakeRawFrame ensures this by making every row
// kRawChannels long. With no samples or no channels the result keeps its initial values, which
// also avoids dividing by zero.
RawStatistics ComputeRawStatistics(const std::vector<std::vector<int32_t>>& samples, int channels) {
    RawStatistics st;
    const int n = std::clamp(channels, 0, kRawChannels);
    const size_t count = samples.size();
    if (count == 0 || n == 0) return st;
    std::array<double, kRawChannels + 1> sum{}, sq{};
    for (const auto& row : samples)
        for (int c = 1; c <= n; ++c) {
            // Rows count from 0 and the statistics from 1, so channel c is found at c - 1.
            const int32_t v = row[static_cast<size_t>(c - 1)];
            auto& ch = st.channel[static_cast<size_t>(c)];
            if (v > ch.maximum) ch.maximum = v;
            if (v < ch.minimum) ch.minimum = v;
            sum[static_cast<size_t>(c)] += static_cast<float>(v);
        }
    for (int c = 1; c <= n; ++c)
        st.channel[static_cast<size_t>(c)].average = static_cast<float>(sum[static_cast<size_t>(c)] / static_cast<double>(count));
    for (const auto& row : samples)
        for (int c = 1; c <= n; ++c) {
            const float d = static_cast<float>(row[static_cast<size_t>(c - 1)]) - st.channel[static_cast<size_t>(c)].average;
            // Squares are summed in double, so that many small contributions are not lost beside a
            // large sum.
            sq[static_cast<size_t>(c)] += static_cast<double>(d) * d;
        }
    float total = 0;
    for (int c = 1; c <= n; ++c) {
        auto& ch = st.channel[static_cast<size_t>(c)];
        // Widened first, since the difference of two 32-bit counts can exceed 32 bits.
        ch.span = static_cast<int64_t>(ch.maximum) - ch.minimum;
        // Divides by the number of samples, not by one less. Samples 2 and 4 have average 3 and
        // squares adding up to 2, which gives a deviation of 1.
        ch.sd = static_cast<float>(std::sqrt(sq[static_cast<size_t>(c)] / static_cast<double>(count)));
        total += ch.sd;
        if (ch.sd > st.worstSd) st.worstSd = ch.sd;
    }
    st.averageSd = total / static_cast<float>(n);
    return st;
}

std::string RawPortLine(int j, const RawChannelStats& s, int32_t refMax, int32_t refMin, int32_t refSpan, float refAvg,
                        float refSd, bool* flagged) {
    // Differences are baseline minus measured, so a negative figure in the table means that the
    // unit reads higher than its baseline.
    const float dAvg = refAvg - s.average;
    // The order must match texts below. The integer differences are taken in double so that they
    // cannot overflow. A baseline maximum of 1000 against a measured 1900 gives -900, beyond 800,
    // and raises *MAX*.
    const bool flags[6] = {
        std::fabs(static_cast<double>(refMax) - s.maximum) > kMaxDeviation,
        std::fabs(static_cast<double>(refMin) - s.minimum) > kMinDeviation,
        std::fabs(static_cast<double>(refSpan) - s.span) > kSpanDeviation,
        std::fabs(dAvg) > kAvgDeviation,
        // Written so that a deviation that is not a number raises the flags too.
        !(s.sd <= refSd + kSdAboveBaseline),
        !(s.sd <= kSdAllowed),
    };
    const char* texts[6] = {"*MAX*", "*MIN*", "*SPAN", "*AVG*", "*STD*", "*STD*"};
    std::string line = rt::PadLeft(rt::Format(static_cast<double>(j), "###"), 4) + " " + IntegerField(s.maximum, "#####") +
                       IntegerField(s.minimum, "#####") + IntegerField(s.span, "#####") +
                       PointField(s.average, "#####.##", 6, true) + PointField(s.sd, "#####.##", 6, true) + "    " +
                       IntegerField(static_cast<double>(refMax) - s.maximum, "######") +
                       IntegerField(static_cast<double>(refMin) - s.minimum, "######") +
                       PointField(dAvg, "######.##", 7, false);
    bool any = false;
    for (int f = 0; f < 6; ++f) {
        // Five blanks stand in for an absent mark, so each mark keeps its own column.
        line += flags[f] ? texts[f] : "     ";
        any = any || flags[f];
    }
    // The caller's flag is overwritten with the result for this port alone, and null is accepted
    // when the result is not wanted. RawScannerTables therefore passes a fresh variable and
    // gathers the results itself.
    if (flagged) *flagged = any;
    return line;
}

namespace {

// The unit's scan definition, scan list of its connectors and thermal update
// for the check; the window's events let through after each reply.
void SetUpRawScan(const std::function<void()>& yield) {
    auto exchange = [&yield](std::string cmd) {
        SendCmd(cmd);
        GetResponse();
        DecodePacket();
        yield();
    };
    // The address is the one the last connector check stored, not the present text of the PFIU
    // box.
    const std::string crs = rt::NumText(SystemSetup.MasterCrs);
    // The SD2 and SD3 commands carry the number 2, as does the AD2 2 command that starts the pass;
    // the averaged check uses 1 in the same places.
    exchange("SD2 " + crs + " 2 1 0" + rt::NumText(kRawAskedFrames) + " 0 FREE PAM 1;");
    exchange("SD3 " + crs + " 2 " + ConnectorPortRanges() + "  ;");
    exchange("SD5 " + crs + " -1 0;");
}

// The frames of the pass: those the statistics use, and what was counted.
struct RawFrames {
    std::vector<std::vector<int32_t>> samples;
    // Counts every raw data frame that arrived, including dropped and rejected ones, so it can be
    // larger than the number of samples.
    int frames = 0;
    int channels = 0;
    int badFrames = 0;
};

// Called for replies during the pass; packets of another kind are ignored and not counted. The
// first kRawDroppedFrames frames are counted but kept out of the statistics.
void TakeRawFrame(RawFrames& r) {
    if (static_cast<int16_t>(Packets.Header[1]) != 250 || static_cast<int>(Packets.Header[10]) != 10) return;
    ++r.frames;
    // Frames past those the statistics use are not stored.
    if (r.frames <= kRawDroppedFrames || r.samples.size() >= static_cast<size_t>(kRawUsedFrames)) return;
    // The smallest of the announced count, the values really carried and the array size is used. A
    // header saying 128 with 120 values decoded gives 120 channels.
    r.channels = std::clamp(std::min(static_cast<int>(Packets.Header[8]), Packets.ValueCount), 0, kRawChannels);
    // The full width is allotted even for a short packet, so any row can be read up to any channel
    // number.
    std::vector<int32_t> row(kRawChannels, 0);
    for (int c = 1; c <= r.channels; ++c) {
        const float v = Packets.PacketData[static_cast<size_t>(c)];
        // A count must be a number a 32-bit count can hold; the frame is not used otherwise.
        if (!std::isfinite(v) || std::fabs(static_cast<double>(v)) > 2147483520.0) {
            ++r.badFrames;
            return;
        }
        // The check above admits nothing beyond 2147483520, the largest float below 2^31, so the
        // rounded value fits 32 bits.
        row[static_cast<size_t>(c - 1)] = static_cast<int32_t>(std::lround(v));
    }
    r.samples.push_back(std::move(row));
}

// Why the pass cannot be judged ("" when it can). total: the connectors' ports.
std::string RawProblem(bool completed, const RawFrames& r, int total) {
    // The first problem found is the one reported, so the tests run from the most basic failure to
    // the more particular: a missing completion reply hides whatever else went wrong. Rejected
    // frames still count as received and need their own test at the end.
    if (!completed) return " No completion reply from the unit ";
    if (r.samples.empty() || r.channels == 0) return " No data received ";
    // Statistics of part of the frames asked for are not the unit's.
    if (r.frames < kRawAskedFrames) return FramesReceivedText(r.frames, kRawAskedFrames);
    if (total == 0) return " No scanner found ";
    if (total > kRawChannels) return " More ports than the check holds ";
    if (r.badFrames > 0)
        return " " + rt::Trim(rt::NumText(r.badFrames)) + " frames held a count that is not a number or out of range ";
    return {};
}

std::vector<std::string> RawLimitLines() {
    // The casts print whole numbers, so a limit given a fraction would appear here without it.
    return {" = = = = = LIMITS USED = = = = = ",
            " Limit on MAX value deviation = " + rt::NumText(static_cast<int>(kMaxDeviation)),
            " Limit on MIN value deviation = " + rt::NumText(static_cast<int>(kMinDeviation)),
            " Limit on AVG value deviation = " + rt::NumText(static_cast<int>(kAvgDeviation)),
            " Limit on STD DEV value deviation = " + rt::NumText(static_cast<int>(kSdAboveBaseline)),
            " Max Std Dev Allowed = " + rt::NumText(static_cast<int>(kSdAllowed)),
            "",
            ""};
}

// Each scanner's table of its ports against the baseline; flagged when a
// port is out of a limit.
std::vector<std::string> RawScannerTables(const msdiT& w, const RawStatistics& st, int total, bool& flagged) {
    std::vector<std::string> lines;
    // Runs on through all scanners, while j starts again at 1 for each. If scanner 1 has 64 ports,
    // port 1 of the next scanner present is entry 65 in both the statistics and the baseline
    // arrays. The test on total in the loop keeps k inside those arrays.
    int k = 0;
    for (int i = 1; i <= 8 && total <= kRawChannels; ++i) {
        if (ConnectorPorts(i) <= 0) continue;
        lines.insert(lines.end(),
                     {"", "     Scanner " + rt::NumText(i) + " s/n " +
                              rt::PadLeft(rt::NumText(FinalTest.ScannerSerialNo[static_cast<size_t>(i)]), 7),
                      "", "     <-------- Indicated  ------------------->    < delta from baseline>  Error Flags ",
                      "Port    Max    Min   Span  Average   Std Dev         max    min   avg                 ", ""});
        for (int j = 1; j <= ConnectorPorts(i); ++j) {
            ++k;
            const size_t e = static_cast<size_t>(k);
            bool portFlagged = false;
            lines.push_back(RawPortLine(j, st.channel[e], w.RawRefA[e], w.RawRefB[e], w.RawRefC[e], w.RawRefD[e],
                                        w.RawRefE[e], &portFlagged));
            // Only ever raised here, so one bad port is not forgotten when later ports are good.
            if (portFlagged) flagged = true;
        }
    }
    return lines;
}

}  // namespace

void msdiT::Raw_Data_Check_Click() {
    BeginCheck("Raw_Data_Check_Results", " Raw Data, in A/D counts, Pressure Values check ", true, ExistingRecordPath());
    Disable_Test_Buttons();
    SetResultColour("Raw_Data_Check_Results", kRunningColour);
    SetText1(std::string(" Single Point Raw Data ( a/d counts ) check ") + kCrLf + kCrLf);
    Yield();
    SetResultColour("Raw_Data_Check_Results", kRunningColour);
    Yield();
    // The port total is taken from the connectors, not from the packets, so RawProblem can tell an
    // absent scanner or too many ports from a fault in the data.
    int total = 0;
    for (int i = 1; i <= 8; ++i)
        if (ConnectorPorts(i) > 0) total += ConnectorPorts(i);
    SetUpRawScan([this] { Yield(); });
    RawFrames r;
    // Returns once the reply loop has ended, with the samples gathered by TakeRawFrame; the other
    // reply handler is empty because only raw frames matter in this pass.
    const bool completed = RunReplyLoop("AD2 2;", -1, [] {}, [this] { Yield(); }, [&r] { TakeRawFrame(r); });
    Yield();
    const RawStatistics st = ComputeRawStatistics(r.samples, r.channels);
    // Starts true and is only ever lowered, by a problem with the pass or by a flagged port.
    bool passed = true;
    const std::string problem = RawProblem(completed, r, total);
    if (!problem.empty()) passed = false;
    if (RecordFileNumber() == 0) Open_Record_File();
    const std::string sn = msdi_sn()->text().toStdString();
    Record(" Raw Data, in A/D counts, Pressure Values check ");
    Record(rt::DateText() + "   " + rt::TimeText());
    Record("");
    if (!problem.empty()) {
        AppendText1(problem + kCrLf);
        Record(problem);
        Record("");
    }
    std::string avgLine = " Average Standard Deviation for mSDI s/n " + sn + " is " + rt::Format(st.averageSd, " ####.### ");
    // This mark only changes the printed line; the verdict comes from the problem text and the
    // port flags.
    if (st.averageSd > kSdAllowed) avgLine += " ****** OUT OF SPEC ******";
    AppendText1(avgLine + kCrLf);
    Record(avgLine);
    Record("");
    const std::string worstLine = " Worst Standard Deviation for mSDI s/n " + sn + " is " + rt::Format(st.worstSd, " ####.### ");
    AppendText1(worstLine + kCrLf);
    Record(worstLine);
    Record("");
    for (const std::string& line : RawLimitLines()) Record(line);
    bool flagged = false;
    // The tables are written even after a problem, so the record shows what was received, but the
    // check stays failed.
    for (const std::string& line : RawScannerTables(*this, st, total, flagged)) Record(line);
    if (flagged) passed = false;
    Record("");
    Yield();
    SetResultColour("Raw_Data_Check_Results", passed ? kPassedColour : kFailedColour);
    AppendText1(std::string(" Raw Data check --- FINISHED ") + kCrLf + kCrLf);
    Yield(3);
    EndCheck();
    Close_Record_File();
    // Comes last because Close_Record_File lets events through, and an enabled button could start
    // another check while the file is still being closed.
    Enable_Test_Buttons();
}

}  // namespace trelwin
