/*
 * Runs the tilde senders against a simulated unit and checks how much of each reply they hand
 * back. Replies are scripted just before the command they answer, so the order of the calls
 * matters.
 */
#include "trelwin/link/tilde.h"

#include "trelwin/link/link_test_support.h"

namespace trelwin {
namespace {

using testing_support::LinkFixture;

class TildeTest : public LinkFixture {};

TEST_F(TildeTest, RepliesOfEveryRoutine) {
    Connect(1, 0);
    std::string text = "~ 2001", reply;
    SendTilde(text, reply);
    EXPECT_EQ(reply, "A01");
    sim.scriptReply(0, {sim::Action::send("N07")});
    text = "~ 9999";
    SendTilde(text, reply);
    EXPECT_EQ(reply, "N07");
    sim.scriptReply(0, {sim::Action::send("N07")});
    SendTildeToSocket("~ 9999", reply, 1);
    EXPECT_EQ(reply, "N07");
    sim.scriptReply(0, {sim::Action::send("X")});
    text = "~ 1";
    SendTilde(text, reply);
    EXPECT_EQ(reply, "X");
    sim.scriptReply(0, {sim::Action::send("A01")});
    // The same "A01" that SendTilde returns whole is cut to "A" here; only a reply starting with N
    // keeps its further characters.
    SendTildeToSocket("~ 2001", reply, 1);
    EXPECT_EQ(reply, "A");
    sim.scriptReply(0, {sim::Action::send("qrst")});
    text = "q1";
    SendTildeGetFour(text, reply);
    EXPECT_EQ(reply, "qrst");
}

TEST_F(TildeTest, CleaningAndAllUnits) {
    EXPECT_EQ(CleanTildeText(" ~ 1242\r1 5 "), "~ 1242 1 5");
    // Trimming happens only when a carriage return is replaced, so this leading blank stays.
    EXPECT_EQ(CleanTildeText(" ~ 2001"), " ~ 2001");
    Connect(1, 0);
    SystemSetup.DeviceCount = 3;
    // Types 1 and 13 are sent the text; type 8 is passed over.
    const int16_t types[] = {1, 8, 13};
    for (int r = 1; r <= 3; ++r) {
        SystemSetup.DeviceTable[r][kDevType] = types[r - 1];
        SystemSetup.DeviceTable[r][kDevSlot] = 1;  // all on the one simulated connection
    }
    std::string reply;
    SendTildeAll("~ 2001", reply);
    ASSERT_TRUE(sim.waitForCommands(0, 2, 30000));
    EXPECT_EQ(sim.commandLog(0).size(), 2u);  // rows 1 and 3
    EXPECT_EQ(reply, "A");
}

}  // namespace
}  // namespace trelwin
