/*
 * Runs a discrete Fourier transform over one column or row of a worksheet and writes the result
 * back as complex texts. Fourier turns both address texts into Lines, checks their lengths,
 * collects the numbers and hands them to Transform, which does the FFTW work on plain vectors and
 * knows nothing of sheets. Bad ranges and non-numeric cells raise SheetError before the first
 * output cell is written.
 */
#include "platform/sheets/fourier.h"

#include <fftw3.h>

#include <memory>

namespace sheets {

namespace {

constexpr int kMaxLength = 4096;

// Clearing the lowest set bit leaves 0 for a power of two: 512 & 511 is 0, but 500 & 499 is 496.
bool PowerOfTwo(int n) { return n >= 2 && (n & (n - 1)) == 0; }

struct Line {
    Range r;
    bool byRow;
    int length;
};

Line LineOf(const std::string& a1, bool labels) {
    const auto r = ParseRange(a1);
    if (!r) throw SheetError("Not a range: " + a1);
    if (r->Rows() != 1 && r->Columns() != 1) throw SheetError("The range must be one column or one row: " + a1);
    // A single cell counts as a column of length 1, which the power-of-two check later refuses.
    Line l{*r, r->Rows() == 1 && r->Columns() > 1, 0};
    l.length = l.byRow ? r->Columns() : r->Rows();
    // The label moves the start, not the end: "D1:D513" becomes rows 2 to 513, length 512.
    if (labels) {
        (l.byRow ? l.r.col1 : l.r.row1) += 1;
        --l.length;
    }
    return l;
}

}  // namespace

std::vector<std::complex<double>> Transform(const std::vector<double>& values, bool inverse) {
    const int n = static_cast<int>(values.size());
    if (!PowerOfTwo(n) || n > kMaxLength) throw SheetError("The length must be a power of two from 2 to 4096");
    auto* in = static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * static_cast<std::size_t>(n)));
    auto* out = static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * static_cast<std::size_t>(n)));
    // Frees both buffers on the throw below as well as on return.
    struct Free {
        void* a;
        void* b;
        ~Free() {
            fftw_free(a);
            fftw_free(b);
        }
    } free{in, out};
    // Planned for this one transform: FFTW_ESTIMATE does not touch the data.
    fftw_plan plan = fftw_plan_dft_1d(n, in, out, inverse ? FFTW_BACKWARD : FFTW_FORWARD, FFTW_ESTIMATE);
    if (!plan) throw SheetError("The transform could not be planned");
    for (int i = 0; i < n; ++i) {
        in[i][0] = values[static_cast<std::size_t>(i)];
        in[i][1] = 0;
    }
    fftw_execute(plan);
    fftw_destroy_plan(plan);
    std::vector<std::complex<double>> result(static_cast<std::size_t>(n));
    // FFTW leaves both directions unscaled, so a forward and inverse pair would come back n times
    // too large without this.
    const double scale = inverse ? 1.0 / n : 1.0;
    for (int i = 0; i < n; ++i) result[static_cast<std::size_t>(i)] = {out[i][0] * scale, out[i][1] * scale};
    return result;
}

void Fourier(Worksheet& sheet, const std::string& input, const std::string& output, bool inverse, bool labels) {
    const Line in = LineOf(input, labels);
    const Line out = LineOf(output, labels);
    if (in.length != out.length) throw SheetError("The input and output ranges differ in length");
    if (!PowerOfTwo(in.length) || in.length > kMaxLength)
        throw SheetError("The input range must hold a power of two from 2 to 4096 cells");
    std::vector<double> values(static_cast<std::size_t>(in.length), 0.0);
    for (int i = 0; i < in.length; ++i) {
        const int r = in.byRow ? in.r.row1 : in.r.row1 + i;
        const int c = in.byRow ? in.r.col1 + i : in.r.col1;
        // Number gives nullopt for an empty cell too, so emptiness is tested first; the value
        // stays 0.
        if (sheet.Cell(r, c).IsEmpty()) continue;
        const auto v = sheet.Number(r, c);
        if (!v) throw SheetError("The input range holds a cell that is not a number: " + RangeText(Range{r, c, r, c}));
        values[static_cast<std::size_t>(i)] = *v;
    }
    const auto result = Transform(values, inverse);
    // The input was read in full above, so the output may overlap it.
    for (int i = 0; i < out.length; ++i) {
        const int r = out.byRow ? out.r.row1 : out.r.row1 + i;
        const int c = out.byRow ? out.r.col1 + i : out.r.col1;
        const auto& z = result[static_cast<std::size_t>(i)];
        sheet.SetCell(r, c, Variant(ComplexText(z.real(), z.imag())));
    }
}

}  // namespace sheets
