/*
 * Turns the in-memory workbook into a file through libxlsxwriter: cells are copied sheet by sheet,
 * then each chart gets a chart sheet of its own. A series is handed over as formula text built
 * from its sheet name and range, so the saved chart reads the saved cells and holds no separate
 * list of points from the model. The library assembles the file when its workbook is closed, so
 * write errors surface at that last step.
 */
#include "platform/sheets/xlsx.h"

#include "platform/runtime/cnumbers.h"

#include <xlsxwriter.h>

#include <cmath>

namespace sheets {

namespace {

// A sheet name as a formula writes it: quoted, inner quotes doubled.
std::string Quoted(const std::string& name) {
    // Bob's becomes 'Bob''s'; without the doubling the inner quote would end the name early.
    std::string q = "'";
    for (char c : name) {
        q += c;
        if (c == '\'') q += '\'';
    }
    return q + "'";
}

// Column B, rows 2 to 10, gives $B$2:$B$10; a single cell still gets both corners, as in
// $B$2:$B$2.
std::string Absolute(const Range& r) {
    return "$" + ColumnName(r.col1) + "$" + std::to_string(r.row1) + ":$" + ColumnName(r.col2) + "$" +
           std::to_string(r.row2);
}

bool Fail(std::string* error, const std::string& why) {
    if (error) *error = why;
    return false;
}

}  // namespace

// On success error is left untouched, so callers go by the return value and not by an empty text.
bool SaveXlsx(const Workbook& book, const std::string& path, std::string* error) {
    // The writer prints its numbers (cell values, margins, axis scales) with
    // the C library: a decimal comma would make a file no reader accepts.
    rt::CLocaleScope cLocale;
    lxw_workbook* wb = workbook_new(path.c_str());
    if (!wb) return Fail(error, "Cannot create " + path);
    for (const auto& sheet : book.AllWorksheets()) {
        lxw_worksheet* ws = workbook_add_worksheet(wb, sheet->Name().c_str());
        if (!ws) {
            // Closing is also what frees the library's workbook, so each early return after
            // creation has to go through it.
            workbook_close(wb);
            return Fail(error, "Bad worksheet name: " + sheet->Name());
        }
        for (const auto& [key, v] : sheet->Cells()) {
            // Keys are (column, row) counted from 1, while the library takes row, then column,
            // from 0: key (3, 5) is written at row 4, column 2.
            const auto row = static_cast<lxw_row_t>(key.second - 1);
            const auto col = static_cast<lxw_col_t>(key.first - 1);
            switch (v.Type()) {
            case automation::VarType::Boolean: worksheet_write_boolean(ws, row, col, v.ToBoolean(), nullptr); break;
            case automation::VarType::String: worksheet_write_string(ws, row, col, v.ToString().c_str(), nullptr); break;
            case automation::VarType::Integer:
            case automation::VarType::Long:
            case automation::VarType::Single:
            case automation::VarType::Double:
            case automation::VarType::Currency: {
                const double d = v.ToDouble();
                // A file cannot hold a NaN or an infinity: such a cell stays empty.
                if (std::isfinite(d)) worksheet_write_number(ws, row, col, d, nullptr);
                break;
            }
            // Values of other types write nothing and leave their cell blank.
            default: break;
            }
        }
    }
    for (const auto& chart : book.AllCharts()) {
        lxw_chartsheet* cs = workbook_add_chartsheet(wb, chart->Name().c_str());
        // A scatter chart places points by their x numbers; a line chart spaces them evenly.
        lxw_chart* c = workbook_add_chart(wb, chart->Type == Chart::Kind::XY ? LXW_CHART_SCATTER_STRAIGHT : LXW_CHART_LINE);
        if (!cs || !c) {
            workbook_close(wb);
            return Fail(error, "Bad chart name: " + chart->Name());
        }
        if (!chart->Title.empty()) chart_title_set_name(c, chart->Title.c_str());
        for (const Series& s : chart->SeriesList) {
            const std::string values = "=" + Quoted(s.Sheet) + "!" + Absolute(s.Values);
            // Without an x range the text stays empty and is passed on as a null pointer.
            const std::string xs = s.XValues ? "=" + Quoted(s.Sheet) + "!" + Absolute(*s.XValues) : std::string();
            lxw_chart_series* series = chart_add_series(c, xs.empty() ? nullptr : xs.c_str(), values.c_str());
            if (series && !s.Name.empty()) chart_series_set_name(series, s.Name.c_str());
        }
        lxw_chart_axis* y = c->y_axis;
        // Only fixed limits are written; an automatic one is left to the program that opens the
        // file.
        if (!chart->Value.MinimumScaleIsAuto) chart_axis_set_min(y, chart->Value.MinimumScale);
        if (!chart->Value.MaximumScaleIsAuto) chart_axis_set_max(y, chart->Value.MaximumScale);
        if (chart->Value.LogScale) chart_axis_set_log_base(y, 10);
        if (!chart->Value.Title.empty()) chart_axis_set_name(y, chart->Value.Title.c_str());
        if (!chart->Category.Title.empty()) chart_axis_set_name(c->x_axis, chart->Category.Title.c_str());
        chartsheet_set_chart(cs, c);
    }
    // wb and all sheets and charts obtained from it are gone after this call, whatever it returns.
    const lxw_error rc = workbook_close(wb);
    if (rc != LXW_NO_ERROR) return Fail(error, std::string("Cannot write ") + path + ": " + lxw_strerror(rc));
    return true;
}

}  // namespace sheets
