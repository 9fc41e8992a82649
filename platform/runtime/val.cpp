#include "platform/runtime/val.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>

#include "platform/runtime/error.h"

namespace rt {

namespace {

bool skipped(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// Reads the digits of a &H or &O number starting at s[i].
double radixNumber(std::string_view s, size_t i, unsigned radix, size_t* stop) {
    uint64_t value = 0;
    bool any = false;
    for (; i < s.size(); ++i) {
        char c = s[i];
        if (skipped(c)) continue;
        unsigned d;
        if (c >= '0' && c <= '9') {
            d = static_cast<unsigned>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            d = static_cast<unsigned>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            d = static_cast<unsigned>(c - 'A' + 10);
        } else {
            break;
        }
        if (d >= radix) break;
        value = value * radix + d;
        any = true;
        if (value > 0xFFFFFFFFu) throw RuntimeError(err::Overflow);
    }
    if (stop) *stop = i;
    if (!any) return 0;
    if (value <= 0xFFFFu) return static_cast<int16_t>(static_cast<uint16_t>(value));
    return static_cast<int32_t>(static_cast<uint32_t>(value));
}

// A number's characters without the skipped ones, in the C form from_chars reads.
struct GatheredNumber {
    std::string t;
    bool mantissaDigit = false;
    bool expDigit = false;
    size_t expStart = 0;  // where "E" stands in t
};

// Gathers from i on; i is left where the number ends.
GatheredNumber gatherNumber(std::string_view s, size_t& i) {
    GatheredNumber g;
    std::string& t = g.t;
    enum class At { Sign, Mantissa, ExpSign, ExpDigits } at = At::Sign;
    bool point = false;
    for (; i < s.size(); ++i) {
        char c = s[i];
        if (skipped(c)) continue;
        if (at == At::Sign) {
            at = At::Mantissa;
            if (c == '+' || c == '-') {
                t += c;
                continue;
            }
        }
        if (at == At::Mantissa) {
            if (c >= '0' && c <= '9') {
                t += c;
                g.mantissaDigit = true;
            } else if (c == '.' && !point) {
                t += c;
                point = true;
            } else if ((c == 'E' || c == 'e' || c == 'D' || c == 'd') && g.mantissaDigit) {
                g.expStart = t.size();
                t += 'e';
                at = At::ExpSign;
            } else {
                break;
            }
            continue;
        }
        if (at == At::ExpSign) {
            at = At::ExpDigits;
            if (c == '+' || c == '-') {
                t += c;
                continue;
            }
        }
        if (c >= '0' && c <= '9') {
            t += c;
            g.expDigit = true;
        } else {
            break;
        }
    }
    return g;
}

// A number from_chars found out of range: too small reads as 0; too large is
// an overflow. The decimal exponent of the leading digit tells which.
void refuseOverflow(const std::string& t, size_t from, size_t expStart) {
    // The written exponent may have any number of digits: it is read
    // saturated at a magnitude beyond any mantissa's length, so the sum
    // below cannot overflow and still has the right sign.
    constexpr long long kSaturated = 1LL << 40;
    long long exponent = 0;
    if (expStart) {
        size_t k = expStart + 1;
        bool expNegative = false;
        if (t[k] == '+' || t[k] == '-') expNegative = t[k++] == '-';
        for (; k < t.size(); ++k) {
            exponent = exponent * 10 + (t[k] - '0');
            if (exponent > kSaturated) {
                exponent = kSaturated;
                break;
            }
        }
        if (expNegative) exponent = -exponent;
    }
    size_t firstNonZero = t.find_first_of("123456789", from);
    size_t pointAt = t.find('.', from);
    size_t mantissaEnd = expStart ? expStart : t.size();
    if (pointAt == std::string::npos) pointAt = mantissaEnd;
    long long lead = firstNonZero < pointAt ? static_cast<long long>(pointAt - firstNonZero) - 1
                                            : -static_cast<long long>(firstNonZero - pointAt);
    if (lead + exponent > 0) throw RuntimeError(err::Overflow);
}

}  // namespace

double Val(std::string_view s) { return Val(s, nullptr); }

double Val(std::string_view s, size_t* stop) {
    size_t i = 0;
    while (i < s.size() && skipped(s[i])) ++i;

    if (i + 1 < s.size() && s[i] == '&') {
        char k = s[i + 1];
        if (k == 'H' || k == 'h') return radixNumber(s, i + 2, 16, stop);
        if (k == 'O' || k == 'o') return radixNumber(s, i + 2, 8, stop);
        if (stop) *stop = i;
        return 0;
    }

    // Gather the number's characters without the skipped ones, then convert.
    GatheredNumber g = gatherNumber(s, i);
    std::string& t = g.t;
    if (stop) *stop = i;
    if (!g.mantissaDigit) return 0;
    if (g.expStart && !g.expDigit) t.resize(g.expStart);  // "1E" or "1E+" is just 1

    // from_chars reads the C form whatever the process locale is, but takes
    // no "+".
    bool negative = false;
    size_t from = 0;
    if (t[0] == '+' || t[0] == '-') {
        negative = t[0] == '-';
        from = 1;
    }
    double v = 0;
    auto [end, ec] = std::from_chars(t.data() + from, t.data() + t.size(), v);
    (void)end;
    if (ec == std::errc::result_out_of_range) {
        refuseOverflow(t, from, g.expStart);
        v = 0;
    } else if (ec != std::errc()) {
        return 0;
    }
    if (v == 0) return 0;
    return negative ? -v : v;
}

}  // namespace rt
