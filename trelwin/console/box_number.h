#pragma once
// The number an operator typed into a box. Boxes are read as files and the
// wire are (Val: a decimal point under any desktop language), but an operator
// on a desktop that writes a decimal comma types "12,5"; Val would read 12 and
// the digits after the comma would be lost without a word. Such text is
// refused instead; everything else reads exactly as Val reads it (blank-padded
// numbers, a leading point, a unit written after the number).
#include <optional>
#include <string>
#include <string_view>

namespace trelwin {

// Val's value of the text; nullopt when Val would stop at a comma or at a
// second decimal point (also one in the exponent) that a digit follows.
// Raises Val's run-time error for a number beyond a Double.
std::optional<double> TypedNumber(std::string_view text);

// The message that refuses a box's text (without its padding): it names the
// box and asks for a decimal point.
std::string RefusedNumberMessage(const std::string& box, std::string_view text);

// TypedNumber; a refusal is told to the operator in a message box naming the
// box ("Set Point 3", "Data Time 2").
std::optional<double> BoxNumber(std::string_view text, const std::string& box);

}  // namespace trelwin
