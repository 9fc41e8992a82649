/*
 * Solves two least-squares problems by direct elimination, without row exchanges or iteration.
 * Both entry points check the point count first, build sums over points 1 to n, eliminate, and
 * return a failure status at the first zero divisor they test. The polynomial fit works on a
 * matrix for the order asked; the quartz fit solves a fixed quadratic in 1/t by hand and converts
 * its coefficients to A, B and T0. No state is kept between calls.
 */
#include "trelwin/fits/fits.h"

#include <array>
#include <cmath>

namespace trelwin::fits {

namespace {

constexpr int kMatrixSize = kMaxFitOrder + 2;  // rows and columns 0 to 50

bool Finite(double v) { return std::isfinite(v); }

double Power(double x, int k) {
    double r = 1.0;
    for (int i = 0; i < k; ++i) r *= x;
    return r;
}

// Element 0 is unused, so n points need n + 1 elements: n = 3 needs a size of at least 4.
bool HavePoints(const std::vector<double>& a, int16_t n) { return n >= 1 && a.size() > static_cast<std::size_t>(n); }

}  // namespace

std::string FitStatusText(FitStatus status) {
    switch (status) {
    case FitStatus::Ok: return "";
    case FitStatus::ZeroPivot: return "Division by zero";
    case FitStatus::Overflow: return "Overflow";
    case FitStatus::Singular: return "Division by zero";
    case FitStatus::NegativeRoot: return "Invalid procedure call or argument";
    case FitStatus::BadArguments: return "Subscript out of range";
    }
    return "";
}

FitStatus LeastSquaresFit(const std::vector<double>& x, const std::vector<double>& y, std::vector<double>& coef,
                          int16_t n, int16_t m) {
    // The order limit keeps the right-hand column m + 1 inside the matrix: for m = 49 it is column
    // 50, the last.
    if (m < 0 || m > kMaxFitOrder || !HavePoints(x, n) || !HavePoints(y, n)) return FitStatus::BadArguments;
    std::vector<std::array<double, kMatrixSize>> M(kMatrixSize);
    for (int i = 0; i <= m; ++i)
        for (int j = 0; j <= m + 1; ++j) M[i][j] = 0;
    for (int i = 0; i <= m; ++i) {
        for (int k = 1; k <= n; ++k) M[i][m + 1] += Power(x[k], i) * y[k];
        for (int j = 0; j <= m; ++j)
            for (int k = 1; k <= n; ++k) M[i][j] += Power(x[k], i + j);
    }
    for (int i = 0; i <= m; ++i) {
        const double q = M[i][i];
        if (q == 0) return FitStatus::ZeroPivot;
        for (int j = m + 1; j >= 0; --j) M[i][j] /= q;
        M[i][i] = 1;
        if (i == m) break;
        // Columns run from right to left because M[r][i] is the multiplier for the whole row and
        // turns 0 at j = i; in the other direction the columns beyond i would stay unreduced.
        for (int r = i + 1; r <= m; ++r)
            for (int j = m + 1; j >= 0; --j) M[r][j] -= M[i][j] * M[r][i];
    }
    for (int i = m; i >= 1; --i)
        for (int r = i - 1; r >= 0; --r) M[r][m + 1] -= M[i][m + 1] * M[r][i];
    coef.assign(static_cast<std::size_t>(m) + 1, 0.0);
    for (int k = 0; k <= m; ++k) {
        if (!Finite(M[k][m + 1])) return FitStatus::Overflow;
        coef[static_cast<std::size_t>(k)] = M[k][m + 1];
    }
    return FitStatus::Ok;
}

// With u = 1/t the model is c0 + c1 u + c2 u^2, where c0 = A - B, c1 = T0 (2B - A) and c2 = -B
// T0^2.
FitStatus FitQuartzABT0(const std::vector<double>& p, const std::vector<double>& t, int16_t n, double& A, double& B,
                        double& T0) {
    if (!HavePoints(p, n) || !HavePoints(t, n)) return FitStatus::BadArguments;
    double S1 = 0, S2 = 0, S3 = 0, S4 = 0, Sp = 0, Spu = 0, Sp2 = 0;
    for (int k = 1; k <= n; ++k) {
        if (t[k] == 0) return FitStatus::Singular;
        const double u = 1.0 / t[k];
        S1 += u;
        S2 += u * u;
        S3 += u * u * u;
        S4 += u * u * u * u;
        Sp += p[k];
        Spu += p[k] * u;
        Sp2 += p[k] * u * u;
    }
    int kmin = 1, kmax = 1;
    for (int k = 2; k <= n; ++k) {
        if (p[k] < p[kmin]) kmin = k;
        if (p[k] > p[kmax]) kmax = k;
    }
    const double dt = t[kmax] - t[kmin];
    if (dt == 0) return FitStatus::Singular;
    const double s = (p[kmax] - p[kmin]) / dt;
    if (s == 0) return FitStatus::Singular;
    const double tz = -(p[kmin] - s * t[kmin]) / s;

    const double N = n;
    const double den = N * S2 - S1 * S1;
    if (den == 0) return FitStatus::Singular;
    const double g = (N * Spu - Sp * S1) / den;
    const double d = (N * S3 - S2 * S1) / den;
    const double h = S2 * S1 / N;
    const double den2 = (S4 - S2 * S2 / N) - (S3 - h) * d;
    if (den2 == 0) return FitStatus::Singular;
    const double c2 = ((Sp2 - Sp * S2 / N) - (S3 - h) * g) / den2;
    const double c1 = g - c2 * d;
    const double c0 = ((Sp - g * S1) - (S2 - d * S1) * c2) / N;

    // The model gives p = 0 at t = T0, so T0 is a root of c0 T0^2 + c1 T0 + c2 = 0.
    const double disc = c1 * c1 - 4 * c2 * c0;
    if (disc < 0) return FitStatus::NegativeRoot;
    if (c0 == 0) return FitStatus::Singular;
    const double r = std::sqrt(disc);
    const double first = (-c1 - r) / (2 * c0);
    const double second = (-c1 + r) / (2 * c0);
    // tz is where the line through the lowest and highest p crosses zero, and the root nearer to
    // it is taken. For A = 10000, B = 50, T0 = 30 the roots are about -0.15 and 30.
    T0 = std::fabs(second - tz) < std::fabs(first - tz) ? second : first;
    if (T0 == 0) return FitStatus::Singular;
    B = -c2 / (T0 * T0);
    A = B + c0;
    if (!Finite(A) || !Finite(B) || !Finite(T0)) return FitStatus::Overflow;
    return FitStatus::Ok;
}

}  // namespace trelwin::fits
