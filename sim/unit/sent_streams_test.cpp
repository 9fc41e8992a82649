// When a simulated unit's data frames left and how far its sender fell
// behind its schedule (sentStreams), on a test's clock that the test moves
// itself: a sender that keeps its schedule, a stall the schedule holds, and a
// sender that wakes late, which its log line names when the stream ends
// (with how late a throughput step's two timed frames went out).
#include "sim/unit/simulator.h"

#include "platform/net/net.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using sim::Bytes;

// Ends a wait that never ends; it judges no speed.
constexpr auto kHung = std::chrono::seconds(30);

template <typename F>
bool WaitFor(F f) {
    const auto end = std::chrono::steady_clock::now() + kHung;
    while (!f()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// One unit of 16 ports on a clock the test moves, its log lines kept, and a
// host connected to it.
class SentStreams : public ::testing::Test {
protected:
    void SetUp() override {
        sim::UnitConfig c;
        c.scanners = {0, 16, 0, 0, 0, 0, 0, 0, 0};
        simu.addUnit(c);
        simu.setClock([this] { return now.load(); });
        simu.setLog([this](const std::string& line) {
            std::lock_guard<std::mutex> l(mu);
            lines.push_back(line);
        });
        ASSERT_TRUE(simu.start()) << simu.error();
        host = net::tcpSocket();
        ASSERT_EQ(net::connect(host, net::loopback(), simu.tcpPort(0)), 0);
        net::setNoDelay(host, true);
    }
    void TearDown() override {
        simu.stop();
        net::closesocket(host);
    }
    void Send(const std::string& cmd) {
        const Bytes f = sim::FrameCommand(cmd);
        ASSERT_EQ(net::send(host, f.data(), f.size()), static_cast<int>(f.size()));
    }
    // A set-up command, answered before the test goes on.
    void Accepted(const std::string& cmd) {
        Send(cmd);
        uint8_t head[4];
        ASSERT_EQ(net::recv(host, head, 4, 30000), 4) << cmd;
        EXPECT_EQ(head[1], sim::kTypeComplete) << cmd;
        std::vector<uint8_t> rest(static_cast<size_t>((head[2] << 8 | head[3]) - 4));
        if (!rest.empty()) {
            ASSERT_EQ(net::recv(host, rest.data(), rest.size(), 30000), static_cast<int>(rest.size()));
        }
    }
    // Starts the stream of AD2 and waits until it has begun on the clock.
    void Begin(const std::string& ad2) {
        Send(ad2);
        ASSERT_TRUE(WaitFor([&] { return simu.nextDue(0).has_value(); }));
    }
    // The clock to `to`, once the unit has done all it had to before.
    void MoveTo(double to) {
        ASSERT_TRUE(WaitFor([&] { return simu.doneOnTestClock() == true; }));
        now = to;
    }
    // The clock to each packet's time in turn (or where `late` puts a
    // sender woken late), until the stream has ended.
    void RunToTheEnd(const std::function<double(double due)>& late = {}) {
        for (;;) {
            EXPECT_TRUE(WaitFor([&] { return simu.doneOnTestClock() == true; }));
            const std::optional<double> due = simu.nextDue(0);
            if (!due) break;
            now = late ? late(*due) : *due;
        }
    }
    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> l(mu);
        return lines;
    }

    std::atomic<double> now{100.0};
    sim::UnitSimulator simu;
    net::Socket host = net::INVALID_SOCKET;
    std::mutex mu;
    std::vector<std::string> lines;
};

// Twenty frames 10 ms apart, the clock run to each packet's time: each frame
// is noted at its time in the schedule; a stall the unit is set to hold
// (frames 5 to 10 held to frame 10's time) is its schedule, not lateness.
// Neither stream says a word in the log.
TEST_F(SentStreams, FramesAreNotedWhenTheyLeftOnTheirSchedule) {
    Accepted("SD2  111 1  1 0  20  10 FREE PAM 2 ;");
    for (const double stall : {0.0, 0.05}) {
        SCOPED_TRACE(stall);
        simu.changeConfig(0, [stall](sim::UnitConfig& u) {
            u.stallFrame = stall > 0 ? 5 : 0;
            u.stallSeconds = stall;
        });
        const double start = now;
        Begin("AD2 1 ;");
        RunToTheEnd();
        const std::vector<sim::SentStream> sent = simu.sentStreams(0);
        ASSERT_FALSE(sent.empty());
        const sim::SentStream& s = sent.back();
        EXPECT_EQ(s.command, "AD2 1 ;");
        EXPECT_FALSE(s.running);
        EXPECT_EQ(s.frames, 20);
        EXPECT_EQ(s.pace, 100.0);
        ASSERT_EQ(s.frameSent.size(), 20u);
        ASSERT_EQ(s.frameSendBegun.size(), 20u);
        ASSERT_EQ(s.frameDue.size(), 20u);
        for (int k = 1; k <= 20; ++k) {
            const auto i = static_cast<size_t>(k - 1);
            const double due = start + 0.01 * (stall > 0 && k >= 5 && k <= 10 ? 10 : k);
            EXPECT_NEAR(s.frameDue[i], due, 1e-9) << k;
            // The clock does not move while the unit sends: both ends of
            // the send are that moment.
            EXPECT_NEAR(s.frameSendBegun[i], due, 1e-9) << k;
            EXPECT_NEAR(s.frameSent[i], due, 1e-9) << k;
        }
        EXPECT_EQ(s.mostBehind, 0.0);
        EXPECT_EQ(s.mostBehindFrame, 0);
    }
    EXPECT_EQ(simu.sentStreams(0).size(), 2u);
    EXPECT_TRUE(Lines().empty());
    simu.clearLog();
    EXPECT_TRUE(simu.sentStreams(0).empty());
}

// The same stream's sender held up: the clock jumps 100 ms at once from the
// stream's start, as a thread woken that late sees it, and the first ten
// frames go together, the first 90 ms behind. The line that names the unit,
// the stream, how far and where comes when the stream ends, not before.
TEST_F(SentStreams, ASenderHeldUpShowsHowFarItFellBehindAndSaysSoWhenTheStreamEnds) {
    Accepted("SD2  111 1  1 0  20  10 FREE PAM 2 ;");
    const double start = now;
    Begin("AD2  1 ;");
    MoveTo(start + 0.1);
    MoveTo(start + 0.15);
    ASSERT_TRUE(WaitFor([&] { return simu.doneOnTestClock() == true; }));
    std::vector<sim::SentStream> sent = simu.sentStreams(0);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].running);
    EXPECT_EQ(sent[0].frames, 15);
    EXPECT_TRUE(Lines().empty()) << "the stream still runs";

    RunToTheEnd();
    sent = simu.sentStreams(0);
    ASSERT_EQ(sent.size(), 1u);
    const sim::SentStream& s = sent[0];
    EXPECT_FALSE(s.running);
    ASSERT_EQ(s.frameSent.size(), 20u);
    for (size_t k = 0; k < 10; ++k) EXPECT_EQ(s.frameSent[k], start + 0.1) << k;
    EXPECT_NEAR(s.mostBehind, 0.09, 1e-9);
    EXPECT_EQ(s.mostBehindFrame, 1);
    EXPECT_EQ(Lines(), std::vector<std::string>{"simulated unit 111: its 100 Hz stream \"AD2  1 ;\" fell 90.0 ms "
                                                "behind its schedule, most at data frame 1 of 20"});
}

