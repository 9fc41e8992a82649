/*
 * Checks number patterns by a table of value, pattern and expected text, and date and time
 * patterns on fixed times. The table goes through the double overload of Format; the float
 * overload has a test of its own because it rounds from fewer digits. Date tests build their
 * std::tm with sampleTime, and the one that reads the system clock first puts a driven clock in
 * its place, so no result depends on when the tests run.
 */
#include "platform/runtime/format.h"
#include "platform/runtime/numtext.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/system/clock.h"

namespace {

struct FormatCase {
    double v;
    const char* pattern;
    const char* text;
};

// Two rows show the carry and the empty whole part: 0.96 with "#.0" rounds the digit 9 up to "10",
// which splits into "1" and "0", while 0.04 drops its 4 and leaves "0" after the point with
// nothing before it.
const FormatCase kFormatCases[] = {
    // Minus sign in front of the whole result, before the pattern's blanks.
    {-2.5, " ######.0#### ", "- 2.5 "},
    {-0.5, " ###.00000 ", "- .50000 "},
    {-3.5, " ##0.00 ", "- 3.50 "},
    // "#" alone shows nothing for a whole part of 0; the point always shows.
    {0.25, " #####.## ", " .25 "},
    {0, " #########.0 ", " .0 "},
    {0, "#####.##", "."},
    {0.25, "#", ""},
    {0.6, "#", "1"},
    {2000, " ######.0#### ", " 2000.0 "},
    {20, " ######.0# ", " 20.0 "},
    {2000.123456, " ######.0#### ", " 2000.12346 "},
    {1234.5678, " ####.### ", " 1234.568 "},
    // All integer digits are shown.
    {1234567.891, "##0.00", "1234567.89"},
    {123456.789, "####0.000000000", "123456.789000000"},
    {1.5, "####0.000000000", "1.500000000"},
    {1e20, "0", "100000000000000000000"},
    // "0" places.
    {5, "00", "05"},
    {120, "00", "120"},
    {5, "0", "5"},
    {0, "0", "0"},
    {0, "##0.00", "0.00"},
    {3.14159, "##0.00", "3.14"},
    {12.3456, "0.000", "12.346"},
    {0.5, "0.000", "0.500"},
    {5, "000000", "000005"},
    {0.25, ".00", ".25"},
    // Rounding: halves away from zero, from the 15-digit decimal form.
    {2.5, "0", "3"},
    {-2.5, "0", "-3"},
    {0.125, "0.00", "0.13"},
    {2.675, "0.00", "2.68"},
    {1.005, "0.00", "1.01"},
    {9.999, "0.00", "10.00"},
    {99.96, "##0.0", "100.0"},
    {0.96, "#.0", "1.0"},
    {0.04, "#.0", ".0"},
    {1e-20, "0.00", "0.00"},
    // A negative value that rounds to zero keeps its sign.
    {-0.001, "0.00", "-0.00"},
    // Version line of the start-up: " ###0.## ".
    {3.0, " ###0.## ", " 3. "},
    {2.95, " ###0.## ", " 2.95 "},
    {36.25, " ##0.00 ", " 36.25 "},
    {1.5, "      ####.## ", "      1.5 "},
    // Literal text around the number area is copied.
    {5.5, "$#0.00 USD", "$5.50 USD"},
    {7, "abc", "abc"},
    {-7, "abc", "-abc"},
    // An empty pattern is the general text.
    {1.5, "", "1.5"},
    {0.5, "", "0.5"},
    {-3, "", "-3"},
};

TEST(Format, Table) {
    for (const FormatCase& c : kFormatCases) {
        SCOPED_TRACE(std::string(c.pattern) + " <- " + rt::NumText(c.v));
        EXPECT_EQ(rt::Format(c.v, c.pattern), c.text);
    }
}

TEST(Format, SingleUsesSevenDigits) {
    // 2.675f is 2.67499995... in binary: a Single rounds from 2.675000.
    EXPECT_EQ(rt::Format(2.675f, "0.00"), "2.68");
    // Widened to double by hand, the value takes the 15-digit path: its digits read
    // 2.67499995231628, the first dropped one is 4, and the result stays at 2.67.
    EXPECT_EQ(rt::Format(static_cast<double>(2.675f), "0.00"), "2.67");
    EXPECT_EQ(rt::Format(0.1f, " ###0.00000 "), " 0.10000 ");
}

// Fields not set here are 0. The weekday is given by hand because FormatDate reads tm_wday as it
// stands and does not work it out from the date.
std::tm sampleTime(int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 11;
    t.tm_mday = 10;
    t.tm_wday = 4;  // a Thursday
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
}

TEST(DateTime, Texts) {
    std::tm t = sampleTime(17, 30, 56);
    EXPECT_EQ(rt::DateText(t), "12-10-2026");
    EXPECT_EQ(rt::TimeText(t), "17:30:56");
    // One-digit values show the zero padding; tm_wday no longer fits the changed date, but
    // DateText does not read it.
    std::tm early = sampleTime(9, 5, 2);
    early.tm_mon = 0;
    early.tm_mday = 3;
    EXPECT_EQ(rt::DateText(early), "01-03-2026");
    EXPECT_EQ(rt::TimeText(early), "09:05:02");
}

TEST(DateTime, FromTheClock) {
    sys::DrivenClock clock(9 * 3600 + 15 * 60 + 2, 2026, 12, 10);
    sys::ScopedClock scoped(clock);
    EXPECT_EQ(rt::DateText(), "12-10-2026");
    EXPECT_EQ(rt::TimeText(), "09:15:02");
    // 09:15:02 plus 15 hours is 24:15:02, so the date must move on as well as the time.
    clock.advance(15 * 3600);  // past midnight
    EXPECT_EQ(rt::DateText(), "12-11-2026");
    EXPECT_EQ(rt::TimeText(), "00:15:02");
}

TEST(DateTime, Patterns) {
    // In "yymmdd_hhnnss" the mm stands between year and day and stays the month, so the minutes
    // are spelled nn; in "h:m:s" the m follows an hour and is the minutes. Hours 0 and 12 both
    // print 12 with a mark in the pattern, told apart by AM or P.
    struct {
        std::tm t;
        const char* pattern;
        const char* text;
    } cases[] = {
        {sampleTime(17, 30, 56), "mm-dd-yyyy", "12-10-2026"},
        {sampleTime(17, 30, 56), "MM-DD-YYYY", "12-10-2026"},
        {sampleTime(17, 30, 56), "hh:mm:ss", "17:30:56"},
        {sampleTime(17, 30, 56), "HH:MM:SS", "17:30:56"},
        {sampleTime(17, 30, 56), "yyyymmdd", "20261210"},
        {sampleTime(17, 30, 56), "yyyy/mm/dd", "2026/12/10"},
        {sampleTime(17, 30, 56), "yymmdd_hhnnss", "261210_173056"},
        {sampleTime(17, 30, 56), "hh:mm:ss AM/PM", "05:30:56 PM"},
        {sampleTime(17, 30, 56), "h:nn am/pm", "5:30 pm"},
        {sampleTime(0, 5, 0), "h:nn AMPM", "12:05 AM"},
        {sampleTime(12, 5, 0), "h:nn A/P", "12:05 P"},
        {sampleTime(9, 5, 7), "h:m:s", "9:5:7"},
        {sampleTime(17, 30, 56), "m/d/yy", "12/10/26"},
        {sampleTime(17, 30, 56), "mmm d, yyyy", "Dec 10, 2026"},
        {sampleTime(17, 30, 56), "dddd mmmm dd", "Thursday December 10"},
        {sampleTime(17, 30, 56), "\\h\\h \"at\" hh", "hh at 17"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(rt::FormatDate(c.t, c.pattern), c.text);
    }
}

}  // namespace
