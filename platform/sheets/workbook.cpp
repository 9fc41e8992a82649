/*
 * Keeps the cells of worksheets, turns them into chart points and makes workbooks from templates.
 * Cells live in an ordered map keyed by column, then row, so the cells of one column lie next to
 * each other; copying, clearing and plotting rely on that. Points looks up its sheet by name and
 * reads the cells anew on each call, and the automatic axis limits come from Points. Edits to
 * cells and axis locks call Changed on the book, if there is one. Template builders sit in one map
 * shared by the whole process.
 */
#include "platform/sheets/workbook.h"
#include "platform/runtime/cnumbers.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include "platform/runtime/strings.h"

namespace sheets {

namespace {

Range Parse(const std::string& a1) {
    const auto r = ParseRange(a1);
    if (!r) throw SheetError("Not a range: " + a1);
    return *r;
}

}  // namespace

// ---- Worksheet ----

void Worksheet::Check(int row, int column) {
    if (row < 1 || row > kMaxRows || column < 1 || column > kMaxColumns)
        throw SheetError("Cell outside the sheet: row " + std::to_string(row) + ", column " + std::to_string(column));
}

Variant Worksheet::Cell(int row, int column) const {
    Check(row, column);
    const auto it = cells_.find({column, row});
    return it == cells_.end() ? Variant() : it->second;
}

void Worksheet::SetCell(int row, int column, const Variant& value) {
    Check(row, column);
    // Empty values are removed rather than stored, so a key in the map means that the cell holds
    // something; Chart::Points builds on this.
    if (value.IsEmpty())
        cells_.erase({column, row});
    else
        cells_[{column, row}] = value;
    if (book_) book_->Changed();
}

// The size comes from the source; the destination gives just its top left cell. "DZ1:DZ33" to "F1"
// has dr = 0 and dc = 6 - 130 = -124, so the target is F1:F33.
void Worksheet::Copy(const Range& source, const Range& destination) {
    Check(source.row1, source.col1);
    Check(source.row2, source.col2);
    const int dr = destination.row1 - source.row1, dc = destination.col1 - source.col1;
    // The corners are checked before anything changes, so a copy that would run off the sheet
    // throws and leaves it as it was. "A:A" to "B2" fails here, at row 1048577.
    Check(source.row2 + dr, source.col2 + dc);
    Check(destination.row1, destination.col1);
    // Read first: the ranges may overlap.
    std::vector<std::pair<std::pair<int, int>, Variant>> taken;
    for (int c = source.col1; c <= source.col2; ++c)
        for (auto it = cells_.lower_bound({c, source.row1}); it != cells_.end() && it->first.first == c &&
                                                             it->first.second <= source.row2;
             ++it)
            taken.push_back(*it);
    // Clearing the whole target makes empty source cells empty their counterparts. It must follow
    // the read, since it may wipe source cells.
    ClearContents(Range{destination.row1, destination.col1, source.row2 + dr, source.col2 + dc});
    for (auto& [key, v] : taken) cells_[{key.first + dc, key.second + dr}] = std::move(v);
    if (book_) book_->Changed();
}

void Worksheet::Copy(const std::string& source, const std::string& destination) {
    Copy(Parse(source), Parse(destination));
}

void Worksheet::ClearContents(const Range& r) {
    for (int c = r.col1; c <= r.col2; ++c) {
        auto from = cells_.lower_bound({c, r.row1});
        auto to = cells_.upper_bound({c, r.row2});
        cells_.erase(from, to);
        // Whole rows: skip to the next column that holds anything.
        if (r.col2 - r.col1 > 64) {
            // Without this a whole-row clear would search 16384 columns one by one. Rows start at
            // 1, so {c + 1, 0} sorts before the cells of the next column. If c is 1 and the next
            // filled column is 130, c becomes 129 and the loop's ++c lands on 130.
            const auto next = cells_.lower_bound({c + 1, 0});
            if (next == cells_.end()) break;
            c = std::max(c, next->first.first - 1);
        }
    }
    if (book_) book_->Changed();
}

void Worksheet::ClearContents(const std::string& range) { ClearContents(Parse(range)); }

// The position is not checked: one outside the sheet finds no cell and gives nullopt. Numeric text
// counts as a number, while NaN, infinity and the types not listed below do not.
std::optional<double> Worksheet::Number(int row, int column) const {
    const auto it = cells_.find({column, row});
    if (it == cells_.end()) return std::nullopt;
    const Variant& v = it->second;
    switch (v.Type()) {
    case automation::VarType::Integer:
    case automation::VarType::Long:
    case automation::VarType::Single:
    case automation::VarType::Double:
    case automation::VarType::Currency: {
        const double d = v.ToDouble();
        if (!std::isfinite(d)) return std::nullopt;
        return d;
    }
    case automation::VarType::String:
        if (!automation::IsNumericText(v.ToString())) return std::nullopt;
        return automation::NumberFromText(v.ToString());
    default: return std::nullopt;
    }
}

// ---- Chart ----

Axis& Chart::Axes(int which) {
    if (which == 1) return Category;
    if (which == 2) return Value;
    throw SheetError("No axis " + std::to_string(which));
}

// Works in three steps: fetch the divisor, list the offsets of the filled cells, then compute y
// and x for them, dropping a point that lacks either. An index past the end, a missing book or
// sheet, or a scale cell that is empty, zero or not a number gives an empty list, not an error.
std::vector<std::pair<double, double>> Chart::Points(std::size_t index) const {
    std::vector<std::pair<double, double>> out;
    if (index >= SeriesList.size() || !book_) return out;
    const Series& s = SeriesList[index];
    Worksheet* sheet = book_->Worksheets(s.Sheet);
    if (!sheet) return out;
    const bool byRow = s.Values.Rows() == 1 && s.Values.Columns() > 1;
    const int n = byRow ? s.Values.Columns() : s.Values.Rows();
    // Only cells that hold something are looked at: a whole column costs what it holds.
    const auto& cells = sheet->Cells();
    double divisor = 1;
    if (s.ScaleCell) {
        const auto d = sheet->Number(s.ScaleCell->first, s.ScaleCell->second);
        if (!d || *d == 0 || !std::isfinite(*d)) return out;
        divisor = *d;
    }
    auto cellValue = [&](int r, int c) -> std::optional<double> {
        // Here s.ComplexMagnitude is the flag of the series; the call below is the free function,
        // which reads "3+4i" as 5.
        if (!s.ComplexMagnitude) return sheet->Number(r, c);
        const auto it = cells.find({c, r});
        if (it == cells.end()) return std::nullopt;
        if (it->second.IsString()) return ComplexMagnitude(it->second.ToString());
        return sheet->Number(r, c);
    };
    auto value = [&](int i) -> std::optional<double> {
        const int r = byRow ? s.Values.row1 : s.Values.row1 + i;
        const int c = byRow ? s.Values.col1 + i : s.Values.col1;
        const auto v = cellValue(r, c);
        if (!v) return v;
        return *v / divisor;
    };
    auto xAt = [&](int i) -> std::optional<double> {
        // The x value counts positions, not points: with XStart 1, filled rows 1 and 3 give 1 and
        // 3.
        if (!s.XValues) return s.XStart + i;
        const bool xByRow = s.XValues->Rows() == 1 && s.XValues->Columns() > 1;
        return xByRow ? sheet->Number(s.XValues->row1, s.XValues->col1 + i)
                      : sheet->Number(s.XValues->row1 + i, s.XValues->col1);
    };
    std::vector<int> present;
    if (byRow) {
        // The cells of one row are scattered through the map, so they are looked up singly; a
        // column is one unbroken run and can be walked.
        for (int i = 0; i < n; ++i)
            if (cells.count({s.Values.col1 + i, s.Values.row1})) present.push_back(i);
    } else {
        for (auto it = cells.lower_bound({s.Values.col1, s.Values.row1});
             it != cells.end() && it->first.first == s.Values.col1 && it->first.second <= s.Values.row2; ++it)
            present.push_back(it->first.second - s.Values.row1);
    }
    for (int i : present) {
        const auto y = value(i);
        const auto x = xAt(i);
        if (!y || !x) continue;
        if (Value.LogScale && *y <= 0) continue;
        if (Category.LogScale && *x <= 0) continue;
        out.emplace_back(*x, *y);
    }
    return out;
}

std::pair<double, double> Chart::AutoLimits() const {
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (std::size_t i = 0; i < SeriesList.size(); ++i)
        for (const auto& p : Points(i)) {
            lo = std::min(lo, p.second);
            hi = std::max(hi, p.second);
        }
    // With no points lo is still infinite, so a fixed span stands in.
    if (!std::isfinite(lo)) return {Value.LogScale ? 1.0 : 0.0, Value.LogScale ? 10.0 : 1.0};
    // Equal limits would give an axis without height: 5 becomes 4 to 6, or 0.5 to 50 on a log
    // axis, where Points has already dropped values of 0 and below.
    if (lo == hi) {
        if (Value.LogScale) return {lo / 10, hi * 10};
        return {lo - 1, hi + 1};
    }
    return {lo, hi};
}

std::pair<double, double> Chart::ValueLimits() const {
    const auto a = AutoLimits();
    return {Value.MinimumScaleIsAuto ? a.first : Value.MinimumScale,
            Value.MaximumScaleIsAuto ? a.second : Value.MaximumScale};
}

void Chart::SetMinimumScaleIsAuto(bool automatic) {
    // ValueLimits depends on the flag, so the shown limit must be taken while the flag is still
    // set. Locking a second time keeps the first value.
    if (!automatic && Value.MinimumScaleIsAuto) Value.MinimumScale = ValueLimits().first;
    Value.MinimumScaleIsAuto = automatic;
    if (book_) book_->Changed();
}

void Chart::SetMaximumScaleIsAuto(bool automatic) {
    if (!automatic && Value.MaximumScaleIsAuto) Value.MaximumScale = ValueLimits().second;
    Value.MaximumScaleIsAuto = automatic;
    if (book_) book_->Changed();
}

void Chart::Select() {
    if (!book_) return;
    book_->active_ = this;
    book_->Changed();
}

// ---- Workbook ----

Worksheet& Workbook::AddWorksheet(const std::string& name) {
    // Held by pointer, so the returned reference stays valid when the vector grows.
    sheets_.push_back(std::make_unique<Worksheet>(name, this));
    return *sheets_.back();
}

Chart& Workbook::AddChart(const std::string& name) {
    charts_.push_back(std::make_unique<Chart>(name, this));
    return *charts_.back();
}

Worksheet* Workbook::Worksheets(const std::string& name) {
    for (auto& s : sheets_)
        if (rt::AsciiLower(s->Name()) == rt::AsciiLower(name)) return s.get();
    return nullptr;
}

Chart* Workbook::Charts(const std::string& name) {
    for (auto& c : charts_)
        if (rt::AsciiLower(c->Name()) == rt::AsciiLower(name)) return c.get();
    return nullptr;
}

// ---- complex texts ----

std::optional<double> ComplexMagnitude(const std::string& text) {
    std::string t;
    for (char c : text)
        if (c != ' ') t += c;
    if (t.empty()) return std::nullopt;
    double re = 0, im = 0;
    const char* p = t.c_str();
    const char* end = p + t.size();
    if (t.back() == 'i' || t.back() == 'j') {
        // Find where the imaginary part starts: the last sign not after an exponent mark.
        std::size_t split = 0;
        // The loop stops before index 0, so a leading sign does not split: "-i" has no real part.
        // In "1e-3-1e-3i" the "-" at index 7 follows an "e" and is passed over; the one at index 4
        // splits the text into "1e-3" and "-1e-3".
        for (std::size_t k = t.size() - 1; k > 0; --k)
            if ((t[k] == '+' || t[k] == '-') && t[k - 1] != 'e' && t[k - 1] != 'E') {
                split = k;
                break;
            }
        std::string imText = t.substr(split, t.size() - 1 - split);
        // A sign alone stands for 1: "3+i" leaves "+" here.
        if (imText.empty() || imText == "+") imText = "1";
        if (imText == "-") imText = "-1";
        char* e = nullptr;
        im = rt::CStrtod(imText.c_str(), &e);
        if (!e || *e) return std::nullopt;
        if (split > 0) {
            const std::string reText = t.substr(0, split);
            re = rt::CStrtod(reText.c_str(), &e);
            if (!e || *e) return std::nullopt;
        }
    } else {
        char* e = nullptr;
        re = rt::CStrtod(p, &e);
        // The number must use up the whole text, so trailing characters give nullopt.
        if (e != end) return std::nullopt;
    }
    const double m = std::hypot(re, im);
    if (!std::isfinite(m)) return std::nullopt;
    return m;
}

std::string ComplexText(double re, double im) {
    auto num = [](double v) {
        char buf[40];
        rt::CFormat(buf, sizeof buf, "%.15g", v);
        return std::string(buf);
    };
    if (im == 0) return num(re);
    // The sign is written separately, so the digits come from the absolute value. A coefficient
    // whose text is "1" is dropped: 3 and -1 give "3-i".
    std::string imText = num(std::fabs(im));
    if (imText == "1") imText.clear();
    if (re == 0) return (im < 0 ? "-" : "") + imText + "i";
    return num(re) + (im < 0 ? "-" : "+") + imText + "i";
}

// ---- templates ----

namespace {

std::map<std::string, TemplateBuilder>& Templates() {
    // Built on first use, so registering works even from static initialisers that run early.
    static std::map<std::string, TemplateBuilder> t;
    return t;
}

std::string FileNameOf(const std::string& path) {
    const std::size_t at = path.find_last_of("/\\");
    return at == std::string::npos ? path : path.substr(at + 1);
}

}  // namespace

void RegisterTemplate(const std::string& fileName, TemplateBuilder builder) {
    Templates()[rt::AsciiLower(fileName)] = std::move(builder);
}

void UnregisterTemplate(const std::string& fileName) { Templates().erase(rt::AsciiLower(fileName)); }

// The path is not opened; its file name is just the key. "/p/FFT01.xlsx" looks up "fft01.xlsx" and
// names the book "FFT011".
std::unique_ptr<Workbook> NewFromTemplate(const std::string& path) {
    const std::string name = FileNameOf(path);
    const auto it = Templates().find(rt::AsciiLower(name));
    if (it == Templates().end()) throw SheetError("Template not found: " + path);
    std::string base = name;
    if (const auto dot = base.rfind('.'); dot != std::string::npos) base.erase(dot);
    auto book = std::make_unique<Workbook>(base + "1");
    it->second(*book);
    return book;
}

}  // namespace sheets
