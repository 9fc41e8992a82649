/*
 * Checks the mask formatter with a table of masks, values and expected lines, and adds small
 * checks of the number text, type words and run defaults from reduction_run.h. The table covers
 * alignment, widening, rounding, exponents and masks without fields; too few values must raise the
 * subscript error.
 */
#include "trelwin/calunit/format_using.h"
#include "trelwin/calunit/reduction_run.h"

#include "platform/runtime/error.h"

#include <gtest/gtest.h>

namespace trelwin::calunit {
namespace {

struct Case {
    std::string mask;
    std::vector<double> values;
    std::string expected;
};

TEST(FormatUsing, FillsTheFieldsOfTheMask) {
    // The fields are 9, 7 and 9 characters wide, so 12.3456789 gets one leading blank while
    // -0.5000 and 1000.0000 fill theirs exactly.
    const std::string maximum = "Maximum:" + std::string(14, ' ') + "###.##### ##.####  ####.#### ";
    const Case cases[] = {
        {maximum, {12.3456789, -0.5, 1000},
         "Maximum:" + std::string(14, ' ') + " 12.34568" + " " + "-0.5000" + "  " + "1000.0000" + " "},
        // A value too long for its field widens it.
        {"[###.##]", {1234.5}, "[1234.50]"},
        {"##.######^^^^", {1234.5678}, " 1.234568e+03"},
        {"##.######^^^^", {0}, " 0.000000e+00"},
        {"##.######^^^^", {-0.000123456789}, "-1.234568e-04"},
        {"#.##^^^^^", {9.999e10}, "1.00e+011"},
        // Halves go away from zero from the 15-digit form.
        {"#.##", {2.675}, "2.68"},
        {"#.##", {-2.675}, "-2.68"},
        // A field without a point or exponent is the value's general text.
        {"<####>", {0.5}, "< 0.5>"},
        {"no fields here", {1, 2}, "no fields here"},
        {"x.^ ##.# end.", {2.25}, "x.^  2.3 end."},
        {"##.## and ##", {3.14159}, " 3.14 and ##"},
        {"  New A = ##.######^^^^  New B = ##.######^^^^", {1.5, -2e-7, 9},
         "  New A =  1.500000e+00  New B = -2.000000e-07"},
        {"plain #", {}, "plain #"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mask);
        // Two fields but one value: this row must throw, and its expected text is never compared.
        if (c.mask == "##.## and ##") {
            EXPECT_THROW(FormatUsing(c.mask, c.values), rt::RuntimeError);
            continue;
        }
        EXPECT_EQ(FormatUsing(c.mask, c.values), c.expected);
    }
}

TEST(FormatUsing, AFieldWithoutAValueIsASubscriptError) {
    try {
        FormatUsing("## ##", {1.0});
        FAIL() << "no error";
    } catch (const rt::RuntimeError& e) {
        EXPECT_EQ(e.number(), rt::err::SubscriptOutOfRange);
    }
}

TEST(NumberText, NumWritesTheSystemsNumberForm) {
    EXPECT_EQ(num(int16_t{111}), " 111");
    EXPECT_EQ(num(0.5), " .5");
    // Widening 14.7f to double first shows the float's error within 15 digits; passed as a float
    // it stays " 14.7". The leading blank takes the place of a minus sign.
    EXPECT_EQ(num(static_cast<double>(14.7f)), " 14.6999998092651");
    EXPECT_EQ(num(14.7f), " 14.7");
    EXPECT_EQ(num(-2), "-2");
    EXPECT_EQ(num(1.0), " 1");
    EXPECT_EQ(num(-5.0), "-5");
}

TEST(ReductionRun, TypeWordsAndHassCounts) {
    // Steps through the type codes as consecutive numbers, so each code in the range needs a word
    // that leads back to it.
    for (int16_t t = kTypeQuartz; t <= kTypeDigitalMensor; ++t) EXPECT_EQ(TypeOfWord(TypeWord(t)), t);
    EXPECT_EQ(TypeWord(kTypeHass), "HASS");
    // A word that names no type gives kTypeNone.
    EXPECT_EQ(TypeOfWord("WEIGHTS"), kTypeNone);
    EXPECT_EQ(HassParameterCount(kHassThirdOrder), 20);
    EXPECT_EQ(HassParameterCount(kHassFourthOrder), 28);
    ReductionRun run;
    EXPECT_EQ(run.conversionFactor, 1.0);
    EXPECT_EQ(run.pointCount, 0);
}

}  // namespace
}  // namespace trelwin::calunit
