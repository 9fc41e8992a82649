#pragma once
// What a test needs to look at a failure a library raised: the error record of
// what f raises, as the client's error handling would read it. A library lets
// only automation errors out, so anything else thrown is a test failure too,
// and so is f returning without raising.
#include <gtest/gtest.h>

#include "platform/automation/error.h"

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

}  // namespace testing_support
