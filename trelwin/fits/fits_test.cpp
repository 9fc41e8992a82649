/*
 * Checks both fits on data with known answers and on input that must end in a failure status. The
 * success cases generate or list exact points and compare coefficients within a tolerance; the
 * failure cases look at the status only, since the outputs then mean nothing.
 */
#include "trelwin/fits/fits.h"

#include <gtest/gtest.h>

#include <cmath>

namespace trelwin::fits {
namespace {

TEST(LeastSquaresFit, FitsPolynomials) {
    std::vector<double> coef;
    // The sums give rows 3 6 | 15 and 6 14 | 34; elimination leaves 2 | 4 in the second, so the
    // slope is 2 and the constant 5 - 2 * 2 = 1.
    ASSERT_EQ(LeastSquaresFit({0, 1, 2, 3}, {0, 3, 5, 7}, coef, 3, 1), FitStatus::Ok);
    ASSERT_EQ(coef.size(), 2u);
    EXPECT_NEAR(coef[0], 1, 1e-12);
    EXPECT_NEAR(coef[1], 2, 1e-12);

    // Order 0 reduces to the mean of y, 18 / 3, and shrinks coef from the two values of the fit
    // before.
    ASSERT_EQ(LeastSquaresFit({0, 1, 2, 3}, {0, 3, 5, 10}, coef, 3, 0), FitStatus::Ok);
    EXPECT_NEAR(coef[0], 6, 1e-12);

    // A point at x = 0 (0 to the power 0 is 1): y = 2 - x + 0.5 x^2.
    std::vector<double> x = {0, 0, 1, 2, 3, 4}, y = {0};
    for (std::size_t k = 1; k < x.size(); ++k) y.push_back(2 - x[k] + 0.5 * x[k] * x[k]);
    ASSERT_EQ(LeastSquaresFit(x, y, coef, 5, 2), FitStatus::Ok);
    EXPECT_NEAR(coef[0], 2, 1e-9);
    EXPECT_NEAR(coef[1], -1, 1e-9);
    EXPECT_NEAR(coef[2], 0.5, 1e-9);
}

TEST(LeastSquaresFit, ASingularSystemIsAnErrorNotCoefficients) {
    std::vector<double> coef;
    // One distinct x cannot carry a line: the second pivot is 0.
    EXPECT_EQ(LeastSquaresFit({0, 2, 2, 2}, {0, 1, 2, 3}, coef, 3, 1), FitStatus::ZeroPivot);
    EXPECT_EQ(LeastSquaresFit({0, 1}, {0, 1}, coef, 1, 50), FitStatus::BadArguments);
    EXPECT_EQ(LeastSquaresFit({0, 1}, {0, 1}, coef, 3, 1), FitStatus::BadArguments);
}

TEST(FitQuartzABT0, RecoversTheModelsCoefficients) {
    const double A = 10000, B = 50, T0 = 30;
    std::vector<double> p = {0}, t = {0};
    for (double period : {30.5, 31.0, 32.0, 33.5, 35.0, 37.0}) {
        const double r = 1 - T0 / period;
        t.push_back(period);
        p.push_back(A * r - B * r * r);
    }
    double a = 0, b = 0, t0 = 0;
    ASSERT_EQ(FitQuartzABT0(p, t, 6, a, b, t0), FitStatus::Ok);
    // B's term is at most about 1.8 in a p of about 1890, so B is the least sharply determined and
    // has the widest tolerance.
    EXPECT_NEAR(a, A, 1e-6 * A);
    EXPECT_NEAR(b, B, 1e-4 * B);
    EXPECT_NEAR(t0, T0, 1e-9 * T0);
}

TEST(FitQuartzABT0, ASingularFitIsAnErrorNotCoefficients) {
    double a = 0, b = 0, t0 = 0;
    // All periods equal: no straight line through the extremes.
    EXPECT_EQ(FitQuartzABT0({0, 1, 2, 3}, {0, 31, 31, 31}, 3, a, b, t0), FitStatus::Singular);
    // A period of 0 is turned down before 1/t is formed.
    EXPECT_EQ(FitQuartzABT0({0, 1, 2}, {0, 0, 31}, 2, a, b, t0), FitStatus::Singular);
    EXPECT_EQ(FitStatusText(FitStatus::Singular), "Division by zero");
}

}  // namespace
}  // namespace trelwin::fits
