// Windows the operator drags by their title bar under a real X server and
// window manager (CTest runs this through testing/x_session.sh, under openbox
// and xfwm4): a tool window and a chart window, each dragged until a third of
// it lies past the screen's right edge, stay where they were left, whether
// the drag comes as soon as the window has appeared or once it has rested.
// The pointer is the X server's own (XTEST): the press lands on the window
// manager's frame, as the operator's does.
#include "platform/sheets/application.h"
#include "platform/ui/ui.h"
#include "platform/ui/window_fit.h"
#include "testing/x_pointer.h"
#include "trelwin/displays/ShowScanForm.h"
#include "trelwin/sheets/ExcelAutomation.h"
#include "trelwin/sheets/RTWave.h"
#include "testing/window_test_support.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace trelwin {
namespace {

// Ends a hung wait only; no speed is judged.
constexpr int kHungMs = 30000;

void RunFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool RunUntil(const std::function<bool()>& done, int boundMs = kHungMs) {
    QElapsedTimer since;
    since.start();
    while (!done()) {
        if (since.elapsed() > boundMs) return false;
        RunFor(5);
    }
    return true;
}

// The window's frame and client area as the window system has them.
QRect Frame(const QWidget& w) { return w.windowHandle() ? w.windowHandle()->frameGeometry() : w.frameGeometry(); }
QRect Inner(const QWidget& w) { return w.windowHandle() ? w.windowHandle()->geometry() : w.geometry(); }

// Runs the event loop until the window's frame has stood still for restMs.
bool RunUntilRested(const QWidget& w, int restMs) {
    QRect last = Frame(w);
    QElapsedTimer still;
    still.start();
    return RunUntil([&] {
        if (Frame(w) != last) {
            last = Frame(w);
            still.restart();
        }
        return still.elapsed() >= restMs;
    });
}

// Shown and framed by the window manager.
bool Framed(const QWidget& w) {
    const QRect frame = Frame(w), inner = Inner(w);
    return w.isVisible() && w.windowHandle() && w.windowHandle()->isExposed() && frame.width() > inner.width() &&
           frame.height() > inner.height();
}

const QRect& ScreenArea() {
    static const QRect area = QApplication::primaryScreen()->availableGeometry();
    return area;
}

std::string Text(const QRect& r) { return testsupport::RectText(r); }

using testsupport::NoStartNotice;

// Drags the window by the middle of its title bar, by the given distance, in
// steps, the event loop running between them as it does while the operator
// drags; then lets go. Each step comes when it is due from the drag's start,
// however late the one before it was made.
void DragTitleBar(testsupport::XPointer& pointer, const QWidget& w, const QPoint& by) {
    const QRect frame = Frame(w), inner = Inner(w);
    const QPoint grip(frame.center().x(), frame.top() + (inner.top() - frame.top()) / 2);
    constexpr int kSteps = 24, kStepMs = 15;
    pointer.MoveTo(grip.x(), grip.y());
    pointer.Sync();
    RunFor(kStepMs);
    pointer.Press();
    QElapsedTimer sinceStart;
    sinceStart.start();
    for (int i = 1; i <= kSteps + 1; ++i) {
        const qint64 wait = static_cast<qint64>(i) * kStepMs - sinceStart.elapsed();
        if (wait > 0)
            RunFor(static_cast<int>(wait));
        else
            QCoreApplication::processEvents();
        if (i <= kSteps) {
            const QPoint at = grip + by * i / kSteps;
            pointer.MoveTo(at.x(), at.y());
        } else {
            pointer.Release();
        }
    }
    pointer.Sync();
}

// A window to drag, opened with what it needs; close ends them.
struct Opened {
    QWidget* window = nullptr;
    std::function<void()> close;
};

struct Draggable {
    const char* name;
    std::function<Opened()> open;
};

Opened OpenToolWindow() {
    auto notice = std::make_shared<NoStartNotice>();
    auto w = std::make_shared<ShowScanForm>();
    w->installEventFilter(notice.get());
    w->move(100, 100);
    w->show();
    return {w.get(), [w, notice]() mutable {
                w->hide();
                w.reset();
            }};
}

Opened OpenChartWindow() {
    auto controls = std::make_shared<RTWave>();
    controls->move(0, 0);
    controls->show();
    const bool started = controls->Excel().Start();
    QWidget* charts = started ? controls->Excel().App()->Window() : nullptr;
    return {charts, [controls]() mutable {
                controls->Excel().Close();
                controls->hide();
                controls.reset();
            }};
}

TEST(OperatorsDrag, AWindowDraggedPartlyPastTheScreensEdgeStaysWhereItWasLeft) {
    ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "run through testing/x_session.sh (CTest does)";
    testsupport::XPointer pointer;
    ASSERT_EQ(pointer.Error(), "");
    ui::ScriptedBackend boxes;
    ui::ScopedBackend useBoxes{boxes};
    const ui::WindowsOnScreen onScreen;
    const QRect& s = ScreenArea();

    const Draggable windows[] = {{"SHOWSCAN", OpenToolWindow}, {"the RTWAVE chart window", OpenChartWindow}};
    for (const Draggable& d : windows) {
        for (const bool rested : {false, true}) {
            const std::string what = std::string(d.name) + (rested ? ", once it has rested" : ", as soon as it is shown");
            SCOPED_TRACE(what);
            // A window manager held up by a busy machine may take the whole
            // drag as a click and leave the window where it was: nothing
            // was measured then, and the window is opened and dragged again.
            bool dragged = false;
            for (int attempt = 0; attempt < 3 && !dragged; ++attempt) {
                const Opened opened = d.open();
                QWidget* w = opened.window;
                ASSERT_NE(w, nullptr);
                const auto placed = [w] { return Framed(*w) && ScreenArea().contains(Frame(*w)); };
                ASSERT_TRUE(RunUntil(placed))
                    << "never placed: nothing was measured; the frame is at " << Text(Frame(*w))
                    << (w->isVisible() ? " (shown" : " (hidden") << (Framed(*w) ? ", framed)" : ", not framed)");
                // Still a moment (the program's own placements are over), or
                // well past the time in which a late placement is moved in.
                ASSERT_TRUE(RunUntilRested(*w, rested ? ui::WindowsOnScreen::kRestMs + 500 : 300));
                ASSERT_TRUE(placed()) << Text(Frame(*w));
                const QRect before = Frame(*w);
                const QPoint left(s.right() + 1 - before.width() * 2 / 3, before.top());
                DragTitleBar(pointer, *w, left - before.topLeft());
                dragged = RunUntil([&] { return Frame(*w) != before; });
                if (!dragged) {
                    opened.close();
                    continue;
                }
                // Rested after the drag (a rule that moves it back has acted by then).
                ASSERT_TRUE(RunUntilRested(*w, ui::WindowsOnScreen::kRestMs + 500));
                EXPECT_EQ(Frame(*w).topLeft(), left)
                    << "dragged from " << Text(before) << " to " << left.x() << "," << left.y()
                    << ", the frame rests at " << Text(Frame(*w));
                opened.close();
            }
            EXPECT_TRUE(dragged) << "the drag never moved it, in any of three tries: nothing was measured";
        }
    }
}

// A window manager that moves a window at the operator's hand without taking
// the keyboard (the move comes while a mouse button is held): here the
// button is held on the bare screen and the window moved as such a window
// manager moves it, soon after it appeared. It keeps that place.
TEST(OperatorsDrag, AWindowMovedWhileAMouseButtonIsHeldKeepsThePlace) {
    ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "run through testing/x_session.sh (CTest does)";
    testsupport::XPointer pointer;
    ASSERT_EQ(pointer.Error(), "");
    ui::ScriptedBackend boxes;
    ui::ScopedBackend useBoxes{boxes};
    const ui::WindowsOnScreen onScreen;
    const QRect& s = ScreenArea();
    const Opened opened = OpenToolWindow();
    QWidget* w = opened.window;
    const auto placed = [w] { return Framed(*w) && ScreenArea().contains(Frame(*w)); };
    ASSERT_TRUE(RunUntil(placed)) << "never placed: nothing was measured; the frame is at " << Text(Frame(*w));
    ASSERT_TRUE(RunUntilRested(*w, 300));
    const QRect before = Frame(*w);
    // The lower right corner of the screen, where no window lies.
    ASSERT_FALSE(before.contains(s.bottomRight() - QPoint(5, 5)));
    pointer.MoveTo(s.right() - 5, s.bottom() - 5);
    pointer.Press();
    pointer.Sync();
    const QPoint left(s.right() + 1 - before.width() * 2 / 3, before.top());
    w->move(left);
    ASSERT_TRUE(RunUntil([&] { return Frame(*w) != before; })) << "the window never moved";
    ASSERT_TRUE(RunUntilRested(*w, ui::WindowsOnScreen::kRestMs + 500));
    pointer.Release();
    pointer.Sync();
    // Where the window manager put it (with the window's gravity, not
    // always the very place asked for), still partly past the edge.
    EXPECT_GT(Frame(*w).right(), s.right()) << "moved from " << Text(before) << " to " << left.x() << ","
                                            << left.y() << ", the frame rests at " << Text(Frame(*w));
    opened.close();
}

}  // namespace
}  // namespace trelwin