// A stream of a throughput step's length (200 frames: the 10th and the
// 110th time it) whose sender is held up: its line says how late those two
// went out, which alone decide the step's rate, so that a sender held up
// between them is told from one held up at them.
TEST_F(SentStreams, TheLineSaysHowLateTheTwoFramesAThroughputStepTimesWentOut) {
    Accepted("SD2  111 4  1 0  200  10 FREE PAM 2 ;");
    const struct {
        int heldBefore;  // the frame whose send the sender is woken late for
        double seconds;
        const char* line;
    } cases[] = {
        {50, 0.45,
         "simulated unit 111: its 100 Hz stream \"AD2 4 ;\" fell 450.0 ms behind its schedule, most at data frame 50 "
         "of 200; frames 10 and 110, which time a throughput step, went out 0.0 and 0.0 ms late"},
        {110, 0.0304,
         "simulated unit 111: its 100 Hz stream \"AD2 4 ;\" fell 30.4 ms behind its schedule, most at data frame 110 "
         "of 200; frames 10 and 110, which time a throughput step, went out 0.0 and 30.4 ms late"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.heldBefore);
        simu.clearLog();
        {
            std::lock_guard<std::mutex> l(mu);
            lines.clear();
        }
        const double start = now;
        Begin("AD2 4 ;");
        const double heldFrom = start + 0.01 * c.heldBefore;
        RunToTheEnd([&](double due) { return due > heldFrom - 1e-6 && due < heldFrom + c.seconds ? heldFrom + c.seconds : due; });
        EXPECT_EQ(Lines(), std::vector<std::string>{c.line});
    }
}

}  // namespace
