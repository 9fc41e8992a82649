// The calibration pressure model: CA1, LA3 of a calibration unit, PC4 and the
// AD2 data of the scanners.
#include "sim/unit/cal_pressure.h"

#include <gtest/gtest.h>

#include <cstring>

namespace sim {
namespace {

float FloatAt(const Bytes& b, size_t at) {
    // The bits are copied into the float with memcpy, since reading them through a cast pointer
    // would break the aliasing rules.
    const uint32_t bits = GetU32(b, at);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// The state persists between Reply calls within a test, so a CA1 affects the commands after it;
// each test starts with a fresh fixture.
class PressureModel : public ::testing::Test {
protected:
    void SetUp() override {
        memory = MakeCoefficientMemory({0, 2, 0, 0, 0, 0, 0, 0, 0}, 7);
        // Port 2 of scanner 1 reads 0.5 psi plus twice the pressure. Port 1 has no entry and reads
        // true.
        config.errors[102] = {0.5, 2.0};
        defined = {0, 2, 0, 0, 0, 0, 0, 0, 0};
    }
    std::optional<Bytes> Reply(const std::string& cmd) { return PressureReply(config, state, memory, defined, 111, cmd); }

    PressureModelConfig config;
    PressureState state;
    CoefficientMemory memory;
    std::array<int, 9> defined{};
};

TEST_F(PressureModel, Ca1SetsThePressureThatLa3ReadsInThePc4Unit) {
    auto r = Reply("CA1  1   15 CALOUT ;");
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)[1], kTypeComplete);
    r = Reply("LA3  113 1 ;");
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)[0], 153);
    EXPECT_EQ((*r)[1], kTypeFloatText);
    EXPECT_FLOAT_EQ(FloatAt(*r, 4), 15.0f);
    // Sent after the CA1, so the 15 psi stay and LA3 now reports 15 * 6894.757 = 103421.355.
    ASSERT_TRUE(Reply("PC4  1  3 ;"));
    EXPECT_FLOAT_EQ(FloatAt(*Reply("LA3  113 1 ;"), 4), static_cast<float>(15 * 6894.757));
    // Another address is not the model's: the unit refuses it (type 128).
    EXPECT_FALSE(Reply("LA3  120 1 ;"));
    EXPECT_EQ((*Reply("CA1 1 x CALOUT ;"))[1], kTypeRefused);
    // 13 is the first code past the end of the unit table.
    EXPECT_EQ((*Reply("PC4 1 13 ;"))[1], kTypeRefused);
}

TEST_F(PressureModel, Ad2StreamsTwelveFramesOfWhatThePortsRead) {
    Reply("CA1 1 10 CALOUT ;");
    // The command says 11, yet 12 frames are expected, because the model takes the count from
    // config.frames.
    const auto r = Reply("AD2 1 11;");
    ASSERT_TRUE(r);
    size_t at = 0;
    int frames = 0;
    while (at < r->size()) {
        const auto head = ReadHead(Bytes(r->begin() + static_cast<long>(at), r->end()));
        ASSERT_TRUE(head);
        EXPECT_EQ(head->status, 250);
        EXPECT_EQ(GetU16(*r, at + 6), 2);  // one value per defined port
        const auto& p1 = memory.scanners[1].ports[0];
        const auto& p2 = memory.scanners[1].ports[1];
        EXPECT_FLOAT_EQ(FloatAt(*r, at + 24), p1[0] + p1[1] * 10.0f);
        EXPECT_FLOAT_EQ(FloatAt(*r, at + 28), static_cast<float>(p2[0] + p2[1] * (0.5 + 2.0 * 10)));
        // Steps by the length each packet states, so a wrong length would misplace the next head.
        at += head->length;
        ++frames;
    }
    EXPECT_EQ(frames, 12);
}

}  // namespace
}  // namespace sim
