/*
 * Checks INI reads and writes, and how a window's placement is stored in and restored from the
 * MainWindow section. A scratch folder stands in as the program folder, so the tests work on real
 * files there. The placement tests write a file or save a window, load the result into a QWidget
 * and compare its outer frame in pixels with stored numbers 15 times as large.
 */
#include "trelwin/console/settings.h"
#include "testing/file_text.h"
#include "trelwin/console/window_placement.h"

#include "platform/system/host.h"
#include "testing/comma_locale.h"
#include "testing/scratch_dir.h"

#include <QCoreApplication>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

using namespace trelwin;
using Names = std::vector<std::string>;

namespace {

// Points TRELWIN_HOME at a scratch folder, so that the program folder, and with it the default INI
// file, lies there. The settings state is shared by the whole process, so it is reset before and
// after each test to keep one test's file name from reaching the next.
class IniFolder : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = scratch_.path();
        setenv("TRELWIN_HOME", folder_.c_str(), 1);
        Settings::State.reset();
    }
    void TearDown() override {
        unsetenv("TRELWIN_HOME");
        Settings::State.reset();
    }
    std::string IniPath() const { return folder_ + "/" + sys::ExecutableName() + ".ini"; }
    std::string IniText() const {
        return ::testing_support::ReadAll(IniPath());
    }
    void WriteIni(const std::string& text) const {
        // Opening truncates, so each call replaces the whole file; binary mode keeps line ends as
        // given.
        std::ofstream f(IniPath(), std::ios::binary);
        f << text;
    }
    std::string Value(const std::string& key) const {
        Settings::State.IniFileName = IniPath();
        return std::get<std::string>(Settings::ReadIniValue("MainWindow", key, "<none>"));
    }
    testsupport::ScratchDir scratch_{"trelwin-ini"};
    std::string folder_;
};

TEST_F(IniFolder, IniFileIsTheProgramNameInTheProgramFolder) {
    EXPECT_EQ(Settings::DefaultIniFileName(), IniPath());
}

TEST_F(IniFolder, RoundTripWithSectionAndKeyLists) {
    Settings::State.IniFileName = IniPath();
    // Nothing has been written yet, so the default comes back.
    EXPECT_EQ(Settings::ReadIniValue("A", "k", "dflt"), Settings::IniValue(std::string("dflt")));
    EXPECT_TRUE(Settings::WriteIniValue("Alpha", "one", "1"));
    EXPECT_TRUE(Settings::WriteIniValue("Alpha", "two", "second value"));
    EXPECT_TRUE(Settings::WriteIniValue("Beta", "x", "y"));
    // Section and key are found whatever their case, while the value keeps its own.
    EXPECT_EQ(Settings::ReadIniValue("alpha", "TWO", ""), Settings::IniValue(std::string("second value")));

    EXPECT_EQ(Settings::ReadIniValue("", "", ""), Settings::IniValue(Names{"Alpha", "Beta", ""}));
    EXPECT_EQ(Settings::ReadIniValue("", "ignored", "ignored"), Settings::IniValue(Names{"Alpha", "Beta", ""}));
    EXPECT_EQ(Settings::ReadIniValue("Alpha", "", ""), Settings::IniValue(Names{"one", "two", ""}));

    // An empty value removes the key; an empty key removes the section.
    EXPECT_TRUE(Settings::WriteIniValue("Alpha", "one", ""));
    EXPECT_EQ(Settings::ReadIniValue("Alpha", "", ""), Settings::IniValue(Names{"two", ""}));
    EXPECT_EQ(Settings::ReadIniValue("Alpha", "one", "gone"), Settings::IniValue(std::string("gone")));
    EXPECT_TRUE(Settings::WriteIniValue("Alpha", "", "whatever"));
    EXPECT_EQ(Settings::ReadIniValue("", "", ""), Settings::IniValue(Names{"Beta", ""}));
    EXPECT_EQ(Settings::ReadIniValue("Alpha", "two", "gone"), Settings::IniValue(std::string("gone")));
}

TEST_F(IniFolder, WriteToAnUnwritablePlaceReportsFailure) {
    Settings::State.IniFileName = folder_ + "/no/such/folder/x.ini";
    EXPECT_FALSE(Settings::WriteIniValue("A", "k", "v"));
}

TEST_F(IniFolder, ComputerNameHasNoNul) {
    const std::string name = Settings::GetComputerName();
    EXPECT_EQ(name.find('\0'), std::string::npos);
    EXPECT_EQ(name, sys::ComputerName());
}

class Placement : public IniFolder {};

TEST_F(Placement, FirstRunKeepsTheDesignPlacementAndExitWritesAllFiveKeys) {
    QWidget w;
    w.setGeometry(40, 60, 300, 200);
    const QRect design = w.frameGeometry();
    LoadWindowPlacement(w);
    EXPECT_EQ(w.frameGeometry(), design);
    EXPECT_EQ(w.windowState(), Qt::WindowNoState);

    SaveWindowPlacement(w);
    EXPECT_EQ(Value("WindowState"), "0");
    // A normal window stores its frame at 15 units to the pixel: the left edge at 40 becomes 600
    // and the width of 300 becomes 4500.
    EXPECT_EQ(Value("Left"), std::to_string(design.x() * 15));
    EXPECT_EQ(Value("Top"), std::to_string(design.y() * 15));
    EXPECT_EQ(Value("Width"), std::to_string(design.width() * 15));
    EXPECT_EQ(Value("Height"), std::to_string(design.height() * 15));
}

