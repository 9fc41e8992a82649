#include "sim/unit/pcu.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "sim/unit/command_set.h"
#include "sim/unit/simulator.h"

namespace {

using sim::Bytes;

float FloatAt(const Bytes& b, size_t at) {
    const uint32_t u = sim::GetU32(b, at);
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}

std::string TextOf(const Bytes& b) { return b.size() > 8 ? std::string(b.begin() + 8, b.end()) : std::string(); }

sim::PcuConfig TwoModules() {
    sim::PcuConfig c;
    sim::PcuModule a;
    a.crs = 111;
    a.revisionText = "PCU version 2.29";
    a.transducerCode = 11;
    a.pressure = 14.7;
    a.counts = 1200;
    a.parameters = {{3, 0.25}, {20, 23.5}, {26, 500}};
    a.names = {{5, "C1"}};
    sim::PcuModule b;
    b.crs = 113;
    b.revisionText = "REV = 250";
    b.quartzTest = 12;
    b.compensationTest = 2;
    b.refusesRange = true;
    c.modules = {a, b};
    return c;
}

struct Expect {
    const char* cmd;
    uint8_t code;
    uint8_t type;
    float value;
    const char* text;
};

TEST(SimPcu, RepliesFollowTheCommandTable) {
    const auto config = TwoModules();
    sim::PcuState state;
    const Expect cases[] = {
        {"LA4 100 ;", 154, 9, 0, "SP version 3.02"},
        {"LA4  111 ;", 154, 9, 0, "PCU version 2.29"},
        {"LA4  113 ;", 154, 9, 0, "REV = 250"},
        {"LA3  111 -27 ;", 153, 9, 11, "P27 = 11"},
        {"LA3  111  1 ;", 153, 9, 14.7f, "P = 14.7"},
        {"LA3  111  2 \r", 153, 9, 1200, "C = 1200"},
        {"LA3  111 -20 ;", 153, 9, 23.5f, "P20 = 23.5"},
        {"LA3  111 -26 ;", 153, 9, 500, "P26 = 500"},
        {"LA3  111 -5", 153, 9, 0, "C1 = 0"},
        {"PC1  111  1 DIFF 0.001  100 ;", 0, 4, 0, ""},
        {"PC1  111  2 DIFF 0.001  100 ;", 0, 128, 0, "PC1 range set-up refused"},
        {"PC1  113  3 ABS 0.001  50 ;", 0, 128, 0, "PC1 range set-up refused"},
        {"CV0  111 5  1 ;", 0, 4, 0, ""},
        {"PC4  111  3 ;", 34, 4, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cmd);
        const auto r = sim::PcuReply(config, state, c.cmd);
        ASSERT_TRUE(r.has_value());
        ASSERT_GE(r->size(), 8u);
        EXPECT_EQ((*r)[0], c.code);
        EXPECT_EQ((*r)[1], c.type);
        EXPECT_EQ(sim::GetU16(*r, 2), r->size());
        if (c.type == 9) {
            EXPECT_FLOAT_EQ(FloatAt(*r, 4), c.value);
        }
        EXPECT_EQ(TextOf(*r), c.text);
    }
    EXPECT_EQ(state.ranges.at(111), "PC1  111  1 DIFF 0.001  100 ;");
    EXPECT_EQ(state.conversions.at(111).at(5), 1);
    EXPECT_EQ(state.pressureUnits.at(111), 3);
}

TEST(SimPcu, Op6AnswersOneValueTables) {
    const auto config = TwoModules();
    sim::PcuState state;
    for (auto [cmd, value] : {std::pair{"OP6  113  3  ;", 12.0f}, std::pair{"OP6  113  5  ;", 2.0f},
                              std::pair{"OP6  111  3  ;", 20.0f}}) {
        const auto r = sim::PcuReply(config, state, cmd);
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ((*r)[0], 136);
        EXPECT_EQ((*r)[1], 33);
        EXPECT_EQ(sim::GetU16(*r, 4), 1);
        EXPECT_EQ(sim::GetU16(*r, 6), 1);
        EXPECT_FLOAT_EQ(FloatAt(*r, 8), value);
    }
}

TEST(SimPcu, Pc3InBothFormsSetsTheParameterThatLa3ReadsBack) {
    const auto config = TwoModules();
    sim::PcuState state;
    ASSERT_EQ((*sim::PcuReply(config, state, "PC3  111  3 -.0125\r"))[1], 4);
    EXPECT_FLOAT_EQ(FloatAt(*sim::PcuReply(config, state, "LA3  111 -3 \r"), 4), -0.0125f);
    ASSERT_EQ((*sim::PcuReply(config, state, "PC3  111  5,  1.5E-03\r"))[1], 4);
    EXPECT_EQ(TextOf(*sim::PcuReply(config, state, "LA3  111 -5 ;")), "C1 = 0.0015");
    EXPECT_DOUBLE_EQ(state.parameters.at(111).at(5), 1.5e-3);
}

TEST(SimPcu, UnknownAddressesAndCommandsAreLeftToTheUnit) {
    const auto config = TwoModules();
    sim::PcuState state;
    EXPECT_FALSE(sim::PcuReply(config, state, "LA3  115 -27 ;").has_value());
    EXPECT_FALSE(sim::PcuReply(config, state, "SD1 111 ;").has_value());
    EXPECT_FALSE(sim::PcuReply(config, state, "AD0 ;").has_value());
}

TEST(SimPcu, NoiseStaysWithinItsBoundAndRepeats) {
    auto config = TwoModules();
    config.modules[0].noise = 0.5;
    sim::PcuState a, b;
    bool varied = false;
    float first = 0;
    for (int i = 0; i < 20; ++i) {
        const float va = FloatAt(*sim::PcuReply(config, a, "LA3  111  2 ;"), 4);
        const float vb = FloatAt(*sim::PcuReply(config, b, "LA3  111  2 ;"), 4);
        EXPECT_EQ(va, vb);
        EXPECT_LE(std::abs(va - 1200.0f), 0.5f);
        if (i == 0) first = va;
        varied = varied || va != first;
    }
    EXPECT_TRUE(varied);
}

TEST(SimPcu, StrayPacketsComeAheadOfTheAwaitedCode) {
    auto config = TwoModules();
    config.strayPackets = 2;
    sim::PcuState state;
    const Bytes r = *sim::PcuReply(config, state, "LA3  111 -27 ;");
    size_t at = 0;
    std::vector<uint8_t> codes;
    while (at + 4 <= r.size()) {
        codes.push_back(r[at]);
        at += sim::GetU16(r, at + 2);
    }
    EXPECT_EQ(at, r.size());
    EXPECT_EQ(codes, (std::vector<uint8_t>{250, 250, 153}));
}

TEST(SimPcu, TheUnitAsksItsPcuFirst) {
    sim::UnitConfig unit;
    unit.model = 5206;
    unit.pcu = TwoModules();
    sim::UnitState state;
    const auto la4 = sim::BuiltInReply(unit, state, "LA4  111 ;", true);
    ASSERT_TRUE(la4.has_value());
    EXPECT_EQ(TextOf(*la4), "PCU version 2.29");
    // Addresses the PCU does not have keep the unit's own answer.
    const auto own = sim::BuiltInReply(unit, state, "LA4  115 ;", true);
    EXPECT_EQ(TextOf(*own), "System 5206 ver 3.05");
    sim::BuiltInReply(unit, state, "CV0  111 0  0 ;", true);
    EXPECT_EQ(state.pcu.conversions.at(111).at(0), 0);
}

}  // namespace
