#pragma once
// The table of a meter's measurement functions: for each, the name a client
// selects it by (a short SCPI-style name such as "VOLT:DC"), the meter's own
// code for it, and the upper limits of its ranges by range code. A driver
// fills its table once at creation and then looks functions up by code (what
// the meter reports) or by name (what the client asks for).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/automation/variant.h"

namespace devices {

class MeterFunction {
public:
    std::string FunctionName;
    int32_t FunctionNumber = 0;
    // Element n is the upper limit of range code n; element 0 belongs to
    // range code 0 (automatic ranging on the Keithley meters). Unset: no
    // limits at all.
    std::optional<std::vector<double>> RangeUpperLimits;
};

class MeterFunctions {
public:
    // A new empty entry, appended (under Key unless Key is Empty); a key
    // already present is run-time error 457.
    std::shared_ptr<MeterFunction> Add(const automation::Variant& Key = {});
    int32_t Count() const { return static_cast<int32_t>(entries_.size()); }
    // By number when Key is numeric (a number, a Boolean, Empty or numeric
    // text): the first entry with that FunctionNumber. Otherwise by name,
    // letter case counting: the first entry with that FunctionName, else the
    // first with the name's short form (when that differs from the name).
    // Nothing found: nullptr.
    std::shared_ptr<MeterFunction> Find(const automation::Variant& Key) const;
    // The SCPI short form of the first node of a function name:
    // "VOLTAGE:DC" -> "VOLT:DC", "RESISTANCE" -> "RES", "AUTO" -> "AUT".
    static std::string GetShortName(const std::string& Name);
    // The entry at a 1-based position (numeric Index) or under a key; run-time
    // error 5 for a position or key that the table does not hold.
    std::shared_ptr<MeterFunction> Item(const automation::Variant& Index) const;
    void Remove(const automation::Variant& Index);

private:
    size_t Position(const automation::Variant& Index) const;
    struct Entry {
        std::string key;  // "" without a key
        std::shared_ptr<MeterFunction> function;
    };
    std::vector<Entry> entries_;
};

}  // namespace devices
