/*
 * Drives a simulated SCPI instrument first by direct calls on its engine, then through the GPIB,
 * TCP and terminal front ends built on that engine. The direct tests check message splitting,
 * replies and the error queue; the others check how the same reply text reaches a client: whole,
 * in two parts or not at all. Every test builds its own engine, so settings and queued errors
 * carry from one command to the next but not between tests. The front-end tests hold the engine by
 * shared pointer, which lets them switch its modes while a front end is using it.
 */
#include "sim/instruments/scpi_engine.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace {

TEST(ScpiEngine, SplitsJoinedWritesAtHeaderStarts) {
    struct Case { const char* in; std::vector<std::string> out; };
    // A colon alone does not start a new message. In the 'VOLT:DC' row the quoted colon stays in
    // the argument and the one after the closing quote splits, while the last row has many colons
    // in a single header and must come back whole.
    const Case cases[] = {
        {"*RST:SYSTEM:ERROR?", {"*RST", ":SYSTEM:ERROR?"}},
        {":SYSTEM:ERROR?:SYSTEM:ERROR?", {":SYSTEM:ERROR?", ":SYSTEM:ERROR?"}},
        {":OUTPUT:MODE VENT:SYSTEM:ERROR?", {":OUTPUT:MODE VENT", ":SYSTEM:ERROR?"}},
        {":SENSE:FUNCTION 'VOLT:DC':SYSTEM:ERROR?", {":SENSE:FUNCTION 'VOLT:DC'", ":SYSTEM:ERROR?"}},
        {"*IDN?\r\n*CLS\n", {"*IDN?", "*CLS"}},
        {":SENSE:VOLT:DC:RANGE:UPPER 10", {":SENSE:VOLT:DC:RANGE:UPPER 10"}},
    };
    for (const auto& c : cases) EXPECT_EQ(sim::ScpiEngine::SplitMessages(c.in), c.out) << c.in;
}

TEST(ScpiEngine, AnswersTheCommonAndSubsystemCommands) {
    sim::ScpiEngine e("ACME,MODEL 7,SN1,2.0");
    // Queued before the table runs, so the first error query returns this entry and the next one
    // finds the queue empty.
    e.pushError(-113, "Undefined header");
    struct Case { const char* in; const char* reply; };  // nullptr: no reply
    // The rows share one engine and depend on their order. For example, 100 set on pressure
    // channel 2 is measured as +1.000000E+02 while the query without a suffix still reads 0, and
    // the unknown header gives no reply but leaves the -113 that the last row reads.
    const Case cases[] = {
        {"*IDN?", "ACME,MODEL 7,SN1,2.0\n"},
        {":SYSTEM:ERROR?", "-113,\"Undefined header\"\n"},
        {":SYST:ERR?", "0,\"No error\"\n"},
        {":SENSE:FUNCTION 'FRES'", nullptr},
        {":SENSE:FUNCTION?", "\"FRES\"\n"},
        {":SENSE:FRES:RANGE:UPPER 1000", nullptr},
        {":SENSE:FRES:RANGE:UPPER?", "+1.000000E+03\n"},
        {":SENSE:FRES:RANGE:AUTO 1", nullptr},
        {":SENSE:FRES:RANGE:AUTO?", "1\n"},
        {":SOURCE:PRESSURE2:LEVEL:IMMEDIATE:AMPLITUDE 100", nullptr},
        {":OUTPUT2:MODE CONTROL", nullptr},
        {":MEASURE:PRESSURE2?", "+1.000000E+02\n"},
        {":MEASURE:PRESSURE?", "+0.000000E+00\n"},
        {":SOURCE:TOLERANCE2 0.5", nullptr},
        {":SOURCE:TOLERANCE2?", "+5.000000E-01\n"},
        {":SENSE:PRESSURE:MODE DIFFERENTIAL", nullptr},
        {":SENSE:PRESSURE:MODE?", "DIFFERENTIAL\n"},
        {":TEMPERATURE 25", nullptr},
        {":MEASURE:TEMPERATURE?", "+2.500000E+01\n"},
        {":TOLERANCE?", "+5.000000E-01\n"},
        {":STATUS:OPERATION:CONDITION?", "0\n"},
        {":BOGUS?", nullptr},
        {":SYSTEM:ERROR?", "-113,\"Undefined header\"\n"},
    };
    for (const auto& c : cases) {
        auto r = e.handle(c.in);
        if (c.reply) {
            // ASSERT rather than EXPECT, because the next line would index an empty vector if no
            // reply came.
            ASSERT_EQ(r.size(), 1u) << c.in;
            EXPECT_EQ(r[0], c.reply) << c.in;
        } else {
            EXPECT_TRUE(r.empty()) << c.in;
        }
    }
    // No row of the table queries the output mode, so the channel is inspected directly.
    EXPECT_EQ(e.channel(2).output, "CONTROL");
}