TEST_F(Placement, NormalPlacementIsRestored) {
    WriteIni("[MainWindow]\r\nWindowState=0\r\nLeft=1500\r\nTop=3000\r\nWidth=6000\r\nHeight=4500\r\n");
    QWidget w;
    w.setGeometry(0, 0, 100, 100);
    LoadWindowPlacement(w);
    EXPECT_EQ(w.frameGeometry(), QRect(100, 200, 400, 300));
}

// A trelwin.ini written on an English desktop places the window the same on a
// German one, and what the German one saves reads the same on the English one.
TEST_F(Placement, TheIniFileReadsTheSameUnderADecimalCommaLocale) {
    // The decimal points and the exponent test the parsing: 1515.0 / 15 is 101 and 4.5E3 / 15 is
    // 300. A parser that followed the comma locale would not take the point as the decimal mark.
    WriteIni("[MainWindow]\r\nWindowState=0\r\nLeft=1515.0\r\nTop=3000\r\nWidth=6000.0\r\nHeight=4.5E3\r\n");
    std::string saved;
    {
        testing_support::CommaLocale comma;
        ASSERT_TRUE(comma.active()) << comma.kMissing;
        QWidget w;
        w.setGeometry(0, 0, 100, 100);
        LoadWindowPlacement(w);
        EXPECT_EQ(w.frameGeometry(), QRect(101, 200, 400, 300));
        SaveWindowPlacement(w);
        saved = IniText();
    }
    testing_support::ClassicLocale classic;
    QWidget w;
    w.setGeometry(0, 0, 100, 100);
    LoadWindowPlacement(w);
    EXPECT_EQ(w.frameGeometry(), QRect(101, 200, 400, 300));
    SaveWindowPlacement(w);
    EXPECT_EQ(IniText(), saved);
}

// The stored size is the outer one: a window restored before it is shown (and
// has a frame) keeps that outer size from one session to the next.
TEST_F(Placement, ShownWindowKeepsItsOuterSizeFromSessionToSession) {
    WriteIni("[MainWindow]\r\nWindowState=0\r\nLeft=1500\r\nTop=3000\r\nWidth=6000\r\nHeight=4500\r\n");
    for (int session = 1; session <= 3; ++session) {
        SCOPED_TRACE(session);
        QWidget w;
        w.setGeometry(0, 0, 100, 100);
        LoadWindowPlacement(w);
        w.show();
        // The window system may add the frame some time after show(), so events are processed
        // repeatedly before measuring.
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
        // The platform gives a shown window a frame; without one nothing is measured.
        ASSERT_GT(w.frameGeometry().width(), w.geometry().width());
        // If the stored size were applied to the inner area, the frame would come on top and the
        // window would grow with each session.
        EXPECT_EQ(w.frameGeometry().size(), QSize(400, 300));
        SaveWindowPlacement(w);
        EXPECT_EQ(Value("Width"), "6000");
        EXPECT_EQ(Value("Height"), "4500");
    }
}

TEST_F(Placement, OnlyTheStateIsSavedWhenNotNormal) {
    WriteIni("[MainWindow]\r\nWindowState=0\r\nLeft=1500\r\nTop=3000\r\nWidth=6000\r\nHeight=4500\r\n");
    for (const auto& [state, text] : {std::pair{Qt::WindowMaximized, "2"}, std::pair{Qt::WindowMinimized, "1"}}) {
        SCOPED_TRACE(text);
        QWidget w;
        w.setGeometry(10, 10, 50, 50);
        w.setWindowState(state);
        // Only WindowState is rewritten here: the four numbers checked below are still those of
        // the file written above, not this window's 10, 10, 50, 50.
        SaveWindowPlacement(w);
        EXPECT_EQ(Value("WindowState"), text);
        EXPECT_EQ(Value("Left"), "1500");
        EXPECT_EQ(Value("Top"), "3000");
        EXPECT_EQ(Value("Width"), "6000");
        EXPECT_EQ(Value("Height"), "4500");

        QWidget next;
        next.setGeometry(10, 10, 50, 50);
        LoadWindowPlacement(next);
        EXPECT_EQ(next.windowState(), state);
    }
}

TEST_F(Placement, BadValuesKeepTheWindowsOwn) {
    struct Case {
        std::string ini;
        Qt::WindowStates state;
        QRect frame;
    };
    // In the first two cases 3000 / 15 gives a width of 200, while abc, 12x and the empty Height
    // leave the window's own 10 and 50. A state of 1.6 counts as 2 (maximized) and 0.5 as 0, where
    // Left=0 is applied; 7 is no known state, and then Left=0 is ignored too.
    const std::vector<Case> cases = {
        {"Left=abc\r\nTop=300\r\nWidth=3000\r\nHeight=1500\r\n", Qt::WindowNoState, QRect(10, 20, 200, 100)},
        {"Left=12x\r\nTop= 300 \r\nWidth=3.0E3\r\nHeight=\r\n", Qt::WindowNoState, QRect(10, 20, 200, 50)},
        {"WindowState=1.6\r\nLeft=0\r\n", Qt::WindowMaximized, QRect(10, 20, 50, 50)},
        {"WindowState=0.5\r\nLeft=0\r\n", Qt::WindowNoState, QRect(0, 20, 50, 50)},
        {"WindowState=7\r\nLeft=0\r\n", Qt::WindowNoState, QRect(10, 20, 50, 50)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ini);
        WriteIni("[MainWindow]\r\n" + c.ini);
        QWidget w;
        w.setGeometry(10, 20, 50, 50);
        LoadWindowPlacement(w);
        EXPECT_EQ(w.windowState(), c.state);
        if (c.state == Qt::WindowNoState) {
            EXPECT_EQ(w.frameGeometry(), c.frame);
        }
    }
}

}  // namespace
