/*
 * Exercises the string functions mainly at their limits: positions at and past the end, empty
 * strings, counts of zero and below, and bytes above ASCII. Results are compared directly, while
 * calls that must fail go through expectError with the run-time error number they should carry.
 */
#include "platform/runtime/strings.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/runtime/error.h"

namespace {

// Takes the number as an argument because both 5 (bad argument) and 6 (overflow) occur here.
void expectError(int number, const std::function<void()>& f) {
    try {
        f();
        ADD_FAILURE() << "no error";
    } catch (const rt::RuntimeError& e) {
        EXPECT_EQ(e.number(), number);
    }
}

TEST(Strings, MidLeftRight) {
    EXPECT_EQ(rt::Mid("Hello", 2, 3), "ell");
    EXPECT_EQ(rt::Mid("Hello", 2), "ello");
    EXPECT_EQ(rt::Mid("Hello", 4, 10), "lo");
    EXPECT_EQ(rt::Mid("Hello", 6), "");
    EXPECT_EQ(rt::Mid("Hello", 1, 0), "");
    EXPECT_EQ(rt::Mid("", 1), "");
    expectError(5, [] { rt::Mid("Hello", 0); });
    // -1 stands for "to the end", so -2 is the first length refused.
    expectError(5, [] { rt::Mid("Hello", 1, -2); });
    EXPECT_EQ(rt::Left("abc", 2), "ab");
    EXPECT_EQ(rt::Left("abc", 5), "abc");
    EXPECT_EQ(rt::Left("abc", 0), "");
    EXPECT_EQ(rt::Right("abc", 2), "bc");
    EXPECT_EQ(rt::Right("abc", 9), "abc");
    expectError(5, [] { rt::Left("abc", -1); });
    expectError(5, [] { rt::Right("abc", -1); });
}

TEST(Strings, InStr) {
    EXPECT_EQ(rt::InStr(1, "abcabc", "bc"), 2);
    EXPECT_EQ(rt::InStr(3, "abcabc", "bc"), 5);
    // The last "bc" starts at 5, so a search from 6 misses it.
    EXPECT_EQ(rt::InStr(6, "abcabc", "bc"), 0);
    EXPECT_EQ(rt::InStr("abc", "x"), 0);
    EXPECT_EQ(rt::InStr("abc", "abcd"), 0);
    EXPECT_EQ(rt::InStr(1, "", ""), 0);
    EXPECT_EQ(rt::InStr(2, "abc", ""), 2);
    EXPECT_EQ(rt::InStr(4, "abc", ""), 4);
    // Start 4 is just past the end and still valid for an empty needle; 5 is one too far.
    EXPECT_EQ(rt::InStr(5, "abc", ""), 0);
    EXPECT_EQ(rt::InStr(9, "abc", "a"), 0);
    EXPECT_EQ(rt::InStr("a;b", ";"), 2);
    expectError(5, [] { rt::InStr(0, "abc", "a"); });
}

TEST(Strings, CaseAndTrim) {
    // \xf7 and \xff must come through unchanged, although they lie next to or among the lower-case
    // letters.
    EXPECT_EQ(rt::UCase("abc xyz 1\xe9\xf7\xff"), "ABC XYZ 1\xc9\xf7\xff");
    EXPECT_EQ(rt::LCase("ABC XYZ 1\xc9\xd7"), "abc xyz 1\xe9\xd7");
    EXPECT_EQ(rt::Trim("  a b  "), "a b");
    EXPECT_EQ(rt::LTrim("  a b  "), "a b  ");
    EXPECT_EQ(rt::RTrim("  a b  "), "  a b");
    // Tabs are not blanks for the trimming functions.
    EXPECT_EQ(rt::Trim("\ta\t"), "\ta\t");
    EXPECT_EQ(rt::Trim("   "), "");
}

TEST(Strings, RepeatsAndPadding) {
    EXPECT_EQ(rt::Space(3), "   ");
    EXPECT_EQ(rt::Space(0), "");
    EXPECT_EQ(rt::StrRepeat(3, '-'), "---");
    expectError(5, [] { rt::Space(-1); });
    EXPECT_EQ(rt::PadLeft("12", 4), "  12");
    EXPECT_EQ(rt::PadLeft("12345", 4), "12345");
}

TEST(Strings, HexChrAsc) {
    EXPECT_EQ(rt::Hex(255), "FF");
    EXPECT_EQ(rt::Hex(0), "0");
    EXPECT_EQ(rt::Hex(-1), "FFFFFFFF");
    EXPECT_EQ(rt::Hex(-32768), "FFFF8000");
    EXPECT_EQ(rt::Hex(2147483647), "7FFFFFFF");
    // 2^32 would become 0 if it were cut to 32 bits, so the range has to be tested first.
    expectError(6, [] { rt::Hex(int64_t{1} << 32); });
    EXPECT_EQ(rt::Chr(65), "A");
    // The length is given explicitly because a plain "\0" literal would compare as an empty
    // string.
    EXPECT_EQ(rt::Chr(0), std::string(1, '\0'));
    EXPECT_EQ(rt::Asc("A"), 65);
    EXPECT_EQ(rt::Asc("\xff"), 255);
    expectError(5, [] { rt::Asc(""); });
    expectError(5, [] { rt::Chr(256); });
}

}  // namespace
