#pragma once
// What the library's tests share.
#include "platform/automation/error.h"

#include <gtest/gtest.h>

namespace communications::testing {

// The error record of what f raises; a test failure when it raises nothing.
template <class F>
automation::ErrorRecord errorOf(F&& f) {
    try {
        f();
    } catch (...) {
        return automation::CurrentError();
    }
    ADD_FAILURE() << "no error raised";
    return {};
}

}  // namespace communications::testing
