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
#include "sim/unit/tool_readings.h"

#include <sys/socket.h>

namespace {

using sim::Bytes;

// The host side of a unit connection, with bounded reads.
struct Host {
    net::Socket s = net::INVALID_SOCKET;
    // rcvbuf > 0: the socket's receive buffer is made that small first.
    explicit Host(uint16_t port, int rcvbuf = 0) {
        s = net::tcpSocket();
        if (rcvbuf > 0) ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
        EXPECT_EQ(net::connect(s, net::loopback(), port), 0);
        net::setNoDelay(s, true);
    }
    ~Host() {
        if (s != net::INVALID_SOCKET) net::closesocket(s);
    }
    void sendFramed(const std::string& text) {
        Bytes f = sim::FrameCommand(text);
        ASSERT_EQ(net::send(s, f.data(), f.size()), static_cast<int>(f.size()));
    }
    // Exactly n bytes, or fewer when the unit closes or a receive waits
    // kHungMs (a bound that only ends a hung test: a busy machine may hold
    // the unit's thread for seconds; silence is checked with short receives).
    static constexpr int kHungMs = 30000;
    Bytes read(size_t n) {
        Bytes out;
        uint8_t buf[8192];
        while (out.size() < n) {
            int k = net::recv(s, buf, std::min(sizeof buf, n - out.size()), kHungMs);
            if (k <= 0) break;
            out.insert(out.end(), buf, buf + k);
        }
        return out;
    }
    // One response packet by its head.
    Bytes readPacket() {
        Bytes p = read(4);
        if (p.size() < 4) return p;
        size_t len = sim::GetU16(p, 2);
        if (len > 4) {
            Bytes body = read(len - 4);
            p.insert(p.end(), body.begin(), body.end());
        }
        return p;
    }
    bool closedByPeer() {
        uint8_t b;
        return net::recv(s, &b, 1, kHungMs) == 0;
    }
};

float floatAt(const Bytes& b, size_t at) {
    uint32_t u = sim::GetU32(b, at);
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}

TEST(SimPackets, FrameAndReplyLayouts) {
    Bytes f = sim::FrameCommand("LA4  111 ;");
    ASSERT_EQ(f.size(), 14u);
    EXPECT_EQ(f[0], 'V');
    EXPECT_EQ(f[1], 'K');
    EXPECT_EQ(f[2], 0);
    EXPECT_EQ(f[3], 14);

    Bytes la4 = sim::FrameCommand("LA4 111 ;");
    EXPECT_EQ(la4, (Bytes{'V', 'K', 0, 13, 'L', 'A', '4', ' ', '1', '1', '1', ' ', ';'}));
    EXPECT_EQ(sim::FrameCommand(std::string(252, 'a'))[2], 1);
    EXPECT_EQ(sim::FrameCommand(std::string(252, 'a'))[3], 0);

    Bytes t = sim::MakeTextReply(4, 42, "OK  ");
    EXPECT_EQ(t, (Bytes{0, 4, 0, 12, 0, 0, 0, 42, 'O', 'K', ' ', ' '}));
    Bytes neg = sim::MakeTextReply(8, -1, "");
    EXPECT_EQ(neg, (Bytes{0, 8, 0, 8, 255, 255, 255, 255}));
    Bytes r = sim::MakeRefusal(35, "");
    EXPECT_EQ(r, (Bytes{35, 128, 0, 8, 0, 0, 0, 0}));

    sim::DataHeader h;
    h.type = sim::kTypeDataFloat;
    h.packetNumber = 258;
    h.unitAddress = 213;
    h.kind = 10;
    h.scanSet = 2;
    h.milliseconds = 999;
    Bytes d = sim::MakeDataPacket(h, {1.5, -2.0});
    ASSERT_EQ(d.size(), 32u);
    EXPECT_EQ(sim::GetU16(d, 2), 32);
    EXPECT_EQ(sim::GetU16(d, 4), 258);
    EXPECT_EQ(sim::GetU16(d, 6), 2);
    EXPECT_EQ(d[8], 2);
    EXPECT_EQ(d[9], 1);
    EXPECT_EQ(d[10], 3);
    EXPECT_EQ(d[11], 10);
    EXPECT_EQ(d[12], 2);
    EXPECT_EQ(sim::GetU16(d, 20), 999);
    EXPECT_EQ(floatAt(d, 24), 1.5f);
    EXPECT_EQ(floatAt(d, 28), -2.0f);

    struct Case {
        uint8_t type;
        double value;
        Bytes encoded;
    } cases[] = {
        {16, 65535, {255, 255}},
        {17, 0x123456, {0x12, 0x34, 0x56}},
        {18, -1, {255, 255, 255, 255}},
        {20, 5, {}},
    };
    for (auto& c : cases) {
        h.type = c.type;
        Bytes p = sim::MakeDataPacket(h, {c.value});
        ASSERT_EQ(p.size(), 24 + c.encoded.size()) << int(c.type);
        EXPECT_EQ(Bytes(p.begin() + 24, p.end()), c.encoded) << int(c.type);
        EXPECT_EQ(sim::GetU16(p, 2), p.size());
    }
}

TEST(SimPackets, DiscoveryReplyHasNineCommaTerminatedFields) {
    sim::DiscoveryFields f{"192.168.1.5", "02:00:00:00:00:01", 123, "Ostrel", "3.05", false, false, 5206,
                           "255.255.255.0"};
    EXPECT_EQ(sim::MakeDiscoveryReply(f), "192.168.1.5,02:00:00:00:00:01,123,Ostrel,3.05,0,0,5206,255.255.255.0,");
}

TEST(UnitSimulator, FramedLa4GetsAWellFormedReadyPacket) {
    sim::UnitSimulator simu;
    simu.addUnit({});  // a System 5206
    sim::UnitConfig vok;
    vok.model = 6000;
    vok.firmware = "2.5";
    vok.address = 213;
    simu.addUnit(vok);
    ASSERT_TRUE(simu.start()) << simu.error();
    ASSERT_NE(simu.tcpPort(0), simu.tcpPort(1));

    Host a(simu.tcpPort(0));
    a.sendFramed("LA4  111 ;");
    Bytes p = a.readPacket();
    ASSERT_GE(p.size(), 8u);
    EXPECT_EQ(p[0], sim::kStatusReady);
    EXPECT_EQ(p[1], sim::kTypeValueText);
    EXPECT_EQ(sim::GetU16(p, 2), p.size());
    std::string text(p.begin() + 8, p.end());
    EXPECT_NE(text.find("ver 3.05"), std::string::npos) << text;

    Host b(simu.tcpPort(1));
    b.sendFramed("LA4  213 ;");
    Bytes q = b.readPacket();
    ASSERT_GE(q.size(), 8u);
    EXPECT_EQ(q[0], sim::kStatusReady);
    EXPECT_EQ(q[1], sim::kTypeFloatText);
    EXPECT_EQ(floatAt(q, 4), 2.5f);

    EXPECT_EQ(simu.commandLog(0), (std::vector<std::string>{"LA4  111 ;"}));
    EXPECT_EQ(simu.commandLog(1), (std::vector<std::string>{"LA4  213 ;"}));
    EXPECT_EQ(simu.connectionCount(0), 1);
}

TEST(UnitSimulator, BusyProbesThenReady) {
    sim::UnitSimulator simu;
    sim::UnitConfig c;
    c.busyProbes = 2;
    simu.addUnit(c);
    ASSERT_TRUE(simu.start());
    Host h(simu.tcpPort(0));
    for (int i = 0; i < 3; ++i) {
        h.sendFramed("LA4  111 ;");
        Bytes p = h.readPacket();
        ASSERT_GE(p.size(), 8u);
        EXPECT_EQ(p[0], sim::kStatusReady);
        EXPECT_EQ(p[1], i < 2 ? sim::kTypeRefused : sim::kTypeValueText) << i;
    }
}

TEST(UnitSimulator, CommandCodes) {
    struct Case { const char* cmd; int code; };
    for (const Case& c : std::vector<Case>{{"SD1  111 ;", 11}, {"SD5 111", 15}, {"AD0  ;", 100}, {"AD2 1", 102},
                                           {"OD1 1", 111}, {"OP5  111 5;", 135}, {"LA4  111 ;", 154},
                                           {"XY1", 0}, {"SD", 0}, {"SDX 1", 0}})
        EXPECT_EQ(sim::UnitSimulator::CommandCode(c.cmd), c.code) << c.cmd;
}

TEST(UnitSimulator, ReadyTextOverride) {
    sim::UnitSimulator simu;
    sim::UnitConfig c;
    c.readyText = "System 5206 ver 2.95";
    simu.addUnit(c);
    ASSERT_TRUE(simu.start());
    Host h(simu.tcpPort(0));
    h.sendFramed("LA4  111 ;");
    Bytes p = h.readPacket();
    ASSERT_EQ(p.size(), 8u + 20u);
    EXPECT_EQ(std::string(p.begin() + 8, p.end()), "System 5206 ver 2.95");
}

TEST(UnitSimulator, ScannersAcceptTheirPortCountListTheirChannelsAndStop) {
    sim::UnitSimulator simu;
    sim::UnitConfig c;
    c.scanners = {0, 64, 0, 16, 0, 0, 0, 0, 0};
    simu.addUnit(c);
    ASSERT_TRUE(simu.start());
    Host h(simu.tcpPort(0));
    struct Case { const char* cmd; int type; };
    for (const Case& k : std::vector<Case>{{"SD1  111 1 16 1 ;", 128}, {"SD1  111 1 32 1 ;", 128},
                                           {"SD1  111 2 16 1 ;", 128}, {"SD1  111 ( 1-3 64 1 ) ;", 128},
                                           {"SD1  111 (  1 64 1 ) ( -3 16 2 ) ;", 4}, {"SD3  111 1  101-164 ;", 4},
                                           {"SD1  111 ;", 4}}) {
        h.sendFramed(k.cmd);
        Bytes p = h.readPacket();
        ASSERT_GE(p.size(), 8u) << k.cmd;
        EXPECT_EQ(p[0], 11 + (k.cmd[2] - '1')) << k.cmd;
        EXPECT_EQ(p[1], k.type) << k.cmd;
        if (k.type == 4) {
            EXPECT_EQ(sim::GetU32(p, 4), 0u) << k.cmd;
        }
    }
    EXPECT_EQ(simu.state(0).defined, (std::array<int, 9>{}));
    EXPECT_EQ(simu.state(0).scanDefinitions[3], "SD3  111 1  101-164 ;");

    h.sendFramed("OP5  111 5;");
    Bytes t = h.readPacket();
    ASSERT_EQ(t.size(), 8u + 4u * 80u);
    EXPECT_EQ(t[0], 135);
    EXPECT_EQ(t[1], 33);
    EXPECT_EQ(sim::GetU16(t, 4), 80);
    EXPECT_EQ(sim::GetU16(t, 6), 1);
    EXPECT_EQ(floatAt(t, 8), 101.0f);
    EXPECT_EQ(floatAt(t, 8 + 4 * 64), 301.0f);
    EXPECT_EQ(floatAt(t, 8 + 4 * 79), 316.0f);

    h.sendFramed("AD0  ;");
    Bytes a = h.readPacket();
    ASSERT_GE(a.size(), 8u);
    EXPECT_EQ(a[0], 100);
    EXPECT_EQ(a[1], 4);
    EXPECT_EQ(simu.state(0).stops, 1);
    simu.setValve(0, 3, 1);
    EXPECT_EQ(simu.state(0).valve[3], 1);
}

TEST(UnitSimulator, UnknownCommandIsRefusedAndResponderTakesPrecedence) {
    sim::UnitSimulator simu;
    simu.addUnit({});
    ASSERT_TRUE(simu.start());
    Host h(simu.tcpPort(0));
    h.sendFramed("XYZ 1 ;");
    Bytes p = h.readPacket();
    ASSERT_GE(p.size(), 8u);
    EXPECT_EQ(p[1], sim::kTypeRefused);
    EXPECT_EQ(sim::GetU16(p, 2), p.size());

    simu.setResponder([](const std::string& cmd) -> std::optional<Bytes> {
        if (cmd.rfind("XYZ", 0) == 0) return sim::MakeTextReply(4, 7, "done");
        return std::nullopt;
    });
    h.sendFramed("XYZ 2 ;");
    p = h.readPacket();
    EXPECT_EQ(p, sim::MakeTextReply(4, 7, "done"));
    // What the responder leaves alone still gets the built-in answer.
    h.sendFramed("LA4  111 ;");
    EXPECT_EQ(h.readPacket()[0], sim::kStatusReady);
}

// What answers for a unit through a responder may go while the simulator
// runs: its seat takes the responder off and waits for a call still running
// on the simulator thread. A simulator that goes first leaves the seat empty.
TEST(UnitSimulator, ASeatWaitsForItsRespondersCallAndMayOutliveItsSimulator) {
    auto simu = std::make_unique<sim::UnitSimulator>();
    simu->addUnit({});
    ASSERT_TRUE(simu->start());
    Host h(simu->tcpPort(0));
    std::atomic<int> calls{0};
    std::atomic<bool> entered{false}, returned{false};
    auto seat = std::make_unique<sim::ResponderSeat>();
    seat->take(*simu, 0, [&](const std::string&) -> std::optional<Bytes> {
        ++calls;
        entered = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        returned = true;
        return sim::MakeTextReply(4, 7, "slow");
    });
    h.sendFramed("XYZ 1 ;");
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!entered && std::chrono::steady_clock::now() < bound) std::this_thread::yield();
    ASSERT_TRUE(entered);
    seat.reset();
    EXPECT_TRUE(returned);
    EXPECT_EQ(h.readPacket(), sim::MakeTextReply(4, 7, "slow"));
    // The unit answers by itself again.
    h.sendFramed("XYZ 2 ;");
    EXPECT_EQ(h.readPacket()[1], sim::kTypeRefused);
    EXPECT_EQ(calls, 1);

