// The calibration fit and the two reductions.
#include "trelwin/calibration/cal_fit.h"

#include "platform/ui/ui.h"
#include "trelwin/link/link_settings.h"
#include "trelwin/link/scan_mirror.h"

#include <gtest/gtest.h>

#include <cmath>

namespace trelwin {
namespace {

using Points = std::array<float, kCalPoints + 1>;

// Builds a point array the way the fit reads it: the values go in from element 1, and element 0
// and the unused rest stay 0.
Points Of(std::initializer_list<float> v) {
    Points p{};
    std::size_t i = 1;
    for (float x : v) p[i++] = x;
    return p;
}

// c0 and c1 are compared only where the expected status is Ok.
struct FitCase {
    const char* what;
    Points x, y;
    int16_t n;
    fits::FitStatus status;
    float c0, c1;
};

TEST(CalFit, StraightLineFits) {
    const FitCase cases[] = {
        {"two points on a line", Of({1, 3}), Of({2.5f, 6.5f}), 2, fits::FitStatus::Ok, 0.5f, 2.0f},
        {"exact line of five points", Of({0, 1, 2, 3, 4}), Of({-1, 2, 5, 8, 11}), 5, fits::FitStatus::Ok, -1, 3},
        // y = 0, 1, 1, 3 at x = 0..3: slope 0.9, offset 0.05 by least squares.
        {"least squares", Of({0, 1, 2, 3}), Of({0, 1, 1, 3}), 4, fits::FitStatus::Ok, -0.1f, 0.9f},
        {"all x equal", Of({2, 2, 2}), Of({1, 2, 3}), 3, fits::FitStatus::ZeroPivot, 0, 0},
        {"one point", Of({2}), Of({1}), 1, fits::FitStatus::ZeroPivot, 0, 0},
        {"no point", Of({}), Of({}), 0, fits::FitStatus::BadArguments, 0, 0},
    };
    for (const auto& c : cases) {
        Points out{};
        EXPECT_EQ(FitPolynomial(c.x, c.y, out, c.n, 1), c.status) << c.what;
        if (c.status != fits::FitStatus::Ok) continue;
        EXPECT_NEAR(out[0], c.c0, 1e-5) << c.what;
        EXPECT_NEAR(out[1], c.c1, 1e-5) << c.what;
    }
}

// A run of three points on the global tables, whose ports read 0.02 + 1.01 x true and have the old
// coefficients 0.01 and 1.0. Some tests call SetUp again to start a second case, so it resets the
// tables itself instead of relying on TearDown.
class Reduction : public ::testing::Test {
protected:
    void SetUp() override {
        Calibration.reset();
        ScanMirror.reset();
        ClearPIT();
        // Positions 1 to 4: scanner 1 in range 1; 5 and 6: scanner 2 in range 3.
        Parse_SD1_Command("SD1 111 (1 4 1) (2 2 3)");
        rec.LogicalRange = 1;
        rec.NumPoints = 3;
        rec.FullScale = 15;
        const double truth[] = {0, 5, 15};
        for (int pt = 1; pt <= 3; ++pt) {
            rec.TruePx[pt] = truth[pt - 1];
            for (int p = 1; p <= 6; ++p)  // indicated = 0.02 + 1.01 x true, in psi
                rec.IndicatedPx[pt][p] = static_cast<float>(0.02 + 1.01 * truth[pt - 1]);
        }
        for (int p = 1; p <= 6; ++p) {
            rec.OldCoef[0][p] = 0.01f;
            rec.OldCoef[1][p] = 1.0f;
        }
    }
    void TearDown() override {
        Calibration.reset();
        ScanMirror.reset();
    }
    // The indicated and true pressures in the unit of code u.
    void InUnit(int u) {
        // The old coefficients are not scaled, because the reduction expects them in psi. For Pa
        // the true 15 becomes 15 x 6894.757, about 103421.
        const float f = UnitFactorTable[u].factor;
        for (int pt = 1; pt <= 3; ++pt) {
            rec.TruePx[pt] *= f;
            for (int p = 1; p <= 6; ++p) rec.IndicatedPx[pt][p] *= f;
        }
        rec.FullScale *= f;
        Calibration.CalUnitCode = static_cast<int16_t>(u);
    }
    CalRecord rec;
    // Declared before the scope that is built from it, so it is also destroyed after that scope.
    ui::ScriptedBackend dialogs_;
    ui::ScopedBackend scoped_{dialogs_};
};

// The fit gives c1 = 1 / 1.01 = 0.9901 and c0 = -0.0198. Folded into 0.01 and 1.0, that is a zero
// of 0.0099 - 0.0198 = -0.0099 and a span of 0.9901, the same for both units because the factor is
// divided out before the fit.
TEST_F(Reduction, PsiAndPaGiveTheSameCoefficientsInPsi) {
    for (int u : {1, 3}) {
        SetUp();
        InUnit(u);
        EXPECT_EQ(ComputeNewCoefficients(rec), 4) << u;
        EXPECT_FLOAT_EQ(Calibration.czconversionfactor, UnitFactorTable[u].factor);
        EXPECT_NEAR(rec.FullScale, 15, 1e-4) << u;
        for (int p = 1; p <= 4; ++p) {
            // The correction folded into the old coefficients: zero + span x r reads true.
            const double c1 = 1 / 1.01, c0 = -0.02 / 1.01;
            EXPECT_NEAR(Calibration.NewZero[p], c1 * 0.01 + c0, 2e-6) << u;
            EXPECT_NEAR(Calibration.NewSpan[p], c1, 2e-6) << u;
            EXPECT_TRUE(rec.Fitted[p]);
        }
        // The other range's positions are left alone.
        EXPECT_EQ(Calibration.NewSpan[5], 0);
        EXPECT_FALSE(Calibration.NewCoefValid[5]);
    }
}

// Equal indicated and true pressures fit as c0 = 0 and c1 = 1, which must leave 0.01 and 1.0 as
// they were.
TEST_F(Reduction, APerfectPortKeepsItsCoefficients) {
    for (int pt = 1; pt <= 3; ++pt)
        for (int p = 1; p <= 4; ++p) rec.IndicatedPx[pt][p] = static_cast<float>(rec.TruePx[pt]);
    Calibration.CalUnitCode = 1;
    ComputeNewCoefficients(rec);
    EXPECT_NEAR(Calibration.NewZero[2], 0.01f, 1e-7);
    EXPECT_NEAR(Calibration.NewSpan[2], 1.0f, 1e-7);
}

TEST_F(Reduction, ASingularPortIsReportedAndKeepsItsEarlierValues) {
    Calibration.CalUnitCode = 1;
    // No fit of this data gives 7 or 8, so finding them again shows that the failed port was not
    // written.
    Calibration.NewZero[2] = 7;
    Calibration.NewSpan[2] = 8;
    for (int pt = 1; pt <= 3; ++pt) rec.IndicatedPx[pt][2] = 4.0f;  // a port that never moves
    std::vector<std::string> notes;
    EXPECT_EQ(ComputeNewCoefficients(rec, &notes), 3);
    EXPECT_EQ(Calibration.NewZero[2], 7);
    EXPECT_EQ(Calibration.NewSpan[2], 8);
    EXPECT_FALSE(Calibration.NewCoefValid[2]);
    EXPECT_FALSE(rec.Fitted[2]);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0], " Port 102 cannot be fitted (Division by zero): its coefficients are kept.");
    for (int p : {1, 3, 4}) EXPECT_FALSE(std::isnan(Calibration.NewZero[p]));
}

