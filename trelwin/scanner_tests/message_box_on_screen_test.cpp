// Message boxes a running function raises, as the operator's screen shows
// them: under a real X server and window manager (CTest runs this through
// testing/x_session.sh under openbox and xfwm4 with its compositor off and
// on), with a spinning process on every core. An observer of the test's own,
// beside the program, finds the box on the screen by its title as an
// operator would and reads the screen's pixels where the box stands 1, 4 and
// 8 s after it came; they must be what the box draws, its text among them,
// and not what lay under it. The screen is the X server's frame buffer
// (TRELWIN_TEST_X_SCREEN); without one, the root window read back.
// Two paths: the "Non-numeric Data" box of the histogram window, opened with
// the main window's HISTOGRAM and the box closed and raised again through
// the X server's input, as the operator's clicks; and the " No Device for
// this command: " box of the link's message handler, raised inside the run of
// a function (DISCONNECT, then a command for the unit) whose row the operator
// clicked, over the main window. Each look is printed, with what the root
// window read back shows; with TRELWIN_TEST_SHOTS=<folder> the screen, the
// box's own window and its drawing are also kept there as PNG files.
#include "trelwin/scanner_tests/Histogram.h"

#include "testing/busy_processes.h"
#include "testing/scratch_dir.h"
#include "testing/x_pointer.h"
#include "testing/x_screen_file.h"
#include "platform/ui/ui.h"
#include "trelwin/console/Trelwin_Main.h"
#include "trelwin/console/frmAbout.h"
#include "trelwin/console/macro_test_support.h"
#include "trelwin/console/launchers.h"
#include "trelwin/console/process_cmd.h"
#include "trelwin/console/startup_state.h"
#include "trelwin/link/console_flags.h"
#include "trelwin/link/console_sink.h"
#include "trelwin/scanner_tests/scanner_tests.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QWindow>

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace trelwin {
namespace {

// Ends a wait that never comes to an end; it judges no speed.
constexpr int kHungMs = 240000;
constexpr const char* kTitle = "Non-numeric Data";
// The moments after the box came on the screen at which the screen is read.
constexpr int kLooksMs[] = {1000, 4000, 8000};
// The box is raised this many times: once by the run the window starts with,
// then by the operator's RUN.
constexpr int kBoxes = 3;

// A spinning process on every core, at normal priority, while it lives.
using BusyCores = ::testing_support::BusyProcesses;

// What the screen showed where the box stood, at one moment.
struct Look {
    int atMs = 0;
    QImage screen;  // the screen's pixels over the box's client area
    QImage root;    // the root window's pixels there, read back from the X server
    QImage window;  // the box's own window read by itself
    QImage whole;   // the whole screen, kept only to be looked at (TRELWIN_TEST_SHOTS)
};

using testsupport::ScreenFileImage;

// The test's own eyes on the screen: a connection to the X server of its own,
// on a thread of its own, so that what it sees owes nothing to the program's
// event handling.
class Observer {
public:
    explicit Observer(std::string title) : c_(xcb_connect(nullptr, nullptr)), title_(std::move(title)) {
        if (xcb_connection_has_error(c_)) return;
        root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
        thread_ = std::thread([this] { Run(); });
    }
    ~Observer() {
        {
            std::lock_guard<std::mutex> l(m_);
            stop_ = true;
        }
        cv_.notify_all();
        if (thread_.joinable()) thread_.join();
        xcb_disconnect(c_);
    }
    Observer(const Observer&) = delete;
    Observer& operator=(const Observer&) = delete;

    bool ok() const { return root_ != XCB_NONE; }

    // The looks at the box that came on the screen last, once all are taken.
    std::optional<std::vector<Look>> Looks(int box) {
        std::lock_guard<std::mutex> l(m_);
        if (static_cast<int>(boxes_.size()) <= box || boxes_[box].size() < std::size(kLooksMs)) return std::nullopt;
        return boxes_[box];
    }

private:
    void Run() {
        xcb_window_t last = XCB_NONE;
        for (;;) {
            {
                std::unique_lock<std::mutex> l(m_);
                if (cv_.wait_for(l, std::chrono::milliseconds(10), [this] { return stop_; })) return;
            }
            const xcb_window_t box = Find(root_, 0);
            if (box == XCB_NONE || box == last) {
                if (box == XCB_NONE) last = XCB_NONE;
                continue;
            }
            // A box on the screen, new: looked at from the moment it is seen.
            last = box;
            const auto seen = std::chrono::steady_clock::now();
            std::vector<Look> looks;
            for (int at : kLooksMs) {
                {
                    std::unique_lock<std::mutex> l(m_);
                    if (cv_.wait_until(l, seen + std::chrono::milliseconds(at), [this] { return stop_; })) return;
                }
                Look look;
                look.atMs = at;
                xcb_translate_coordinates_reply_t* t =
                    xcb_translate_coordinates_reply(c_, xcb_translate_coordinates(c_, box, root_, 0, 0), nullptr);
                xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, box), nullptr);
                if (t && g) {
                    look.root = Image(root_, t->dst_x, t->dst_y, g->width, g->height);
                    const char* screen = std::getenv("TRELWIN_TEST_X_SCREEN");
                    look.screen = screen ? ScreenFileImage(screen, t->dst_x, t->dst_y, g->width, g->height) : look.root;
                    look.window = Image(box, 0, 0, g->width, g->height);
                }
                if (std::getenv("TRELWIN_TEST_SHOTS")) {
                    xcb_get_geometry_reply_t* r = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, root_), nullptr);
                    if (r) look.whole = Image(root_, 0, 0, r->width, r->height);
                    std::free(r);
                }
                std::free(t);
                std::free(g);
                looks.push_back(look);
            }
            std::lock_guard<std::mutex> l(m_);
            boxes_.push_back(std::move(looks));
        }
    }

    // A viewable window below w titled as the box, searched a few levels down
    // (the window manager's frames hold the program's windows).
    xcb_window_t Find(xcb_window_t w, int depth) {
        xcb_query_tree_reply_t* t = xcb_query_tree_reply(c_, xcb_query_tree(c_, w), nullptr);
        if (!t) return XCB_NONE;
        std::vector<xcb_window_t> children(xcb_query_tree_children(t), xcb_query_tree_children(t) + t->children_len);
        std::free(t);
        for (xcb_window_t child : children) {
            if (!Viewable(child)) continue;
            if (Title(child) == title_) return child;
            if (depth < 3)
                if (xcb_window_t found = Find(child, depth + 1); found != XCB_NONE) return found;
        }
        return XCB_NONE;
    }
    bool Viewable(xcb_window_t w) {
        xcb_get_window_attributes_reply_t* a =
            xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, w), nullptr);
        const bool viewable = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(a);
        return viewable;
    }
    std::string Title(xcb_window_t w) {
        xcb_get_property_reply_t* p = xcb_get_property_reply(
            c_, xcb_get_property(c_, 0, w, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 64), nullptr);
        std::string title;
        if (p) title.assign(static_cast<const char*>(xcb_get_property_value(p)), xcb_get_property_value_length(p));
        std::free(p);
        return title;
    }
    // The pixels of a rectangle of a window (24-bit colour, 32 bits a pixel).
    QImage Image(xcb_window_t w, int x, int y, int width, int height) {
        xcb_get_image_reply_t* r = xcb_get_image_reply(
            c_,
            xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, w, static_cast<int16_t>(x), static_cast<int16_t>(y),
                          static_cast<uint16_t>(width), static_cast<uint16_t>(height), ~0u),
            nullptr);
        QImage out;
        if (r && xcb_get_image_data_length(r) >= width * height * 4)
            out = QImage(xcb_get_image_data(r), width, height, width * 4, QImage::Format_RGB32).copy();
        std::free(r);
        return out;
    }

    xcb_connection_t* c_;
    const std::string title_;
    xcb_window_t root_ = XCB_NONE;
    std::thread thread_;
    std::mutex m_;
    std::condition_variable cv_;
    bool stop_ = false;
    std::vector<std::vector<Look>> boxes_;
};

