// The simulated unit's packets and command channel: framing, readiness,
// scan definitions, refusals, responders and their seats, tilde commands,
// scripted and malformed replies, discovery, tables, valves, silence.
// Its streams, its faults and trelwin-sim-unit's options have tests of their
// own beside this one.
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
#include "sim/unit/words.h"

#include <sys/socket.h>

namespace {

using sim::Bytes;
using namespace sim_test;

}  // namespace

namespace {

// Compares the builders with bytes written out by hand, so that a change of layout or byte order
// shows here and not only as a host that cannot read a reply.
TEST(SimPackets, FrameAndReplyLayouts) {
    Bytes f = sim::FrameCommand("LA4  111 ;");
    // The text has 10 characters and the head 4, so the length field says 14: it counts the head
    // too.
    ASSERT_EQ(f.size(), 14u);
    EXPECT_EQ(f[0], 'V');
    EXPECT_EQ(f[1], 'K');
    EXPECT_EQ(f[2], 0);
    EXPECT_EQ(f[3], 14);

    Bytes la4 = sim::FrameCommand("LA4 111 ;");
    EXPECT_EQ(la4, (Bytes{'V', 'K', 0, 13, 'L', 'A', '4', ' ', '1', '1', '1', ' ', ';'}));
    // 252 characters and the head make 256, the first length that needs the high byte: 1 and 0.
    EXPECT_EQ(sim::FrameCommand(std::string(252, 'a'))[2], 1);
    EXPECT_EQ(sim::FrameCommand(std::string(252, 'a'))[3], 0);

    // The reply's head is 8 bytes: status, type, a two-byte length and a four-byte value, high
    // byte first. With 4 characters of text the length is 12; below, -1 fills the value with 255s.
    Bytes t = sim::MakeTextReply(4, 42, "OK  ");
    EXPECT_EQ(t, (Bytes{0, 4, 0, 12, 0, 0, 0, 42, 'O', 'K', ' ', ' '}));
    Bytes neg = sim::MakeTextReply(8, -1, "");
    EXPECT_EQ(neg, (Bytes{0, 8, 0, 8, 255, 255, 255, 255}));
    Bytes r = sim::MakeRefusal(35, "");
    EXPECT_EQ(r, (Bytes{35, 128, 0, 8, 0, 0, 0, 0}));

    sim::DataHeader h;
    h.type = sim::kTypeDataFloat;
    // 258 is 1 * 256 + 2, two different bytes, so a swapped pair would read as 513 and be noticed.
    h.packetNumber = 258;
    h.unitAddress = 213;
    h.kind = 10;
    h.scanSet = 2;
    h.milliseconds = 999;
    Bytes d = sim::MakeDataPacket(h, {1.5, -2.0});
    // A head of 24 bytes and two floats of 4 bytes each.
    ASSERT_EQ(d.size(), 32u);
    EXPECT_EQ(sim::GetU16(d, 2), 32);
    EXPECT_EQ(sim::GetU16(d, 4), 258);
    EXPECT_EQ(sim::GetU16(d, 6), 2);
    // The address travels as its decimal digits, one to a byte: 213 becomes 2, 1, 3.
    EXPECT_EQ(d[8], 2);
    EXPECT_EQ(d[9], 1);
    EXPECT_EQ(d[10], 3);
    EXPECT_EQ(d[11], 10);
    EXPECT_EQ(d[12], 2);
    EXPECT_EQ(sim::GetU16(d, 20), 999);
    // 1.5 and -2.0 have exact float forms, so plain equality will do.
    EXPECT_EQ(floatAt(d, 24), 1.5f);
    EXPECT_EQ(floatAt(d, 28), -2.0f);

    // The type alone sets the width of a value: two bytes for 16, three for 17, four for 18 with
    // -1 in two's complement, and none for 20, whose value is dropped.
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
    // The header is used again with only its type changed, so the payload is the one part that
    // differs in size.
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
    // The two false flags are written as 0, and the last field has its comma as well, so a host
    // that splits at commas finds an empty piece at the end.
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
    // Both units listen on the same host, so the port is what tells a client which unit it has
    // reached.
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
    // The two models answer the same probe differently: the 5206 names its version in the text,
    // while the 6000 puts it as a float where the other has its whole-number value. 2.5 is exact
    // as a float.
    EXPECT_EQ(q[1], sim::kTypeFloatText);
    EXPECT_EQ(floatAt(q, 4), 2.5f);

    // The log holds the command text without its frame head and with its double space kept, and
    // each unit has a log of its own.
    EXPECT_EQ(simu.commandLog(0), (std::vector<std::string>{"LA4  111 ;"}));
    EXPECT_EQ(simu.commandLog(1), (std::vector<std::string>{"LA4  213 ;"}));
    EXPECT_EQ(simu.connectionCount(0), 1);
}

TEST(UnitSimulator, BusyProbesThenReady) {
    sim::UnitSimulator simu;
    sim::UnitConfig c;
    // The first two probes (i of 0 and 1) are refused and the third is answered. The first byte is
    // the same in all three, so a host has to look at the type to tell busy from ready.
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
    // The letters give the base and the digit is added: SD1 is 10 + 1, OP5 is 130 + 5, LA4 is 150
    // + 4. Unknown letters, a missing digit and a letter in the digit's place give 0. The closing
    // semicolon makes no difference.
    for (const Case& c : std::vector<Case>{{"SD1  111 ;", 11}, {"SD5 111", 15}, {"AD0  ;", 100}, {"AD2 1", 102},
                                           {"OD1 1", 111}, {"OP5  111 5;", 135}, {"LA4  111 ;", 154},
                                           {"XY1", 0}, {"SD", 0}, {"SDX 1", 0}})
        EXPECT_EQ(sim::CommandCode(c.cmd), c.code) << c.cmd;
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
    // 20 is the length of the override, which replaces the whole ready text and not just the
    // version in it.
    ASSERT_EQ(p.size(), 8u + 20u);
    EXPECT_EQ(std::string(p.begin() + 8, p.end()), "System 5206 ver 2.95");
}

TEST(UnitSimulator, ScannersAcceptTheirPortCountListTheirChannelsAndStop) {
    sim::UnitSimulator simu;
    sim::UnitConfig c;
    // The index is the scanner's number, so scanner 1 has 64 ports, scanner 3 has 16 and the rest
    // have none.
    c.scanners = {0, 64, 0, 16, 0, 0, 0, 0, 0};
    simu.addUnit(c);
    ASSERT_TRUE(simu.start());
    Host h(simu.tcpPort(0));
    struct Case { const char* cmd; int type; };
    // A definition has to give each scanner it names its own port count. The range 1-3 with 64 is
    // refused because scanners 2 and 3 do not have 64, while separate groups of 64 and 16 are
    // accepted. The bare SD1 comes last on purpose, as the checks after the loop depend on it.
    for (const Case& k : std::vector<Case>{{"SD1  111 1 16 1 ;", 128}, {"SD1  111 1 32 1 ;", 128},
                                           {"SD1  111 2 16 1 ;", 128}, {"SD1  111 ( 1-3 64 1 ) ;", 128},
                                           {"SD1  111 (  1 64 1 ) ( -3 16 2 ) ;", 4}, {"SD3  111 1  101-164 ;", 4},
                                           {"SD1  111 ;", 4}}) {
        h.sendFramed(k.cmd);
        Bytes p = h.readPacket();
        ASSERT_GE(p.size(), 8u) << k.cmd;
        // Refused or not, the reply opens with the command's code: 11 for SD1, 13 for SD3.
        EXPECT_EQ(p[0], 11 + (k.cmd[2] - '1')) << k.cmd;
        EXPECT_EQ(p[1], k.type) << k.cmd;
        if (k.type == 4) {
            EXPECT_EQ(sim::GetU32(p, 4), 0u) << k.cmd;
        }
    }
    // After the bare SD1 no scanner counts as defined, while the text of SD3 is still kept under
    // its own digit.
    EXPECT_EQ(simu.state(0).defined, (std::array<int, 9>{}));
    EXPECT_EQ(simu.state(0).scanDefinitions[3], "SD3  111 1  101-164 ;");

    h.sendFramed("OP5  111 5;");
    Bytes t = h.readPacket();
    // 64 and 16 channels make 80 floats after the 8-byte head. The table comes although no scanner
    // is defined at this point.
    ASSERT_EQ(t.size(), 8u + 4u * 80u);
    EXPECT_EQ(t[0], 135);
    EXPECT_EQ(t[1], 33);
    EXPECT_EQ(sim::GetU16(t, 4), 80);
    EXPECT_EQ(sim::GetU16(t, 6), 1);
    // A channel is a hundred times its scanner plus its port. Entries 0 to 63 are 101 to 164, and
    // scanner 3 follows at once with 301 at entry 64 and 316 at entry 79.
    EXPECT_EQ(floatAt(t, 8), 101.0f);
    EXPECT_EQ(floatAt(t, 8 + 4 * 64), 301.0f);
    EXPECT_EQ(floatAt(t, 8 + 4 * 79), 316.0f);

    h.sendFramed("AD0  ;");
    Bytes a = h.readPacket();
    ASSERT_GE(a.size(), 8u);
    EXPECT_EQ(a[0], 100);
    EXPECT_EQ(a[1], 4);
    EXPECT_EQ(simu.state(0).stops, 1);
    // The valve is set under the lock and not queued, so the next line can read it back without
    // waiting.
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

    // Set while the simulator runs. An empty optional hands the command back to the built-in set,
    // which the LA4 below relies on.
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
    // Held by pointer so that the end of the test can destroy the simulator before the seat.
    auto simu = std::make_unique<sim::UnitSimulator>();
    simu->addUnit({});
    ASSERT_TRUE(simu->start());
    Host h(simu->tcpPort(0));
    // These are written on the simulator thread and read on this one, so they have to be atomic.
    std::atomic<int> calls{0};
    std::atomic<bool> entered{false}, returned{false};
    auto seat = std::make_unique<sim::ResponderSeat>();
    seat->take(*simu, 0, [&](const std::string&) -> std::optional<Bytes> {
        ++calls;
        entered = true;
        // Keeps the call running while the seat is taken away below. Since returned is set only
        // after the pause, finding it true right after the reset shows that the reset waited.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        returned = true;
        return sim::MakeTextReply(4, 7, "slow");
    });
    h.sendFramed("XYZ 1 ;");
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!entered && std::chrono::steady_clock::now() < bound) std::this_thread::yield();
    // The wait above gives up after 30 s, so a responder that is not called fails here and does
    // not hang the run.
    ASSERT_TRUE(entered);
    seat.reset();
    EXPECT_TRUE(returned);
    // Taking the seat away does not cancel the call under way; its answer still reaches the host.
    EXPECT_EQ(h.readPacket(), sim::MakeTextReply(4, 7, "slow"));
    // The unit answers by itself again.
    h.sendFramed("XYZ 2 ;");
    EXPECT_EQ(h.readPacket()[1], sim::kTypeRefused);
    // Still one call: the second command went past the responder that was taken off.
    EXPECT_EQ(calls, 1);