// Tries the codes on either side of the accepted 1 to 12. The answer is queued beforehand because
// the question comes up inside the reduction.
TEST_F(Reduction, UnitCodeUserAsksAndIgnoreGoesOnWithOne) {
    Calibration.CalUnitCode = 0;
    dialogs_.answer(ui::Answer::Ignore);
    EXPECT_EQ(ComputeNewCoefficients(rec), 4);
    ASSERT_EQ(dialogs_.shown().size(), 1u);
    EXPECT_EQ(dialogs_.shown()[0].prompt, "czconversionfactor =  1");
    EXPECT_EQ(dialogs_.shown()[0].buttons, ui::Buttons::AbortRetryIgnore);
    EXPECT_FLOAT_EQ(Calibration.czconversionfactor, 1.0f);

    SetUp();
    Calibration.CalUnitCode = 13;
    dialogs_.answer(ui::Answer::Abort);
    // The exception comes before the first position is looked at, so the flag cleared by SetUp is
    // still clear.
    EXPECT_THROW(ComputeNewCoefficients(rec), FunctionAborted);
    EXPECT_FALSE(Calibration.NewCoefValid[1]);
}

// Ports 1 and 3 read 1 % high, 2 and 4 read 3 % high, so the mean is 1.02 x true: 15.3 at the
// point of 15. The slope is 1 / 1.02 and the new sensitivity 1.5 / 1.02, about 1.4706.
TEST_F(Reduction, SensitivitiesFromTheMeanOfEachScannersPorts) {
    ScanMirror.ScannerTable[1] = 4;
    ScanMirror.ScannerTable[2] = 2;
    Calibration.ScannerHeaders[1].Valid = true;
    Calibration.OldSens[1] = 1.5f;
    // The reduction leaves NewSens alone for a scanner it cannot fit, and reset leaves 0 there, so
    // the 1.0 expected below has to be put in here.
    Calibration.NewSens.fill(1.0f);
    for (int pt = 1; pt <= 3; ++pt)  // scanner 1 reads 2 % high on average
        for (int p = 1; p <= 4; ++p)
            rec.IndicatedPx[pt][p] = static_cast<float>(rec.TruePx[pt] * (p % 2 ? 1.01 : 1.03));
    std::vector<std::string> notes;
    EXPECT_EQ(ComputeNewSensitivities(rec, &notes), 1);
    EXPECT_NEAR(Calibration.NewSens[1], 1.5 / 1.02, 1e-6);
    EXPECT_TRUE(Calibration.NewSensValid[1]);
    EXPECT_NEAR(rec.ScannerAvgPx[3][1], 15.3, 1e-5);
    // Scanner 2's ports are in range 3: it has no data and keeps 1.0; scanner 3 is absent.
    EXPECT_EQ(Calibration.NewSens[2], 1.0f);
    EXPECT_FALSE(Calibration.NewSensValid[2]);
    EXPECT_EQ(Calibration.NewSens[3], 1.0f);
    // An absent scanner is skipped without a note, so there is only one. Missing data is named
    // before the header is looked at.
    EXPECT_EQ(notes, std::vector<std::string>{" Scanner 2 cannot be calibrated: it has no data position in the logical range."});
}

}  // namespace
}  // namespace trelwin
