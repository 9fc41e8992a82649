// The unit's side of the auto accuracy test, through its built-in answer: the
// calibration output and its read-back, and the unit's own acquisitions
// reading that output.
#include "sim/unit/simulator.h"
#include "sim/unit/command_set.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using sim::Bytes;

float FloatAt(const Bytes& b, size_t at) {
    const uint32_t u = sim::GetU32(b, at);
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}

sim::UnitConfig Unit() {
    sim::UnitConfig u;
    u.address = 111;
    u.scanners = {0, 2, 0, 0, 0, 0, 0, 0, 0};
    sim::PcuConfig pcu;
    sim::PcuModule m;
    m.crs = 113;
    pcu.modules = {m};
    u.pcu = pcu;
    sim::AccuracyConfig a;
    a.readOffset = 0.001;
    u.accuracy = a;
    // Port 102 reads a quarter above the output.
    u.pressureOffsets = {{101, 0}, {102, 0.25}};
    return u;
}

TEST(SimAccuracy, TheOutputIsReadBackWithItsOffsetAndTheDataFollowIt) {
    const sim::UnitConfig unit = Unit();
    sim::UnitState state;
    auto ack = sim::BuiltInReply(unit, state, "CA1  1    5.0  CALOUT;", true);
    ASSERT_TRUE(ack);
    EXPECT_EQ((*ack)[1], sim::kTypeComplete);
    EXPECT_EQ(state.accuracy.setPressure, 5.0);

    auto la3 = sim::BuiltInReply(unit, state, "LA3  113  1 ;", true);
    ASSERT_TRUE(la3);
    EXPECT_EQ((*la3)[0], 153);
    EXPECT_EQ((*la3)[1], sim::kTypeFloatText);
    EXPECT_FLOAT_EQ(FloatAt(*la3, 4), 5.001f);

    // The data sets are the unit's own acquisitions of scan set 1 (as it
    // comes up: engineering units with the excitation and temperature
    // packets), as many frames as the command asks, reading the output.
    for (int frames : {3, 1}) {
        const std::string cmd = "AD2 1 " + std::to_string(frames) + ";";
        SCOPED_TRACE(cmd);
        const auto reply = sim::BuiltInReply(unit, state, cmd, true);
        ASSERT_TRUE(reply);
        EXPECT_TRUE(reply->empty());  // the stream goes out paced
        std::vector<Bytes> px;
        for (const sim::TimedPacket& p : state.stream)
            if (p.bytes[0] == 250) px.push_back(p.bytes);
        ASSERT_EQ(px.size(), static_cast<size_t>(frames));
        for (int f = 1; f <= frames; ++f) {
            const Bytes& p = px[static_cast<size_t>(f - 1)];
            EXPECT_EQ(sim::GetU16(p, 4), f);  // the frame number
            EXPECT_EQ(sim::GetU16(p, 6), 2);
            EXPECT_EQ(p[11], 10);
            EXPECT_EQ(p[12], 1);
            EXPECT_EQ(FloatAt(p, 24), 5.0f);
            EXPECT_EQ(FloatAt(p, 28), 5.25f);
        }
        EXPECT_EQ(state.stream.back().bytes[0], 102);
        EXPECT_EQ(state.stream.back().bytes[1], sim::kTypeComplete);
    }

    sim::BuiltInReply(unit, state, "CA1 1 0.00  CALOUT ;", true);
    EXPECT_EQ(state.accuracy.setPressure, 0.0);
    EXPECT_EQ(state.accuracy.outputs.size(), 2u);
    // A module it does not have is no reading of its own (the unit refuses
    // it); a malformed output is refused.
    EXPECT_FALSE(sim::BuiltInReply(unit, state, "LA3  1  1 ;", true));
}

TEST(SimAccuracy, ReadingsVaryWithinTheirNoiseAndAreKept) {
    sim::UnitConfig unit = Unit();
    unit.accuracy->readOffset = 0;
    unit.accuracy->readNoise = 0.01;
    sim::UnitState state;
    sim::BuiltInReply(unit, state, "CA1  1    5.0  CALOUT;", true);
    for (int i = 0; i < 20; ++i) {
        const auto r = *sim::BuiltInReply(unit, state, "LA3  113  1 ;", true);
        EXPECT_NEAR(FloatAt(r, 4), 5.0f, 0.0101f);
        EXPECT_EQ(FloatAt(r, 4), static_cast<float>(state.accuracy.readings.back()));
    }
    EXPECT_NE(state.accuracy.readings.front(), state.accuracy.readings.back());
    EXPECT_EQ((*sim::BuiltInReply(unit, state, "CA1 1 X CALOUT;", true))[1], sim::kTypeRefused);
}

}  // namespace
