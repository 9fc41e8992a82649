/*
 * Runs the display commands through the console's command processor and launcher table, against
 * simulated units and real windows. A launcher gives control back only when its window has closed,
 * so the steps that end a display are set up before the call: the first test sets
 * ConsoleFlags.AutoClose, the others queue timed button clicks that fire while the launcher
 * handles events. The checks then read what the run left in Dispatcher, Launchers and the unit's
 * command log.
 */
#include "trelwin/displays/displays.h"

#include "trelwin/console/launchers.h"
#include "trelwin/displays/displays_test_support.h"
#include "trelwin/link/console_flags.h"

#include <QApplication>
#include <QPushButton>
#include <QTimer>

namespace trelwin::testing_support {
namespace {

class DisplayLaunchersTest : public DisplaysFixture {
protected:
    void SetUp() override {
        DisplaysFixture::SetUp();
        // Both tables outlive a test, so they are emptied before the wiring and again in TearDown.
        ResetKeywordHandlers();
        ResetLaunchers();
        WireDisplays();
    }
    void TearDown() override {
        ResetKeywordHandlers();
        ResetLaunchers();
        DisplaysFixture::TearDown();
    }
    // Clicks the named button of the open tool window once it is enabled and
    // the start/stop button (when the window has one) offers toggle.
    static void ClickWhen(const char* button, const char* toggle = nullptr) {
        // Stopped before the click, because the click's handlers may run events and fire the timer
        // again; deleteLater, because the timer is still inside its own signal here.
        auto* t = new QTimer;
        QObject::connect(t, &QTimer::timeout, [t, button, toggle] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* b = w->isVisible() ? w->findChild<QPushButton*>(button) : nullptr;
                auto* s = w->findChild<QPushButton*>("Start_Stop_Toggle");
                if (b && b->isEnabled() && (!toggle || (s && s->text() == toggle))) {
                    t->stop();
                    t->deleteLater();
                    b->click();
                    return;
                }
            }
        });
        t->start(5);
    }
};

TEST_F(DisplayLaunchersTest, KeywordsRunTheLaunchersUntilTheWindowHandsBack) {
    StartStreamingUnits({Streaming(Unit(111, {0, 8}), 2000, 2)});
    Device(1, kDeviceOstrel, 111, 1);
    ConsoleFlags.AutoClose = true;
    for (const char* line : {"SHOWSCAN TS-LOG", "SPEED 3 SHOWSTATS"}) {
        std::string l = line;
        ProcessCmd(l);
        EXPECT_TRUE(Launchers.DisplayDone) << line;
    }
    EXPECT_TRUE(Dispatcher.ShowScanTsLog);
    EXPECT_EQ(Dispatcher.AcqSetNumber, 3);
    EXPECT_TRUE(Launchers.ShowStats);
    // One AD2 for each display, in order: list 1 for SHOWSCAN, then the 3 from the SPEED line.
    EXPECT_EQ(Commands(0, "AD2"), (std::vector<std::string>{"AD2  1   ;", "AD2  3 ;"}));
}

TEST_F(DisplayLaunchersTest, SpeedTakesTheScanListFromItsLine) {
    // A line without a number and the out-of-range 7 both give list 2.
    const struct {
        const char* line;
        int16_t list;
        bool stats;
    } cases[] = {{"SPEED", 2, false}, {"speed 4", 4, false}, {"SPEED 7", 2, false}, {"SPEED SHOWSTATS", 2, true}};
    StartStreamingUnits({Unit(111)});
    // No streaming unit: the window only lists; its Exit hands back.
    Device(1, kDevice5238Fiu, 111, 1);
    for (const auto& c : cases) {
        std::string l = c.line;
        // Both clicks are queued at once; the second waits for " START ", so it cannot come before
        // the stop has taken effect.
        ClickWhen("Start_Stop_Toggle", " STOP ");
        ClickWhen("ExitSpeedDemo", " START ");
        RunLauncher("SpeedDemo", l);
        EXPECT_EQ(Dispatcher.AcqSetNumber, c.list) << c.line;
        EXPECT_EQ(Launchers.ShowStats, c.stats) << c.line;
    }
}

TEST_F(DisplayLaunchersTest, MaxpdemoAndUdpSpeedReturnWhenTheirWindowsClose) {
    ClickWhen("EXIT");
    std::string l = "MAXPDEMO";
    ProcessCmd(l);
    EXPECT_TRUE(Launchers.DisplayDone);
    DisplaysConfig.UdpPort = 0;
    // Left true by MAXPDEMO; cleared so that the last check speaks for UDP-SPEED alone.
    Launchers.DisplayDone = false;
    ClickWhen("Start_Stop_Toggle", " STOP ");
    ClickWhen("ExitSpeedDemo", " START ");
    l = "UDP-SPEED";
    ProcessCmd(l);
    EXPECT_TRUE(Launchers.DisplayDone);
}

}  // namespace
}  // namespace trelwin::testing_support
