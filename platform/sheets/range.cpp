/*
 * Converts between A1 texts and numeric ranges. ParseRange splits the text at the colon, lets
 * ParseEnd read both sides, and decides from the parts present whether it has whole columns, whole
 * rows or cells; RangeText goes the other way. Bad input comes back as 0, an empty string or
 * nullopt, so callers must test the result.
 */
#include "platform/sheets/range.h"

#include <cctype>

namespace sheets {

int ColumnNumber(std::string_view letters) {
    // Three letters suffice for the last column, XFD, and keep n far from overflow.
    if (letters.empty() || letters.size() > 3) return 0;
    int n = 0;
    for (char ch : letters) {
        const int c = std::toupper(static_cast<unsigned char>(ch));
        if (c < 'A' || c > 'Z') return 0;
        // The digits run from 1 to 26 with no zero: "DZ" is 4 * 26 + 26 = 130.
        n = n * 26 + (c - 'A' + 1);
    }
    return n <= kMaxColumns ? n : 0;
}

std::string ColumnName(int column) {
    if (column < 1 || column > kMaxColumns) return {};
    std::string s;
    while (column > 0) {
        // The - 1 makes up for the missing zero digit: 130 gives remainder 25, "Z", then 4 gives
        // 3, "D".
        const int r = (column - 1) % 26;
        s.insert(s.begin(), static_cast<char>('A' + r));
        column = (column - 1) / 26;
    }
    return s;
}

namespace {

// One end of a range: letters and/or digits, each optionally after "$".
struct End {
    int row = 0;  // 0: none given
    int col = 0;
};

std::optional<End> ParseEnd(std::string_view t) {
    End e;
    size_t i = 0;
    if (i < t.size() && t[i] == '$') ++i;
    const size_t l0 = i;
    while (i < t.size() && std::isalpha(static_cast<unsigned char>(t[i]))) ++i;
    if (i > l0) {
        e.col = ColumnNumber(t.substr(l0, i - l0));
        if (e.col == 0) return std::nullopt;
    }
    if (i < t.size() && t[i] == '$') {
        // A second "$" needs letters before it, so "$$1" is refused while "$1" passes.
        if (i == l0) return std::nullopt;
        ++i;
    }
    const size_t d0 = i;
    long row = 0;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) {
        row = row * 10 + (t[i] - '0');
        // Tested after each digit, so a long run of digits cannot overflow row.
        if (row > kMaxRows) return std::nullopt;
        ++i;
    }
    if (i != t.size()) return std::nullopt;
    if (i > d0) {
        if (row < 1) return std::nullopt;
        e.row = static_cast<int>(row);
    }
    if (e.row == 0 && e.col == 0) return std::nullopt;
    return e;
}

}  // namespace

std::optional<Range> ParseRange(std::string_view a1) {
    while (!a1.empty() && a1.front() == ' ') a1.remove_prefix(1);
    while (!a1.empty() && a1.back() == ' ') a1.remove_suffix(1);
    const size_t colon = a1.find(':');
    const auto first = ParseEnd(a1.substr(0, colon));
    if (!first) return std::nullopt;
    // Without a colon both ends are the same, so "F1" is one cell and "F" the whole column.
    End second = *first;
    if (colon != std::string_view::npos) {
        const auto s = ParseEnd(a1.substr(colon + 1));
        if (!s) return std::nullopt;
        second = *s;
    }
    Range r;
    const bool wholeColumns = first->row == 0 && second.row == 0 && first->col && second.col;
    const bool wholeRows = first->col == 0 && second.col == 0 && first->row && second.row;
    if (wholeColumns) {
        r = {1, first->col, kMaxRows, second.col};
    } else if (wholeRows) {
        r = {first->row, 1, second.row, kMaxColumns};
    } else if (first->row && first->col && second.row && second.col) {
        r = {first->row, first->col, second.row, second.col};
    } else {
        return std::nullopt;
    }
    // The two axes are swapped independently: "A3:B1" becomes A1:B3.
    if (r.row1 > r.row2) std::swap(r.row1, r.row2);
    if (r.col1 > r.col2) std::swap(r.col1, r.col2);
    return r;
}

// Whole columns are written with their rows, "A1:B1048576" for "A:B", which parses back to the
// same range.
std::string RangeText(const Range& r) {
    std::string a = ColumnName(r.col1) + std::to_string(r.row1);
    if (r.row1 == r.row2 && r.col1 == r.col2) return a;
    return a + ":" + ColumnName(r.col2) + std::to_string(r.row2);
}

}  // namespace sheets
