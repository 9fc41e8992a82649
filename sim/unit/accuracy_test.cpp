// The unit's side of the auto accuracy test, through its built-in answer.
#include "sim/unit/simulator.h"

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

// The packets of a reply, split by their heads.
std::vector<Bytes> Packets(const Bytes& b) {
    std::vector<Bytes> out;
    for (size_t at = 0; at + 4 <= b.size();) {
        const size_t len = sim::GetU16(b, at + 2);
        out.emplace_back(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + len));
        at += len;
    }
    return out;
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
    a.portError = {{102, 0.25}};
    u.accuracy = a;
    return u;
}

TEST(SimAccuracy, TheOutputIsReadBackWithItsOffsetAndTheDataFollowIt) {
    const sim::UnitConfig unit = Unit();
    sim::UnitState state;
    auto ack = sim::UnitSimulator::BuiltInReply(unit, state, "CA1  1    5.0  CALOUT;", true);
    ASSERT_TRUE(ack);
    EXPECT_EQ((*ack)[1], sim::kTypeComplete);
    EXPECT_EQ(state.accuracy.setPressure, 5.0);

    auto la3 = sim::UnitSimulator::BuiltInReply(unit, state, "LA3  113  1 ;", true);
    ASSERT_TRUE(la3);
    EXPECT_EQ((*la3)[0], 153);
    EXPECT_EQ((*la3)[1], sim::kTypeFloatText);
    EXPECT_FLOAT_EQ(FloatAt(*la3, 4), 5.001f);

    for (const char* cmd : {"AD2 1 3;", "AD2 1 1;"}) {
        SCOPED_TRACE(cmd);
        const auto ps = Packets(*sim::UnitSimulator::BuiltInReply(unit, state, cmd, true));
        ASSERT_EQ(ps.size(), 2u);
        EXPECT_EQ(ps[0][0], 250);
        EXPECT_EQ(sim::GetU16(ps[0], 4), cmd[6] - '0');  // the frame number
        EXPECT_EQ(sim::GetU16(ps[0], 6), 2);
        EXPECT_EQ(ps[0][11], 10);
        EXPECT_EQ(ps[0][12], 1);
        EXPECT_FLOAT_EQ(FloatAt(ps[0], 24), 5.0f);
        EXPECT_FLOAT_EQ(FloatAt(ps[0], 28), 5.25f);
        EXPECT_EQ(ps[1][0], 102);
        EXPECT_EQ(ps[1][1], sim::kTypeComplete);
    }
    EXPECT_DOUBLE_EQ(state.accuracy.frameSums[102], 10.5);

    sim::UnitSimulator::BuiltInReply(unit, state, "CA1 1 0.00  CALOUT ;", true);
    EXPECT_EQ(state.accuracy.setPressure, 0.0);
    EXPECT_EQ(state.accuracy.outputs.size(), 2u);
    // A module it does not have is no reading of its own (the unit refuses
    // it); a malformed output is refused.
    EXPECT_FALSE(sim::UnitSimulator::BuiltInReply(unit, state, "LA3  1  1 ;", true));
}

TEST(SimAccuracy, ReadingsVaryWithinTheirNoiseAndAreKept) {
    sim::UnitConfig unit = Unit();
    unit.accuracy->readOffset = 0;
    unit.accuracy->readNoise = 0.01;
    sim::UnitState state;
    sim::UnitSimulator::BuiltInReply(unit, state, "CA1  1    5.0  CALOUT;", true);
    for (int i = 0; i < 20; ++i) {
        const auto r = *sim::UnitSimulator::BuiltInReply(unit, state, "LA3  113  1 ;", true);
        EXPECT_NEAR(FloatAt(r, 4), 5.0f, 0.0101f);
        EXPECT_EQ(FloatAt(r, 4), static_cast<float>(state.accuracy.readings.back()));
    }
    EXPECT_NE(state.accuracy.readings.front(), state.accuracy.readings.back());
    EXPECT_EQ((*sim::UnitSimulator::BuiltInReply(unit, state, "CA1 1 X CALOUT;", true))[1], sim::kTypeRefused);
}

}  // namespace
