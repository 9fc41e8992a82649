// The coefficient-load test window against the simulated unit's coefficient
// memory: equal cycles count 1792 passes each, a value that changes in the
// memory is reported, STOP ends after the running cycle, and the CLTEST
// keyword opens the window.
#include "testing/reply_timeouts.h"
#include "trelwin/production/CoeffLoadTest.h"
#include "trelwin/production/production.h"

#include "trelwin/console/launchers.h"
#include "trelwin/link/cal_readouts.h"
#include "trelwin/link/units_test_support.h"
#include "trelwin/link/silence.h"
#include "trelwin/link/wait.h"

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
        sim::UnitConfig c = Unit(111, {0, 64});
        c.refuses = refuses_;
        Start({c}, "LA4 1\r\nSD1 1\r\nSD5 1\r\nOP3 1\r\nAD2 1\r\n");
        Device(1, kDeviceOstrel, 111, 1);
        Connect(1, 0);
    }
    void TearDown() override {
        UnitsFixture::TearDown();
        SystemSetup.reset();
        CalReadouts.reset();
        sys::setClock(nullptr);
    }
    // Presses STOP once the window shows `cycles` cycles.
    // With changeAfter above 0, coefficient 7 of port 5 in the unit's memory
    // changes once the window shows that many cycles (a memory that does not
    // hold its values).
    void RunCycles(CoeffLoadTest& w, int cycles, int changeAfter = 0) {
        QTimer t;
        bool changed = false;
        QObject::connect(&t, &QTimer::timeout, [&] {
            if (changeAfter > 0 && !changed && w.CycleCount() >= changeAfter) {
                sim.editCoefficients(0, [](sim::CoefficientMemory& m) { m.scanners[1].ports[4][6] += 1.0f; });
                changed = true;
            }
            if (w.CycleCount() >= cycles && w.StopTest()->isEnabled()) w.StopTest()->click();
        });
        t.start(0);
        w.StartTest()->click();
    }

    std::vector<std::string> refuses_;  // commands the unit refuses
    sys::PacedClock clock_;
    testsupport::ScratchDir scratch_;
};

TEST_F(CoeffLoad_, EqualCyclesCount1792PassesEachAndStopFinishesTheCycle) {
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
    CoeffLoadTest w;
    RunCycles(w, 2, 1);  // baseline and the first cycle agree; the second cycle differs
    EXPECT_EQ(w.CycleCount(), 2);
    EXPECT_EQ(w.FailCount(), 1);
    EXPECT_EQ(w.PassCount(), 2 * 1792 - 1);
    EXPECT_EQ(w.Text2()->text().toStdString(), " 1");
}

// Nothing read is never equal: a unit that refuses OP3 gives no baseline and
// the test stops; with the program's reply time-out and a short one.
class CoeffLoadRefused_ : public CoeffLoad_ {
protected:
    CoeffLoadRefused_() { refuses_ = {"OP3"}; }
};

TEST_F(CoeffLoadRefused_, ARefusedTableIsNoBaselineAndNoPass) {
    for (uint32_t timeout : {0u, ::testing_support::kShortReplyTimeoutMs}) {
        Link.ReplyTimeoutMs = timeout;
        CoeffLoadTest w;
        w.StartTest()->click();
        EXPECT_EQ(w.PassCount(), 0) << timeout;
        EXPECT_EQ(w.CycleCount(), 0);
        EXPECT_EQ(w.Text5(), " no coefficient table read -- testing stopped ");
        EXPECT_TRUE(w.StartTest()->isEnabled());
    }
}

// The close box ends a read the unit does not answer at once, the window
// on its own: not by the reply time-out, nor by STOP's end of a wait on a unit
// that has gone silent, each of which says so on the console.
TEST_F(CoeffLoad_, TheCloseBoxEndsAReadOfASilentUnitAtOnce) {
    for (uint32_t timeout : {0u, ::testing_support::kShortReplyTimeoutMs}) {
        Link.ReplyTimeoutMs = timeout;
        console.SetText("");
        sim.setSilent(0, true);
        CoeffLoadTest w;
        w.show();
        const std::size_t sent = sim.commandLog(0).size();
        QTimer t;
        QObject::connect(&t, &QTimer::timeout, [&] {
            if (sim.commandLog(0).size() > sent && w.isVisible()) w.close();
        });
        t.start(0);
        // Without a reply time-out nothing but the close box ends the read: a
        // read it did not end is ended here, as a failure, rather than holding
        // the suite. The bound is real time, far above an end at once.
        QTimer hung;
        hung.setSingleShot(true);
        QObject::connect(&hung, &QTimer::timeout, [&] {
            ADD_FAILURE() << "the close box did not end the read (time-out " << timeout << ")";
            RequestEnd();
        });
        hung.start(20000);
        w.StartTest()->click();
        hung.stop();
        ClearWaitRequests();
        EXPECT_FALSE(w.isVisible()) << timeout;
        EXPECT_EQ(w.Text5(), " testing stopped -- you may re-start or exit ") << timeout;
        EXPECT_EQ(w.CycleCount(), 0) << timeout;
        const std::string text = console.Text();
        EXPECT_EQ(text.find("did not answer"), std::string::npos) << timeout << text;
        EXPECT_EQ(text.find("No reply"), std::string::npos) << timeout << text;
    }
}

// STOP during the coefficient read, which the unit works on for a long while
// before it answers: the step is ended at once and said for what it is, not
// as a unit that did not answer; the unit is known to be still working.
TEST_F(CoeffLoad_, StopDuringTheCoefficientReadSaysTheUnitWasStillWorking) {
    // The unit works in real time: so does the program's clock here. It
    // works on the read for far longer than a busy machine may hold up the
    // press (and than the silence that would say it did not answer), within
    // the 45 s the program gives a coefficient read: the press comes while it
    // works, whatever the load, and its reply never comes in the test.
    sys::setClock(nullptr);
    sim.changeConfig(0, [](sim::UnitConfig& u) { u.worksOn = {{"SD5 111 1 0 ;", 40000}}; });
    CoeffLoadTest w;
    QTimer t;
    QObject::connect(&t, &QTimer::timeout, [&] {
        const auto log = sim.commandLog(0);
        if (std::find(log.begin(), log.end(), "SD5  111 1 0 ;") != log.end() && w.StopTest()->isEnabled())
            w.StopTest()->click();
    });
    t.start(0);
    w.StartTest()->click();
    t.stop();
    EXPECT_TRUE(w.TestIdle());
    EXPECT_EQ(w.CycleCount(), 0);
    const std::string text = console.Text();
    EXPECT_NE(text.find(" CLTEST STOP: the step was ended while the unit was still working on it\r\n"), std::string::npos)
        << text;
    EXPECT_EQ(text.find("did not answer"), std::string::npos) << text;
    EXPECT_TRUE(UnitStillWorking(1));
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