    seat = std::make_unique<sim::ResponderSeat>();
    seat->take(*simu, 0, [](const std::string&) { return std::optional<Bytes>(); });
    // Here the order is turned round: the simulator goes while the seat is still taken, and the
    // seat must then not reach for it when it goes itself.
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
        // Tilde commands go out bare, without the VK head. Each reply is read before the next text
        // is sent, since two texts in a row could arrive as one on a TCP stream.
        ASSERT_EQ(net::send(h.s, std::string(cs.text)), static_cast<int>(std::strlen(cs.text)));
        Bytes r = h.read(3);
        // The reply is three characters with no head. The matching guard word gets A00 and another
        // word N01; the numbers 9999 and 12 get N02.
        EXPECT_EQ(std::string(r.begin(), r.end()), cs.reply) << cs.text;
        ++n;
    }
    auto log = simu.commandLog(0);
    // Commands answered with N are logged as well as those answered with A.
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
    // Zero means that the 30 ms passed with nothing to read, so the built-in answer does not
    // follow the scripted one.
    EXPECT_EQ(net::waitReadable(h.s, 30), 0);  // nothing more comes

    // A length that lies: says 40, carries 8; then the next reply comes as usual.
    simu.scriptReply(0, {sim::Action::send(Bytes{0, 4, 0, 40, 0, 0, 0, 1})});
    h.sendFramed("LA4  111 ;");
    // Reads just the 8 bytes that were sent, as the length field promises 32 more that do not
    // come.
    EXPECT_EQ(h.read(8), (Bytes{0, 4, 0, 40, 0, 0, 0, 1}));

    // A reply split with pauses, then a close in the middle of a packet.
    Bytes full = sim::MakeTextReply(4, 1, std::string(32, 'x'));
    // The full reply is 40 bytes, an 8-byte head and 32 of text. The first piece cuts the head in
    // half, and the second ends 6 characters into the text, at byte 14.
    simu.scriptReply(0, {sim::Action::send(Bytes(full.begin(), full.begin() + 4)), sim::Action::pause(20),
                         sim::Action::send(Bytes(full.begin() + 4, full.begin() + 14)), sim::Action::pause(20),
                         sim::Action::close()});
    h.sendFramed("LA4  111 ;");
    // Asks for all 40 bytes and gets the 14 that came before the close.
    EXPECT_EQ(h.read(40), Bytes(full.begin(), full.begin() + 14));
    EXPECT_TRUE(h.closedByPeer());
    // A command answered from the script is logged like any other.
    EXPECT_EQ(simu.commandLog(0).size(), 3u);
}

