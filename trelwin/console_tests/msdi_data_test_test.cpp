// The interface-unit data test against a simulated unit whose scan set 2
// streams four raw ports until AD0: channel 3 (port 103) and channel 5
// (port 105) swing about their counts by their noise, frame after frame,
// and jump at a chosen frame. Run with no reply time-out and a short one.
#include "testing/reply_timeouts.h"
#include "trelwin/link/wait.h"
#include "trelwin/console_tests/fw_test_support.h"

#include <QTimer>
#include <gtest/gtest.h>

namespace trelwin::fwtesting {
namespace {

class MsdiDataTest : public FirmwareBench, public ::testing::WithParamInterface<uint32_t> {
protected:
    void TearDown() override {
        ClearWaitRequests();
        FirmwareBench::TearDown();
    }
    // Packets 1 and 2 of a stream are its excitation and temperature
    // packets, so the baseline (the tenth packet) is frame 7, which reads
    // its count minus its noise; the even frames after it read the count
    // plus the noise, the odd ones the baseline again, until the step.
    void StartUnit() {
        sim::UnitConfig u;
        u.scanners = {0, 64, 0, 0, 0, 0, 0, 0, 0};
        u.startDefinitions = {"SD2 111 2 1 0 0 0 FREE PAM 1 ;", "SD3 111 2 101-104 105 ;"};
        u.rawCounts = {{103, 1000}, {105, 500}};
        u.noise = {{103, 19}, {105, 12}};
        u.steps = {{103, {2007, 39}}, {105, {1009, 25}}};
        sim.addUnit(u);
        ASSERT_TRUE(sim.start()) << sim.error();
        Connect(1, 0);
        Link.ReplyTimeoutMs = GetParam();
    }
    std::vector<std::string> Records() const { return SplitLines(Read("zub-msdi-test1.txt")); }
    // Runs the line until the operator's Stop, given once the result file
    // holds `records` lines.
    void RunUntilRecords(const std::string& line, std::size_t records) {
        QTimer stop;
        QObject::connect(&stop, &QTimer::timeout, [this, records] {
            if (Records().size() >= records) RequestStop();
        });
        stop.start(0);
        EXPECT_THROW(Run(line), FunctionAborted) << line;
        ClearWaitRequests();
    }
    static std::size_t Count(const std::vector<std::string>& log, const std::string& cmd) {
        return static_cast<std::size_t>(std::count(log.begin(), log.end(), cmd));
    }
};

TEST_P(MsdiDataTest, AJumpOfTheThresholdIsRecordedAndOneBelowItIsNot) {
    StartUnit();
    struct Case {
        const char* line;
        const char* tail;
    };
    const Case cases[] = {
        // Channel 3, threshold 39: 38 off passes, 39 off (frame 2007) fails
        // after the 1999 frames from 8 to 2006.
        {"ZUB-TEST-1 0 3 39",
         " ZUB mSDI test -- FAILURE OCCURED -- n-points =  1999   Baseline =  981 Current value =  1020  index =  3  **eod** "},
        // One argument: channel 5 and threshold 25; 24 off passes.
        {"ZUB-TEST-1 7",
         " ZUB mSDI test -- FAILURE OCCURED -- n-points =  1001   Baseline =  488 Current value =  513  index =  5  **eod** "},
        // A threshold of 0 fails the first packet after the baseline.
        {"zub-test-1 0 3 0",
         " ZUB mSDI test -- FAILURE OCCURED -- n-points =  0   Baseline =  981 Current value =  1019  index =  3  **eod** "},
    };
    std::size_t records = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        sim.clearLog();
        RunUntilRecords(c.line, ++records);
        const auto lines = Records();
        ASSERT_EQ(lines.size(), records);
        const std::string tail = c.tail;
        const std::string& record = lines.back();
        ASSERT_GE(record.size(), tail.size());
        EXPECT_EQ(record.substr(record.size() - tail.size()), tail);
        EXPECT_EQ(record.size(), tail.size() + 19);  // "mm-dd-yyyy hh:mm:ss"
        // Stopped during the report: one acquisition, stopped once, and the
        // unit left idle.
        const auto log = sim.commandLog(0);
        EXPECT_EQ(Count(log, "AD2 2;"), 1u);
        EXPECT_EQ(Count(log, "AD0 ;"), 1u);
        EXPECT_FALSE(sim.state(0).scanning);
    }
}

TEST_P(MsdiDataTest, AChannelOutsideTheReceiveBufferIsRefused) {
    StartUnit();
    Run("ZUB-TEST-1 0 4085");
    EXPECT_NE(Console().Text().find("ZUB-TEST-1 not run"), std::string::npos) << Console().Text();
    EXPECT_TRUE(sim.commandLog(0).empty());
    EXPECT_FALSE(std::filesystem::exists(folder_ + "/zub-msdi-test1.txt"));
}

TEST_P(MsdiDataTest, AnUnroutedAcquisitionEndsTheTestWithNothingRecorded) {
    StartUnit();
    Routing.CmdDestList = "SD1SD2";
    Run("ZUB-TEST-1 0 3 39");
    EXPECT_NE(Console().Text().find("has no route"), std::string::npos) << Console().Text();
    EXPECT_TRUE(sim.commandLog(0).empty());
    EXPECT_FALSE(std::filesystem::exists(folder_ + "/zub-msdi-test1.txt"));
}

INSTANTIATE_TEST_SUITE_P(ReplyTimeouts, MsdiDataTest, ::testing::Values(0u, ::testing_support::kShortReplyTimeoutMs));

}  // namespace
}  // namespace trelwin::fwtesting
