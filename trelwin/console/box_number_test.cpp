#include "trelwin/console/box_number.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/runtime/val.h"
#include "platform/ui/ui.h"

namespace {

struct Typed {
    const char* text;
    bool refused;
};

// Every accepted text reads exactly as Val reads it.
const Typed kTyped[] = {
    {"12,5", true},        {"12,5 psi", true},   {" 12 , 5", true},   {"-,5", true},
    {",5", true},          {"1.2.3", true},      {"1e5.5", true},     {"1,000", true},
    {"12", false},         {"  12  ", false},    {".5", false},       {"-.25", false},
    {"12.5 psi", false},   {"12.5", false},      {"12,", false},      {"12, psi", false},
    {"1.5.", false},       {"", false},          {"ENTER-->", false}, {"&H1F", false},
    {" 1 2 3", false},     {"2E-2", false},      {"abc,5", false},    {"12psi,5", false},
};

TEST(TypedNumber, RefusesLostDigitsAndReadsTheRestAsVal) {
    for (const Typed& t : kTyped) {
        const std::optional<double> v = trelwin::TypedNumber(t.text);
        EXPECT_EQ(!v, t.refused) << '"' << t.text << '"';
        if (v) EXPECT_EQ(*v, rt::Val(t.text)) << '"' << t.text << '"';
    }
}

TEST(TypedNumber, TheOperatorIsToldWhichBoxAndToTypeAPoint) {
    ui::ScriptedBackend dialogs;
    ui::ScopedBackend scoped(dialogs);
    dialogs.answer(ui::Answer::OK);
    EXPECT_FALSE(trelwin::BoxNumber(" 12,5 ", "Set Point 3"));
    ASSERT_EQ(dialogs.shown().size(), 1u);
    const std::string& m = dialogs.shown()[0].prompt;
    EXPECT_EQ(m.rfind("Set Point 3: \"12,5\"", 0), 0u) << m;
    EXPECT_NE(m.find("decimal point"), std::string::npos) << m;
    EXPECT_EQ(trelwin::BoxNumber(" 12.5 psi", "Set Point 3"), 12.5);
    EXPECT_EQ(dialogs.shown().size(), 1u);
}

}  // namespace
