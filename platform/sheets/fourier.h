#pragma once
// The Fourier transform of the analysis tool: the numbers of an input range
// (one column or one row, a power of two of them, 2 to 4096) are
// transformed and written, as complex texts ("3+4i"), into an output range
// of the same length. Empty input cells count as 0.
#include "platform/sheets/workbook.h"

#include <complex>
#include <string>
#include <vector>

namespace sheets {

// The discrete Fourier transform of the values (the inverse one, divided by
// the length, when inverse is set). The length must be a power of two.
std::vector<std::complex<double>> Transform(const std::vector<double>& values, bool inverse);

// Transforms input into output on the sheet; labels: the first cell of each
// range is a label and is passed over. SheetError when a range is not one
// column or row, the lengths differ or are not a power of two from 2 to
// 4096, or an input cell holds something that is not a number.
void Fourier(Worksheet& sheet, const std::string& input, const std::string& output, bool inverse, bool labels);

}  // namespace sheets
