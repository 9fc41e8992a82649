// The accuracy tests' range table, point lists and console commands.
#include "trelwin/production/accuracy_points.h"

#include <gtest/gtest.h>

namespace trelwin {
namespace {

TEST(AccuracyPoints, EveryRowGivesItsNumberOfPoints) {
    // Each pair is {normal, sensitive} in the table's row order. The loop below runs to the
    // table's size, not this list's, so a row added there needs its pair here at the same index.
    constexpr std::pair<std::size_t, std::size_t> kCounts[] = {{11, 13}, {11, 7},  {11, 9},  {11, 7}, {11, 9},  {11, 11},
                                                               {11, 14}, {10, 11}, {8, 11},  {12, 6}, {13, 6},  {12, 9}};
    for (std::size_t i = 0; i < AccuracyRangeTable.size(); ++i) {
        const AccuracyRange& r = AccuracyRangeTable[i];
        EXPECT_EQ(AccuracyPoints(r.normalFirst, r.normalLast, r.normalStep).size(), kCounts[i].first) << i;
        EXPECT_EQ(AccuracyPoints(r.sensitiveFirst, r.sensitiveLast, r.sensitiveStep).size(), kCounts[i].second) << i;
    }
}

TEST(AccuracyPoints, TheBoundsAreStrict) {
    EXPECT_FALSE(AccuracyRangeFor(1.05f));
    EXPECT_FALSE(AccuracyRangeFor(0.14f));
    EXPECT_FALSE(AccuracyRangeFor(0.0f));
    // Stops the test on an empty result, which the next line would otherwise dereference.
    ASSERT_TRUE(AccuracyRangeFor(1.0f));
    EXPECT_EQ(AccuracyRangeFor(1.0f)->fullScale, 1.0f);
    EXPECT_EQ(AccuracyRangeFor(15.0f)->normalFirst, -12.0f);
}

TEST(AccuracyPoints, RangeOneCommandsInNormalAndSensitiveMode) {
    const AccuracyRange r = *AccuracyRangeFor(1.0f);
    std::vector<std::string> aat, caat;
    for (float p : AccuracyPoints(r.normalFirst, r.normalLast, r.normalStep)) {
        aat.push_back(Build_AAT_Command(r, p, false));
        caat.push_back(Build_CAAT_Command(r, p, false, 111));
    }
    // Eleven points from -1 to 1 lie 0.2 apart. As 0.2 has no exact binary form, the last text
    // also shows that no rounding error reaches the command.
    ASSERT_EQ(aat.size(), 11u);
    EXPECT_EQ(aat[0], "AAT 1  -1.  1.  0.1  10 1    AUTOCLOSE    FILE-BY-SCANNER ");
    EXPECT_EQ(aat[1], "AAT 1  -0.8  1.  0.1  10 1    AUTOCLOSE    FILE-BY-SCANNER ");
    EXPECT_EQ(aat[10], "AAT 1  1.  1.  0.1  10 1    AUTOCLOSE    FILE-BY-SCANNER ");
    // The texts are compared to the space: after AUTOCLOSE, AAT has four spaces in normal mode and
    // three in sensitive, CAAT the reverse. Here .08 has no leading zero, though 0.1 keeps its
    // own.
    EXPECT_EQ(caat[0], "CAAT 1  -1.  1.  0.1  10 1  .08  111  AUTOCLOSE   FILE-BY-SCANNER ");
    std::vector<std::string> sensitive;
    for (float p : AccuracyPoints(r.sensitiveFirst, r.sensitiveLast, r.sensitiveStep))
        sensitive.push_back(Build_AAT_Command(r, p, true));
    ASSERT_EQ(sensitive.size(), 7u);
    // Sensitive mode sends a third of the full scale, 1 / 3 as 0.333, while its points stop at
    // 0.3.
    EXPECT_EQ(sensitive[0], "AAT 1  -0.3  0.333  0.5  10 1    AUTOCLOSE   FILE-BY-SCANNER ");
    EXPECT_EQ(sensitive[6], "AAT 1  0.3  0.333  0.5  10 1    AUTOCLOSE   FILE-BY-SCANNER ");
    EXPECT_EQ(Build_CAAT_Command(r, -0.3f, true, 111),
              "CAAT 1  -0.3  0.333  0.5  10 1  .24  111  AUTOCLOSE    FILE-BY-SCANNER ");
}

TEST(AccuracyPoints, TheWorkedExamplesAndTheSmallestRange) {
    const AccuracyRange ten = *AccuracyRangeFor(10.0f);
    EXPECT_EQ(Build_AAT_Command(ten, -10, false), "AAT 1  -10.  10.  0.05  10 1    AUTOCLOSE    FILE-BY-SCANNER ");
    EXPECT_EQ(Build_CAAT_Command(ten, -10, false, 111), "CAAT 1  -10.  10.  0.05  10 1  .025  111  AUTOCLOSE   FILE-BY-SCANNER ");
    const AccuracyRange small = *AccuracyRangeFor(0.145f);
    // At the same point, the mode alone turns 1000. into 333.333, 0.25 into 0.75 and .15 into .45.
    EXPECT_EQ(Build_CAAT_Command(small, 200, true, 111),
              "CAAT 1  200.  333.333  0.75  10 1  .45  111  AUTOCLOSE    FILE-BY-SCANNER ");
    EXPECT_EQ(Build_CAAT_Command(small, 200, false, 111),
              "CAAT 1  200.  1000.  0.25  10 1  .15  111  AUTOCLOSE   FILE-BY-SCANNER ");
}

}  // namespace
}  // namespace trelwin
