/*
 * Turns numbers and broken-down times into text by display patterns. Format works on strings of
 * decimal digits: it finds the number area in the pattern, takes 15 or 7 significant digits of the
 * value, rounds them by hand and puts the pattern's other characters back around them. FormatDate
 * first splits the pattern with DateTokens, then lets ResolveMinutes settle month or minutes and
 * the twelve-hour clock, and last writes each token with DateField. The second step must see the
 * whole pattern before anything is written, since an AM/PM mark at the end changes an hour at the
 * start.
 */
#include "platform/runtime/format.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/system/clock.h"

namespace rt {

namespace {

bool isPlace(char c) { return c == '#' || c == '0'; }

// Adds one unit in the last place of a string of decimal digits.
void increment(std::string& digits) {
    // Carries from the right: "299" becomes "300". A string of nines, or an empty one, grows by a
    // leading 1, as "999" to "1000", and the caller has to allow for that.
    for (size_t i = digits.size(); i-- > 0;) {
        if (digits[i] != '9') {
            ++digits[i];
            return;
        }
        digits[i] = '0';
    }
    digits.insert(digits.begin(), '1');
}

}  // namespace

std::string Format(double v, std::string_view pattern, Precision p) {
    if (!std::isfinite(v)) return PlainText(v, p);
    if (pattern.empty()) return GeneralText(v, p);

    // Locate the number area.
    size_t start = 0;
    while (start < pattern.size() && !isPlace(pattern[start])) ++start;
    if (start == pattern.size()) {
        // No digit place: a lone point stands for the number area, else the
        // pattern is all literal text.
        start = pattern.find('.');
        if (start == std::string_view::npos) return (v < 0 ? "-" : "") + std::string(pattern);
    } else if (start > 0 && pattern[start - 1] == '.') {
        // In ".00" the point is part of the number; left out, it would be copied as text and the
        // value rounded to a whole number.
        --start;
    }
    size_t end = start;
    bool hasPoint = false;
    // A second point ends the area: "0.0.0" has the area "0.0", and ".0" is copied after the
    // number.
    while (end < pattern.size()) {
        char c = pattern[end];
        if (isPlace(c)) {
            ++end;
        } else if (c == '.' && !hasPoint) {
            hasPoint = true;
            ++end;
        } else {
            break;
        }
    }
    std::string_view area = pattern.substr(start, end - start);
    size_t pointAt = area.find('.');
    std::string_view intSpec = area.substr(0, pointAt);
    std::string_view decSpec =
        pointAt == std::string_view::npos ? std::string_view{} : area.substr(pointAt + 1);

    size_t firstZero = intSpec.find('0');
    // Counted from the first "0" to the point, "#" places included: "#0##" forces 3 digits.
    size_t minInt = firstZero == std::string_view::npos ? 0 : intSpec.size() - firstZero;
    size_t decimals = decSpec.size();
    size_t lastZero = decSpec.rfind('0');
    // Counted from the point to the last "0": "0####" keeps at least 1 decimal, "##0#" at least 3.
    size_t minDec = lastZero == std::string_view::npos ? 0 : lastZero + 1;

    // Significant digits of the magnitude.
    double a = std::fabs(v);
    int sig = 15;
    if (p == Precision::Single) {
        a = static_cast<double>(static_cast<float>(a));
        sig = 7;
    }
    std::string intDigits, fracDigits;
    // For 0 both strings stay empty, and the padding further down supplies the zeros the pattern
    // asks for.
    if (a != 0) {
        char buf[64];
        // Going through 15 digits first is what makes 2.675 round up: its binary value is slightly
        // below the half, but its digits read 2.67500000000000. One byte is held back for the
        // terminator, which to_chars does not write.
        auto res = std::to_chars(buf, buf + sizeof buf - 1, a, std::chars_format::scientific,
                                 sig - 1);
        *res.ptr = '\0';
        std::string digits;
        const char* c = buf;
        for (; *c && *c != 'e'; ++c)
            if (*c >= '0' && *c <= '9') digits += *c;
        // The exponent plus one: 1234.5 is 1.2345e+03, so 4 digits stand before the point.
        long pointPos = ((*c == 'e') ? std::atol(c + 1) : 0) + 1;  // digits before the point
        if (pointPos <= 0) {
            fracDigits = std::string(static_cast<size_t>(-pointPos), '0') + digits;
        } else if (static_cast<size_t>(pointPos) >= digits.size()) {
            // 1e20 has pointPos 21 but only 15 digits, so six zeros follow.
            intDigits = digits + std::string(static_cast<size_t>(pointPos) - digits.size(), '0');
        } else {
            intDigits = digits.substr(0, static_cast<size_t>(pointPos));
            fracDigits = digits.substr(static_cast<size_t>(pointPos));
        }
    }
    // Round to the pattern's decimals, a half away from zero.
    if (fracDigits.size() > decimals) {
        bool up = fracDigits[decimals] >= '5';
        fracDigits.resize(decimals);
        if (up) {
            // Whole and decimal digits are raised as one number so that a carry crosses the point,
            // and split again from the right because the string may have grown: 9.999 with "0.00"
            // goes from "999" to "1000", then to "10" and "00".
            std::string all = intDigits + fracDigits;
            increment(all);
            intDigits = all.substr(0, all.size() - decimals);
            fracDigits = all.substr(all.size() - decimals);
        }
    }
    fracDigits.resize(decimals, '0');

    size_t firstNonZero = intDigits.find_first_not_of('0');
    intDigits = firstNonZero == std::string::npos ? std::string() : intDigits.substr(firstNonZero);
    // A whole part of 0 is an empty string here, so only the "0" places make it visible.
    if (intDigits.size() < minInt) intDigits.insert(0, minInt - intDigits.size(), '0');
    while (fracDigits.size() > minDec && fracDigits.back() == '0') fracDigits.pop_back();

    std::string out;
    // The sign comes from v itself, not from the rounded digits; -0.0 gets none, since it does not
    // compare below 0.
    if (v < 0) out += '-';
    out += pattern.substr(0, start);
    out += intDigits;
    if (hasPoint) out += "." + fracDigits;
    out += pattern.substr(end);
    return out;
}

std::string DateText(const std::tm& t) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d-%02d-%04d", t.tm_mon + 1, t.tm_mday, t.tm_year + 1900);
    return buf;
}