using testsupport::Judgement;

Judgement Judge(const QImage& drawn, const QImage& screen, QRgb background) {
    return testsupport::JudgeShown(drawn, screen, background);
}

Histogram* ShownHistogram() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* h = dynamic_cast<Histogram*>(w); h && h->isVisible()) return h;
    return nullptr;
}

QMessageBox* ShownBox(const char* title = kTitle) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible() && box->windowTitle() == title)
            return box;
    return nullptr;
}

// Presses and lets go of the mouse's button over the middle of a widget, as
// the operator does.
void Click(testsupport::XPointer& pointer, QWidget* w) {
    const QPoint at = w->mapToGlobal(w->rect().center());
    pointer.ClickAt(at.x(), at.y());
}

// Puts a text that is no number in the CRS box of each histogram window as
// it is shown, before its first run reads the box.
class TypesNoNumber : public QObject {
protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::Show)
            if (auto* h = dynamic_cast<Histogram*>(o)) h->SetBox("CRS", "abc");
        return false;
    }
};

// The main window standing on the screen, with nothing started.
std::unique_ptr<Trelwin_Main> ShowMainWindow() {
    auto main = std::make_unique<Trelwin_Main>();
    Startup.StartupPending = false;  // no start-up: the window only stands there
    main->show();
    QElapsedTimer t;
    t.start();
    while (!(main->windowHandle() && main->windowHandle()->isExposed()) && t.elapsed() < kHungMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_TRUE(main->windowHandle()->isExposed()) << "the main window never came on the screen";
    return main;
}

// Each look at each box: the screen shows what the box drew.
void ExpectShownOnScreen(Observer& observer, const std::vector<QImage>& drawn, const std::vector<QRgb>& backgrounds) {
    const char* shots = std::getenv("TRELWIN_TEST_SHOTS");
    for (size_t i = 0; i < drawn.size(); ++i) {
        const auto looks = observer.Looks(static_cast<int>(i));
        ASSERT_TRUE(looks);
        for (const Look& look : *looks) {
            SCOPED_TRACE("box " + std::to_string(i + 1) + " at " + std::to_string(look.atMs) + " ms");
            const Judgement onScreen = Judge(drawn[i], look.screen, backgrounds[i]);
            const Judgement readBack = Judge(drawn[i], look.root, backgrounds[i]);
            const Judgement ownWindow = Judge(drawn[i], look.window, backgrounds[i]);
            if (shots) {
                const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
                const std::string stem = std::string(shots) + "/" + test + "_box" + std::to_string(i + 1) + "_" +
                                         std::to_string(look.atMs);
                look.screen.save(QString::fromStdString(stem + "_screen.png"));
                look.root.save(QString::fromStdString(stem + "_root.png"));
                look.window.save(QString::fromStdString(stem + "_window.png"));
                look.whole.save(QString::fromStdString(stem + "_whole.png"));
                drawn[i].save(QString::fromStdString(stem + "_drawn.png"));
            }
            std::ostringstream seen;
            seen << "screen " << onScreen.shown << " of " << onScreen.ink << " drawn pixels, root read back "
                 << readBack.shown << ", own window " << ownWindow.shown;
            std::printf("box %zu at %d ms: %s\n", i + 1, look.atMs, seen.str().c_str());
            ASSERT_EQ(look.screen.size(), drawn[i].size()) << "the screen was not read where the box stands";
            ASSERT_GT(onScreen.ink, 500) << "the box drew nearly nothing to compare: " << seen.str();
            EXPECT_GE(onScreen.Share(), 0.95) << "the screen does not show what the box draws: " << seen.str();
        }
    }
}

TEST(MessageBoxOnScreen, TheRefusalBoxShowsItsTextOnTheScreenWithEveryCoreBusy) {
    ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "run through testing/x_session.sh (CTest does)";
    testsupport::XPointer pointer;
    ASSERT_EQ(pointer.Error(), "");
    Observer observer{kTitle};
    ASSERT_TRUE(observer.ok());
    testsupport::ScratchDir home{"trelwin-box-screen"};
    ::setenv("TRELWIN_HOME", home.path().c_str(), 1);
    ResetKeywordHandlers();
    ResetLaunchers();
    Launchers.reset();
    ConsoleFlags.reset();
    RegisterScannerTests();
    HistogramState = {};
    auto main = ShowMainWindow();
    ASSERT_TRUE(main->windowHandle()->isExposed());
    QElapsedTimer t;
    t.start();
    BusyCores busy;
    ASSERT_GE(busy.Count(), 2u);
    TypesNoNumber typing;
    qApp->installEventFilter(&typing);

    // The operator's part, on every pass of whatever event loop runs.
    std::vector<QImage> drawn;
    std::vector<QRgb> backgrounds;
    int box = 0;
    bool open = false;
    QTimer operatorTimer;
    QObject::connect(&operatorTimer, &QTimer::timeout, [&] {
        if (t.elapsed() > kHungMs) {
            ADD_FAILURE() << "box " << box << " was not seen through";
            if (QMessageBox* b = ShownBox()) b->reject();
            if (Histogram* w = ShownHistogram()) w->IQuitClick();
            operatorTimer.stop();
            return;
        }
        QMessageBox* b = ShownBox();
        if (!open) {
            if (!b || !observer.Looks(box)) return;
            // Every look taken: what the box draws, then its OK pressed.
            drawn.push_back(b->grab().toImage().convertToFormat(QImage::Format_RGB32));
            backgrounds.push_back(b->palette().color(QPalette::Window).rgb());
            open = true;
            Click(pointer, b->button(QMessageBox::Ok));
            return;
        }
        Histogram* w = ShownHistogram();
        if (b || !w) return;
        open = false;
        if (++box < kBoxes) {
            Click(pointer, w->findChild<QPushButton*>("AcquireShow"));
        } else {
            w->IQuitClick();
            operatorTimer.stop();
        }
    });
    operatorTimer.start(20);
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(home.path());  // where the runs' file would be
    std::string line = "HISTOGRAM";
    ProcessCmd(line);
    std::filesystem::current_path(cwd);
    operatorTimer.stop();
    qApp->removeEventFilter(&typing);
    main.reset();
    SetConsole(nullptr);
    ResetKeywordHandlers();
    ResetLaunchers();
    ::unsetenv("TRELWIN_HOME");

    ASSERT_EQ(box, kBoxes) << "the box was not raised each time";
    ExpectShownOnScreen(observer, drawn, backgrounds);
}

// A function whose first line disconnects the units and whose next sends a
// command to one of them: the link's message handler raises its box inside
// the function's run, over the main window, as the program wires it.
class FunctionBoxOnScreen : public macrotest::UnitCommandTest {};

TEST_F(FunctionBoxOnScreen, TheNoDeviceBoxOfARunningFunctionShowsOnTheScreenWithEveryCoreBusy) {
    ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "run through testing/x_session.sh (CTest does)";
    testsupport::XPointer pointer;
    ASSERT_EQ(pointer.Error(), "");
    Observer observer{kAppTitle};
    ASSERT_TRUE(observer.ok());
    ui::SetApplicationTitle(kAppTitle);
    SetLinkMessageHandler([](const std::string& text) { ui::MsgBox(text); });
    auto main = ShowMainWindow();
    ASSERT_TRUE(main->windowHandle()->isExposed());
    ASSERT_TRUE(Load({"FUNCTION Probe", "DISCONNECT", "LA4 111", "ENDFUNCTION"}));
    main->EnableUI(true);
    auto* list = main->findChild<QListWidget*>("lstMacroList");
    ASSERT_TRUE(list && list->count() > 0);
    BusyCores busy;
    ASSERT_GE(busy.Count(), 2u);

    QElapsedTimer t;
    t.start();
    std::vector<QImage> drawn;
    std::vector<QRgb> backgrounds;
    std::string text;
    bool clicked = false;
    QEventLoop done;
    QTimer operatorTimer;
    QObject::connect(&operatorTimer, &QTimer::timeout, [&] {
        QMessageBox* b = ShownBox(kAppTitle);
        if (t.elapsed() > kHungMs) {
            ADD_FAILURE() << "the box was not seen through";
            if (b) b->reject();
            done.quit();
            return;
        }
        if (b && drawn.empty() && observer.Looks(0)) {
            // Every look taken: what the box draws, then its OK pressed.
            drawn.push_back(b->grab().toImage().convertToFormat(QImage::Format_RGB32));
            backgrounds.push_back(b->palette().color(QPalette::Window).rgb());
            text = b->text().toStdString();
            Click(pointer, b->button(QMessageBox::Ok));
        } else if (!b && clicked && !drawn.empty() && list->isEnabled()) {
            done.quit();  // the function has ended
        }
    });
    operatorTimer.start(20);
    // The operator clicks the function's row.
    const QRect row = list->visualItemRect(list->item(0));
    const QPoint at = list->viewport()->mapToGlobal(row.center());
    pointer.ClickAt(at.x(), at.y());
    clicked = true;
    done.exec();
    operatorTimer.stop();
    main.reset();

    ASSERT_EQ(drawn.size(), 1u) << "the box was not raised";
    EXPECT_NE(text.find("No Device for this command: LA4 111;"), std::string::npos) << text;
    ExpectShownOnScreen(observer, drawn, backgrounds);
}

}  // namespace
}  // namespace trelwin
