// The main window's place and size from one start of the program to the
// next, under a real X server with a window manager (CTest runs this through
// testing/x_session.sh: the tests' own window manager that frames a window a
// second after its show, openbox and xfwm4). The program is started ten times
// in a row in one program folder, the way the operator starts it, and ended
// by its close or by SIGTERM in turn; the outer frame it stores in its INI
// file must be the one it was restored to, every time.
#include "trelwin/program_test_support.h"
#include "trelwin/program.h"

#include "sim/unit/simulator.h"
#include "testing/scratch_dir.h"
#include "testing/free_udp_port.h"
#include "testing/operator_steps.h"
#include "trelwin/console/Trelwin_Main.h"
#include "trelwin/console/settings.h"
#include "trelwin/console/startup_state.h"
#include "trelwin/link/link_settings.h"
#include "testing/window_test_support.h"

#include <QApplication>
#include <QGuiApplication>
#include <QListWidget>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <variant>

namespace trelwin {
namespace {

// Ends a start that never settles; it judges no speed.
constexpr int kHungMs = 60000;


Trelwin_Main* TheMainWindow() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* m = qobject_cast<Trelwin_Main*>(w)) return m;
    return nullptr;
}

std::string Text(const QRect& r) { return testsupport::RectText(r); }

// The outer frame the INI file holds, in pixels (15 twips to the pixel).
QRect StoredFrame() {
    auto value = [](const char* key) {
        const Settings::IniValue v = Settings::ReadIniValue("MainWindow", key, "");
        const std::string* text = std::get_if<std::string>(&v);
        return text && !text->empty() ? std::atoi(text->c_str()) / 15 : -1;
    };
    Settings::State.IniFileName = Settings::DefaultIniFileName();
    return QRect(value("Left"), value("Top"), value("Width"), value("Height"));
}

class MainWindowStarts : public ::testing::Test {
protected:
    void SetUp() override {
        Link.reset();
        for (const char* v : {"TRELWIN_REPLY_TIMEOUT_MS", "TRELWIN_READY_TIMEOUT_MS"}) ::unsetenv(v);
        ::setenv("TRELWIN_HOME", home_.path().c_str(), 1);
        ::setenv("TRELWIN_PLAYBACK", "/bin/true", 1);
        ::setenv("TRELWIN_DISCOVERY_ADDRESS", "127.0.0.1", 1);
        std::filesystem::create_directories(home_ / "data");
        Write("UserInfo.txt", "BASEPATH " + (home_ / "data") + "/\r\nBASEFILE TEST\r\nEND\r\n");
        Write("cmddest.txt", "LA4 1\r\nSD1 1\r\nAD0 1\r\nOP5 1\r\n");
        Write("OstrelSetup.txt", "DEVICE OSTREL 111 127.0.0.1\r\nEND\r\n");
        Write("General.txt", "FUNCTION F1\r\nPRINT one\r\nENDFUNCTION\r\n");
        program_test::StartUnit111(sim_, [](sim::UnitConfig& u) { u.scanners = {0, 64, 0, 0, 0, 0, 0, 0, 0}; });
    }
    void TearDown() override {
        sim_.reset();
        for (const char* v : {"TRELWIN_HOME", "TRELWIN_PLAYBACK", "TRELWIN_DISCOVERY_ADDRESS", "TRELWIN_DISCOVERY_PORT",
                              "TRELWIN_DISCOVERY_REPLY_PORT", "TRELWIN_UNIT_PORT"})
            ::unsetenv(v);
    }
    void Write(const std::string& name, const std::string& text) {
        std::ofstream(home_ / name, std::ios::binary) << text;
    }

    testsupport::ScratchDir home_{"trelwin-starts"};
    std::unique_ptr<sim::UnitSimulator> sim_;
};

// What one start saw.
struct Start {
    bool settled = false;  // the window stood at the frame it should have
    bool framed = false;   // the window manager gave it a frame
    QRect frame;           // its outer frame then
    QRect inner;           // its client area then
    int rc = -1;
};

// Runs the program once: waits until its start-up is over and the window,
// framed by the window manager, stands at want (any place on the first start,
// when want is empty), then ends it by its close or by SIGTERM.
Start RunOnce(const QRect& want, bool bySigterm) {
    Start seen;
    testsupport::OperatorSteps op(10);
    op.EveryPass([] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                ADD_FAILURE() << "a box at the start: " << box->text().toStdString();
                box->reject();
            }
    });
    const auto settled = [&] {
        Trelwin_Main* m = TheMainWindow();
        if (!m) return false;
        auto* list = m->findChild<QListWidget*>("lstMacroList");
        const bool ready = m->isVisible() && m->windowHandle() && m->windowHandle()->isExposed() &&
                           !Startup.StartupPending && list && list->isEnabled();
        seen.frame = m->frameGeometry();
        seen.inner = m->geometry();
        seen.framed = seen.frame.width() > seen.inner.width() && seen.frame.height() > seen.inner.height();
        seen.settled = ready && seen.framed && (want.isEmpty() || seen.frame == want);
        return seen.settled;
    };
    // Ended when it has settled, or unsettled when the bound is over (the
    // test then says what it saw).
    const auto end = [bySigterm] {
        Trelwin_Main* m = TheMainWindow();
        if (bySigterm)
            ::kill(::getpid(), SIGTERM);
        else if (m)
            QTimer::singleShot(0, m, [m] { m->close(); });
    };
    op.StartInTurn({{settled, end, false, false, "the window settles", kHungMs}},
                   [end](const testsupport::OperatorSteps::Step&) { end(); });
    seen.rc = RunProgram(*qobject_cast<QApplication*>(QCoreApplication::instance()));
    return seen;
}

// Ten starts in a row: from the second on, the window opens with the outer
// frame the previous one stored, and stores that same frame again; it never
// grows by its frame nor creeps towards a corner.
TEST_F(MainWindowStarts, TenStartsKeepTheOuterFrameItWasClosedWith) {
    ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "run through testing/x_session.sh (CTest does)";
    QRect stored;
    for (int start = 1; start <= 10; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        const bool bySigterm = start % 2 == 0;
        const Start seen = RunOnce(stored, bySigterm);
        ASSERT_EQ(seen.rc, 0);
        ASSERT_TRUE(seen.framed) << "no window manager framed the window: nothing was measured";
        ASSERT_TRUE(seen.settled) << "the window stood at " << Text(seen.frame) << " (client area "
                                  << Text(seen.inner) << "), not at the stored " << Text(stored);
        const QRect now = StoredFrame();
        EXPECT_EQ(now, seen.frame) << "ended by " << (bySigterm ? "SIGTERM" : "its close") << ", the file holds "
                                   << Text(now) << " for the frame " << Text(seen.frame);
        if (start > 1) {
            ASSERT_EQ(now, stored) << "the stored frame moved from " << Text(stored) << " to " << Text(now);
        }
        stored = now;
    }
}

}  // namespace
}  // namespace trelwin
