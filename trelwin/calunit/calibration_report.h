#pragma once
// The calibration report "calrpt.txt": the header block of a unit's report,
// the table heading blocks, the trace documents copied from the boiler plate
// and the ambient conditions, the Hass coefficient listing, and the two
// report tables of a reduced unit (reduction table, comparison table).
#include "trelwin/calunit/reduction.h"
#include "trelwin/calunit/reduction_run.h"

#include <string>

namespace trelwin::calunit {

class ProgramConsole;

// A report line of items, joined close or at the next 14-character print zone.
class ReportLine {
public:
    ReportLine& Text(const std::string& s);
    // num(x) and one blank.
    ReportLine& Number(double v);
    ReportLine& Number(float v);
    ReportLine& Number(int16_t v);
    // Blanks up to the next multiple of 14 that is greater than the length.
    ReportLine& Zone();
    const std::string& str() const { return s_; }

private:
    std::string s_;
};

// True when the order number, leading blanks removed and upper-cased, begins with "INC".
bool IsIncOrder(const std::string& orderNumber);

// Writes the report steps of one unit into the run's open report file and,
// where a step names it, onto the window's console.
class CalibrationReport {
public:
    CalibrationReport(ReductionRun& run, int k, ProgramConsole* console);

    void WriteReportHeader(const std::string& title);
    void WritePressureHeading();
    void WriteOldNewHeading();
    void WriteCountHeading();
    void WriteCountOldNewHeading();
    void WriteBoilerPlateBlock(const std::string& tag);
    void WriteTraceDocsAndAmbient();
    void WriteHassListing(const UnitReduction& r);

    void WriteReductionTable(const UnitReduction& r);
    void WriteComparisonTable(const UnitReduction& r);
    // The report of a unit whose arithmetic failed: the reason, then the trace documents.
    void WriteFailure(const UnitReduction& r);

private:
    void File(const std::string& line);
    void Console(const std::string& line);
    void Both(const std::string& line) {
        Console(line);
        File(line);
    }
    void Surface(const std::string& line);
    const ReductionUnit& Unit() const;
    std::string Title(bool comparison) const;
    void AdjustmentBlock(const UnitReduction& r, bool console);
    // The two tables' parts: a row per point with the maxima (reduction) or
    // the statistics (comparison), then the old and new coefficients of the
    // unit's type.
    void WriteReductionRows(const UnitReduction& r);
    void WriteReductionCoefficients(const UnitReduction& r);
    void WriteComparisonRows(const UnitReduction& r);
    void WriteComparisonCoefficients(const UnitReduction& r);

    ReductionRun& run_;
    int k_;
    ProgramConsole* console_;
};

}  // namespace trelwin::calunit
