/*
 * Pins down the text of numbers through a table that runs each value through the three
 * conversions, so that the blank for the sign and the zero before the point are checked side by
 * side. Separate tests cover what the table cannot: which overload an argument type selects, the
 * overflow of a Single, and values that are not finite.
 */
#include "platform/runtime/numtext.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "platform/runtime/error.h"

namespace {

// One input with its expected text from NumText, PlainText and GeneralText, in that order.
struct Case {
    double v;
    rt::Precision p;
    const char* num;
    const char* plain;
    const char* general;
};

constexpr auto S = rt::Precision::Single;
constexpr auto D = rt::Precision::Double;

// The same number can appear under both precisions: 12345678 needs eight digits, so a Single
// rounds it to 1.234568E+07 while a Double writes it in full. Values on either side of a switch of
// form, such as 0.0001 and 0.00001, guard the exponent limits.
const Case kCases[] = {
    {5, S, " 5", "5", "5"},
    {-5, S, "-5", "-5", "-5"},
    {0, S, " 0", "0", "0"},
    {-0.0, D, " 0", "0", "0"},
    {0.5, S, " .5", ".5", "0.5"},
    {-0.25, S, "-.25", "-.25", "-0.25"},
    {1.5, D, " 1.5", "1.5", "1.5"},
    {111, S, " 111", "111", "111"},
    {1234.5, D, " 1234.5", "1234.5", "1234.5"},
    {32, S, " 32", "32", "32"},
    // Single: seven significant digits, plain for exponents -4 to 6.
    {1234567, S, " 1234567", "1234567", "1234567"},
    {10000000, S, " 1E+07", "1E+07", "1E+07"},
    {12345678, S, " 1.234568E+07", "1.234568E+07", "1.234568E+07"},
    {123456789, S, " 1.234568E+08", "1.234568E+08", "1.234568E+08"},
    {0.0001, S, " .0001", ".0001", "0.0001"},
    {0.00001, S, " 1E-05", "1E-05", "1E-05"},
    {-0.00001, S, "-1E-05", "-1E-05", "-1E-05"},
    {0.1, S, " .1", ".1", "0.1"},
    {0.3, S, " .3", ".3", "0.3"},
    {3.14159265358979, S, " 3.141593", "3.141593", "3.141593"},
    {2.0 / 3.0, S, " .6666667", ".6666667", "0.6666667"},
    {1e38, S, " 1E+38", "1E+38", "1E+38"},
    // Double: fifteen significant digits, plain for exponents -4 to 14.
    {0.1, D, " .1", ".1", "0.1"},
    {1.0 / 3.0, D, " .333333333333333", ".333333333333333", "0.333333333333333"},
    {2.0 / 3.0, D, " .666666666666667", ".666666666666667", "0.666666666666667"},
    {123456789012345, D, " 123456789012345", "123456789012345", "123456789012345"},
    {1e15, D, " 1E+15", "1E+15", "1E+15"},
    {1e16, D, " 1E+16", "1E+16", "1E+16"},
    {0.000015, D, " 1.5E-05", "1.5E-05", "1.5E-05"},
    {1.5e-7, D, " 1.5E-07", "1.5E-07", "1.5E-07"},
    {-2.5e20, D, "-2.5E+20", "-2.5E+20", "-2.5E+20"},
    {1e100, D, " 1E+100", "1E+100", "1E+100"},
    {-1e-100, D, "-1E-100", "-1E-100", "-1E-100"},
    {12345678, D, " 12345678", "12345678", "12345678"},
    {0.0001234, D, " .0001234", ".0001234", "0.0001234"},
};

TEST(NumText, Table) {
    for (const Case& c : kCases) {
        // Names the failing row by its expected text, since the loop shares the same three checks.
        SCOPED_TRACE(c.num);
        EXPECT_EQ(rt::NumText(c.v, c.p), c.num);
        EXPECT_EQ(rt::PlainText(c.v, c.p), c.plain);
        EXPECT_EQ(rt::GeneralText(c.v, c.p), c.general);
    }
}

TEST(NumText, FloatArgumentIsSingle) {
    EXPECT_EQ(rt::NumText(0.1f), " .1");
    // The float nearest 2.675 is slightly below it; rounding to seven digits hides that.
    EXPECT_EQ(rt::PlainText(2.675f), "2.675");
    EXPECT_EQ(rt::GeneralText(0.5f), "0.5");
    // The same value widened to a Double shows its binary error.
    EXPECT_EQ(rt::NumText(static_cast<double>(0.1f)), " .100000001490116");
}

TEST(NumText, WholeNumbers) {
    // An int matches the integral template exactly, which beats a conversion to the double or
    // float overload.
    EXPECT_EQ(rt::NumText(111), " 111");
    EXPECT_EQ(rt::NumText(-1), "-1");
    EXPECT_EQ(rt::NumText(int16_t{-32768}), "-32768");
    // Widening to int64_t comes before the text is made, so a byte prints as a number and not as a
    // character.
    EXPECT_EQ(rt::NumText(uint8_t{200}), " 200");
    EXPECT_EQ(rt::NumText(int64_t{0}), " 0");
    EXPECT_EQ(rt::NumText(int32_t{2147483647}), " 2147483647");
    EXPECT_EQ(rt::PlainText(6), "6");
    EXPECT_EQ(rt::PlainText(-6L), "-6");
    EXPECT_EQ(rt::GeneralText(7), "7");
    // A unit command built from a word and a number has two blanks.
    EXPECT_EQ("LA4 " + rt::NumText(111), "LA4  111");
}

TEST(NumText, SingleOutOfRangeIsOverflow) {
    try {
        // 1e39 exceeds the largest float, about 3.4E+38; the Double call after the catch shows
        // that the limit belongs to the precision and not to the value.
        rt::NumText(1e39, rt::Precision::Single);
        FAIL() << "no error";
    } catch (const rt::RuntimeError& e) {
        EXPECT_EQ(e.number(), 6);
    }
    EXPECT_EQ(rt::NumText(1e39), " 1E+39");
}

TEST(NumText, NonFinite) {
    EXPECT_EQ(rt::NumText(1.0 / 0.0 * 1), " Inf");
    EXPECT_EQ(rt::NumText(-1.0 / 0.0 * 1), "-Inf");
    // The sign bit of such a NaN can differ between platforms, but NaN is recognised before the
    // sign is looked at.
    EXPECT_EQ(rt::PlainText(0.0 / 0.0 * 1), "NaN");
}

}  // namespace
