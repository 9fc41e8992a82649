#pragma once
// Re-reporting a failure with the class and member named, so that the
// description says where it passed: "An error in <ClassName>.<member>." CR LF
// "Error: <number>" CR LF "Description: <old description>" CR LF. Nested
// re-reports nest their descriptions.
#include <string>

namespace instrumentation::ComErrors {

// Raises the error being handled (call it inside a catch block) again with its
// number, ClassName as source and the description above. Never returns.
[[noreturn]] void RaiseError(const std::string& ClassName, const std::string& member);

// Runs f; a failure is re-reported as member of ClassName.
template <class F>
auto Reported(const std::string& ClassName, const char* member, F&& f) -> decltype(f()) {
    try {
        return f();
    } catch (...) {
        RaiseError(ClassName, member);
    }
}

}  // namespace instrumentation::ComErrors
