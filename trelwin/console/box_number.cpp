#include "trelwin/console/box_number.h"

#include "platform/runtime/error.h"
#include "platform/runtime/val.h"
#include "platform/ui/ui.h"

#include <cmath>

namespace trelwin {

namespace {

// Val skips these wherever they stand inside a number.
bool Skipped(char c) { return c == ' ' || c == '\t' || c == '\n'; }
bool Digit(char c) { return c >= '0' && c <= '9'; }

// A comma, or a second point, with digits after it where Val stopped: they
// would be dropped.
bool CutsAt(std::string_view text, std::size_t end) {
    if (end >= text.size() || (text[end] != ',' && text[end] != '.')) return false;
    ++end;
    while (end < text.size() && Skipped(text[end])) ++end;
    return end < text.size() && Digit(text[end]);
}

enum class Fault { None, NotANumber, LostDigits, Fraction };

struct Judged {
    double value = 0;
    Fault fault = Fault::None;
};

Judged Judge(std::string_view text, NumberForm form) {
    std::size_t end = 0;
    double value = 0;
    try {
        value = rt::Val(text, &end);
    } catch (const rt::RuntimeError&) {
        return {0, Fault::NotANumber};  // beyond a Double (or a 32-bit "&H" number)
    }
    const std::size_t first = text.find_first_not_of(" \t\n");
    if (first == std::string_view::npos || end <= first) return {0, Fault::NotANumber};
    // "&H" and "&O" numbers are whole and have no decimals to lose; the
    // prefix alone is no number.
    if (text[first] == '&') return {value, end > first + 2 ? Fault::None : Fault::NotANumber};
    bool digits = false;
    for (std::size_t i = first; i < end && !digits; ++i) digits = Digit(text[i]);
    if (!digits) return {0, Fault::NotANumber};
    if (CutsAt(text, end)) return {value, Fault::LostDigits};
    if (form == NumberForm::Whole && value != std::trunc(value)) return {value, Fault::Fraction};
    return {value, Fault::None};
}

}  // namespace

bool CutsDigits(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t\n");
    // "&H" and "&O" numbers have no decimals to lose.
    if (first != std::string_view::npos && text[first] == '&') return false;
    std::size_t end = 0;
    try {
        rt::Val(text, &end);
    } catch (const rt::RuntimeError&) {
        return false;
    }
    return CutsAt(text, end);
}

std::optional<double> TypedNumber(std::string_view text, NumberForm form) {
    const Judged j = Judge(text, form);
    if (j.fault != Fault::None) return std::nullopt;
    return j.value;
}

std::string RefusedNumberMessage(const std::string& box, std::string_view text, NumberForm form) {
    const Fault fault = Judge(text, form).fault;
    // The padding a box holds is no part of what the operator typed.
    const std::size_t first = text.find_first_not_of(" \t");
    text = first == std::string_view::npos ? std::string_view() : text.substr(first, text.find_last_not_of(" \t") - first + 1);
    const std::string head = box + ": \"" + std::string(text) + "\" ";
    const char* example = form == NumberForm::Whole ? "as in 12." : "with a decimal point, as in 12.5.";
    switch (fault) {
    case Fault::LostDigits:
        return head +
               "is not a number that can be read; the digits after the comma or the second point would be lost. " +
               (form == NumberForm::Whole ? "Please type a whole number, as in 12."
                                          : "Please type the number with one decimal point, as in 12.5.");
    case Fault::Fraction:
        return head + "is not a whole number; the digits after the point would be lost. "
                      "Please type a whole number, as in 12.";
    default:
        return head + "is not a number that can be read. Please type a number, " + example;
    }
}

std::optional<double> BoxNumber(std::string_view text, const std::string& box, NumberForm form) {
    const std::optional<double> v = TypedNumber(text, form);
    if (!v) ui::MsgBox(RefusedNumberMessage(box, text, form), ui::Buttons::OK, ui::Icon::Exclamation, "Non-numeric Data");
    return v;
}

std::optional<double> AnswerNumber(std::string_view text, const std::string& prompt) {
    const double v = rt::Val(text);
    if (CutsDigits(text)) return BoxNumber(text, prompt);
    return v;
}

}  // namespace trelwin
