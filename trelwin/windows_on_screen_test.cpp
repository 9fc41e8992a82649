// Windows as they open on a desktop screen (1600x1000, the test's platform
// settings): every tool window's whole frame on the screen wherever it would
// have opened, and each chart window beside its controls, wherever those
// stand, with its whole frame on the screen.
#include "platform/ui/ui.h"
#include "platform/ui/window_fit.h"
#include "trelwin/calibration/CoeffLoad.h"
#include "trelwin/calibration/FirmDn.h"
#include "trelwin/calibration/MultiPointCalibration.h"
#include "trelwin/calibration/SNIPAdd.h"
#include "trelwin/calibration/SensitiveCalibration.h"
#include "trelwin/calunit/PCU_CAL.h"
#include "trelwin/console/frmAbout.h"
#include "trelwin/console/launchers.h"
#include "trelwin/displays/Max_Performance_Demo.h"
#include "trelwin/displays/ShowScanForm.h"
#include "trelwin/displays/SpeedDemoForm.h"
#include "trelwin/displays/UDPSpeedDemoForm.h"
#include "trelwin/production/CoeffLoadTest.h"
#include "trelwin/production/Ostrel_Final_Test.h"
#include "trelwin/production/msdiT.h"
#include "trelwin/scanner_tests/AAF.h"
#include "trelwin/scanner_tests/AATUserMode.h"
#include "trelwin/scanner_tests/ChannelCheck.h"
#include "trelwin/scanner_tests/Histogram.h"
#include "trelwin/scanner_tests/NOISE.h"
#include "trelwin/setup/Configure.h"
#include "trelwin/setup/Device_form.h"
#include "trelwin/sheets/Data_Comparison.h"
#include "trelwin/sheets/ExcelAutomation.h"
#include "trelwin/sheets/RTWave.h"
#include "trelwin/sheets/nrtFFT.h"
#include "platform/sheets/application.h"
#include "testing/window_test_support.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace trelwin {
namespace {

constexpr int kHungMs = 30000;  // ends a hung wait only: a busy machine may hold a window's arrival up

// Lets the event loop run until done holds; false when it does not within boundMs.
bool RunUntil(const std::function<bool()>& done, int boundMs = kHungMs) {
    QElapsedTimer since;
    since.start();
    while (!done()) {
        if (since.elapsed() > boundMs) return false;
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

bool Exposed(const QWidget& w) { return w.windowHandle() && w.windowHandle()->isExposed(); }

// Lets what the event loop already holds run: a call queued now, as the
// windows' watches queue theirs, comes after every one queued before it.
bool RunQueued() {
    bool reached = false;
    QTimer::singleShot(0, qApp, [&reached] { reached = true; });
    return RunUntil([&] { return reached; });
}

std::string Text(const QRect& r) { return testsupport::RectText(r); }

const QRect& Screen() {
    static const QRect screen = QApplication::primaryScreen()->availableGeometry();
    return screen;
}

// The screen the test's platform settings give; a smaller one (the test run
// without them) could not hold every window.
void ExpectDesktopScreen() {
    ASSERT_GE(Screen().width(), 1600) << "run with the screen of the test's CTest environment";
    ASSERT_GE(Screen().height(), 1000) << "run with the screen of the test's CTest environment";
}

using testsupport::NoStartNotice;

using Factory = std::function<std::unique_ptr<QWidget>()>;

template <typename W>
std::pair<std::string, Factory> Window(const char* name) {
    return {name, [] { return std::unique_ptr<QWidget>(new W); }};
}

// Every window the launchers open, one after another in one program, each
// where a window manager might have put it (its title bar above the
// screen, past the right and lower edges, at the left edge, in the middle),
// the earlier ones still open: each opens with its whole frame on the screen.
TEST(WindowsOnScreen, EveryToolWindowOpensWholeOnTheScreen) {
    ExpectDesktopScreen();
    ui::ScriptedBackend boxes;
    ui::ScopedBackend useBoxes{boxes};
    const std::map<std::string, Factory> windows = {
        Window<AAF>("AAF"),
        Window<AATUserMode>("AATUserMode"),
        Window<ChannelCheck>("ChannelCheck"),
        Window<CoeffLoad>("CoeffLoad"),
        Window<CoeffLoadTest>("CoeffLoadTest"),
        Window<Configure>("Configure"),
        Window<Data_Comparison>("Data_Comparison"),
        Window<Device_form>("Device_form"),
        Window<FirmDn>("FirmDn"),
        Window<Histogram>("Histogram"),
        Window<Max_Performance_Demo>("Max_Performance_Demo"),
        Window<MultiPointCalibration>("MultiPointCalibration"),
        Window<NOISE>("NOISE"),
        Window<Ostrel_Final_Test>("Ostrel_Final_Test"),
        Window<calunit::PCU_CAL>("PCU_CAL"),
        Window<RTWave>("RTWave"),
        Window<SNIPAdd>("SNIPAdd"),
        Window<SensitiveCalibration>("SensitiveCalibration"),
        Window<ShowScanForm>("ShowScanForm"),
        Window<SpeedDemoForm>("SpeedDemoForm"),
        Window<UDPSpeedDemoForm>("UDPSpeedDemoForm"),
        Window<frmAbout>("frmAbout"),
        Window<msdiT>("msdiT"),
        Window<nrtFFT>("nrtFFT"),
    };
    // The launcher table names every window a function opens.
    for (const LauncherRow& row : LauncherRowsTable())
        for (const std::string& name : row.windows) EXPECT_TRUE(windows.count(name)) << name << " is not tried";

    const QRect& s = Screen();
    const QPoint openedAt[] = {
        {s.left(), s.top() - 20},             // the title bar above the screen
        {s.right() - 400, s.bottom() - 300},  // past the right and lower edges
        {s.left() - 200, s.top() + 300},      // past the left edge
        {569, 359},                           // the middle: a large window runs past the edges
    };
    const ui::WindowsOnScreen onScreen;
    NoStartNotice noStartNotice;
    std::vector<std::unique_ptr<QWidget>> open;
    std::size_t i = 0;
    for (const auto& [name, make] : windows) {
        SCOPED_TRACE(name);
        std::unique_ptr<QWidget> w = make();
        w->installEventFilter(&noStartNotice);
        w->setAttribute(Qt::WA_ShowWithoutActivating);
        const QPoint at = openedAt[i++ % std::size(openedAt)];
        w->move(at);
        w->show();
        const bool whole = RunUntil([&] { return Exposed(*w) && s.contains(w->frameGeometry()); });
        EXPECT_TRUE(whole) << "opened at " << at.x() << "," << at.y() << ", the frame at " << Text(w->frameGeometry())
                           << " on " << Text(s);
        open.push_back(std::move(w));
    }
    for (auto& w : open) w->hide();
}

// A window with charts and the chart window it opens.
struct ChartDisplay {
    std::unique_ptr<QWidget> controls;
    ExcelAutomation* excel;
};

template <typename W>
std::pair<std::string, std::function<ChartDisplay()>> Display(const char* name) {
    return {name, [] {
                auto w = std::make_unique<W>();
                ExcelAutomation* excel = &w->Excel();
                return ChartDisplay{std::move(w), excel};
            }};
}

// Where the controls' frame stands: a fraction of the room the screen
// leaves around it, from the left and from the top.
struct ControlsAt {
    const char* where;
    double x, y;
};

// The chart window lies whole on the screen, at no less than its least size,
// and covers no control; where is said on a failure.
void ExpectBeside(const QWidget& charts, const QWidget& controls, const std::string& where) {
    const QRect frame = charts.frameGeometry();
    EXPECT_TRUE(Screen().contains(frame)) << where << ": the chart's frame at " << Text(frame);
    EXPECT_FALSE(frame.intersects(controls.frameGeometry()))
        << where << ": the chart's frame at " << Text(frame) << " covers the controls at "
        << Text(controls.frameGeometry());
    const QSize least = charts.minimumSize().expandedTo(charts.minimumSizeHint());
    EXPECT_GE(charts.width(), least.width()) << where;
    EXPECT_GE(charts.height(), least.height()) << where;
}

// Each chart window opens beside its window of controls wherever on the
// screen the controls are, once they have been placed, and goes beside
// them again when they move or are shown again.
TEST(WindowsOnScreen, ChartWindowsOpenBesideTheirControlsWhereverThoseStand) {
    ExpectDesktopScreen();
    ui::ScriptedBackend boxes;
    ui::ScopedBackend useBoxes{boxes};
    const std::vector<std::pair<std::string, std::function<ChartDisplay()>>> displays = {
        Display<RTWave>("RTWave"),
        Display<nrtFFT>("nrtFFT"),
        Display<Data_Comparison>("Data_Comparison"),
    };
    const ControlsAt places[] = {
        {"at the upper left corner", 0, 0},  {"at the right edge", 1, 0},     {"in the middle", 0.5, 0.5},
        {"at the lower right corner", 1, 1}, {"at the left edge", 0, 0.6},    {"at the lower edge", 0.3, 1},
    };
    const QRect& s = Screen();
    for (const auto& [name, make] : displays) {
        for (const ControlsAt& place : places) {
            const std::string where = name + " " + place.where;
            SCOPED_TRACE(where);
            ChartDisplay d = make();
            QWidget& controls = *d.controls;
            // The chart starts as the controls show, before they are placed.
            controls.show();
            ASSERT_TRUE(d.excel->Start());
            QWidget* charts = d.excel->App()->Window();
            ASSERT_NE(charts, nullptr);
            ASSERT_TRUE(charts->isVisible());
            // Placed by the platform, then moved as a window manager would.
            ASSERT_TRUE(RunUntil([&] { return Exposed(controls) && Exposed(*charts); }));
            RunUntil([&] { return !charts->frameGeometry().intersects(controls.frameGeometry()); });
            ExpectBeside(*charts, controls, name + " as first placed");
            const QSize room = s.size() - controls.frameGeometry().size();
            controls.move(s.left() + static_cast<int>(room.width() * place.x),
                          s.top() + static_cast<int>(room.height() * place.y));
            RunUntil([&] { return !charts->frameGeometry().intersects(controls.frameGeometry()); });
            EXPECT_EQ(charts->screen(), controls.screen());
            ExpectBeside(*charts, controls, where);
            // Shown again (the operator's return to it), it is put beside them again.
            charts->move(controls.pos());
            controls.hide();
            controls.show();
            RunUntil([&] { return Exposed(controls) && !charts->frameGeometry().intersects(controls.frameGeometry()); });
            ExpectBeside(*charts, controls, where + ", shown again");
            d.excel->Close();
        }
    }
}

// Where the chart window has stood: every place it took, in order.
class PlacesOf : public QObject {
public:
    explicit PlacesOf(QWidget& w) : w_(&w) { w.installEventFilter(this); }
    ~PlacesOf() override {
        if (w_) w_->removeEventFilter(this);
    }
    std::vector<QRect> seen;

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if ((e->type() == QEvent::Move || e->type() == QEvent::Resize) &&
            (seen.empty() || seen.back() != w_->frameGeometry()))
            seen.push_back(w_->frameGeometry());
        return false;
    }

private:
    QPointer<QWidget> w_;
};

// Sets how long the controls must rest before the chart follows, for one test.
class FollowAfter {
public:
    explicit FollowAfter(int ms) : was_(sheets::Application::FollowAfterMs) { sheets::Application::FollowAfterMs = ms; }
    ~FollowAfter() { sheets::Application::FollowAfterMs = was_; }

private:
    int was_;
};

// A chart display shown, its chart window open and placed beside the controls.
ChartDisplay OpenDisplay(const std::function<ChartDisplay()>& make, QWidget*& charts) {
    ChartDisplay d = make();
    d.controls->move(Screen().topLeft());
    d.controls->show();
    EXPECT_TRUE(d.excel->Start());
    charts = d.excel->App()->Window();
    EXPECT_TRUE(charts && RunUntil([&] { return Exposed(*d.controls) && Exposed(*charts); }));
    // The placement their arrival queued, which a pass of the event loop
    // may leave for the next (a busy machine's), has run before the test
    // moves anything.
    EXPECT_TRUE(RunQueued());
    if (charts) RunUntil([&] { return !charts->frameGeometry().intersects(d.controls->frameGeometry()); });
    return d;
}

// The operator drags the controls across the screen, from the left edge to
// the right one: the chart stays where it is while the drag goes on and
// goes beside the controls once, after the drag has ended (it does not jump
// from side to side with every step).
TEST(WindowsOnScreen, AChartFollowsADragOfItsControlsOnceTheDragHasEnded) {
    ExpectDesktopScreen();
    ui::ScriptedBackend boxes;
    ui::ScopedBackend useBoxes{boxes};
    // The rest that ends a drag, long beside a step of the drag below (one
    // pass of the event loop), so that a busy machine is not taken for an
    // ended drag; a drag that may have stalled that long anyway is tried
    // again. The chart's timer starts when a step's move is handled, within
    // that step, and can fire only in a later step: two steps together
    // shorter than the rest leave it no time to.
    constexpr int kRestMs = 2000;
    const FollowAfter rest(kRestMs);
    const QRect& s = Screen();
    for (const auto& [name, make] : std::vector<std::pair<std::string, std::function<ChartDisplay()>>>{
             Display<RTWave>("RTWave"), Display<nrtFFT>("nrtFFT"), Display<Data_Comparison>("Data_Comparison")}) {
        SCOPED_TRACE(name);
        bool dragged = false;
        for (int attempt = 0; attempt < 3 && !dragged; ++attempt) {
            QWidget* charts = nullptr;
            ChartDisplay d = OpenDisplay(make, charts);
            ASSERT_NE(charts, nullptr);
            QWidget& controls = *d.controls;
            ExpectBeside(*charts, controls, name + " before the drag");
            const QRect before = charts->frameGeometry();
            PlacesOf places(*charts);
            const int steps = 24;
            const int span = s.width() - controls.frameGeometry().width();
            QElapsedTimer sinceStep;
            sinceStep.start();
            bool stalled = false, movedDuringDrag = false;
            qint64 lastStep = 0;
            for (int i = 1; i <= steps; ++i) {
                controls.move(s.left() + span * i / steps, s.top() + 40 * (i % 3));
                // Each step is handled by the event loop as a drag's are.
                for (int k = 0; k < 3; ++k) QCoreApplication::processEvents();
                const qint64 step = sinceStep.restart();
                if (lastStep + step >= kRestMs) stalled = true;
                lastStep = step;
                if (charts->frameGeometry() != before) movedDuringDrag = true;
            }
            if (stalled) {
                d.excel->Close();
                continue;
            }
            dragged = true;
            EXPECT_FALSE(movedDuringDrag) << "the chart moved during the drag; it stood at:" << [&] {
                std::string text;
                for (const QRect& r : places.seen) text += " " + Text(r);
                return text;
            }();
            // After the drag: beside the controls at their last place,
            // reached in one placement.
            RunUntil([&] { return !places.seen.empty(); });
            for (int k = 0; k < 20; ++k) QCoreApplication::processEvents();
            ExpectBeside(*charts, controls, name + " after the drag");
            EXPECT_NE(charts->frameGeometry().topLeft(), before.topLeft()) << "the chart never followed";
            EXPECT_EQ(places.seen.size(), 1u) << "the chart was placed " << places.seen.size() << " times";
            d.excel->Close();
        }
        EXPECT_TRUE(dragged) << "every drag stalled for " << kRestMs << " ms: nothing was measured";
    }
}

// A chart window the operator sized keeps that size when its controls move
// or change size, where it fits beside them; where it does not, it is made
// smaller, never below its least size, and takes the operator's size again
// once the controls leave it room.
TEST(WindowsOnScreen, AChartKeepsTheSizeTheOperatorGaveItWhereItFits) {
    ExpectDesktopScreen();
    ui::ScriptedBackend boxes;
    ui::ScopedBackend useBoxes{boxes};
    const FollowAfter rest(50);
    const QRect& s = Screen();
    QWidget* charts = nullptr;
    ChartDisplay d = OpenDisplay(Display<RTWave>("RTWave").second, charts);
    ASSERT_NE(charts, nullptr);
    QWidget& controls = *d.controls;
    const QSize least = charts->minimumSize().expandedTo(charts->minimumSizeHint());
    const QSize chartFrame = charts->frameGeometry().size() - charts->size();
    const QSize controlsSize = controls.size();
    // The room to the right of the controls at the left edge.
    const QSize room = QSize(s.width() - controls.frameGeometry().width(), s.height()) - chartFrame;

    // Moves the controls (left: fraction of the free width) and waits until
    // the chart has followed.
    auto moveControls = [&](double left, const QSize& size) {
        const QPoint before = charts->pos();
        controls.resize(size);
        controls.move(s.left() + static_cast<int>((s.width() - controls.frameGeometry().width()) * left), s.top());
        RunUntil([&] {
            return charts->pos() != before && !charts->frameGeometry().intersects(controls.frameGeometry());
        });
    };

    struct Case {
        const char* what;
        QSize operatorSize;
    };
    const Case cases[] = {
        {"smaller than the first size", QSize(520, 360)},
        {"larger than the first size", QSize(std::min(room.width() - 20, 1000), std::min(room.height() - 40, 760))},
    };
    double side = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_GE(c.operatorSize.width(), least.width());
        ASSERT_GE(c.operatorSize.height(), least.height());
        charts->resize(c.operatorSize);
        ASSERT_TRUE(RunUntil([&] { return charts->size() == c.operatorSize; }));
        // To the right edge and back: the chart changes sides each time.
        for (int i = 0; i < 2; ++i) {
            side = 1 - side;
            moveControls(side, controlsSize);
            ExpectBeside(*charts, controls, std::string(c.what) + " after a move");
            EXPECT_EQ(charts->size(), c.operatorSize);
        }
    }

    // Controls that leave the chart less room than the operator's size (in
    // the middle of the screen): the chart is made to fit; the operator's
    // size again once the room is back.
    const QSize operatorSize = room - QSize(20, 40);
    charts->resize(operatorSize);
    ASSERT_TRUE(RunUntil([&] { return charts->size() == operatorSize; }));
    moveControls(0.5, controlsSize);
    ExpectBeside(*charts, controls, "in the middle");
    EXPECT_TRUE(charts->width() < operatorSize.width() || charts->height() < operatorSize.height())
        << "the chart at " << Text(charts->frameGeometry()) << " runs past the room beside the controls at "
        << Text(controls.frameGeometry());
    moveControls(0, controlsSize);
    ExpectBeside(*charts, controls, "with the room back");
    EXPECT_EQ(charts->size(), operatorSize);
    // Where no room beside the controls holds the chart's least size, the
    // chart keeps that size (and covers some of the controls).
    const QSize bigLeast(s.width() / 2 - 10, s.height() / 2 - 10);
    charts->setMinimumSize(bigLeast);
    moveControls(0.5, controlsSize);
    controls.move(controls.x(), (s.height() - controls.frameGeometry().height()) / 2);
    RunUntil([&] { return charts->size() != operatorSize; });
    RunUntil([&] { return false; }, 300);
    EXPECT_GE(charts->width(), bigLeast.width()) << "shrunk below its least size";
    EXPECT_GE(charts->height(), bigLeast.height()) << "shrunk below its least size";
    charts->setMinimumSize(least);
    d.excel->Close();
}

// UDP-SPEED's window shown whole on the screen, untouched, under the move-in
// rule: the window the late-move cases below move about.
class LateMoves : public ::testing::Test {
protected:
    void SetUp() override {
        ExpectDesktopScreen();
        w.installEventFilter(&noStartNotice);
        w.setAttribute(Qt::WA_ShowWithoutActivating);
        w.move(300, 200);
        w.show();
        ASSERT_TRUE(RunUntil([&] { return Exposed(w) && s.contains(w.frameGeometry()); }));
    }

