// A simulated unit's data streams: AD2 paced on the unit's and a test's
// clock, AD0, hardware triggers, what the frames read (noise, settling,
// waves, scatter, drift, temperatures), faults of a stream, settings changed
// while it runs, and a fast unit's sender with a slow host.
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

TEST(UnitSimulator, Ad2StreamsTheScanSetPacedWithExcitationTemperaturesAndPressuresThatFollowCa1) {
    sim::UnitSimulator simu;
    sim::UnitConfig c;
    c.scanners = {0, 16, 0, 0, 0, 0, 0, 0, 0};
    simu.addUnit(c);
    ASSERT_TRUE(simu.start());
    Host h(simu.tcpPort(0));
    expectAccepted(h, "SD1  111 (  1 16 1 ) ;", 11);
    expectAccepted(h, "SD2  111 1   (  1  0 )  (  10  50 )  FREE  PAM  3 ;", 12);
    expectAccepted(h, "SD3  111 1  101-116 ;", 13);
    expectAccepted(h, "SD5  111 -1 5 ;", 15);
    expectAccepted(h, "PC4  111 1  1 ;", 34);
    expectAccepted(h, "CA1 1 5.0 CALOUT;", 0);

    h.sendFramed("AD2 1 ;");
    const auto got = readUntil(h, 102);
    ASSERT_FALSE(got.empty());
    int ez = 0, tx = 0, px = 0;
    double lastPx = -1;
    std::vector<int> stampsMs;
    for (const auto& [t, p] : got) {
        if (p[0] == 251 && p[11] == 13) {
            ++ez;
            ASSERT_EQ(sim::GetU16(p, 6), 2);  // one scanner, then the ZERO reading
            EXPECT_GE(floatAt(p, 24), 4.475f);
            EXPECT_LE(floatAt(p, 24), 4.8f);
            EXPECT_LT(std::fabs(floatAt(p, 28)), 0.005f);
        } else if (p[0] == 251 && p[11] == 11) {
            ++tx;
            ASSERT_EQ(sim::GetU16(p, 6), 16);
            EXPECT_NEAR(floatAt(p, 24), 25.0f, 1.0f);
        } else if (p[0] == 250 && p[11] == 10) {
            ++px;
            EXPECT_EQ(p[1], sim::kTypeDataFloat);
            ASSERT_EQ(sim::GetU16(p, 6), 16);
            EXPECT_EQ(100 * p[8] + 10 * p[9] + p[10], 111);
            EXPECT_EQ(p[12], 1);
            EXPECT_NEAR(floatAt(p, 24), 5.0f, 0.1f);
            lastPx = t;
            stampsMs.push_back(((p[17] * 60 + p[18]) * 60 + p[19]) * 1000 + sim::GetU16(p, 20));
        }
    }
    EXPECT_EQ(ez, 1);
    EXPECT_EQ(tx, 2);  // at the start and after five frames
    EXPECT_EQ(px, 10);
    EXPECT_EQ(got.back().second[0], 102);
    EXPECT_EQ(got.back().second[1], sim::kTypeComplete);
    // Ten frames 50 ms apart: paced over the stream, stamped 50 ms apart. Timed
    // from the command, since a reader that a busy machine holds up takes the
    // first ones late and the rest at once.
    EXPECT_GE(lastPx, 0.40);
    ASSERT_EQ(stampsMs.size(), 10u);
    for (size_t i = 1; i < stampsMs.size(); ++i) EXPECT_EQ((stampsMs[i] - stampsMs[i - 1] + 86400000) % 86400000, 50);

    // The pressure changes with the next CA1, in the unit PC4 chose (Pa).
    expectAccepted(h, "PC4  111 1  3 ;", 34);
    expectAccepted(h, "CA1 1 6894.757 CALOUT;", 0);
    h.sendFramed("AD2 1 2 ;");  // two frames only
    int frames = 0;
    for (const auto& [t, p] : readUntil(h, 102))
        if (p[0] == 250) {
            ++frames;
            EXPECT_NEAR(floatAt(p, 24), 6894.757f, 0.1f);
        }
    EXPECT_EQ(frames, 2);
}

