#pragma once
// Number text as the classic runtime writes it.
//
//   NumText    " 5", "-5", " .5", "-.25", " 1.5", " 1E+16", "-2.5E+20"
//              (a blank in the sign position of a value of 0 or more)
//   PlainText  the same without the leading blank: "5", "-5", ".5"
//   GeneralText the general conversion to text: like PlainText but with a
//              zero before the point of a fraction: "0.5", "-0.25"
//
// A value is first rounded to its precision: a Single to a float and then to
// 7 significant digits, a Double to 15. It is written in plain form when its
// decimal exponent (of the rounded value, d.ddd x 10^e) lies from -4 to the
// precision minus one (6 for a Single, 14 for a Double), otherwise in exponent
// form: the significant digits with a point after the first, "E", the sign
// and at least two exponent digits. So a Single 1234567 gives " 1234567",
// 10000000 gives " 1E+07", 0.0001 gives " .0001" and 0.00001 gives " 1E-05".
// Trailing zeros are dropped; a whole number has no point.
//
// A float argument is a Single, a double a Double unless told otherwise, a
// whole-number argument is written with all its digits. A value too large for
// a Single raises run-time error 6. Infinities and NaN, which the classic
// runtime never lets arise, are written "Inf", "-Inf" and "NaN".
#include <concepts>
#include <cstdint>
#include <string>

namespace rt {

enum class Precision { Single, Double };

std::string NumText(double v, Precision p = Precision::Double);
std::string PlainText(double v, Precision p = Precision::Double);
std::string GeneralText(double v, Precision p = Precision::Double);

inline std::string NumText(float v) { return NumText(static_cast<double>(v), Precision::Single); }
inline std::string PlainText(float v) { return PlainText(static_cast<double>(v), Precision::Single); }
inline std::string GeneralText(float v) { return GeneralText(static_cast<double>(v), Precision::Single); }

// Whole numbers (16-, 32- and 64-bit fields).
std::string NumText(int64_t v);
std::string PlainText(int64_t v);

template <std::integral T>
    requires(!std::same_as<T, int64_t> && !std::same_as<T, bool>)
std::string NumText(T v) {
    return NumText(static_cast<int64_t>(v));
}
template <std::integral T>
    requires(!std::same_as<T, int64_t> && !std::same_as<T, bool>)
std::string PlainText(T v) {
    return PlainText(static_cast<int64_t>(v));
}
template <std::integral T>
    requires(!std::same_as<T, bool>)
std::string GeneralText(T v) {
    return PlainText(static_cast<int64_t>(v));
}

}  // namespace rt
