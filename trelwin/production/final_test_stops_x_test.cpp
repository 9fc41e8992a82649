// The operator ends the final test's checks from the screen, under a real X
// server and window manager (CTest runs this through testing/x_session.sh,
// under openbox and xfwm4), on scripts/run's bench. Every press is the X
// server's own (XTEST), and the close box is the window manager's request to
// close the window, so that a modal window blocks them as it blocks the
// operator's: the speed display of the ADC noise check swallows Quit, and
// its own STOP ends the check and RUN ALL; the close box in the middle of
// the accuracy points ends the check with no further point; Quit between
// two checks of RUN ALL ends it.
//
// A press is made from the test's timer when it is due, and the program is
// held (the timer's handler runs the event loop itself) until the press has
// been taken, so that whatever the program sends after it is counted from
// the moment the press was due.
#include "trelwin/production/final_test_bench.h"

#include "testing/x_pointer.h"

#include <QGuiApplication>
#include <QPushButton>
#include <QWindow>

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace trelwin {
namespace {

using namespace final_test_bench;

// Ends a hung wait only; no speed is judged.
constexpr int kHungMs = 600000;
constexpr int kPressTakenMs = 30000;
// How long a press on a blocked window is given to show that it did nothing.
constexpr int kSwallowedMs = 1500;

// The window manager's request to close a window (what it sends when the
// operator presses the close box), sent through the X server.
void AskToClose(const QWidget& w) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    auto atom = [c](const char* name) {
        xcb_intern_atom_reply_t* r =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
        std::free(r);
        return a;
    };
    xcb_client_message_event_t e{};
    e.response_type = XCB_CLIENT_MESSAGE;
    e.format = 32;
    e.window = static_cast<xcb_window_t>(w.windowHandle()->winId());
    e.type = atom("WM_PROTOCOLS");
    e.data.data32[0] = atom("WM_DELETE_WINDOW");
    e.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(c, 0, e.window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&e));
    xcb_flush(c);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    xcb_disconnect(c);
}

QPoint Centre(const QWidget& w) { return w.mapToGlobal(w.rect().center()); }

void PressAt(testsupport::XPointer& pointer, const QPoint& at) { pointer.ClickAt(at.x(), at.y()); }

bool Exposed(const QWidget& w) { return w.isVisible() && w.windowHandle() && w.windowHandle()->isExposed(); }

class FinalTestStops : public Bench {
protected:
    void SetUp() override {
        Bench::SetUp();
        ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "run through testing/x_session.sh (CTest does)";
        ASSERT_EQ(pointer_.Error(), "");
    }
    // The window shown where the window manager framed it.
    Ostrel_Final_Test& ShownWindow() {
        Ostrel_Final_Test& w = OpenWindow();
        EXPECT_TRUE(RunUntil([&] { return Exposed(w); }, kPressTakenMs));
        RunFor(300);
        return w;
    }
    // Presses the button through the X server; the event loop runs (the
    // program held where it is) until the press was taken or kSwallowedMs.
    bool PressButton(Ostrel_Final_Test& w, const char* name, const std::function<bool()>& taken) {
        PressAt(pointer_, Centre(*w.Button(name)));
        return RunUntil(taken, kSwallowedMs);
    }

    testsupport::XPointer pointer_;
};

