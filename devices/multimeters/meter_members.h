#pragma once
// What the meter drivers share beside the frame: reading reply characters,
// range limits, the range kept while auto-ranging, and the members of a
// meter driver that Property get and let reach by name: the common
// instrument members, SerialNumber let, and the Multimeter members.
// T is the driver class (it offers SetSerialNumber).
#include <cstdint>
#include <initializer_list>
#include <string>

#include "common/boundary.h"
#include "common/replies.h"
#include "instrumentation/Instrument.h"
#include "instrumentation/generic.h"
#include "devices/multimeters/MeterFunctions.h"
#include "platform/automation/error.h"
#include "platform/automation/object.h"
#include "platform/runtime/error.h"

namespace devices {

// The status byte's bit of a meter with errors to tell.
inline constexpr int kMeterErrorBit = 32;

// Reply characters as the meter drivers read them, counted from 1: '\0'
// beyond the text; a digit's value, 0 for anything else.
inline char ReplyChar(const std::string& s, size_t pos) { return pos >= 1 && pos <= s.size() ? s[pos - 1] : '\0'; }
inline int ReplyDigit(const std::string& s, size_t pos) {
    const char c = ReplyChar(s, pos);
    return c >= '0' && c <= '9' ? c - '0' : 0;
}

// A digit of a meter's status, counted from 1. A status without a digit
// there (garbage, another instrument's reply, a status cut short) is no
// status of this meter: 0x80004005 with source, never a digit 0.
inline int StatusDigit(const std::string& source, const std::string& status, size_t pos) {
    const char c = ReplyChar(status, pos);
    if (c < '0' || c > '9')
        automation::RaiseFail(source, "The status \"" + common::Printable(status) + "\" holds no digit at position " +
                                          std::to_string(pos) + ".");
    return c - '0';
}

// The upper limit of range code n of a function: run-time error 9 beyond its
// limits, 13 when it has none, raised as an error of the class `source` (a
// range digit comes from the meter, so a client must be able to catch it).
inline double RangeLimit(const std::string& source, const MeterFunction& f, int n) {
    return common::AsAutomation(source, [&] {
        if (!f.RangeUpperLimits) throw rt::RuntimeError(rt::err::TypeMismatch);
        const auto& limits = *f.RangeUpperLimits;
        if (n < 0 || static_cast<size_t>(n) >= limits.size()) throw rt::RuntimeError(rt::err::SubscriptOutOfRange);
        return limits[static_cast<size_t>(n)];
    });
}

// The range code a meter goes back to when auto-ranging is switched off: the
// one kept from before, at least 1 and at most the function's last code; 1
// when the function is not known.
inline int32_t RangeToResume(const MeterFunction* f, int32_t kept) {
    if (!f) return 1;
    if (kept < 1) kept = 1;
    if (f->RangeUpperLimits) {
        const auto top = static_cast<int32_t>(f->RangeUpperLimits->size()) - 1;
        if (kept > top) kept = top;
    }
    return kept;
}

// absent: common members that are not members of the class's own interface.
template <class T>
automation::MemberTable MeterMemberTable(std::initializer_list<const char*> absent = {}) {
    using automation::Variant;
    automation::MemberTableOf<T> t;
    instrumentation::AddCommonMembers(t);
    t.Let("SerialNumber", [](T& o, const Variant& v) { o.SetSerialNumber(v.ToString()); })
        .Get("AutoRanging", [](T& o) { return Variant(o.AutoRanging()); })
        .Let("AutoRanging", [](T& o, const Variant& v) { o.SetAutoRanging(v.ToBoolean()); })
        .Get("MeasurementFunction", [](T& o) { return o.MeasurementFunction(); })
        .Let("MeasurementFunction", [](T& o, const Variant& v) { o.SetMeasurementFunction(v); })
        .Get("Range", [](T& o) { return Variant(o.Range()); })
        .Let("Range", [](T& o, const Variant& v) { o.SetRange(v.ToDouble()); })
        .Get("Reading", [](T& o) { return Variant(o.Reading()); });
    automation::MemberTable table = common::Guarded(t.Table());
    for (const char* name : absent) table.Add(name).get = nullptr;
    return table;
}

}  // namespace devices
