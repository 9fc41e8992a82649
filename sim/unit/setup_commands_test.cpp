/*
 * Checks set-up replies at three levels: directly through BuiltInReply, over a real connection to
 * a running simulator, and through the pressure model alone. Each level compares a reply's code
 * and type, taken from its first two bytes. The wire test and the readings test depend on the
 * order of their commands, because counts, the set pressure and the turn of the noise carry over
 * from one command to the next.
 */
#include "sim/unit/setup_commands.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/net/net.h"
#include "sim/unit/cal_pressure.h"
#include "sim/unit/command_set.h"
#include "sim/unit/simulator.h"

namespace {

using sim::Bytes;

float FloatAt(const Bytes& b, std::size_t at) {
    // The reading travels as the bit pattern of a float, so the bits are copied; converting the
    // integer would give a different number.
    const uint32_t u = sim::GetU32(b, at);
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}

// Reply code (byte 0) and packet type (byte 1) of the unit's answer.
std::pair<int, int> Head(const std::optional<Bytes>& b) {
    // No packet can give -1, since both values are bytes, so this pair stands for a missing or too
    // short reply.
    if (!b || b->size() < 8) return {-1, -1};
    return {(*b)[0], (*b)[1]};
}

TEST(SimSetUpCommands, AreAcknowledgedWithTheirStatusByte) {
    const sim::UnitConfig unit;
    sim::UnitState state;
    const struct {
        const char* cmd;
        int code;
    } cases[] = {{"SC2 102 0 ;", 182}, {"SC2 102 1 ;", 182}, {"CA3 1 ;", 0}, {"SP0 ;", 0},
                 {"PC1 213 1 diff 0.001 30 ;", 0}, {"PC2 213 0.0  3.75  7.50  11.25  15.0  ;", 0},
                 {"cv0 113  0  0 ;", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cmd);
        EXPECT_EQ(Head(sim::BuiltInReply(unit, state, c.cmd, true)), std::make_pair(c.code, 4));
    }
    // A command no part of the unit knows is still refused.
    EXPECT_EQ(Head(sim::BuiltInReply(unit, state, "SC9 1 ;", true)), std::make_pair(-1, -1));
}

TEST(SimSetUpCommands, TheNthCommandOfAKindIsRefusedOnTheWire) {
    sim::UnitSimulator sim;
    sim::UnitConfig c;
    // SC2 counts whatever follows it, so its third command is refused; the other entry counts only
    // CA3 commands that go on with 1, and refuses the second.
    c.refusesNth = {{"SC2", 3}, {"CA3 1", 2}};
    sim.addUnit(c);
    ASSERT_TRUE(sim.start()) << sim.error();
    net::Socket s = net::tcpSocket();
    ASSERT_EQ(net::connect(s, net::loopback(), sim.tcpPort(0)), 0);
    auto exchange = [&](const std::string& text) {
        const Bytes f = sim::FrameCommand(text);
        EXPECT_EQ(net::send(s, f.data(), f.size()), static_cast<int>(f.size()));
        Bytes out;
        uint8_t buf[256];
        // Bytes 2 and 3 hold the packet's whole length, header included. The first four bytes are
        // read alone, then just what is left, so nothing of a later reply is taken.
        while (out.size() < 4 || out.size() < sim::GetU16(out, 2)) {
            const int k = net::recv(s, buf, out.size() < 4 ? 4 - out.size() : sim::GetU16(out, 2) - out.size(), 30000);
            if (k <= 0) break;
            out.insert(out.end(), buf, buf + k);
        }
        return std::make_pair(out.size() > 1 ? out[0] : -1, out.size() > 1 ? out[1] : -1);
    };
    EXPECT_EQ(exchange("SC2 102 0 ;"), std::make_pair(182, 4));
    EXPECT_EQ(exchange("CA3 1 ;"), std::make_pair(0, 4));
    EXPECT_EQ(exchange("SC2  102 1 ;"), std::make_pair(182, 4));
    // The two spaces still match the entry "CA3 1", making this its second command. A refusal
    // keeps the command's own code and differs in type, 128 instead of 4.
    EXPECT_EQ(exchange("CA3  1 ;"), std::make_pair(0, 128));
    EXPECT_EQ(exchange("SC2 102 0 ;"), std::make_pair(182, 128));
    // Past its number an entry refuses nothing more: this is the fourth SC2.
    EXPECT_EQ(exchange("SC2 102 1 ;"), std::make_pair(182, 4));
    EXPECT_EQ(exchange("CA3 1 ;"), std::make_pair(0, 4));
    net::closesocket(s);
}

// Two calibration units read side by side: each its offset, and the readings
// alternate below and above the pressure by the noise.
TEST(SimSetUpCommands, CalibrationUnitReadingsCarryTheirOffsetAndAlternatingNoise) {
    sim::PressureModelConfig config;
    config.calUnits = {111, 113};
    config.readingOffsets = {{111, 0.001}, {113, 0.003}};
    config.readingNoise = 0.00002;
    sim::PressureState state;
    const sim::CoefficientMemory memory{};
    const std::array<int, 9> defined{};
    auto reply = [&](const std::string& cmd) { return sim::PressureReply(config, state, memory, defined, 111, cmd); };
    ASSERT_TRUE(reply("CA1 1 5.0 CALOUT ;"));
    const struct {
        const char* cmd;
        float value;
    } readings[] = {{"LA3 111 1 ;", 5.00098f}, {"LA3 113 1 ;", 5.00302f}, {"LA3 113 1 ;", 5.00298f},
                    {"LA3 111 1 ;", 5.00102f}};
    // The noise goes minus, plus, minus, plus over the readings in order, whichever unit is read:
    // 5 + 0.001 - 0.00002 = 5.00098 for 111, then 5 + 0.003 + 0.00002 = 5.00302 for 113.
    for (const auto& r : readings) {
        SCOPED_TRACE(r.cmd);
        const auto b = reply(r.cmd);
        ASSERT_TRUE(b);
        EXPECT_EQ(Head(b), std::make_pair(153, 9));
        EXPECT_FLOAT_EQ(FloatAt(*b, 4), r.value);
    }
    // A calibration unit the model does not know is left to the unit's other commands.
    EXPECT_FALSE(reply("LA3 112 1 ;"));
}

}  // namespace
