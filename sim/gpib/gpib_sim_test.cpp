#include "sim/gpib/gpib_sim.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace {

// Ends a wait that never comes to an end; it judges no speed.
constexpr auto kHung = std::chrono::seconds(60);

// A host line to the simulator over loopback.
class Host {
public:
    explicit Host(uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ok_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~Host() { ::close(fd_); }
    bool ok() const { return ok_; }
    void send(const std::string& s) { ASSERT_EQ(::send(fd_, s.data(), s.size(), 0), static_cast<ssize_t>(s.size())); }
    // Everything that arrives until the version line (which is dropped).
    std::string untilVersion() {
        std::string ver = std::string(sim::GpibControllerSim::versionText()) + "\r\n";
        std::string rx;
        auto deadline = std::chrono::steady_clock::now() + kHung;
        while (!(rx.size() >= ver.size() && rx.ends_with(ver))) {
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "no version line; got " << rx;
                return rx;
            }
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) == 1) {
                char b[1024];
                ssize_t n = ::recv(fd_, b, sizeof b, 0);
                if (n <= 0) break;
                rx.append(b, static_cast<size_t>(n));
            }
        }
        return rx.substr(0, rx.size() - ver.size());
    }
    std::string ask(const std::string& cmds) {
        send(cmds + "++ver\n");
        return untilVersion();
    }

private:
    int fd_ = -1;
    bool ok_ = false;
};

class RawDevice : public sim::GpibBusDevice {
public:
    void onWrite(const std::string& bytes, bool eoi) override {
        last = bytes;
        lastEoi = eoi;
    }
    std::string last;
    bool lastEoi = false;
};

class GpibSimTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(ctl.start());
        ASSERT_NE(ctl.port(), 0);
        ctl.attach(5, idn);
        ctl.attach(9, 96, raw);
    }
    sim::GpibControllerSim ctl;
    std::shared_ptr<sim::EchoIdnDevice> idn = std::make_shared<sim::EchoIdnDevice>("ACME,SIM,1,2");
    std::shared_ptr<RawDevice> raw = std::make_shared<RawDevice>();
};

TEST_F(GpibSimTest, WritesReachTheAddressedDeviceAndReadsEndWithTheEotCharacter) {
    Host h(ctl.port());
    ASSERT_TRUE(h.ok());
    EXPECT_EQ(h.ask("++eos 3\n++eot_enable 1\n++eot_char 4\n++addr 5\n*IDN?\n++read eoi\n"),
              std::string("ACME,SIM,1,2\n\x04"));
    ASSERT_EQ(idn->writes().size(), 1u);
    EXPECT_EQ(idn->writes()[0], "*IDN?");
}

TEST_F(GpibSimTest, EscapedBytesArriveAsDataAndEosModeAppendsTheTerminator) {
    Host h(ctl.port());
    h.ask("++addr 9 96\n++eos 3\n++eoi 0\nA\x1b\r\x1b\n\x1b+\x1b\x1bZ\n");
    EXPECT_EQ(raw->last, std::string("A\r\n+\x1bZ"));
    EXPECT_FALSE(raw->lastEoi);
    h.ask("++eos 2\n++eoi 1\nX\n");
    EXPECT_EQ(raw->last, "X\n");
    EXPECT_TRUE(raw->lastEoi);
}

TEST_F(GpibSimTest, SerialPollAnswersPresentDevicesOnlyAndClearsRqs) {
    Host h(ctl.port());
    EXPECT_EQ(h.ask("++srq\n"), "0\r\n");
    idn->requestService(0x10);
    EXPECT_EQ(h.ask("++srq\n"), "1\r\n");
    EXPECT_EQ(h.ask("++spoll 5\n"), "80\r\n");
    EXPECT_EQ(h.ask("++srq\n"), "0\r\n");
    EXPECT_EQ(h.ask("++spoll 6\n"), "");       // nobody at 6
    EXPECT_EQ(h.ask("++spoll 9\n"), "");       // 9 answers only at its secondary address
    EXPECT_EQ(h.ask("++spoll 9 96\n"), "0\r\n");
}

TEST_F(GpibSimTest, ReadOfASilentDeviceEndsAfterTheReadTimeoutWithNothing) {
    Host h(ctl.port());
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(h.ask("++read_tmo_ms 50\n++eot_enable 1\n++addr 5\nNOTHING\n++read eoi\n"), "");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
}

TEST_F(GpibSimTest, ReadStopsAtTheGivenCharacterAndClearAndTriggerReachTheDevice) {
    idn->queueReply("ab\ncd\n", true);
    Host h(ctl.port());
    EXPECT_EQ(h.ask("++eot_enable 1\n++eot_char 4\n++addr 5\n++read 10\n"), "ab\n");
    EXPECT_EQ(h.ask("++read 10\n"), std::string("cd\n\x04"));
    idn->queueReply("zz", true);
    h.ask("++clr\n++trg 5\n");
    EXPECT_FALSE(idn->hasReply());
    EXPECT_EQ(idn->clears(), 1);
    EXPECT_EQ(idn->triggers(), 1);
    h.ask("++ifc\n");
    EXPECT_EQ(ctl.ifcCount(), 1);
}

}  // namespace

