/*
 * Drives a chain of three units with command texts and checks the packets that come back: routing
 * by address, one close per acquisition, frames taken in turn, and late packets after a stop.
 * Define sets up scans through Ask, and Look reduces each reply to the few fields compared. The
 * clock is a test object that moves only when the chain passes time, which makes exact stamps and
 * a count of passes possible.
 */
#include "sim/unit/unit_chain.h"

#include <gtest/gtest.h>

namespace sim {
namespace {

class StillTime : public UnitTimeSource {
public:
    double now() override { return t; }
    void pass(double s) override {
        t += s;
        ++passes;
    }
    double t = 86400.0 * 20000 + 3600;  // 01:00:00.000 of some day
    int passes = 0;
};

struct Seen {
    int code, type, unit, kind, frame;
    long stampMs;  // hours, minutes, seconds and milliseconds of the stamp
};

// Types below 16 are replies without a data header, so their unit, kind, frame and stamp stay 0.
// The address comes as three digits (1, 1, 2 make 112), and a stamp of 01:00:00.005 becomes
// 3600005.
std::vector<Seen> Look(const Bytes& b) {
    std::vector<Seen> out;
    for (const Bytes& p : SplitPackets(b)) {
        Seen s{p[0], p[1], 0, 0, 0, 0};
        if (p[1] >= 16 && p.size() >= 24) {
            s.unit = p[8] * 100 + p[9] * 10 + p[10];
            s.kind = p[11];
            s.frame = GetU16(p, 4);
            s.stampMs = ((p[17] * 60L + p[18]) * 60 + p[19]) * 1000 + GetU16(p, 20);
        }
        out.push_back(s);
    }
    return out;
}

class ChainTest : public ::testing::Test {
protected:
    ChainTest() {
        ChainConfig c;
        c.addresses = {111, 112, 113};
        c.firmware.time = &time;
        // Makes one interval unit a millisecond, so that the d given to Define is in milliseconds.
        c.firmware.intervalUnitSeconds = 0.001;
        chain = std::make_unique<UnitChain>(c);
    }
    Bytes Ask(const std::string& cmd) {
        auto r = chain->Answer(cmd);
        EXPECT_TRUE(r.has_value()) << cmd;
        return r ? *r : Bytes();
    }
    // Scan set 2 of a unit: 8 ports, frames every d ms.
    void Define(int address, int frames, int d) {
        const std::string a = std::to_string(address);
        for (const std::string& cmd :
             {"SD1 " + a + " ( 1, 64, 1 );", "SD2 " + a + "  2   1  0 " + std::to_string(frames) + "  " +
                                                 std::to_string(d) + " free pam 1 ;",
              "SD3 " + a + "  2   101-108 ;"}) {
            const auto s = Look(Ask(cmd));
            ASSERT_EQ(s.size(), 1u);
            EXPECT_EQ(s[0].type, 4) << cmd;
        }
    }
    // Declared before chain, which keeps a pointer to it, so that it is destroyed later.
    StillTime time;
    std::unique_ptr<UnitChain> chain;
};

TEST_F(ChainTest, AddressedCommandsReachTheirUnit) {
    EXPECT_EQ(Look(Ask("LA4 112;"))[0].code, 154);
    EXPECT_EQ(Look(Ask("LA4 112;"))[0].type, 8);
    EXPECT_EQ(Look(Ask("SD1 114 1 64 1;"))[0].type, 128);  // no such unit
    Define(112, 5, 4);
    EXPECT_EQ(chain->Unit(112)->Set(2).frames, 5);
    EXPECT_TRUE(chain->Unit(111)->Set(2).ports.empty());
}

TEST_F(ChainTest, Ad2StreamsEveryUnitSetUpAndClosesOnce) {
    Define(111, 3, 4);
    Define(113, 2, 4);
    const auto s = Look(Ask("AD2 2;"));
    // Per unit: zero, temperature, frames; then one close.
    ASSERT_EQ(s.size(), 5u + 4u + 1u);
    EXPECT_EQ(s[0].unit, 111);
    EXPECT_EQ(s[0].kind, 13);
    EXPECT_EQ(s[1].kind, 11);
    EXPECT_EQ(s[5].unit, 113);
    EXPECT_EQ(s.back().code, 102);
    // The units acquire side by side: the longer acquisition passes once.
    EXPECT_EQ(time.passes, 1);
}

TEST_F(ChainTest, SingleFramesComeFromTheUnitsInTurnWithTheirStamps) {
    Define(111, 4, 5);
    Define(112, 4, 5);
    const auto ack = Look(Ask("AD1 2 ;"));
    ASSERT_EQ(ack.size(), 1u);
    EXPECT_EQ(ack[0].code, 101);
    std::vector<Seen> frames;
    // Twelve covers two units with a zero, a temperature and four frames each.
    for (int k = 0; k < 12; ++k) {
        const auto s = Look(Ask("OD1 1;"));
        ASSERT_EQ(s.size(), 2u);
        EXPECT_EQ(s[1].code, 111);
        frames.push_back(s[0]);
    }
    EXPECT_EQ(frames[0].unit, 111);
    EXPECT_EQ(frames[1].unit, 112);
    // Pressure frames 1 to 4 of unit 111, 5 ms apart from 01:00:00.000.
    for (int f = 1; f <= 4; ++f) {
        // Unit 111 has the even places: 0 and 2 are its zero and temperature, so frame 1 is at 4
        // and frame 4 at 10.
        const Seen& s = frames[static_cast<std::size_t>(2 + f * 2)];
        EXPECT_EQ(s.unit, 111);
        EXPECT_EQ(s.frame, f);
        EXPECT_EQ(s.stampMs, 3600000L + (f - 1) * 5);
    }
    EXPECT_EQ(chain->Buffered(), 0u);
    // Nothing left: the close alone.
    EXPECT_EQ(Look(Ask("OD1 1;")).size(), 1u);
}

TEST_F(ChainTest, StopIsFollowedByTheLatePackets) {
    chain->SetLateAfterStop(3);
    ASSERT_EQ(Look(Ask("AD0 ;")).size(), 1u);
    // No unit has address 100, so the connected one answers, behind the three late packets. The
    // same command again brings its answer alone.
    const auto s = Look(Ask("LA4 100;"));
    ASSERT_EQ(s.size(), 4u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(s[i].code, 250);
    EXPECT_EQ(s[3].code, 154);
    EXPECT_EQ(Look(Ask("LA4 100;")).size(), 1u);
}

}  // namespace
}  // namespace sim
