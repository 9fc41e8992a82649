// The Keithley meters on the simulated bus, reached with the GPIB calls as a
// driver reaches them.
#include "sim/instruments/keithley_meter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/gpib/gpib.h"
#include "sim/gpib/gpib_sim.h"

namespace {

// Plug() attaches the meter and opens the device with this one number; if the two differed, every
// call would go to an empty address.
constexpr int kPad = 7;

// ud follows the last Plug(), so Send, Read and Poll reach the newest meter. A meter plugged
// earlier in the same test is then reachable only through the pointer Plug() returned.
class KeithleyOnBus : public ::testing::Test {
protected:
    void SetUp() override {
        // Library state is process-wide, so it is reset before the board is pointed at this test's
        // simulator, and again in TearDown.
        gpib::ResetForTests();
        ASSERT_TRUE(ctl.start());
        gpib::SetBoardController(0, ctl.where());
        gpib::SetListenerProbeMs(50);
    }
    void TearDown() override { gpib::ResetForTests(); }

    std::shared_ptr<sim::KeithleyMeterSim> Plug(int model) {
        auto m = std::make_shared<sim::KeithleyMeterSim>(model);
        ctl.attach(kPad, m);
        // The 100 ms limit is what a Read() of a meter with nothing to say costs. The last two
        // arguments assert END with the final byte written and set no end-of-string character.
        ud = gpib::ibdev(0, kPad, 0, gpib::T100ms, 1, 0);
        EXPECT_GE(ud, 0);
        return m;
    }
    void Send(const std::string& s) { EXPECT_FALSE(gpib::ibwrt(ud, s.data(), static_cast<long>(s.size())) & gpib::ERR) << s; }
    std::string Read() {
        char b[512];
        int st = gpib::ibrd(ud, b, sizeof b);
        // Any error status gives this text, not just an expired time limit.
        if (st & gpib::ERR) return "<timeout>";
        return std::string(b, static_cast<size_t>(gpib::ThreadIbcntl()));
    }
    int Poll() {
        char spr = 0;
        EXPECT_FALSE(gpib::ibrsp(ud, &spr) & gpib::ERR);
        // Without the cast, a status byte with bit 7 set could come back negative.
        return static_cast<unsigned char>(spr);
    }

    sim::GpibControllerSim ctl;
    int ud = -1;
};

TEST_F(KeithleyOnBus, StatusCarriesFunctionAndRangeAtEachModelsPositions) {
    struct Case { int model; const char* setup; const char* status; };
    // Counting from 0, the 192 puts F at 1 and R at 2, the 195 at 5 and 6, and the 197 shows its
    // range at 4.
    const Case cases[] = {
        {192, "F2R6X", "F260000:\r\n"},
        {192, "F1X", "F100000:\r\n"},
        {195, "F3R4X", "19500340000000000000=:\r\n"},
        {196, "F7R3X", "196007000000000000003030\r\n"},
        {197, "R2X", "1970200000000:\r\n"},
        {197, "R7X", "1970700000000:\r\n"},
    };
    for (const auto& c : cases) {
        auto m = Plug(c.model);
        Send(c.setup);
        Send("U0X");
        EXPECT_EQ(Read(), c.status) << c.model << " " << c.setup;
        EXPECT_EQ(Poll(), 0) << c.model;
        EXPECT_EQ(m->log(), (std::vector<std::string>{c.setup, "U0X"}));
    }
}

TEST_F(KeithleyOnBus, TalksTheReadingUnlessAskedForStatus) {
    auto m = Plug(192);
    m->setReading(-0.012345);
    Send("F1X");
    EXPECT_EQ(Read(), "NACV-1.23450E-02\r\n");
    Send("U0X");
    EXPECT_EQ(Read(), "F100000:\r\n");
    // Nothing more until the next string is executed.
    EXPECT_EQ(Read(), "<timeout>");
    auto k = Plug(197);
    // Set at the panel because the 197 answers an F command with an error bit, as the case F0X
    // below shows.
    k->setFunction(4);
    k->setReading(0.5);
    Send("G0X");
    EXPECT_EQ(Read(), "NDCA+5.00000E-01\r\n");
    // The terminator is echoed in the status.
    k->setTerminator("\r");
    Send("U0X");
    EXPECT_EQ(Read(), "1974000000000=\r");
}

TEST_F(KeithleyOnBus, IllegalCommandsAndOptionsSetEachModelsErrorBits) {
    struct Case { int model; const char* bad; int stb; };
    // 32 marks an error and the low bits its cause: the 192 gives 1 for an unknown letter and 2
    // for a bad digit, the 195 and 197 the other way round.
    const Case cases[] = {
        {192, "Q1X", 32 | 1}, {192, "F3X", 32 | 2}, {192, "R6X", 32 | 2}, {192, "G0X", 32 | 1},
        {195, "Q1X", 32 | 2}, {195, "R8X", 32 | 1}, {195, "U1X", 32 | 1},
        {197, "F0X", 32 | 2}, {197, "G1X", 32 | 1},
    };
    for (const auto& c : cases) {
        Plug(c.model);
        Send(c.bad);
        EXPECT_EQ(Poll(), c.stb) << c.model << " " << c.bad;
        EXPECT_EQ(Poll(), 0) << "reported once: " << c.model << " " << c.bad;
    }
}

TEST_F(KeithleyOnBus, The196KeepsItsCausesInTheErrorWordUntilRead) {
    auto m = Plug(196);
    Send("F9X");
    EXPECT_EQ(Poll(), 32);
    EXPECT_EQ(Poll(), 32);
    m->injectErrorFlags({4, 11});
    Send("U1X");
    // Positions count from 1 and the model number fills 1 to 3. The injected flags stand at 4 and
    // 11, and the one at 13 comes from F9.
    EXPECT_EQ(Read(), "19610000001010000000\r\n");
    EXPECT_EQ(Poll(), 0);
    Send("U1X");
    EXPECT_EQ(Read(), "19600000000000000000\r\n");
}

TEST_F(KeithleyOnBus, InjectedStuckRefusedAndSilentConditions) {
    auto m = Plug(192);
    m->injectStatusBits(8 | 4);
    EXPECT_EQ(Poll(), 32 | 8 | 4);
    m->setStuckError(true);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Poll(), 32);
    m->setStuckError(false);
    EXPECT_EQ(Poll(), 0);
    // A refused command looks like a bad option: the error bits rise and the range stays 0.
    m->refuseCommand('R');
    Send("R3X");
    EXPECT_EQ(Poll(), 32 | 2);
    EXPECT_EQ(m->range(), 0);
    m->clearRefusals();
    Send("R3X");
    EXPECT_EQ(m->range(), 3);
    m->setSilent(true);
    Send("U0X");
    EXPECT_EQ(Read(), "<timeout>");
    m->setSilent(false);
    // A device clear brings back the power-on settings.
    EXPECT_FALSE(gpib::ibclr(ud) & gpib::ERR);
    EXPECT_EQ(m->range(), 0);
    EXPECT_EQ(m->function(), 0);
}

}  // namespace
