#include "platform/runtime/integers.h"

#include <cmath>

#include "platform/runtime/error.h"

namespace rt {

double RoundHalfEven(double v) {
    if (!std::isfinite(v)) return v;
    double r = std::round(v);  // halves away from zero
    if (std::fabs(v - std::trunc(v)) == 0.5) r = 2.0 * std::round(v / 2.0);
    return r;
}

namespace {

double roundedInRange(double v, double lo, double hi) {
    double r = RoundHalfEven(v);
    if (!(r >= lo && r <= hi)) throw RuntimeError(err::Overflow);  // NaN fails too
    return r;
}

}  // namespace

int16_t CInt(double v) { return static_cast<int16_t>(roundedInRange(v, -32768.0, 32767.0)); }

int32_t CLng(double v) {
    return static_cast<int32_t>(roundedInRange(v, -2147483648.0, 2147483647.0));
}

uint8_t CByte(double v) { return static_cast<uint8_t>(roundedInRange(v, 0.0, 255.0)); }

int64_t CurrencyUnits(double v) {
    // The type's range is that of a signed 64-bit count; 2^63 itself is out.
    double r = RoundHalfEven(v * 10000.0);
    if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0))
        throw RuntimeError(err::Overflow);
    return static_cast<int64_t>(r);
}

}  // namespace rt
