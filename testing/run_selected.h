// Runs the cases GoogleTest selected. An entry whose filter keeps no case
// would otherwise pass having checked nothing; unsharded, that fails.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace testing_support {

inline int RunSelectedTests() {
    const int result = RUN_ALL_TESTS();
    if (result == 0 && !std::getenv("GTEST_TOTAL_SHARDS") &&
        ::testing::UnitTest::GetInstance()->test_to_run_count() == 0) {
        std::fprintf(stderr, "No test case was selected: nothing was checked.\n");
        return 1;
    }
    return result;
}

}  // namespace testing_support
