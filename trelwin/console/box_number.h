#pragma once
// The number an operator typed into a box. Boxes are read as files and the
// wire are (Val: a decimal point under any desktop language), but Val reads
// what it can from the left and drops the rest without a word: "12,5" typed
// on a desktop that writes a decimal comma reads 12, "Quick" 0, "12abc" 12,
// "0x10" 0, and "1.000" (a thousand to many an operator) 1. A box's text,
// blanks at either end aside, is one number as Val writes it and nothing
// else, or it is refused: a sign, digits, a point with decimals and an
// exponent (E or D) in a box that takes any number; a sign and digits alone
// in one that takes a whole number (a CRS, an LRN, a count); "&H" and "&O"
// numbers in either. An accepted text reads exactly as Val reads it.
// A whole number must also be one its box can hold (a unit address, a
// logical range, a count that fits its field): Val's "99999" would not fit a
// 16-bit address and "0" is no logical range, and what the field made of them
// is not what the operator typed.
// A box whose value is sent, stored or used is read through this rule at the
// moment the value is used, and the value used is the one the rule read.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace trelwin {

// What a box takes: any number, or a whole number (digits without a point).
enum class NumberForm { Decimal, Whole };

// Val's value of the text; nullopt when the text is not one number of the
// box's form (empty text included: a box that may stay empty tests for that
// first), or when the number is beyond a Double (or, written with "&H" or
// "&O", beyond 32 bits).
std::optional<double> TypedNumber(std::string_view text, NumberForm form = NumberForm::Decimal);

// The whole numbers a box holds, both ends included.
struct BoxRange {
    int64_t least;
    int64_t most;
};
inline constexpr BoxRange kInt16Numbers{-32768, 32767};
inline constexpr BoxRange kInt32Numbers{-2147483648LL, 2147483647LL};
// The unit address in a unit command.
inline constexpr BoxRange kUnitAddresses{100, 999};
inline constexpr BoxRange kLogicalRangeNumbers{1, 12};
// A port of one scanner.
inline constexpr BoxRange kScannerPorts{1, 64};
// A value's position in a data packet.
inline constexpr BoxRange kPacketPositions{1, 16384};
// A count of data points or data sets, a 16-bit field.
inline constexpr BoxRange kCounts16{1, 32767};

// TypedNumber of a whole-number box, and the number within the box's range.
std::optional<int32_t> TypedWholeNumber(std::string_view text, BoxRange range);

// Whether Val would stop at a comma or a second decimal point that a digit
// follows, so that reading the text drops digits. For what follows a box as
// it is typed (the text itself is judged where its value is used).
bool CutsDigits(std::string_view text);

// The message that refuses a box's text (shown without its padding): it names
// the box, says why and how to type the number.
std::string RefusedNumberMessage(const std::string& box, std::string_view text,
                                 NumberForm form = NumberForm::Decimal);
// The same for a whole-number box, whose number may also be beyond its range.
std::string RefusedNumberMessage(const std::string& box, std::string_view text, BoxRange range);

// TypedNumber; a refusal is told to the operator in a message box naming the
// box ("Set Point 3", "Data Time 2").
std::optional<double> BoxNumber(std::string_view text, const std::string& box,
                                NumberForm form = NumberForm::Decimal);
// TypedWholeNumber; a refusal is told as BoxNumber tells it.
std::optional<int32_t> BoxWholeNumber(std::string_view text, const std::string& box, BoxRange range);

// An answer typed at a console prompt, or a box whose reader judges the value
// itself (an address out of its range is asked again), read as Val reads it:
// text without a number is 0 (Enter alone goes on), and a number beyond a
// Double raises Val's run-time error; only digits a comma or a second point
// would cut are refused, with BoxNumber's message naming the prompt or box.
std::optional<double> AnswerNumber(std::string_view text, const std::string& prompt);

}  // namespace trelwin
