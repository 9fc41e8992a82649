// Units that misbehave as the console tests need: a time-stamp counter,
// hung and acknowledged-only commands, malformed definitions, valves that
// miss, refusals set while running, slow units, a unit at work, a frozen unit
// thawed, and packets nobody asked for.
#include "sim/unit/simulator.h"
#include "sim/unit/faults.h"
#include "sim/unit/options.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "platform/net/net.h"
#include "sim/unit/host_test_support.h"
#include "sim/unit/tool_readings.h"

#include <sys/socket.h>

namespace {

using sim::Bytes;
using namespace sim_test;

}  // namespace

TEST(UnitSimulator, ConsoleTestBehavioursTs1CounterKeptDefinitionsHungCommandsStepsAndResyncFigures) {
    sim::UnitSimulator simu;
    sim::UnitConfig c;
    c.scanners = {0, 16, 0, 0, 0, 0, 0, 0, 0};
    c.startDefinitions = {"SD2 111 1 1 0 4 0 FREE PAM 1 ;", "SD3 111 1 101-112 ;"};
    c.timeStampCounter = 0x0102030405060708;
    c.acknowledgesOnly = {"SD2"};
    c.neverAnswers = {"AD1"};
    c.steps = {{102, {2, 40}}};
    simu.addUnit(c);
    sim::UnitConfig pfiu = c;
    pfiu.steps.clear();
    pfiu.resyncCounters = std::array<uint64_t, 3>{0x0001000200030004, 5, 0xFFFF000000000000};
    simu.addUnit(pfiu);
    ASSERT_TRUE(simu.start());
    Host h(simu.tcpPort(0));
    for (uint8_t last : {0x08, 0x09}) {
        h.sendFramed("TS1 111;");
        const Bytes p = h.readPacket();
        ASSERT_GE(p.size(), 13u);
        EXPECT_EQ(Bytes(p.begin() + 5, p.begin() + 13), (Bytes{1, 2, 3, 4, 5, 6, 7, last}));
    }
    // Acknowledged and not taken: set 1 still takes four frames.
    expectAccepted(h, "SD2 111 1 1 0 1 0 FREE PAM 1 ;", 12);
    h.sendFramed("AD2 1 ;");
    std::vector<int> port102;
    for (const auto& [at, p] : readUntil(h, 102))
        if (p[0] == 250) port102.push_back(p[26] * 256 + p[27]);
    EXPECT_EQ(port102, (std::vector<int>{32769, 32769, 32809, 32809}));
    h.sendFramed("AD1 1 ;");
    uint8_t b;
    EXPECT_EQ(net::recv(h.s, &b, 1, 300), net::SOCKET_ERROR) << "AD1 is never answered";
    EXPECT_EQ(simu.commandLog(0).back(), "AD1 1 ;");

    Host p(simu.tcpPort(1));
    p.sendFramed("AD2 1 1 ;");
    std::vector<int> words;
    for (const auto& [at, pk] : readUntil(p, 102))
        if (pk[0] == 250)
            for (size_t i = 0; i < 12; ++i) words.push_back(pk[24 + 2 * i] * 256 + pk[25 + 2 * i]);
    EXPECT_EQ(words, (std::vector<int>{1, 2, 3, 4, 0, 0, 0, 5, 0xFFFF, 0, 0, 0}));
}

TEST(UnitSimulator, MalformedScanDefinitionsAreRefusedAndAd1FillsWhatOd1Sends) {
    sim::UnitSimulator simu;
    sim::UnitConfig c;
    c.scanners = {0, 64, 0, 0, 0, 0, 0, 0, 0};
    simu.addUnit(c);
    ASSERT_TRUE(simu.start());
    Host h(simu.tcpPort(0));
    for (const char* bad : {"SD2 111 X", "SD2 111 1 1 0 70000 0 FREE PAM 1 ;", "SD2 111 1 1 0 1 0 GLOP PAM 1 ;",
                            "SD2 112 1 1 0 1 0 FREE PAM 1 ;"}) {
        h.sendFramed(bad);
        const Bytes p = h.readPacket();
        ASSERT_GE(p.size(), 8u) << bad;
        EXPECT_EQ(p[0], 12) << bad;
        EXPECT_EQ(p[1], sim::kTypeRefused) << bad;
        EXPECT_LT(static_cast<int32_t>(sim::GetU32(p, 4)), 0) << bad;
    }
    EXPECT_EQ(simu.state(0).scanDefinitions[2], "");
    expectAccepted(h, "SD1 111 1 64 1 ;", 11);
    expectAccepted(h, "SD2 111 1    64 0 1 0 FREE PAM 3 ;", 12);
    expectAccepted(h, "SD3 111 1  101-164 ;", 13);
    expectAccepted(h, "AD1 1;", 101);
    h.sendFramed("OD1 ;");
    std::vector<std::array<int, 3>> series;
    for (const auto& [t, p] : readUntil(h, 111)) series.push_back({p[0], p[1], p[0] == 111 ? -1 : p[11]});
    EXPECT_EQ(series, (std::vector<std::array<int, 3>>{{251, 19, 13}, {251, 19, 11}, {250, 19, 10}, {111, 4, -1}}));
}

