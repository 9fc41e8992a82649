/*
 * Lays out the calibration report of one unit, sending lines to the run's report stream and, where
 * a console was given, to the program window. The reduction table compares true and indicated
 * pressures and shows the fitted coefficients; the comparison table sets the errors with the old
 * coefficients beside those predicted with the new. Both run in the same order: header, column
 * heading, rows, coefficients, then trace documents and ambient conditions. Lines go out as soon
 * as they are formed, so the order of calls is the order on the page. Points, old coefficients and
 * the order number are held by the run, so they must belong to the unit being reported when a
 * table is written.
 */
#include "trelwin/calunit/calibration_report.h"

#include "platform/runtime/format.h"
#include "platform/runtime/numtext.h"
#include "platform/runtime/strings.h"
#include "trelwin/calunit/format_using.h"
#include "trelwin/calunit/program_console.h"

namespace trelwin::calunit {

namespace {

// Width of a print zone in characters; Zone() pads a line to a multiple of it.
constexpr int kZone = 14;

// The headings, rules and masks below line up by character position. Changing the width of a field
// means changing the matching heading and rule as well.
const char* const kH1 = "  True      Indicated  Std Dev   Error    Residual  ";
const char* const kH2Psid = "  psid      psid       %FS       % FS     %FS       ";
const char* const kH2Psia = "  psia      psia       %FS       % FS     %FS       ";
const char* const kH3 = " ---------  ---------  --------  ------   --------- ";
const char* const kO1 = "            Calculated with Old Coeffs.   Predicted with New Coeffs. ";
const char* const kO2 = "  P True     P Report  Delta P   % FS      P Calc    Delta P   % FS  ";
const char* const kO3 = " ---------  ---------  --------  ------   ---------  --------  ------";

const char* const kRowRule = "---------- ---------- --------- -------  --------- ";
const char* const kAdjustHead = "                  Zero %FS        Span %FS  ";
const char* const kAdjustRule = "                  ----------      ----------";
// FormatUsing fills the numeric fields of a mask from a list of values in order. This mask has
// five fields, so a row passes five values; kCountSuffix adds a sixth for the A/D count.
const char* const kRowA = "####.##### ####.##### ###.##### ##.####  ####.#### ";
const char* const kCountSuffix = " ######.##";
// The label takes 22 characters, the width of the two pressure columns and their blanks, so the
// three maxima stand under Std Dev, Error and Residual.
const char* const kMaximum = "Maximum:              ###.##### ##.####  ####.#### ";
// Seven fields: true pressure, then reported pressure, difference and % FS for the old
// coefficients, then the same three for the new ones.
const char* const kRowB = "####.##### ####.##### ###.##### ##.####  ####.##### ###.##### ##.####";
// The gaps here and in kStdDev place the two pairs of values under the Delta P and % FS columns of
// kRowB, at characters 23 and 53.
const char* const kRms = "       RMS ERROR  =   ###.##### ##.####             ###.##### ##.####";
const char* const kStdDev = "   STD DEV ERROR  =   ###.##### ##.####             ###.##### ##.####";
const char* const kAdjust = "  Adjustment:     ####.#####      ####.#####";
const char* const kNewCoeffs = "  New Coeffs:     ####.#####      ####.#####";
const char* const kOldTemp = "  Old C1 = #####.######                         Old T1 = #####.######";
const char* const kNewTemp = "  New C1 = #####.######                         New T1 = #####.######";
const char* const kOldDigital = "  Old  M = #####.######                         Old  B = #####.######";
const char* const kNewDigital = "  New  M = #####.######                         New  B = #####.######";
const char* const kOldQuartz = "  Old A = #####.######  Old B = #####.######  Old T0 = #####.######";
const char* const kNewQuartz = "  New A = #####.######  New B = #####.######  New T0 = #####.######";
const char* const kOldMensor = "  Old A = ##.######^^^^  Old B = ##.######^^^^  Old C = ##.######^^^^";
const char* const kNewMensor = "  New A = ##.######^^^^  New B = ##.######^^^^  New C = ##.######^^^^";

}  // namespace

ReportLine& ReportLine::Text(const std::string& s) {
    s_ += s;
    return *this;
}
// The three overloads let num see the value in its own type, without a float or an int16_t being
// widened to double first. The added blank separates the number from the text that follows.
ReportLine& ReportLine::Number(double v) { return Text(num(v) + " "); }
ReportLine& ReportLine::Number(float v) { return Text(num(v) + " "); }
ReportLine& ReportLine::Number(int16_t v) { return Text(num(v) + " "); }
ReportLine& ReportLine::Zone() {
    // Moves to the start of the next zone, even from a zone boundary: a line of 30 characters is
    // padded to 42, and so is one of exactly 28. At least one blank is therefore added.
    const std::size_t next = (s_.size() / kZone + 1) * kZone;
    s_.append(next - s_.size(), ' ');
    return *this;
}

// Leading blanks and letter case do not matter, so " inc-5" counts and "ord-77" does not. Such
// orders get no model line in the header and, for some types, titles without "PCU".
bool IsIncOrder(const std::string& orderNumber) { return rt::Left(rt::UCase(rt::LTrim(orderNumber)), 3) == "INC"; }

// The console may be null; the report then goes to the file alone. The index k selects the unit
// within the run's units and is not checked here.
CalibrationReport::CalibrationReport(ReductionRun& run, int k, ProgramConsole* console)
    : run_(run), k_(k), console_(console) {}

const ReductionUnit& CalibrationReport::Unit() const { return run_.units[static_cast<std::size_t>(k_)]; }

void CalibrationReport::File(const std::string& line) {
    // With no report stream the line is dropped and the console output goes on. The line end is
    // written out as CR LF, so callers pass text without one.
    if (run_.report) *run_.report << line << "\r\n";
}
void CalibrationReport::Console(const std::string& line) {
    if (console_) console_->PrintX(line);
}
void CalibrationReport::Surface(const std::string& line) {
    if (console_) console_->DrawSurfaceLine(line);
}

void CalibrationReport::WriteReportHeader(const std::string& title) {
    const ReductionUnit& u = Unit();
    const bool differential = u.mode == kModeDifferential;
    // The form feed starts the report on a new page. Both tables write this header, so each of
    // them begins its own page.
    File("\f  Maraveld, Corvath division, Dornell Group");
    File("        Calibration Report - Program TRIMDO version 2.39 ");
    File("");
    File(title);
    File("");
    if (!IsIncOrder(run_.orderNumber))
        File(differential ? "Model:                        5247" : "Model:                        5241");
    File(ReportLine().Text("Module Software:             ").Number(u.revision).str());
    File("Serial Number:               " + u.serial);
    File(ReportLine().Text("Pressure Range:              ").Number(u.fullScale).Text(differential ? "  PSID" : "  PSIA").str());
    File(ReportLine().Text("Conversion Factor:            ").Number(run_.conversionFactor).str());
    File(ReportLine().Text("Calibration Date:         " + run_.calibrationDate).Zone().Text(" Time: " + run_.calibrationTime).str());
    File("Calibration by:              " + run_.technician);
    File("Order Number:                 " + run_.orderNumber);
    File("Starting Warm Up Time:        " + run_.warmUpStart);
    // The date beside the end of the warm-up is taken from rt::DateText() as the header is
    // written, not from the run's stored calibration date.
    File(ReportLine().Text("Ending Warm Up Time:          " + run_.warmUpEnd + " ").Zone().Text(rt::DateText()).str());
    // Temperatures appear only for the types tested here and below; the two blocks differ just in
    // their labels, and a unit of another type gets neither.
    if (u.type == kTypeHass || u.type == kTypeTempQuartz) {
        File(ReportLine().Text("Starting PCU Temp, in deg C: ").Number(u.startTemperature).str());
        File(ReportLine().Text("Ending PCU Temp, in deg C:   ").Number(u.endTemperature).str());
    }
    if (u.type == kTypeTarvix) {
        File(ReportLine().Text("Starting Tarvix Temp, in deg C: ").Number(u.startTemperature).str());
        File(ReportLine().Text("Ending Tarvix Temp, in deg C:   ").Number(u.endTemperature).str());
    }
    File("");
}

// The ambient conditions go to the console here, ahead of the table. The file gets them at its
// end, from WriteTraceDocsAndAmbient.
void CalibrationReport::WritePressureHeading() {
    const char* h2 = Unit().mode == kModeDifferential ? kH2Psid : kH2Psia;
    Console(" ");
    Console("Humidity:                       " + rt::GeneralText(run_.humidity));
    Console("Temperature in degrees Celcius: " + rt::GeneralText(run_.temperature));
    Console("Barometric Pressure             " + rt::GeneralText(run_.barometric));
    Console(" ");
    Console(kH1);
    Console(h2);
    Console(kH3);
    File("");
    File(kH1);
    File(h2);
    File(kH3);
}

void CalibrationReport::WriteOldNewHeading() {
    File("");
    File(kO1);
    File(kO2);
    File(kO3);
}

// The heading for kTypeMensor rows, with a tenth-wide extra column for the average A/D count that
// kCountSuffix prints.
void CalibrationReport::WriteCountHeading() {
    Console(" ");
    for (const std::string& line : {std::string(kH1) + " A/D count", std::string(kH2Psid) + "  average ",
                                    std::string(kH3) + " ---------"})
        Console(line);
    File("");
    File(std::string(kH1) + " A/D count");
    File(std::string(kH2Psid) + "  average ");
    File(std::string(kH3) + " ---------");
}

void CalibrationReport::WriteCountOldNewHeading() {
    File("");
    File(std::string(kO1) + " A/D count");
    File(std::string(kO2) + "  average ");
    File(std::string(kO3) + " ---------");
}

void CalibrationReport::WriteBoilerPlateBlock(const std::string& tag) {
    const auto& bp = run_.boilerPlate;
    // A line matches if it begins with the tag, so text after the tag does no harm, but a leading
    // blank or other letter case prevents the match.
    auto begins = [](const std::string& text, const std::string& with) { return text.compare(0, with.size(), with) == 0; };
    int first = 0, last = 0;
    for (int i = 1; i <= 99; ++i)
        if (begins(bp[static_cast<std::size_t>(i)], tag)) {
            first = i + 1;
            break;
        }
    // The closing tag has a backslash after the bracket: "<ALT-TRACE-DOCS>" is closed by
    // "<\ALT-TRACE-DOCS>".
    const std::string closing = "<\\" + tag.substr(1);
    for (int i = 1; i <= 99; ++i)
        if (begins(bp[static_cast<std::size_t>(i)], closing)) {
            last = i - 1;
            break;
        }
    // An opening tag without a closing one writes nothing, since last stays 0 and first is at
    // least 2. With neither tag both stay 0 and one empty line is written, index 0 standing for
    // that line.
    for (int i = first; i <= last && i <= kMaxBoilerPlate; ++i) File(i == 0 ? std::string() : bp[static_cast<std::size_t>(i)]);
}

void CalibrationReport::WriteTraceDocsAndAmbient() {
    // The later test wins: a run with both calibrator flags set gets the Ruska documents, and a
    // run with neither gets the alternative ones.
    std::string tag = "<ALT-TRACE-DOCS>";
    if (run_.dhCalibrator) tag = "<DH-TRACE-DOCS>";
    if (run_.ruskaCalibrator) tag = "<RUSKA-TRACE-DOCS>";
    WriteBoilerPlateBlock(tag);
    File("");
    File("                         AMBIENT CONDITIONS");
    File(ReportLine().Text("   Humidity:                 ").Number(run_.humidity).Zone().Text(" percent").str());
    File(ReportLine().Text("   Temperature:              ").Number(run_.temperature).Zone().Text(" Deg C").str());
    File(ReportLine().Text("   Barometric Pressure:      ").Number(run_.barometric).Zone().Text(" PSIA").str());
}

// Lists the 28 coefficients with their two parameter numbers. It tests the transducer code but not
// the unit's type, so the caller must choose it for a kTypeHass unit.
void CalibrationReport::WriteHassListing(const UnitReduction& r) {
    // A copy, because the third-order branch adds the offset to the first coefficient and the
    // run's own values must stay as they are.
    std::array<double, kMaxHass + 1> h = run_.hass;
    // Maps a coefficient's index to its two parameter numbers, which run in three separate blocks:
    // 1 to 15 give 6 to 20 and 4 to 18, 16 to 20 give 35 to 39 and 32 to 36, and 21 to 28 give 49
    // to 56 and 46 to 53.
    auto parameters = [](int j, int& x, int& p) {
        if (j <= 15) {
            x = j + 5;
            p = j + 3;
        } else if (j <= 20) {
            x = j + 19;
            p = j + 16;
        } else {
            x = j + 28;
            p = j + 25;
        }
    };
    if (Unit().transducerCode == kHassThirdOrder) {
        // The span error is a percentage: 0.5 gives a multiplier of 0.995. The multiplier is
        // printed for information and is not applied to the coefficients listed below; the offset
        // A0 is, through h[1].
        const double multiplier = 1 - r.spanError / 100;
        h[1] = h[1] + r.a0;
        File("HASS Coefficients");
        File("");
        File(ReportLine().Text("Span Adjust Multiplier: ").Zone().Number(multiplier).str());
        File(ReportLine().Text("A0 Offset             : ").Zone().Number(r.a0).str());
        File("");
        File("       XC3    PC3     ");
        for (int j = 1; j <= 28; ++j) {
            int x = 0, p = 0;
            parameters(j, x, p);
            File("Coeff  " + rt::PlainText(static_cast<int64_t>(x)) + "    " + rt::PlainText(static_cast<int64_t>(p)) +
                 "               " + num(h[static_cast<std::size_t>(j)]));
        }
        File("");
        return;
    }
    for (int j = 1; j <= 28; ++j) {
        int x = 0, p = 0;
        parameters(j, x, p);
        File(ReportLine()
                 .Text("Coeff  ")
                 .Number(static_cast<int16_t>(x))
                 .Text("    ")
                 .Number(static_cast<int16_t>(p))
                 .Text("               ")
                 .Text(num(h[static_cast<std::size_t>(j)]))
                 .str());
    }
}

// The comparison flag changes the title of kTypeDigitalMensor alone. An unknown type gives an
// empty title, but the tables return before asking for one.
std::string CalibrationReport::Title(bool comparison) const {
    const bool inc = IsIncOrder(run_.orderNumber);
    switch (Unit().type) {
    case kTypeHass: return inc ? "HASS : Calibration Report" : "HASS PCU : Calibration Report";
    case kTypeTempQuartz:
        return inc ? "Temperature Compensated Quartz : Calibration Report"
                   : "Temperature Compensated Quartz PCU : Calibration Report";
    case kTypeTarvix: return "Model 381 Moldrane (Tarvix) : Calibration Report";
    case kTypeDigitalMensor:
        return comparison ? " Digital Mensor PCU : Calibration Report" : " Digital Mensor Transducer : Calibration Report";
    case kTypeQuartz: return "A, B, T0  Quartz PCU : Calibration Report";
    case kTypeMensor: return "Mensor PCU : Calibration Report";
    default: return "";
    }
}

// The file always gets the zero and span block; the console gets it only on request, which lets
// the comparison table keep it off the screen.
void CalibrationReport::AdjustmentBlock(const UnitReduction& r, bool console) {
    const std::string adjust = FormatUsing(kAdjust, {r.zero, r.span});
    for (const std::string& line : {std::string(" "), std::string(kAdjustHead), std::string(kAdjustRule), adjust})
        if (console) Console(line);
    File("");
    File(kAdjustHead);
    File(kAdjustRule);
    File(adjust);
}

void CalibrationReport::WriteReductionTable(const UnitReduction& r) {
    const int16_t type = Unit().type;
    // The range test relies on the type constants lying together between these two. A unit outside
    // it has no table, but its report still ends with the trace documents and ambient conditions.
    // It also lets the default branch of the coefficient switches stand for kTypeMensor.
    if (type < kTypeQuartz || type > kTypeDigitalMensor) {
        WriteTraceDocsAndAmbient();
        return;
    }
    const bool inc = IsIncOrder(run_.orderNumber);
    if (type == kTypeQuartz) Surface(inc ? "A, B, T0 Quartz data reduction" : "A, B, T0 Quartz PCU data reduction");
    WriteReportHeader(Title(false));
    if (type == kTypeMensor) WriteCountHeading();
    else WritePressureHeading();
    WriteReductionRows(r);
    WriteReductionCoefficients(r);
    WriteTraceDocsAndAmbient();
}

void CalibrationReport::WriteReductionRows(const UnitReduction& r) {
    const int16_t type = Unit().type;
    for (std::size_t i = 0; i < r.points.size(); ++i) {
        // The run's points count from 1 and the evaluations from 0, so evaluation 0 belongs to
        // point 1. The run must hold at least as many points as were evaluated.
        const DataPoint& p = run_.points[i + 1];
        const PointEvaluation& e = r.points[i];
        std::vector<double> values = {p.truePressure, e.reported, p.deviation, e.errorFs, e.residualFs};
        std::string mask = kRowA;
        // The mask and the value list must grow together, or the count column and its value would
        // no longer match.
        if (type == kTypeMensor) {
            mask += kCountSuffix;
            values.push_back(p.mean);
        }
        const std::string row = FormatUsing(mask, values);
        if (type == kTypeHass || type == kTypeQuartz) Console(" ");
        Both(row);
    }
    Both(kRowRule);
    Both(FormatUsing(kMaximum, {r.maxDeviation, r.maxError, r.maxResidual}));
}

void CalibrationReport::WriteReductionCoefficients(const UnitReduction& r) {
    const ReductionUnit& u = Unit();
    const int16_t type = u.type;
    // The file's blank lines are empty; the console's hold one blank.
    auto blank = [this] {
        Console(" ");
        File("");
    };
    blank();
    // Old coefficients count from 1, while the fitted ones in r.fresh count from 0. The types use
    // different slots: the temperature-compensated ones print 1 and 3 as C1 and T1, the digital
    // one prints 2 and 3 as M and B.
    const double k1 = run_.oldCoefficients[1], k2 = run_.oldCoefficients[2], k3 = run_.oldCoefficients[3];
    switch (type) {
    case kTypeHass:
        AdjustmentBlock(r, true);
        // Only the fourth-order transducer code prints a pair of new coefficients here; other
        // codes end with the zero and span adjustment.
        if (u.transducerCode == kHassFourthOrder) {
            const std::string line = FormatUsing(kNewCoeffs, {r.fresh[0], r.fresh[1]});
            Console(line);
            File("");
            File(line);
            File("");
        }
        Console(" ");
        Console(" ");
        break;
    case kTypeTempQuartz:
    case kTypeTarvix:
        Both(FormatUsing(kOldTemp, {k1, k3}));
        blank();
        Both(FormatUsing(kNewTemp, {r.fresh[0], r.fresh[1]}));
        blank();
        AdjustmentBlock(r, true);
        break;
    case kTypeDigitalMensor:
        Both(FormatUsing(kOldDigital, {k2, k3}));
        Both(FormatUsing(kNewDigital, {r.fresh[0], r.fresh[1]}));
        AdjustmentBlock(r, true);
        break;
    case kTypeQuartz:
        Both(FormatUsing(kOldQuartz, {k1, k2, k3}));
        blank();
        Both(FormatUsing(kNewQuartz, {r.fresh[0], r.fresh[1], r.fresh[2]}));
        blank();
        break;
    default: {  // Mensor
        Both(FormatUsing(kOldMensor, {k1, k2, k3}));
        Both(FormatUsing(kNewMensor, {r.fresh[0], r.fresh[1], r.fresh[2]}));
        // Written out rather than through AdjustmentBlock because the file gets just the line of
        // values here, while the console also gets the heading and rule.
        const std::string adjust = FormatUsing(kAdjust, {r.zero, r.span});
        Console(kAdjustHead);
        Console(kAdjustRule);
        Console(adjust);
        File(adjust);
        break;
    }
    }
}

// The second table, in the same sequence as WriteReductionTable. Its heading and rows go to the
// file alone.
void CalibrationReport::WriteComparisonTable(const UnitReduction& r) {
    const int16_t type = Unit().type;
    if (type < kTypeQuartz || type > kTypeDigitalMensor) {
        WriteTraceDocsAndAmbient();
        return;
    }
    if (type == kTypeQuartz)
        Console(IsIncOrder(run_.orderNumber) ? "A, B, T0 Quartz data reduction" : "A, B, T0 Quartz PCU data reduction");
    WriteReportHeader(Title(true));
    if (type == kTypeMensor) WriteCountOldNewHeading();
    else WriteOldNewHeading();
    WriteComparisonRows(r);
    WriteComparisonCoefficients(r);
    WriteTraceDocsAndAmbient();
}

void CalibrationReport::WriteComparisonRows(const UnitReduction& r) {
    const int16_t type = Unit().type;
    for (std::size_t i = 0; i < r.points.size(); ++i) {
        const DataPoint& p = run_.points[i + 1];
        const PointEvaluation& e = r.points[i];
        // Here the differences appear both in pressure units and in % of full scale, and the
        // scatter of the readings is left out. The order must follow the fields of kRowB.
        std::vector<double> values = {p.truePressure, e.reported, e.error, e.errorFs, e.predicted, e.residual, e.residualFs};
        std::string mask = kRowB;
        if (type == kTypeMensor) {
            mask += kCountSuffix;
            values.push_back(p.mean);
        }
        File(FormatUsing(mask, values));
    }
    File(kO3);
    File("");
    // The first pair of each summary line belongs to the old coefficients and the second to the
    // new, as in the rows above.
    File(FormatUsing(kRms, {r.rms1, r.rms1Fs, r.rms2, r.rms2Fs}));
    File("");
    File(FormatUsing(kStdDev, {r.sd1, r.sd1Fs, r.sd2, r.sd2Fs}));
    File("");
}

// Mostly for the file: of the types here, only kTypeDigitalMensor repeats its coefficients on the
// console. It and kTypeQuartz get no zero and span block in this table.
void CalibrationReport::WriteComparisonCoefficients(const UnitReduction& r) {
    const ReductionUnit& u = Unit();
    const int16_t type = u.type;
    const double k1 = run_.oldCoefficients[1], k2 = run_.oldCoefficients[2], k3 = run_.oldCoefficients[3];
    switch (type) {
    case kTypeHass:
        AdjustmentBlock(r, false);
        if (u.transducerCode == kHassFourthOrder) {
            File(FormatUsing(kNewCoeffs, {r.fresh[0], r.fresh[1]}));
            File("");
        }
        break;
    case kTypeTempQuartz:
    case kTypeTarvix:
        File(FormatUsing(kOldTemp, {k1, k3}));
        AdjustmentBlock(r, false);
        File("");
        break;
    case kTypeDigitalMensor:
        Both(FormatUsing(kOldDigital, {k2, k3}));
        Console(" ");
        File("");
        Both(FormatUsing(kNewDigital, {r.fresh[0], r.fresh[1]}));
        Console(" ");
        File("");
        break;
    case kTypeQuartz:
        File(FormatUsing(kOldQuartz, {k1, k2, k3}));
        File("");
        File(FormatUsing(kNewQuartz, {r.fresh[0], r.fresh[1], r.fresh[2]}));
        File("");
        break;
    default:  // Mensor
        File(FormatUsing(kOldMensor, {k1, k2, k3}));
        File(FormatUsing(kNewMensor, {r.fresh[0], r.fresh[1], r.fresh[2]}));
        AdjustmentBlock(r, false);
        break;
    }
}

// Stands in for a table when the fit failed, giving the reason held in r.failure. It writes no
// report header itself, but closes with the same trace documents and ambient conditions as a
// finished table.
void CalibrationReport::WriteFailure(const UnitReduction& r) {
    const std::string line = " CRS" + num(Unit().crs) + " could not be reduced: " + r.failure + ".";
    Console(line);
    File(line);
    WriteTraceDocsAndAmbient();
}

}  // namespace trelwin::calunit
