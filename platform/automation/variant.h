#pragma once
// The value that crosses a late-bound call, a property bag or an event
// argument of unknown type: Empty, Null, Boolean, Integer (16-bit), Long
// (32-bit), Single, Double, Currency, Date, String, Object and arrays.
//
// The To...() conversions behave as the classic automation conversions (CBool,
// CInt, CLng, CSng, CDbl, CCur, CDate, CStr): halves round to even when a
// number goes into an integer, a value out of range is run-time error 6
// (overflow), a text that is not a number is error 13 (type mismatch, unlike
// the lenient leading-number reading of Val), Null is error 94 except where a
// Null is allowed. Errors are rt::RuntimeError of platform/runtime.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace automation {

class Object;
class Variant;

enum class VarType : uint16_t {
    Empty = 0,
    Null = 1,
    Integer = 2,
    Long = 3,
    Single = 4,
    Double = 5,
    Currency = 6,
    Date = 7,
    String = 8,
    Object = 9,
    Boolean = 11,
    Variant = 12,  // element type of an array of Variants
    Array = 0x2000,
};

// Name of a type as the bag and messages write it ("Double", "String" ...).
const char* VarTypeName(VarType t);

// A fixed-point amount with four decimals, kept as a scaled 64-bit integer.
struct Currency {
    int64_t scaled = 0;  // value * 10000
    static Currency FromScaled(int64_t s) { return Currency{s}; }
    static Currency FromDouble(double d);  // rounds halves to even; error 6 out of range
    double ToDouble() const { return static_cast<double>(scaled) / 10000.0; }
    bool operator==(const Currency&) const = default;
};

// A date and time: days since 30 December 1899; the fraction is the time of day.
// A Variant holds only 1 January 100 to 31 December 9999: a serial outside
// that range (or not a number) is run-time error 6 when it becomes a Variant.
struct Date {
    double serial = 0.0;
    static Date FromParts(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);
    bool operator==(const Date&) const = default;
};

// Both bounds are Longs: an array whose upper bound would not fit in one is
// run-time error 6 when it becomes a Variant or its UpperBound is asked for.
struct Array {
    VarType elementType = VarType::Variant;
    int32_t lowerBound = 0;
    std::vector<Variant> items;
    int32_t UpperBound() const;
    bool operator==(const Array& o) const;
};

class Variant {
public:
    Variant();  // Empty
    Variant(bool v);
    Variant(int16_t v);
    Variant(int32_t v);
    Variant(float v);
    Variant(double v);
    Variant(Currency v);
    Variant(Date v);
    Variant(std::string v);
    Variant(std::string_view v);
    Variant(const char* v);
    Variant(std::shared_ptr<Object> v);
    template <class T, class = std::enable_if_t<std::is_base_of_v<Object, T> && !std::is_same_v<T, Object>>>
    Variant(std::shared_ptr<T> v) : Variant(std::shared_ptr<Object>(std::move(v))) {}
    Variant(Array v);

    Variant(const Variant&) = default;
    Variant(Variant&&) noexcept = default;
    Variant& operator=(const Variant&) = default;
    Variant& operator=(Variant&&) noexcept = default;
    ~Variant() = default;

    static Variant Null();
    static Variant Nothing();  // an Object variant that holds no object

    VarType Type() const { return type_; }
    bool IsEmpty() const { return type_ == VarType::Empty; }
    bool IsNull() const { return type_ == VarType::Null; }
    bool IsObject() const { return type_ == VarType::Object; }
    bool IsNothing() const;  // an Object variant without an object
    bool IsArray() const { return type_ == VarType::Array; }
    bool IsString() const { return type_ == VarType::String; }
    // IsNumeric: a number, Boolean, Empty, or a text that converts to a number.
    bool IsNumeric() const;

    // Conversions (see the head of this file).
    bool ToBoolean() const;
    int16_t ToInteger() const;
    int32_t ToLong() const;
    float ToSingle() const;
    double ToDouble() const;
    Currency ToCurrency() const;
    Date ToDate() const;
    std::string ToString() const;
    // The object held (nullptr for Nothing or Empty); error 13 for other kinds.
    std::shared_ptr<Object> ToObject() const;
    template <class I>
    std::shared_ptr<I> ToObjectAs() const {
        return std::dynamic_pointer_cast<I>(ToObject());
    }
    // The array held; error 13 for other kinds.
    const Array& ToArray() const;

    // Same kind of value and same value: numbers of any numeric kind compare by
    // value, texts exactly, objects by identity, Empty/Null only to themselves.
    bool SameValue(const Variant& other) const;

private:
    VarType type_ = VarType::Empty;
    union {
        bool b_;
        int16_t i_;
        int32_t l_;
        float f_;
        double d_;
        int64_t c_;  // currency, scaled
    };
    std::string s_;
    std::shared_ptr<Object> o_;
    std::shared_ptr<const Array> a_;
};

// Whether a text is a number by the conversion rules (what IsNumeric says).
bool IsNumericText(std::string_view text);
// The number of a numeric text; error 13 when it is not one.
double NumberFromText(std::string_view text);

}  // namespace automation