    seat = std::make_unique<sim::ResponderSeat>();
    seat->take(*simu, 0, [](const std::string&) { return std::optional<Bytes>(); });
    simu.reset();
    seat.reset();
}

TEST(UnitSimulator, TildeCommandsAnswerAOrN) {
    sim::UnitSimulator simu;
    sim::UnitConfig c;
    c.guardWord = "WXYZ";
    simu.addUnit(c);
    ASSERT_TRUE(simu.start());
    Host h(simu.tcpPort(0));
    struct Case {
        const char* text;
        const char* reply;
    } cases[] = {
        {"~ 2001", "A01"}, {"~ 2002 1", "A02"}, {"~ 2003 S00600004844521B 10", "A03"}, {"~ 2004", "A06"},
        {"~ 1240 WXYZ", "A00"}, {"~ 1240 ABCD", "N01"}, {"~ 9999", "N02"}, {"~ 12", "N02"},
    };
    size_t n = 0;
    for (auto& cs : cases) {
        ASSERT_EQ(net::send(h.s, std::string(cs.text)), static_cast<int>(std::strlen(cs.text)));
        Bytes r = h.read(3);
        EXPECT_EQ(std::string(r.begin(), r.end()), cs.reply) << cs.text;
        ++n;
    }
    auto log = simu.commandLog(0);
    ASSERT_EQ(log.size(), n);
    EXPECT_EQ(log[2], "~ 2003 S00600004844521B 10");
}

