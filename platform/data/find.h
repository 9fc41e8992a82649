#pragma once
// Find criteria: "Field op value", parsed once and evaluated on the rows in
// memory (the value is never pasted into SQL).
#include <string>

#include "platform/data/data.h"

namespace data {

struct Criterion {
    enum class Op { Eq, Ne, Lt, Gt, Le, Ge, Like };
    std::string field;
    Op op = Op::Eq;
    Variant value;  // Null for "= NULL"; a text, a Double or a Date otherwise
};

// Raises E_BAD_CRITERIA with the reason when the text is not one criterion.
Criterion ParseCriterion(const std::string& text);
bool Matches(const Criterion& c, const Variant& value, DataType type);

}  // namespace data
