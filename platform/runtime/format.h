#pragma once
// Display patterns for numbers, and date and time texts.
#include <ctime>
#include <string>
#include <string_view>

#include "platform/runtime/numtext.h"

namespace rt {

// v through a number pattern such as "##0.00", " ######.0#### " or "00":
// - the number area is the run of "#", "0" and one "." (a "." just before the
//   first digit place belongs to it); every other character of the pattern,
//   blanks included, is copied as it stands;
// - the value is rounded to as many decimals as there are digit places after
//   the point, a half away from zero, from its 15-digit decimal form (7 digits
//   for a Single), so 2.675 with "0.00" gives "2.68";
// - all integer digits are shown whatever the number of places; a "0" place
//   forces a digit from it to the point ("00" gives "05"), "#" places alone
//   show nothing for a whole part of 0 (0.25 with " #####.## " gives " .25 ");
// - after the point, digits up to the last "0" place are always shown, "#"
//   places drop trailing zeros; the point is always written when the pattern
//   has one (0 with "#####.##" gives ".");
// - a negative value gets its minus sign in front of the whole result, before
//   the pattern's leading characters (-2.5 with " ######.0#### " gives
//   "- 2.5 "); a negative value that rounds to zero keeps its sign
//   (-0.001 with "0.00" gives "-0.00"), as the classic runtime does;
// - an empty pattern gives the general text ("0.5", "-3").
// "," and "%" are not grouping or percent marks here: they are copied.
std::string Format(double v, std::string_view pattern, Precision p = Precision::Double);
inline std::string Format(float v, std::string_view pattern) {
    return Format(static_cast<double>(v), pattern, Precision::Single);
}

// "mm-dd-yyyy" and "hh:mm:ss" (24-hour clock) of t.
std::string DateText(const std::tm& t);
std::string TimeText(const std::tm& t);
// The same of the moment of the call, from the system clock (sys::clock()).
std::string DateText();
std::string TimeText();

// t through a date/time pattern. Letters are taken without regard to case:
// yyyy, yy (year); m, mm (month, or minutes right after an hour or right
// before a second); mmm, mmmm (month name, short or full); d, dd (day);
// ddd, dddd (weekday name); h, hh (hour; 1 to 12 when the pattern has an
// AM/PM mark); n, nn (minutes); s, ss (seconds); AM/PM, am/pm, A/P, a/p,
// AMPM (the mark, in the case written; AMPM gives "AM"/"PM"). "\x" writes x,
// text between double quotes is copied; every other character is copied.
std::string FormatDate(const std::tm& t, std::string_view pattern);

}  // namespace rt
