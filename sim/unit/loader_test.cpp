// The loader and identity commands of a simulated unit over a real loopback
// connection: the S-record checks, scripted refusals, the guard word, the
// reset that drops the connection for a while, and the per-connection log.
#include "sim/unit/loader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/net/net.h"

namespace sim {
namespace {

// Runs one simulated unit with the loader behind it, and talks to it over a single socket that a
// test may replace.
class Loader_ : public ::testing::Test {
protected:
    void SetUp() override {
        sim.addUnit();
        // The loader is installed before the start, so the first connection already finds it; the
        // port Open asks for is read after the start.
        loader.InstallOn(sim, 0);
        ASSERT_TRUE(sim.start()) << sim.error();
        sock = Open();
        ASSERT_NE(sock, net::INVALID_SOCKET);
    }
    void TearDown() override {
        if (sock != net::INVALID_SOCKET) net::closesocket(sock);
        sim.stop();
    }
    net::Socket Open() {
        net::Socket s = net::tcpSocket();
        if (net::connect(s, net::inetAddr("127.0.0.1"), sim.tcpPort(0)) != 0) {
            net::closesocket(s);
            return net::INVALID_SOCKET;
        }
        return s;
    }
    std::string Ask(const std::string& text) {
        net::send(sock, text);
        char buf[16];
        // One receive is enough for the three-character answers. A close or 30 seconds of silence
        // gives an empty string, which fails the comparison in the test.
        const int n = net::recv(sock, buf, sizeof buf, 30000);
        return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
    }
    // Adds the length the loader checks: S9030000FC becomes "~ 2003 S9030000FC 10".
    static std::string Line(const std::string& record) {
        return "~ 2003 " + record + " " + std::to_string(record.size());
    }

    UnitSimulator sim;
    // Declared after sim, so it is destroyed first and leaves its seat while the simulator still
    // exists.
    UnitLoader loader{LoaderConfig{"GW42", 300}};
    net::Socket sock = net::INVALID_SOCKET;
};

TEST(SRecord, WellFormedTable) {
    struct Case {
        const char* line;
        // Each false row is S9030000FC with one character changed or dropped.
        bool ok;
    } cases[] = {
        {"S00600004844521B", true},
        {"S1130000285F245F2212226A000424290008237C2A", true},
        {"S5030001FB", true},
        {"S9030000FC", true},
        {"S9030000FD", false},  // checksum
        {"S9040000FC", false},  // count
        {"S9030000F", false},   // odd digits
        {"S90300G0FC", false},  // not hex
        {"SX030000FC", false},
        {"s9030000FC", false},
    };
    for (const auto& c : cases) EXPECT_EQ(WellFormedSRecord(c.line), c.ok) << c.line;
}

TEST_F(Loader_, DownloadChecksEachLine) {
    EXPECT_EQ(Ask("~ 2003 " + std::string("S9030000FC 10")), "N10");  // before the loader
    EXPECT_EQ(Ask("~ 2001"), "A01");
    EXPECT_EQ(Ask("~ 2002 1"), "A02");
    EXPECT_EQ(Ask(Line("S00600004844521B")), "A03");
    // The record is good but ten characters long, so the length alone refuses it.
    EXPECT_EQ(Ask("~ 2003 S9030000FC 11"), "N11");
    EXPECT_EQ(Ask(Line("S9030000FD")), "N12");
    EXPECT_EQ(Ask("~ 2004"), "N10");  // the image has not ended
    // The good end record is refused once without being stored, so the stage stays open for the
    // same line sent again.
    loader.RefuseNext("N12");
    EXPECT_EQ(Ask(Line("S9030000FC")), "N12");
    EXPECT_EQ(Ask(Line("S9030000FC")), "A03");
    EXPECT_EQ(Ask("~ 2004"), "A06");
    EXPECT_TRUE(loader.Finished());
    // Only the two accepted lines are kept, the S0 and the S9 record.
    EXPECT_EQ(loader.Programmed().size(), 2u);
}

TEST_F(Loader_, IdentityIsCommittedWithTheGuardWord) {
    EXPECT_EQ(Ask("w3100 Ostrel"), "A00");
    // Two blanks between the index and the value still make two words.
    EXPECT_EQ(Ask("~ 1242 2  132"), "A00");
    EXPECT_EQ(Ask("~ 1244 0 192"), "A00");
    EXPECT_EQ(Ask("~ 1241 4 04"), "A00");
    // One past the highest octet value, and below it one past the last MAC index, 5.
    EXPECT_EQ(Ask("~ 1242 3 256"), "N13");
    EXPECT_EQ(Ask("~ 1241 6 04"), "N13");
    EXPECT_EQ(Ask("~ 1243 XXXX"), "N01");
    EXPECT_EQ(loader.Commits(), 0);
    EXPECT_EQ(Ask("~ 1243 GW42"), "A00");
    const UnitIdentity id = loader.Committed();
    EXPECT_EQ(id.moduleType, "Ostrel");
    EXPECT_EQ(id.ip[2], "132");
    EXPECT_EQ(id.mask[0], "192");
    EXPECT_EQ(id.mac[4], "04");
}

TEST_F(Loader_, ResetDropsTheConnectionAndRefusesConnectsForAWhile) {
    EXPECT_EQ(Ask("~ 1240 nope"), "N01");
    // Taken before the reset is sent, so the time measured below can only be longer than the time
    // since the reset, and the 300 ms bound does not fail by chance.
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(Ask("~ 1240 GW42"), "A00");
    char buf[4];
    EXPECT_EQ(net::recv(sock, buf, sizeof buf, 30000), 0);  // closed by the unit
    net::closesocket(sock);
    sock = Open();
    // Refused while the unit is down; a busy machine may hold the test up
    // past that, and then the connect is taken.
    if (sock != net::INVALID_SOCKET) {
        EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(300))
            << "a connect within the reset's down time was taken";
        net::closesocket(sock);
    }
    // Already closed, or never opened: TearDown must not close it again if the assertion below
    // ends the test.
    sock = net::INVALID_SOCKET;
    net::Socket again = net::INVALID_SOCKET;
    // Up to 1500 tries 20 ms apart, at least 30 seconds if the unit never comes back.
    for (int i = 0; i < 1500 && again == net::INVALID_SOCKET; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        again = Open();
    }
    ASSERT_NE(again, net::INVALID_SOCKET);
    sock = again;
    EXPECT_EQ(Ask("~ 2001"), "A01");
    // The attempt with the wrong guard word did not count.
    EXPECT_EQ(loader.Resets(), 1);
    const auto logs = sim.connectionLogs(0);
    ASSERT_EQ(logs.size(), 2u);
    // The reset ends the first connection's log, and the new connection has a log of its own with
    // just what was asked on it.
    EXPECT_EQ(logs[0].back(), "~ 1240 GW42");
    EXPECT_EQ(logs[1], std::vector<std::string>{"~ 2001"});
}

}  // namespace
}  // namespace sim
