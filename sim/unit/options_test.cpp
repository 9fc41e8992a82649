// trelwin-sim-unit's command line: the settings its options give the
// simulated units (--noise, --wave, --bench, --raw-scatter) and the numbers
// it refuses.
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

// trelwin-sim-unit's port settings: ports read fixed values unless asked;
// --noise reads above and below in turn, --wave follows a sine of the unit's
// clock; --bench gives the units of scripts/run both.
TEST(SimUnitOptions, NoiseAndASlowWaveAreOffUnlessAsked) {
    struct Case {
        std::vector<std::string> args;
        double noise, amplitude, period;
        uint8_t byte13;
    };
    const std::vector<Case> cases = {{{}, 0, 0, 1, 0},
                                     {{"--noise", "101-103:0.5"}, 0.5, 0, 1, 0},
                                     {{"--wave", "101-103:1:0.8"}, 0, 1, 0.8, 0},
                                     {{"--noise", "102:0.25", "--noise", "101-164:0.5", "--wave", "101-103:2:1.6"},
                                      0.5, 2, 1.6, 0},
                                     {{"--header-byte13", "7"}, 0, 0, 1, 7},
                                     {{"--bench"}, 0.001, 0.002, 10, 1}};
    for (const Case& c : cases) {
        std::string words;
        for (const std::string& a : c.args) words += a + " ";
        SCOPED_TRACE(words);
        std::string error;
        const auto args = sim::ParseSimUnitArgs(c.args, error);
        ASSERT_TRUE(args) << error;
        sim::UnitConfig u = sim::UnitConfigs(*args).front();
        u.scanners = {0, 64, 0, 0, 0, 0, 0, 0, 0};
        // Eight frames a tenth of a second apart.
        u.startDefinitions = {"SD2 111 3 1 0 8 100 FREE PAM 2 ;", "SD3 111 3 101-103 ;"};
        u.pressureOffsets = {{101, 1.0}, {102, 2.0}, {103, 3.0}};
        sim::UnitSimulator simu;
        simu.addUnit(u);
        ASSERT_TRUE(simu.start());
        Host h(simu.tcpPort(0));
        h.sendFramed("AD2 3 ;");
        const std::vector<Bytes> frames = dataFramesUntil(h, 102);
        ASSERT_EQ(frames.size(), 8u);
        std::set<float> seen;
        for (size_t f = 0; f < frames.size(); ++f) {
            EXPECT_EQ(frames[f][13], c.byte13) << f;
            const double wave = c.amplitude * std::sin(2 * M_PI * StampSeconds(frames[f]) / c.period);
            for (int port = 1; port <= 3; ++port) {
                const float v = floatAt(frames[f], 20 + 4 * static_cast<size_t>(port));
                const double expected = port + (f % 2 ? -c.noise : c.noise) + wave;
                EXPECT_NEAR(v, expected, 1e-4 + c.amplitude * 0.01) << f << " " << port;
                if (port == 1) seen.insert(v);
            }
        }
        // Fixed values stay fixed; noise or a wave moves them.
        EXPECT_EQ(seen.size() == 1, c.noise == 0 && c.amplitude == 0) << seen.size();
    }
    for (const std::vector<std::string>& bad :
         {std::vector<std::string>{"--noise", "100:1"}, {"--noise", "101-103"}, {"--noise", "101:-1"},
          {"--wave", "101:1:0"}, {"--wave", "101:1"}, {"--noise", "103-101:1"},
          {"--header-byte13", "256"}, {"--header-byte13", "x"}}) {
        std::string error;
        EXPECT_FALSE(sim::ParseSimUnitArgs(bad, error)) << bad[0] << " " << bad[1];
        EXPECT_NE(error.find(bad[0]), std::string::npos) << error;
    }
}

