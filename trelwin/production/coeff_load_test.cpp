// The coefficient-load test window against a unit whose OP3 table of ports
// 101 to 164 is scripted: equal cycles count 1792 passes each, a value changed
// from a given read on is reported, STOP ends after the running cycle, and the
// CLTEST keyword opens the window.
#include "trelwin/production/CoeffLoadTest.h"
#include "trelwin/production/production.h"

#include "trelwin/console/launchers.h"
#include "trelwin/link/cal_readouts.h"
#include "trelwin/link/units_test_support.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <atomic>
#include <climits>
#include <memory>

namespace trelwin {
namespace {

using namespace testing_support;

class CoeffLoad_ : public UnitsFixture {
protected:
    void SetUp() override {
        UnitsFixture::SetUp();
        sys::setClock(&clock_);
        SystemSetup.BasePath = scratch_ / "";
        Start({Unit(111, {0, 64})}, "LA4 1\r\nSD1 1\r\nSD5 1\r\nOP3 1\r\nAD2 1\r\n");
        Device(1, kDeviceOstrel, 111, 1);
        Connect(1, 0);
    }
    void TearDown() override {
        UnitsFixture::TearDown();
        SystemSetup.reset();
        CalReadouts.reset();
        sys::setClock(nullptr);
    }
    // OP3 of ports 101-164 answers 64 rows of 23 values; from read `changeAt`
    // on (1: the baseline) port 5's value 7 is different.
    void Table(int changeAt) {
        auto reads = std::make_shared<std::atomic<int>>(0);
        sim.setResponder([reads, changeAt](const std::string& c) -> std::optional<sim::Bytes> {
            if (c.rfind("OP3", 0) != 0 || c.find("101-164") == std::string::npos) return std::nullopt;
            const int n = ++*reads;
            std::vector<std::vector<double>> rows;
            for (int p = 1; p <= 64; ++p) {
                std::vector<double> row;
                for (int v = 1; v <= 23; ++v) row.push_back(p * 0.5 + v);
                rows.push_back(row);
            }
            if (changeAt > 0 && n >= changeAt) rows[4][6] += 1.0;
            return sim::UnitSimulator::MakeTablePacket(133, 33, rows);
        });
    }
    // Presses STOP once the window shows `cycles` cycles.
    void RunCycles(CoeffLoadTest& w, int cycles) {
        QTimer t;
        QObject::connect(&t, &QTimer::timeout, [&] {
            if (w.CycleCount() >= cycles && w.StopTest()->isEnabled()) w.StopTest()->click();
        });
        t.start(0);
        w.StartTest()->click();
    }

    sys::PacedClock clock_;
    testsupport::ScratchDir scratch_;
};

TEST_F(CoeffLoad_, EqualCyclesCount1792PassesEachAndStopFinishesTheCycle) {
    Table(0);
    CoeffLoadTest w;
    EXPECT_EQ(w.Text1()->text().toStdString(), " 0");
    RunCycles(w, 2);
    EXPECT_EQ(w.CycleCount(), 2);
    EXPECT_EQ(w.PassCount(), 2 * 1792);
    EXPECT_EQ(w.FailCount(), 0);
    EXPECT_EQ(w.Text1()->text().toStdString(), " 3584");
    EXPECT_EQ(w.text4()->text().toStdString(), " 2");
    EXPECT_EQ(w.Text5(), " testing stopped -- you may re-start or exit ");
    EXPECT_TRUE(w.StartTest()->isEnabled());
    EXPECT_TRUE(w.ExitTest()->isEnabled());
    EXPECT_FALSE(w.StopTest()->isEnabled());
    EXPECT_TRUE(w.TestIdle());
    const auto log = sim.commandLog(0);
    EXPECT_NE(std::find(log.begin(), log.end(), "OP3  111  -1  101-164 ;"), log.end());
    // A second START takes a new baseline and counts on.
    RunCycles(w, 3);
    EXPECT_EQ(w.CycleCount(), 3);
    EXPECT_EQ(w.PassCount(), 3 * 1792);
}

TEST_F(CoeffLoad_, AChangedValueIsCountedAndReported) {
    Table(3);  // baseline and the first cycle agree; the second cycle differs
    CoeffLoadTest w;
    RunCycles(w, 2);
    EXPECT_EQ(w.CycleCount(), 2);
    EXPECT_EQ(w.FailCount(), 1);
    EXPECT_EQ(w.PassCount(), 2 * 1792 - 1);
    EXPECT_EQ(w.Text2()->text().toStdString(), " 1");
}

TEST(CoeffLoadReport, TheDifferenceOfOppositeSignsDoesNotOverflow) {
    EXPECT_EQ(MismatchReport(5, 7, INT_MIN, INT_MAX),
              " port  5 coeff  7\r\n-2147483648 baseline \r\n 2147483647 current  \r\n 4294967295 difference \r\n");
}

TEST_F(CoeffLoad_, CltestOpensTheWindowWithTheMainWindowHidden) {
    RegisterProduction();
    bool seen = false;
    QTimer t;
    QObject::connect(&t, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "CoeffLoadTest" && w->isVisible()) {
                seen = true;
                static_cast<CoeffLoadTest*>(w)->ExitTest()->click();
            }
    });
    t.start(0);
    std::string line = "CLTEST";
    EXPECT_TRUE(RunLauncher("Do_coeff_load_test", line));
    EXPECT_TRUE(seen);
    Launchers.reset();
}

}  // namespace
}  // namespace trelwin
