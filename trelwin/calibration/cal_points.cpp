/*
 * Carries a calibration run from the entry of its parameters to the recorded points. The steps
 * share one CalRun, which holds the record, the window and the choice of route. Parameters come
 * from the command line or the window; then the tables are cleared, the old coefficients read, and
 * each point is set, acquired, given its true pressure and released. Replies land in the global
 * Packets, which the next read overwrites, so each step uses its values at once. A failure leaves
 * as CalAbort with the text for the operator, and a run ended at the window leaves as CalRunEnded.
 */
#include "trelwin/calibration/cal_points.h"

#include "platform/runtime/error.h"
#include "platform/runtime/integers.h"
#include "platform/runtime/numtext.h"
#include "platform/runtime/strings.h"
#include "platform/runtime/val.h"
#include "platform/system/clock.h"
#include "platform/system/events.h"
#include "trelwin/calibration/CalibrationWindow.h"
#include "trelwin/console/box_number.h"
#include "trelwin/link/packets.h"
#include "trelwin/link/replies.h"
#include "trelwin/link/routing.h"
#include "trelwin/link/scan_mirror.h"
#include "trelwin/link/setup_file.h"
#include "trelwin/link/utilities.h"
#include "trelwin/link/wait.h"
#include "trelwin/calibration/cal_packets.h"

#include <cmath>

