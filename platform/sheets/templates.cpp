/*
 * Builds the sheets and charts of the known templates and registers the builders by file name.
 * Registration stores functions, not books: NewFromTemplate runs a builder on a fresh Workbook.
 * The series refer to their worksheet by name, so that text must match the AddWorksheet call in
 * the same builder.
 */
#include "platform/sheets/templates.h"

#include "platform/sheets/workbook.h"

namespace sheets {

namespace {

// Entry n - 1 is 100 / n rounded to the nearest whole number: 100 / 6 = 16.7 gives 17.
constexpr int kWavePoints[] = {100, 50, 33, 25, 20, 17};
constexpr int kFftLengths[] = {512, 1024, 2048, 4096};

void WaveTemplate(Workbook& b, int points) {
    b.AddWorksheet("OSTREL");
    Chart& c = b.AddChart("Chart1");
    c.Title = "Real-Time Waveform";
    c.Category.Title = "Point";
    c.Value.Title = "Pressure";
    c.SeriesList.push_back({"Port A", "OSTREL", Range{1, 6, points, 6}, std::nullopt, 1, false, "blue", std::nullopt});
    c.SeriesList.push_back({"Port B", "OSTREL", Range{1, 7, points, 7}, std::nullopt, 1, false, "red", std::nullopt});
}

// Row r of column AL holds bin r - 1, so for n = 512 rows 2 to 256 are bins 1 to 255, and starting
// x at 1 makes it the bin number.
void FftTemplate(Workbook& b) {
    b.AddWorksheet("FFT01");
    for (int n : kFftLengths)
        for (bool log : {true, false}) {
            Chart& c = b.AddChart("C" + std::to_string(n) + (log ? "Log" : "Lin"));
            c.Title = "FFT " + std::to_string(n) + " points";
            c.Category.Title = "Bin";
            c.Value.Title = "Magnitude";
            c.Value.LogScale = log;
            // The amplitude of each frequency: bins 1 to n/2 - 1 of the transform
            // (from AL2) divided by the half length the window writes into AK1.
            // The mean (bin 0) is left out, so that a small ripple on a large
            // pressure stays visible.
            c.SeriesList.push_back(
                {"Magnitude", "FFT01", Range{2, 38, n / 2, 38}, std::nullopt, 1, true, "blue", std::pair{1, 37}});
        }
}

// The series span whole columns at little cost, because Chart::Points visits the cells that hold
// something and not all 1048576 rows.
void ComparisonTemplate(Workbook& b) {
    b.AddWorksheet("Sheet1");
    Chart& c = b.AddChart("Chart1");
    c.Title = "Data Comparison";
    c.Category.Title = "Packet";
    c.SeriesList.push_back({"5206 mode", "Sheet1", Range{1, 1, kMaxRows, 1}, std::nullopt, 1, false, "blue", std::nullopt});
    c.SeriesList.push_back({"Pelliom mode", "Sheet1", Range{1, 2, kMaxRows, 2}, std::nullopt, 1, false, "red", std::nullopt});
}

}  // namespace

// The range test comes first, so the table is not indexed out of bounds.
int WaveTemplatePoints(int averages) { return averages >= 1 && averages <= 6 ? kWavePoints[averages - 1] : 0; }

void RegisterTrelwinTemplates() {
    for (int n = 1; n <= 6; ++n) {
        const int points = kWavePoints[n - 1];
        // The point count is captured by value because the builder runs after this loop has ended.
        RegisterTemplate("hpq" + std::to_string(n) + "t.xlt", [points](Workbook& b) { WaveTemplate(b, points); });
    }
    RegisterTemplate("FFT01.xls", FftTemplate);
    RegisterTemplate("FFT01.xlsx", FftTemplate);
    RegisterTemplate("TB2b.xls", ComparisonTemplate);
    RegisterTemplate("TB2b.xlsx", ComparisonTemplate);
}

}  // namespace sheets
