#pragma once
// Find criteria: "Field op value", parsed once and evaluated on the rows in
// memory (the value is never pasted into SQL).
//
// The field's type decides how a row compares: a text field compares as text
// with the literal as written (so "12", "012" and "12.0" are three different
// keys), a numeric field compares numerically with the literal's number, a
// date field compares dates. A quoted literal is always a text.
#include <optional>
#include <string>

#include "platform/data/data.h"

namespace data {

struct Criterion {
    enum class Op { Eq, Ne, Lt, Gt, Le, Ge, Like };
    enum class Kind { Null, Text, Number, Date };
    std::string field;
    Op op = Op::Eq;
    Kind kind = Kind::Null;   // Text for a quoted literal, Number for an unquoted one
    std::string text;         // the literal as written, quotes removed and doubled quotes undone
    std::string folded;       // text in lower case, for the comparisons that ignore case
    std::optional<double> number;  // the literal's number, when it reads as one
    double date = 0;          // the serial of a #date# literal
};

// Raises E_BAD_CRITERIA with the reason when the text is not one criterion.
Criterion ParseCriterion(const std::string& text);
bool Matches(const Criterion& c, const Variant& value, DataType type);

// Matches the values of one field: what the field's type decides is worked
// out once for the search, not again on every row.
class Matcher {
public:
    Matcher(const Criterion& c, DataType type);
    bool operator()(const Variant& value) const;

private:
    const Criterion& c_;
    DataType type_;
    bool textKey_;  // a text field compared for (in)equality: the look-up by key
};

}  // namespace data