namespace trelwin {

namespace {

using cal::kTypeFloatText;
using cal::kTypeTable;
using cal::Crlf;

// The value of Header[1] by which ReadFrame tells a data frame from other replies.
constexpr int kFrameMarker = 250;
constexpr int kFramesAveraged = 10;
// Replies that are not data frames an acquisition lets pass before it gives
// up on the unit (a stream that never starts).
constexpr int kMaxOtherReplies = 100;
constexpr uint32_t kClickPollMs = 250;

// The numeric value of a word or a box; a number the runtime cannot hold reads as 0.
double ValueOf(const std::string& text) {
    try {
        return rt::Val(text);
    } catch (const rt::RuntimeError&) {
        return 0;
    }
}

// Whether an operator's box can be read by its rule; a refusal is told to
// the operator with a message naming the box.
bool Readable(const std::string& text, const std::string& box) {
    return BoxNumber(text, box).has_value();
}

// Boxes are indexed from 0 but named from 1: index 0 is "Calibration Pressure 1".
std::string PressureBox(int i) { return "Calibration Pressure " + std::to_string(i + 1); }

// The entry boxes as the operator left them at the click; false (after the
// message) when one of them must be typed again. A pressure box left empty
// is a point not taken.
bool EntryReadable(const CalibrationWindow& w) {
    // The checks stop at the first box that fails, so the operator gets one message at a time.
    if (!BoxWholeNumber(w.LogicalRangeText(), "Logical Range", kLogicalRangeNumbers) ||
        !Readable(w.FullScaleText(), "Full Scale Pressure"))
        return false;
    for (int i = 0; i < 10; ++i)
        if (!w.CpxText(i).empty() && !Readable(w.CpxText(i), PressureBox(i))) return false;
    return true;
}

// Halves round to the even number, so 2.5 gives 2 and 3.5 gives 4. What does not fit 16 bits, such
// as 40000, becomes 0, which is no logical range from 1 to 12.
int16_t WholeRange(const std::string& text) {
    const double r = rt::RoundHalfEven(ValueOf(text));
    return r >= -32768 && r <= 32767 ? static_cast<int16_t>(r) : 0;
}

bool Empty(const std::string& s) { return s.empty(); }

}  // namespace

// Lets waiting window events run, so clicks and typing can change the run flags and the boxes
// during this call. It does not check whether the run was ended; callers do that with
// CheckRunActive.
void CalYield(int n) {
    for (int i = 0; i < n; ++i) sys::doEvents();
}

void CheckRunActive() {
    if (!Calibration.CalRunActive) throw CalRunEnded{};
}

// Returns at once when the condition already holds; otherwise it looks again about once a second.
// The run flag is checked before the condition is tested again, so ending the run wins over an
// entry made in the same second.
void WaitForUser(const std::function<bool()>& done) {
    while (!done()) {
        WaitSeconds(1.0f);
        CalYield();
        CheckRunActive();
    }
}

// The copy keeps the command for the message, whatever the send call does to its argument. Having
// neither route flag set afterwards counts as not sent.
void CalRun::Send(std::string text) {
    const std::string sent = text;
    if (sensitive) SendCmd(text);
    else SendDeviceCmd(text, deviceRow);
    if (!Routing.TcpSent && !Routing.GpibSent) throw CalAbort(" The command was not sent (no route): " + sent);
}

// Must take the same route as Send, or the reply would be looked for in the wrong place. Decoding
// fills the Packets fields that the callers test.
void CalRun::Read() {
    if (sensitive) GetResponse();
    else GetDeviceResponse(deviceRow);
    DecodePacket();
}

// One command and its one reply. A wantType of 0 takes any reply but a refusal; with 9 wanted, a
// reply of type 8 ends the run and the message names type 8. The text in what, if given, replaces
// the general one.
void CalRun::Exchange(std::string text, int wantType, const std::string& what) {
    const std::string sent = text;
    Send(text);
    Read();
    const int type = static_cast<int>(Packets.Header[2]);
    if (type == kTypeRefused || (wantType != 0 && type != wantType)) {
        std::string why = what.empty() ? " The unit did not accept: " + sent : what;
        why += std::string(kCrLf) + " reply type" + rt::NumText(type);
        if (type == kTypeRefused) why += ", error : " + ShowControls(Packets.ResponseText);
        throw CalAbort(why);
    }
}

// ---- Step 1 ----

namespace {

// Takes the words in order: keyword, logical range, full scale, then the pressures.
// "MULTI-POINT-CAL 2 15 0 5 15" gives range 2, full scale 15 and three points of 0, 5 and 15.
// Nothing is asked again here: a line that cannot be used ends the run.
void CommandLineParameters(CalRun& run) {
    CalRecord& r = run.rec;
    CalibrationWindow& w = run.window;
    std::string line = run.commandLine;
    std::string word;
    GetToken(line, word);  // the keyword
    GetToken(line, word);
    r.LogicalRange = WholeRange(word);
    // An ordinary run falls back to range 1, while a sensitive run keeps the number and is refused
    // by the check further down.
    if (!run.sensitive && (r.LogicalRange < 1 || r.LogicalRange > 12)) r.LogicalRange = 1;
    GetToken(line, word);
    r.FullScale = static_cast<float>(ValueOf(word));
    w.SetFullScaleText(word);
    CalYield();
    r.NumPoints = 0;
    while (!line.empty()) {
        GetToken(line, word);
        // Tested before counting, so ten pressures pass and the eleventh word ends the run. Points
        // count from 1 and boxes from 0, hence the NumPoints - 1 below.
        if (r.NumPoints >= kCalMaxPoints) throw CalAbort(" More than ten calibration pressures were given.");
        ++r.NumPoints;
        const auto n = static_cast<std::size_t>(r.NumPoints);
        r.SetPointPx[n] = static_cast<float>(ValueOf(word));
        w.SetCpxText(r.NumPoints - 1, rt::NumText(r.SetPointPx[n]));
        CalYield();
    }
    // What the fit and the report cannot work with is refused here.
    if (r.LogicalRange < 1 || r.LogicalRange > 12)
        throw CalAbort(" The logical range must be 1 to 12, not" + rt::NumText(r.LogicalRange) + ".");
    // Written as a negation so that a NaN is refused as well.
    if (!(r.FullScale > 0)) throw CalAbort(" The full scale pressure must be greater than 0.");
    if (r.NumPoints < 2) throw CalAbort(" At least two (but no more than 10) calibration pressures are needed.");
}

// One pass of the window dialogue; false when the entry must start again.
bool UserParametersOnce(CalRun& run) {
    CalRecord& r = run.rec;
    CalibrationWindow& w = run.window;
    const std::string head = " Multi - Point Calibration, with user supplied pressures " + Crlf(2);
    CalYield();
    CheckRunActive();
    // Drops a click made before this pass. A click made while the boxes are being filled is kept
    // and ends the last wait as soon as that is reached.
    Calibration.ManualPressureSet = false;
    CalYield();
    w.SetLogicalRangeText("");
    w.SetFullScaleText("");
    for (int i = 0; i < 10; ++i) w.SetCpxText(i, "");
    CalYield();
    if (run.sensitive) {
        w.SetText2(" Multi - Point Calibration FOR SENSITIVE RANGE, with user supplied pressures " + Crlf(2));
        w.AppendText2(" Please enter the correct full scale pressure in the box above." + Crlf(1));
    } else {
        w.SetText2("  *** Almost ready to begin *** " + Crlf(2));
        w.AppendText2(head);
        w.AppendText2(" Please enter the correct full scale pressure (in selected units)");
        w.AppendText2(" in the 'Full Scale Pressure' box above." + Crlf(1));
    }
    // Any text ends this wait, even a first digit. The value is read only after the click, so the
    // operator can go on typing.
    WaitForUser([&] { return !Empty(w.FullScaleText()); });
    w.SetText2(head);
    w.AppendText2(" Please enter the 'Logical Range Number' associated with this pressure range." + Crlf(1));
    WaitForUser([&] { return !Empty(w.LogicalRangeText()); });
    w.SetText2(head);
    if (run.sensitive) {
        w.AppendText2(" Please enter at least two (but no more than 10) calibration pressures." + Crlf(1));
    } else {
        w.AppendText2(" Please enter at least two (but no more than 10) calibration pressures" + Crlf(1));
        w.AppendText2(" (in selected unit of measure)" + Crlf(1));
    }
    CalYield();
    auto filled = [&] {
        int n = 0;
        for (int i = 0; i < 10; ++i) n += Empty(w.CpxText(i)) ? 0 : 1;
        return n;
    };
    WaitForUser([&] { return filled() >= 2; });
    w.SetText2(head);
    w.AppendText2(" When you are finished entering the calibration pressures, click the" + Crlf(1));
    w.AppendText2(" 'Manually Set Next Cal Pressure' button, and the process will begin." + Crlf(1));
    CalYield(2);
    for (;;) {
        WaitForUser([] { return Calibration.ManualPressureSet; });
        if (EntryReadable(w)) break;
        // Without this the wait would return at once on the old click and the same message would
        // come again without end.
        Calibration.ManualPressureSet = false;
    }
    r.LogicalRange = WholeRange(w.LogicalRangeText());
    if (r.LogicalRange < 1 || r.LogicalRange > 12) return false;
    r.FullScale = static_cast<float>(ValueOf(w.FullScaleText()));
    // Only an ordinary run has the limits 0.001 to 150; a sensitive run needs just a value above
    // 0. Returning false starts the whole entry again, with all boxes emptied.
    if (!run.sensitive && !(r.FullScale >= 0.001f && r.FullScale <= 150.0f)) return false;
    if (!(r.FullScale > 0)) return false;
    // Closes the gaps: with 0, 5 and 15 in boxes 1, 3 and 4, the points are 1 to 3.
    r.NumPoints = 0;
    for (int i = 0; i < 10; ++i) {
        if (Empty(w.CpxText(i))) continue;
        ++r.NumPoints;
        r.SetPointPx[static_cast<std::size_t>(r.NumPoints)] = static_cast<float>(ValueOf(w.CpxText(i)));
    }
    CalYield();
    // Writes the closed-up list back, so that box pt - 1 belongs to point pt. SetCalPressure and
    // ReadTruePressure count on this when they read the boxes.
    for (int i = 0; i < 10; ++i) {
        w.SetCpxText(i, i + 1 <= r.NumPoints ? rt::NumText(r.SetPointPx[static_cast<std::size_t>(i + 1)]) : "");
        CalYield();
    }
    // Boxes emptied after the count: fewer than two points cannot be fitted.
    return r.NumPoints >= 2;
}

}  // namespace

// The window is used when USER stands anywhere in the line or, in an ordinary run, when the line
// is the bare keyword. The loop ends with a usable entry, or by the CalRunEnded that the waits
// throw.
void EnterCalParameters(CalRun& run) {
    const std::string trimmed = rt::Trim(run.commandLine);
    run.rec.UserMode = run.commandLine.find("USER") != std::string::npos ||
                       (!run.sensitive && trimmed == "MULTI-POINT-CAL");
    if (!run.rec.UserMode) return CommandLineParameters(run);
    while (!UserParametersOnce(run)) {
    }
}

// ---- Step 2 ----

void ClearCalTables(CalRun& run) {
    // Leaves the range, full scale and set points of the entry alone. It has to come before
    // ReadOldCoefficients, whose values it would wipe out.
    CalRecord& r = run.rec;
    for (auto* rows : {&r.IndicatedPx, &r.PredictedPx})
        for (auto& row : *rows) row.fill(0);
    r.TruePx.fill(0);
    r.FitCoef[0].fill(0);
    r.FitCoef[1].fill(0);
    for (int k = 0; k <= 2; ++k) r.OldCoef[static_cast<std::size_t>(k)].fill(0);
}

// ---- Step 3 ----

void ReadOldCoefficients(CalRun& run) {
    // Asks for one port at a time, as a range from the port to itself: "102-102" for port 2 of
    // scanner 1. A single port that does not answer properly ends the run, since its old values
    // are needed to compute the new ones.
    CalRecord& r = run.rec;
    r.PortsInRange = 0;
    for (int p = 1; p <= kCalPositionsUsed; ++p) {
        if (!InLogicalRange(r, p)) continue;
        const std::string t = rt::PlainText(PortLabel(r, p));
        const std::string cmd = "OP2 " + rt::PlainText(run.unitAddress) + " -1 " + t + "-" + t + " ;";
        run.Exchange(cmd, kTypeTable, " The as-found coefficients of port " + t + " could not be read (" + cmd + ")");
        if (Packets.ValueCount < 2) throw CalAbort(" The unit reported no zero and span for port " + t + ".");
        // A sensitive run checks that each port answers and counts it, but keeps no zero and span.
        if (!run.sensitive) {
            r.OldCoef[0][static_cast<std::size_t>(p)] = Packets.PacketData[1];
            r.OldCoef[1][static_cast<std::size_t>(p)] = Packets.PacketData[2];
        }
        ++r.PortsInRange;
    }
    CalYield();
}

// ---- Step 4 ----

namespace {

// EXIT ends this wait too: a run must not hang on a click that never comes.
// The actual pressure is taken from the box after the data: a click on a box
// that cannot be read waits for the next one.
void WaitForActualPressure(CalRun& run, int pt) {
    for (;;) {
        // The click is tested before the run flag, so a click already made still counts. An
        // exception from the condition is what ends the wait when the run is over.
        WaitUntil(
            [] {
                if (Calibration.ManualPressureSet) return true;
                CheckRunActive();
                return false;
            },
            kClickPollMs);
        if (Readable(run.window.CpxText(pt - 1), PressureBox(pt - 1))) return;
        Calibration.ManualPressureSet = false;
    }
}

}  // namespace

// Brings the pressure of point pt to the ports, by command or through the operator, and returns
// only after a further five seconds, before AcquirePoint starts.
void SetCalPressure(CalRun& run, int pt) {
    CalRecord& r = run.rec;
    CalibrationWindow& w = run.window;
    if (!r.UserMode) {
        std::string c = "CA1 " + rt::NumText(r.LogicalRange) + "  ";
        const float p = r.SetPointPx[static_cast<std::size_t>(pt)];
        // Values very close to zero go out as a plain 0.0: 0.00005 does, 0.0002 is sent as its own
        // number.
        c += std::fabs(p) < 0.0001f ? std::string(" 0.0 CALOUT ;") : rt::NumText(p) + " CALOUT ;";
        run.Exchange(c, 0, " The calibration pressure could not be set (" + c + ")");
        WaitSeconds(5.0f);
        return;
    }
    const std::string box = w.CpxText(pt - 1);
    // Cleared before the prompt, so the click that ended the entry or the point before does not
    // count for this one.
    Calibration.ManualPressureSet = false;
    CalYield();
    if (!run.sensitive) {
        // In a sensitive run TakePoints has already enabled the button, and it stays enabled while
        // the data is taken.
        w.SetManualEnabled(true);
        CalYield();
        w.AppendText2(" It is the users responsibility to generate " + box + Crlf(3));
        w.AppendText2(" GENERATE " + box + " NOW " + Crlf(2));
    } else {
        w.AppendText2(" It is the users responsibility to generate " + box + Crlf(2));
    }
    w.AppendText2(
        " When this is complete, enter the ACTUAL PRESSURE into the box, and then click the 'Manually Set Next Cal "
        "Pressure' button" +
        Crlf(1));
    WaitForActualPressure(run, pt);
    if (!run.sensitive) {
        w.SetText2(Crlf(1) + " CLICK ACCEPTED -- Beginning to take data -- please be patient." + Crlf(1));
        CalYield();
        w.SetManualEnabled(false);
        CalYield();
    }
    WaitSeconds(5.0f);
}

namespace {

// Reads replies until a data frame; an error reply ends the point.
void ReadFrame(CalRun& run) {
    // Cleared so that the marker of the frame before cannot pass for a new frame.
    Packets.Header[1] = 0;
    for (int other = 0;; ++other) {
        run.Read();
        ++run.acquisitionReads;
        if (static_cast<int>(Packets.Header[1]) == kFrameMarker) return;
        if (static_cast<int>(Packets.Header[2]) == kTypeRefused)
            throw CalAbort(" The unit refused the data acquisition: " + ShowControls(Packets.ResponseText));
        // The count starts anew for each frame: 100 other replies are let pass and the next one
        // ends the run.
        if (other >= kMaxOtherReplies) throw CalAbort(" The unit sends no data frames.");
    }
}

}  // namespace

// Averages ten frames into IndicatedPx for the positions of the range. With no other replies in
// between, acquisitionReads ends at 12: the unused frame, the ten averaged ones and the closing
// reply.
void AcquirePoint(CalRun& run, int pt) {
    CalRecord& r = run.rec;
    auto& sum = r.IndicatedPx[static_cast<std::size_t>(pt)];
    for (int p = 1; p <= kCalPositionsUsed; ++p)
        if (InLogicalRange(r, p)) sum[static_cast<std::size_t>(p)] = 0;
    run.acquisitionReads = 0;
    // Sent without Exchange because a stream of frames follows; a refusal is found by ReadFrame
    // instead.
    run.Send("AD2 1 11;");
    ReadFrame(run);  // the first frame is not used
    for (int k = 0; k < kFramesAveraged; ++k) {
        ReadFrame(run);
        for (int p = 1; p <= kCalPositionsUsed; ++p) {
            if (!InLogicalRange(r, p)) continue;
            const float v = Packets.PacketData[static_cast<std::size_t>(p)];
            // A position beyond the values of this frame would read what an earlier packet left
            // there: with 64 values, position 65 ends the run. One bad value would also spoil the
            // whole mean.
            if (!std::isfinite(v) || p > Packets.ValueCount)
                throw CalAbort(" The data frame holds no valid value for port" + rt::NumText(PortLabel(r, p)) + ".");
            sum[static_cast<std::size_t>(p)] += v;
        }
    }
    for (int p = 1; p <= kCalPositionsUsed; ++p)
        if (InLogicalRange(r, p)) sum[static_cast<std::size_t>(p)] /= static_cast<float>(kFramesAveraged);
    if (!run.sensitive) CalYield();
    // The reply that closes the acquisition.
    run.Read();
    // Had that reply been left unread, it could be taken for the answer to the next command.
    ++run.acquisitionReads;
}

// The unit named for the range in the scan mirror comes first; the set-up table is searched only
// when that entry is not a positive 16-bit number. The first row that matches then wins.
int16_t ReferenceUnit(const CalRun& run) {
    const int16_t range = run.rec.LogicalRange;
    if (range >= 0 && range <= kLogicalRanges) {
        const float crs = ScanMirror.RangeCrs[static_cast<std::size_t>(range)];
        if (crs > 0 && crs <= 32767) return static_cast<int16_t>(crs);
    }
    // No PC1 names it: a calibration unit of the set-up serving that range.
    for (int row = 1; row <= SystemSetup.DeviceCount; ++row) {
        const auto& d = SystemSetup.DeviceTable[static_cast<std::size_t>(row)];
        if ((d[kDevType] == kDevice524XPcu || d[kDevType] == kDevice604XPcu) && d[kDevLrn] == range && d[kDevCrs] > 0)
            return d[kDevCrs];
    }
    throw CalAbort(" No calibration unit is set up for logical range" + rt::NumText(range) +
                   ": the true pressure cannot be read.");
}

// Fills TruePx for one point, from the operator's box or from the reference unit. An automatic run
// must call it while the pressure is still applied, so before ZeroCalPressure.
void ReadTruePressure(CalRun& run, int pt) {
    CalRecord& r = run.rec;
    if (r.UserMode) {
        // Typed over while the data was taken: nothing is fitted on a value
        // that cannot be read. The operator is asked for it again; the data
        // of the point, and the points before it, are kept.
        CalibrationWindow& w = run.window;
        for (;;) {
            const std::string box = w.CpxText(pt - 1);
            if (const auto typed = BoxNumber(box, PressureBox(pt - 1))) {
                r.TruePx[static_cast<std::size_t>(pt)] = *typed;
                return;
            }
            // Cleared so that the wait below needs a new click. The box is then read again at the
            // top of the loop, since it may have been changed once more.
            Calibration.ManualPressureSet = false;
            w.SetManualEnabled(true);
            w.AppendText2(Crlf(1) + " The data of point" + rt::NumText(pt) + " is taken. Please enter the ACTUAL PRESSURE" +
                          " into the box again, and then click the 'Manually Set Next Cal Pressure' button" + Crlf(1));
            CalYield();
            WaitForActualPressure(run, pt);
            if (!run.sensitive) w.SetManualEnabled(false);
            CalYield();
        }
    }
    const std::string cmd = "LA3 " + rt::NumText(ReferenceUnit(run)) + " 1 ;";
    // Only a value reply is a pressure; an error code never is.
    run.Exchange(cmd, kTypeFloatText, " The true pressure could not be read (" + cmd + ")");
    if (!std::isfinite(Packets.Header[4])) throw CalAbort(" The true pressure read is not a number (" + cmd + ")");
    r.TruePx[static_cast<std::size_t>(pt)] = Packets.Header[4];
}

// In user mode the operator makes the pressure, so there is nothing to send. Otherwise the output
// goes back to zero after each point.
void ZeroCalPressure(CalRun& run, int) {
    if (run.rec.UserMode) return;
    const std::string c = "CA1 " + rt::NumText(run.rec.LogicalRange) + "  0.0  CALOUT ;";
    run.Exchange(c, 0, " The calibration pressure could not be set back to zero (" + c + ")");
}

// Never returns 0: a range without positions ends the run here, before any pressure is set for it,
// if this is called ahead of TakePoints.
int RequirePositions(CalRun& run) {
    int n = 0;
    for (int p = 1; p <= kCalPositionsUsed; ++p) n += InLogicalRange(run.rec, p) ? 1 : 0;
    if (n == 0)
        throw CalAbort(" No data position of the scan set-up belongs to logical range" +
                       rt::NumText(run.rec.LogicalRange) + ": there is nothing to calibrate.");
    return n;
}

// The order matters: the pressure is set and settled, the frames are averaged, the true value is
// read, and only then is the pressure released.
void TakePoints(CalRun& run) {
    for (int pt = 1; pt <= run.rec.NumPoints; ++pt) {
        run.window.SetText2(" Perform the multi-point cal, by setting cal point # " + rt::NumText(pt) + Crlf(1));
        if (run.sensitive) {
            run.window.SetManualEnabled(true);
            CalYield(5);
        }
        SetCalPressure(run, pt);
        AcquirePoint(run, pt);
        ReadTruePressure(run, pt);
        ZeroCalPressure(run, pt);
        // An automatic run meets no other check in this loop, so ending it takes effect here,
        // after the pressure has been set back to zero.
        CheckRunActive();
    }
}

}  // namespace trelwin