// On a test's clock the unit's clock follows it (a day that starts on
// 1 January 2026 when the test clock reads 0), and every packet of a stream
// carries the unit's header byte 13.
TEST(UnitSimulator, TheUnitClockFollowsATestClockAndEveryDataPacketCarriesByte13) {
    sim::UnitSimulator simu;
    sim::UnitConfig c;
    c.scanners = {0, 16, 0, 0, 0, 0, 0, 0, 0};
    c.headerByte13 = 26;
    simu.addUnit(c);
    std::atomic<double> now{5123.45};
    simu.setClock([&] { return now.load(); });
    ASSERT_TRUE(simu.start());
    std::atomic<bool> done{false};
    std::thread driver([&] {
        while (!done) {
            now = now + 0.001;
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });
    Host h(simu.tcpPort(0));
    expectAccepted(h, "SD2  111 1  1 0  3  20 FREE PAM 3 ;", 12);
    h.sendFramed("AD2 1 ;");
    const auto got = readUntil(h, 102);
    const double after = now;
    done = true;
    driver.join();
    int px = 0, other = 0;
    std::vector<long> stampsMs;
    for (const auto& [t, p] : got) {
        if (p[0] != 250 && p[0] != 251) continue;
        ASSERT_GE(p.size(), 24u);
        EXPECT_EQ(p[13], 26);
        if (p[0] == 251) {
            ++other;
            continue;
        }
        ++px;
        EXPECT_EQ(p[14], 26);  // year within the century
        EXPECT_EQ(p[15], 1);
        EXPECT_EQ(p[16], 1);
        stampsMs.push_back(((p[17] * 60L + p[18]) * 60 + p[19]) * 1000 + sim::GetU16(p, 20));
    }
    EXPECT_EQ(other, 2);  // the excitation and the temperature packet
    ASSERT_EQ(px, 3);
    EXPECT_GE(stampsMs.front(), 5123450);
    EXPECT_LE(stampsMs.back(), std::lround(after * 1000));
    EXPECT_EQ(stampsMs[1] - stampsMs[0], 20);
    EXPECT_EQ(stampsMs[2] - stampsMs[1], 20);
}

TEST(UnitSimulator, ASetOfNoFramesStreamsUntilAd0) {
    sim::UnitSimulator simu;
    sim::UnitConfig c;
    c.scanners = {0, 16, 0, 0, 0, 0, 0, 0, 0};
    simu.addUnit(c);
    ASSERT_TRUE(simu.start());
    Host h(simu.tcpPort(0));
    expectAccepted(h, "SD2  111 2  1 0  0  1 FREE PAM 2 ;", 12);
    h.sendFramed("AD2 2 ;");
    // Past the first few hundred frames, numbered on.
    for (int n = 1; n <= 600; ++n) {
        const Bytes p = h.readPacket();
        ASSERT_GE(p.size(), 24u) << n;
        ASSERT_EQ(p[0], 250) << n;
        ASSERT_EQ(sim::GetU16(p, 4), n);
    }
    h.sendFramed("AD0 ;");
    const auto rest = readUntil(h, 100);
    ASSERT_GE(rest.size(), 2u);
    EXPECT_EQ(rest[rest.size() - 2].second[0], 102);
    uint8_t b;
    EXPECT_EQ(net::recv(h.s, &b, 1, 200), net::SOCKET_ERROR) << "nothing follows the stop";
}

TEST(UnitSimulator, Ad0CutsAStreamShortAndAHardwareTriggerPacesItsFrames) {
    sim::UnitSimulator simu;
    sim::UnitConfig c;
    c.scanners = {0, 16, 0, 0, 0, 0, 0, 0, 0};
    c.hardwareTriggerHz = 100;
    simu.addUnit(c);
    ASSERT_TRUE(simu.start());
    Host h(simu.tcpPort(0));
    expectAccepted(h, "SD1  111 (  1 16 1 ) ;", 11);
    expectAccepted(h, "SD3  111 1  101-116 ;", 13);
    expectAccepted(h, "SD2  111 1  1 0  60000  10 FREE PAM 2 ;", 12);
    h.sendFramed("AD2 1 ;");
    const Bytes first = h.readPacket();
    ASSERT_GE(first.size(), 24u);
    EXPECT_EQ(first[0], 250);  // format 2: pressures only
    h.sendFramed("AD0 ;");
    const auto rest = readUntil(h, 100);
    ASSERT_GE(rest.size(), 2u);
    EXPECT_EQ(rest[rest.size() - 2].second[0], 102);
    EXPECT_EQ(rest.back().second[0], 100);
    // The stream stopped, it did not run its 60000 frames: what it sent
    // before the stop came is as many frames as a busy machine let pass
    // meanwhile, one each 10 ms, well within what a hung test would take.
    EXPECT_LT(rest.size(), 3000u);
    uint8_t b;
    EXPECT_EQ(net::recv(h.s, &b, 1, 200), net::SOCKET_ERROR) << "nothing follows the stop";

    // Twenty frames at the hardware trigger's 100 pulses a second.
    expectAccepted(h, "SD2  111 1  1 0  20  0 ATRIG PAM 2 ;", 12);
    h.sendFramed("AD2 1 ;");
    const auto got = readUntil(h, 102);
    ASSERT_EQ(got.size(), 21u);
    EXPECT_GE(got.back().first, 0.18);
}

// What a unit's frames carry besides the pressure: a start-up scan set, the
// noise of odd and even frames, settling frames, a wave; and the counts of
// what its streams sent.
TEST(UnitSimulator, FramesCarryNoiseSettlingAndWavesOfTheUnitsStartUpScanSet) {
    sim::UnitSimulator simu;
    sim::UnitConfig c;
    c.scanners = {0, 16, 0, 0, 0, 0, 0, 0, 0};
    c.startDefinitions = {"SD2 111 3 1 0 8 0 FREE PAM 2 ;", "SD3 111 3 101-103 ;"};
    c.pressureOffsets = {{101, 1.0}, {102, 2.0}, {103, 3.0}};
    c.noise = {{101, 0.5}};
    c.settleFrames = 2;
    c.settleOffset = 100;
    c.waves = {{103, {1.0, 4.0}}};
    simu.addUnit(c);
    ASSERT_TRUE(simu.start());
    Host h(simu.tcpPort(0));
    h.sendFramed("AD2 3 ;");
    const std::vector<Bytes> frames = dataFramesUntil(h, 102);
    ASSERT_EQ(frames.size(), 8u);
    const double wave[4] = {0, 1, 0, -1};
    for (size_t f = 0; f < frames.size(); ++f) {
        ASSERT_EQ(sim::GetU16(frames[f], 6), 3) << f;
        const double settle = f < 2 ? 100 : 0;
        EXPECT_FLOAT_EQ(floatAt(frames[f], 24), static_cast<float>(1.0 + (f % 2 ? -0.5 : 0.5) + settle)) << f;
        EXPECT_FLOAT_EQ(floatAt(frames[f], 28), static_cast<float>(2.0 + settle)) << f;
        EXPECT_NEAR(floatAt(frames[f], 32), 3.0 + wave[f % 4] + settle, 1e-5) << f;
    }
    EXPECT_EQ(simu.framesSent(0), 8u);
    EXPECT_EQ(simu.otherSent(0), 0u);
}

// Faults of a unit's stream: an end reply before the data, no end reply, a
// stream that halts where it is.
TEST(UnitSimulator, StreamFaultsEndFirstNeverEndOrHalt) {
    sim::UnitSimulator simu;
    sim::UnitConfig first, never;
    first.scanners = never.scanners = {0, 16, 0, 0, 0, 0, 0, 0, 0};
    first.startDefinitions = never.startDefinitions = {"SD2 111 1 1 0 3 0 FREE PAM 2 ;"};
    first.endReplyFirst = true;
    never.sendsEndReply = false;
    never.startDefinitions.push_back("SD2 111 2 1 0 0 1 FREE PAM 2 ;");  // until AD0
    simu.addUnit(first);
    simu.addUnit(never);
    ASSERT_TRUE(simu.start());
    {
        Host h(simu.tcpPort(0));
        h.sendFramed("AD2 1 ;");
        std::vector<int> codes;
        for (int n = 0; n < 5; ++n) codes.push_back(h.readPacket().at(0));
        EXPECT_EQ(codes, (std::vector<int>{102, 250, 250, 250, 102}));
    }
    Host h(simu.tcpPort(1));
    h.sendFramed("AD2 1 ;");
    for (int n = 0; n < 3; ++n) EXPECT_EQ(h.readPacket().at(0), 250);
    uint8_t b;
    EXPECT_EQ(net::recv(h.s, &b, 1, 200), net::SOCKET_ERROR) << "no end reply";
    h.sendFramed("AD2 2 ;");
    ASSERT_TRUE(simu.waitForFrames(1, 10, 30000));
    simu.haltStream(1);
    EXPECT_FALSE(simu.state(1).scanning);
    // What was on its way may still come; then nothing.
    while (net::recv(h.s, &b, 1, 200) == 1) {
    }
    const uint64_t sent = simu.framesSent(1);
    EXPECT_EQ(net::recv(h.s, &b, 1, 200), net::SOCKET_ERROR);
    EXPECT_EQ(simu.framesSent(1), sent);
    // Stopped by AD0 mid-stream, it answers the stop but ends no pass.
    h.sendFramed("AD2 2 ;");
    ASSERT_TRUE(simu.waitForFrames(1, sent + 3, 30000));
    h.sendFramed("AD0 ;");
    int code = 0;
    while ((code = h.readPacket().at(0)) == 250) {
    }
    EXPECT_EQ(code, 100);
    EXPECT_EQ(net::recv(h.s, &b, 1, 200), net::SOCKET_ERROR) << "no end reply after the stop";
}

// What the scanner tool tests read: raw counts that scatter from a seeded
// stream, a frame that is not a number, stray packets among the frames, a
// drift from the second acquisition on; command words in lower case.
TEST(UnitSimulator, RawCountsScatterAFrameFailsStrayPacketsComeAndADriftStartsLater) {
    sim::UnitSimulator simu;
    sim::UnitConfig c;
    c.scanners = {0, 4, 0, 0, 0, 0, 0, 0, 0};
    c.rawSpread = 3;
    c.rawSeed = 7;
    c.notNumberFrames = {2};
    c.strayPacketEvery = 2;
    c.driftFromAcquisition = 2;
    c.drift = {{102, 5.0}};
    simu.addUnit(c);
    ASSERT_TRUE(simu.start());
    Host h(simu.tcpPort(0));
    expectAccepted(h, "sd2 111 1 1 0 4 0 free pam 1 ;", 12);
    expectAccepted(h, "sd3 111 1 101-104 ;", 13);
    const std::vector<int> scatter = sim::RawScatter(7, 3, 16);
    EXPECT_TRUE(std::all_of(scatter.begin(), scatter.end(), [](int m) { return m >= -3 && m <= 3; }));
    EXPECT_GT(std::set<int>(scatter.begin(), scatter.end()).size(), 3u);
    for (int acquisition = 1; acquisition <= 2; ++acquisition) {
        SCOPED_TRACE(acquisition);
        h.sendFramed("ad2 1 ;");
        std::vector<int> codes;
        std::vector<Bytes> frames;
        for (const auto& [t, p] : readUntil(h, 102)) {
            codes.push_back(p[0]);
            if (p[0] == 250) frames.push_back(p);
        }
        EXPECT_EQ(codes, (std::vector<int>{251, 251, 250, 7, 250, 250, 7, 250, 102}));
        ASSERT_EQ(frames.size(), 4u);
        for (size_t f = 0; f < 4; ++f) {
            if (f == 1) {
                ASSERT_EQ(frames[f][1], sim::kTypeDataFloat);
                for (size_t i = 0; i < 4; ++i) EXPECT_TRUE(std::isnan(floatAt(frames[f], 24 + 4 * i))) << i;
                continue;
            }
            ASSERT_EQ(frames[f][1], sim::kTypeData16) << f;
            for (size_t i = 0; i < 4; ++i) {
                const double drift = acquisition == 2 && i == 1 ? 5 : 0;
                EXPECT_EQ(sim::GetU16(frames[f], 24 + 2 * i), 32768 + i + scatter[4 * f + i] + drift) << f << " " << i;
            }
        }
    }
}

// Settings changed while a unit runs reach its next acquisition: header
// byte 13, a wave, the frames before its end.
TEST(UnitSimulator, AUnitChangedWhileItRunsSendsItsNewReadings) {
    sim::UnitSimulator simu;
    sim::UnitConfig c;
    c.scanners = {0, 16, 0, 0, 0, 0, 0, 0, 0};
    c.startDefinitions = {"SD2 111 2 1 0 6 0 FREE PAM 2 ;", "SD3 111 2 101-102 ;"};
    simu.addUnit(c);
    ASSERT_TRUE(simu.start());
    Host h(simu.tcpPort(0));
    auto frames = [&h] {
        h.sendFramed("AD2 2 ;");
        std::vector<Bytes> out;
        for (const auto& [t, p] : readUntil(h, 102))
            if (p[0] == 250) out.push_back(p);
        return out;
    };
    auto before = frames();
    ASSERT_EQ(before.size(), 6u);
    EXPECT_EQ(before[1][13], 0);
    EXPECT_FLOAT_EQ(floatAt(before[1], 28), 0.001f);
    simu.changeConfig(0, [](sim::UnitConfig& u) {
        u.headerByte13 = 4;
        u.waves = {{102, {2.0, 4.0}}};
        u.framesBeforeEnd = 3;
    });
    auto after = frames();
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[1][13], 4);
    EXPECT_FLOAT_EQ(floatAt(after[1], 28), 2.001f);  // a quarter of the wave on
}

