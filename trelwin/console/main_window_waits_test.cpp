// What an operator meets in the main window while a function runs: INPUT,
// PAUSE and CONTINUE, the console after a run, keys pressed after it, Stop,
// and an end of the program during a wait.
#include "trelwin/console/main_window_test_support.h"

#include <gtest/gtest.h>

namespace trelwin::mainwindowtest {
namespace {

// Ends a hung wait for the window only: a busy machine may hold its arrival up.
constexpr int kWindowHungMs = 30000;

class OperatorWaitTest : public MainWindowTest {
protected:
    void OpenWith(const std::string& functions) {
        StartUnits();
        Write("OstrelSetup.txt", "DEVICE OSTREL 111 127.0.0.1\r\nEND\r\n");
        Write("General.txt", functions);
        Open();
    }
    // Runs fn once the function waits in PAUSE (CONTINUE enabled).
    void WhenPaused(std::function<void()> fn) {
        auto* cont = Child<QPushButton>("cmdContinue");
        auto* timer = new QTimer(window_.get());
        timer->setInterval(5);
        QObject::connect(timer, &QTimer::timeout, [timer, cont, fn] {
            if (!Runner.PauseWaiting || !cont->isEnabled()) return;
            timer->stop();
            fn();
        });
        timer->start();
    }
};

TEST_F(OperatorWaitTest, InputPauseAndContinueInTheMainWindow) {
    OpenWith("FUNCTION Ask\r\nINPUT A\r\nPAUSE\r\nPRINT answered\r\nENDFUNCTION\r\n");
    auto* status = Child<QPlainTextEdit>("txtStatus");
    auto* cont = Child<QPushButton>("cmdContinue");
    QAction* stop = Child<QAction>("Stop");
    bool stopWhileRunning = false;
    WhenPaused([&] {
        stopWhileRunning = stop->isEnabled();
        status->setPlainText("blue");
        cont->click();
    });
    ClickFunction(0);
    EXPECT_EQ(Runner.MacroVarA, "blue");
    EXPECT_TRUE(stopWhileRunning);
    EXPECT_FALSE(stop->isEnabled());
    EXPECT_FALSE(cont->isEnabled());
    const std::string t = ConsoleText();
    EXPECT_NE(t.find(" Place your text in the box below, and then click CONTINUE \r\n"), std::string::npos) << t;
    EXPECT_NE(t.find(" Please enter the requested data in the text box below, then press CONTINUE.\r\n"),
              std::string::npos)
        << t;
    EXPECT_NE(t.find("answered\r\n Function Complete -- READY ! "), std::string::npos) << t;
    EXPECT_FALSE(window_->Ended());
}

// After a short function, the console shows what it printed from its first
// line on, whatever the box showed before (a page of an earlier function).
TEST_F(OperatorWaitTest, AfterAShortFunctionTheConsoleShowsItsOutput) {
    OpenWith("FUNCTION Frob\r\nFROBNICATE 12\r\nENDFUNCTION\r\n");
    QPlainTextEdit* box = window_->txtConsole()->textBox();
    std::string earlier;
    for (int i = 0; i < 300; ++i) earlier += " an earlier line\r\n";
    window_->txtConsole()->Append(earlier);
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        ClickFunction(0);
        ASSERT_NE(ConsoleText().find(" Function Complete -- READY ! "), std::string::npos) << ConsoleText();
        // Painted as the operator sees it once the writes are over.
        ASSERT_TRUE(WaitFor([&] { return box->updatesEnabled(); }));
        QCoreApplication::processEvents();
        const std::string top = box->cursorForPosition(QPoint(1, 1)).block().text().toStdString();
        EXPECT_EQ(top, "FROBNICATE 12") << ConsoleText();
        const QTextBlock last = box->cursorForPosition(QPoint(1, box->viewport()->height() - 2)).block();
        EXPECT_GE(last.blockNumber(), 2) << "the run's last line is not in sight";
    }
}

// Keys the operator presses after a function (a page of Enter, as when
// asking the list to run its entry again) reach the control they were aimed
// at, the function list, and never the console or the address box, which
// the run's lock of the list would otherwise hand the keyboard to: also when
// the window was hidden and activated again during the run, as a tool
// window does, which gives the keyboard to the first control that takes it.
TEST_F(OperatorWaitTest, KeysPressedAfterAFunctionAreNotTypedIntoTheConsole) {
    OpenWith("FUNCTION Frob\r\nFROBNICATE 12\r\nENDFUNCTION\r\n"
             "FUNCTION Away\r\nFROBNICATE 12\r\nPAUSE\r\nENDFUNCTION\r\n");
    QPlainTextEdit* box = window_->txtConsole()->textBox();
    auto* list = Child<QListWidget>("lstMacroList");
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get(), kWindowHungMs));
    bool activatedAgain = false;
    WhenPaused([&] {
        window_->hide();
        window_->show();
        window_->activateWindow();
        activatedAgain = QTest::qWaitForWindowActive(window_.get(), kWindowHungMs);
        Child<QPushButton>("cmdContinue")->click();
    });
    for (int row : {0, 0, 1}) {
        SCOPED_TRACE(row);
        list->setFocus(Qt::MouseFocusReason);  // where a click on an entry leaves it
        ClickFunction(row);
        const std::string console = ConsoleText();
        const std::string addresses = IpBox();
        ASSERT_NE(console.find(" Function Complete -- READY ! "), std::string::npos) << console;
        for (int i = 0; i < 60; ++i) QTest::keyClick(window_->windowHandle(), Qt::Key_Return);
        QCoreApplication::processEvents();
        EXPECT_EQ(window_->focusWidget(), list);
        EXPECT_EQ(ConsoleText(), console);
        EXPECT_EQ(IpBox(), addresses);
        ASSERT_TRUE(WaitFor([&] { return box->updatesEnabled(); }));
        EXPECT_EQ(box->cursorForPosition(QPoint(1, 1)).block().text().toStdString(), "FROBNICATE 12");
    }
    EXPECT_TRUE(activatedAgain);
}

