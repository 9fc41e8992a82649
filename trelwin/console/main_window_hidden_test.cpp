// The main window the launchers hide stays off the screen, under a real X
// server and window manager (CTest runs this through testing/x_session.sh:
// the tests' own window manager that frames late, the same mapping a window
// at once after the program has withdrawn it, openbox and xfwm4), with every
// core busy. What is judged is the X server's own word: the window's map
// state and that of the frame the window manager put around it, once the
// window manager has dealt with every request that came before.
#include "trelwin/console/launchers.h"

#include "testing/busy_cores.h"
#include "testing/scratch_dir.h"
#include "trelwin/console/Trelwin_Main.h"
#include "trelwin/console/startup_state.h"
#include "trelwin/link/console_flags.h"
#include "trelwin/link/console_sink.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace trelwin {
namespace {

// Ends a wait that never comes to an end; it judges no speed.
constexpr int kHungMs = 60000;

using ::testing_support::BusyCores;

// Lets the program's events through (its X connection among them) for a moment.
void Pump() { QCoreApplication::processEvents(QEventLoop::AllEvents, 10); }

// The test's own view of the screen: a connection to the X server beside the
// program's.
class ScreenView {
public:
    ScreenView() : c_(xcb_connect(nullptr, nullptr)) {
        if (!xcb_connection_has_error(c_)) root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    }
    ~ScreenView() { xcb_disconnect(c_); }
    ScreenView(const ScreenView&) = delete;
    ScreenView& operator=(const ScreenView&) = delete;

    bool ok() const { return root_ != XCB_NONE; }

    // Counts the maps of the window from now on.
    void Watch(xcb_window_t w) {
        const uint32_t mask[] = {XCB_EVENT_MASK_STRUCTURE_NOTIFY};
        xcb_change_window_attributes(c_, w, XCB_CW_EVENT_MASK, mask);
        Sync();
        maps_[w] = 0;
    }
    // How many times the window was mapped since it was watched or asked last.
    int TakeMaps(xcb_window_t w) {
        Sync();
        const int n = maps_[w];
        maps_[w] = 0;
        return n;
    }

    struct State {
        bool viewable = false;       // the window itself is on the screen
        bool frameViewable = false;  // a frame the window manager put around it is
    };
    State Of(xcb_window_t w) {
        State s;
        s.viewable = Viewable(w);
        xcb_window_t top = w;
        for (;;) {
            xcb_query_tree_reply_t* t = xcb_query_tree_reply(c_, xcb_query_tree(c_, top), nullptr);
            if (!t) break;
            const xcb_window_t parent = t->parent;
            std::free(t);
            if (parent == root_ || parent == XCB_NONE) break;
            top = parent;
        }
        s.frameViewable = top != w && Viewable(top);
        return s;
    }
    bool OffScreen(xcb_window_t w) {
        const State s = Of(w);
        return !s.viewable && !s.frameViewable;
    }

    // Returns once the window manager has dealt with every request that came
    // before: a window of the view's own is mapped through it, after the
    // others, and waited for. False when that map never came.
    bool WindowManagerCaughtUp() {
        const xcb_window_t probe = xcb_generate_id(c_);
        const uint32_t mask[] = {XCB_EVENT_MASK_STRUCTURE_NOTIFY};
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, probe, root_, 0, 0, 8, 8, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, mask);
        maps_[probe] = 0;
        xcb_map_window(c_, probe);
        xcb_flush(c_);
        QElapsedTimer t;
        t.start();
        while (maps_[probe] == 0 && t.elapsed() < kHungMs) {
            Pump();
            Drain();
        }
        const bool came = maps_[probe] > 0;
        maps_.erase(probe);
        xcb_destroy_window(c_, probe);
        Sync();
        return came;
    }

private:
    bool Viewable(xcb_window_t w) {
        xcb_get_window_attributes_reply_t* a =
            xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, w), nullptr);
        const bool viewable = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(a);
        return viewable;
    }
    void Drain() {
        while (xcb_generic_event_t* ev = xcb_poll_for_event(c_)) {
            if ((ev->response_type & 0x7f) == XCB_MAP_NOTIFY) {
                const auto* e = reinterpret_cast<xcb_map_notify_event_t*>(ev);
                if (e->event == e->window && maps_.count(e->window)) ++maps_[e->window];
            }
            std::free(ev);
        }
    }
    // Every event of the requests before is in.
    void Sync() {
        std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
        Drain();
    }

    xcb_connection_t* c_;
    xcb_window_t root_ = XCB_NONE;
    std::map<xcb_window_t, int> maps_;
};

// A tool window of the test's own, named like the window it stands for.
class StandIn : public QWidget {
public:
    explicit StandIn(const std::string& name) {
        setObjectName(QString::fromStdString(name));
        setWindowTitle(objectName());
        resize(400, 300);
    }
};

// The speed display as the noise check runs it: it closes itself when its
// run is over, here once it has been on the screen.
class SelfEndingDisplay : public StandIn {
public:
    SelfEndingDisplay() : StandIn("SpeedDemoForm") {
        auto* look = new QTimer(this);
        connect(look, &QTimer::timeout, this, [this, look] {
            if (!isVisible() || !windowHandle() || !windowHandle()->isExposed()) return;
            look->stop();
            Launchers.DisplayDone = true;
            hide();
        });
        look->start(10);
    }
};