TEST(UnitSimulator, ScriptedMalformedReplies) {
    sim::UnitSimulator simu;
    simu.addUnit({});
    ASSERT_TRUE(simu.start());
    Host h(simu.tcpPort(0));

    // A head of two bytes and nothing more, for this command only.
    simu.scriptReply(0, {sim::Action::send(Bytes{0, 4})});
    h.sendFramed("LA4  111 ;");
    EXPECT_EQ(h.read(2), (Bytes{0, 4}));
    EXPECT_EQ(net::waitReadable(h.s, 30), 0);  // nothing more comes

    // A length that lies: says 40, carries 8; then the next reply comes as usual.
    simu.scriptReply(0, {sim::Action::send(Bytes{0, 4, 0, 40, 0, 0, 0, 1})});
    h.sendFramed("LA4  111 ;");
    EXPECT_EQ(h.read(8), (Bytes{0, 4, 0, 40, 0, 0, 0, 1}));

    // A reply split with pauses, then a close in the middle of a packet.
    Bytes full = sim::MakeTextReply(4, 1, std::string(32, 'x'));
    simu.scriptReply(0, {sim::Action::send(Bytes(full.begin(), full.begin() + 4)), sim::Action::pause(20),
                         sim::Action::send(Bytes(full.begin() + 4, full.begin() + 14)), sim::Action::pause(20),
                         sim::Action::close()});
    h.sendFramed("LA4  111 ;");
    EXPECT_EQ(h.read(40), Bytes(full.begin(), full.begin() + 14));
    EXPECT_TRUE(h.closedByPeer());
    EXPECT_EQ(simu.commandLog(0).size(), 3u);
}

