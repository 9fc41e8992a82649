// The final test's windows on the operator's screen, under a real X server
// and window manager (CTest runs this through testing/x_session.sh under
// openbox and xfwm4, on a screen of 1600x1000 and one of 1280x800): the final
// test window, and beside it each window its checks open (the auto accuracy
// test's, the data scatter test's and the noise check's speed display), with
// the operator's pointer on the button that starts the check; the accuracy
// and data scatter tests are also clicked with the pointer and run against a
// simulated unit, their result window opened by the console's launcher as
// the test runs. With the program's rule in force that keeps windows on the
// screen, each window's frame, title bar and edges included, lies whole on
// the screen once the window manager has placed it, and the X server's frame
// buffer shows all that the window draws: nothing of it (the data scatter
// window's "Statistical Data" box at its foot among it) runs past the
// screen's edge.
#include "platform/ui/ui.h"
#include "platform/ui/window_fit.h"
#include "testing/x_pointer.h"
#include "testing/x_screen_file.h"
#include "trelwin/displays/SpeedDemoForm.h"
#include "trelwin/production/Ostrel_Final_Test.h"
#include "trelwin/production/final_test_accuracy_fixture.h"
#include "trelwin/production/final_test_bench.h"
#include "trelwin/scanner_tests/AAF.h"
#include "trelwin/scanner_tests/NOISE.h"
#include "testing/window_test_support.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPushButton>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

namespace trelwin {
namespace {

// Ends a hung wait only; no speed is judged.
constexpr int kHungMs = 60000;

using final_test_bench::RunFor;

bool RunUntil(const std::function<bool()>& done, int boundMs = kHungMs) {
    return final_test_bench::RunUntil(done, boundMs);
}

std::string Text(const QRect& r) { return testsupport::RectText(r); }

using testsupport::NoStartNotice;

// The test's own connection to the X server: where the window manager has
// a window's frame and its client area, as the server has them.
class XView {
public:
    XView() : c_(xcb_connect(nullptr, nullptr)) {
        if (xcb_connection_has_error(c_)) return;
        const xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        root_ = s->root;
        screen_ = QRect(0, 0, s->width_in_pixels, s->height_in_pixels);
    }
    ~XView() { xcb_disconnect(c_); }
    XView(const XView&) = delete;
    XView& operator=(const XView&) = delete;

