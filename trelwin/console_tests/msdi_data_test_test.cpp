// The interface-unit data test against a unit whose "AD2 2;" stream holds a
// steady channel, then a jump.
#include "sim/unit/packets.h"
#include "trelwin/link/wait.h"
#include "trelwin/console_tests/fw_test_support.h"

#include <QTimer>
#include <gtest/gtest.h>

namespace trelwin::fwtesting {
namespace {

class MsdiDataTest : public FirmwareBench {
protected:
    void TearDown() override {
        ClearWaitRequests();
        FirmwareBench::TearDown();
    }
    // Ten packets before the baseline's, then passing packets whose channel 3
    // is off by threshold − 1, then one off by the threshold.
    void StartStream(int passing, int baseline, int threshold) {
        sim.addUnit();
        sim.setResponder(0, [=](const std::string& cmd) -> std::optional<sim::Bytes> {
            if (cmd == "AD0 ;") return sim::MakeTextReply(sim::kTypeComplete, 0, "", 100);
            if (cmd != "AD2 2;") return std::nullopt;
            sim::Bytes all;
            const auto add = [&all](int value) {
                sim::DataHeader h;
                h.status = 250;
                h.type = sim::kTypeData16;
                h.unitAddress = 111;
                const sim::Bytes b = sim::MakeDataPacket(h, {7, 7, static_cast<double>(value), 7});
                all.insert(all.end(), b.begin(), b.end());
            };
            for (int i = 0; i < 10; ++i) add(baseline);
            for (int i = 0; i < passing; ++i) add(baseline + (i % 2 ? threshold - 1 : 1 - threshold));
            add(baseline + threshold);
            return all;
        });
        ASSERT_TRUE(sim.start()) << sim.error();
        Connect(1, 0);
    }
};

TEST_F(MsdiDataTest, AJumpOfTheThresholdIsRecordedAndOneBelowItIsNot) {
    StartStream(1999, 1000, 40);
    // The operator's Stop once the first record is written.
    QTimer stop;
    QObject::connect(&stop, &QTimer::timeout, [this] {
        if (std::filesystem::exists(folder_ + "/zub-msdi-test1.txt")) RequestStop();
    });
    stop.start(0);
    EXPECT_THROW(Run("ZUB-TEST-1 0 3 40"), FunctionAborted);
    const auto lines = SplitLines(Read("zub-msdi-test1.txt"));
    ASSERT_EQ(lines.size(), 1u);
    const std::string tail =
        " ZUB mSDI test -- FAILURE OCCURED -- n-points =  1999   Baseline =  1000 Current value =  1040  index =  3  **eod** ";
    ASSERT_GE(lines[0].size(), tail.size());
    EXPECT_EQ(lines[0].substr(lines[0].size() - tail.size()), tail);
    EXPECT_EQ(lines[0].size(), tail.size() + 19);  // "mm-dd-yyyy hh:mm:ss"
    const auto log = sim.commandLog(0);
    EXPECT_EQ(std::count(log.begin(), log.end(), "AD2 2;"), 1);
    EXPECT_EQ(std::count(log.begin(), log.end(), "AD0 ;"), 1);
}

TEST_F(MsdiDataTest, AChannelOutsideTheReceiveBufferIsRefused) {
    StartStream(0, 1000, 25);
    Run("ZUB-TEST-1 0 4085");
    EXPECT_NE(Console().Text().find("ZUB-TEST-1 not run"), std::string::npos) << Console().Text();
    EXPECT_TRUE(sim.commandLog(0).empty());
}

}  // namespace
}  // namespace trelwin::fwtesting
