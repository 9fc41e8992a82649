/*
 * Feeds ReduceUnit small runs whose results can be worked out by hand, and compares coefficients,
 * statistics and failure texts. RunWith builds each run with its unit in slot 1 and leaves the old
 * coefficients at 0, so a test that needs them sets them afterwards. The last tests cover
 * report-line layout, order-number titles and the splitting of record lines.
 */
#include "trelwin/calunit/reduction.h"

#include "trelwin/calunit/calibration_report.h"
#include "trelwin/calunit/calunit_records.h"
#include "platform/ui/ui.h"

#include <gtest/gtest.h>

#include <cmath>

namespace trelwin::calunit {
namespace {

// A run whose current unit (slot 1) has these points (true pressure, mean).
ReductionRun RunWith(int16_t type, const std::vector<std::pair<double, double>>& points, double fullScale = 100,
                     int16_t code = 0) {
    ReductionRun run;
    ReductionUnit& u = run.units[1];
    u.type = type;
    u.fullScale = fullScale;
    u.transducerCode = code;
    u.mode = kModeDifferential;
    // The count is raised before it is used as an index, so the first point lands in slot 1. Every
    // point gets the same deviation of 0.001.
    for (const auto& [p, x] : points) run.points[static_cast<std::size_t>(++run.pointCount)] = {p, x, 0.001};
    return run;
}

TEST(Reduction, APerfectLinearFitLeavesTheCoefficientsAndNeedsNoAdjustment) {
    struct Case {
        int16_t type;
        std::array<double, 4> old;
        std::array<double, 2> expected;  // fresh[0], fresh[1]
    };
    // Readings equal to the true pressures give m = 1 and b = 0, so each formula must hand back
    // the old values. For DIGITAL that is 1.25 * 1 and -0.5 * 1 + 0.
    for (const Case& c : {Case{kTypeTempQuartz, {0, 1200, 0.4, 26}, {1200, 26}},
                          Case{kTypeTarvix, {0, 1200, 0.4, 26}, {1200, 26}},
                          Case{kTypeDigitalMensor, {0, 0, 1.25, -0.5}, {1.25, -0.5}}}) {
        SCOPED_TRACE(c.type);
        ReductionRun run = RunWith(c.type, {{0, 0}, {50, 50}, {100, 100}});
        run.oldCoefficients = c.old;
        const UnitReduction r = ReduceUnit(run, run.units[1]);
        ASSERT_TRUE(r.reduced) << r.failure;
        EXPECT_NEAR(r.m, 1, 1e-12);
        EXPECT_NEAR(r.b, 0, 1e-12);
        EXPECT_NEAR(r.zero, 0, 1e-10);
        EXPECT_NEAR(r.span, 0, 1e-10);
        EXPECT_NEAR(r.fresh[0], c.expected[0], 1e-9);
        EXPECT_NEAR(r.fresh[1], c.expected[1], 1e-9);
    }
}

TEST(Reduction, RmsDividesByNAndTheStandardDeviationByNMinusOne) {
    // Errors of 1 and 3 psi.
    ReductionRun run = RunWith(kTypeHass, {{10, 11}, {20, 23}}, 50, kHassThirdOrder);
    const UnitReduction r = ReduceUnit(run, run.units[1]);
    ASSERT_TRUE(r.reduced) << r.failure;
    // The squares 1 and 9 add up to 10, and 10 / 2 = 5.
    EXPECT_DOUBLE_EQ(r.rms1, std::sqrt(5.0));
    // (10 - 4 * 4 / 2) / (2 - 1) = 2.
    EXPECT_DOUBLE_EQ(r.sd1, std::sqrt(2.0));
    EXPECT_DOUBLE_EQ(r.rms1Fs, std::sqrt(5.0) / 50 * 100);
    // The larger error is 3 on a full scale of 50, which is 6 %FS.
    EXPECT_DOUBLE_EQ(r.maxError, 6.0);
    // Third order: the zero offset and span error, no new coefficients.
    EXPECT_DOUBLE_EQ(r.a0, -r.b);
    EXPECT_DOUBLE_EQ(r.span, -r.spanError);
    // Only code 13 fills the new coefficients of a HASS unit.
    EXPECT_EQ(r.fresh[0], 0);
}

TEST(Reduction, TheEarliestOfEqualMaximaIsKeptWithItsSign) {
    // The errors are -1, 1 and 0 on a full scale of 100, so the first two tie in magnitude.
    ReductionRun run = RunWith(kTypeHass, {{10, 9}, {20, 21}, {30, 30}});
    const UnitReduction r = ReduceUnit(run, run.units[1]);
    ASSERT_TRUE(r.reduced);
    EXPECT_DOUBLE_EQ(r.maxError, -1.0);
}

TEST(Reduction, ArithmeticThatCannotBeDoneFailsTheUnit) {
    struct Case {
        const char* name;
        ReductionRun run;
        const char* failure;
    };
    // Each run breaks one condition. The "old C1 0" run fits well and fails only at the closing
    // check, because RunWith leaves the old coefficients at 0. The zero period is refused before
    // the fit, so no box has to be answered here.
    const Case cases[] = {
        {"one point", RunWith(kTypeTempQuartz, {{10, 10}}), "fewer than 2 data points"},
        {"full scale 0", RunWith(kTypeTempQuartz, {{10, 10}, {20, 20}}, 0), "a full scale of 0"},
        {"slope 0", RunWith(kTypeTempQuartz, {{10, 5}, {20, 5}}), "a slope of 0"},
        {"old C1 0", RunWith(kTypeTempQuartz, {{10, 10}, {20, 20.5}}), "a result that is not a finite number"},
        {"period 0", RunWith(kTypeQuartz, {{10, 0}, {20, 30}}), "a period of 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const UnitReduction r = ReduceUnit(c.run, c.run.units[1]);
        EXPECT_FALSE(r.reduced);
        EXPECT_EQ(r.failure, c.failure);
    }
    // A quartz fit that cannot be done is also told in a box of its own.
    {
        ui::ScriptedBackend boxes;
        ui::ScopedBackend scope(boxes);
        // One answer is queued for the single box that Fit shows when the quartz fit fails.
        boxes.answer(ui::Answer::OK);
        // Three equal periods at different pressures leave the fit nothing to divide by.
        const ReductionRun run = RunWith(kTypeQuartz, {{10, 31}, {20, 31}, {30, 31}});
        const UnitReduction r = ReduceUnit(run, run.units[1]);
        EXPECT_FALSE(r.reduced);
        EXPECT_EQ(r.failure, "the fit failed (Division by zero)");
        ASSERT_EQ(boxes.shown().size(), 1u);
        EXPECT_EQ(boxes.shown()[0].prompt, "Error: Division by zero");
    }
    // A unit of no known type is neither reduced nor failed.
    ReductionRun none = RunWith(kTypeNone, {{10, 10}, {20, 20}});
    const UnitReduction r = ReduceUnit(none, none.units[1]);
    EXPECT_FALSE(r.reduced);
    EXPECT_TRUE(r.failure.empty());
}

TEST(Reduction, ATarvixUnitWithoutOldCoefficientsIsStillReduced) {
    // The line has m = 1 and b = 0.1, so the zero is -0.1 %FS. With the old C1 at 0 the
    // coefficient formula is skipped, and the new values stay at a finite 0.
    ReductionRun run = RunWith(kTypeTarvix, {{10, 10.1}, {20, 20.1}});
    const UnitReduction r = ReduceUnit(run, run.units[1]);
    ASSERT_TRUE(r.reduced) << r.failure;
    EXPECT_EQ(r.fresh[0], 0);
    EXPECT_EQ(r.fresh[1], 0);
    EXPECT_NEAR(r.zero, -0.1, 1e-9);
}

TEST(ReportLine, ZonesStartEveryFourteenCharacters) {
    // The number brings a blank on each side. Zone then fills up to column 42, the next multiple
    // of 14.
    EXPECT_EQ(ReportLine().Text("   Humidity:                 ").Number(45.0).Zone().Text(" percent").str(),
              "   Humidity:                  45" + std::string(10, ' ') + " percent");
    // Text that ends exactly on a zone boundary still moves on by a whole zone.
    EXPECT_EQ(ReportLine().Text(std::string(28, 'x')).Zone().Text("y").str(), std::string(28, 'x') + std::string(14, ' ') + "y");
    EXPECT_EQ(ReportLine().Text("Coeff  ").Number(int16_t{6}).str(), "Coeff   6 ");
}

TEST(ReportTitles, IncOrdersAfterBlanksInAnyCase) {
    EXPECT_TRUE(IsIncOrder(" inc-4411"));
    EXPECT_TRUE(IsIncOrder("INC"));
    // INC has to be the first thing after any blanks, not just somewhere in the text.
    EXPECT_FALSE(IsIncOrder("XINC"));
}

TEST(CalunitRecords, ListInputFields) {
    // Blanks before a field are dropped, but those between an unquoted field and its comma stay. A
    // comma inside quotes does not split.
    EXPECT_EQ(LineFields("PCUDAT=  111 , \"a, b\" ,c"), (std::vector<std::string>{"PCUDAT=  111 ", "a, b", "c"}));
    EXPECT_EQ(LineFields(""), (std::vector<std::string>{""}));
    EXPECT_EQ(SetupPathForCrs("/d/", 111), "/d/SETUP111.DAT");
    // The sign does not reach the file name.
    EXPECT_EQ(SetupPathForCrs("/d/", -99), "/d/SETUP99.DAT");
    EXPECT_EQ(WholeOf("111.6"), 112);
    // The fraction above is rounded, while a number too large to hold gives 0.
    EXPECT_EQ(WholeOf("1E300"), 0);
}

}  // namespace
}  // namespace trelwin::calunit
