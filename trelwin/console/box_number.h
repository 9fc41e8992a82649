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
// A box whose value is sent, stored or used is read through this rule at the
// moment the value is used.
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

// Whether Val would stop at a comma or a second decimal point that a digit
// follows, so that reading the text drops digits. For what follows a box as
// it is typed (the text itself is judged where its value is used).
bool CutsDigits(std::string_view text);

// The message that refuses a box's text (shown without its padding): it names
// the box, says why and how to type the number.
std::string RefusedNumberMessage(const std::string& box, std::string_view text,
                                 NumberForm form = NumberForm::Decimal);

// TypedNumber; a refusal is told to the operator in a message box naming the
// box ("Set Point 3", "Data Time 2").
std::optional<double> BoxNumber(std::string_view text, const std::string& box,
                                NumberForm form = NumberForm::Decimal);
inline std::optional<double> BoxWholeNumber(std::string_view text, const std::string& box) {
    return BoxNumber(text, box, NumberForm::Whole);
}

// An answer typed at a console prompt, or a box whose reader judges the value
// itself (an address out of its range is asked again), read as Val reads it:
// text without a number is 0 (Enter alone goes on), and a number beyond a
// Double raises Val's run-time error; only digits a comma or a second point
// would cut are refused, with BoxNumber's message naming the prompt or box.
std::optional<double> AnswerNumber(std::string_view text, const std::string& prompt);

}  // namespace trelwin
