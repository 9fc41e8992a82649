#pragma once
// The workbook model that the sheet displays fill: named worksheets of
// Variant cells, range copies and clears, and charts whose series are bound
// to ranges of a worksheet. The model keeps values only (no formulas); a
// chart reads its series from the cells whenever it is drawn, and every
// change of a cell tells the workbook's observer, which redraws.
#include "platform/automation/variant.h"
#include "platform/sheets/range.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace sheets {

using automation::Variant;

// A failure of a workbook operation (a bad range, a missing sheet or
// template); what() is the text shown to the user.
class SheetError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Workbook;

class Worksheet {
public:
    Worksheet(std::string name, Workbook* book) : name_(std::move(name)), book_(book) {}
    const std::string& Name() const { return name_; }

    // Empty for a cell never written or cleared.
    Variant Cell(int row, int column) const;
    // Writing Empty clears the cell. Rows and columns outside the sheet throw.
    void SetCell(int row, int column, const Variant& value);
    // The value of each cell of source goes to the same place of a range of
    // the same size whose top-left cell is destination's (a copy with a
    // destination). Empty cells of the source clear their targets.
    void Copy(const Range& source, const Range& destination);
    void Copy(const std::string& source, const std::string& destination);
    void ClearContents(const Range& range);
    void ClearContents(const std::string& range);
    // The number of a cell as a chart reads it: numbers and numeric texts;
    // nullopt for Empty and anything else.
    std::optional<double> Number(int row, int column) const;
    // Cells that hold a value, in column-major order (column, row).
    const std::map<std::pair<int, int>, Variant>& Cells() const { return cells_; }

private:
    static void Check(int row, int column);
    std::string name_;
    Workbook* book_;
    std::map<std::pair<int, int>, Variant> cells_;  // key: (column, row)
};

// One axis of a chart: automatic limits from the data, or fixed ones.
struct Axis {
    bool MinimumScaleIsAuto = true;
    bool MaximumScaleIsAuto = true;
    double MinimumScale = 0;
    double MaximumScale = 1;
    bool LogScale = false;
    std::string Title;
};

struct Series {
    std::string Name;
    std::string Sheet;  // worksheet the ranges are on
    Range Values;       // one column (or one row) of values
    std::optional<Range> XValues;  // none: the point number counted from XStart
    double XStart = 0;
    // Complex texts ("3+4i") plotted as their magnitude.
    bool ComplexMagnitude = false;
    std::string Color;  // a colour name the view knows ("blue", "red"); empty: its own
    // When set, every value is divided by the number in this cell (row,
    // column) of the sheet; without a number there the series shows nothing.
    std::optional<std::pair<int, int>> ScaleCell;
};

class Chart {
public:
    enum class Kind { Line, XY };
    Chart(std::string name, Workbook* book) : name_(std::move(name)), book_(book) {}
    const std::string& Name() const { return name_; }

    Kind Type = Kind::Line;
    std::string Title;
    std::vector<Series> SeriesList;
    Axis Category;  // axis 1
    Axis Value;     // axis 2

    // Axes(1) or Axes(2); anything else throws.
    Axis& Axes(int which);
    // Turns automatic limits of the value axis on or off; turning one off
    // keeps the limit the chart shows now.
    void SetMinimumScaleIsAuto(bool automatic);
    void SetMaximumScaleIsAuto(bool automatic);
    // The limits the value axis shows now.
    std::pair<double, double> ValueLimits() const;

    // The points of a series as drawn: cells without a number are left out,
    // and so are values a logarithmic axis cannot show.
    std::vector<std::pair<double, double>> Points(std::size_t series) const;
    // Brings the chart to the front of the workbook's window.
    void Select();

private:
    std::pair<double, double> AutoLimits() const;
    std::string name_;
    Workbook* book_;
};

class Workbook {
public:
    explicit Workbook(std::string name) : name_(std::move(name)) {}
    Workbook(const Workbook&) = delete;
    Workbook& operator=(const Workbook&) = delete;
    const std::string& Name() const { return name_; }

    Worksheet& AddWorksheet(const std::string& name);
    Chart& AddChart(const std::string& name);
    // By name, without regard to case; nullptr when there is none.
    Worksheet* Worksheets(const std::string& name);
    Chart* Charts(const std::string& name);
    const std::vector<std::unique_ptr<Worksheet>>& AllWorksheets() const { return sheets_; }
    const std::vector<std::unique_ptr<Chart>>& AllCharts() const { return charts_; }

    // The chart last selected (nullptr: none yet).
    Chart* ActiveChart() const { return active_; }

    // Told of every change of a cell, an axis or the chart in front.
    void SetObserver(std::function<void()> observer) { observer_ = std::move(observer); }
    void Changed() {
        ++changes_;
        if (observer_) observer_();
    }
    uint64_t Changes() const { return changes_; }

private:
    friend class Chart;
    std::string name_;
    std::vector<std::unique_ptr<Worksheet>> sheets_;
    std::vector<std::unique_ptr<Chart>> charts_;
    Chart* active_ = nullptr;
    std::function<void()> observer_;
    uint64_t changes_ = 0;
};

// The magnitude of a complex number's text ("3+4i", "-2.5e-3-1i", "7", "i");
// nullopt when the text is not one.
std::optional<double> ComplexMagnitude(const std::string& text);
// The text of a complex number, as the Fourier transform writes it.
std::string ComplexText(double re, double im);

// Templates: a workbook made by a builder in code, found by its file name
// (the last part of a path, without regard to case).
using TemplateBuilder = std::function<void(Workbook&)>;
void RegisterTemplate(const std::string& fileName, TemplateBuilder builder);
void UnregisterTemplate(const std::string& fileName);
// A new workbook from the template a path names; SheetError when no builder has its name.
std::unique_ptr<Workbook> NewFromTemplate(const std::string& path);

}  // namespace sheets