std::string TimeText(const std::tm& t) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
    return buf;
}

// Each call reads the clock anew, so a date and a time fetched one after the other can fall on
// either side of midnight; pass one std::tm to both where they must match.
std::string DateText() { return DateText(sys::clock().localTime()); }
std::string TimeText() { return TimeText(sys::clock().localTime()); }

namespace {

enum class Kind { Literal, Year, Month, MonthName, Day, WeekdayName, Hour, Minute, Second, Mark };

// For a date or time field, width is the number of pattern letters in the run and picks the form:
// d, dd, ddd and dddd can give 3, 03, Thu and Thursday.
struct Token {
    Kind kind;
    size_t width = 0;
    std::string text;  // literal text, or the mark as written
};

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool startsWithNoCase(std::string_view s, size_t i, std::string_view word) {
    // i must not exceed s.size(), or the unsigned subtraction wraps round.
    if (s.size() - i < word.size()) return false;
    for (size_t k = 0; k < word.size(); ++k)
        if (lower(s[i + k]) != lower(word[k])) return false;
    return true;
}

const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                               "July",    "August",   "September", "October", "November", "December"};
const char* const kDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                             "Thursday", "Friday", "Saturday"};

std::string twoDigits(int n, size_t width) {
    char buf[16];
    std::snprintf(buf, sizeof buf, width >= 2 ? "%02d" : "%d", n);
    return buf;
}

std::vector<Token> DateTokens(std::string_view pattern) {
    std::vector<Token> tokens;
    auto literal = [&](std::string_view s) {
        if (!tokens.empty() && tokens.back().kind == Kind::Literal)
            tokens.back().text += s;
        else
            tokens.push_back({Kind::Literal, 0, std::string(s)});
    };
    for (size_t i = 0; i < pattern.size();) {
        char c = lower(pattern[i]);
        // The marks are tested before the single letters, or the m of "am/pm" would be taken for a
        // month.
        if (startsWithNoCase(pattern, i, "am/pm") || startsWithNoCase(pattern, i, "a/p")) {
            size_t n = startsWithNoCase(pattern, i, "am/pm") ? 5 : 3;
            tokens.push_back({Kind::Mark, n, std::string(pattern.substr(i, n))});
            i += n;
            continue;
        }
        if (startsWithNoCase(pattern, i, "ampm")) {
            tokens.push_back({Kind::Mark, 4, "AMPM"});
            i += 4;
            continue;
        }
        if (c == '\\' && i + 1 < pattern.size()) {
            literal(pattern.substr(i + 1, 1));
            i += 2;
            continue;
        }
        if (c == '"') {
            size_t close = pattern.find('"', i + 1);
            // An unclosed quote takes the rest of the pattern; i then lands one past the end,
            // which still stops the loop.
            if (close == std::string_view::npos) close = pattern.size();
            literal(pattern.substr(i + 1, close - i - 1));
            i = close + 1;
            continue;
        }
        if (c == 'y' || c == 'm' || c == 'd' || c == 'h' || c == 'n' || c == 's') {
            size_t n = 1;
            while (i + n < pattern.size() && lower(pattern[i + n]) == c) ++n;
            Kind k = Kind::Literal;
            switch (c) {
                case 'y': k = Kind::Year; break;
                case 'm': k = n >= 3 ? Kind::MonthName : Kind::Month; break;
                case 'd': k = n >= 3 ? Kind::WeekdayName : Kind::Day; break;
                case 'h': k = Kind::Hour; break;
                case 'n': k = Kind::Minute; break;
                case 's': k = Kind::Second; break;
            }
            tokens.push_back({k, n, {}});
            i += n;
            continue;
        }
        literal(pattern.substr(i, 1));
        ++i;
    }
    return tokens;
}

