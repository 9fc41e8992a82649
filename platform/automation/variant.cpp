#include "platform/automation/variant.h"

#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdio>

#include "platform/automation/object_base.h"
#include "platform/runtime/error.h"
#include "platform/runtime/integers.h"
#include "platform/runtime/numtext.h"
#include "platform/runtime/val.h"

namespace automation {

namespace {

constexpr int InvalidUseOfNull = 94;
constexpr double MinDate = -657434.0;   // 1 January 100
constexpr double MaxDate = 2958465.0;   // 31 December 9999, whole day

// False for NaN as well.
bool InDateRange(double serial) { return serial >= MinDate && serial < MaxDate + 1.0; }

// The noreturn mark on these three matters: the switches below call them in a case with no break
// or return after it, and functions with a result end on them.
[[noreturn]] void TypeMismatch() { throw rt::RuntimeError(rt::err::TypeMismatch); }
[[noreturn]] void Overflow() { throw rt::RuntimeError(rt::err::Overflow); }
[[noreturn]] void NullUse() { throw rt::RuntimeError(InvalidUseOfNull, "Invalid use of Null"); }

// What an object is worth as a value: its default member read. A null object
// is run-time error 91, an object without a readable default member error 13.
Variant DefaultMemberValue(const std::shared_ptr<Object>& object) {
    if (!object) throw rt::RuntimeError(rt::err::ObjectNotSet);
    // A class may have no member table, or a table without a default member; both end in the type
    // mismatch below.
    const MemberTable* t = object->Members();
    const Member* m = t ? t->Default() : nullptr;
    if (!m || !m->get) throw rt::RuntimeError(rt::err::TypeMismatch);
    // The result may itself be an object. The callers convert it with the same method again, so a
    // chain of default members is followed to its end.
    return m->get(*object);
}

// Removes spaces and tabs only, not line breaks. The result points into the caller's characters
// and must not outlive them.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // The cast to unsigned char is required: std::tolower is undefined for negative values,
        // which a plain char above 127 can be.
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// Days from 1 January 1970 of a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // January and February count as the last months of the year before, which puts the leap day at
    // the very end of the counted year.
    y -= m <= 2;
    // Division in C++ cuts towards zero, so negative years are shifted first to round down. This
    // keeps the year within the era between 0 and 399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Day of the year counted from 1 March as 0. For 29 February, m + 9 is 11, (153 * 11 + 2) / 5
    // is 337, and adding 28 gives 365.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 146097 is the number of days in 400 years. 719468 is the day count of 1 January 1970 from 1
    // March of year 0, so that date comes out as 0.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The inverse of DaysFromCivil, with the same eras and the same year starting in March, so the two
// must be changed together.
void CivilFromDays(int64_t z, int& y, int& m, int& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes the leap days out of the day count before dividing, so that the last day of a leap
    // year does not spill into the next year.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t yy = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // January and February belong to the following calendar year, undoing the shift made in
    // DaysFromCivil.
    y = static_cast<int>(yy + (m <= 2));
}

// This is -25569: adding it to a serial gives days from 1970, and subtracting it goes the other
// way.
const int64_t kEpochShift = DaysFromCivil(1899, 12, 30);  // serial 0 in days from 1970

bool ValidDate(int y, int m, int d) {
    // The month is checked here before it is used as an index into the table below.
    if (y < 100 || y > 9999 || m < 1 || m > 12 || d < 1) return false;
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int dim = days[m - 1];
    // Century years are leap years only when 400 divides them: 2000 has a 29 February, 1900 has
    // not.
    if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) dim = 29;
    return d <= dim;
}

// "M/D/YYYY", "M-D-YYYY" or "YYYY-MM-DD", then optionally "H:MM[:SS] [AM|PM]";
// or the time alone. False when the text is not such a date.
bool ParseDate(std::string_view text, double& serial) {
    // Copied because sscanf needs a terminating zero, which a string_view does not promise.
    std::string s(Trim(text));
    int a = 0, b = 0, c = 0, n = 0;
    double day = 0.0;
    bool haveDate = false;
    size_t pos = 0;
    char sep1 = 0, sep2 = 0;
    // The %n stores how many characters were read but is not counted in the result, so 5 means
    // three numbers and two separators. The separators must be the same character: "1/2-2020" is
    // no date.
    if (std::sscanf(s.c_str(), "%d%c%d%c%d%n", &a, &sep1, &b, &sep2, &c, &n) == 5 && sep1 == sep2 &&
        (sep1 == '/' || sep1 == '-')) {
        int y = c, m = a, d = b;
        // A first number of 100 or more cannot be a month, so "2024-3-5" is read as 5 March 2024.
        // A two-digit year as in "1/2/24" is not expanded and fails the check below.
        if (a >= 100) y = a, m = b, d = c;  // year first
        if (!ValidDate(y, m, d)) return false;
        day = static_cast<double>(DaysFromCivil(y, static_cast<unsigned>(m), static_cast<unsigned>(d)) - kEpochShift);
        haveDate = true;
        pos = static_cast<size_t>(n);
    }
    // Without a date pos is still 0, so the whole text is tried as a time.
    std::string_view rest = Trim(std::string_view(s).substr(pos));
    double time = 0.0;
    if (!rest.empty()) {
        std::string r(rest);
        int h = 0, mi = 0, se = 0, used = 0;
        // The longer form is tried first. For "10:30 PM" it stops after two numbers without
        // setting used, and the short form then reads the same text again and sets it to 5.
        if (std::sscanf(r.c_str(), "%d:%d:%d%n", &h, &mi, &se, &used) != 3) {
            se = 0;
            if (std::sscanf(r.c_str(), "%d:%d%n", &h, &mi, &used) != 2) return false;
        }
        std::string_view ampm = Trim(std::string_view(r).substr(static_cast<size_t>(used)));
        if (EqualsNoCase(ampm, "AM") || EqualsNoCase(ampm, "PM")) {
            if (h < 1 || h > 12) return false;
            // 12 counts as 0 on this clock: 12 AM gives 0, 12 PM gives 12 and 1 PM gives 13.
            h = h % 12 + (EqualsNoCase(ampm, "PM") ? 12 : 0);
        } else if (!ampm.empty()) {
            return false;
        }
        if (h < 0 || h > 23 || mi < 0 || mi > 59 || se < 0 || se > 59) return false;
        // The time as a part of a day: 18:00:00 is 64800 / 86400 = 0.75.
        time = (h * 3600 + mi * 60 + se) / 86400.0;
    } else if (!haveDate) {
        // Neither a date nor a time was found, as with an empty text.
        return false;
    }
    // Before the epoch the time of day still counts forwards from midnight.
    serial = day < 0 ? day - time : day + time;
    return true;
}

std::string DateText(double serial) {
    // Cut towards zero, because the fraction of a negative serial also counts forwards from
    // midnight: -1.25 is day -1 and a quarter, which prints as 12/29/1899 6:00:00 AM.
    double whole = std::trunc(serial);
    int64_t secs = std::llround(std::fabs(serial - whole) * 86400.0);
    if (secs >= 86400) {  // rounded up to the next midnight
        secs -= 86400;
        whole += serial < 0 ? -1 : 1;
    }
    std::string out;
    char buf[64];
    // Day 0 is not printed, so a serial below 1 such as 0.5 shows as the time alone, "12:00:00
    // PM".
    if (whole != 0.0) {
        int y = 0, m = 0, d = 0;
        CivilFromDays(static_cast<int64_t>(whole) + kEpochShift, y, m, d);
        std::snprintf(buf, sizeof buf, "%d/%d/%d", m, d, y);
        out = buf;
    }
    // Midnight is left out after a date, but serial 0 has no date part and must print something:
    // "12:00:00 AM".
    if (secs != 0 || whole == 0.0) {
        int h = static_cast<int>(secs / 3600), mi = static_cast<int>(secs / 60 % 60), se = static_cast<int>(secs % 60);
        std::snprintf(buf, sizeof buf, "%d:%02d:%02d %s", h % 12 == 0 ? 12 : h % 12, mi, se, h < 12 ? "AM" : "PM");
        if (!out.empty()) out += ' ';
        out += buf;
    }
    return out;
}

std::string CurrencyText(int64_t scaled) {
    bool negative = scaled < 0;
    // The magnitude as unsigned so that the smallest value has one too.
    uint64_t mag = negative ? 0 - static_cast<uint64_t>(scaled) : static_cast<uint64_t>(scaled);
    std::string text = std::to_string(mag / 10000);
    unsigned frac = static_cast<unsigned>(mag % 10000);
    if (frac != 0) {
        char buf[8];
        // The four digits keep the leading zeros: 10005 has the fraction 5, which prints as "0005"
        // and gives "1.0005". Trailing zeros are then dropped, so 15000 gives "1.5".
        std::snprintf(buf, sizeof buf, "%04u", frac);
        std::string f(buf);
        while (!f.empty() && f.back() == '0') f.pop_back();
        text += "." + f;
    }
    return negative ? "-" + text : text;
}

// The kinds that SameValue compares by number. This is not the same set as in IsNumeric: Date
// belongs here, while Empty and numeric text do not.
bool IsNumberKind(VarType t) {
    switch (t) {
        case VarType::Boolean:
        case VarType::Integer:
        case VarType::Long:
        case VarType::Single:
        case VarType::Double:
        case VarType::Currency:
        case VarType::Date:
            return true;
        default:
            return false;
    }
}

}  // namespace