class MainWindowHidden : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "run through testing/x_session.sh (CTest does)";
        ASSERT_TRUE(screen_.ok());
        ::setenv("TRELWIN_HOME", home_.path().c_str(), 1);
        ResetLaunchers();
        Launchers.reset();
        ConsoleFlags.reset();
        main_ = std::make_unique<Trelwin_Main>();
        Startup.StartupPending = false;  // no start-up: the window only stands there
        main_->show();
        ASSERT_TRUE(screen_.WindowManagerCaughtUp());
        ASSERT_TRUE(Until([&] { return screen_.Of(Id()).viewable && main_->windowHandle()->isExposed(); }))
            << "the main window never came on the screen";
    }
    void TearDown() override {
        main_.reset();
        SetConsole(nullptr);
        ResetLaunchers();
        Launchers.reset();
        ::unsetenv("TRELWIN_HOME");
    }

    xcb_window_t Id() const { return static_cast<xcb_window_t>(main_->winId()); }

    // Lets the program run until done holds (false when it never did).
    static bool Until(const std::function<bool()>& done) {
        QElapsedTimer t;
        t.start();
        while (!done()) {
            if (t.elapsed() > kHungMs) return false;
            Pump();
        }
        return true;
    }

    // The main window, hidden by the program, is off the screen once the
    // window manager has dealt with what came before and the program has had
    // its events, and stays off.
    void ExpectOffScreen(const std::string& when) {
        SCOPED_TRACE(when);
        EXPECT_FALSE(main_->isVisible());
        ASSERT_TRUE(screen_.WindowManagerCaughtUp());
        EXPECT_TRUE(Until([&] { return screen_.OffScreen(Id()); }))
            << "the hidden main window was left on the screen (viewable " << screen_.Of(Id()).viewable
            << ", its frame viewable " << screen_.Of(Id()).frameViewable << ")";
        ASSERT_TRUE(screen_.WindowManagerCaughtUp());
        EXPECT_TRUE(screen_.OffScreen(Id())) << "the hidden main window came back on the screen";
    }

    // The main window, shown again, is on the screen, framed, and painted.
    void ExpectOnScreen(const std::string& when) {
        SCOPED_TRACE(when);
        EXPECT_TRUE(main_->isVisible());
        ASSERT_TRUE(screen_.WindowManagerCaughtUp());
        EXPECT_TRUE(Until([&] { return screen_.Of(Id()).viewable && main_->windowHandle()->isExposed(); }))
            << "the main window did not come back on the screen";
    }

    testsupport::ScratchDir home_{"trelwin-hidden"};
    ScreenView screen_;
    std::unique_ptr<Trelwin_Main> main_;
};

// The final test's noise check: with the main window hidden by the final
// test's launcher, each speed runs the speed display through its launcher and
// then hides the main window itself. The main window is not shown between the
// two and is off the screen after each speed; when the final test window
// closes, the main window comes back.
TEST_F(MainWindowHidden, TheNoiseChecksSpeedsKeepItOffTheScreenAndTheFinalTestsEndBringsItBack) {
    ASSERT_TRUE(SetToolWindow("Ostrel_Final_Test", [] { return std::make_unique<StandIn>("Ostrel_Final_Test"); }));
    ASSERT_TRUE(SetToolWindow("SpeedDemoForm", [] { return std::make_unique<SelfEndingDisplay>(); }));
    BusyCores busy;
    bool checked = false;
    QTimer check;
    check.setSingleShot(true);
    QObject::connect(&check, &QTimer::timeout, [&] {
        QWidget* finalTest = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "Ostrel_Final_Test" && w->isVisible()) finalTest = w;
        if (!finalTest || !finalTest->windowHandle()->isExposed()) return check.start(10);
        ExpectOffScreen("the final test window open");
        screen_.Watch(Id());
        for (int speed = 1; speed <= 2; ++speed) {
            std::string line = "SPEED ON ";
            RunLauncher("SpeedDemo", line);
            HideMainWindow();
            ExpectOffScreen("after speed " + std::to_string(speed));
            EXPECT_EQ(screen_.TakeMaps(Id()), 0) << "the main window was mapped during speed " << speed;
        }
        checked = true;
        Launchers.FormBusy = false;  // the final test window's exit
        finalTest->hide();
    });
    check.start(0);
    std::string line = "ZFT";
    ASSERT_TRUE(RunLauncher("do_ZFT", line));
    EXPECT_TRUE(checked);
    ExpectOnScreen("after the final test window closed");
}

// The race itself: the main window shown and at once hidden again, as some
// tools do. Whenever the window manager comes to the map, the window ends
// off the screen; shown again, it comes back.
TEST_F(MainWindowHidden, ShownAndAtOnceHiddenAgainItEndsOffTheScreen) {
    BusyCores busy;
    HideMainWindow();
    ExpectOffScreen("hidden");
    for (int round = 1; round <= 2; ++round) {
        ShowMainWindow();
        HideMainWindow();
        ExpectOffScreen("shown and hidden, round " + std::to_string(round));
    }
    ShowMainWindow();
    ExpectOnScreen("shown again");
}

}  // namespace
}  // namespace trelwin
