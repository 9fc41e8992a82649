#include "trelwin/console/box_number.h"

#include "platform/runtime/val.h"
#include "platform/ui/ui.h"

namespace trelwin {

namespace {

// Val skips these wherever they stand inside a number.
bool Skipped(char c) { return c == ' ' || c == '\t' || c == '\n'; }
bool Digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<double> TypedNumber(std::string_view text) {
    std::size_t end = 0;
    const double value = rt::Val(text, &end);
    const std::size_t first = text.find_first_not_of(" \t\n");
    // "&H" and "&O" numbers have no decimals to lose.
    if (first != std::string_view::npos && text[first] == '&') return value;
    // A comma, or a second point, with digits after it: Val stopped there and
    // would drop them.
    if (end < text.size() && (text[end] == ',' || text[end] == '.')) {
        ++end;
        while (end < text.size() && Skipped(text[end])) ++end;
        if (end < text.size() && Digit(text[end])) return std::nullopt;
    }
    return value;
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