TEST(UnitSimulator, BadFramesAreLoggedAndTheUnitCarriesOn) {
    sim::UnitSimulator simu;
    simu.addUnit({});
    ASSERT_TRUE(simu.start());
    Host h(simu.tcpPort(0));
    Bytes bad{'V', 'K', 0, 2};  // length below the head
    net::send(h.s, bad.data(), bad.size());
    ASSERT_TRUE(simu.waitForCommands(0, 1, 2000));
    EXPECT_EQ(simu.commandLog(0)[0], "<bad frame: length 2>");
    h.sendFramed("LA4  111 ;");
    EXPECT_EQ(h.readPacket()[0], sim::kStatusReady);
}

TEST(UnitSimulator, SendNowAndCloseNow) {
    sim::UnitSimulator simu;
    simu.addUnit({});
    ASSERT_TRUE(simu.start());
    Host h(simu.tcpPort(0));
    // Wait for the accept so that the bytes have a client to go to.
    for (int i = 0; i < 200 && simu.connectionCount(0) == 0; ++i) net::waitReadable(h.s, 5);
    ASSERT_EQ(simu.connectionCount(0), 1);
    sim::DataHeader dh;
    dh.type = sim::kTypeData16;
    Bytes d = sim::MakeDataPacket(dh, {1, 2, 3});
    simu.sendNow(0, d);
    EXPECT_EQ(h.readPacket(), d);
    simu.closeNow(0);
    EXPECT_TRUE(h.closedByPeer());
}

