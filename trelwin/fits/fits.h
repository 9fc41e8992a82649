#pragma once
// The fits the calibration-unit reduction and the scanner calibration share:
// a polynomial least-squares fit through the normal equations, and the
// quartz transducer's A, B, T0 fit, which ends in a quadratic for T0. Points
// count from 1 (element 0 is not used). Pure numerics: a failure is a status,
// and the caller decides what the operator sees.
#include <cstdint>
#include <string>
#include <vector>

namespace trelwin::fits {

inline constexpr int kMaxFitOrder = 49;

// How a fit ended. Anything but Ok leaves the outputs without meaning: the
// caller must not store or report them as coefficients.
enum class FitStatus {
    Ok,
    ZeroPivot,      // the normal equations are singular (too few distinct x)
    Overflow,       // a sum or an elimination step left the finite range
    Singular,       // quartz fit: a zero divisor (all t equal, all p equal, ...)
    NegativeRoot,   // quartz fit: no real root
    BadArguments,   // order outside 0..49, fewer points than given, a period of 0
};

// Fits y = coef(0) + coef(1) x + ... + coef(m) x^m through points 1..n.
// coef receives m + 1 values (it is resized).
FitStatus LeastSquaresFit(const std::vector<double>& x, const std::vector<double>& y, std::vector<double>& coef,
                          int16_t n, int16_t m);

// Fits p = A (1 - T0/t) - B (1 - T0/t)^2 through points 1..n.
FitStatus FitQuartzABT0(const std::vector<double>& p, const std::vector<double>& t, int16_t n, double& A, double& B,
                        double& T0);

// The description of a status, as the error texts of the callers show it.
std::string FitStatusText(FitStatus status);

}  // namespace trelwin::fits