TEST(UnitSimulator, BadFramesAreLoggedAndTheUnitCarriesOn) {
    sim::UnitSimulator simu;
    simu.addUnit({});
    ASSERT_TRUE(simu.start());
    Host h(simu.tcpPort(0));
    Bytes bad{'V', 'K', 0, 2};  // length below the head
    net::send(h.s, bad.data(), bad.size());
    // The wait is on the log because the host has no answer to wait for: the first packet it reads
    // below is the ready one.
    ASSERT_TRUE(simu.waitForCommands(0, 1, 30000));
    // The log gets a note in place of a command. The length counts the 4-byte head, so 2 cannot be
    // right.
    EXPECT_EQ(simu.commandLog(0)[0], "<bad frame: length 2>");
    h.sendFramed("LA4  111 ;");
    // The same connection is used, so the bad head neither closed it nor put the reading of the
    // next frame out of step.
    EXPECT_EQ(h.readPacket()[0], sim::kStatusReady);
}

TEST(UnitSimulator, SendNowAndCloseNow) {
    sim::UnitSimulator simu;
    simu.addUnit({});
    ASSERT_TRUE(simu.start());
    Host h(simu.tcpPort(0));
    // Wait for the accept so that the bytes have a client to go to.
    for (int i = 0; i < 6000 && simu.connectionCount(0) == 0; ++i) net::waitReadable(h.s, 5);
    // The loop above gives up after 6000 waits of 5 ms, about 30 s, so a missing accept fails
    // here.
    ASSERT_EQ(simu.connectionCount(0), 1);
    sim::DataHeader dh;
    dh.type = sim::kTypeData16;
    Bytes d = sim::MakeDataPacket(dh, {1, 2, 3});
    simu.sendNow(0, d);
    EXPECT_EQ(h.readPacket(), d);
    // Sent only after the packet has been read, so the close cannot cut it short.
    simu.closeNow(0);
    EXPECT_TRUE(h.closedByPeer());
}