TEST(ScpiEngine, AlwaysFullQueueAndRefusals) {
    sim::ScpiEngine e;
    e.refuseCommand(":TEMPERATURE", -222, "Data out of range");
    // The refusal shows only in the error queue, which the next line reads.
    e.handle(":TEMPERATURE 900");
    EXPECT_EQ(e.handle(":SYSTEM:ERROR?")[0], "-222,\"Data out of range\"\n");
    e.setErrorQueueAlwaysFull(true);
    // Three reads give the same entry, so in this mode reading does not drain the queue.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(e.handle(":SYSTEM:ERROR?")[0], "-350,\"Queue overflow\"\n");
    e.setSilent(true);
    EXPECT_TRUE(e.handle("*IDN?").empty());
    // Silence suppresses the reply only; the command is still taken and logged.
    EXPECT_EQ(e.log().back(), "*IDN?");
}

TEST(ScpiEngine, GpibDeviceQueuesSplitReplies) {
    auto e = std::make_shared<sim::ScpiEngine>("A,B,C,D");
    sim::ScpiGpibDevice dev(e);
    dev.onWrite("*IDN?", true);
    std::string out;
    bool eoi = false;
    ASSERT_TRUE(dev.takeReply(-1, out, eoi));
    EXPECT_EQ(out, "A,B,C,D\n");
    e->setSplitReplies(true);
    // The first write had no newline and passed true; this one ends in a newline and passes false.
    // Both must complete a message.
    dev.onWrite("*IDN?\n", false);
    // The read gathers both pieces up to the one that carries END.
    out.clear();
    ASSERT_TRUE(dev.takeReply(-1, out, eoi));
    EXPECT_TRUE(eoi);
    EXPECT_EQ(out, "A,B,C,D\n");
}

// The caller owns the returned descriptor and closes it.
int ConnectTo(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The ASSERT macros need a function returning void, so a failed connect is only recorded here
    // and the descriptor is returned all the same.
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    return fd;
}

// Returns what a single recv gives, which may be only part of a reply. A timeout, an error and a
// closed peer all come back as an empty string.
std::string RecvWithin(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return {};
    char buf[256];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// Same contract as RecvWithin, but with read, since recv works on sockets only and a
// pseudo-terminal is not one.
std::string RecvWithinFd(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return {};
    char buf[256];
    ssize_t n = ::read(fd, buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

TEST(ScpiTcpServer, ServesQueriesWithTheModes) {
    auto e = std::make_shared<sim::ScpiEngine>("A,B,C,D");
    sim::ScpiTcpServer srv(e);
    ASSERT_TRUE(srv.start());
    int fd = ConnectTo(srv.port());
    // Sent without a newline, so the server has to answer an unterminated query.
    ASSERT_EQ(::send(fd, "*IDN?", 5, 0), 5);
    EXPECT_EQ(RecvWithin(fd, 30000), "A,B,C,D\n");

    // The reply's two parts, the second a pause after the first: a look
    // within the pause finds the first alone. A busy machine may hold the
    // look up past it, so the query is asked again until one does (or a
    // hung test ends).
    constexpr auto kPause = std::chrono::milliseconds(100);
    e->setSplitReplies(true, static_cast<int>(kPause.count()));
    const auto hung = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool firstAlone = false;
    while (!firstAlone && std::chrono::steady_clock::now() < hung) {
        ASSERT_EQ(::send(fd, "*IDN?", 5, 0), 5);
        const auto sent = std::chrono::steady_clock::now();
        std::string got = RecvWithin(fd, 30000);
        const bool withinPause = std::chrono::steady_clock::now() - sent < kPause;
        // Only a look that ended within the pause must see the first half alone; a later one may
        // rightly find all eight bytes.
        if (withinPause) {
            EXPECT_EQ(got, "A,B,");
        }
        firstAlone = got == "A,B,";
        // Collects the rest of the reply (4 + 4 bytes, the last a newline), so that the next query
        // does not read leftovers of this one.
        while (got.size() < 8 && got.find('\n') == std::string::npos) {
            const std::string more = RecvWithin(fd, 30000);
            if (more.empty()) break;
            got += more;
        }
        EXPECT_EQ(got, "A,B,C,D\n");
    }
    EXPECT_TRUE(firstAlone);
    e->setSplitReplies(false);

    e->setSilent(true);
    ASSERT_EQ(::send(fd, "*IDN?", 5, 0), 5);
    EXPECT_EQ(RecvWithin(fd, 100), "");
    e->setSilent(false);
    ::close(fd);
    srv.stop();
}

TEST(ScpiLineResponder, AnswersOverAPseudoTerminal) {
    auto e = std::make_shared<sim::ScpiEngine>("A,B,C,D");
    sim::ScpiLineResponder responder(e);
    sim::PtyInstrumentPort pty(responder);
    // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process.
    int fd = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "*IDN?\n", 6), 6);
    std::string got;
    // At most 300 waits of 100 ms, so a missing reply ends the loop after about 30 seconds.
    for (int i = 0; i < 300 && got.find('\n') == std::string::npos; ++i) got += RecvWithinFd(fd, 100);
    // The terminal's own line discipline may put a CR before the LF.
    EXPECT_EQ(got.substr(0, got.find_first_of("\r\n")), "A,B,C,D");
    ::close(fd);
}

}  // namespace
