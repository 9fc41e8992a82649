#pragma once
// Mask-formatted number lines: runs of "#" (with "." and "^" inside them)
// are number fields, every other character of the mask is copied.
#include <initializer_list>
#include <string>
#include <vector>

namespace trelwin::calunit {

// The mask with its fields filled by values in order. A field's number
// pattern comes from its characters: "#" before the first "." only widens
// it, the "#" just before the "." and every "#" after it are digits, two or
// more carets make an exponent ("^^^^": e+dd). Values are right-aligned in the
// field's width; a longer text widens the field. Without values the mask is
// returned as it is. A field without a value raises run-time error 9.
// Lets pending window events run once.
std::string FormatUsing(const std::string& mask, const std::vector<double>& values);
inline std::string FormatUsing(const std::string& mask, std::initializer_list<double> values) {
    return FormatUsing(mask, std::vector<double>(values));
}

}  // namespace trelwin::calunit