TEST(UnitSimulator, DiscoveryReplyGoesToTheReplyPort) {
    net::Socket replies = net::udpSocket();
    ASSERT_EQ(net::bind(replies, net::loopback(), 0), 0);
    sim::UnitSimulator::Options opt;
    opt.replyPort = net::localPort(replies);
    sim::UnitSimulator simu(opt);
    sim::UnitConfig a, b;
    b.serial = 456;
    b.family = "Pelliom";
    b.model = 6000;
    simu.addUnit(a);
    simu.addUnit(b);
    ASSERT_TRUE(simu.start());
    ASSERT_NE(simu.discoveryPort(), 0);

    net::Socket query = net::udpSocket();
    net::setBroadcast(query, true);
    net::bind(query, net::loopback(), 0);
    // Something that is not the query gets no answer.
    net::sendTo(query, "hello", 5, net::loopback(), simu.discoveryPort());
    ASSERT_EQ(net::sendTo(query, "vok5000", 7, net::loopback(), simu.discoveryPort()), 7);

    std::vector<std::string> got;
    char buf[300];
    uint32_t from = 0;
    for (int i = 0; i < 2; ++i) {
        int n = net::recvFrom(replies, buf, sizeof buf, &from, nullptr, 2000);
        ASSERT_GT(n, 0);
        got.emplace_back(buf, static_cast<size_t>(n));
        EXPECT_EQ(from, net::loopback());
    }
    EXPECT_EQ(got[0], "127.0.0.1,02:00:00:00:00:01,123,Ostrel,3.05,0,0,5206,255.0.0.0,");
    EXPECT_EQ(got[1], "127.0.0.1,02:00:00:00:00:01,456,Pelliom,3.05,0,0,6000,255.0.0.0,");
    // The address field is the address the reply came from.
    EXPECT_EQ(got[0].substr(0, got[0].find(',')), net::inetNtoa(from));
    EXPECT_EQ(simu.discoveryQueries(), 1u);

    // A unit with a client connected reports itself in use.
    {
        net::Socket t = net::tcpSocket();
        ASSERT_EQ(net::connect(t, net::loopback(), simu.tcpPort(0)), 0);
        for (int i = 0; i < 200 && simu.connectionCount(0) == 0; ++i) net::waitReadable(t, 5);
        net::sendTo(query, "vok5000", 7, net::loopback(), simu.discoveryPort());
        int n = net::recvFrom(replies, buf, sizeof buf, nullptr, nullptr, 2000);
        ASSERT_GT(n, 0);
        EXPECT_EQ(std::string(buf, static_cast<size_t>(n)),
                  "127.0.0.1,02:00:00:00:00:01,123,Ostrel,3.05,1,0,5206,255.0.0.0,");
        net::recvFrom(replies, buf, sizeof buf, nullptr, nullptr, 2000);
        net::closesocket(t);
    }
    net::closesocket(query);
    net::closesocket(replies);
}