// A fast unit's sender with a slow host: data packets the host's socket
// cannot take at once are dropped whole, the rest come intact and in order;
// by default the unit waits for its host and every frame comes.
TEST(UnitSimulator, AFastUnitDropsWhatItsHostCannotTakeOrWaitsForIt) {
    for (const bool drop : {false, true}) {
        SCOPED_TRACE(drop ? "dropUnreadData" : "default");
        std::atomic<double> now{0};
        sim::UnitSimulator simu;
        sim::UnitConfig c;
        c.scanners = {0, 16, 0, 0, 0, 0, 0, 0, 0};
        c.startDefinitions = {"SD2 111 2 1 0 0 0 FREE PAM 2 ;"};  // until AD0
        c.channelRate = 16 * 60000.0;
        c.dropUnreadData = drop;
        simu.addUnit(c);
        simu.setClock([&now] { return now.load(); });
        ASSERT_TRUE(simu.start());
        Host h(simu.tcpPort(0), 8192);
        // The host reads 50 packets a millisecond at most, up to the AD0 reply.
        // A dropping unit's host reads nothing until every frame is due: the
        // unit must not wait for it, and what the sockets hold is less than
        // what was sent however fast or slow the machine runs.
        std::atomic<bool> go{!drop};
        long data = 0;
        bool inOrder = true, sizes = true;
        std::vector<int> ends;
        std::thread reader([&] {
            while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            int last = 0;
            for (Bytes p = h.readPacket(); p.size() >= 4; p = h.readPacket()) {
                if (p[0] != 250) {
                    ends.push_back(p[0]);
                    if (p[0] == 100) break;
                    continue;
                }
                sizes = sizes && p.size() == 24u + 16 * 4;
                const int number = sim::GetU16(p, 4);
                inOrder = inOrder && (drop ? number > last : number == last + 1);
                last = number;
                if (++data % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        h.sendFramed("AD2 2 ;");
        const bool began = simu.waitForFrames(0, 1, 30000);  // the stream began at 0
        // 60,000 frames due (numbers short of the 16-bit wrap), far more than
        // the sockets between hold.
        now = 1.0;
        bool allDue = true;
        if (drop) {
            allDue = simu.waitForFrames(0, 60000, 60000);
            go = true;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            EXPECT_LT(simu.framesSent(0), 60000u);  // it waits for its host
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        h.sendFramed("AD0 ;");
        reader.join();
        ASSERT_TRUE(began);
        ASSERT_TRUE(allDue) << simu.framesSent(0);
        EXPECT_TRUE(sizes);
        EXPECT_TRUE(inOrder);
        EXPECT_EQ(ends, (std::vector<int>{102, 100}));
        const auto sent = static_cast<long>(simu.framesSent(0));
        if (drop) {
            EXPECT_GE(sent, 60000);
            EXPECT_GT(data, 0);
            EXPECT_LT(data, sent);
        } else {
            EXPECT_EQ(data, sent);
        }
        simu.stop();
    }
}

// A warming unit: every temperature packet of an acquisition reads the rise
// per frame taken before it; the first reads the unit's readings as set.
TEST(UnitSimulator, TemperaturesRiseOverTheTemperaturePacketsOfAnAcquisition) {
    sim::UnitSimulator simu;
    sim::UnitConfig c;
    c.scanners = {0, 16, 0, 0, 0, 0, 0, 0, 0};
    c.startDefinitions = {"SD5 111 1 5"};  // a temperature packet every five frames
    c.temperatures = {{101, 25.0}, {102, 25.5}};
    c.temperatureRisePerFrame = 0.25;
    simu.addUnit(c);
    ASSERT_TRUE(simu.start());
    Host h(simu.tcpPort(0));
    h.sendFramed("AD2 1 6 ;");
    std::vector<Bytes> temperatures;
    for (const auto& [t, p] : readUntil(h, 102))
        if (p[0] == 251 && p[11] == 11) temperatures.push_back(p);
    ASSERT_EQ(temperatures.size(), 2u);
    EXPECT_FLOAT_EQ(floatAt(temperatures[0], 24), 25.0f);
    EXPECT_FLOAT_EQ(floatAt(temperatures[0], 28), 25.5f);
    EXPECT_FLOAT_EQ(floatAt(temperatures[1], 24), 26.25f);  // taken at frame 5
    EXPECT_FLOAT_EQ(floatAt(temperatures[1], 28), 26.75f);
}
