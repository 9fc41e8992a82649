#pragma once
// What a test needs to look at a failure a library raised: the error record of
// what f raises, as the client's error handling would read it. A library lets
// only automation errors out, so anything else thrown is a test failure too,
// and so is f returning without raising.
#include <gtest/gtest.h>

#include "platform/automation/error.h"
#include "platform/runtime/error.h"

namespace testing_support {

template <class F>
automation::AutomationError RaisedError(F&& f) {
    try {
        f();
    } catch (const automation::AutomationError& e) {
        return e;
    } catch (...) {
        const auto r = automation::CurrentError();
        ADD_FAILURE() << "not an automation error: " << r.Number() << " " << r.description;
        return automation::AutomationError(r.hresult, r.source, r.description);
    }
    ADD_FAILURE() << "no error raised";
    return automation::AutomationError(0, "", "");
}

// The number of the run-time error f raises: the platform's own layers (Val,
// Variant) raise run-time errors, which a library turns into automation errors
// at its edge. Anything else thrown, or nothing, is a test failure.
template <class F>
int RaisedRuntimeError(F&& f) {
    try {
        f();
    } catch (const rt::RuntimeError& e) {
        return e.number();
    } catch (...) {
        const auto r = automation::CurrentError();
        ADD_FAILURE() << "not a run-time error: " << r.Number() << " " << r.description;
        return -1;
    }
    ADD_FAILURE() << "no error raised";
    return 0;
}

}  // namespace testing_support