const char* VarTypeName(VarType t) {
    switch (t) {
        case VarType::Empty: return "Empty";
        case VarType::Null: return "Null";
        case VarType::Integer: return "Integer";
        case VarType::Long: return "Long";
        case VarType::Single: return "Single";
        case VarType::Double: return "Double";
        case VarType::Currency: return "Currency";
        case VarType::Date: return "Date";
        case VarType::String: return "String";
        case VarType::Object: return "Object";
        case VarType::Boolean: return "Boolean";
        case VarType::Variant: return "Variant";
        case VarType::Array: return "Array";
    }
    // Reached only for a value outside the enumeration. With no default case above, a compiler can
    // warn when a new kind is not handled.
    return "Unknown";
}

Currency Currency::FromDouble(double d) { return Currency{rt::CurrencyUnits(d)}; }

Date Date::FromParts(int year, int month, int day, int hour, int minute, int second) {
    if (!ValidDate(year, month, day)) throw rt::RuntimeError(rt::err::InvalidCall);
    double whole = static_cast<double>(DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) - kEpochShift);
    double time = (hour * 3600 + minute * 60 + second) / 86400.0;
    // Before day 0 the time is subtracted, as in ParseDate: 29 December 1899 at 6:00 is -1 - 0.25
    // = -1.25.
    return Date{whole < 0 ? whole - time : whole + time};
}

