/*
 * Tests the function table without any meter. The first test checks the name shortening alone, and
 * the Table fixture then fills four entries, one name among them twice, for the lookups. Find is
 * tried with numbers, names and long names, Item and Remove with places and keys. Failures are
 * compared by their run-time error number.
 */
#include "devices/multimeters/MeterFunctions.h"

#include <gtest/gtest.h>

#include "platform/runtime/error.h"

namespace {

using automation::Variant;
using devices::MeterFunctions;

TEST(MeterFunctions, ShortNames) {
    struct Case { const char* in; const char* out; };
    // AUTO is cut before its second vowel group and gives AUT. "VOLTAGE:" loses its colon because
    // nothing follows it, and only the first colon splits, so DC:RATIO stays whole.
    const Case cases[] = {
        {"VOLTAGE:DC", "VOLT:DC"}, {"CURRENT:AC", "CURR:AC"}, {"RESISTANCE", "RES"},
        {"FRESISTANCE", "FRES"},   {"FREQUENCY", "FREQ"},     {"TEMPERATURE", "TEMP"},
        {"VOLT:DC", "VOLT:DC"},    {"RES", "RES"},            {"AUTO", "AUT"},
        {"XYZ", "XYZ"},            {"", ""},                  {"VOLTAGE:DC:RATIO", "VOLT:DC:RATIO"},
        {":DC", ":DC"},            {"VOLTAGE:", "VOLT"},      {"Voltage:DC", "Volt:DC"},
        {"BEE", "BEE"},
    };
    for (const auto& c : cases) EXPECT_EQ(MeterFunctions::GetShortName(c.in), c.out) << c.in;
}

class Table : public ::testing::Test {
protected:
    void SetUp() override {
        int n = 0;
        // Numbers run from 0 in this order, so VOLT:AC is both 1 and 3.
        for (const char* name : {"VOLT:DC", "VOLT:AC", "RES", "VOLT:AC"}) {
            auto f = t.Add();
            f->FunctionName = name;
            f->FunctionNumber = n++;
            f->RangeUpperLimits = std::vector<double>{2000, 0.2, 2};
        }
    }
    int32_t NumberOf(const Variant& key) {
        auto f = t.Find(key);
        // A missing function becomes -1, which no entry uses as its number.
        return f ? f->FunctionNumber : -1;
    }
    MeterFunctions t;
};

TEST_F(Table, FindsByNumberByNameAndByShortName) {
    struct Case { Variant key; int32_t number; };  // -1: Nothing
    const Case cases[] = {
        {Variant(1), 1},           {Variant("1"), 1},          {Variant("VOLT:AC"), 1},
        {Variant(99), -1},         {Variant(), 0},             {Variant(false), 0},
        {Variant("RESISTANCE"), 2}, {Variant("Resistance"), -1}, {Variant("VOLTAGE:DC"), 0},
        {Variant("Voltage:DC"), -1}, {Variant("AUT"), -1},     {Variant(2.0), 2},
    };
    for (const auto& c : cases) EXPECT_EQ(NumberOf(c.key), c.number) << c.key.ToString();
    // A name held twice finds the earlier entry; its later twin only by number.
    EXPECT_EQ(NumberOf(Variant(3)), 3);
}

TEST_F(Table, PositionsAndKeys) {
    EXPECT_EQ(t.Count(), 4);
    EXPECT_EQ(t.Item(Variant(3))->FunctionName, "RES");
    auto keyed = t.Add(Variant("extra"));
    keyed->FunctionNumber = 9;
    EXPECT_EQ(t.Item(Variant("extra"))->FunctionNumber, 9);
    EXPECT_FALSE(t.Find(Variant(9))->RangeUpperLimits.has_value());
    auto error = [&](auto f) {
        try {
            f();
        } catch (const rt::RuntimeError& e) {
            return e.number();
        }
        return 0;
    };
    EXPECT_EQ(error([&] { t.Add(Variant("extra")); }), 457);
    EXPECT_EQ(error([&] { t.Item(Variant(0)); }), 5);
    // The table has five entries by now, so 6 is the first place past the end.
    EXPECT_EQ(error([&] { t.Item(Variant(6)); }), 5);
    EXPECT_EQ(error([&] { t.Item(Variant("none")); }), 5);
    t.Remove(Variant(1));
    EXPECT_EQ(t.Count(), 4);
    // Removing the first entry moves the others up, so place 1 now holds the former second one.
    EXPECT_EQ(t.Item(Variant(1))->FunctionName, "VOLT:AC");
    t.Remove(Variant("extra"));
    EXPECT_EQ(t.Count(), 3);
}

}  // namespace
