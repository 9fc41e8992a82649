/*
 * Exercises the sheets code from address parsing up to a drawn Qt chart. The early tests work on a
 * Workbook built by hand; the last two go through the templates, so they call
 * RegisterTrelwinTemplates before asking for a book. Unzip lets the save test look at the XML
 * parts inside the written file. The Fourier tests use waves of known frequency and amplitude, so
 * the expected bins can be worked out by hand.
 */
#include "platform/sheets/application.h"
#include "platform/sheets/fourier.h"
#include "platform/sheets/templates.h"
#include "platform/sheets/xlsx.h"
#include "testing/scratch_dir.h"

#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QImage>
#include <QLineSeries>

#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <numbers>

namespace sheets {
namespace {

// Several values sit on an edge: "DZ" and "EA" straddle a carry (4 * 26 + 26 = 130, 5 * 26 + 1 =
// 131), 16384 is the last column, and row 1048577 is one past the last row. "ZZZZ1" fails for
// having four letters, "A1:" for its empty second end.
TEST(SheetsRange, A1TextsAndColumns) {
    EXPECT_EQ(ColumnNumber("A"), 1);
    EXPECT_EQ(ColumnNumber("DZ"), 130);
    EXPECT_EQ(ColumnNumber("EA"), 131);
    EXPECT_EQ(ColumnNumber("AL"), 38);
    EXPECT_EQ(ColumnName(130), "DZ");
    EXPECT_EQ(ColumnName(16384), "XFD");
    EXPECT_EQ(ColumnNumber("1A"), 0);
    struct Case {
        const char* text;
        std::optional<Range> range;
    } cases[] = {
        {"F1", Range{1, 6, 1, 6}},
        {"DZ1:DZ33", Range{1, 130, 33, 130}},
        {"$D$1:$D$512", Range{1, 4, 512, 4}},
        {"A:B", Range{1, 1, kMaxRows, 2}},
        {"AL:AL", Range{1, 38, kMaxRows, 38}},
        {"B3:A1", Range{1, 1, 3, 2}},
        {"", std::nullopt},
        {"A0", std::nullopt},
        {"A1:", std::nullopt},
        {"ZZZZ1", std::nullopt},
        {"A1048577", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseRange(c.text), c.range) << c.text;
    EXPECT_EQ(RangeText(Range{1, 130, 33, 130}), "DZ1:DZ33");
}

TEST(SheetsWorksheet, CopyMovesValuesAndEmptiesFollowAndClearEmpties) {
    Workbook b("Book1");
    Worksheet& s = b.AddWorksheet("OSTREL");
    // Column 130 is DZ and column 6 is F, so DZ1 to DZ3 hold 0.5, 1 and 1.5 and DZ4 stays empty.
    for (int r = 1; r <= 3; ++r) s.SetCell(r, 130, Variant(static_cast<float>(r) / 2));
    s.SetCell(5, 6, Variant(9.0));  // below the copy: kept
    s.SetCell(2, 6, Variant("old"));
    s.SetCell(4, 6, Variant(7.0));  // inside the target with an empty source cell
    s.Copy("DZ1:DZ4", "F1:F4");
    EXPECT_EQ(s.Cell(1, 6).ToSingle(), 0.5f);
    EXPECT_EQ(s.Cell(3, 6).ToSingle(), 1.5f);
    // The empty DZ4 wipes the 7 in F4, because Copy clears the whole target before writing.
    EXPECT_TRUE(s.Cell(4, 6).IsEmpty());
    EXPECT_EQ(s.Cell(5, 6).ToDouble(), 9.0);
    s.ClearContents("A:F");
    EXPECT_TRUE(s.Cell(5, 6).IsEmpty());
    EXPECT_EQ(s.Cell(1, 130).ToSingle(), 0.5f);
    EXPECT_THROW(s.Copy("nonsense", "F1"), SheetError);
    EXPECT_THROW(s.SetCell(0, 1, Variant(1.0)), SheetError);
}

TEST(SheetsChart, PointsSkipEmptyCellsAndTheLockKeepsTheShownScale) {
    Workbook b("Book1");
    Worksheet& s = b.AddWorksheet("S");
    Chart& c = b.AddChart("Chart1");
    c.SeriesList.push_back({"a", "S", Range{1, 1, 5, 1}, std::nullopt, 1, false, "", std::nullopt});
    s.SetCell(1, 1, Variant(2.0));
    s.SetCell(3, 1, Variant("4"));
    s.SetCell(4, 1, Variant("x"));
    // Rows 2 and 5 are empty and "x" is no number, while the text "4" counts as one. The x values
    // stay tied to the row, so the second point is at 3, not 2.
    EXPECT_EQ(c.Points(0), (std::vector<std::pair<double, double>>{{1, 2}, {3, 4}}));
    EXPECT_EQ(c.ValueLimits(), (std::pair<double, double>{2, 4}));
    // Switching automatic off stores the limits shown at that moment, 2 and 4, so the 100 added
    // next does not move them.
    c.SetMinimumScaleIsAuto(false);
    c.SetMaximumScaleIsAuto(false);
    s.SetCell(5, 1, Variant(100.0));
    EXPECT_EQ(c.ValueLimits(), (std::pair<double, double>{2, 4}));
    c.SetMinimumScaleIsAuto(true);
    c.SetMaximumScaleIsAuto(true);
    EXPECT_EQ(c.ValueLimits(), (std::pair<double, double>{2, 100}));
    EXPECT_THROW(c.Axes(3), SheetError);
}

// In "1e-3-1e-3i" the minus signs after an "e" belong to the exponents, and just the middle one
// separates the two parts. A bare "i" stands for a coefficient of 1.
TEST(SheetsComplex, TextsRoundTripToMagnitudes) {
    EXPECT_EQ(ComplexText(3, 4), "3+4i");
    EXPECT_EQ(ComplexText(3, -4), "3-4i");
    EXPECT_EQ(ComplexText(0, -1), "-i");
    EXPECT_EQ(ComplexText(7, 0), "7");
    EXPECT_DOUBLE_EQ(*ComplexMagnitude("3+4i"), 5);
    EXPECT_DOUBLE_EQ(*ComplexMagnitude("-i"), 1);
    EXPECT_DOUBLE_EQ(*ComplexMagnitude("1e-3-1e-3i"), std::hypot(1e-3, 1e-3));
    EXPECT_DOUBLE_EQ(*ComplexMagnitude("-7"), 7);
    EXPECT_FALSE(ComplexMagnitude("abc"));
    EXPECT_FALSE(ComplexMagnitude(""));
}

TEST(SheetsFourier, ASineShowsAtItsBinAndBadRangesAreRefused) {
    Workbook b("Book1");
    Worksheet& s = b.AddWorksheet("FFT01");
    const int n = 512, bin = 16;
    // A constant 10 plus a sine making 16 whole turns in 512 samples. Whole turns keep the wave in
    // its own bin instead of leaking into the neighbours.
    for (int i = 0; i < n; ++i) s.SetCell(i + 1, 4, Variant(10 + std::sin(2 * std::numbers::pi * bin * i / n)));
    Fourier(s, "$D$1:$D$512", "$AL$1:$AL$512", false, false);
    EXPECT_NEAR(*ComplexMagnitude(s.Cell(1, 38).ToString()), 10.0 * n, 1e-6);  // the mean, in bin 0
    // Bin k sits in row k + 1. A real sine of amplitude 1 splits between bins 16 and 496, so each
    // has magnitude 512 / 2 = 256; the next check reads row 19, bin 18, which stays near 0.
    EXPECT_NEAR(*ComplexMagnitude(s.Cell(bin + 1, 38).ToString()), n / 2.0, 1e-6);
    EXPECT_NEAR(*ComplexMagnitude(s.Cell(bin + 3, 38).ToString()), 0, 1e-6);
    // In turn: 500 is not a power of two, the lengths 512 and 256 differ, and the last ranges are
    // two columns wide.
    EXPECT_THROW(Fourier(s, "D1:D500", "AL1:AL500", false, false), SheetError);
    EXPECT_THROW(Fourier(s, "D1:D512", "AL1:AL256", false, false), SheetError);
    EXPECT_THROW(Fourier(s, "D1:E512", "AL1:AM512", false, false), SheetError);
    s.SetCell(3, 4, Variant("abc"));
    EXPECT_THROW(Fourier(s, "D1:D512", "AL1:AL512", false, false), SheetError);
    // The inverse is divided by the length.
    for (const auto& z : Transform({4, 0, 0, 0}, true)) EXPECT_NEAR(std::abs(z - std::complex<double>(1, 0)), 0, 1e-12);
}

// The files of a zip archive by name (stored or deflated entries).
std::map<std::string, std::string> Unzip(const std::string& data) {
    // Works from the end of the archive: the end record gives the place and count of the directory
    // entries, and these lead to the local headers and the data. Data without an end record yields
    // an empty map.
    std::map<std::string, std::string> out;
    // Zip fields are little-endian; the casts to uint8_t keep bytes above 127 from being
    // sign-extended.
    auto u16 = [&](std::size_t at) { return static_cast<unsigned>(static_cast<uint8_t>(data[at]) | static_cast<uint8_t>(data[at + 1]) << 8); };
    auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
    const std::size_t eocd = data.rfind(std::string("PK\5\6", 4));
    if (eocd == std::string::npos || eocd + 22 > data.size()) return out;
    std::size_t at = u32(eocd + 16);
    const unsigned entries = u16(eocd + 10);
    for (unsigned e = 0; e < entries && at + 46 <= data.size(); ++e) {
        if (data.compare(at, 4, std::string("PK\1\2", 4)) != 0) break;
        const unsigned method = u16(at + 10), csize = u32(at + 20), usize = u32(at + 24);
        const unsigned nlen = u16(at + 28), xlen = u16(at + 30), clen = u16(at + 32);
        const std::size_t local = u32(at + 42);
        const std::string name = data.substr(at + 46, nlen);
        // The name and extra lengths are taken from the local header, since its extra field may
        // differ in length from the directory's.
        const std::size_t body = local + 30 + u16(local + 26) + u16(local + 28);
        std::string content;
        if (method == 0) {
            content = data.substr(body, csize);
        } else if (method == 8) {
            content.resize(usize);
            z_stream z{};
            // Negative window bits select raw deflate: zip entries carry no zlib header.
            inflateInit2(&z, -MAX_WBITS);
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + body));
            z.avail_in = csize;
            z.next_out = reinterpret_cast<Bytef*>(content.data());
            z.avail_out = usize;
            const int rc = inflate(&z, Z_FINISH);
            inflateEnd(&z);
            // The marker makes a failed entry show up in the test's searches rather than pass as
            // partly filled content.
            if (rc != Z_STREAM_END) content = "<bad entry>";
        }
        out[name] = content;
        at += 46 + nlen + xlen + clen;
    }
    return out;
}

TEST(SheetsXlsx, TheSavedFileIsAWorkbookWithTheSheetsValuesAndCharts) {
    RegisterTrelwinTemplates();
    testsupport::ScratchDir scratch;
    // Just the file name counts, without regard to case, so the folder need not exist. The
    // template for three averages plots 33 points, hence $F$1:$F$33 in the chart XML below.
    auto book = NewFromTemplate("/somewhere/HPQ3T.XLT");
    Worksheet* s = book->Worksheets("ostrel");
    ASSERT_NE(s, nullptr);
    s->SetCell(1, 6, Variant(1.25f));
    s->SetCell(2, 6, Variant("text & <more>"));
    s->SetCell(3, 6, Variant(std::nan("")));
    const std::string path = scratch / "wave.xlsx";
    std::string error;
    ASSERT_TRUE(SaveXlsx(*book, path, &error)) << error;
    std::ifstream in(path, std::ios::binary);
    const auto files = Unzip(std::string(std::istreambuf_iterator<char>(in), {}));
    ASSERT_TRUE(files.count("[Content_Types].xml"));
    ASSERT_TRUE(files.count("xl/workbook.xml"));
    EXPECT_NE(files.at("xl/workbook.xml").find("name=\"OSTREL\""), std::string::npos);
    EXPECT_NE(files.at("xl/workbook.xml").find("name=\"Chart1\""), std::string::npos);
    const std::string& sheet = files.at("xl/worksheets/sheet1.xml");
    EXPECT_NE(sheet.find("<c r=\"F1\"><v>1.25</v></c>"), std::string::npos) << sheet;
    EXPECT_EQ(sheet.find("r=\"F3\""), std::string::npos);  // a NaN is left out
    EXPECT_NE(files.at("xl/sharedStrings.xml").find("text &amp; &lt;more&gt;"), std::string::npos);
    ASSERT_TRUE(files.count("xl/charts/chart1.xml"));
    EXPECT_NE(files.at("xl/charts/chart1.xml").find("'OSTREL'!$F$1:$F$33"), std::string::npos);
    EXPECT_FALSE(SaveXlsx(*book, scratch / "no/such/folder/x.xlsx", &error));
    EXPECT_FALSE(error.empty());
}

TEST(SheetsApplication, TemplatesChartsAndTheFourierMacro) {
    RegisterTrelwinTemplates();
    Application app;
    EXPECT_THROW(app.AddWorkbook("/p/nosuch.xlsx"), SheetError);
    Workbook& b = app.AddWorkbook("/p/FFT01.xlsx");
    ASSERT_EQ(b.AllCharts().size(), 8u);
    Worksheet* s = b.Worksheets("FFT01");
    ASSERT_NE(s, nullptr);
    const int n = 1024, bin = 32;
    for (int i = 0; i < n; ++i) s->SetCell(i + 1, 4, Variant(std::cos(2 * std::numbers::pi * bin * i / n)));
    EXPECT_THROW(app.Run("ATPVBAEN.XLAM!Nothing", *s, "D1:D1024", "AL1:AL1024", false, false), SheetError);
    app.Run("ATPVBAEN.XLAM!Fourier", *s, "$D$1:$D$1024", "$AL$1:$AL$1024", false, false);
    Chart* lin = b.Charts("C1024Lin");
    ASSERT_NE(lin, nullptr);
    // The charts scale by the half length in AK1: nothing is drawn without it.
    EXPECT_TRUE(lin->Points(0).empty());
    // Half of the length, 512, goes into AK1. The cosine's peak of 512 in the transform divided by
    // it gives the amplitude 1.
    s->SetCell(1, 37, Variant(n / 2.0));
    const auto pts = lin->Points(0);
    ASSERT_EQ(pts.size(), 511u);  // bins 1 to 511
    EXPECT_EQ(pts.front().first, 1);
    const auto peak = std::max_element(pts.begin(), pts.end(), [](auto& a, auto& c) { return a.second < c.second; });
    EXPECT_EQ(peak->first, bin);
    EXPECT_NEAR(peak->second, 1.0, 1e-9);  // the cosine's amplitude
    // The log chart leaves out what a log axis cannot show.
    s->SetCell(2, 38, Variant("0"));
    // Row 2 of AL is bin 1. The count of 510 also relies on rounding leaving no other bin at
    // exactly 0.
    EXPECT_EQ(b.Charts("C1024Log")->Points(0).size(), 510u);
    lin->Select();
    app.SetVisible(true);
    app.Redraw();
    QChartView* view = app.View(*lin);
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(view->chart()->series().size(), 1);
    // The 0 put into AL2 still counts here, because a linear axis can show it.
    EXPECT_EQ(static_cast<QLineSeries*>(view->chart()->series()[0])->count(), 511);
    const QImage image = view->grab().toImage();
    EXPECT_FALSE(image.isNull());
    EXPECT_GT(image.width(), 0);
    app.CloseWorkbook(b);
    EXPECT_TRUE(app.Workbooks().empty());
    app.Quit();
    EXPECT_EQ(app.Window(), nullptr);
}

}  // namespace
}  // namespace sheets