int32_t Array::UpperBound() const {
    // Worked out in 64 bits so that a high lower bound plus the item count cannot overflow before
    // the check. An empty array ends one below its start: lower bound 0 gives -1.
    const int64_t upper = static_cast<int64_t>(lowerBound) + static_cast<int64_t>(items.size()) - 1;
    if (upper < INT32_MIN || upper > INT32_MAX) Overflow();
    return static_cast<int32_t>(upper);
}

bool Array::operator==(const Array& o) const {
    if (elementType != o.elementType || lowerBound != o.lowerBound || items.size() != o.items.size()) return false;
    for (size_t i = 0; i < items.size(); ++i) {
        // Items are compared by SameValue, so a Long 1 matches a Double 1.0 inside two arrays of
        // the same element type. Nested arrays are compared in the same way.
        if (!items[i].SameValue(o.items[i])) return false;
    }
    return true;
}

bool IsNumericText(std::string_view text) {
    std::string_view s = Trim(text);
    if (s.empty()) return false;
    // Hexadecimal and octal text such as "&H1F" or "&O17". A prefix without digits is refused, and
    // so is a sign in front of it.
    if (s.size() >= 2 && s[0] == '&' && (s[1] == 'H' || s[1] == 'h' || s[1] == 'O' || s[1] == 'o')) {
        bool hex = s[1] == 'H' || s[1] == 'h';
        if (s.size() == 2) return false;
        for (char c : s.substr(2)) {
            if (hex ? !std::isxdigit(static_cast<unsigned char>(c)) : (c < '0' || c > '7')) return false;
        }
        return true;
    }
    size_t i = 0;
    if (s[i] == '+' || s[i] == '-') ++i;
    // Digits on both sides of the point are counted together, so "5." and ".5" are numbers while
    // "." and "+" are not.
    size_t digits = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
    }
    if (digits == 0) return false;
    // The exponent may be marked with D as well as E, and needs at least one digit: "1D3" is
    // accepted, "1E" is not.
    if (i < s.size() && (s[i] == 'E' || s[i] == 'e' || s[i] == 'D' || s[i] == 'd')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        size_t expDigits = 0;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++expDigits;
        if (expDigits == 0) return false;
    }
    // Anything left over makes the text no number, so "12abc" is refused.
    return i == s.size();
}

