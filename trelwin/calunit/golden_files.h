#pragma once
// Comparison with a golden file kept beside the tests. With the environment
// variable CALUNIT_WRITE_GOLDEN set, the file is (re)written from the actual
// text first, for a developer who has checked the new text by hand.
#include "trelwin/calunit/calunit_test_support.h"

#include <cstdlib>

namespace trelwin::calunit::testing_support {

inline void ExpectGolden(const std::string& actual, const std::string& name) {
    if (std::getenv("CALUNIT_WRITE_GOLDEN"))
        std::ofstream(std::string(CALUNIT_TESTDATA) + "/" + name, std::ios::binary) << actual;
    EXPECT_EQ(actual, Golden(name)) << name;
}

}  // namespace trelwin::calunit::testing_support
