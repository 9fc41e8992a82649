#pragma once
// Comparison with a golden file kept beside the tests. The golden files are
// written by hand from what the reports must hold, never from a run.
#include "trelwin/calunit/calunit_test_support.h"

namespace trelwin::calunit::testing_support {

inline void ExpectGolden(const std::string& actual, const std::string& name) {
    EXPECT_EQ(actual, Golden(name)) << name;
}

}  // namespace trelwin::calunit::testing_support
