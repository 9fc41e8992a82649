/*
 * Turns the results of a calibration run into text for the calibration window and the session log.
 * The results come from two places: the CalRecord passed in, and the global Calibration, which
 * holds the new zeros, spans and sensitivities. ShowCoefficientTable has to run before
 * LogCalibrationReport, because it fills the error tables that the detailed report only prints.
 * Log lines pass through one gate that drops them while logging is off, whereas the window text is
 * written either way.
 */
#include "trelwin/calibration/cal_report.h"

#include "platform/runtime/format.h"
#include "platform/runtime/numtext.h"
#include "platform/system/events.h"
#include "trelwin/calibration/CalibrationWindow.h"
#include "trelwin/link/scan_mirror.h"
#include "trelwin/link/text_log.h"
#include "trelwin/calibration/cal_packets.h"

#include <cmath>

namespace trelwin {

namespace {

constexpr const char* kMaskA = " ##.00000 ";
constexpr const char* kTableHeading = " port   Old-zero  old-span  new-zero    new-span  z-shift-%  span-shift-% ";
constexpr const char* kSensHeading = "  QVS   old-sens  new-sens ";

// Both conditions are needed: the flag may be on while no session log object exists. A dropped
// line is not kept for later.
void Log(const std::string& line) {
    if (TextLogs.LogEnabled && TextLogs.SessionLog) TextLogs.SessionLog->WriteTextLine(line);
}

// Every "- " pair moved until none is left; no blank added.
std::string MoveMinus(std::string s) {
    // The search restarts after each swap, so a minus walks right over several blanks: "-  5"
    // becomes " - 5" and then "  -5". The length stays the same, which keeps the columns in line.
    for (std::size_t at; (at = s.find("- ")) != std::string::npos;) s.replace(at, 2, " -");
    return s;
}

std::string Field(float v, const char* mask) { return FixMinusPosition(rt::Format(v, mask)); }

std::string DateTimeLine(const char* between) { return rt::DateText() + between + rt::TimeText(); }

std::string TableRow(const CalRecord& r, int p, float fs) {
    const auto pi = static_cast<std::size_t>(p);
    std::string row = rt::NumText(PortLabel(r, p)) + " " + Field(r.OldCoef[0][pi], "   0.00000") +
                      Field(r.OldCoef[1][pi], "  0.00000");
    if (!r.Fitted[pi]) return row + "  not fitted - coefficients kept";
    // The zero shift is a percentage of full scale: with 15 full scale, an old zero of 0 and a new
    // one of 0.03 give 0.2.
    const float zeroShift = fs != 0 ? 100.0f * (Calibration.NewZero[pi] - r.OldCoef[0][pi]) / fs : 0.0f;
    // The span shift is the plain difference times 100, not divided by the old span: 1.000 to
    // 1.002 gives 0.2.
    const float spanShift = 100.0f * (Calibration.NewSpan[pi] - r.OldCoef[1][pi]);
    return row + Field(Calibration.NewZero[pi], "  0.000000") + Field(Calibration.NewSpan[pi], "  0.000000") +
           Field(zeroShift, "  0.000000") + Field(spanShift, "  0.000000");
}

}  // namespace

std::string FixMinusPosition(const std::string& text) {
    // The test is for a minus followed by a blank, so text whose minus already touches its digit
    // gets the leading blank too.
    if (text.find("- ") == std::string::npos) return " " + text;
    return MoveMinus(text);
}

void ShowCoefficientTable(CalibrationWindow& window, CalRecord& r) {
    // Record pressures are divided by this factor before they are compared with the full scale.
    const double f = Calibration.czconversionfactor;
    const double fs = r.FullScale;
    double sumOld = 0, sumNew = 0, worstOld = 0, worstNew = 0;
    int16_t count = 0;
    for (int pt = 1; pt <= r.NumPoints; ++pt) {
        const auto ti = static_cast<std::size_t>(pt);
        for (int p = 1; p <= kCalPositionsUsed; ++p) {
            const auto pi = static_cast<std::size_t>(p);
            if (!InLogicalRange(r, p) || !r.Fitted[pi]) continue;
            // A full scale of 0 never reaches here: the parameter entry refuses it.
            if (fs == 0) continue;
            // The intercept is added after the division by f, so it is already in the converted
            // unit. With f = 1, slope 0.998 and intercept 0.01, an indicated 10 becomes 9.99.
            r.PredictedPx[ti][pi] = static_cast<float>(r.FitCoef[1][pi] * r.IndicatedPx[ti][pi] / f + r.FitCoef[0][pi]);
            const double eOld = 100.0 * (r.IndicatedPx[ti][pi] - r.TruePx[ti]) / f / fs;
            r.ErrOld[ti][pi] = static_cast<float>(eOld);
            // The sums keep the sign and the worst values do not: errors of +0.2 and -0.2 average
            // to 0 with a worst of 0.2.
            sumOld += eOld;
            if (std::fabs(eOld) > worstOld) worstOld = std::fabs(eOld);
            // PredictedPx was already divided by f above, so only the true pressure is divided
            // here.
            const double eNew = 100.0 * (r.PredictedPx[ti][pi] - r.TruePx[ti] / f) / fs;
            r.ErrNew[ti][pi] = static_cast<float>(eNew);
            sumNew += eNew;
            if (std::fabs(eNew) > worstNew) worstNew = std::fabs(eNew);
            ++count;
        }
    }
    std::string oldLine, newLine;
    if (count > 0) {
        oldLine = " Average Error using Old Coeffs = " + rt::Format(sumOld / count, kMaskA) + " with worst = " +
                  rt::Format(worstOld, kMaskA);
        newLine = " Average Error using New Coeffs = " + rt::Format(sumNew / count, kMaskA) + " with worst = " +
                  rt::Format(worstNew, kMaskA);
    } else {
        // Nothing was fitted: there is nothing to average.
        oldLine = " No port of this logical range was fitted: no errors to average.";
    }
    window.SetText2(oldLine + kCrLf);
    window.AppendText2(newLine + kCrLf + kCrLf);
    window.AppendText2(std::string(kTableHeading) + kCrLf + kCrLf);
    Log("");
    Log(DateTimeLine(" , "));
    Log("");
    Log(oldLine);
    Log(newLine);
    Log("");
    Log("");
    Log(kTableHeading);
    Log("");
    for (int p = 1; p <= kCalPositionsUsed; ++p) {
        if (!InLogicalRange(r, p)) continue;
        const std::string row = TableRow(r, p, r.FullScale);
        window.AppendText2(row + kCrLf);
        Log(row);
        // Pending window events run between rows, so the table can be seen growing.
        sys::doEvents();
    }
    Log("");
    Log("");
    Log("");
}

void LogCalibrationReport(const CalRecord& r) {
    struct Block {
        const char* heading;
        const char* mask;
        // Points into the record instead of copying it, so a Block is valid only as long as r.
        const std::vector<PositionRow>* values;
    };
    const Block blocks[3] = {
        {" port   Calibration Indicated Pressure - buy port ", "  ###.00000  ", &r.IndicatedPx},
        {" port   Error as percent of Full Scale using AS FOUND coefficients : Old-zero & old-span  ", "  #.0000  ",
         &r.ErrOld},
        {" port   Error as percent of Full Scale -- PREDICTED -- using NEW COEFFICIENTS : New-zero & New-span  ",
         "  #.0000  ", &r.ErrNew},
    };
    for (const Block& b : blocks) {
        if (!TextLogs.LogEnabled) continue;
        Log("");
        Log(DateTimeLine(" , "));
        Log("");
        Log("");
        Log(b.heading);
        Log("");
        std::string line = " True Px ";
        for (int pt = 1; pt <= r.NumPoints; ++pt)
            line += rt::Format(r.TruePx[static_cast<std::size_t>(pt)], " ###.00000 ") + " ,";
        // MoveMinus is used here instead of FixMinusPosition, so no line gains a leading blank
        // that would shift its columns.
        Log(MoveMinus(line));
        Log("");
        for (int p = 1; p <= kCalPositionsUsed; ++p) {
            if (!InLogicalRange(r, p)) continue;
            line = rt::NumText(PortLabel(r, p)) + " ";
            for (int pt = 1; pt <= r.NumPoints; ++pt)
                line += rt::Format((*b.values)[static_cast<std::size_t>(pt)][static_cast<std::size_t>(p)], b.mask) + " ,";
            Log(MoveMinus(line));
        }
        Log("");
        Log("");
    }
    if (!TextLogs.LogEnabled) return;
    Log("");
    Log("  End of Calibration Report " + DateTimeLine(" -- "));
    Log("");
}

void ShowSensitivityTable(CalibrationWindow& window, const CalRecord& r) {
    window.SetText2(std::string(kSensHeading) + kCrLf);
    Log("");
    Log(std::string(kSensHeading) + kCrLf);
    Log("");
    const int base = (r.Row - 1) * kScannersPerDevice;
    for (int s = 1; s <= kCalScanners; ++s) {
        // The scanner table holds all devices one after another and counts from 1: row 1 has base
        // 0, so its first scanner is entry 1. A row of 0 gives a negative base and lists nothing;
        // an entry of 0 or less means no scanner.
        if (base < 0 || ScanMirror.ScannerTable[static_cast<std::size_t>(base + s)] <= 0) continue;
        const auto si = static_cast<std::size_t>(s);
        std::string row = "  " + rt::NumText(s) + "  " + Field(Calibration.OldSens[si], "   0.00000") +
                          Field(Calibration.NewSens[si], "  0.00000");
        if (!Calibration.NewSensValid[si]) row += "  not calibrated";
        window.AppendText2(row + kCrLf);
        Log(row);
        sys::doEvents();
    }
    Log("");
    Log("");
    Log("");
}

}  // namespace trelwin
