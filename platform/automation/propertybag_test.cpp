/*
 * Checks property bags with raw values and with a small persistable class. What is written must
 * come back from the text with the same type and content, defaults stay out, names ignore case,
 * nested objects return as new ones, and malformed text is refused. Setting is registered under
 * the name it reports, so restoring it goes through the real registry.
 */
#include "platform/automation/propertybag.h"

#include <gtest/gtest.h>

#include "platform/automation/error.h"
#include "platform/automation/registry.h"
#include "testing/raised_error.h"

namespace {

using automation::Array;
using testing_support::RaisedError;
using automation::Currency;
using automation::Date;
using automation::PropertyBag;
using automation::Variant;
using automation::VarType;

// A persistable class of the test program itself, kept inside bags.
class Setting : public automation::Persistable {
public:
    // Must equal the name registered below: saving stores this text and restoring passes it to
    // CreateObject.
    std::string ClassName() const override { return "BagTest.Setting"; }
    void ReadProperties(const PropertyBag& bag) override {
        automation::ResumeNext([&] { value = bag.ReadProperty("Value", "").ToString(); });
        automation::ResumeNext([&] { inner = bag.ReadProperty("Inner", Variant::Nothing()).ToObjectAs<Setting>(); });
    }
    void WriteProperties(PropertyBag& bag) override {
        automation::ResumeNext([&] { bag.WriteProperty("Value", value, ""); });
        automation::ResumeNext([&] { bag.WriteProperty("Inner", Variant(inner), Variant::Nothing()); });
    }
    std::string value;
    std::shared_ptr<Setting> inner;
};
AUTOMATION_REGISTER_CLASS("BagTest.Setting", Setting)

std::string Key(int n) {
    std::string k(1, 'K');
    return k.append(std::to_string(n));
}

TEST(PropertyBag, EveryKindOfValueSurvivesTheText) {
    // Several numbers sit at the edge of their type: -32768 is the lowest 16-bit value, and the
    // lowest 32-bit one is spelled -2147483647 - 1 because 2147483648 does not fit a 32-bit int
    // before the minus applies. The Currency amount has more digits than a double holds exactly.
    const Variant values[] = {
        Variant(),
        Variant::Null(),
        Variant(true),
        Variant(false),
        Variant(int16_t{-32768}),
        Variant(int32_t{-2147483647 - 1}),
        Variant(0.1f),
        Variant(0.1),
        Variant(-1e300),
        Variant(Currency::FromScaled(-9223372036854775807LL)),
        Variant(Date::FromParts(2026, 3, 7, 14, 5, 9)),
        Variant(""),
        Variant("quote \" backslash \\ tab \t cr \r"),
        Variant(std::string("Latin-1 \xE9\xB0\xFF")),  // one byte per character
        Variant("12"),  // stays a text
        Variant::Nothing(),
        Variant(Array{VarType::Double, 1, {Variant(1.5), Variant(2.5)}}),
        Variant(Array{VarType::Variant, 0, {Variant("a"), Variant(int16_t{3}), Variant::Null()}}),
    };
    PropertyBag bag;
    int n = 0;
    // No listed value is the same as this default, so none is left out.
    for (const auto& v : values) bag.WriteProperty(Key(n++), v, Variant("never"));
    const std::string text = bag.ToText();
    PropertyBag back = PropertyBag::FromText(text);
    n = 0;
    for (const auto& v : values) {
        // n moves on inside this call, so a failure message that shows 5 is about key K4.
        Variant r = back.ReadProperty(Key(n++), Variant("missing"));
        EXPECT_EQ(r.Type(), v.Type()) << n << " " << text;
        EXPECT_TRUE(r.SameValue(v)) << n << " " << text;
        if (v.IsString()) {
            EXPECT_EQ(r.ToString(), v.ToString());
        }
    }
    // Encoding what was decoded must give the same text, so repeated saves do not drift.
    EXPECT_EQ(back.ToText(), text);
}

TEST(PropertyBag, ValuesEqualToTheirDefaultAreLeftOut) {
    struct Case {
        Variant value, deflt;
        bool written;
    } cases[] = {
        {Variant(""), Variant(""), false},
        {Variant("x"), Variant(""), true},
        {Variant(int16_t{16}), Variant(16), false},  // same number, other width
        {Variant(0.0), Variant(false), false},
        {Variant(1.0), Variant(), true},
        {Variant(), Variant(), false},
        {Variant::Nothing(), Variant::Nothing(), false},
        {Variant("0"), Variant(0), true},
    };
    for (const auto& c : cases) {
        PropertyBag bag;
        // Stored first so that a left-out value must also clear it; otherwise the old text would
        // still be found.
        bag.WriteProperty("Key", Variant("old"));
        bag.WriteProperty("Key", c.value, c.deflt);  // also removes what was there
        EXPECT_EQ(bag.Contains("Key"), c.written) << c.value.ToString();
        // Whether stored or left out, reading with the same default has to give the value back.
        EXPECT_TRUE(bag.ReadProperty("Key", c.deflt).SameValue(c.value));
    }
}

TEST(PropertyBag, NamesMatchInAnyCaseAndMissingNamesGiveTheDefault) {
    PropertyBag bag;
    bag.WriteProperty("SerialNumber", "A1");
    bag.WriteProperty("serialnumber", "B2");  // the same key
    // The later write replaces the spelling as well as the value.
    EXPECT_EQ(bag.Names(), (std::vector<std::string>{"serialnumber"}));
    EXPECT_EQ(bag.ReadProperty("SERIALNUMBER").ToString(), "B2");
    EXPECT_EQ(bag.ReadProperty("Other", 5).ToLong(), 5);
    EXPECT_TRUE(bag.ReadProperty("Other").IsEmpty());
    bag.Remove("SerialNumber");
    EXPECT_TRUE(bag.Empty());
}

TEST(PropertyBag, NestedObjectsAreKeptAsClassAndBagAndComeBackNew) {
    auto outer = std::make_shared<Setting>();
    outer->value = "outer";
    outer->inner = std::make_shared<Setting>();
    outer->inner->value = "inner";
    PropertyBag bag;
    bag.WriteProperty("Setting", Variant(outer));
    const auto* nested = bag.Nested("Setting");
    ASSERT_NE(nested, nullptr);
    EXPECT_EQ(nested->className, "BagTest.Setting");
    // Read from the kept bag itself, with no object created.
    EXPECT_EQ(nested->bag.ReadProperty("Value").ToString(), "outer");

    PropertyBag back = PropertyBag::FromText(bag.ToText());
    auto restored = back.ReadProperty("Setting").ToObjectAs<Setting>();
    ASSERT_NE(restored, nullptr);
    EXPECT_NE(restored, outer);
    EXPECT_EQ(restored->value, "outer");
    ASSERT_NE(restored->inner, nullptr);
    EXPECT_EQ(restored->inner->value, "inner");
    EXPECT_EQ(restored->inner->inner, nullptr);
}

TEST(PropertyBag, TextThatIsNoBagIsRefused) {
    // The empty text, the plain words and the cut-off object fail to parse, [] parses but is no
    // object, and Class 5 fails in DecodeObject, whose error DecodeBag lets pass out.
    for (const char* bad : {"", "[]", "not json", "{\"a\":", "{\"x\":{\"Class\":5}}"}) {
        EXPECT_EQ(RaisedError([&] { (void)PropertyBag::FromText(bad); }).HResult(), automation::INVALID_BAG_HR) << bad;
    }
    // A value of an unknown form fails alone, when its key is read.
    PropertyBag bag = PropertyBag::FromText(
        R"({"good":"yes","bad":{"Type":"Gizmo"},"worse":null,)"
        R"("date":{"Type":"Date","Value":1e300},)"
        R"("array":{"Type":"Array","ElementType":"Long","LowerBound":2147483647,"Items":[1,2]}})");
    EXPECT_EQ(bag.ReadProperty("good").ToString(), "yes");
    // Lower bound 2147483647 with two items would put the second at index 2147483648, beyond 32
    // bits; null and the type Gizmo match no known form.
    for (const char* key : {"bad", "worse", "date", "array"}) {
        EXPECT_EQ(RaisedError([&] { (void)bag.ReadProperty(key); }).HResult(), automation::INVALID_BAG_HR) << key;
    }
}

}  // namespace
