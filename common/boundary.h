#pragma once
// What leaves a component library is an automation error (number, source
// "Library.Class", description) and nothing else. Inside, a conversion or an
// integer field may fail with a run-time error (Type mismatch, Overflow,
// Subscript out of range); at the library's edge such a failure becomes an
// automation error with the run-time number and text and the class as source.
#include <string>

#include "platform/automation/error.h"
#include "platform/automation/object.h"

namespace common {

// Raises the failure being handled (call it in a catch block) as an automation
// error: one that already is passes unchanged; anything else gets source.
[[noreturn]] void RaiseAsAutomation(const std::string& source);

// Runs f; a failure leaves as an automation error (RaiseAsAutomation).
template <class F>
auto AsAutomation(const std::string& source, F&& f) -> decltype(f()) {
    try {
        return f();
    } catch (...) {
        RaiseAsAutomation(source);
    }
}

// The same table with every member guarded: a failure of a late-bound call
// leaves as an automation error whose source is the called object's class.
automation::MemberTable Guarded(const automation::MemberTable& table);

}  // namespace common
