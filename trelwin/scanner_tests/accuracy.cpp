/*
 * Runs an accuracy test of scanner ports against a reference pressure and reports it to the
 * window, the console, the logs and the scanners' record files. ReadAatLine turns the command line
 * into settings, AcquireDataSets adds packet values up by scan position, and ShowAccuracyResults
 * turns the sums into means and judges each port. WriteScannerRecords judges the same means again
 * for the files, so it must come after the display pass. The steps share the global Accuracy
 * tables and the packet last decoded into Packets. A refused reading stops the acquisition but
 * still lets the run set the output back to zero, while other aborts leave through RunAAT.
 */
#include "trelwin/scanner_tests/accuracy.h"

#include "platform/runtime/format.h"
#include "platform/runtime/integers.h"
#include "platform/runtime/numtext.h"
#include "platform/runtime/strings.h"
#include "platform/runtime/val.h"
#include "platform/system/clock.h"
#include "platform/system/events.h"
#include "platform/system/files.h"
#include "trelwin/link/closing.h"
#include "trelwin/link/console_flags.h"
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
#include "trelwin/scanner_tests/AAF.h"
#include "trelwin/scanner_tests/final_test_tables.h"
#include "trelwin/scanner_tests/run_support.h"
#include "trelwin/link/line_end.h"
#include "trelwin/link/reply_codes.h"

#include <cmath>
#include <filesystem>
#include <functional>
#include <fstream>

