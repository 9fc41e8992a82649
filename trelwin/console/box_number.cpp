#include "trelwin/console/box_number.h"

#include "platform/runtime/val.h"
#include "platform/ui/ui.h"

namespace trelwin {

namespace {

// Val skips these wherever they stand inside a number.
bool Skipped(char c) { return c == ' ' || c == '\t' || c == '\n'; }
bool Digit(char c) { return c >= '0' && c <= '9'; }

// Where Val stops reading a decimal number: the index of the first character
// that cannot continue it (size() when the number runs to the end).
std::size_t DecimalEnd(std::string_view s, std::size_t i) {
    enum class At { Sign, Mantissa, ExpSign, ExpDigits } at = At::Sign;
    bool point = false, mantissaDigit = false;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        if (Skipped(c)) continue;
        if (at == At::Sign) {
            at = At::Mantissa;
            if (c == '+' || c == '-') continue;
        }
        if (at == At::Mantissa) {
            if (Digit(c)) mantissaDigit = true;
            else if (c == '.' && !point) point = true;
            else if ((c == 'E' || c == 'e' || c == 'D' || c == 'd') && mantissaDigit) at = At::ExpSign;
            else return i;
            continue;
        }
        if (at == At::ExpSign) {
            at = At::ExpDigits;
            if (c == '+' || c == '-') continue;
        }
        if (!Digit(c)) return i;
    }
    return s.size();
}

}  // namespace

std::optional<double> TypedNumber(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && Skipped(text[i])) ++i;
    // "&H" and "&O" numbers have no decimals to lose.
    if (i < text.size() && text[i] != '&') {
        std::size_t end = DecimalEnd(text, i);
        if (end < text.size() && (text[end] == ',' || text[end] == '.')) {
            ++end;
            while (end < text.size() && Skipped(text[end])) ++end;
            if (end < text.size() && Digit(text[end])) return std::nullopt;
        }
    }
    return rt::Val(text);
}

std::string RefusedNumberMessage(const std::string& box, std::string_view text) {
    // The padding a box holds is no part of what the operator typed.
    const std::size_t first = text.find_first_not_of(" \t");
    text = first == std::string_view::npos ? std::string_view() : text.substr(first, text.find_last_not_of(" \t") - first + 1);
    return box + ": \"" + std::string(text) +
           "\" is not a number that can be read; the digits after the comma or the second point would be lost. "
           "Please type the number with one decimal point, as in 12.5.";
}

std::optional<double> BoxNumber(std::string_view text, const std::string& box) {
    const std::optional<double> v = TypedNumber(text);
    if (!v) ui::MsgBox(RefusedNumberMessage(box, text), ui::Buttons::OK, ui::Icon::Exclamation, "Non-numeric Data");
    return v;
}

}  // namespace trelwin