// The units of scripts/run answer the readiness probe, at their own address
// and at the all-units address 100 (which the calibration unit behind them
// also takes), with the firmware version their discovery reply gives, the
// one the final test's identity check reports; the calibration programs
// still find the system software's text.
TEST(SimUnitOptions, TheBenchUnitsReadinessAnswersCarryTheirDiscoveredFirmwareVersion) {
    net::Socket replies = net::udpSocket();
    ASSERT_EQ(net::bind(replies, net::loopback(), 0), 0);
    std::string error;
    const auto bench = sim::ParseSimUnitArgs({"--bench"}, error);
    ASSERT_TRUE(bench) << error;
    sim::UnitSimulator::Options opt;
    opt.replyPort = net::localPort(replies);
    sim::UnitSimulator simu(opt);
    const std::vector<sim::UnitConfig> units = sim::UnitConfigs(*bench);
    ASSERT_EQ(units.size(), 2u);
    for (const sim::UnitConfig& u : units) simu.addUnit(u);
    ASSERT_TRUE(simu.start()) << simu.error();

    net::Socket query = net::udpSocket();
    ASSERT_EQ(net::bind(query, net::loopback(), 0), 0);
    ASSERT_EQ(net::sendTo(query, "vok5000", 7, net::loopback(), simu.discoveryPort()), 7);
    std::map<int, std::string> firmware;  // by serial number: field 5 of the reply
    char buf[300];
    for (size_t i = 0; i < units.size(); ++i) {
        const int n = net::recvFrom(replies, buf, sizeof buf, nullptr, nullptr, Host::kHungMs);
        ASSERT_GT(n, 0);
        std::vector<std::string> fields(1);
        for (char ch : std::string(buf, static_cast<size_t>(n))) {
            if (ch == ',') fields.emplace_back();
            else fields.back() += ch;
        }
        ASSERT_GE(fields.size(), 5u) << buf;
        firmware[std::stoi(fields[2])] = fields[4];
    }
    net::closesocket(query);
    net::closesocket(replies);

    for (size_t k = 0; k < units.size(); ++k) {
        const sim::UnitConfig& u = units[k];
        ASSERT_EQ(firmware.count(u.serial), 1u) << u.serial;
        const std::string version = firmware[u.serial];
        EXPECT_EQ(version, "3.05");
        Host h(simu.tcpPort(static_cast<int>(k)));
        float expected = 0;
        ASSERT_EQ(std::from_chars(version.data(), version.data() + version.size(), expected).ec, std::errc());
        for (const std::string& probe : std::vector<std::string>{"LA4 100;", "LA4  " + std::to_string(u.address) + " ;"}) {
            SCOPED_TRACE(probe);
            h.sendFramed(probe);
            const Bytes p = h.readPacket();
            ASSERT_GE(p.size(), 8u);
            EXPECT_EQ(p[0], sim::kStatusReady);
            EXPECT_EQ(p[1], sim::kTypeFloatText);
            EXPECT_EQ(floatAt(p, 4), expected);
            if (probe == "LA4 100;") {
                EXPECT_EQ(std::string(p.begin() + 8, p.end()), "SP version 3.02");
            }
        }
    }
}