// A valve that misses a chosen move stays where it was for that move only.
TEST(UnitSimulator, AValveMissesTheMovesItIsSetToMiss) {
    sim::UnitSimulator simu;
    sim::UnitConfig c;
    c.valveMissedMoves = {{1, {2}}};
    simu.addUnit(c);
    ASSERT_TRUE(simu.start());
    Host h(simu.tcpPort(0));
    std::vector<uint32_t> bits;
    for (const char* where : {"CALPOS", "RUNPOS", "CALPOS", "RUNPOS"}) {
        h.sendFramed(std::string("CV1 ") + where + "  10 ;");
        ASSERT_EQ(h.readPacket().at(1), sim::kTypeComplete);
        h.sendFramed("LA1  111  -197 ;");
        bits.push_back(sim::GetU32(h.readPacket(), 4) & 64u);
        h.sendFramed("LA1  111  -297 ;");
        EXPECT_EQ(sim::GetU32(h.readPacket(), 4) & 64u, std::string(where) == "RUNPOS" ? 64u : 0u) << where;
    }
    EXPECT_EQ(bits, (std::vector<uint32_t>{0, 0, 0, 64}));
}

// Refusals a test sets while the unit runs, a unit slow to answer one
// command, and a table whose row count lies.
TEST(UnitSimulator, RefusalsChangeWhileRunningSlowAnswersWaitAndATableCanLieAboutItsRows) {
    sim::UnitConfig cfg;
    cfg.scanners = {0, 16, 0, 0, 0, 0, 0, 0, 0};
    cfg.replyDelayMs = {{"LA4", 150}};
    sim::UnitSimulator simu;
    simu.addUnit(cfg);
    ASSERT_TRUE(simu.start());
    Host h(simu.tcpPort(0));
    simu.setRefuses(0, {"SD3  111 1  101 ;"});
    for (const auto& [cmd, type] : std::vector<std::pair<std::string, uint8_t>>{
             {"SD3 111 1 101 ;", sim::kTypeRefused}, {"SD3 111 1 101-116 ;", sim::kTypeComplete}}) {
        h.sendFramed(cmd);
        const Bytes p = h.readPacket();
        ASSERT_GE(p.size(), 2u) << cmd;
        EXPECT_EQ(p[0], 13) << cmd;
        EXPECT_EQ(p[1], type) << cmd;
    }
    simu.setRefuses(0, {});
    expectAccepted(h, "SD3 111 1 101 ;", 13);

    // A delay holds every answer at least that long; an answer that came
    // sooner, once, shows a command is not delayed: a busy machine may hold
    // up any one exchange, so it is asked again until one does (or a hung
    // test ends).
    const auto exchange = [&h](const char* cmd) {
        const auto t0 = std::chrono::steady_clock::now();
        h.sendFramed(cmd);
        EXPECT_FALSE(h.readPacket().empty()) << cmd;
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    };
    EXPECT_GE(exchange("LA4 111 ;"), 0.15);
    const auto hung = std::chrono::steady_clock::now() + std::chrono::milliseconds(Host::kHungMs);
    bool sooner = false;
    while (!sooner && std::chrono::steady_clock::now() < hung) sooner = exchange("OP5 111 1 ;") < 0.15;
    EXPECT_TRUE(sooner) << "OP5 was held up as long as the delay every time";

    const Bytes table = sim::faults::LyingRowCount(sim::faults::ChannelCodes({101, NAN, 1250}), 900);
    EXPECT_EQ(sim::GetU16(table, 4), 900);
    EXPECT_EQ(sim::GetU16(table, 2), sim::faults::ChannelCodes({101, NAN, 1250}).size());
}

// A unit slow to answer every command, one command slower still.
TEST(UnitSimulator, ASlowUnitTakesItsTimeOverEveryCommand) {
    sim::UnitConfig cfg;
    cfg.scanners = {0, 16, 0, 0, 0, 0, 0, 0, 0};
    cfg.everyReplyDelayMs = 50;
    cfg.replyDelayMs = {{"OP5", 120}};
    sim::UnitSimulator simu;
    simu.addUnit(cfg);
    ASSERT_TRUE(simu.start());
    Host h(simu.tcpPort(0));
    for (const char* cmd : {"LA4 111 ;", "SD1 111 1 16 1 ;", "SD5 111 -1 5000 ;", "OP5 111 1 ;"}) {
        const auto t0 = std::chrono::steady_clock::now();
        h.sendFramed(cmd);
        EXPECT_FALSE(h.readPacket().empty()) << cmd;
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_GE(took, cmd[0] == 'O' ? 0.12 : 0.05) << cmd;
    }
}