TEST(UnitSimulator, StopsCleanlyWithClientsConnected) {
    auto simu = std::make_unique<sim::UnitSimulator>();
    simu->addUnit({});
    ASSERT_TRUE(simu->start());
    Host h(simu->tcpPort(0));
    h.sendFramed("LA4  111 ;");
    EXPECT_FALSE(h.readPacket().empty());
    simu.reset();
    EXPECT_TRUE(h.closedByPeer());
}

TEST(UnitSimulator, EachUnitAnswersDiscoveryFromItsOwnAddress) {
    net::Socket replies = net::udpSocket();
    ASSERT_EQ(net::bind(replies, net::loopback(), 0), 0);
    sim::UnitSimulator::Options opt;
    opt.replyPort = net::localPort(replies);
    sim::UnitSimulator simu(opt);
    sim::UnitConfig a, b, spoof;
    a.discoveryIp = "127.0.0.2";
    b.discoveryIp = "127.0.0.3";
    spoof.discoveryIp = "127.0.0.9";
    spoof.discoverySource = "127.0.0.1";
    simu.addUnit(a);
    simu.addUnit(b);
    simu.addUnit(spoof);
    ASSERT_TRUE(simu.start());
    net::Socket query = net::udpSocket();
    net::bind(query, net::loopback(), 0);
    ASSERT_EQ(net::sendTo(query, "vok5000", 7, net::loopback(), simu.discoveryPort()), 7);
    std::vector<std::pair<std::string, std::string>> got;  // field, sender
    char buf[300];
    for (int i = 0; i < 3; ++i) {
        uint32_t from = 0;
        int n = net::recvFrom(replies, buf, sizeof buf, &from, nullptr, 2000);
        ASSERT_GT(n, 0);
        const std::string r(buf, static_cast<size_t>(n));
        got.emplace_back(r.substr(0, r.find(',')), net::inetNtoa(from));
    }
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                       {"127.0.0.2", "127.0.0.2"}, {"127.0.0.3", "127.0.0.3"}, {"127.0.0.9", "127.0.0.1"}}));
    net::closesocket(query);
    net::closesocket(replies);
}

TEST(UnitSimulator, OpTablesGoAsTypes32And33) {
    sim::UnitSimulator simu;
    sim::UnitConfig c;
    c.opTables[2] = {{1.5, -2.25}, {3.0, 4.0}};
    simu.addUnit(c);
    ASSERT_TRUE(simu.start());
    Host h(simu.tcpPort(0));
    h.sendFramed("OP1 111 1 1-16 ;");
    Bytes p = h.readPacket();
    ASSERT_EQ(p.size(), 8u + 4 * 16 * 3);
    EXPECT_EQ(p[0], 131);
    EXPECT_EQ(p[1], 32);
    EXPECT_EQ(sim::GetU16(p, 4), 16);
    EXPECT_EQ(sim::GetU16(p, 6), 3);
    EXPECT_EQ(static_cast<int32_t>(sim::GetU32(p, 8)), 2501);  // 2.501 in thousandths
    h.sendFramed("OP2 111 1 ;");
    p = h.readPacket();
    ASSERT_EQ(p.size(), 8u + 16);
    EXPECT_EQ(p[1], 33);
    EXPECT_EQ(sim::GetU16(p, 4), 2);
    EXPECT_EQ(floatAt(p, 12), -2.25f);
    for (const char* cmd : {"OP3 111 1 ;", "OP4 111 ;", "OP6 ;", "OP7 ;"}) {
        h.sendFramed(cmd);
        p = h.readPacket();
        ASSERT_GE(p.size(), 12u) << cmd;
        EXPECT_EQ(p[1], 33) << cmd;
        EXPECT_EQ(sim::GetU16(p, 2), p.size()) << cmd;
        EXPECT_EQ(p.size(), 8u + 4u * sim::GetU16(p, 4) * sim::GetU16(p, 6)) << cmd;
    }
}

