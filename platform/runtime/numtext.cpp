/*
 * Turns numbers into text by settling sign, special values and digits separately. The
 * floating-point entry points differ just in two flags handed to signedText, which deals with NaN,
 * infinity and sign and leaves the digits to magnitudeText. That rounds through to_chars and lays
 * the digits out again in plain or exponent form. Whole numbers bypass this and keep all their
 * digits.
 */
#include "platform/runtime/numtext.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/runtime/error.h"

namespace rt {

namespace {

// The magnitude's text without any sign; leadingZero puts "0" before the
// point of a plain fraction.
std::string magnitudeText(double v, Precision p, bool leadingZero) {
    double a = std::fabs(v);
    int digitsWanted = 15;
    if (p == Precision::Single) {
        // Tested before the cast, because converting a double beyond float's range is undefined.
        if (a > FLT_MAX) throw RuntimeError(err::Overflow);
        a = static_cast<double>(static_cast<float>(a));
        digitsWanted = 7;
    }
    if (a == 0) return "0";

    // to_chars writes the C form (d.dddddde+XX) whatever the process locale is.
    char buf[64];
    // The exponent is read after rounding, so a Double 999999999999999.9 comes out as
    // 1.00000000000000e+15 and takes the exponent form.
    auto res = std::to_chars(buf, buf + sizeof buf - 1, a, std::chars_format::scientific,
                             digitsWanted - 1);
    *res.ptr = '\0';
    std::string digits;
    const char* c = buf;
    for (; *c && *c != 'e'; ++c)
        if (*c >= '0' && *c <= '9') digits += *c;
    int e = (*c == 'e') ? std::atoi(c + 1) : 0;
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

    std::string out;
    if (e >= -4 && e < digitsWanted) {
        if (e >= 0) {
            const size_t intLen = static_cast<size_t>(e) + 1;
            if (digits.size() <= intLen) {
                // Puts back zeros stripped above: 1500 has digits "15" and e = 3, so two are
                // added.
                out = digits + std::string(intLen - digits.size(), '0');
            } else {
                out = digits.substr(0, intLen) + "." + digits.substr(intLen);
            }
        } else {
            out = leadingZero ? "0." : ".";
            // For 0.0001234, e is -4 and three zeros precede "1234".
            out += std::string(static_cast<size_t>(-e - 1), '0') + digits;
        }
    } else {
        out = digits.substr(0, 1);
        if (digits.size() > 1) out += "." + digits.substr(1);
        char ex[16];
        std::snprintf(ex, sizeof ex, "E%c%02d", e < 0 ? '-' : '+', e < 0 ? -e : e);
        out += ex;
    }
    return out;
}

std::string signedText(double v, Precision p, bool blankForPositive, bool leadingZero) {
    if (std::isnan(v)) return blankForPositive ? " NaN" : "NaN";
    const bool negative = v < 0;
    // Infinity must not reach magnitudeText, where a Single would raise the overflow error.
    std::string body = std::isinf(v) ? std::string("Inf") : magnitudeText(v, p, leadingZero);
    // A value that rounds to 0 (a tiny negative) is written as 0, unsigned.
    if (body == "0") return blankForPositive ? " 0" : "0";
    if (negative) return "-" + body;
    return blankForPositive ? " " + body : body;
}

}  // namespace

std::string NumText(double v, Precision p) { return signedText(v, p, true, false); }
std::string PlainText(double v, Precision p) { return signedText(v, p, false, false); }
std::string GeneralText(double v, Precision p) { return signedText(v, p, false, true); }

std::string NumText(int64_t v) { return v < 0 ? std::to_string(v) : " " + std::to_string(v); }
std::string PlainText(int64_t v) { return std::to_string(v); }

}  // namespace rt