double NumberFromText(std::string_view text) {
    // The whole text is checked first, so rt::Val is only given text that is a number from end to
    // end.
    if (!IsNumericText(text)) TypeMismatch();
    return rt::Val(Trim(text));
}

Variant::Variant() : d_(0.0) {}
Variant::Variant(bool v) : type_(VarType::Boolean), b_(v) {}
Variant::Variant(int16_t v) : type_(VarType::Integer), i_(v) {}
Variant::Variant(int32_t v) : type_(VarType::Long), l_(v) {}
Variant::Variant(float v) : type_(VarType::Single), f_(v) {}
Variant::Variant(double v) : type_(VarType::Double), d_(v) {}
Variant::Variant(Currency v) : type_(VarType::Currency), c_(v.scaled) {}
Variant::Variant(Date v) : type_(VarType::Date), d_(v.serial) {
    // Refuses NaN as well as serials out of range, so a Variant cannot be built on such a date.
    if (!InDateRange(v.serial)) Overflow();
}
Variant::Variant(std::string v) : type_(VarType::String), d_(0.0), s_(std::move(v)) {}
Variant::Variant(std::string_view v) : Variant(std::string(v)) {}
// A null pointer becomes an empty String.
Variant::Variant(const char* v) : Variant(std::string(v ? v : "")) {}
Variant::Variant(std::shared_ptr<Object> v) : type_(VarType::Object), d_(0.0), o_(std::move(v)) {}
Variant::Variant(Array v) : type_(VarType::Array), d_(0.0) {
    (void)v.UpperBound();  // raises when the bounds do not fit in a Long
    a_ = std::make_shared<const Array>(std::move(v));
}

Variant Variant::Null() {
    Variant v;
    v.type_ = VarType::Null;
    return v;
}

// An Object variant that holds no object. This is a different kind from both Empty and Null.
Variant Variant::Nothing() { return Variant(std::shared_ptr<Object>()); }

bool Variant::IsNothing() const { return type_ == VarType::Object && !o_; }

bool Variant::IsNumeric() const {
    switch (type_) {
        case VarType::Empty:
        case VarType::Boolean:
        case VarType::Integer:
        case VarType::Long:
        case VarType::Single:
        case VarType::Double:
        case VarType::Currency:
            return true;
        case VarType::String:
            return IsNumericText(s_);
        default:
            return false;
    }
}

double Variant::ToDouble() const {
    switch (type_) {
        case VarType::Empty: return 0.0;
        case VarType::Null: NullUse();
        // True counts as -1, so a Boolean turned into a number and back keeps its value, and True
        // equals a Long -1 in SameValue.
        case VarType::Boolean: return b_ ? -1.0 : 0.0;
        case VarType::Integer: return i_;
        case VarType::Long: return l_;
        case VarType::Single: return f_;
        case VarType::Double:
        case VarType::Date: return d_;
        case VarType::Currency: return static_cast<double>(c_) / 10000.0;
        case VarType::String: return NumberFromText(s_);
        // Raises error 91 for Nothing and error 13 for an object without a readable default
        // member.
        case VarType::Object: return DefaultMemberValue(o_).ToDouble();
        default: TypeMismatch();
    }
}