TEST(UnitSimulator, ValvesMoveOnCv1ExceptOneThatSticksAndLa1ReadsThem) {
    sim::UnitSimulator simu;
    sim::UnitConfig c;
    c.valveSticks[2] = true;
    simu.addUnit(c);
    ASSERT_TRUE(simu.start());
    Host h(simu.tcpPort(0));
    auto la1 = [&](const std::string& cmd) {
        h.sendFramed(cmd);
        return h.readPacket();
    };
    h.sendFramed("CV1 RUNPOS  111 ;");
    Bytes p = h.readPacket();
    ASSERT_GE(p.size(), 8u);
    EXPECT_EQ(p[1], 4);
    p = la1("LA1  111  -197 ;");
    ASSERT_GE(p.size(), 8u);
    EXPECT_EQ(p[0], 151);
    EXPECT_EQ(p[1], 4);
    EXPECT_EQ(sim::GetU32(p, 4) & 64u, 64u);
    p = la1("LA1  111  -297 ;");
    EXPECT_EQ(sim::GetU32(p, 4) & 64u, 0u);  // stuck in CALPOS
    EXPECT_EQ(la1("LA1  111  -997 ;")[1], 128);  // no scanner 9
    EXPECT_EQ(la1("LA1  112  -197 ;")[1], 128);  // another unit's address
    EXPECT_EQ(la1("CV1 SIDEWAYS ;")[1], 128);
    EXPECT_EQ(simu.state(0).valveMoves, 1);
}

TEST(UnitSimulator, ASilentUnitLogsButNeverAnswers) {
    sim::UnitSimulator simu;
    simu.addUnit({});
    ASSERT_TRUE(simu.start());
    Host h(simu.tcpPort(0));
    simu.setSilent(0, true);
    h.sendFramed("LA4  111 ;");
    ASSERT_TRUE(simu.waitForCommands(0, 1, 2000));
    uint8_t b;
    EXPECT_EQ(net::recv(h.s, &b, 1, 50), net::SOCKET_ERROR);
    simu.setSilent(0, false);
    h.sendFramed("LA4  111 ;");
    EXPECT_FALSE(h.readPacket().empty());
}

}  // namespace

namespace {

// Packets until one with the given first byte (that one included), each with
// its arrival time in seconds from the call.
std::vector<std::pair<double, Bytes>> readUntil(Host& h, uint8_t last) {
    std::vector<std::pair<double, Bytes>> out;
    const auto t0 = std::chrono::steady_clock::now();
    for (;;) {
        Bytes p = h.readPacket();
        if (p.size() < 4) break;
        out.emplace_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), p);
        if (p[0] == last) break;
    }
    return out;
}

void expectAccepted(Host& h, const std::string& cmd, uint8_t code) {
    h.sendFramed(cmd);
    const Bytes p = h.readPacket();
    ASSERT_GE(p.size(), 8u) << cmd;
    EXPECT_EQ(p[0], code) << cmd;
    EXPECT_EQ(p[1], sim::kTypeComplete) << cmd;
}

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
    EXPECT_LT(rest.size(), 10u);  // the stream stopped, it did not run its 60000 frames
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
    std::vector<Bytes> frames;
    for (const auto& [t, p] : readUntil(h, 102))
        if (p[0] == 250) frames.push_back(p);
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

// The frame's time stamp (bytes 14 to 21) in seconds since 1970.
double StampSeconds(const Bytes& f) {
    std::tm t{};
    t.tm_year = 100 + f[14];
    t.tm_mon = f[15] - 1;
    t.tm_mday = f[16];
    t.tm_hour = f[17];
    t.tm_min = f[18];
    t.tm_sec = f[19];
    return static_cast<double>(timegm(&t)) + (f[20] * 256 + f[21]) / 1000.0;
}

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
        std::vector<Bytes> frames;
        for (const auto& [t, p] : readUntil(h, 102))
            if (p[0] == 250) frames.push_back(p);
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
    ASSERT_TRUE(simu.waitForFrames(1, 10, 2000));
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
    ASSERT_TRUE(simu.waitForFrames(1, sent + 3, 2000));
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
        const bool began = simu.waitForFrames(0, 1, 2000);  // the stream began at 0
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

    for (const char* cmd : {"LA4 111 ;", "OP5 111 1 ;"}) {
        const auto t0 = std::chrono::steady_clock::now();
        h.sendFramed(cmd);
        EXPECT_FALSE(h.readPacket().empty()) << cmd;
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (cmd[0] == 'L') EXPECT_GE(took, 0.15) << cmd;
        else EXPECT_LT(took, 0.15) << cmd;
    }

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
// its address, or of an address no unit behind its connection has (100),
// "busy", a stop and the probe of another unit behind its connection at
// once, and its own other commands only after the reply of its work, in
// order.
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
        {154, 128},  // busy too: 100 is this unit's on its connection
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
