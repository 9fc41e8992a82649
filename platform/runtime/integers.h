#pragma once
// Storing a number into a whole-number field: rounded to the nearest whole
// number, a half to the even neighbour (2.5 gives 2, 3.5 gives 4, -2.5 gives
// -2); a value outside the field's range after rounding (or NaN) raises
// run-time error 6.
#include <cstdint>

namespace rt {

// Nearest whole number, a half to the even neighbour; no range check.
double RoundHalfEven(double v);

int16_t CInt(double v);   // -32768 .. 32767
int32_t CLng(double v);   // -2147483648 .. 2147483647
uint8_t CByte(double v);  // 0 .. 255

// A fixed-point value with four decimals (the classic Currency type) as its
// signed count of 1/10000: 1.23456 gives 12346, a half unit to the even one.
int64_t CurrencyUnits(double v);

}  // namespace rt