// The raw formats' whole counts lose the bench's small noise: there its
// converters scatter by up to two counts, each acquisition anew, and its
// engineering-unit frames keep their noise (NoiseAndASlowWaveAreOffUnlessAsked).
TEST(SimUnitOptions, TheBenchUnitsRawCountsScatterAnewInEachAcquisition) {
    struct Case {
        std::vector<std::string> args;
        int spread;
    };
    for (const Case& c : std::vector<Case>{{{}, 0}, {{"--raw-scatter", "5"}, 5}, {{"--bench"}, 2}}) {
        SCOPED_TRACE(c.args.empty() ? std::string("no option") : c.args[0]);
        std::string error;
        const auto args = sim::ParseSimUnitArgs(c.args, error);
        ASSERT_TRUE(args) << error;
        sim::UnitConfig u = sim::UnitConfigs(*args).front();
        u.scanners = {0, 64, 0, 0, 0, 0, 0, 0, 0};
        sim::UnitSimulator simu;
        simu.addUnit(u);
        ASSERT_TRUE(simu.start()) << simu.error();
        Host h(simu.tcpPort(0));
        // The ADC noise check's scan set: raw counts, one average, free running.
        expectAccepted(h, "SD2 111 2  1 0 200 0 free pam 1 ;", 12);
        expectAccepted(h, "SD3 111 2 101-164 ;", 13);
        std::vector<std::vector<int>> moves(2);  // by acquisition: count - its port's fixed count
        for (auto& m : moves) {
            h.sendFramed("AD2 2 ;");
            for (const auto& [t, p] : readUntil(h, 102)) {
                if (p[0] != 250 || p[11] != 10) continue;  // pressure frames only
                ASSERT_EQ(p[1], sim::kTypeData16);
                for (size_t i = 0; i < 64; ++i) m.push_back(sim::GetU16(p, 24 + 2 * i) - 32768 - static_cast<int>(i));
            }
            ASSERT_EQ(m.size(), 200u * 64u);
        }
        for (const auto& m : moves) {
            const auto [low, high] = std::minmax_element(m.begin(), m.end());
            EXPECT_EQ(*low, -c.spread);
            EXPECT_EQ(*high, c.spread);
        }
        EXPECT_EQ(moves[0] == moves[1], c.spread == 0);
    }
    std::string error;
    EXPECT_FALSE(sim::ParseSimUnitArgs({"--raw-scatter", "-1"}, error));
    EXPECT_NE(error.find("--raw-scatter"), std::string::npos) << error;
}

// trelwin-sim-unit's numbers are read whole: text, a number beyond its range
// and one that is not finite are refused with the option and the reason.
TEST(SimUnitOptions, NumbersAreReadWholeAndWithinTheirRange) {
    const struct {
        std::vector<std::string> args;
        const char* error;  // nullptr: taken
    } cases[] = {
        {{"--address", "2147483647"}, "bad argument --address: 2147483647 is out of range (100 to 999)"},
        {{"--address", "abc"}, "bad argument --address: \"abc\" is not a whole number"},
        {{"--address", "112x"}, "bad argument --address: \"112x\" is not a whole number"},
        {{"--address", ""}, "bad argument --address: \"\" is not a whole number"},
        {{"--pcu", "4294967409"}, "bad argument --pcu: 4294967409 is out of range (100 to 999)"},
        {{"--serial", "99999999999999999999"}, "bad argument --serial: 99999999999999999999 is out of range"},
        {{"--port", "-1"}, "bad argument --port: \"-1\" is not a whole number"},
        {{"--ts1-counter", "18446744073709551616"}, "bad argument --ts1-counter: 18446744073709551616 is out of range"},
        {{"--step", "103:0:nan"}, "bad argument --step: nan is not a finite number"},
        {{"--step", "103:0:inf"}, "bad argument --step: inf is not a finite number"},
        {{"--step", "103:0:1e999"}, "bad argument --step: 1e999 is not a finite number"},
        {{"--step", "103:x:1"}, "bad argument --step: \"x\" is not a whole number"},
        {{"--noise", "101:nan"}, "bad argument --noise: nan is not a finite number"},
        {{"--trigger-hz", "inf"}, "bad argument --trigger-hz: inf is not a finite number"},
        {{"--scanners", "64,6x"}, "bad argument --scanners: \"6x\" is not a whole number"},
        {{"--units", "6", "--address", "996"}, "bad argument --units: 6 units from address 996"},
        {{"--address", "995", "--units", "5", "--pcu", "113", "--step", "103:2000:-40.5"}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        std::string error;
        const auto args = sim::ParseSimUnitArgs(c.args, error);
        if (!c.error) {
            ASSERT_TRUE(args) << error;
            EXPECT_EQ(args->unit.address, 995);
            EXPECT_EQ(args->units, 5);
            EXPECT_EQ(args->pcuCrs, 113);
            EXPECT_EQ(args->unit.steps.at(103), (std::pair<int64_t, double>{2000, -40.5}));
            continue;
        }
        EXPECT_FALSE(args);
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    }
}