TEST_F(FinalTestStops, QuitIsSwallowedWhileTheSpeedDisplayIsOpenAndItsStopEndsTheCheckAndRunAll) {
    StartBench();
    if (HasFatalFailure()) return;
    Ostrel_Final_Test& w = ShownWindow();
    enum Step { RunAll, NoiseBegun, DisplayStreams, QuitSwallowed, Stopped } step = RunAll;
    bool busy = false, swallowed = false, runAllEnded = false;
    std::string failure;
    QTimer operatorTimer;
    QObject::connect(&operatorTimer, &QTimer::timeout, [&] {
        if (busy) return;
        busy = true;
        const std::string& t = w.Text1();
        switch (step) {
        case RunAll:
            break;
        case NoiseBegun:
            if (t.find(" Starting ADC Noise Test ") == std::string::npos) break;
            // The display's run then never ends by itself: only its STOP ends it.
            sim.changeConfig(0, [](sim::UnitConfig& u) { u.sendsEndReply = false; });
            step = DisplayStreams;
            break;
        case DisplayStreams: {
            SpeedDemoForm* d = SpeedDisplay();
            if (!d || !Exposed(*d) || !sim.state(0).scanning) break;
            // The display where it leaves Quit in sight: the press lands on
            // the final test window, which the display blocks.
            const QRect quit(w.Button("Quit_test")->mapToGlobal(QPoint(0, 0)), w.Button("Quit_test")->size());
            if (d->frameGeometry().intersects(quit)) {
                d->move(quit.right() + 40, d->y());
                RunFor(500);
            }
            if (d->frameGeometry().intersects(quit)) {
                failure = "the display covers Quit";
                step = Stopped;
                break;
            }
            const bool taken = PressButton(w, "Quit_test", [&] { return w.QuitPressed(); });
            swallowed = !taken && SpeedDisplay() == d && t.find("at speed  2") == std::string::npos;
            step = QuitSwallowed;
            PressAt(pointer_, Centre(*d->findChild<QPushButton*>("Start_Stop_Toggle")));
            step = Stopped;
            break;
        }
        case QuitSwallowed:
        case Stopped:
            // A check that goes on past the STOP gets its second display's
            // run to its end, so that the test can say so.
            if (t.find("at speed  2") != std::string::npos)
                sim.changeConfig(0, [](sim::UnitConfig& u) { u.sendsEndReply = true; });
            break;
        }
        busy = false;
    });
    operatorTimer.start(5);
    // RUN ALL pressed; the test's timer acts on the way.
    QTimer::singleShot(0, [&] {
        PressAt(pointer_, Centre(*w.Button("RUN_ALL_TESTS")));
        step = NoiseBegun;
    });
    ASSERT_TRUE(RunUntil([&] {
        runAllEnded = step == Stopped && w.Button("RUN_ALL_TESTS")->isEnabled() && !SpeedDisplay();
        return runAllEnded;
    }, kHungMs)) << w.Text1();
    operatorTimer.stop();
    ASSERT_EQ(failure, "");
    EXPECT_TRUE(swallowed) << "Quit was taken while the display was open, or the check went on\n" << w.Text1();
    const std::string record = Record();
    const std::string t = w.Text1();
    EXPECT_NE(record.find(" ADC Noise Test  ************ FAILED *********** TEST ENDED EARLY - stopped by the operator"),
              std::string::npos)
        << record;
    EXPECT_EQ(record.find(" ADC Noise Test  -- Passed "), std::string::npos) << record;
    EXPECT_EQ(w.ResultColour("ADC_noise_results"), kFailedColour);
    EXPECT_EQ(t.find("at speed  2"), std::string::npos) << t;
    EXPECT_NE(t.find(" RUN ALL ended early - the tests after it were not run "), std::string::npos) << t;
    EXPECT_EQ(w.ResultColour("AAT_Results"), kWindowBackground);
    EXPECT_EQ(record.find("Start of AAT"), std::string::npos) << record;
    // The units back at the normal speed, idle.
    EXPECT_NE(LastSpeed(0).find("wbb00 56"), std::string::npos) << LastSpeed(0);
    EXPECT_FALSE(sim.state(0).scanning);
    // Nothing blocks Quit now: the same press reaches it.
    EXPECT_TRUE(PressButton(w, "Quit_test", [&] { return w.QuitPressed(); })) << "a press on Quit never reaches it";
}

