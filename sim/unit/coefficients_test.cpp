// The coefficient memory of a simulated unit, command by command.
#include "sim/unit/coefficients.h"

#include <gtest/gtest.h>

#include <cstring>

#include "sim/unit/simulator.h"

namespace {

using sim::Bytes;
using sim::CoefficientState;

// Reads the four bytes as one integer through GetU32 and copies its bits into a float, so no
// numeric conversion takes place.
float FloatAt(const Bytes& b, size_t at) {
    const uint32_t u = sim::GetU32(b, at);
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

// Each test gets a new fixture, so no SD1 selection, SD5 block or pending write carries over from
// one test to the next.
class CoefficientMemoryTest : public ::testing::Test {
protected:
    CoefficientMemoryTest() { st.memory = sim::MakeCoefficientMemory({0, 64, 0, 16, 0, 0, 0, 0, 0}, 45); }
    // The reply to one frame; an empty optional when another handling answers.
    std::optional<Bytes> Ask(const std::string& cmd) { return sim::CoefficientReply(111, st, cmd); }
    // Gives 0 both when the memory leaves the command alone and when its reply is empty, so checks
    // that must tell these apart call Ask.
    uint8_t Type(const std::string& cmd) {
        const auto r = Ask(cmd);
        return r && r->size() > 1 ? (*r)[1] : 0;
    }
    CoefficientState st;
};

TEST_F(CoefficientMemoryTest, RecordsAfterTheirSetUp) {
    EXPECT_FALSE(Ask("SD1  111  -1   16 1;"));  // the unit's SD1 handling answers; 16 is not the real count
    EXPECT_EQ(st.session.scanner, 0);
    // The memory notes the selection yet still returns no reply; the SD5 and OP3 below depend on
    // this line.
    EXPECT_FALSE(Ask("SD1  111  -1   64 1;"));
    EXPECT_EQ(Type("SD5  111 1   0  0 ;"), sim::kTypeComplete);
    const auto h = Ask("OP3  111 -1 ;");
    ASSERT_TRUE(h);
    EXPECT_EQ((*h)[0], 133);
    EXPECT_EQ((*h)[1], 33);
    EXPECT_EQ(sim::GetU16(*h, 2), h->size());
    // The six header values start at byte 8, four bytes each: the fifth, the port count, is at 8 +
    // 4 * 4 = 24, and the texts follow at 32.
    EXPECT_EQ(FloatAt(*h, 8), 1.25f);
    EXPECT_EQ(FloatAt(*h, 24), 64.0f);
    const std::string text(h->begin() + 32, h->end());
    // The explicit length 13 keeps the closing NUL in the expected string.
    EXPECT_EQ(text.substr(0, 13), std::string("MOD=QVS-64  \0", 13));
    EXPECT_NE(text.find(std::string("SER=451     \0", 13)), std::string::npos);

    // The trailer: port 65 of 64; any other port is refused with -39.
    const auto bad = Ask("SD5  111 1   0  66 ;");
    ASSERT_TRUE(bad);
    EXPECT_EQ((*bad)[1], 128);
    EXPECT_EQ(static_cast<int32_t>(sim::GetU32(*bad, 4)), -39);
    EXPECT_EQ(Type("SD5  111 1   0  65 ;"), sim::kTypeComplete);
    const auto t = Ask("OP3  111 -1 ;");
    ASSERT_TRUE(t);
    // A trailer has no values, so its texts start right at byte 8.
    EXPECT_EQ(std::string(t->begin() + 8, t->begin() + 24), std::string("DOC=2025/07/01\0\0", 16));
    EXPECT_EQ(std::string(t->begin() + 60, t->begin() + 64), "EOT=");
}

TEST_F(CoefficientMemoryTest, PortsAsOneChannelATableAndZeroAndSpan) {
    // With no SD5 before it, OP3 reads port coefficients; channel 164 is scanner 1, port 64, at
    // index 63.
    const auto one = Ask("OP3  111 -1  164 ;");
    ASSERT_TRUE(one);
    EXPECT_EQ((*one)[0], 133);
    EXPECT_EQ(sim::GetU16(*one, 4), 1);
    EXPECT_EQ(sim::GetU16(*one, 6), 23);
    EXPECT_EQ(FloatAt(*one, 8), st.memory.scanners[1].ports[63][0]);
    const auto table = Ask("OP3  111  -1  101-164 ;");
    ASSERT_TRUE(table);
    EXPECT_EQ(sim::GetU16(*table, 4), 64);
    EXPECT_EQ(table->size(), 8u + 64 * 23 * 4);
    const auto op2 = Ask("OP2 111 -1 302-302 ;");
    ASSERT_TRUE(op2);
    EXPECT_EQ(sim::GetU16(*op2, 6), 2);
    EXPECT_EQ(FloatAt(*op2, 12), st.memory.scanners[3].ports[1][1]);
    EXPECT_EQ(Type("OP3 111 -1 165 ;"), 128);  // scanner 1 has 64 ports
    EXPECT_FALSE(Ask("OP3 111 1 ;"));           // a set readout: the unit's OP tables
    EXPECT_FALSE(Ask("OP3 112 -1 101 ;"));      // another unit's address
}

TEST_F(CoefficientMemoryTest, WritesWaitForTheStoreCommand) {
    // An empty reply means the frame was taken and more is awaited, unlike nullopt, which passes
    // the command on.
    const auto before = st.memory;
    // A continued SD4 is answered once, when its last frame comes.
    EXPECT_EQ(Ask("SD4  111 -1  102 +"), Bytes{});
    EXPECT_EQ(Ask("(  1.5   2.5 )  +"), Bytes{});
    std::string rest = "( ";
    // 1.5 and 2.5 from the frame before plus 3 to 23 make the 23 coefficients of port 2.
    for (int k = 3; k <= 23; ++k) rest += std::to_string(k) + " ";
    EXPECT_EQ(Type(rest + ")  ;"), sim::kTypeComplete);
    EXPECT_EQ(Type("SD4 111 -1 101  \"MOD=X\" \"SER=9\" \"EOH=\" ;"), 128);  // six values missing
    EXPECT_EQ(Type("SD4  111  -1  101( 2  3 ) ( 4  5  64  15 ) \"MOD=NEW\"  \"SER=77\"  \"DOM=x\"  \"EOH=\"  ;"),
              sim::kTypeComplete);
    // These "+" signs stand between texts; the frame ends in ";", so it is complete and answered
    // at once.
    EXPECT_EQ(Type("SD4 111 -1 164 \"DOC=a\" + \"MOC=b\" + \"SEC=c\" + \"EOT=\"  ;"), sim::kTypeComplete);
    EXPECT_EQ(st.memory, before);

    EXPECT_EQ(Type("SD5  111 1  -1 ;"), sim::kTypeComplete);
    const auto& m = st.memory.scanners[1];
    EXPECT_EQ(m.ports[1][0], 1.5f);
    EXPECT_EQ(m.ports[1][22], 23.0f);
    EXPECT_EQ(m.ports[0], before.scanners[1].ports[0]);
    EXPECT_EQ(m.header, (std::array<float, 6>{2, 3, 4, 5, 64, 15}));
    EXPECT_EQ(m.headerTexts, (std::vector<std::string>{"MOD=NEW", "SER=77", "DOM=x", "EOH="}));
    EXPECT_EQ(m.trailerTexts, (std::vector<std::string>{"DOC=a", "MOC=b", "SEC=c", "EOT="}));
    // Counts store commands, not writes: three pending writes went in with one SD5.
    EXPECT_EQ(st.session.stores, 1);
}

}  // namespace
