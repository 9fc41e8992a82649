#include "trelwin/displays/Max_Performance_Demo.h"

#include "trelwin/displays/displays_test_support.h"

#include <QLineEdit>
#include <QPushButton>

namespace trelwin::testing_support {
namespace {

using MaxPerformanceTest = DisplaysFixture;

TEST_F(MaxPerformanceTest, RateIsTheUnitsRateOnTheDrivenClock) {
    sys::PacedClock clock;
    sys::ScopedClock scoped(clock);
    StopsSimulator stopsFirst{sim};
    StartStreamingUnits({Streaming(Unit(111), 25, 0), Streaming(Unit(112), 25, 0)}, [&] { return clock.now(); });
    // The rows' own slots are not their row numbers.
    Device(1, kDeviceOstrel, 111, 2);
    Device(2, kDeviceOstrel, 112, 1);
    Device(3, kDevice5238Fiu, 113, 1);  // polled, not started
    Max_Performance_Demo w;
    std::vector<double> rates;
    std::vector<std::string> texts;
    Stages stages({{[&] { return w.PreviousTotal > 0; },
                    [&] {
                        rates.push_back(w.LastRate);
                        texts.push_back(w.findChild<QLineEdit*>("Text1")->text().toStdString());
                    }},
                   {[&] { return rates.size() == 1 && w.PreviousTotal >= 400; },
                    [&] {
                        rates.push_back(w.LastRate);
                        w.STOP_Click();
                    }}});
    w.StartAcquisition();
    ASSERT_EQ(rates.size(), 2u);
    // Two units at 25 packets per second: 50 per second in all.
    for (double r : rates) EXPECT_NEAR(r, 50.0, 2.5);
    EXPECT_EQ(texts[0].rfind(" N-Pkts =  2", 0), 0u) << texts[0];
    EXPECT_NE(texts[0].find("    Rate =  "), std::string::npos);
    EXPECT_NE(texts[0].find(" Hz  -- Total Pkts =  2"), std::string::npos);
    for (int u = 0; u < 2; ++u) {
        EXPECT_EQ(Commands(u, "AD2"), std::vector<std::string>{"AD2 2;"}) << u;
        EXPECT_EQ(Commands(u, "AD0"), std::vector<std::string>{"AD0 ;"}) << u;
    }
    EXPECT_FALSE(w.Running());
}

TEST_F(MaxPerformanceTest, AnEndReplyEndsTheAcquisition) {
    StartStreamingUnits({Streaming(Unit(111), 1000, 20)});
    Device(1, kDeviceOstrel, 111, 1);
    Device(2, kDeviceOstrel, 112, 9);  // a slot outside the link's table is not polled
    Max_Performance_Demo w;
    w.findChild<QPushButton*>("Start")->click();
    EXPECT_EQ(w.TotalCount, 21);  // 20 data packets and the end reply
    EXPECT_FALSE(w.Running());
}

// STOP with nothing acquiring halts the units all the same and takes each
// one's reply there and then: none is left on its connection for a later
// command to find, and a silent unit holds the window only for the closing
// bound (reported). With the reply time-out of the program (none) and a short one.
struct IdleStop {
    bool secondUnitSilent;
    uint32_t replyTimeoutMs;
};

void PrintTo(const IdleStop& c, std::ostream* os) {
    *os << (c.secondUnitSilent ? "one unit silent" : "units answering") << ", reply time-out " << c.replyTimeoutMs;
}

class MaxPerformanceIdleStop : public MaxPerformanceTest, public ::testing::WithParamInterface<IdleStop> {};

TEST_P(MaxPerformanceIdleStop, TakesEachUnitsReply) {
    const IdleStop c = GetParam();
    StartStreamingUnits({Unit(111), Unit(112)});
    Device(1, kDeviceOstrel, 111, 1);
    Device(2, kDeviceOstrel, 112, 2);
    Link.ReplyTimeoutMs = c.replyTimeoutMs;
    if (c.secondUnitSilent) sim.setSilent(1, true);
    Max_Performance_Demo w;
    w.findChild<QPushButton*>("STOP")->click();
    EXPECT_FALSE(w.Running());
    for (int u = 0; u < 2; ++u) EXPECT_EQ(Commands(u, "AD0"), std::vector<std::string>{"AD0 ;"}) << u;
    // An answering unit's next command gets its own reply, with no stop
    // reply before it, whether already waiting (drained, with a console
    // line) or still on its way (taken for this one's).
    for (int u = 0; u < (c.secondUnitSilent ? 1 : 2); ++u) {
        const int16_t slot = static_cast<int16_t>(u + 1);
        std::string probe = "LA4 " + std::to_string(111 + u) + " ;";
        SendSocketCmd(probe, slot);
        GetSocketResponse(slot);
        EXPECT_EQ(Replies.PacketBuffer[0], 154) << "unit " << u << ": the stop's reply was left unread";
    }
    const std::string text = console.Text();
    EXPECT_EQ(text.find("drained"), std::string::npos) << text;
    EXPECT_EQ(text.find("No answer to AD0") != std::string::npos, c.secondUnitSilent) << text;
}

INSTANTIATE_TEST_SUITE_P(Units, MaxPerformanceIdleStop,
                         ::testing::Values(IdleStop{false, 0}, IdleStop{false, 2000}, IdleStop{true, 0},
                                           IdleStop{true, 2000}),
                         [](const ::testing::TestParamInfo<IdleStop>& info) {
                             return std::string(info.param.secondUnitSilent ? "OneSilent" : "Answering") +
                                    (info.param.replyTimeoutMs ? "ShortTimeOut" : "");
                         });

}  // namespace
}  // namespace trelwin::testing_support
