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

}  // namespace
}  // namespace trelwin::testing_support