bool Variant::ToBoolean() const {
    switch (type_) {
        case VarType::Boolean: return b_;
        case VarType::String: {
            std::string_view t = Trim(s_);
            // The words are matched in any case before the text is tried as a number, so "true"
            // and "1" both give true, while "yes" is a type mismatch.
            if (EqualsNoCase(t, "True")) return true;
            if (EqualsNoCase(t, "False")) return false;
            return NumberFromText(s_) != 0.0;
        }
        case VarType::Currency: return c_ != 0;
        default: return ToDouble() != 0.0;
    }
}

int16_t Variant::ToInteger() const {
    if (type_ == VarType::Integer) return i_;
    // Other kinds go through a double, which holds every Long exactly; rounding and the range
    // check are left to rt::CInt.
    return rt::CInt(ToDouble());
}

int32_t Variant::ToLong() const {
    if (type_ == VarType::Long) return l_;
    return rt::CLng(ToDouble());
}

float Variant::ToSingle() const {
    if (type_ == VarType::Single) return f_;
    double d = ToDouble();
    // Only a finite value too large for a Single raises. An infinity or NaN is passed on as it is.
    if (std::isfinite(d) && std::fabs(d) > FLT_MAX) Overflow();
    return static_cast<float>(d);
}

Currency Variant::ToCurrency() const {
    // Returned as stored, because a double cannot hold every 64-bit amount exactly.
    if (type_ == VarType::Currency) return Currency{c_};
    return Currency::FromDouble(ToDouble());
}

Date Variant::ToDate() const {
    double serial = 0.0;
    switch (type_) {
        case VarType::Date: return Date{d_};
        case VarType::String:
            // Text is tried as a date first and as a number second: "1.5" is no date, so it
            // becomes serial 1.5.
            if (ParseDate(s_, serial)) return Date{serial};
            serial = NumberFromText(s_);
            break;
        default:
            serial = ToDouble();
    }
    if (!InDateRange(serial)) Overflow();
    return Date{serial};
}

std::string Variant::ToString() const {
    switch (type_) {
        case VarType::Empty: return {};
        case VarType::Null: NullUse();
        case VarType::Boolean: return b_ ? "True" : "False";
        case VarType::Integer: return rt::PlainText(static_cast<int64_t>(i_));
        case VarType::Long: return rt::PlainText(static_cast<int64_t>(l_));
        case VarType::Single: return rt::GeneralText(f_);
        case VarType::Double: return rt::GeneralText(d_, rt::Precision::Double);
        case VarType::Currency: return CurrencyText(c_);
        case VarType::Date: return DateText(d_);
        case VarType::String: return s_;
        case VarType::Object: return DefaultMemberValue(o_).ToString();
        default: TypeMismatch();
    }
}

std::shared_ptr<Object> Variant::ToObject() const {
    if (type_ == VarType::Object) return o_;
    // An unset value counts as no object; Null and the remaining kinds raise a type mismatch.
    if (type_ == VarType::Empty) return nullptr;
    TypeMismatch();
}

const Array& Variant::ToArray() const {
    if (type_ != VarType::Array) TypeMismatch();
    // The reference points into the shared array and stays valid only while a Variant still holds
    // it.
    return *a_;
}

bool Variant::SameValue(const Variant& other) const {
    if (IsNumberKind(type_) && IsNumberKind(other.type_)) {
        // Two currency amounts are compared as whole numbers, which keeps differences that a
        // double would round away.
        if (type_ == VarType::Currency && other.type_ == VarType::Currency) return c_ == other.c_;
        return ToDouble() == other.ToDouble();
    }
    // From here on the kinds must match, so the String "1" does not equal the Long 1, and Empty
    // does not equal 0.
    if (type_ != other.type_) return false;
    switch (type_) {
        case VarType::Empty:
        case VarType::Null: return true;
        case VarType::String: return s_ == other.s_;
        // Objects are the same only when they are the very same object; their default members are
        // not read. Two Nothing values are equal.
        case VarType::Object: return o_ == other.o_;
        case VarType::Array: return *a_ == *other.a_;
        default: return false;
    }
}

}  // namespace automation
