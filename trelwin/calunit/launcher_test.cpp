/*
 * Runs the PCU-CAL command from the console line to the calibration window and back, with one
 * simulated unit at CRS 111. ProcessCmd does not return while the window is open, so each test
 * first arms WhenOpen, whose action then runs from inside the launcher's wait. Afterwards the
 * tests check that the window is gone and whether the units were resynchronised.
 */
#include "trelwin/calunit/launcher.h"

#include "trelwin/calunit/calunit_test_support.h"
#include "trelwin/console/process_cmd.h"
#include "trelwin/link/packets.h"
#include "trelwin/link/wait.h"

#include <QApplication>

#include <gtest/gtest.h>

namespace trelwin::calunit {
namespace {

using namespace testing_support;

// The first visible calibration window, or null if there is none, which is how the tests see that
// the launcher has closed it.
PCU_CAL* OpenWindow() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* p = qobject_cast<PCU_CAL*>(w); p && p->isVisible()) return p;
    return nullptr;
}

class Launcher_ : public CalUnitFixture {
protected:
    void SetUp() override {
        CalUnitFixture::SetUp();
        // Cleared so that the true value seen while the window is open can only have been set by
        // the launcher.
        Launchers.FormBusy = false;
        ResetKeywordHandlers();
        RegisterCalUnit();
        sim::PcuConfig pcu;
        pcu.modules = {Module(111, "PCU version 2.40", 0)};
        sim::UnitConfig unit = Unit(111);
        unit.pcu = pcu;
        Start({unit}, kPcuRoutes);
        Device(1, kDeviceOstrel, 111, 1);
        Connect(1, 0);
    }
    void TearDown() override {
        ResetKeywordHandlers();
        ResetLaunchers();
        CalUnitFixture::TearDown();
    }
    // Runs action on the calibration window once the launcher has opened it.
    void WhenOpen(std::function<void(PCU_CAL&)> action) {
        // A zero-interval timer fires each time the launcher handles events and looks again until
        // the window is visible. It is stopped before the action, which may handle events itself
        // and would otherwise be started twice.
        auto* timer = new QTimer(qApp);
        QObject::connect(timer, &QTimer::timeout, timer, [timer, action] {
            if (PCU_CAL* w = OpenWindow()) {
                timer->stop();
                timer->deleteLater();
                action(*w);
            }
        });
        timer->start(0);
    }
};

TEST_F(Launcher_, PcuCalOpensTheWindowUntilExitThenResynchronisesTheUnits) {
    bool opened = false;
    WhenOpen([&](PCU_CAL& w) {
        opened = true;
        EXPECT_TRUE(Launchers.FormBusy);
        w.findChild<QPushButton*>("EXIT")->click();
    });
    std::string line = "PCU-CAL";
    ProcessCmd(line);
    EXPECT_TRUE(opened);
    EXPECT_FALSE(Launchers.FormBusy);
    EXPECT_EQ(OpenWindow(), nullptr);
    EXPECT_EQ(Log(), std::vector<std::string>{"LA4  111 ;"});
    EXPECT_EQ(console.Text().find("no routine is wired"), std::string::npos);
}

TEST_F(Launcher_, AnExitAnswerInAProgramEndsTheRunAndTheWindow) {
    std::unique_ptr<Operator> op2;
    WhenOpen([&](PCU_CAL& w) {
        // The three empty answers pass the welcome, the conversion factor and the true-pressure
        // screen of PREP517; -99 then meets the humidity question.
        op2 = std::make_unique<Operator>(w);
        *op2 << "" << "" << "" << "-99";
        QTimer::singleShot(0, &w, [&w] { w.findChild<QPushButton*>("PREP_517")->click(); });
    });
    std::string line = "PCU-CAL";
    // Zeroed first, so that the 154 checked below must come from a reply read during this command.
    Packets.Header[1] = 0;
    ProcessCmd(line);
    ASSERT_TRUE(op2);
    EXPECT_EQ(op2->prompts.back(), "What is the current humidity ? ");
    EXPECT_EQ(OpenWindow(), nullptr);
    // The stop of the window's close went with its program: the
    // resynchronisation after the window read the unit's ready answer
    // instead of ending at once and leaving it unread.
    EXPECT_EQ(Packets.Header[1], 154.0f);
    EXPECT_EQ(Log(), std::vector<std::string>{"LA4  111 ;"});
    op2.reset();
}

TEST_F(Launcher_, TheProgramsEndEndsTheWaitingLauncher) {
    // An end request also closes the window, but the launcher throws before it resynchronises, so
    // the log stays empty.
    WhenOpen([](PCU_CAL&) { RequestEnd(); });
    std::string line = "PCU-CAL";
    EXPECT_THROW(ProcessCmd(line), ProgramEndRequested);
    EXPECT_EQ(OpenWindow(), nullptr);
    EXPECT_TRUE(Log().empty());
    // The end request would otherwise still stand when the next test waits.
    ClearWaitRequests();
}

}  // namespace
}  // namespace trelwin::calunit
