#pragma once
// The leading-number conversion of the classic runtime.
#include <cstddef>
#include <string_view>

namespace rt {

// The number at the start of s, 0 when there is none.
// - Blanks, tabs and line feeds are skipped wherever they stand before the
//   number ends ("1 2 3" gives 123, "  - 1.5" gives -1.5); a carriage return
//   is not skipped.
// - Decimal: an optional sign, digits, a point with decimals, an exponent
//   introduced by E or D with its own optional sign; reading stops at the
//   first character that cannot continue the number ("3,5" gives 3).
// - "&H" hexadecimal and "&O" octal whole numbers: a value that fits in 16
//   bits is taken as a 16-bit two's-complement integer ("&HFFFF" gives -1),
//   one that fits in 32 bits as a 32-bit one ("&H10000" gives 65536,
//   "&HFFFFFFFF" gives -1); a longer one raises run-time error 6, as does a
//   decimal number beyond the range of a Double.
double Val(std::string_view s);
// The same, telling where reading stopped: the index of the first character
// that could not continue the number (s.size() when it runs to the end).
double Val(std::string_view s, std::size_t* stop);

}  // namespace rt