TEST(UnitSimulator, DiscoveryReplyGoesToTheReplyPort) {
    net::Socket replies = net::udpSocket();
    ASSERT_EQ(net::bind(replies, net::loopback(), 0), 0);
    sim::UnitSimulator::Options opt;
    // With a reply port set, replies go to that port and not to the one the query came from, so
    // the test listens on a second socket.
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
    // Both units answer from the bind address and so through one socket, in the order they were
    // added; the checks by position below rest on that.
    for (int i = 0; i < 2; ++i) {
        int n = net::recvFrom(replies, buf, sizeof buf, &from, nullptr, 30000);
        ASSERT_GT(n, 0);
        got.emplace_back(buf, static_cast<size_t>(n));
        EXPECT_EQ(from, net::loopback());
    }
    EXPECT_EQ(got[0], "127.0.0.1,02:00:00:00:00:01,123,Ostrel,3.05,0,0,5206,255.0.0.0,");
    EXPECT_EQ(got[1], "127.0.0.1,02:00:00:00:00:01,456,Pelliom,3.05,0,0,6000,255.0.0.0,");
    // The address field is the address the reply came from.
    EXPECT_EQ(got[0].substr(0, got[0].find(',')), net::inetNtoa(from));
    // The hello sent first is not counted, only the real query.
    EXPECT_EQ(simu.discoveryQueries(), 1u);

    // A unit with a client connected reports itself in use.
    {
        net::Socket t = net::tcpSocket();
        // A bare connection is enough, with no command sent: the flag follows the count of
        // clients.
        ASSERT_EQ(net::connect(t, net::loopback(), simu.tcpPort(0)), 0);
        for (int i = 0; i < 6000 && simu.connectionCount(0) == 0; ++i) net::waitReadable(t, 5);
        net::sendTo(query, "vok5000", 7, net::loopback(), simu.discoveryPort());
        int n = net::recvFrom(replies, buf, sizeof buf, nullptr, nullptr, 30000);
        ASSERT_GT(n, 0);
        // Only the first of the two flags turns to 1.
        EXPECT_EQ(std::string(buf, static_cast<size_t>(n)),
                  "127.0.0.1,02:00:00:00:00:01,123,Ostrel,3.05,1,0,5206,255.0.0.0,");
        // Reads away the second unit's reply to this query, which is not checked.
        net::recvFrom(replies, buf, sizeof buf, nullptr, nullptr, 30000);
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
    // One full exchange makes sure that the unit has accepted the client, so that the simulator
    // goes with a live connection.
    h.sendFramed("LA4  111 ;");
    EXPECT_FALSE(h.readPacket().empty());
    simu.reset();
    // The host sees its connection close and is not left waiting on a dead one.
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
    // Names one address and sends from another, so the two halves of its pair must differ.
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
        int n = net::recvFrom(replies, buf, sizeof buf, &from, nullptr, 30000);
        ASSERT_GT(n, 0);
        const std::string r(buf, static_cast<size_t>(n));
        got.emplace_back(r.substr(0, r.find(',')), net::inetNtoa(from));
    }
    // The replies leave through different sockets, so the test does not count on their order of
    // arrival.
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
    // 16 channels with 3 values each, 4 bytes a value, after the 8-byte head. The two counts stand
    // at offsets 4 and 6.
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
    // Values go row by row: offset 8 holds 1.5 and offset 12 the second value of the first row.
    EXPECT_EQ(floatAt(p, 12), -2.25f);
    // No table was set for these, so only the form is checked: at least one value, and a size that
    // agrees with the counts of rows and columns in the head.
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
    // The command is accepted although one valve will not move; a host finds that out only by
    // asking with LA1.
    EXPECT_EQ(p[1], 4);
    p = la1("LA1  111  -197 ;");
    ASSERT_GE(p.size(), 8u);
    EXPECT_EQ(p[0], 151);
    EXPECT_EQ(p[1], 4);
    // The hundreds of the argument pick the scanner, 1 for -197 and 2 for -297. Bit 64 is set for
    // a valve in the run position and clear for one that stayed behind.
    EXPECT_EQ(sim::GetU32(p, 4) & 64u, 64u);
    p = la1("LA1  111  -297 ;");
    EXPECT_EQ(sim::GetU32(p, 4) & 64u, 0u);  // stuck in CALPOS
    EXPECT_EQ(la1("LA1  111  -997 ;")[1], 128);  // no scanner 9
    EXPECT_EQ(la1("LA1  112  -197 ;")[1], 128);  // another unit's address
    EXPECT_EQ(la1("CV1 SIDEWAYS ;")[1], 128);
    // One command counts as one move however many valves follow it, and the refused CV1 adds
    // nothing.
    EXPECT_EQ(simu.state(0).valveMoves, 1);
}

TEST(UnitSimulator, ASilentUnitLogsButNeverAnswers) {
    sim::UnitSimulator simu;
    simu.addUnit({});
    ASSERT_TRUE(simu.start());
    Host h(simu.tcpPort(0));
    simu.setSilent(0, true);
    h.sendFramed("LA4  111 ;");
    // Once the command is in the log the unit has surely received it, so the quiet below is
    // silence and not a late arrival.
    ASSERT_TRUE(simu.waitForCommands(0, 1, 30000));
    uint8_t b;
    // An error here is the 50 ms running out; a closed connection would give 0.
    EXPECT_EQ(net::recv(h.s, &b, 1, 50), net::SOCKET_ERROR);
    simu.setSilent(0, false);
    h.sendFramed("LA4  111 ;");
    EXPECT_FALSE(h.readPacket().empty());
}

}  // namespace
