/*
 * Turns a mask and a list of numbers into one line of text. FormatUsing walks the mask, collects
 * the characters of a field and hands each finished field with the next value to FieldText. That
 * has PatternOf read the field, formats the value in fixed, general or exponent form and pads it
 * on the left to the field's width. Plain mask characters are copied in between.
 */
#include "trelwin/calunit/format_using.h"

#include "platform/runtime/error.h"
#include "platform/runtime/format.h"
#include "platform/runtime/strings.h"
#include "platform/system/events.h"
#include "platform/runtime/cnumbers.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace trelwin::calunit {

namespace {

// What a field asks for. If exponent is set, decimals and exponentDigits rule; otherwise fixed
// does.
struct Pattern {
    std::string fixed;  // for rt::Format: "0.00000", "" (general text)
    bool exponent = false;
    int decimals = 0;
    int exponentDigits = 0;
};

Pattern PatternOf(const std::string& field) {
    Pattern p;
    const std::size_t point = field.find('.');
    int carets = 0;
    for (std::size_t i = 0; i < field.size(); ++i) {
        const char c = field[i];
        if (c == '.') {
            p.fixed += '.';
        } else if (c == '#') {
            // Positions decide: in "###.#####" the point is at 3, so the "#" at 2 and the five
            // behind the point become digits, giving "0.00000" with 5 decimals. The first two "#"
            // only count towards the width.
            if (point != std::string::npos && i + 1 >= point) {
                p.fixed += '0';
                if (i > point) ++p.decimals;
            }
        } else if (c == '^') {
            ++carets;
        }
    }
    if (carets >= 2) {
        p.exponent = true;
        // Two carets stand for the "e" and the sign: "^^^^" leaves 2 exponent digits, "^^^^^"
        // leaves 3.
        p.exponentDigits = carets - 2;
    }
    return p;
}

// d.ddd e+xx with the given decimals, rounded half away from zero from the
// value's 15-digit decimal form.
std::string ExponentText(double v, int decimals, int exponentDigits) {
    std::string digits(static_cast<std::size_t>(decimals) + 1, '0');
    int exponent = 0;
    const bool negative = v < 0;
    if (v != 0 && std::isfinite(v)) {
        char buf[40];
        rt::CFormat(buf, sizeof buf, "%.14e", std::fabs(v));  // d.dddddddddddddde+xx
        std::string all = std::string(1, buf[0]) + std::string(buf + 2, 14);
        exponent = std::atoi(std::strchr(buf, 'e') + 1);
        const std::size_t keep = static_cast<std::size_t>(decimals) + 1;
        if (keep < all.size()) {
            // The first dropped digit decides, and a carry runs left through nines. 9.999e10 with
            // 2 decimals keeps "999", which turns to "000"; the added 1 makes "100" and raises the
            // exponent to 11.
            const bool up = all[keep] >= '5';
            all.resize(keep);
            if (up) {
                int i = static_cast<int>(keep) - 1;
                while (i >= 0 && all[static_cast<std::size_t>(i)] == '9') all[static_cast<std::size_t>(i--)] = '0';
                if (i >= 0) {
                    ++all[static_cast<std::size_t>(i)];
                } else {
                    all.insert(all.begin(), '1');
                    all.pop_back();
                    ++exponent;
                }
            }
        } else {
            all.append(keep - all.size(), '0');
        }
        digits = all;
    }
    std::string out = negative ? "-" : "";
    out += digits[0];
    if (decimals > 0) out += "." + digits.substr(1);
    std::string e = std::to_string(std::abs(exponent));
    if (static_cast<int>(e.size()) < exponentDigits) e.insert(0, static_cast<std::size_t>(exponentDigits) - e.size(), '0');
    out += std::string("e") + (exponent < 0 ? "-" : "+") + e;
    return out;
}

std::string FieldText(const std::string& field, double v) {
    const Pattern p = PatternOf(field);
    const std::string text = p.exponent ? ExponentText(v, p.decimals, p.exponentDigits) : rt::Format(v, p.fixed);
    return rt::PadLeft(text, field.size());
}

}  // namespace

// A field can start only with "#", so the "." and "^" in "x.^ " are copied as text. Values left
// over after the last field are ignored.
std::string FormatUsing(const std::string& mask, const std::vector<double>& values) {
    if (values.empty()) return mask;
    std::string out, field;
    std::size_t next = 0;
    auto emitField = [&] {
        if (next >= values.size()) throw rt::RuntimeError(rt::err::SubscriptOutOfRange);
        out += FieldText(field, values[next++]);
        field.clear();
    };
    for (const char c : mask) {
        if (!field.empty() && (c == '#' || c == '.' || c == '^')) {
            field += c;
        } else if (c == '#') {
            field += c;
        } else {
            if (!field.empty()) emitField();
            out += c;
        }
    }
    if (!field.empty()) emitField();
    sys::doEvents();
    return out;
}

}  // namespace trelwin::calunit