namespace trelwin {

// The steps pass their results on through this one instance, so a run starts with ReadAatLine and
// ResetAatTables to replace what the run before left in it.
AccuracyTables Accuracy;
FinalTestTables FinalTest;

namespace {

using scanner_run::IsType;
using scanner_run::LoggingOn;
using scanner_run::ReopenLogs;
using scanner_run::SessionLine;
using scanner_run::WholeHeader;
using scanner_run::WholeWord;

constexpr const char* kMask = " ##0.00000 ";
// The codes are compared with Header[1] of a decoded packet, the two kinds below with Header[10].
constexpr uint8_t kPxCode = 250;
constexpr uint8_t kTemperatureCode = 251;
constexpr uint8_t kCompleteCode = 102;
constexpr int kPxKind = 10;
constexpr int kTemperatureKind = 11;

void LetMessagesThrough(int times = 1) {
    // Pending events are handled between steps so that the window can repaint and take input while
    // the run occupies the thread.
    for (int i = 0; i < times; ++i) sys::doEvents();
}

std::string F(double v) { return rt::Format(v, kMask); }
std::string F(float v) { return rt::Format(v, kMask); }

// An end of the run that has said why on the console.
class RunEnded : public FunctionAborted {
public:
    using FunctionAborted::FunctionAborted;
};

// Ends the run with a console line: the units and the tables would be read
// out of step if it went on.
[[noreturn]] void EndAatRun(const std::string& why) {
    // The verdict is cleared before the throw, so code that catches the exception already finds
    // the test failed.
    Accuracy.AatPassed = false;
    ConsolePrint(" AAT : " + why + "; the test did not pass");
    throw RunEnded("AAT: " + why);
}

// A unit's refusal of the acquisition: the point has no readings, but the
// run still ends as a run does (the zero command, the records).
class AcquisitionRefused : public FunctionAborted {
public:
    using FunctionAborted::FunctionAborted;
};

// The point has no readings: the console says why, and the run ends as a
// run does.
[[noreturn]] void PointNotMeasured(const std::string& why) {
    Accuracy.AatPassed = false;
    ConsolePrint(" AAT : " + why + "; the test did not pass");
    // Unlike RunEnded, this type is caught within the run, by ReadStartingPressure and
    // AcquireDataSets, which pass it to AatRefusal::Note.
    throw AcquisitionRefused("AAT: " + why);
}

// A command that did not go out has no reply of its own.
void RequireAatSent(const std::string& cmd) {
    // One route is enough. The flags are shared, so this check belongs directly after the send it
    // is meant for.
    if (!Routing.TcpSent && !Routing.GpibSent) EndAatRun("the command \"" + cmd + "\" was not sent (no route); the test ends");
}

// Display lines that reach the console too while the window is not visible.
void ToDisplay(AAF& w, const std::string& text) {
    w.AATDisp().Append(text);
    if (!w.isVisible()) ConsoleAppend(text);
}

float ArrivalSeconds(int64_t counter) {
    // The configured frequency is used when it is positive, otherwise the clock's own. A counter
    // of 25,000,000 at 10,000,000 per second gives 2.5 seconds.
    const int64_t freq = Defaults.PerfFrequency > 0 ? Defaults.PerfFrequency : sys::clock().perfFrequency();
    return static_cast<float>(static_cast<double>(counter) / static_cast<double>(freq));
}

// The values of one Px or temperature packet, into the scan positions of its unit.
void ProcessPacket(bool px, int64_t counter) {
    AccuracyTables& a = Accuracy;
    const auto& h = Packets.Header;
    // Header[11] names the scan set and Header[9] the unit. Together they find where the unit's
    // values begin. The set is checked first because it indexes the mirror's arrays.
    const int set = WholeHeader(h[11]);
    const int crs = WholeHeader(h[9]);
    if (set < 0 || set > kScanSets) {
        ConsolePrint(" AAT : a data packet of scan set" + rt::NumText(static_cast<double>(h[11])) + " was dropped");
        return;
    }
    // -1 stands for a unit that the set does not list. The search stops at the first part with the
    // unit's number.
    int start = -1;
    for (int k = 1; k <= kScanSetParts; ++k)
        if (ScanMirror.ScanSetCrs[static_cast<size_t>(set)][static_cast<size_t>(k)] == crs) {
            start = ScanMirror.ScanSetStart[static_cast<size_t>(set)][static_cast<size_t>(k)];
            break;
        }
    if (start < 0) {
        ConsolePrint(" AAT : a data packet of unit" + rt::NumText(crs) + ", which scan set" + rt::NumText(set) +
                     " does not list, was dropped");
        return;
    }
    const int n = Packets.ValueCount;
    // The last position is start + n - 1: 64 values from position 65 end at 128. Only a message is
    // given here; the second bound of the loop below does the cutting.
    if (start + n - 1 > kPortPositions) {
        ConsolePrint(" AAT : a data packet of unit" + rt::NumText(crs) + " reaches past scan position" +
                     rt::NumText(kPortPositions) + "; the rest was dropped");
    }
    // Values count from 1, so value i belongs to position start + i - 1. With a start of 65, the
    // third value goes to position 67.
    for (int i = 1, p = start; i <= n && p <= kPortPositions; ++i, ++p) {
        const float v = Packets.PacketData[static_cast<size_t>(i)];
        if (!std::isfinite(v)) {
            // Such a value would turn every sum it reaches into NaN or inf;
            // the position stays unmeasured for this data set.
            ConsolePrint(" AAT : unit" + rt::NumText(crs) + " sent a value that is not a number for scan position" +
                         rt::NumText(p) + "; it was dropped");
            // Both counters still advance, so the values after this one keep their positions.
            // PortReadings is not raised, and EvaluatePort later flags a port that has fewer
            // readings than data sets.
            continue;
        }
        // Pressures are added up over the data sets and divided later by ShowAccuracyResults. A
        // temperature simply replaces the one before it.
        if (px) {
            a.PortSum[static_cast<size_t>(p)] += static_cast<double>(v);
            ++a.PortReadings[static_cast<size_t>(p)];
        }
        else if (WholeHeader(h[10]) == kTemperatureKind)
            a.PortTemperature[static_cast<size_t>(p)] = v;
    }
    LetMessagesThrough();
    if (TextLogs.LogEnabled && TextLogs.DataLog) {
        std::vector<LogItem> items = {rt::DateText(), rt::TimeText(), rt::Format(ArrivalSeconds(counter), " ######0.0##"),
                                      rt::Format(static_cast<double>(h[1]), " ###0.0000 "),
                                      rt::Format(a.LastActualPx, " ###0.0000 ")};
        // The log row takes all n values of the packet, including those that were dropped from the
        // sums above.
        for (int i = 1; i <= n; ++i)
            items.emplace_back(rt::Format(Packets.PacketData[static_cast<size_t>(i)], " ###0.00000 "));
        TextLogs.DataLog->WriteItems(items);
        TextLogs.DataLog->WriteTextLine();
    }
}

// One data set of device row `row`: the acquisition command and its packets
// up to the completion packet.
void AcquireRow(int16_t row) {
    AccuracyTables& a = Accuracy;
    // A scan set other than 0 tells ShowAccuracyResults and WriteScannerRecords that an
    // acquisition was started.
    a.ScanSet = 1;
    std::string cmd = a.OldDataSet ? "AD2 1 1;" : "AD2 1 3;";
    SendDeviceCmd(cmd, row);
    RequireAatSent(cmd);
    // Ended early, the acquisition is stopped; a refused one has nothing to stop.
    bool refused = false;
    // The flag is captured by reference because it is set only later, in the loop, just before the
    // refusal is thrown.
    const OnEarlyEnd stop([row, &refused] {
        if (!refused) StopUnitStream(SystemSetup.DeviceTable[static_cast<size_t>(row)][kDevSlot]);
    });
    // The expected frame equals the last number of the command, 1 or 3. Pressure packets with
    // another value in Header[7] are ignored.
    const int frame = a.OldDataSet ? 1 : 3;
    for (;;) {
        GetDeviceResponse(row);
        // The time is taken before decoding and event handling, so that their duration does not
        // count in the logged arrival time.
        const int64_t counter = sys::clock().perfCounter();
        DecodePacket();
        LetMessagesThrough();
        a.ScanSet = 1;
        const int code = WholeHeader(Packets.Header[1]);
        // A refusal carries the refused command's code (102 for AD2) where a
        // completion packet has its own: it is looked at first.
        if (WholeHeader(Packets.Header[2]) == kTypeRefused) {
            refused = true;
            PointNotMeasured("the unit of row" + rt::NumText(row) + " refused \"" + cmd + "\": " + Packets.ResponseText);
        }
        // Code 0 ends the data set as the completion code does. Packets that match neither this
        // nor the tests below are passed over and the loop reads on.
        if (code == kCompleteCode || code == 0) break;
        if (code == kPxCode && WholeHeader(Packets.Header[10]) == kPxKind && WholeHeader(Packets.Header[7]) == frame)
            ProcessPacket(true, counter);
        else if (code == kTemperatureCode && ConsoleFlags.ShowTemperature)
            ProcessPacket(false, counter);
    }
}

// The calibration unit's reading (LA3 ... 1 ;) sent by sender, read by reader.
double ReadCalUnit(const std::function<void(std::string&)>& send, const std::function<void()>& read) {
    // The caller supplies the sending and reading, because the starting reading uses the general
    // route and the readings within the data sets go through a device row. Both must use the same
    // route, or the reply would be looked for in the wrong place.
    std::string cmd = "LA3 " + rt::NumText(Accuracy.CalUnitCrs) + " 1 ;";
    send(cmd);
    RequireAatSent(cmd);
    read();
    DecodePacket();
    // A refusal or another command's reply carries no pressure: taken as one
    // it would judge every port against 0.
    const std::string fault = ReadingFault(kReadingCode);
    if (!fault.empty()) PointNotMeasured("the calibration unit's reading \"" + cmd + "\" gave no pressure: " + fault);
    double px = Packets.Header[4];
    // With INVERT on the line, a reading of -14.7 is returned as 14.7, so callers always see the
    // corrected sign.
    if (Accuracy.InvertPx) px = -px;
    return px;
}

// The command that sets the calibration output back to zero.
std::string ZeroCommand() { return "CA1" + rt::NumText(Accuracy.Lrn) + " 0.00  CALOUT ;"; }

int16_t CalUnitRow() {
    // Row 1 serves as the fallback when no device row carries the calibration unit's number.
    const int16_t r = LastDeviceRowForCrs(Accuracy.CalUnitCrs);
    return r > 0 ? r : 1;
}

// Step B: one listed port; its line goes to `out`.
void EvaluatePort(int k, int d, bool display, const std::function<void(const std::string&)>& out) {
    AccuracyTables& a = Accuracy;
    const int j = ScanMirror.ScanList(a.ScanSet, k);
    const int crs = ScanMirror.ChannelInfo(d, j, kInfoCrs);
    const int32_t channel = ScanMirror.ChannelCode(d, j);
    // PortSum must already hold means here, not sums: ShowAccuracyResults divides it before the
    // first call, and the record pass relies on that too.
    const double pavg = a.PortSum[static_cast<size_t>(k)];
    double e = pavg - a.ActualPx;
    bool alt = false;
    // The port belongs to the reference it lies nearer to. With 15 applied and an alternate of 0,
    // a port at 0.02 is 14.98 from the main pressure but 0.02 from the alternate, so it is judged
    // against 0. A tie stays with the main pressure.
    if (a.AltPressureCheck != 0 && std::fabs(pavg - a.AltPx) < std::fabs(e)) {
        alt = true;
        e = pavg - a.AltPx;
    }
    // The port enters its group's sums before it is judged, so flagged ports count in the mean and
    // spread as well.
    if (alt)
        AddAltPort(pavg);
    else
        AddMainPort(pavg);
    // RunAatSteps has refused a full scale of 0 before this division. An error of 0.03 on a full
    // scale of 30 is 0.1 percent.
    const double p = e / a.FullScale * 100;
    // A position that missed a data set is judged on readings it never had.
    const bool measured = a.SetCount > 0 && a.PortReadings[static_cast<size_t>(k)] >= a.SetCount;
    // The comparison is strict: an error exactly at the specification is flagged.
    const bool passed = measured && std::fabs(p) < a.SpecPercent;
    if (passed) {
        ++(alt ? a.AltGoodPorts : a.GoodPorts);
    } else {
        ++(alt ? a.AltFlaggedPorts : a.FlaggedPorts);
        // Only the display pass changes the verdict and the fail count, so the record pass can
        // judge the same ports again without counting them twice. A flagged alternate port is
        // counted in its own group only.
        if (display && !alt) {
            a.AatPassed = false;
            ++a.AatFailCount;
        }
    }
    out(AccuracyPortLine(crs, channel, pavg, e, p, !passed, a.PortTemperature[static_cast<size_t>(k)]));
}

// A channel-table index from the scan list that the tables can hold.
bool ListedIndexOk(int j) { return j >= 0 && j <= kChannelPositions; }

void AddPort(AccuracySums& s, double reference, double pavg) {
    // Count, sum and sum of squares are all that ComputeAccuracyStatistics needs, so no port
    // values have to be stored.
    s.SumP += pavg;
    const double e = pavg - reference;
    if (std::fabs(e) > Accuracy.TolerancePx) ++s.OverTol;
    s.SumE += e;
    s.SumE2 += e * e;
    ++s.Count;
}

}  // namespace

// ---- the line ----

bool ReadAatLine(AAF* window, const std::string& line) {
    AccuracyTables& a = Accuracy;
    // The test counts as passed until a step clears this. ReadAatLine itself clears it for a line
    // it refuses.
    a.AatPassed = true;
    a.AatFailCount = 0;
    std::string up = rt::UCase(line);
    // Keywords are looked for anywhere in the upper-case line, so their place among the words does
    // not matter.
    auto has = [&up](const char* w) { return up.find(w) != std::string::npos; };
    a.FileByScanner = has("FILE-BY-SCANNER");
    a.OldDataSet = has("OLD");
    a.UserMode = has("USER");
    a.InvertPx = has("INVERT");
    std::string rest = up, word;
    // The first word is the command and is discarded. The next words 1, 15, 30, 0.05, 20, 3 and 0
    // would mean range 1, pressure 15, full scale 30, specification 0.05 percent, 20 seconds to
    // settle, 3 data sets and no alternate check.
    GetToken(rest, word);
    std::array<std::string, 9> words;
    for (int i = 1; i <= 8; ++i) GetToken(rest, words[static_cast<size_t>(i)]);
    auto value = [&words](int i) { return rt::Val(words[static_cast<size_t>(i)]); };

    int16_t lrn = 0, sets = 0, alt = 0;
    // The range later indexes RangeCrs, so it is checked before it is stored. A refused line has
    // set the keyword flags by now but leaves the numeric settings as they were.
    if (!WholeWord(value(1), lrn) || lrn < 0 || lrn > kLogicalRanges) {
        a.AatPassed = false;
        ConsolePrint(" AAT : logical range " + words[1] + " refused: it must be 0 to" + rt::NumText(kLogicalRanges));
        return false;
    }
    if (!WholeWord(value(6), sets) || !WholeWord(value(7), alt)) {
        a.AatPassed = false;
        ConsolePrint(" AAT : a whole number of the line does not fit: " + words[6] + " " + words[7]);
        return false;
    }
    a.Lrn = lrn;
    // The window may be null; the settings are then read without showing them.
    if (window) window->SetBox("LRNbox", rt::NumText(a.Lrn));
    a.DesiredPx = value(2);
    if (window) window->SetBox("DPXbox", rt::NumText(a.DesiredPx));
    a.FullScale = value(3);
    if (window) window->SetBox("FSPXbox", words[3]);
    a.SpecPercent = static_cast<float>(value(4));
    if (window) window->SetBox("SPECbox", words[4]);
    a.SettleSeconds = static_cast<float>(value(5));
    a.SetCount = sets;
    a.AltPressureCheck = alt;
    a.AltPx = 0;
    // This is a position, not a flag: 0 means the word is absent, so the output is set back to
    // zero at the end.
    a.NoZero = rt::InStr(rt::UCase(line), "NOZERO");
    // The specification in pressure units: 0.05 percent of a full scale of 30 is 0.015. AddPort
    // counts errors beyond it.
    a.TolerancePx = static_cast<double>(a.SpecPercent) * a.FullScale / 100;
    LetMessagesThrough();
    return true;
}

// ---- the run ----

namespace {
// Declared ahead because AatRefusal::Note calls it, while its definition stands further down with
// the record pass.
void RecordNotMeasured(const std::string& why);
}  // namespace

namespace {

void ResetAatTables(AccuracyTables& a) {
    a.GoodPorts = a.FlaggedPorts = a.AltGoodPorts = a.AltFlaggedPorts = 0;
    // Positions count from 1, so the fill skips element 0 and runs through kSummedPositions.
    std::fill(a.PortSum.begin() + 1, a.PortSum.begin() + kSummedPositions + 1, 0.0);
    std::fill(a.PortReadings.begin(), a.PortReadings.end(), int16_t{0});
    a.ActualPxSum = 0;
    a.AltPxSum = 0;
    // 0 means that no acquisition has started. It stays so when the line asks for 0 data sets, and
    // the display pass then reports a failed test.
    a.ScanSet = 0;
    a.PortsPerDevice.fill(0);
}

// Ends the run before anything is sent when the set-up or the line cannot be judged.
void RefuseUnjudgeableRun(AccuracyTables& a, int16_t rows) {
    // PortsPerDevice holds rows up to 20: a larger set-up is not judged at all.
    if (rows > kAccuracyRows) {
        a.AatPassed = false;
        EndAatRun("the set-up has" + rt::NumText(rows) + " device rows; the accuracy test takes at most" +
               rt::NumText(kAccuracyRows));
    }
    // An unusable set-point would be sent as a pressure.
    if (a.FullScale == 0 || a.SetCount < 0) {
        a.AatPassed = false;
        EndAatRun("the full scale must not be 0 and the number of data sets not negative");
    }
}

void ReadPortsPerDevice(AccuracyTables& a, int16_t rows) {
    for (int16_t row = 1; row <= rows; ++row) {
        // Rows of other types keep the count of 0 set by ResetAatTables, and the display pass then
        // lists no port for them.
        if (!IsType(row, {kDeviceOstrel, kDevice5238Fiu, kDevicePelliomFiu, kDeviceGwn})) continue;
        std::string cmd = "OP5 " + rt::NumText(SystemSetup.DeviceTable[static_cast<size_t>(row)][kDevCrs]) + "  1 ;";
        SendDeviceCmd(cmd, row);
        RequireAatSent(cmd);
        GetDeviceResponse(row);
        DecodePacket();
        LetMessagesThrough();
        const int n = WholeHeader(Packets.Header[5]);
        // The reported count is held between 0 and kSummedPositions before it is narrowed to 16
        // bits.
        a.PortsPerDevice[static_cast<size_t>(row)] = static_cast<int16_t>(n < 0 ? 0 : std::min(n, kSummedPositions));
    }
}

void SetCalibrationOutput(const AccuracyTables& a) {
    // A whole pressure gets a decimal part: 15 is sent as 15.0, while 14.5 goes out as it is.
    std::string cmd = "CA1 " + rt::NumText(a.Lrn) + "   " + rt::NumText(a.DesiredPx) +
                      (a.DesiredPx == std::floor(a.DesiredPx) ? ".0 " : "") + " CALOUT;";
    SendCmd(cmd);
    RequireAatSent(cmd);
    // The reply is read at once so that it is not taken for the answer to the next command.
    GetResponse();
}

// A point without readings: the window and the records say so as well as
// the console, and the run takes no more readings.
struct AatRefusal {
    AAF& window;
    bool refused = false;
    void Note(const AcquisitionRefused& e) {
        window.AATDisp().Append(" " + std::string(e.what()) + "; the test did not pass" + kCrLf);
        if (Accuracy.FileByScanner) RecordNotMeasured(std::string(e.what()));
        // The acquisition loops and RunAatSteps test this flag, since the exception itself goes no
        // further than the catch that called Note.
        refused = true;
    }
};

void ReadStartingPressure(AccuracyTables& a, AatRefusal& refusal) {
    if (!a.UserMode) {
        WaitSeconds(2);
        try {
            // This first reading is not added to ActualPxSum. It gives the packet log a reference
            // pressure until the first data set has one of its own.
            a.ActualPx = ReadCalUnit([](std::string& c) { SendCmd(c); }, [] { GetResponse(); });
        } catch (const AcquisitionRefused& e) {
            refusal.Note(e);
        }
        a.LastActualPx = static_cast<float>(a.ActualPx);
    } else {
        a.LastActualPx = Defaults.AatTruePx;
    }
}

// The data sets: every scanner row acquired, then the calibration unit's
// pressure read (the user's true pressure taken in user mode).
void AcquireDataSets(AAF& window, AccuracyTables& a, int16_t rows, AatRefusal& refusal) {
    const std::string sending = a.OldDataSet ? " Sending AD2 1 ; command ( USING Tx-Px data set -- as original AAT )"
                                             : " Sending AD2 1 ; command ( USING Px only data set #3 )";
    // Each pass adds one reading per port and one reference pressure, so both sums can be divided
    // by the same SetCount. The refusal is tested in both loops, so no further unit is asked after
    // one has refused.
    for (int set = 1; set <= a.SetCount && !refusal.refused; ++set) {
        for (int16_t row = 1; row <= rows && !refusal.refused; ++row) {
            ToDisplay(window, sending + kCrLf);
            LetMessagesThrough(2);
            if (IsType(row, {kDeviceOstrel, kDevice5206Sp, kDevicePelliomSp, kDeviceGwn})) {
                try {
                    AcquireRow(row);
                } catch (const AcquisitionRefused& e) {
                    refusal.Note(e);
                }
            }
        }
        if (refusal.refused) break;
        if (!a.UserMode) {
            const int16_t row = CalUnitRow();
            try {
                a.ActualPx = ReadCalUnit([row](std::string& c) { SendDeviceCmd(c, row); }, [row] { GetDeviceResponse(row); });
            } catch (const AcquisitionRefused& e) {
                refusal.Note(e);
                break;
            }
            // Readings of 15.001, 14.999 and 15.003 add up to 45.003, which the display pass
            // divides by 3 to get 15.001.
            a.ActualPxSum += a.ActualPx;
            a.LastActualPx = static_cast<float>(a.ActualPx);
            if (a.AltPressureCheck != 0) {
                // The alternate reference is zero pressure throughout, so its sum and its mean
                // stay 0.
                a.AltPx = 0;
                a.AltPxSum += a.AltPx;
            }
        } else {
            a.ActualPxSum += Defaults.AatTruePx;
            a.LastActualPx = Defaults.AatTruePx;
        }
        LetMessagesThrough();
    }
}

void RunAatSteps(AAF& window, const std::string& line) {
    AccuracyTables& a = Accuracy;
    // A refused line ends the run without an exception; the caller learns of it from AatPassed.
    if (!ReadAatLine(&window, line)) return;
    ResetAatTables(a);
    const int16_t rows = SystemSetup.DeviceCount;
    RefuseUnjudgeableRun(a, rows);
    ReadPortsPerDevice(a, rows);

    if (!a.UserMode) {
        // The range's entry is rounded to a whole unit number, with halves going to the even one.
        // Anything outside 1 to 32767 or not finite becomes 0, and the range number itself is then
        // used as the unit number.
        const double r = rt::RoundHalfEven(ScanMirror.RangeCrs[static_cast<size_t>(a.Lrn)]);
        a.CalUnitCrs = static_cast<int16_t>(std::isfinite(r) && r >= 1 && r <= 32767 ? r : 0);
        if (a.CalUnitCrs == 0) a.CalUnitCrs = a.Lrn;
    }
    // The calibration output is set to the test pressure: a run that ends
    // early sets it back to zero, as the end of the run does.
    bool zeroSent = false;
    // The guard is in place before the output is set, so a failure while setting it is covered
    // too.
    const OnEarlyEnd zero([&] {
        if (!a.UserMode && a.NoZero == 0 && !zeroSent) ClosingDeviceCommand(ZeroCommand(), 1);
    });
    if (!a.UserMode) SetCalibrationOutput(a);
    // With 20 seconds to settle, the waits before the first data set add up to 20 + 1 + 2 + 20 =
    // 43 seconds; the 2 belong to ReadStartingPressure and are left out in user mode.
    WaitSeconds(a.SettleSeconds);
    WaitSeconds(1);
    AatRefusal refusal{window};
    ReadStartingPressure(a, refusal);
    WaitSeconds(a.SettleSeconds);
    AcquireDataSets(window, a, rows, refusal);

    if (!a.UserMode) {
        if (a.NoZero == 0) {
            std::string cmd = ZeroCommand();
            // Marked before the send, so that if the send or the check after it throws, the guard
            // does not issue the command a second time.
            zeroSent = true;
            // The reply is not read here. The refusal branch below or ShowAccuracyResults reads
            // it, and each path must do so exactly once to keep commands and replies in step.
            SendDeviceCmd(cmd, 1);
            RequireAatSent(cmd);
        }
        LetMessagesThrough();
    }
    if (refusal.refused) {
        // No display pass: it would judge ports that were never read. Its
        // read of the zero command's reply is done here.
        if (!a.UserMode && a.NoZero == 0) {
            GetDeviceResponse(1);
            LetMessagesThrough();
        }
        return;
    }
    // This call divides the sums in place, so it must run once per acquisition and before the
    // records are written.
    ShowAccuracyResults(window);
    if (TextLogs.LogEnabled) ReopenLogs();
    if (a.FileByScanner) WriteScannerRecords();
}

}  // namespace

void RunAAT(AAF& window, const std::string& line) {
    try {
        RunAatSteps(window, line);
    } catch (const RunEnded&) {
        // EndAatRun has already cleared the verdict and printed the reason, so a second message is
        // avoided. Both handlers throw on, so the caller still learns that the run was cut short.
        throw;
    } catch (const FunctionAborted& e) {
        // Said here: a run ended from its own window lets the function go on
        // to its complete line.
        Accuracy.AatPassed = false;
        ConsolePrint(" AAT : ended early (" + std::string(e.what()) + "); the test did not pass");
        throw;
    }
}

// ---- the reduction ----

void ResetAccuracySums() {
    // Only the sums are cleared. The good and flagged counts are separate, and WriteScannerRecords
    // resets them itself.
    Accuracy.Main = AccuracySums();
    Accuracy.Alt = AccuracySums();
}

void AddMainPort(double pavg) { AddPort(Accuracy.Main, Accuracy.ActualPx, pavg); }
void AddAltPort(double pavg) { AddPort(Accuracy.Alt, Accuracy.AltPx, pavg); }

AccuracyStatistics ComputeAccuracyStatistics(const AccuracySums& g) {
    AccuracyStatistics s;
    const double n = g.Count;
    // A group without ports has no means; one port has no spread.
    if (g.Count >= 1) {
        s.MeanPx = static_cast<float>(g.SumP / n);
        s.MeanError = static_cast<float>(g.SumE / n);
    }
    // This is the sample deviation. Errors of 0.01, 0.02 and 0.03 give SumE 0.06 and SumE2 0.0014,
    // so 0.0014 - 0.0012 = 0.0002, halved to 0.0001, with root 0.01. The absolute value keeps a
    // tiny negative rounding result out of the root.
    if (g.Count >= 2) s.StdDevError = static_cast<float>(std::sqrt(std::fabs(g.SumE2 - g.SumE * g.SumE / n) / (n - 1)));
    s.Confidence99 = 3.0f * s.StdDevError;
    const double fs = Accuracy.FullScale;
    if (fs != 0) {
        s.MeanErrorPctFS = static_cast<double>(s.MeanError) / fs * 100;
        s.StdDevPctFS = static_cast<double>(s.StdDevError) / fs * 100;
    }
    // The size of the mean error counts, not its sign: -0.2 percent with a deviation of 0.1
    // percent gives 0.5.
    s.MeanPlus3SdPctFS = std::fabs(s.MeanErrorPctFS) + 3 * s.StdDevPctFS;
    return s;
}

// ---- the texts ----

std::string AccuracyHeader() {
    const AccuracyTables& a = Accuracy;
    std::string h = " Accuracy Display : PCU vs Sensors " + rt::TimeText() + "  " + rt::DateText() + kCrLf;
    // The pressure is whatever ActualPx holds at the time of the call: the mean after the display
    // pass has averaged it, or the last reading in a section written for a refused point.
    h += " Logical Range " + rt::NumText(a.Lrn) + " Generated Px = " + F(a.ActualPx) + kCrLf;
    h += " Full scale = " + rt::NumText(a.FullScale) + " Error Tolerance = " + F(a.SpecPercent) + kCrLf;
    h += " Time Delay = " + rt::NumText(a.SettleSeconds) + kCrLf;
    if (a.AltPressureCheck != 0) h += " Alternate Pressure = " + F(a.AltPx) + kCrLf + kCrLf;
    h += ConsoleFlags.ShowTemperature ? " CRS RSSPP    P_avg    Avg Error  PerCent-FS  bad-chnls  Temp-C"
                                      : " CRS RSSPP    P_avg    Avg Error  PerCent-FS  bad-chnls";
    return h + kCrLf + kCrLf;
}

std::string AccuracyPortLine(int crs, int32_t channel, double pavg, double e, double p, bool flagged,
                             float temperature) {
    // The columns have fixed widths to stand under the headings of AccuracyHeader. The flag and
    // its blank are both 8 characters wide, so the temperature stays in its column either way.
    std::string line = rt::PadLeft(rt::Format(static_cast<double>(crs), " ##0"), 4) +
                       rt::PadLeft(rt::Format(static_cast<double>(channel), " ####0 "), 7) +
                       rt::PadLeft(F(pavg), 11) + rt::PadLeft(F(e), 11) + rt::PadLeft(F(p), 11) +
                       (flagged ? " ****** " : std::string(8, ' ')) +
                       (ConsoleFlags.ShowTemperature ? rt::Format(temperature, "      ####.## ") : std::string(15, ' '));
    FixMinusSigns(line);
    return line;
}

std::vector<std::string> AccuracyStatisticsBlock(const AccuracyStatistics& m, const AccuracyStatistics& alt,
                                                 bool record) {
    const AccuracyTables& a = Accuracy;
    // The port counts come from the shared tables and not from the statistics passed in, so the
    // block must be built before another pass resets them.
    std::vector<std::string> b = {
        "",
        " mean  pressure   = " + F(m.MeanPx),
        " mean  error      = " + F(m.MeanError),
        " std dev of error = " + F(m.StdDevError),
        " 99 percent confidence level = " + F(m.Confidence99),
        "",
        " N Good Ports = " + rt::NumText(a.GoodPorts) + " N Flagged Ports = " + rt::NumText(a.FlaggedPorts),
        "",
        " Mean error as a percent of full scale = " + F(m.MeanErrorPctFS),
        " Std Dev as a percent of full scale    = " + F(m.StdDevPctFS),
        " Mean + Three Std Dev, percent of full scale = " + F(m.MeanPlus3SdPctFS),
        "",
        "",
    };
    if (a.AltPressureCheck == 0) return b;
    std::string counts;
    if (record) {
        // The record layout pads the first count to 28 characters so that the second one starts in
        // the same column whatever the number of digits.
        counts = " Alt N Good Ports = " + rt::NumText(a.AltGoodPorts) + " ";
        while (counts.size() < 28) counts += ' ';
        counts += " Alt N Flagged Ports = " + rt::NumText(a.AltFlaggedPorts) + " ";
    } else {
        counts = " Alt N Good Ports = " + rt::PlainText(a.AltGoodPorts) + "         Alt N Flagged Ports = " +
                 rt::PlainText(a.AltFlaggedPorts);
    }
    for (const std::string& s : {std::string(" Alternalte Pressure ports : "), std::string(), counts, std::string(),
                                 " Alt Mean error as a percent of full scale = " + F(alt.MeanErrorPctFS),
                                 " Alt Std Dev as a percent of full scale    = " + F(alt.StdDevPctFS),
                                 " Alt Mean + Three Std Dev, percent of full scale = " + F(alt.MeanPlus3SdPctFS),
                                 std::string()})
        b.push_back(s);
    return b;
}

std::string ScannerRecordPath(int s) {
    // The serial number is trimmed because it becomes part of a path. Serial 123 with 32 ports
    // gives QVS32K/Sn123/FT123.dat under ZFTPath; any other port count uses the QVS64K folder.
    const std::string serial = rt::Trim(rt::NumText(FinalTest.ScannerSerialNo[static_cast<size_t>(s)]));
    const bool ports32 = FinalTest.ScannerPortCount[static_cast<size_t>(s)] == 32;
    return SystemSetup.ZFTPath + (ports32 ? "QVS32K/Sn" : "QVS64K/Sn") + serial + "/FT" + serial + ".dat";
}

// ---- the display pass ----

void ShowAccuracyResults(AAF& window) {
    AccuracyTables& a = Accuracy;
    // With 0 data sets there is nothing to divide by, and with one the port sums are already the
    // means.
    if (a.SetCount >= 1) {
        a.ActualPx = a.ActualPxSum / a.SetCount;
        a.AltPx = a.AltPxSum / a.SetCount;
    }
    if (a.SetCount > 1)
        for (int k = 1; k <= kSummedPositions; ++k) a.PortSum[static_cast<size_t>(k)] /= a.SetCount;
    window.SetBox("PxActualBox", F(a.ActualPx));
    LetMessagesThrough();

    const std::string header = AccuracyHeader();
    // SetText replaces the acquisition messages, and the port lines are then appended below this
    // header.
    window.AATDisp().SetText(header);
    if (!window.isVisible()) ConsoleAppend(header);
    LetMessagesThrough();
    if (LoggingOn()) {
        SessionLine("");
        SessionLine("");
        SessionLine(header);
    }

    ResetAccuracySums();
    if (a.ScanSet == 0) {
        // No acquisition command went out: there is no port to list.
        a.AatPassed = false;
        const std::string line = " AAT : no data set was taken; the test did not pass";
        window.AATDisp().Append(line + kCrLf);
        ConsolePrint(line);
        SessionLine(line);
        if (!a.UserMode && a.NoZero == 0) {
            GetDeviceResponse(1);
            LetMessagesThrough();
        }
        return;
    }
    int listedTotal = 0;
    double lastPavg = 0;
    const auto out = [&window](const std::string& line) {
        ToDisplay(window, line + kCrLf);
        LetMessagesThrough();
        SessionLine(line);
    };
    for (int d = 1; d <= SystemSetup.DeviceCount && d <= kAccuracyRows; ++d) {
        int listed = 0;
        if (ScanMirror.ChannelCount[static_cast<size_t>(d)] > 0) {
            LetMessagesThrough();
            for (int k = 1; k <= kSummedPositions; ++k) {
                const int j = ScanMirror.ScanList(a.ScanSet, k);
                // A position is listed only while the row is below its reported port count, its
                // channel belongs to the tested range and entry 0 of the scan list names this row.
                // The index is checked before ChannelInfo uses it.
                if (listed < a.PortsPerDevice[static_cast<size_t>(d)] && ListedIndexOk(j) &&
                    ScanMirror.ChannelInfo(d, j, kInfoRange) == a.Lrn && ScanMirror.ScanList(0, k) == d) {
                    ++listed;
                    lastPavg = a.PortSum[static_cast<size_t>(k)];
                    EvaluatePort(k, d, true, out);
                }
                LetMessagesThrough();
            }
        }
        SessionLine("");
        listedTotal += listed;
    }

    if (listedTotal == 0) {
        // A test that judged no port has not passed.
        a.AatPassed = false;
        ConsolePrint(" AAT : no port of logical range" + rt::NumText(a.Lrn) + " was listed; the test did not pass");
    } else {
        const AccuracyStatistics m = ComputeAccuracyStatistics(a.Main);
        // Without the alternate check the statistics stay at their defaults, and
        // AccuracyStatisticsBlock leaves them out.
        const AccuracyStatistics alt = a.AltPressureCheck != 0 ? ComputeAccuracyStatistics(a.Alt) : AccuracyStatistics();
        window.SetBox("MeanPxBox", rt::PadLeft(F(m.MeanPx), 11));
        LetMessagesThrough();
        window.SetBox("MeanErrorBox", F(m.MeanError) + " (eu) or " + kCrLf + F(m.MeanErrorPctFS) + " %FS");
        window.SetBox("PassBox", rt::Format(static_cast<double>(a.GoodPorts), " ####0 "));
        window.SetBox("FailBox", rt::Format(static_cast<double>(a.FlaggedPorts), " ####0 "));
        LetMessagesThrough();
        window.SetBox("AATStats", " std dev of error = " + F(m.StdDevError) + kCrLf + " 99 percent confidence level = " +
                                      F(m.Confidence99) + kCrLf + kCrLf + " Std Dev as a percent of full scale = " +
                                      F(m.StdDevPctFS) + kCrLf + " Mean + Three Std Dev, percent of full scale = " +
                                      F(m.MeanPlus3SdPctFS));
        LetMessagesThrough();
        ConsoleAppend("Accuracy Display, Px= " + F(lastPavg) + rt::Format(static_cast<double>(a.GoodPorts), " ###0") +
                      " PASS, " + rt::Format(static_cast<double>(a.FlaggedPorts), " ###0 ") + " FAIL " + kCrLf);
        if (LoggingOn())
            for (const std::string& l : AccuracyStatisticsBlock(m, alt, false)) SessionLine(l);
    }

    if (!a.UserMode && a.NoZero == 0) {
        // This takes the reply to the zero command that RunAatSteps sent before calling here.
        GetDeviceResponse(1);
        LetMessagesThrough();
    }
}

// ---- the record pass ----

namespace {

// Opens the record file of scanner s for appending; its folder is made when
// missing (reported). Empty when it cannot be opened (reported).
bool OpenRecord(int s, std::ofstream& f, std::string& path) {
    path = ScannerRecordPath(s);
    std::string folder = sys::FolderPart(path);
    // An existing folder that differs only in letter case is used as it is, so that no second one
    // is made beside it. The file name gets the same treatment below.
    if (const auto found = sys::FindCaseInsensitive(folder)) folder = *found;
    if (!sys::FolderExists(folder)) {
        std::error_code ec;
        // The error code form reports a failure through ec instead of throwing, so one scanner's
        // folder cannot end the whole record pass.
        std::filesystem::create_directories(folder, ec);
        ConsolePrint(" AAT : the record folder " + folder + (ec ? " is missing and could not be made" : " was missing and has been made"));
        if (ec) return false;
    }
    std::string name = folder;
    if (!name.empty() && name.back() != '/') name += '/';
    name += sys::FileNamePart(path);
    if (const auto found = sys::FindCaseInsensitive(name)) name = *found;
    // Binary mode keeps the written line ends unchanged, and append mode keeps the sections of
    // earlier points.
    f.open(name, std::ios::binary | std::ios::app);
    if (!f) {
        ConsolePrint(" AAT : the record file " + name + " could not be opened; scanner" + rt::NumText(s) +
                     " has no record of this point");
        return false;
    }
    path = name;
    return true;
}

// A section that says why scanner s has no readings of this point.
void RecordNotMeasured(const std::string& why) {
    for (int s = 1; s <= kFinalTestScanners; ++s) {
        // A span that starts at 0 or below marks a scanner that takes no part. WriteScannerRecords
        // uses the same rule.
        if (FinalTest.ScannerSetSpan[static_cast<size_t>(s)][1] <= 0) continue;
        std::ofstream f;
        std::string path;
        if (!OpenRecord(s, f, path)) continue;
        f << kCrLf << kCrLf << AccuracyHeader() << kCrLf << " " << why << " - not measured, FAILED" << kCrLf;
    }
}

}  // namespace

void WriteScannerRecords() {
    AccuracyTables& a = Accuracy;
    if (a.ScanSet == 0) {
        RecordNotMeasured("AAT: no data set was taken");
        return;
    }
    const int rows = std::min<int>(SystemSetup.DeviceCount, kChannelRows);
    for (int d = 1; d <= rows; ++d) {
        for (int s = 1; s <= kFinalTestScanners; ++s) {
            const auto& span = FinalTest.ScannerSetSpan[static_cast<size_t>(s)];
            if (span[1] <= 0) continue;
            const int last = std::min<int>(span[2], kPortPositions);
            // The message depends only on the scanner, so it is given for the first row alone and
            // not repeated for each device.
            if (span[2] > kPortPositions && d == 1)
                ConsolePrint(" AAT : the span of scanner" + rt::NumText(s) + " reaches past scan position" +
                             rt::NumText(kPortPositions));
            // Only a row with ports of the range in the scanner's span gets a section.
            std::vector<int> listed;
            for (int k = span[1]; k <= last; ++k) {
                const int j = ScanMirror.ScanList(a.ScanSet, k);
                if (ListedIndexOk(j) && ScanMirror.ChannelInfo(d, j, kInfoRange) == a.Lrn) listed.push_back(k);
            }
            if (listed.empty()) continue;
            std::ofstream f;
            std::string path;
            if (!OpenRecord(s, f, path)) continue;
            f << kCrLf << kCrLf << AccuracyHeader() << kCrLf;
            // Each section covers one scanner on one device row, so sums and counts start afresh.
            // The totals of the display pass are overwritten here; the window and logs have used
            // them by then.
            ResetAccuracySums();
            a.GoodPorts = a.FlaggedPorts = a.AltGoodPorts = a.AltFlaggedPorts = 0;
            for (int k : listed) {
                // With display false the verdict and the fail count of the display pass stay
                // untouched, while the line goes to the file only.
                EvaluatePort(k, d, false, [&f](const std::string& line) { f << line << kCrLf; });
                LetMessagesThrough();
            }
            const AccuracyStatistics m = ComputeAccuracyStatistics(a.Main);
            const AccuracyStatistics alt =
                a.AltPressureCheck != 0 ? ComputeAccuracyStatistics(a.Alt) : AccuracyStatistics();
            for (const std::string& l : AccuracyStatisticsBlock(m, alt, true)) f << l << kCrLf;
            f.close();
            LetMessagesThrough();
        }
    }
}

}  // namespace trelwin