    bool ok() const { return root_ != XCB_NONE; }
    const QRect& Screen() const { return screen_; }
    // The screen less what the desktop's panels keep (the window manager's
    // work area); the whole screen where it names none.
    QRect WorkArea() {
        QRect area = screen_;
        const xcb_atom_t workArea = Atom("_NET_WORKAREA");
        xcb_get_property_reply_t* p = xcb_get_property_reply(
            c_, xcb_get_property(c_, 0, root_, workArea, XCB_ATOM_CARDINAL, 0, 4), nullptr);
        if (p && xcb_get_property_value_length(p) >= 16) {
            const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(p));
            area = QRect(static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]),
                         static_cast<int>(v[3]));
        }
        std::free(p);
        return area;
    }
    // A desktop panel along the screen's foot, height pixels tall, drawn
    // dark: a dock window that keeps its strip from the other windows.
    void AddPanel(int height) {
        const xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        panel_ = xcb_generate_id(c_);
        const uint32_t values[] = {s->black_pixel};
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, panel_, root_, 0, static_cast<int16_t>(screen_.height() - height),
                          static_cast<uint16_t>(screen_.width()), static_cast<uint16_t>(height), 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, s->root_visual, XCB_CW_BACK_PIXEL, values);
        const xcb_atom_t dock = Atom("_NET_WM_WINDOW_TYPE_DOCK");
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, panel_, Atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 1,
                            &dock);
        const uint32_t strut[] = {0, 0, 0, static_cast<uint32_t>(height)};
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, panel_, Atom("_NET_WM_STRUT"), XCB_ATOM_CARDINAL, 32, 4, strut);
        const uint32_t partial[] = {0, 0, 0, static_cast<uint32_t>(height), 0, 0, 0, 0, 0, 0, 0,
                                    static_cast<uint32_t>(screen_.width() - 1)};
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, panel_, Atom("_NET_WM_STRUT_PARTIAL"), XCB_ATOM_CARDINAL, 32,
                            12, partial);
        // Its place is its own (a window manager places a window without one).
        uint32_t hints[18] = {};
        hints[0] = 1 | 2 | 4 | 8;  // the position and size the user and the program gave
        hints[1] = 0;
        hints[2] = static_cast<uint32_t>(screen_.height() - height);
        hints[3] = static_cast<uint32_t>(screen_.width());
        hints[4] = static_cast<uint32_t>(height);
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, panel_, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32,
                            18, hints);
        xcb_map_window(c_, panel_);
        xcb_flush(c_);
    }

    // The client window's area on the screen.
    QRect Client(xcb_window_t w) {
        QRect r;
        xcb_translate_coordinates_reply_t* t =
            xcb_translate_coordinates_reply(c_, xcb_translate_coordinates(c_, w, root_, 0, 0), nullptr);
        xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, w), nullptr);
        if (t && g) r = QRect(t->dst_x, t->dst_y, g->width, g->height);
        std::free(t);
        std::free(g);
        return r;
    }
    // The window manager's frame around it: its ancestor right below the
    // root, border included (the window itself where nothing frames it).
    QRect Frame(xcb_window_t w) {
        for (int depth = 0; depth < 16; ++depth) {
            xcb_query_tree_reply_t* t = xcb_query_tree_reply(c_, xcb_query_tree(c_, w), nullptr);
            if (!t) return {};
            const xcb_window_t parent = t->parent;
            std::free(t);
            if (parent == root_ || parent == XCB_NONE) break;
            w = parent;
        }
        xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, w), nullptr);
        QRect r;
        if (g) r = QRect(g->x, g->y, g->width + 2 * g->border_width, g->height + 2 * g->border_width);
        std::free(g);
        return r;
    }

