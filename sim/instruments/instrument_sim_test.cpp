/*
 * Checks the simulated instruments at three levels: the responder called directly, then the same
 * kind of responder behind a TCP socket and behind a pseudo-terminal. Both transport tests write
 * raw command bytes and compare the whole reply, terminator included.
 */
#include "sim/instruments/instrument_sim.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// Reads until the text holds `until` or a second passes.
std::string readUntil(int fd, const std::string& until) {
    std::string got;
    char buf[256];
    while (got.find(until) == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        // The one-second limit applies to each wait, so steady input can keep the loop going
        // longer; a timeout, error or end of stream returns the partial text.
        if (::poll(&p, 1, 1000) <= 0) break;
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

TEST(ScpiResponder, AnswersIdentityScriptedRepliesAndLogs) {
    sim::ScpiResponder r;
    r.setIdentity("ACME,1,2,3");
    r.setReply("meas:volt?", "1.5");
    EXPECT_EQ(r.Process("*IDN?"), "ACME,1,2,3");
    EXPECT_EQ(r.Process(" MEAS:VOLT? "), "1.5");
    EXPECT_EQ(r.Process("*RST"), std::nullopt);
    EXPECT_EQ(r.commandLog().size(), 3u);
}

TEST(TcpInstrumentServer, AnswersLinesOverLoopback) {
    // The server keeps a reference to r, so r is declared first and destroyed last.
    sim::ScpiResponder r;
    sim::TcpInstrumentServer server(r);
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(server.port());
    ASSERT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // The command is split in mid-word: an unfinished line has to be kept until its terminator
    // arrives.
    ASSERT_EQ(::write(s, "*ID", 3), 3);
    ASSERT_EQ(::write(s, "N?\r\n", 4), 4);
    EXPECT_EQ(readUntil(s, "\n"), "TRELWIN SIM,LINE INSTRUMENT,0,1.0\n");
    ::close(s);
}

TEST(PtyInstrumentPort, AnswersLinesOverAPty) {
    sim::ScpiResponder r;
    sim::PtyInstrumentPort pty(r);
    int fd = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "*IDN?\r", 6), 6);
    EXPECT_EQ(readUntil(fd, "\r\n"), "TRELWIN SIM,LINE INSTRUMENT,0,1.0\r\n");
    ::close(fd);
}

}  // namespace