TEST_F(FinalTestStops, TheCloseBoxAtTheSecondAccuracyPointEndsTheCheckWithNoFurtherPoint) {
    StartBench();
    if (HasFatalFailure()) return;
    Ostrel_Final_Test& w = ShownWindow();
    // The scanners found, as RUN ALL's connector check finds them.
    w.Button("Connector_Check")->click();
    ASSERT_EQ(w.ResultColour("Connector_check_results"), kPassedColour) << w.Text1();
    const int pressureSets = sim.state(0).pressure.pressureSets;
    size_t due = 0;
    bool busy = false, closed = false, taken = false;
    QTimer operatorTimer;
    QObject::connect(&operatorTimer, &QTimer::timeout, [&] {
        if (busy || closed) return;
        // The calibration unit's two CALOUT, the first point's pressure and
        // zero, the second point's pressure: the second point settles.
        if (sim.state(0).pressure.pressureSets - pressureSets < 5) return;
        busy = true;
        due = sim.commandLog(0).size();
        AskToClose(w);
        taken = RunUntil([&] { return w.Gone(); }, kPressTakenMs);
        closed = true;
        busy = false;
    });
    operatorTimer.start(5);
    QTimer::singleShot(0, [&] { PressAt(pointer_, Centre(*w.Button("Auto_Accuracy_Test"))); });
    ASSERT_TRUE(RunUntil([&] { return closed; }, kHungMs)) << w.Text1();
    RunFor(200);
    operatorTimer.stop();
    ASSERT_TRUE(taken) << "the close was never taken";
    const std::vector<std::string> log = sim.commandLog(0);
    ASSERT_LE(due, log.size());
    // After the close: the point's putting-back (its zero), nothing else to
    // the calibration unit, no further point.
    int zeros = 0;
    for (size_t i = due; i < log.size(); ++i) {
        if (log[i] == "CA1 1 0.00  CALOUT ;") {
            ++zeros;
            continue;
        }
        EXPECT_NE(log[i].rfind("CA1", 0), 0u) << log[i];
        EXPECT_NE(log[i].rfind("OP5", 0), 0u) << log[i];
        EXPECT_NE(log[i].rfind("AD2", 0), 0u) << log[i];
    }
    EXPECT_LE(zeros, 1);
    EXPECT_EQ(sim.state(0).pressure.psi, 0.0);
    EXPECT_FALSE(TextLogs.LogEnabled) << "the accuracy log was left open";
    const std::string record = Record();
    EXPECT_NE(record.find(" Auto Accuracy Test  ************ FAILED *********** TEST ENDED EARLY - the window was closed"),
              std::string::npos)
        << record;
    EXPECT_EQ(record.find("  ACCURACY TEST RESULTS SUMMARY "), std::string::npos) << record;
}

TEST_F(FinalTestStops, QuitBetweenTwoChecksOfRunAllEndsIt) {
    StartBench();
    if (HasFatalFailure()) return;
    Ostrel_Final_Test& w = ShownWindow();
    bool busy = false, pressed = false, taken = false, between = false, started = false;
    QTimer operatorTimer;
    QObject::connect(&operatorTimer, &QTimer::timeout, [&] {
        if (busy || pressed || !started) return;
        // The identity check has ended; its record file is being closed and
        // opened again, and the connector check has not begun.
        if (w.ResultColour("Ostrel_ID_Results") != kPassedColour) return;
        busy = true;
        between = w.ResultColour("Connector_check_results") == kWindowBackground &&
                  w.Text1().find(" Ostrel Connector Test ") == std::string::npos;
        taken = PressButton(w, "Quit_test", [&] { return w.QuitPressed(); });
        pressed = true;
        busy = false;
    });
    operatorTimer.start(0);
    QTimer::singleShot(0, [&] {
        PressAt(pointer_, Centre(*w.Button("RUN_ALL_TESTS")));
        started = true;
    });
    ASSERT_TRUE(RunUntil([&] { return pressed && w.Button("RUN_ALL_TESTS")->isEnabled(); }, kHungMs)) << w.Text1();
    RunFor(200);
    operatorTimer.stop();
    ASSERT_TRUE(between) << "the press did not come between the two checks: nothing was shown\n" << w.Text1();
    ASSERT_TRUE(taken) << "Quit was never taken";
    const std::string t = w.Text1();
    EXPECT_NE(t.find(" Quit pressed between two tests "), std::string::npos) << t;
    EXPECT_NE(t.find(" RUN ALL ended early - the tests after it were not run "), std::string::npos) << t;
    EXPECT_EQ(w.ResultColour("Connector_check_results"), kWindowBackground);
    EXPECT_EQ(w.ResultColour("Shift_Test_results"), kWindowBackground);
    const std::string record = Record();
    EXPECT_NE(record.find(" Ostrel ID Check  -- Passed "), std::string::npos) << record;
    EXPECT_EQ(record.find(" Ostrel Connector Test "), std::string::npos) << record;
}

}  // namespace
}  // namespace trelwin
