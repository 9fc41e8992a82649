/*
 * Pins down what a Variant holds and how it converts, by comparing tables of inputs with expected
 * results. Most cases build a Variant, call one To...() conversion and compare the value. Failing
 * cases pass the call as a lambda to RaisedRuntimeError and compare the error number it gives
 * back. The numbers carry meaning: 6 is overflow, 13 a type mismatch, 91 a missing object and 94 a
 * Null. Arrays and dates are also checked at the edges of their ranges.
 */
#include "platform/automation/variant.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstdint>
#include <limits>
#include <string>

#include "platform/automation/object.h"
#include "platform/runtime/error.h"
#include "testing/raised_error.h"

namespace {

using automation::Array;
using automation::Currency;
using automation::Date;
using automation::Variant;
using automation::VarType;

using testing_support::RaisedRuntimeError;

// Each constructor must set its own type tag. The literal "text" guards the const char* overload:
// without it the pointer would convert to bool, a standard conversion that wins over building a
// string.
TEST(Variant, KindsOfConstruction) {
    struct Case {
        Variant v;
        VarType type;
    } cases[] = {
        {Variant(), VarType::Empty},
        {Variant::Null(), VarType::Null},
        {Variant(true), VarType::Boolean},
        {Variant(int16_t{5}), VarType::Integer},
        {Variant(5), VarType::Long},
        {Variant(1.5f), VarType::Single},
        {Variant(1.5), VarType::Double},
        {Variant(Currency::FromScaled(15000)), VarType::Currency},
        {Variant(Date{1.0}), VarType::Date},
        {Variant("text"), VarType::String},
        {Variant(std::string("text")), VarType::String},
        {Variant::Nothing(), VarType::Object},
        {Variant(Array{}), VarType::Array},
    };
    for (const auto& c : cases) EXPECT_EQ(c.v.Type(), c.type) << automation::VarTypeName(c.type);
    // Nothing keeps the Object type while holding no object, so ToObject answers nullptr here
    // instead of raising an error.
    EXPECT_TRUE(Variant::Nothing().IsNothing());
    EXPECT_EQ(Variant::Nothing().ToObject(), nullptr);
}

// A date's text leaves out a time of midnight, and leaves out the day when the whole part of the
// serial is 0. Serial 0.0 has neither part to show and comes out as the time 12:00:00 AM. Currency
// drops trailing zeros: 30000 scaled is 3.0000 and prints as 3.
TEST(Variant, ToStringAsTheClassicConversion) {
    struct Case {
        Variant v;
        std::string text;
    } cases[] = {
        {Variant(), ""},
        {Variant(true), "True"},
        {Variant(false), "False"},
        {Variant(int16_t{-32768}), "-32768"},
        {Variant(2147483647), "2147483647"},
        {Variant(5.0), "5"},
        {Variant(0.5), "0.5"},  // no leading blank, a zero before the point
        {Variant(-0.25), "-0.25"},
        {Variant(1e16), "1E+16"},
        {Variant(0.1f), "0.1"},  // a Single shows its 7 digits, not the double's
        {Variant(Currency::FromScaled(12345)), "1.2345"},
        {Variant(Currency::FromScaled(-5000)), "-0.5"},
        {Variant(Currency::FromScaled(30000)), "3"},
        {Variant(Date::FromParts(2026, 3, 7)), "3/7/2026"},
        {Variant(Date::FromParts(2026, 3, 7, 14, 5, 9)), "3/7/2026 2:05:09 PM"},
        {Variant(Date{0.5}), "12:00:00 PM"},
        {Variant(Date{0.0}), "12:00:00 AM"},
        {Variant("as is "), "as is "},
    };
    for (const auto& c : cases) EXPECT_EQ(c.v.ToString(), c.text);
}

// Hexadecimal text of up to 16 bits is read as a signed 16-bit number, so &HFFFF is 65535 - 65536
// = -1, while &H10000 needs more bits and stays 65536. The letter D marks an exponent just as E
// does.
TEST(Variant, NumbersFromText) {
    struct Case {
        const char* text;
        double value;
    } cases[] = {
        {"5", 5}, {" 12.5 ", 12.5}, {"-3", -3}, {"+.5", 0.5}, {"1e3", 1000}, {"2D2", 200},
        {"&H10", 16}, {"&HFFFF", -1}, {"&O17", 15}, {"&H10000", 65536},
    };
    for (const auto& c : cases) {
        // IsNumericText and the conversion must agree on every text, so both are asked about the
        // same one.
        EXPECT_TRUE(automation::IsNumericText(c.text)) << c.text;
        EXPECT_DOUBLE_EQ(Variant(c.text).ToDouble(), c.value) << c.text;
    }
    // Not numbers: a type mismatch, where Val would read the leading number.
    for (const char* bad : {"", " ", "abc", "12abc", "1 2", "1.2.3", "e5", "&H", "&HG", "--1", "1e"}) {
        EXPECT_FALSE(automation::IsNumericText(bad)) << bad;
        EXPECT_EQ(RaisedRuntimeError([&] { (void)Variant(bad).ToDouble(); }), 13) << bad;
        EXPECT_EQ(RaisedRuntimeError([&] { (void)Variant(bad).ToLong(); }), 13) << bad;
    }
}

TEST(Variant, WholeNumberFieldsRoundHalvesToEvenAndOverflow) {
    struct Case {
        Variant v;
        int32_t asLong;
    } cases[] = {
        {Variant(2.5), 2}, {Variant(3.5), 4}, {Variant(-2.5), -2}, {Variant("2.5"), 2},
        {Variant(true), -1}, {Variant(), 0}, {Variant(Currency::FromScaled(15000)), 2},
        {Variant(1.5f), 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.v.ToLong(), c.asLong);
        EXPECT_EQ(c.v.ToInteger(), c.asLong);
    }
    // The range has to be checked after rounding: 32767.5 rounds to the even 32768, one more than
    // an Integer holds.
    EXPECT_EQ(RaisedRuntimeError([] { (void)Variant(32767.5).ToInteger(); }), 6);
    EXPECT_EQ(RaisedRuntimeError([] { (void)Variant(40000).ToInteger(); }), 6);
    EXPECT_EQ(RaisedRuntimeError([] { (void)Variant(3e9).ToLong(); }), 6);
    EXPECT_EQ(RaisedRuntimeError([] { (void)Variant(1e300).ToSingle(); }), 6);
    EXPECT_EQ(RaisedRuntimeError([] { (void)Variant(1e300).ToCurrency(); }), 6);
    // Scaling comes before rounding: 1.23456 * 10000 is 12345.6, which rounds to 12346.
    EXPECT_EQ(Variant(1.23456).ToCurrency().scaled, 12346);
    EXPECT_EQ(Variant(0.00005).ToCurrency().scaled, 0);  // half to even
    EXPECT_EQ(Variant("7").ToCurrency().scaled, 70000);
}

// Text may be the words True or False in any case with blanks around them, or else a number. Any
// nonzero number is true, even the smallest Currency step of 0.0001, so a value must not be
// rounded to a whole number first.
TEST(Variant, Booleans) {
    struct Case {
        Variant v;
        bool value;
    } cases[] = {
        {Variant("True"), true}, {Variant(" false "), false}, {Variant("TRUE"), true}, {Variant("0"), false},
        {Variant("-1"), true}, {Variant(0.0), false}, {Variant(0.1), true}, {Variant(), false},
        {Variant(Currency::FromScaled(1)), true},
    };
    for (const auto& c : cases) EXPECT_EQ(c.v.ToBoolean(), c.value) << c.v.ToString();
    EXPECT_EQ(RaisedRuntimeError([] { (void)Variant("yes").ToBoolean(); }), 13);
    // True is -1 as a number, not 1.
    EXPECT_DOUBLE_EQ(Variant(true).ToDouble(), -1.0);
}

// The error tells the causes apart: 94 for a Null, 91 for an Object variant without an object, 13
// for a value of the wrong kind.
TEST(Variant, NullAndObjectsInConversions) {
    EXPECT_EQ(RaisedRuntimeError([] { (void)Variant::Null().ToString(); }), 94);
    EXPECT_EQ(RaisedRuntimeError([] { (void)Variant::Null().ToDouble(); }), 94);
    EXPECT_EQ(RaisedRuntimeError([] { (void)Variant::Nothing().ToString(); }), 91);
    EXPECT_EQ(RaisedRuntimeError([] { (void)Variant(5).ToObject(); }), 13);
    EXPECT_EQ(RaisedRuntimeError([] { (void)Variant(5).ToArray(); }), 13);
    EXPECT_EQ(RaisedRuntimeError([] { (void)Variant(Array{}).ToDouble(); }), 13);

    // An object converts through its default member; without one it cannot.
    struct Keyed : automation::Object {
        std::string ClassName() const override { return "Test.Keyed"; }
        const automation::MemberTable* Members() const override {
            // The table is static because Members returns a pointer to it, which must stay valid
            // after the call.
            static const automation::MemberTable t = automation::MemberTableOf<Keyed>()
                                                         .Get("Key", [](Keyed&) { return Variant("42"); })
                                                         .Default("Key")
                                                         .Table();
            return &t;
        }
    };
    struct Bare : automation::Object {
        std::string ClassName() const override { return "Test.Bare"; }
    };
    Variant keyed(std::make_shared<Keyed>());
    EXPECT_EQ(keyed.ToString(), "42");
    // The default member yields the text "42", which is then converted again by the text rules to
    // reach the number.
    EXPECT_EQ(keyed.ToLong(), 42);
    EXPECT_EQ(RaisedRuntimeError([] { (void)Variant(std::make_shared<Bare>()).ToString(); }), 13);
}

// Serials count days from 30 December 1899. Before that day the fraction still runs forward from
// midnight: -1.25 is day -1, 29 December, plus 0.25 of a day, so 6:00 AM.
TEST(Variant, Dates) {
    EXPECT_DOUBLE_EQ(Date::FromParts(1899, 12, 30).serial, 0.0);
    EXPECT_DOUBLE_EQ(Date::FromParts(1900, 1, 1).serial, 2.0);
    EXPECT_DOUBLE_EQ(Date::FromParts(2000, 1, 1, 6).serial, 36526.25);
    EXPECT_DOUBLE_EQ(Date::FromParts(1899, 12, 29, 6).serial, -1.25);
    EXPECT_EQ(Variant(Date{-1.25}).ToString(), "12/29/1899 6:00:00 AM");
    struct Case {
        const char* text;
        Date date;
    } cases[] = {
        {"3/7/2026", Date::FromParts(2026, 3, 7)},
        {"2026-03-07", Date::FromParts(2026, 3, 7)},
        {"03-07-2026 14:05", Date::FromParts(2026, 3, 7, 14, 5)},
        {"3/7/2026 2:05:09 PM", Date::FromParts(2026, 3, 7, 14, 5, 9)},
        {"12:00:00 AM", Date{0.0}},
        {"6:00", Date{0.25}},
        {"2.5", Date{2.5}},
    };
    // Slashed and dashed dates are read month first unless the year leads. A time alone gives just
    // the fraction, and a plain number such as 2.5 is taken as the serial itself.
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(Variant(c.text).ToDate().serial, c.date.serial) << c.text;
    // A day that the month does not have is a mismatch; it does not roll over into March.
    EXPECT_EQ(RaisedRuntimeError([] { (void)Variant("2/30/2026").ToDate(); }), 13);
    EXPECT_EQ(RaisedRuntimeError([] { (void)Variant("noon").ToDate(); }), 13);
    EXPECT_EQ(RaisedRuntimeError([] { (void)Variant(3e6).ToDate(); }), 6);
    // A Date holds only the calendar's range; a serial beyond it is an overflow
    // as soon as it becomes a value.
    for (double serial : {1e300, -1e300, 3e6, -7e5, std::numeric_limits<double>::infinity(),
                          std::numeric_limits<double>::quiet_NaN()}) {
        // NaN belongs in this list because every ordered comparison with it is false, so a check
        // that only asks for too low or too high would let it pass.
        EXPECT_EQ(RaisedRuntimeError([=] { (void)Variant(Date{serial}).ToString(); }), 6) << serial;
    }
    // The last day counts up to its end, so 2958465.5 is still inside the range although it
    // exceeds the serial of 31 December 9999.
    EXPECT_EQ(Variant(Date{2958465.5}).ToString(), "12/31/9999 12:00:00 PM");
    EXPECT_EQ(Variant(Date{-657434.0}).ToString(), "1/1/100");
    // A date round-trips through its text.
    Date d = Date::FromParts(1999, 12, 31, 23, 59, 59);
    EXPECT_DOUBLE_EQ(Variant(Variant(d).ToString()).ToDate().serial, d.serial);
}

// A Date is not numeric even though it is stored as a number, and a Null answers false rather than
// raising error 94.
TEST(Variant, IsNumeric) {
    EXPECT_TRUE(Variant().IsNumeric());
    EXPECT_TRUE(Variant(true).IsNumeric());
    EXPECT_TRUE(Variant(" 5 ").IsNumeric());
    EXPECT_FALSE(Variant("5x").IsNumeric());
    EXPECT_FALSE(Variant::Null().IsNumeric());
    EXPECT_FALSE(Variant(Date{1.0}).IsNumeric());
    EXPECT_FALSE(Variant::Nothing().IsNumeric());
}

// Kinds matter before values: Empty differs from 0 and the text "5" from the number 5, although
// each would convert to the other's value. Boolean counts as numeric, so False equals 0. Arrays
// with equal items still differ when their lower bounds do.
TEST(Variant, SameValue) {
    struct Case {
        Variant a, b;
        bool same;
    } cases[] = {
        {Variant(), Variant(), true},
        {Variant(), Variant(0), false},
        {Variant::Null(), Variant::Null(), true},
        {Variant(int16_t{16}), Variant(16), true},
        {Variant(16.0), Variant(16), true},
        {Variant(false), Variant(0), true},
        {Variant("5"), Variant(5), false},
        {Variant("a"), Variant("a"), true},
        {Variant("a"), Variant("A"), false},
        {Variant::Nothing(), Variant::Nothing(), true},
        {Variant(Array{VarType::Long, 1, {Variant(1), Variant(2)}}),
         Variant(Array{VarType::Long, 1, {Variant(1), Variant(2)}}), true},
        {Variant(Array{VarType::Long, 0, {Variant(1), Variant(2)}}),
         Variant(Array{VarType::Long, 1, {Variant(1), Variant(2)}}), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.a.SameValue(c.b), c.same) << automation::VarTypeName(c.a.Type());
        // The comparison must give the same answer with its sides swapped.
        EXPECT_EQ(c.b.SameValue(c.a), c.same);
    }
}

TEST(Variant, ArraysKeepBoundsAndCopiesAreIndependent) {
    Array a{VarType::Double, 1, {Variant(1.0), Variant(2.0), Variant(3.0)}};
    Variant v(a);
    // Copying a Variant copies a shared pointer to a const Array, so both refer to one array that
    // neither can alter through ToArray.
    Variant copy = v;
    EXPECT_EQ(copy.ToArray().lowerBound, 1);
    EXPECT_EQ(copy.ToArray().UpperBound(), 3);
    a.items[0] = Variant(9.0);  // the variant holds its own copy
    EXPECT_DOUBLE_EQ(v.ToArray().items[0].ToDouble(), 1.0);
}

// The upper bound is lower bound + item count - 1. One item at kMax ends exactly at kMax, while
// two end one past it. No items at kMin would give kMin - 1, which is out of range at the other
// end.
TEST(Variant, ArrayBoundsStayWithinALong) {
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
    EXPECT_EQ(Variant(Array{VarType::Long, kMax, {Variant(1)}}).ToArray().UpperBound(), kMax);
    EXPECT_EQ(Variant(Array{VarType::Long, kMin, {Variant(1)}}).ToArray().UpperBound(), kMin);
    // An upper bound beyond a Long cannot be held.
    EXPECT_EQ(RaisedRuntimeError([] { (void)Variant(Array{VarType::Long, kMax, {Variant(1), Variant(2)}}); }), 6);
    EXPECT_EQ(RaisedRuntimeError([] { (void)Variant(Array{VarType::Long, kMin, {}}); }), 6);
    // This array never becomes a Variant, so UpperBound has to make the range check itself.
    EXPECT_EQ(RaisedRuntimeError([] { (void)Array{VarType::Long, kMax, {Variant(1), Variant(2)}}.UpperBound(); }), 6);
}

}  // namespace
