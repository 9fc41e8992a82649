#include "trelwin/console/box_number.h"

#include "platform/runtime/error.h"
#include "platform/runtime/val.h"
#include "platform/ui/ui.h"

namespace trelwin {

namespace {

// Val skips these wherever they stand inside a number; a box may hold them
// only around it.
constexpr const char* kBlanks = " \t\n";
bool Skipped(char c) { return c == ' ' || c == '\t' || c == '\n'; }
bool Digit(char c) { return c >= '0' && c <= '9'; }
bool HexDigit(char c) { return Digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool OctalDigit(char c) { return c >= '0' && c <= '7'; }

// A comma, or a second point, with digits after it where Val stopped: they
// would be dropped.
bool CutsAt(std::string_view text, std::size_t end) {
    if (end >= text.size() || (text[end] != ',' && text[end] != '.')) return false;
    ++end;
    while (end < text.size() && Skipped(text[end])) ++end;
    return end < text.size() && Digit(text[end]);
}

enum class Fault { None, NotANumber, Besides, LostDigits, NotWhole, TooLarge };

struct Judged {
    double value = 0;
    Fault fault = Fault::None;
};

// How far one number written the way Val reads it runs from `at`, without a
// blank inside; what the number holds besides a sign and digits.
struct Scanned {
    std::size_t end = 0;
    bool digits = false;  // a mantissa digit, or a digit after "&H"/"&O"
    bool point = false;
    bool exponent = false;
    bool radix = false;
};

Scanned Scan(std::string_view t, std::size_t at) {
    Scanned s;
    std::size_t i = at;
    if (i + 1 < t.size() && t[i] == '&' && (t[i + 1] == 'H' || t[i + 1] == 'h' || t[i + 1] == 'O' || t[i + 1] == 'o')) {
        const bool hex = t[i + 1] == 'H' || t[i + 1] == 'h';
        s.radix = true;
        for (i += 2; i < t.size() && (hex ? HexDigit(t[i]) : OctalDigit(t[i])); ++i) s.digits = true;
        s.end = i;
        return s;
    }
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    for (; i < t.size() && Digit(t[i]); ++i) s.digits = true;
    if (i < t.size() && t[i] == '.') {
        s.point = true;
        for (++i; i < t.size() && Digit(t[i]); ++i) s.digits = true;
    }
    if (s.digits && i < t.size() && (t[i] == 'E' || t[i] == 'e' || t[i] == 'D' || t[i] == 'd')) {
        std::size_t k = i + 1;
        if (k < t.size() && (t[k] == '+' || t[k] == '-')) ++k;
        const std::size_t first = k;
        while (k < t.size() && Digit(t[k])) ++k;
        // "1E" alone is no exponent: it stays past the number's end.
        if (k > first) {
            s.exponent = true;
            i = k;
        }
    }
    s.end = i;
    return s;
}

Judged Judge(std::string_view text, NumberForm form) {
    const std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {0, Fault::NotANumber};
    const std::size_t last = text.find_last_not_of(kBlanks) + 1;
    const Scanned s = Scan(text, first);
    if (!s.digits) return {0, Fault::NotANumber};
    if (s.end != last) {
        // Val would have read on to here, and let the rest go.
        std::size_t valEnd = 0;
        try {
            rt::Val(text, &valEnd);
        } catch (const rt::RuntimeError&) {
            return {0, Fault::Besides};
        }
        return {0, !s.radix && CutsAt(text, valEnd) ? Fault::LostDigits : Fault::Besides};
    }
    // A whole number is digits alone: "1.000" is a thousand to many an
    // operator and 1 to Val, and "12.0" or "1E3" are not what such a box holds.
    if (form == NumberForm::Whole && (s.point || s.exponent)) return {0, Fault::NotWhole};
    double value = 0;
    try {
        value = rt::Val(text.substr(first, last - first));
    } catch (const rt::RuntimeError&) {
        return {0, Fault::TooLarge};  // beyond a Double (or a 32-bit "&H" number)
    }
    return {value == 0 ? 0.0 : value, Fault::None};  // "-0" is 0
}

}  // namespace

bool CutsDigits(std::string_view text) {
    const std::size_t first = text.find_first_not_of(kBlanks);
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

namespace {

bool Holds(BoxRange range, double v) { return v >= static_cast<double>(range.least) && v <= static_cast<double>(range.most); }

// The padding a box holds is no part of what the operator typed.
std::string_view Unpadded(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t");
    return first == std::string_view::npos ? std::string_view() : text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string Between(BoxRange range) {
    return "from " + std::to_string(range.least) + " to " + std::to_string(range.most);
}

// The refusal of the text for `fault` (None: a whole number beyond its box),
// `please` saying how to type the number.
std::string Refusal(const std::string& box, std::string_view text, Fault fault, bool whole, const std::string& please) {
    const std::string head = box + ": \"" + std::string(Unpadded(text)) + "\" ";
    switch (fault) {
    case Fault::LostDigits:
        return head +
               "is not a number that can be read; the digits after the comma or the second point would be lost. " +
               (whole ? please : std::string("Please type the number with one decimal point, as in 12.5."));
    case Fault::Besides:
        return head + "is not a number alone; the box takes one number and nothing beside it. " + please;
    case Fault::NotWhole:
        return head + "is not a whole number; this box takes digits alone, without a point or an exponent "
                      "(one thousand is 1000). " + please;
    case Fault::TooLarge:
        return head + "is not a number that can be read; it is too large. " + please;
    case Fault::None:
        return head + "is not a number this box can hold. " + please;
    default:
        return head + "is not a number that can be read. " + please;
    }
}

}  // namespace

std::optional<int32_t> TypedWholeNumber(std::string_view text, BoxRange range) {
    const std::optional<double> v = TypedNumber(text, NumberForm::Whole);
    if (!v || !Holds(range, *v)) return std::nullopt;
    return static_cast<int32_t>(*v);
}

std::string RefusedNumberMessage(const std::string& box, std::string_view text, NumberForm form) {
    const bool whole = form == NumberForm::Whole;
    return Refusal(box, text, Judge(text, form).fault, whole,
                   whole ? "Please type a whole number, as in 12." : "Please type a number with a decimal point, as in 12.5.");
}

std::string RefusedNumberMessage(const std::string& box, std::string_view text, BoxRange range) {
    Fault fault = Judge(text, NumberForm::Whole).fault;
    // A whole number beyond 32 bits is beyond the box as much as one beyond its range.
    if (fault == Fault::TooLarge) fault = Fault::None;
    return Refusal(box, text, fault, true, "Please type a whole number " + Between(range) + ".");
}

std::optional<int32_t> BoxWholeNumber(std::string_view text, const std::string& box, BoxRange range) {
    const std::optional<int32_t> v = TypedWholeNumber(text, range);
    if (!v) ui::MsgBox(RefusedNumberMessage(box, text, range), ui::Buttons::OK, ui::Icon::Exclamation, "Non-numeric Data");
    return v;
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