    ui::ScriptedBackend boxes;
    ui::ScopedBackend useBoxes{boxes};
    const ui::WindowsOnScreen onScreen;
    NoStartNotice noStartNotice;
    UDPSpeedDemoForm w;
    const QRect& s = Screen();
};

// A window the window manager moves after it first appeared, before the
// operator has touched it, is moved in again; once the operator has pressed
// a mouse button in it, the place it is moved to is the operator's.
TEST_F(LateMoves, AWindowMovedOffTheScreenBeforeTheOperatorTouchesItIsMovedIn) {
    // As a window manager did: the frame at -1,-20, its title bar above the
    // screen; then past the lower right corner.
    const QPoint offAt[] = {QPoint(s.left() - 1, s.top() - 20), QPoint(s.right() - 100, s.bottom() - 100)};
    for (const QPoint& at : offAt) {
        w.move(at);
        EXPECT_TRUE(RunUntil([&] { return s.contains(w.frameGeometry()); }))
            << "moved to " << at.x() << "," << at.y() << ", the frame stays at " << Text(w.frameGeometry());
    }
    // The operator's press: from now on its place is the operator's.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), w.mapToGlobal(QPointF(5, 5)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w.windowHandle(), &press);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), w.mapToGlobal(QPointF(5, 5)), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w.windowHandle(), &release);
    const QPoint operatorAt(s.right() - 100, s.top() + 100);
    w.move(operatorAt);
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    RunUntil([&] { return false; }, 300);
    EXPECT_EQ(w.frameGeometry().topLeft(), operatorAt) << "the operator's place was undone";
    w.hide();
}

// A window whose placement has settled (it rested, untouched, for the rule's
// rest after it appeared) keeps any place it is moved to afterwards: a move
// then is the operator's (the window manager's keyboard move, which no
// press in the window shows).
TEST_F(LateMoves, AWindowMovedOffTheScreenOnceItHasRestedKeepsThePlace) {
    // The rest runs on the event loop: once this much time has passed with
    // the loop running, it is over, its timer due; the passes after it let
    // that timer fire even where the last pass of the wait came before it.
    RunUntil([&] { return false; }, ui::WindowsOnScreen::kRestMs + 500);
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    const QPoint operatorAt(s.right() - 100, s.top() + 100);
    w.move(operatorAt);
    RunUntil([&] { return false; }, 300);
    EXPECT_EQ(w.frameGeometry().topLeft(), operatorAt) << "the operator's place was undone";
    w.hide();
}

}  // namespace
}  // namespace trelwin
