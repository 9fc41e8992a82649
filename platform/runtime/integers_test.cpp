/*
 * Checks the rounding into whole-number fields at its two delicate points: halves, which go to the
 * even neighbour, and range edges, where the rounded value decides and not the argument. Calls
 * that must fail run inside expectOverflow; the others compare the stored result directly.
 */
#include "platform/runtime/integers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "platform/runtime/error.h"

namespace {

// An exception of another type is not caught here and fails the test through the framework.
void expectOverflow(const std::function<void()>& f) {
    try {
        f();
        ADD_FAILURE() << "no error";
    } catch (const rt::RuntimeError& e) {
        EXPECT_EQ(e.number(), 6);
        EXPECT_STREQ(e.what(), "Overflow");
    }
}

TEST(Integers, CIntRoundsHalvesToEven) {
    // -32768.5 lies below the range, yet its even neighbour is -32768, so it is accepted.
    struct {
        double v;
        int16_t r;
    } cases[] = {{2.5, 2},        {3.5, 4},         {-2.5, -2},       {-3.5, -4},
                 {0.5, 0},        {1.5, 2},         {-0.5, 0},        {2.4999, 2},
                 {2.5001, 3},     {32767.4, 32767}, {-32768.5, -32768}, {32766.5, 32766},
                 {-32767.5, -32768}, {0, 0}};
    for (auto c : cases) {
        SCOPED_TRACE(c.v);
        EXPECT_EQ(rt::CInt(c.v), c.r);
    }
}

TEST(Integers, CIntOverflow) {
    // 32767.5 ties towards the even 32768, one past the top, and -32768.6 becomes -32769.
    for (double v : {32767.5, -32768.6, 32768.0, 1e10, -1e10, std::nan(""), HUGE_VAL})
        expectOverflow([v] { rt::CInt(v); });
}

TEST(Integers, CLng) {
    EXPECT_EQ(rt::CLng(2.5), 2);
    EXPECT_EQ(rt::CLng(-3.5), -4);
    EXPECT_EQ(rt::CLng(2147483647.4), 2147483647);
    EXPECT_EQ(rt::CLng(-2147483648.5), INT32_MIN);
    EXPECT_EQ(rt::CLng(65536), 65536);
    expectOverflow([] { rt::CLng(2147483647.5); });
    expectOverflow([] { rt::CLng(-2147483649.0); });
}

TEST(Integers, CByte) {
    EXPECT_EQ(rt::CByte(254.5), 254);
    // This rounds to a negative zero, which still passes the test against 0.
    EXPECT_EQ(rt::CByte(-0.5), 0);
    EXPECT_EQ(rt::CByte(255.4), 255);
    expectOverflow([] { rt::CByte(255.5); });
    expectOverflow([] { rt::CByte(-0.6); });
}

TEST(Integers, CurrencyUnits) {
    EXPECT_EQ(rt::CurrencyUnits(1.23456), 12346);
    EXPECT_EQ(rt::CurrencyUnits(-1.23456), -12346);
    EXPECT_EQ(rt::CurrencyUnits(2.5), 25000);
    // Scaling gives 1e20, beyond 2^63 (about 9.22e18).
    expectOverflow([] { rt::CurrencyUnits(1e16); });
}

TEST(Integers, RoundHalfEven) {
    EXPECT_EQ(rt::RoundHalfEven(4.5), 4);
    EXPECT_EQ(rt::RoundHalfEven(5.5), 6);
    EXPECT_EQ(rt::RoundHalfEven(-5.5), -6);
    EXPECT_EQ(rt::RoundHalfEven(1e300), 1e300);
}

}  // namespace
