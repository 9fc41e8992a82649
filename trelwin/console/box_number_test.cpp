/*
 * Checks how a typed text becomes a number or a refusal, first by value alone and then through the
 * message boxes an operator would see. One table of texts is run through both number forms and
 * compared with rt::Val, so an accepted text is held to Val's own reading. The later tests put a
 * scripted dialog backend in place of real boxes, queue an answer, make the call and read back the
 * prompt and title that were shown. Ranges and the looser console answers have tests of their own,
 * because they refuse for different reasons than the form does.
 */
#include "trelwin/console/box_number.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/runtime/error.h"
#include "platform/runtime/strings.h"
#include "platform/runtime/val.h"
#include "platform/ui/ui.h"

namespace {

using trelwin::NumberForm;

// One text with its expected fate in both forms. A text refused as any number is refused as a
// whole number too; "12.5" (false, true) shows the reverse does not hold.
struct Typed {
    const char* text;
    bool refused;       // as any number
    bool wholeRefused;  // in a box that takes a whole number
};

// Every accepted text reads exactly as Val reads it.
const Typed kTyped[] = {
    // Digits Val would drop at a comma or a second point.
    {"12,5", true, true}, {"12,5 psi", true, true}, {" 12 , 5", true, true}, {"-,5", true, true},
    {",5", true, true}, {"1.2.3", true, true}, {"1e5.5", true, true}, {"1,000", true, true},
    {"1.000,5", true, true},
    // No number at all.
    {"", true, true}, {"   ", true, true}, {"Quick", true, true}, {"ENTER-->", true, true},
    {"abc,5", true, true}, {"-", true, true}, {".", true, true}, {"&H", true, true}, {"&O", true, true},
    {"E5", true, true}, {"-&H10", true, true}, {"+", true, true},
    // Beyond a Double, or a 32-bit "&H" number.
    {"1e999", true, true}, {"&H100000000", true, true},
    // A number with something beside it, which Val would let go.
    {"0x10", true, true}, {"12abc", true, true}, {"1o0", true, true}, {"5-", true, true}, {"1,", true, true},
    {"12,", true, true}, {"12, psi", true, true}, {"12.5 psi", true, true}, {"20 points", true, true},
    {"12psi,5", true, true}, {" 1 2 3", true, true}, {"- 5", true, true}, {"1.5.", true, true},
    {"1e", true, true}, {"1e+", true, true}, {"&H1G", true, true}, {"&O18", true, true}, {"12\r", true, true},
    {"--5", true, true}, {"5e3e3", true, true},
    // A point or an exponent: a number, but none a whole-number box takes.
    {"12.5", false, true}, {".5", false, true}, {"-.25", false, true}, {"12.0", false, true},
    {"1.000", false, true}, {"2.000", false, true}, {"10.000", false, true}, {"12.", false, true},
    {"2E-2", false, true}, {"1e3", false, true}, {"1D3", false, true}, {"-1.5E+2", false, true},
    {"1e-999", false, true},
    // One number alone, blanks at either end aside.
    {"12", false, false}, {"  12  ", false, false}, {"\t12\n", false, false}, {"+5", false, false},
    {" 5 ", false, false}, {"-3", false, false}, {"-0", false, false}, {"007", false, false},
    {"&H10", false, false}, {"&h1f", false, false}, {"&HFFFF", false, false}, {"&O17", false, false},
    {"99999999999", false, false},
};

// The two refusal columns are checked against the same call with a different form, and no dialog
// backend is needed because TypedNumber only returns nullopt.
TEST(TypedNumber, TakesOneNumberOfTheBoxsFormAloneAndReadsItAsVal) {
    for (const Typed& t : kTyped) {
        for (const NumberForm form : {NumberForm::Decimal, NumberForm::Whole}) {
            const bool refused = form == NumberForm::Whole ? t.wholeRefused : t.refused;
            const std::optional<double> v = trelwin::TypedNumber(t.text, form);
            EXPECT_EQ(!v, refused) << '"' << t.text << '"' << (form == NumberForm::Whole ? " (whole)" : "");
            if (v) {
                // The text is passed to Val with its blanks, while TypedNumber reads it trimmed,
                // so this also shows that blanks at the ends change nothing. "-0" passes whichever
                // zero Val gives, since 0.0 == -0.0.
                EXPECT_EQ(*v, rt::Val(t.text)) << '"' << t.text << '"';
            }
        }
    }
}

TEST(TypedNumber, TheOperatorIsToldWhichBoxWhyAndHowToTypeIt) {
    // Declared before the scope object, so it is destroyed after it.
    ui::ScriptedBackend dialogs;
    ui::ScopedBackend scoped(dialogs);
    struct Case {
        const char* text;
        NumberForm form;
        // A fragment that tells one reason from another. "12,5" gives "decimal point" in a decimal
        // box but "whole number" in a whole one, because the advice on lost digits depends on the
        // form.
        const char* why;
    } cases[] = {
        {" 12,5 ", NumberForm::Decimal, "decimal point"},
        {"Quick", NumberForm::Decimal, "not a number"},
        {"", NumberForm::Decimal, "not a number"},
        {"12.5", NumberForm::Whole, "not a whole number"},
        {"12,5", NumberForm::Whole, "whole number"},
        {"1.000", NumberForm::Whole, "without a point"},
        {"1e3", NumberForm::Whole, "not a whole number"},
        {"12abc", NumberForm::Decimal, "nothing beside it"},
        {"1e999", NumberForm::Decimal, "too large"},
    };
    for (const Case& c : cases) {
        // Boxes from the previous case are dropped, so the count of one below belongs to this text
        // alone.
        dialogs.clear();
        dialogs.answer(ui::Answer::OK);
        EXPECT_FALSE(trelwin::BoxNumber(c.text, "Set Point 3", c.form)) << c.text;
        ASSERT_EQ(dialogs.shown().size(), 1u) << c.text;
        const std::string& m = dialogs.shown()[0].prompt;
        // Only one row has padding, so its trimmed form is written out by hand; an empty text is
        // expected as a pair of quotes with nothing between.
        const std::string trimmed = std::string(c.text) == " 12,5 " ? "12,5" : c.text;
        // rfind with position 0 matches only at the start, so the box's name must open the
        // message.
        EXPECT_EQ(m.rfind("Set Point 3: \"" + trimmed + "\"", 0), 0u) << m;
        EXPECT_NE(m.find(c.why), std::string::npos) << m;
        EXPECT_EQ(dialogs.shown()[0].title, "Non-numeric Data");
    }
    // Clears the box left by the last refusal; otherwise the check that accepted numbers show
    // nothing would fail.
    dialogs.clear();
    EXPECT_EQ(trelwin::BoxNumber(" 12.5 ", "Set Point 3"), 12.5);
    EXPECT_EQ(trelwin::BoxWholeNumber(" 111 ", "CRS", trelwin::kUnitAddresses), 111);
    EXPECT_TRUE(dialogs.shown().empty());
}

// A whole number is also one its box holds; what the rule takes is the number
// the rule read, "&H" and "&O" numbers included.
TEST(TypedNumber, AWholeNumberBeyondItsBoxIsRefusedByTheBoxsNameAndTheRangeItHolds) {
    ui::ScriptedBackend dialogs;
    ui::ScopedBackend scoped(dialogs);
    using trelwin::BoxRange;
    struct Case {
        const char* text;
        BoxRange range;
        // nullopt marks a row that must be refused. "&H6F" (6*16+15) and "&O157" (64+40+7) both
        // read 111, inside 100 to 999.
        std::optional<int32_t> read;
        // Used for refused rows only. The default suits numbers beyond the box: "&H100000000"
        // fails in Val as too large, yet RefusedNumberMessage turns that into the same wording as
        // "1000" gets. Rows refused for their form override it.
        const char* why = "is not a number this box can hold. Please type a whole number";
    } cases[] = {
        {"111", trelwin::kUnitAddresses, 111},
        {" 100 ", trelwin::kUnitAddresses, 100},
        {"999", trelwin::kUnitAddresses, 999},
        {"&H6F", trelwin::kUnitAddresses, 111},
        {"&O157", trelwin::kUnitAddresses, 111},
        {"99", trelwin::kUnitAddresses, std::nullopt},
        {"1000", trelwin::kUnitAddresses, std::nullopt},
        {"99999", trelwin::kUnitAddresses, std::nullopt},
        {"-111", trelwin::kUnitAddresses, std::nullopt},
        {"0", trelwin::kUnitAddresses, std::nullopt},
        {"99999999999999999999999", trelwin::kUnitAddresses, std::nullopt},
        {"&H100000000", trelwin::kUnitAddresses, std::nullopt},
        {"&HFFFF", trelwin::kUnitAddresses, std::nullopt},
        {"&H5", trelwin::kLogicalRangeNumbers, 5},
        {"+12", trelwin::kLogicalRangeNumbers, 12},
        {"13", trelwin::kLogicalRangeNumbers, std::nullopt},
        {"0", trelwin::kLogicalRangeNumbers, std::nullopt},
        {"-32768", trelwin::kInt16Numbers, -32768},
        {"32767", trelwin::kInt16Numbers, 32767},
        {"32768", trelwin::kInt16Numbers, std::nullopt},
        {"-32769", trelwin::kInt16Numbers, std::nullopt},
        {"2147483647", trelwin::kInt32Numbers, 2147483647},
        {"2147483648", trelwin::kInt32Numbers, std::nullopt},
        // Refused for their form first, whatever their size.
        {"1e3", trelwin::kUnitAddresses, std::nullopt, "is not a whole number"},
        {"12,5", trelwin::kLogicalRangeNumbers, std::nullopt, "would be lost"},
        {"five", trelwin::kLogicalRangeNumbers, std::nullopt, "is not a number that can be read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\" " + std::to_string(c.range.least) + ".." +
                     std::to_string(c.range.most));
        // The silent reading and the one with a message box must agree on the same text and range.
        EXPECT_EQ(trelwin::TypedWholeNumber(c.text, c.range), c.read);
        dialogs.clear();
        dialogs.answer(ui::Answer::OK);
        EXPECT_EQ(trelwin::BoxWholeNumber(c.text, "CRS", c.range), c.read);
        if (c.read) {
            EXPECT_TRUE(dialogs.shown().empty());
            // An accepted number has no message to examine.
            continue;
        }
        ASSERT_EQ(dialogs.shown().size(), 1u);
        const std::string& m = dialogs.shown()[0].prompt;
        EXPECT_EQ(m.rfind("CRS: \"" + std::string(rt::Trim(c.text)) + "\" ", 0), 0u) << m;
        EXPECT_NE(m.find(c.why), std::string::npos) << m;
        // For rows refused by size the message must also name both ends, such as "from 100 to
        // 999."
        if (std::string(c.why).find("can hold") != std::string::npos) {
            EXPECT_NE(m.find("from " + std::to_string(c.range.least) + " to " + std::to_string(c.range.most) + "."),
                      std::string::npos)
                << m;
        }
        EXPECT_EQ(dialogs.shown()[0].title, "Non-numeric Data");
    }
}

// A console answer keeps the terminal's reading: no number is 0; only lost digits are refused.
TEST(TypedNumber, AConsoleAnswerIsReadAsTheTerminalReadsItButForLostDigits) {
    ui::ScriptedBackend dialogs;
    ui::ScopedBackend scoped(dialogs);
    // An empty optional does not equal 0, so this proves an answer was given and not refused.
    EXPECT_EQ(trelwin::AnswerNumber("", "n?"), 0);
    EXPECT_EQ(trelwin::AnswerNumber("abc ", "n?"), 0);
    EXPECT_EQ(trelwin::AnswerNumber("2.5 ", "n?"), 2.5);
    // What a box refuses for the text beside the number, an answer reads as Val does.
    EXPECT_EQ(trelwin::AnswerNumber(" 111 crs", "n?"), 111);
    EXPECT_EQ(trelwin::AnswerNumber("1.000", "n?"), 1);
    EXPECT_TRUE(dialogs.shown().empty());
    // AnswerNumber calls Val before it looks for cut digits, so the error reaches the caller,
    // whereas CutsDigits catches it and returns false, as the list below expects.
    EXPECT_THROW(trelwin::AnswerNumber("1E999", "n?"), rt::RuntimeError);
    // In " 12 , 5" the blank after the comma is skipped before looking for a digit; in "1e5.5" the
    // reading stops at the point after the exponent.
    for (const char* cut : {"12,5", "1.2.3", " 12 , 5", "1e5.5"}) EXPECT_TRUE(trelwin::CutsDigits(cut)) << cut;
    // "12," has no digit after the comma, and "12psi,5" stops at the letter, not at the comma.
    for (const char* whole : {"", "abc", "12.5", "12,", "&H1F", "1E999", "12psi,5"})
        EXPECT_FALSE(trelwin::CutsDigits(whole)) << whole;
    dialogs.answer(ui::Answer::OK);
    // Tests for a missing value; an answer of 0 would fail here.
    EXPECT_FALSE(trelwin::AnswerNumber("2,5 ", "n?"));
    ASSERT_EQ(dialogs.shown().size(), 1u);
    EXPECT_EQ(dialogs.shown()[0].prompt.rfind("n?: \"2,5\"", 0), 0u) << dialogs.shown()[0].prompt;
}

}  // namespace
