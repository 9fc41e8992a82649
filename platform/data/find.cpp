/*
 * Turns a search text such as [Name] = 'Ann' into a Criterion, tests field values against it, and
 * writes values back out as literals of the same syntax. ParseCriterion does the reading and
 * raises through Bad on a text it cannot take, so the tests work on a finished struct. Matches
 * picks a date, number or text comparison from the literal's kind, the field's type and the
 * value's own type. Matcher stands in front of it for a search over many rows and settles key
 * look-ups in text fields without making that choice again.
 */
#include "platform/data/find.h"

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace data {

namespace {

[[noreturn]] void Bad(const std::string& text, const std::string& why) {
    automation::Raise(E_BAD_CRITERIA, "Data.Recordset", "Find: the criterion \"" + text + "\" " + why + ".");
}

// Orders two texts byte by byte after folding. When one is the start of the other the shorter
// comes first ("ab" before "abc"), and digits are plain characters here, so "12" comes before "9".
int FoldCmp(const std::string& a, const std::string& b) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        int x = std::tolower(static_cast<unsigned char>(a[i]));
        int y = std::tolower(static_cast<unsigned char>(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// "*" and "%" stand for any run of characters; letters match without regard to case.
bool Like(const char* s, const char* p) {
    for (; *p; ++p, ++s) {
        // The rest of the pattern is tried at each position left in s. For "a*c" against "ABBC"
        // the tail "c" fails at "BBC" and "BC" and matches at "C".
        if (*p == '*' || *p == '%') {
            while (p[1] == '*' || p[1] == '%') ++p;
            if (!p[1]) return true;
            // Stopping before the final zero loses nothing: the tail begins with an ordinary
            // character here, which the end of s cannot match.
            for (; *s; ++s)
                if (Like(s, p + 1)) return true;
            return false;
        }
        if (!*s) return false;
        if (std::tolower(static_cast<unsigned char>(*s)) != std::tolower(static_cast<unsigned char>(*p))) return false;
    }
    // The pattern is used up, so the text must be too: "ab" does not match "abc".
    return *s == 0;
}

// The eight bytes of x with the ASCII capitals in lower case (bytes of UTF-8
// sequences, at 0x80 and above, are left as they are).
inline uint64_t LowerAscii8(uint64_t x) {
    constexpr uint64_t ones = 0x0101010101010101ull, high = 0x8080808080808080ull;
    // With the top bit of every byte cleared, the additions below stay under 0x100 per byte (at
    // most 0x7F + 0x3F = 0xBE), so nothing carries into the neighbouring byte.
    const uint64_t low7 = x & ~high;
    const uint64_t atLeastA = low7 + ones * (0x80 - 'A');
    const uint64_t aboveZ = low7 + ones * (0x80 - 'Z' - 1);
    // The top bit of a byte is now set just for 'A' to 'Z'. 'M' (0x4D) gives 0x8C and 0x72, so it
    // is marked; '[' (0x5B) gives 0x80 in the second sum and is not. Shifted right by two the mark
    // is 0x20, which turns 0x4D into 0x6D, 'm'.
    const uint64_t capitals = atLeastA & ~aboveZ & ~x & high;
    return x | (capitals >> 2);
}

inline char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

// a equals a text without regard to case; folded is that text in lower case.
// Texts are UTF-8, so only the ASCII letters have a case to ignore. Compared
// eight bytes at a time: a look-up by key runs this on every row.
bool SameFolded(const std::string& a, const std::string& folded) {
    const size_t n = a.size();
    // Folding ASCII letters keeps the length, so texts of different length cannot be equal.
    if (n != folded.size()) return false;
    const char* x = a.data();
    const char* y = folded.data();
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        // Copying with memcpy avoids reading a uint64_t through a pointer that may not be aligned
        // for it.
        uint64_t wx, wy;
        std::memcpy(&wx, x + i, 8);
        std::memcpy(&wy, y + i, 8);
        if (LowerAscii8(wx) != wy) return false;
    }
    // The last n % 8 bytes go one at a time: a text of 11 bytes takes one block and then three
    // single steps.
    for (; i < n; ++i)
        if (LowerAscii(x[i]) != y[i]) return false;
    return true;
}

// The number a literal reads as, when it reads as a finite one.
std::optional<double> NumberOf(const std::string& text) {
    if (!automation::IsNumericText(text)) return std::nullopt;
    try {
        const double d = automation::NumberFromText(text);
        if (std::isfinite(d)) return d;
    } catch (...) {
    }
    return std::nullopt;
}

bool IsNumericType(DataType t) {
    switch (t) {
        case DataType::SmallInt:
        case DataType::Integer:
        case DataType::BigInt:
        case DataType::Single:
        case DataType::Double:
        case DataType::Currency:
        case DataType::Numeric:
        // Booleans compare as numbers, so a criterion on such a field needs a literal that has a
        // number.
        case DataType::Boolean: return true;
        default: return false;
    }
}

}  // namespace

Criterion ParseCriterion(const std::string& text) {
    Criterion c;
    size_t i = text.find_first_not_of(" \t");
    if (i == std::string::npos) Bad(text, "is empty");
    // the field name: [name] or a word
    if (text[i] == '[') {
        size_t e = text.find(']', i + 1);
        if (e == std::string::npos) Bad(text, "has an unclosed [");
        c.field = text.substr(i + 1, e - i - 1);
        i = e + 1;
    } else {
        size_t e = i;
        while (e < text.size() && (std::isalnum(static_cast<unsigned char>(text[e])) || text[e] == '_')) ++e;
        c.field = text.substr(i, e - i);
        i = e;
    }
    if (c.field.empty()) Bad(text, "names no field");
    i = text.find_first_not_of(" \t", i);
    if (i == std::string::npos) Bad(text, "has no operator");
    auto starts = [&](const char* s) { return text.compare(i, std::strlen(s), s) == 0; };
    // The two-character operators are tried first; otherwise "<=5" would be taken as "<" with the
    // value "=5".
    if (starts("<>")) c.op = Criterion::Op::Ne, i += 2;
    else if (starts("<=")) c.op = Criterion::Op::Le, i += 2;
    else if (starts(">=")) c.op = Criterion::Op::Ge, i += 2;
    else if (starts("=")) c.op = Criterion::Op::Eq, i += 1;
    else if (starts("<")) c.op = Criterion::Op::Lt, i += 1;
    else if (starts(">")) c.op = Criterion::Op::Gt, i += 1;
    else if (i + 4 <= text.size() && FoldCmp(text.substr(i, 4), "like") == 0 &&
             (i + 4 == text.size() || std::isspace(static_cast<unsigned char>(text[i + 4]))))
        c.op = Criterion::Op::Like, i += 4;
    else
        Bad(text, "has no operator (= <> < > <= >= LIKE)");
    // This also catches a text that ends right after LIKE, which the operator test above lets
    // through.
    i = text.find_first_not_of(" \t", i);
    if (i == std::string::npos) Bad(text, "has no value");
    size_t end;
    if (text[i] == '\'' || text[i] == '"' || text[i] == '#') {
        const char q = text[i];
        std::string v;
        size_t k = i + 1;
        bool closed = false;
        for (; k < text.size(); ++k) {
            if (text[k] == q) {
                // A doubled quote inside the literal stands for one: 'O''Brien' is read as
                // O'Brien. A # cannot be doubled, so the next one ends the date.
                if (q != '#' && k + 1 < text.size() && text[k + 1] == q) {
                    v += q;
                    ++k;
                    continue;
                }
                closed = true;
                break;
            }
            v += text[k];
        }
        if (!closed) Bad(text, "has an unclosed quote");
        end = k + 1;
        if (q == '#') {
            try {
                c.date = Variant(v).ToDate().serial;
            } catch (...) {
                Bad(text, "holds a date that does not parse");
            }
            c.kind = Criterion::Kind::Date;
        } else {
            c.kind = Criterion::Kind::Text;
        }
        c.text = std::move(v);
    } else {
        size_t k = i;
        while (k < text.size() && !std::isspace(static_cast<unsigned char>(text[k]))) ++k;
        // An unquoted value ends at the first white space, so "a = 1 AND b = 2" stops after "1"
        // and is refused below for what is left.
        c.text = text.substr(i, k - i);
        end = k;
        if (FoldCmp(c.text, "null") == 0) {
            c.kind = Criterion::Kind::Null;
        } else {
            // An unquoted value must read as a number by the layer's own rules
            // ("12", "1D0", "&HC"); its text is kept as written for text fields.
            if (!automation::IsNumericText(c.text)) Bad(text, "holds a value that is neither a number nor quoted");
            c.kind = Criterion::Kind::Number;
        }
    }
    if (text.find_first_not_of(" \t", end) != std::string::npos) Bad(text, "holds more than one comparison");
    if (c.op == Criterion::Op::Like && c.kind != Criterion::Kind::Text) Bad(text, "compares a non-text with LIKE");
    // A quoted literal gets a number too when it reads as one, so that '12' can be compared with a
    // numeric field.
    if (c.kind == Criterion::Kind::Text || c.kind == Criterion::Kind::Number) c.number = NumberOf(c.text);
    c.folded = c.text;
    // SameFolded compares against this text, so it must be folded by the same ASCII rule that is
    // applied there to the rows.
    for (char& ch : c.folded) ch = LowerAscii(ch);
    return c;
}

bool Matches(const Criterion& c, const Variant& value, DataType type) {
    using automation::VarType;
    // Null has no order: with any operator other than = and <> the criterion matches nothing.
    if (c.kind == Criterion::Kind::Null) {
        bool isNull = value.IsNull() || value.IsEmpty();
        if (c.op == Criterion::Op::Eq) return isNull;
        if (c.op == Criterion::Op::Ne) return !isNull;
        return false;
    }
    // A value that is not set fails every comparison with a real literal, <> included: "Age <> 5"
    // passes over rows whose Age is Null.
    if (value.IsNull() || value.IsEmpty()) return false;
    const VarType vt = value.Type();
    if (c.op == Criterion::Op::Like) {
        const std::string s = value.ToString();
        return Like(s.c_str(), c.text.c_str());
    }
    int cmp;
    // One date on any side makes it a comparison of serials. A number literal is taken as a serial
    // directly, and a text is converted first; when a conversion fails the row does not match,
    // whatever the operator.
    if (c.kind == Criterion::Kind::Date || type == DataType::Date || vt == VarType::Date) {
        double a, b;
        try {
            a = value.ToDate().serial;
            b = c.kind == Criterion::Kind::Date ? c.date
                : c.kind == Criterion::Kind::Number && c.number ? *c.number
                                                               : Variant(c.text).ToDate().serial;
        } catch (...) {
            return false;
        }
        cmp = a < b ? -1 : (a > b ? 1 : 0);
    } else if (IsNumericType(type) || (!IsTextType(type) && vt != VarType::String)) {
        // a literal that is no number never compares with a number
        if (!c.number) return false;
        double a;
        try {
            a = value.ToDouble();
        } catch (...) {
            return false;
        }
        const double b = *c.number;
        cmp = a < b ? -1 : (a > b ? 1 : 0);
    } else {
        const std::string s = value.ToString();
        // Equality needs no order, so it takes the faster comparison with the folded literal.
        if (c.op == Criterion::Op::Eq || c.op == Criterion::Op::Ne) return SameFolded(s, c.folded) == (c.op == Criterion::Op::Eq);
        cmp = FoldCmp(s, c.text);
    }
    switch (c.op) {
        case Criterion::Op::Eq: return cmp == 0;
        case Criterion::Op::Ne: return cmp != 0;
        case Criterion::Op::Lt: return cmp < 0;
        case Criterion::Op::Gt: return cmp > 0;
        case Criterion::Op::Le: return cmp <= 0;
        case Criterion::Op::Ge: return cmp >= 0;
        default: return false;
    }
}

// The criterion is kept by reference and must outlive the matcher.
Matcher::Matcher(const Criterion& c, DataType type)
    : c_(c),
      type_(type),
      textKey_(IsTextType(type) && (c.kind == Criterion::Kind::Text || c.kind == Criterion::Kind::Number) &&
               (c.op == Criterion::Op::Eq || c.op == Criterion::Op::Ne)) {}

bool Matcher::operator()(const Variant& value) const {
    // Gives the result Matches would reach for a string in a text field. Null values and other
    // types still take the full path.
    if (textKey_ && value.Type() == automation::VarType::String)
        return SameFolded(value.ToString(), c_.folded) == (c_.op == Criterion::Op::Eq);
    return Matches(c_, value, type_);
}

}  // namespace data

namespace data {

// The counterpart of ParseCriterion's reading of values: an apostrophe is doubled, so O'Neil
// becomes 'O''Neil' and is read back as one literal.
std::string CriterionLiteral(const Variant& v) {
    if (v.IsNull() || v.IsEmpty()) return "NULL";
    // Only a number goes in unquoted: a text that reads as one ("012") is
    // still a text, and is compared as the text it is.
    switch (v.Type()) {
        case automation::VarType::Integer:
        case automation::VarType::Long:
        case automation::VarType::Single:
        case automation::VarType::Double:
        case automation::VarType::Currency: return v.ToString();
        case automation::VarType::Boolean: return v.ToBoolean() ? "-1" : "0";
        default: break;
    }
    if (v.Type() == automation::VarType::Date) return "#" + v.ToString() + "#";
    std::string out = "'";
    for (char c : v.ToString()) {
        out += c;
        if (c == '\'') out += '\'';
    }
    return out + "'";
}

}  // namespace data