TEST_F(OperatorWaitTest, StopEndsTheRunAtItsWait) {
    OpenWith("FUNCTION Ask\r\nPAUSE\r\nPRINT never\r\nENDFUNCTION\r\n");
    WhenPaused([this] { Child<QAction>("Stop")->trigger(); });
    ClickFunction(0);
    const std::string t = ConsoleText();
    EXPECT_NE(t.find(" Function ended early: stopped by the operator -- READY ! "), std::string::npos) << t;
    EXPECT_EQ(t.find("never"), std::string::npos) << t;
    EXPECT_FALSE(window_->Ended());
    EXPECT_TRUE(Child<QListWidget>("lstMacroList")->isEnabled());
}

// Closing the window and the two signals take one way out, during a PAUSE
// and during a WAIT: the wait is ended by the request, not run out, and the
// program ends through the unload. What would happen without it is the
// measure, not the machine's speed: a WAIT 30 runs thirty seconds and a
// PAUSE never ends by itself.
struct EndWay {
    const char* name;
    const char* function;
    bool signal;
    int number;
};

// The real clock (the wait sleeps on it as the program does), which also
// tells when the program began a long sleep on it: a WAIT sleeps on the rest
// of its time in one go.
class SleepWatchingClock : public sys::RealClock {
public:
    static constexpr uint32_t kLongMs = 10000;
    void waitForEvents(uint32_t ms) override {
        if (ms >= kLongMs && !longSleepBegun) {
            longSleepBegun = true;
            longSleepBegunAt = std::chrono::steady_clock::now();
        }
        RealClock::waitForEvents(ms);
    }
    // Only the test's thread waits on it.
    bool longSleepBegun = false;
    std::chrono::steady_clock::time_point longSleepBegunAt;
};

class EndDuringAWait : public OperatorWaitTest, public ::testing::WithParamInterface<EndWay> {
protected:
    // Outlives the window, which the fixture's TearDown ends.
    SleepWatchingClock realClock_;
};

TEST_P(EndDuringAWait, EndsTheProgramThroughTheUnloadBeforeTheWaitRunsOut) {
    const EndWay& w = GetParam();
    const bool pause = std::string(w.function) == "PAUSE";
    constexpr int kWaitSeconds = 30;
    OpenWith(std::string("FUNCTION Hold\r\n") + w.function + "\r\nPRINT never\r\nENDFUNCTION\r\n");
    ASSERT_TRUE(InstallEndSignals(window_.get()));
    sys::setClock(&realClock_);
    // The end is asked for once the run is in its wait: the PAUSE waits for
    // CONTINUE, the WAIT sleeps on its thirty seconds.
    auto* cont = Child<QPushButton>("cmdContinue");
    bool requested = false;
    QTimer ask;
    ask.setInterval(5);
    QObject::connect(&ask, &QTimer::timeout, [&] {
        const bool waiting = pause ? Runner.PauseWaiting && cont->isEnabled() : realClock_.longSleepBegun;
        if (!waiting) return;
        ask.stop();
        requested = true;
        if (w.signal) ::raise(w.number);
        else window_->close();
    });
    ask.start();
    // A PAUSE the request did not end would hold the test for good: it is
    // ended here, as the operator would end it, and counted a failure, once a
    // WAIT would have run out too.
    bool heldOn = false;
    QTimer hung;
    hung.setSingleShot(true);
    QObject::connect(&hung, &QTimer::timeout, [&] {
        heldOn = true;
        if (cont->isEnabled()) cont->click();
        RequestStop();
    });
    hung.start(std::chrono::seconds(kWaitSeconds + 10));
    ClickFunction(0);
    const auto endedAt = std::chrono::steady_clock::now();
    hung.stop();
    ask.stop();
    RemoveEndSignals();
    ASSERT_TRUE(requested) << "the run never reached its wait";
    EXPECT_FALSE(heldOn) << "the wait went on after the end was asked for";
    if (!pause) {
        ASSERT_TRUE(realClock_.longSleepBegun);
        // Not run out: the WAIT would have ended thirty seconds after it began.
        EXPECT_LT(endedAt - realClock_.longSleepBegunAt, std::chrono::seconds(kWaitSeconds))
            << "the WAIT ran out before the program ended";
    }
    EXPECT_TRUE(window_->Ended());
    EXPECT_TRUE(EndIsRequested());
    EXPECT_EQ(ConsoleText().find("never"), std::string::npos);
    // The clean end: the connections are closed.
    EXPECT_EQ(Slots.UnitTcpSocket[1], net::INVALID_SOCKET);
}

INSTANTIATE_TEST_SUITE_P(Ways, EndDuringAWait,
                         ::testing::Values(EndWay{"ClosePause", "PAUSE", false, 0},
                                           EndWay{"TermPause", "PAUSE", true, SIGTERM},
                                           EndWay{"IntWait", "WAIT 30", true, SIGINT},
                                           EndWay{"CloseWait", "WAIT 30", false, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace trelwin::mainwindowtest