// "m" after an hour or before a second is the minutes. True when the
// pattern has an AM/PM mark (a twelve-hour clock).
bool ResolveMinutes(std::vector<Token>& tokens) {
    bool twelveHour = false;
    for (size_t i = 0; i < tokens.size(); ++i) {
        if (tokens[i].kind == Kind::Mark) twelveHour = true;
        if (tokens[i].kind != Kind::Month) continue;
        // Literal text between the fields is skipped: in "hh:mm:ss" the mm follows an hour, while
        // in "yyyymmdd" its neighbours are the year and the day and it stays a month.
        size_t j = i;
        while (j > 0 && tokens[j - 1].kind == Kind::Literal) --j;
        bool afterHour = j > 0 && tokens[j - 1].kind == Kind::Hour;
        size_t k = i + 1;
        while (k < tokens.size() && tokens[k].kind == Kind::Literal) ++k;
        bool beforeSecond = k < tokens.size() && tokens[k].kind == Kind::Second;
        if (afterHour || beforeSecond) tokens[i].kind = Kind::Minute;
    }
    return twelveHour;
}

std::string DateField(const std::tm& t, const Token& tk, bool twelveHour) {
    const bool pm = t.tm_hour >= 12;
    switch (tk.kind) {
        case Kind::Literal: return tk.text;
        case Kind::Year: {
            int year = t.tm_year + 1900;
            if (tk.width < 3) return twoDigits(year % 100, 2);
            char buf[16];
            std::snprintf(buf, sizeof buf, "%04d", year);
            return buf;
        }
        case Kind::Month: return twoDigits(t.tm_mon + 1, tk.width);
        case Kind::MonthName: {
            // The double remainder keeps the index within 0 to 11 even for a negative month: -1
            // gives 11.
            std::string name = kMonths[((t.tm_mon % 12) + 12) % 12];
            return tk.width >= 4 ? name : name.substr(0, 3);
        }
        case Kind::Day: return twoDigits(t.tm_mday, tk.width);
        case Kind::WeekdayName: {
            std::string name = kDays[((t.tm_wday % 7) + 7) % 7];
            return tk.width >= 4 ? name : name.substr(0, 3);
        }
        case Kind::Hour: {
            int h = t.tm_hour;
            if (twelveHour) {
                // 0 and 12 both show as 12, and 17 as 5.
                h %= 12;
                if (h == 0) h = 12;
            }
            return twoDigits(h, tk.width);
        }
        case Kind::Minute: return twoDigits(t.tm_min, tk.width);
        case Kind::Second: return twoDigits(t.tm_sec, tk.width);
        case Kind::Mark: {
            const std::string& w = tk.text;
            if (w == "AMPM") return pm ? "PM" : "AM";
            if (w.size() == 5) return pm ? w.substr(3, 2) : w.substr(0, 2);  // AM/PM in the case written
            return pm ? w.substr(2, 1) : w.substr(0, 1);                       // A/P
        }
    }
    return {};
}

}  // namespace

std::string FormatDate(const std::tm& t, std::string_view pattern) {
    std::vector<Token> tokens = DateTokens(pattern);
    const bool twelveHour = ResolveMinutes(tokens);
    std::string out;
    for (const Token& tk : tokens) out += DateField(t, tk, twelveHour);
    return out;
}

}  // namespace rt