private:
    xcb_atom_t Atom(const char* name) {
        xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(
            c_, xcb_intern_atom(c_, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(r);
        return a;
    }

    xcb_connection_t* c_;
    xcb_window_t root_ = XCB_NONE;
    xcb_window_t panel_ = XCB_NONE;
    QRect screen_;
};

// The desktop the operator has: a panel along the screen's foot, as a
// desktop's own is, which the window manager has taken from the windows'
// work area.
constexpr int kPanelHeight = 32;
void AddDesktopPanel(XView& x) {
    x.AddPanel(kPanelHeight);
    const QRect expected(x.Screen().x(), x.Screen().y(), x.Screen().width(), x.Screen().height() - kPanelHeight);
    EXPECT_TRUE(RunUntil([&] { return x.WorkArea() == expected; }))
        << "the window manager's work area is " << Text(x.WorkArea()) << ", not " << Text(expected);
    // The toolkit has learned of it too.
    RunUntil([&] { return QGuiApplication::primaryScreen()->availableGeometry() == expected; });
}

// Runs the event loop until the window's frame has stood still for restMs.
bool RunUntilRested(XView& x, const QWidget& w, int restMs) {
    QRect last = x.Frame(static_cast<xcb_window_t>(w.winId()));
    QElapsedTimer still;
    still.start();
    return RunUntil([&] {
        const QRect now = x.Frame(static_cast<xcb_window_t>(w.winId()));
        if (now != last) {
            last = now;
            still.restart();
        }
        return still.elapsed() >= restMs;
    });
}

// The window, placed and at rest, whole on the screen: its frame within the
// screen, and the frame buffer showing what it draws where its client area
// stands.
void ExpectWholeOnTheScreen(XView& x, QWidget& w) {
    ASSERT_TRUE(RunUntil([&] { return w.windowHandle() && w.windowHandle()->isExposed(); }))
        << "the window never came on the screen";
    // Longer than the rule's settling after the window manager's placement.
    ASSERT_TRUE(RunUntilRested(x, w, ui::WindowsOnScreen::kRestMs + 500));
    w.repaint();
    RunFor(300);
    const xcb_window_t id = static_cast<xcb_window_t>(w.winId());
    const QRect frame = x.Frame(id), client = x.Client(id);
    const QRect area = x.WorkArea();
    std::printf("%s: frame %s, client area %s on the screen %s, its work area %s\n",
                w.objectName().toStdString().c_str(), Text(frame).c_str(), Text(client).c_str(),
                Text(x.Screen()).c_str(), Text(area).c_str());
    EXPECT_TRUE(area.contains(frame)) << "the frame at " << Text(frame) << " runs past the screen's work area "
                                      << Text(area) << " (the screen " << Text(x.Screen()) << ")";
    EXPECT_TRUE(frame.contains(client)) << Text(frame) << " " << Text(client);
    const QImage drawn = w.grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(drawn.size(), client.size()) << "the window's drawing is not its client area's size";
    const char* file = std::getenv("TRELWIN_TEST_X_SCREEN");
    ASSERT_NE(file, nullptr) << "run through testing/x_session.sh (CTest does)";
    const QImage shown =
        testsupport::ScreenFileImage(file, client.x(), client.y(), client.width(), client.height());
    ASSERT_FALSE(shown.isNull()) << "the client area at " << Text(client) << " does not lie whole on the screen "
                                 << Text(x.Screen());
    // TRELWIN_TEST_SHOTS=<folder>: what the window drew and what the screen showed, kept there.
    if (const char* shots = std::getenv("TRELWIN_TEST_SHOTS")) {
        const QString stem = QString::fromLocal8Bit(shots) + "/" + w.objectName() + "_" +
                             QString::number(x.Screen().width()) + "x" + QString::number(x.Screen().height());
        drawn.save(stem + "_drawn.png");
        shown.save(stem + "_screen.png");
    }
    const testsupport::Judgement j =
        testsupport::JudgeShown(drawn, shown, w.palette().color(QPalette::Window).rgb());
    ASSERT_GT(j.ink, 500) << "the window drew nearly nothing to compare";
    EXPECT_GE(j.Share(), 0.95) << "the screen shows " << j.shown << " of the " << j.ink
                               << " pixels the window draws";
    // What the foot of the window draws is there too (its last boxes), a
    // small part of the whole.
    const int foot = client.height() / 5;
    const testsupport::Judgement footJ = testsupport::JudgeShown(
        drawn.copy(0, client.height() - foot, client.width(), foot),
        shown.copy(0, client.height() - foot, client.width(), foot), w.palette().color(QPalette::Window).rgb());
    if (footJ.ink > 100) {
        EXPECT_GE(footJ.Share(), 0.95) << "the screen shows " << footJ.shown << " of the " << footJ.ink
                                       << " pixels the window draws at its foot";
    }
}

// The X session's screen, of the size asked for, with the desktop's panel
// on it, and the operator's pointer.
void ExpectDesktop(XView& x, testsupport::XPointer& pointer) {
    ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "run through testing/x_session.sh (CTest does)";
    ASSERT_TRUE(x.ok());
    if (const char* size = std::getenv("TRELWIN_TEST_X_SCREEN_SIZE")) {
        ASSERT_EQ(std::to_string(x.Screen().width()) + "x" + std::to_string(x.Screen().height()), size);
    }
    AddDesktopPanel(x);
    ASSERT_EQ(pointer.Error(), "");
}

// A window a check opens: what makes it, the button whose check opens it,
// and whether its launcher shows it modal (the speed display).
struct CheckWindow {
    const char* name;
    std::function<std::unique_ptr<QWidget>()> make;
    const char* button;
    bool modal;
};

TEST(FinalTestWindowsOnScreen, EveryWindowOfTheFinalTestIsWholeOnTheScreen) {
    XView x;
    testsupport::XPointer pointer;
    ASSERT_NO_FATAL_FAILURE(ExpectDesktop(x, pointer));
    ui::ScriptedBackend boxes;
    ui::ScopedBackend useBoxes{boxes};
    // As the program runs its windows.
    const ui::WindowsOnScreen onScreen;
    NoStartNotice noStart;

    Ostrel_Final_Test finalTest;
    finalTest.installEventFilter(&noStart);
    // Where the operator typed ZFT: the middle of the screen.
    pointer.MoveTo(x.Screen().center().x(), x.Screen().center().y());
    pointer.Sync();
    finalTest.show();
    {
        SCOPED_TRACE("the final test window");
        ExpectWholeOnTheScreen(x, finalTest);
    }

    const CheckWindow windows[] = {
        {"the auto accuracy test's window", [] { return std::unique_ptr<QWidget>(new AAF); }, "Auto_Accuracy_Test",
         false},
        {"the data scatter test's window", [] { return std::unique_ptr<QWidget>(new NOISE); }, "Data_Scatter_Test",
         false},
        {"the noise check's speed display", [] { return std::unique_ptr<QWidget>(new SpeedDemoForm); },
         "ADC_Noise_Test", true},
    };
    for (const CheckWindow& c : windows) {
        SCOPED_TRACE(c.name);
        // The operator pressed the check's button: the pointer stays there.
        QPushButton* button = finalTest.Button(c.button);
        ASSERT_NE(button, nullptr);
        const QPoint at = button->mapToGlobal(button->rect().center());
        pointer.MoveTo(at.x(), at.y());
        pointer.Sync();
        std::unique_ptr<QWidget> w = c.make();
        w->installEventFilter(&noStart);
        if (c.modal) w->setWindowModality(Qt::ApplicationModal);
        w->show();
        ExpectWholeOnTheScreen(x, *w);
        w->close();
        RunUntil([&] { return !w->isVisible(); });
    }
    finalTest.removeEventFilter(&noStart);
    finalTest.hide();
}

// The accuracy and data scatter tests clicked by the operator's pointer in
// the final test window on the screen: the result window the console's
// launcher opens for the test's first point is whole on the screen.
struct RunningCheck {
    const char* name;
    const char* button;
    const char* box;
};

class FinalTestWindowsRunning_ : public FinalAccuracy_, public testing::WithParamInterface<RunningCheck> {};

TEST_P(FinalTestWindowsRunning_, TheResultWindowOfARunningCheckIsWholeOnTheScreen) {
    const RunningCheck& c = GetParam();
    XView x;
    testsupport::XPointer pointer;
    ASSERT_NO_FATAL_FAILURE(ExpectDesktop(x, pointer));
    ui::ScriptedBackend boxes;
    ui::ScopedBackend useBoxes{boxes};
    const ui::WindowsOnScreen onScreen;
    StartUnit(1.0f);
    Ostrel_Final_Test w;
    w.show();
    ASSERT_TRUE(RunUntil([&] { return w.windowHandle() && w.windowHandle()->isExposed(); }));
    ASSERT_TRUE(RunUntilRested(x, w, ui::WindowsOnScreen::kRestMs + 500));
    int judged = 0;
    beforeRun_ = [&](QWidget& result) {
        if (judged++ > 0) return;
        SCOPED_TRACE(result.objectName().toStdString() + " of the running check");
        ExpectWholeOnTheScreen(x, result);
    };
    QPushButton* button = w.Button(c.button);
    ASSERT_NE(button, nullptr);
    const QPoint at = button->mapToGlobal(button->rect().center());
    pointer.ClickAt(at.x(), at.y());
    EXPECT_TRUE(RunUntil([&] {
        const int32_t colour = w.ResultColour(c.box);
        return colour == kPassedColour || colour == kFailedColour;
    })) << "the check did not end";
    EXPECT_EQ(lines_.size(), 11u) << "the check did not run its points";
    EXPECT_GT(judged, 0) << "no result window was opened";
    beforeRun_ = nullptr;
    w.hide();
}

INSTANTIATE_TEST_SUITE_P(Checks, FinalTestWindowsRunning_,
                         testing::Values(RunningCheck{"Accuracy", "Auto_Accuracy_Test", "AAT_Results"},
                                         RunningCheck{"DataScatter", "Data_Scatter_Test", "Data_scatter_results"}),
                         [](const testing::TestParamInfo<RunningCheck>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace trelwin