namespace {

// Writes all of s on a line opened without blocking; false when the line
// did not take it all within the hung test's bound (the controller not
// reading).
bool writeAll(int fd, const std::string& s) {
    const auto hung = std::chrono::steady_clock::now() + kHung;
    for (size_t off = 0; off < s.size();) {
        const ssize_t n = ::write(fd, s.data() + off, s.size() - off);
        if (n > 0) {
            off += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
        if (std::chrono::steady_clock::now() > hung) return false;
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, 100);
    }
    return true;
}

// Sends cmds and "++ver" on an open line and returns what came before the
// version line.
std::string askOnLine(int fd, const std::string& cmds) {
    std::string out = cmds + "++ver\n";
    EXPECT_EQ(::write(fd, out.data(), out.size()), static_cast<ssize_t>(out.size()));
    std::string ver = std::string(sim::GpibControllerSim::versionText()) + "\r\n";
    std::string rx;
    auto deadline = std::chrono::steady_clock::now() + kHung;
    while (!rx.ends_with(ver) && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) != 1) continue;
        char b[1024];
        ssize_t n = ::read(fd, b, sizeof b);
        if (n <= 0) break;
        rx.append(b, static_cast<size_t>(n));
    }
    EXPECT_TRUE(rx.ends_with(ver)) << rx;
    return rx.ends_with(ver) ? rx.substr(0, rx.size() - ver.size()) : rx;
}

TEST(GpibControllerSimPty, ServesPseudoTerminalsAloneOrBesideTcp) {
    sim::GpibControllerSim ctl;
    ctl.attach(5, std::make_shared<sim::EchoIdnDevice>("ACME,PTY,5,1"));
    std::string first = ctl.startPty();  // no TCP listener yet
    ASSERT_FALSE(first.empty());
    ASSERT_TRUE(ctl.start());
    std::string second = ctl.startPty();
    ASSERT_FALSE(second.empty());
    EXPECT_NE(first, second);

    for (const auto& path : {first, second}) {
        int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(fd, 0) << path;
        // The line is raw: nothing echoes back, CR and LF arrive as sent.
        EXPECT_EQ(askOnLine(fd, "++addr 5\n++eot_enable 0\n*IDN?\n++read eoi\n"), "ACME,PTY,5,1\n") << path;
        // Closing and opening the line again keeps it served.
        ::close(fd);
        fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(fd, 0) << path;
        EXPECT_EQ(askOnLine(fd, "++srq\n"), "0\r\n") << path;
        ::close(fd);
    }
    Host tcp(ctl.port());
    ASSERT_TRUE(tcp.ok());
    EXPECT_EQ(tcp.ask("++addr 5\n*IDN?\n++read eoi\n"), "ACME,PTY,5,1\n");
}

TEST(GpibControllerSimPty, DropsAnswersAHostDoesNotTakeAndStaysUp) {
    auto ctl = std::make_unique<sim::GpibControllerSim>();
    auto dev = std::make_shared<sim::EchoIdnDevice>("X");
    ctl->attach(5, dev);
    std::string path = ctl->startPty();
    ASSERT_FALSE(path.empty());
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    // Far more answer than the line holds, not read until the controller has
    // taken every command (the interface clear after them shows when).
    constexpr int kAsked = 4000;
    std::string cmds = "++addr 5\n";
    for (int i = 0; i < kAsked; ++i) cmds += "++ver\n";
    const std::string flood = cmds + "++ifc\n";
    ASSERT_TRUE(writeAll(fd, flood)) << "the controller stopped taking commands";
    auto hung = std::chrono::steady_clock::now() + kHung;
    while (ctl->ifcCount() < 1) {
        ASSERT_LT(std::chrono::steady_clock::now(), hung) << "the controller never took the commands";
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    hung = std::chrono::steady_clock::now() + kHung;
    // What the line held comes out, up to the answer to a mark: a read
    // time-out set and asked back. A mark answered while the line was still
    // full is lost as well, so another (another value) goes out whenever the
    // line has nothing to read; the last one's answer comes after all else.
    std::string rx, mark;
    for (int marks = 0; mark.empty() || !("\n" + rx).ends_with("\n" + mark);) {
        ASSERT_LT(std::chrono::steady_clock::now(), hung) << "no mark came back; got " << rx.size() << " bytes";
        pollfd p{fd, POLLIN, 0};
        char b[4096];
        ssize_t n = 0;
        if (::poll(&p, 1, 100) == 1 && (n = ::read(fd, b, sizeof b)) > 0) {
            rx.append(b, static_cast<size_t>(n));
            continue;
        }
        const int tmo = 1000 + ++marks;
        mark = std::to_string(tmo) + "\r\n";
        const std::string ask = "++read_tmo_ms " + std::to_string(tmo) + "\n++read_tmo_ms\n";
        ASSERT_TRUE(writeAll(fd, ask));
    }
    const std::string ver = std::string(sim::GpibControllerSim::versionText()) + "\r\n";
    int versions = 0;
    for (size_t at = rx.find(ver); at != std::string::npos; at = rx.find(ver, at + 1)) ++versions;
    EXPECT_GT(versions, 0) << "the line held nothing";
    EXPECT_LT(versions, kAsked) << "no answer was dropped";
    // The line answers again once the host reads.
    EXPECT_EQ(askOnLine(fd, "++srq\n"), "0\r\n");
    // With the host back to not reading, stopping does not wait on it: it
    // ends while the line stays full.
    ASSERT_TRUE(writeAll(fd, cmds)) << "the controller stopped taking commands";
    auto stopping = std::async(std::launch::async, [&] { ctl.reset(); });
    if (stopping.wait_for(kHung) != std::future_status::ready) {
        ADD_FAILURE() << "stopping waited on a host that does not read";
        while (stopping.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
            pollfd p{fd, POLLIN, 0};
            char b[4096];
            if (::poll(&p, 1, 10) == 1) (void)::read(fd, b, sizeof b);
        }
    }
    ::close(fd);
}

}  // namespace
