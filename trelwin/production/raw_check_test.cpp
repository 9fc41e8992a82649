// The interface unit's raw data check: population statistics of the counts,
// the port line's fields and flags at their limits.
#include "trelwin/production/raw_check.h"

#include <gtest/gtest.h>

namespace trelwin {
namespace {

TEST(RawCheckStatistics, PopulationDeviationSpanAndAverages) {
    // Channel 1 alternates 100 and 104, channel 2 stays at 7.
    std::vector<std::vector<int32_t>> samples;
    for (int s = 0; s < 4; ++s) samples.push_back({s % 2 ? 104 : 100, 7});
    const RawStatistics st = ComputeRawStatistics(samples, 2);
    EXPECT_EQ(st.channel[1].maximum, 104);
    EXPECT_EQ(st.channel[1].minimum, 100);
    EXPECT_EQ(st.channel[1].span, 4);
    EXPECT_FLOAT_EQ(st.channel[1].average, 102.0f);
    EXPECT_FLOAT_EQ(st.channel[1].sd, 2.0f);  // divisor N
    EXPECT_FLOAT_EQ(st.channel[2].sd, 0.0f);
    EXPECT_EQ(st.channel[2].span, 0);
    EXPECT_FLOAT_EQ(st.averageSd, 1.0f);
    EXPECT_FLOAT_EQ(st.worstSd, 2.0f);
    // Channels past the frames keep the start values.
    EXPECT_EQ(st.channel[3].minimum, 65535);
    EXPECT_FLOAT_EQ(ComputeRawStatistics({}, 0).averageSd, 0.0f);
}

TEST(RawCheckPortLine, ConstantPortFieldsAndZeroDeltas) {
    RawChannelStats s;
    s.maximum = 500;
    s.minimum = 500;
    s.span = 0;
    s.average = 500;
    s.sd = 0;
    bool flagged = true;
    const std::string line = RawPortLine(3, s, 500, 500, 0, 500, 0, &flagged);
    EXPECT_FALSE(flagged);
    EXPECT_EQ(line, std::string("   3 ") + "   500 " + "   500 " + std::string(7, ' ') + "   500.   " + "      .   " +
                        "    " + std::string(14, ' ') + "      .   " + std::string(30, ' '))
        << "[" << line << "]";
}

TEST(RawCheckPortLine, EachFlagAtItsStrictLimit) {
    RawChannelStats s;
    s.maximum = 1000;
    s.minimum = 100;
    s.span = 900;
    s.average = 500;
    s.sd = 1;
    struct Case {
        int32_t refMax, refMin, refSpan;
        float refAvg, refSd, sd;
        const char* flags;
    };
    const Case cases[] = {
        {1800, 100, 900, 500, 1, 1, "                              "},
        {1801, 100, 900, 500, 1, 1, "*MAX*                         "},
        {1000, 901, 900, 500, 1, 1, "     *MIN*                    "},
        {1000, 100, 951, 500, 1, 1, "          *SPAN               "},
        {1000, 100, 850, 500, 1, 1, "                              "},
        {1000, 100, 900, 1301, 1, 1, "               *AVG*          "},
        {1000, 100, 900, 500, 1.5f, 4, "                    *STD*     "},
        {1000, 100, 900, 500, 5, 6.5f, "                         *STD*"},
    };
    for (const Case& c : cases) {
        s.sd = c.sd;
        bool flagged = false;
        const std::string line = RawPortLine(1, s, c.refMax, c.refMin, c.refSpan, c.refAvg, c.refSd, &flagged);
        ASSERT_GE(line.size(), 30u);
        EXPECT_EQ(line.substr(line.size() - 30), c.flags) << c.refMax << " " << c.refMin << " " << c.refSpan;
        EXPECT_EQ(flagged, std::string(c.flags) != std::string(30, ' '));
    }
}

}  // namespace
}  // namespace trelwin
