#pragma once
// Cell and range addresses of a worksheet: rows and columns count from 1;
// columns are written as letters ("A" is 1, "DZ" 130). A1 texts take the
// forms "F1", "DZ1:DZ33", "$D$1:$D$512" and whole columns "A:B".
#include <optional>
#include <string>
#include <string_view>

namespace sheets {

inline constexpr int kMaxRows = 1048576;
inline constexpr int kMaxColumns = 16384;

struct Range {
    int row1 = 1, col1 = 1, row2 = 1, col2 = 1;
    int Rows() const { return row2 - row1 + 1; }
    int Columns() const { return col2 - col1 + 1; }
    bool operator==(const Range&) const = default;
};

// The column number of letters ("A" 1, "AL" 38); 0 when they are not a column.
int ColumnNumber(std::string_view letters);
// The letters of a column number (1 to kMaxColumns); empty outside.
std::string ColumnName(int column);
// A range from its A1 text; nullopt when the text is not one.
std::optional<Range> ParseRange(std::string_view a1);
// The A1 text of a range ("DZ1:DZ33", or "F1" for one cell).
std::string RangeText(const Range& r);

}  // namespace sheets