// A unit at work on a long command: meanwhile it answers a readiness probe of
// its address "busy", a stop, the probe of another unit behind its connection
// and that of the system processor (100, on a shared connection the system's
// own) at once, and its own other commands only after the reply of its work,
// in order.
TEST(UnitSimulator, AUnitAtWorkSaysBusyAndAnswersItsOwnCommandsAfterItsWork) {
    sim::UnitConfig cfg;
    cfg.scanners = {0, 16, 0, 0, 0, 0, 0, 0, 0};
    cfg.worksOn = {{"SD5 111 1 0", 400}};
    cfg.sharing = {115};
    sim::UnitSimulator simu;
    simu.addUnit(cfg);
    ASSERT_TRUE(simu.start());
    Host h(simu.tcpPort(0));
    h.sendFramed("SD5 111 1 0 ;");
    h.sendFramed("SD1 111 1 16 1 ;");
    h.sendFramed("LA4 111 ;");
    h.sendFramed("LA4 100 ;");
    h.sendFramed("LA4 115 ;");
    // An all-units command's second word is a scan set, not unit 2's
    // address: the unit's own command, it waits for the work.
    h.sendFramed("AD1 2 ;");
    h.sendFramed("AD0 ;");
    std::vector<std::pair<int, int>> heads;
    for (int i = 0; i < 7; ++i) {
        const Bytes p = h.readPacket();
        ASSERT_GE(p.size(), 4u) << i;
        heads.emplace_back(p[0], p[1]);
    }
    const std::vector<std::pair<int, int>> expected{
        {154, 128},  // busy, at once
        {154, 8},    // the system processor's probe, answered
        {154, 8},    // the other unit's probe, answered
        {100, 4},    // the stop
        {15, 4},     // the work's reply
        {11, 4},     // the commands that waited for it, in order
        {101, 4},
    };
    EXPECT_EQ(heads, expected);
}

// A frozen unit answers what it held, once thawed, before a command that
// comes after the thaw, however soon: it answers in order. The simulator's
// thread is held in another unit's slow answers while the unit thaws and the
// later command waits to be read; a machine too busy to thaw it in that time
// only leaves the later command held as well.
TEST(UnitSimulator, AThawedUnitAnswersWhatItHeldBeforeWhatComesAfter) {
    sim::UnitConfig slow, frozen;
    slow.address = 115;
    slow.replyDelayMs = {{"LA4", 400}};
    frozen.scanners = {0, 16, 0, 0, 0, 0, 0, 0, 0};
    sim::UnitSimulator simu;
    simu.addUnit(slow);
    simu.addUnit(frozen);
    ASSERT_TRUE(simu.start());
    Host h0(simu.tcpPort(0));
    Host h1(simu.tcpPort(1));
    simu.setFrozen(1, true);
    h1.sendFramed("SD1 111 1 16 1 ;");
    ASSERT_TRUE(simu.waitForCommands(1, 1, Host::kHungMs));
    h0.sendFramed("LA4 115 ;");
    ASSERT_TRUE(simu.waitForCommands(0, 1, Host::kHungMs));
    // Read together once the first slow answer is done: the second slow
    // answer, then the later command.
    h0.sendFramed("LA4 115 ;");
    h1.sendFramed("LA4 111 ;");
    ASSERT_EQ(h0.readPacket().at(0), 154);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    simu.setFrozen(1, false);
    EXPECT_EQ(h0.readPacket().at(0), 154);
    const Bytes held = h1.readPacket();
    const Bytes after = h1.readPacket();
    ASSERT_GE(held.size(), 4u);
    ASSERT_GE(after.size(), 4u);
    EXPECT_EQ(held[0], 11);
    EXPECT_EQ(after[0], 154);
}

// A unit whose connection carries traffic nobody asked for sends a packet
// that answers no command every so often, silent or not.
TEST(UnitSimulator, AUnitSendsPacketsNobodyAskedForEverySoOften) {
    sim::UnitConfig cfg;
    cfg.unaskedEveryMs = 100;
    sim::UnitSimulator simu;
    simu.addUnit(cfg);
    ASSERT_TRUE(simu.start());
    simu.setSilent(0, true);
    Host h(simu.tcpPort(0));
    h.sendFramed("LA4 111 ;");
    for (int32_t n = 1; n <= 3; ++n) {
        const Bytes p = h.readPacket();
        ASSERT_EQ(p.size(), 8u) << n;
        EXPECT_EQ(p[0], 7);
        EXPECT_EQ(p[1], sim::kTypeComplete);
        EXPECT_GE(static_cast<int32_t>(sim::GetU32(p, 4)), n);
    }
}
