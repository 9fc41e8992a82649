#pragma once
// The main window driven as the program runs it, on the offscreen platform,
// against simulated units on loopback: the fixture of its tests, with two
// units (111 on 127.0.0.1, 112 on 127.0.0.2), a program folder of their own,
// a paced clock and scripted message boxes.
#include "trelwin/console/Trelwin_Main.h"

#include "platform/net/net.h"
#include "platform/system/clock.h"
#include "platform/system/files.h"
#include "platform/ui/ui.h"
#include "sim/unit/faults.h"
#include "sim/unit/simulator.h"
#include "trelwin/console/ctlConsole.h"
#include "trelwin/console/frmAbout.h"
#include "trelwin/console/function_file.h"
#include "trelwin/console/launchers.h"
#include "trelwin/console/macro_lines.h"
#include "trelwin/console/macro_runner.h"
#include "trelwin/console/process_cmd.h"
#include "trelwin/console/startup_state.h"
#include "trelwin/console/unit_connection.h"
#include "trelwin/link/console_flags.h"
#include "trelwin/link/discovery.h"
#include "trelwin/link/fast_log.h"
#include "trelwin/link/link_settings.h"
#include "trelwin/link/packets.h"
#include "trelwin/link/readiness.h"
#include "trelwin/link/replies.h"
#include "trelwin/link/scan_mirror.h"
#include "trelwin/link/setup_test_support.h"
#include "trelwin/link/slots.h"
#include "trelwin/link/wait.h"
#include "platform/runtime/strings.h"
#include "trelwin/link/cal_readouts.h"
#include "trelwin/console/end_signals.h"
#include "testing/active_window.h"
#include "trelwin/setup/Configure.h"
#include "testing/free_udp_port.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextBlock>
#include <QPushButton>
#include <QTimer>
#include <QToolBar>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace trelwin::mainwindowtest {

// Entries 1 and 2 hold 64, which agrees with the channel ranges 101-164 and 201-264 in
// DefaultInits.
inline constexpr std::array<int, 9> kTwo64 = {0, 64, 64, 0, 0, 0, 0, 0, 0};
// SetUp writes this out as cmddest.txt. It has a line for each command word that DefaultInits and
// the General.txt functions use.
inline constexpr const char* kRoutes = "LA4 1\r\nSD1 1\r\nSD2 1\r\nSD3 1\r\nSD4 1\r\nSD5 1\r\nOP5 1\r\nAD0 1\r\nAD2 1\r\n";

using testsupport::FreeUdpPort;

// Puts the unit address c after each command word. Spacing is part of the text: ranges ends in two
// spaces, so for c = "111" the first SD3 line reads "SD3 111 1  101-164  201-264   ;" with three
// spaces before the semicolon.
inline std::vector<std::string> DefaultInits(const std::string& c) {
    const std::string ranges = "101-164  201-264  ";
    return {"SD1 " + c + " 1 16 1 ;",
            "SD1 " + c + " 1 32 1 ;",
            "SD1 " + c + " 1 64 1 ;",
            "OP5 " + c + " 5;",
            "LA4 " + c + " ;",
            "SD1 " + c + " (  1 64 1 ) (  2 64 1 ) ;",
            "SD2 " + c + " 1   (  64  0 )  (  600  500 )  FREE  PAM  3 ;",
            "SD3 " + c + " 1  " + ranges + " ;",
            "SD2 " + c + " 2   (  1  0 )  (  0  0 )  FREE  PAM  2 ;",
            "SD3 " + c + " 2  " + ranges + " ;",
            "SD2 " + c + " 3   (  1  0 )  (  0  500 )  ATRIG  PAM  2 ;",
            "SD3 " + c + " 3  " + ranges + " ;",
            "SD5 " + c + " -1 5000  ;"};
}

class MainWindowTest : public setuptest::ProgramFolderTest {
protected:
    void SetUp() override {
        ProgramFolderTest::SetUp();
        // Must come before the settings below: ResetAll puts Link, Readiness, DiscoveryConfig and
        // FastLogConfig back to their defaults and would wipe them.
        ResetAll();
        sys::setClock(&paced_);
        Link.ReplyTimeoutMs = 5000;
        Readiness.ReadyTimeoutMs = 5000;
        replyPort_ = FreeUdpPort();
        // A loopback address in place of a broadcast one keeps the discovery query on this
        // machine.
        DiscoveryConfig.BroadcastAddress = "127.0.0.1";
        DiscoveryConfig.ReplyPort = replyPort_;
        DiscoveryConfig.TraceFile = Path("QueryDebug.txt");
        // A program that exits at once with success, so starting playback has no effect.
        FastLogConfig.PlaybackProgram = "/bin/true";
        std::filesystem::create_directories(Path("data"));
        Write("UserInfo.txt", "BASEPATH " + Path("data") + "/\r\nBASEFILE TEST\r\nEND\r\n");
        Write("cmddest.txt", kRoutes);
        Write("General.txt",
              "FUNCTION CheckUnits\r\nLOG ON SESSION\r\nPRINT Checking units\r\nLA4 111\r\nLA4 112\r\nOP5 111 5\r\n"
              "LOG OFF\r\nENDFUNCTION\r\nFUNCTION Second\r\nPRINT two\r\nENDFUNCTION\r\n");
        ui::SetBackend(&boxes_);
    }
    void TearDown() override {
        // The window goes first, while the scripted boxes, the units and the paced clock it ran
        // with still exist.
        window_.reset();
        ui::SetBackend(nullptr);
        if (helperSock_ != net::INVALID_SOCKET) net::closesocket(helperSock_);
        simA_.reset();
        simB_.reset();
        ResetAll();
        // paced_ is a member of this fixture, so the clock pointer has to leave it before the
        // fixture is destroyed.
        sys::setClock(&clock_);
        ProgramFolderTest::TearDown();
    }
    // Runs before and after each test, since these objects are global and would carry one test's
    // state into the next.
    static void ResetAll() {
        // Sockets are closed before Slots.reset(), while their handles are still there to read.
        // The loop covers slots 1 to kSlotCount - 1.
        for (int s = 1; s < kSlotCount; ++s)
            if (Slots.UnitTcpSocket[static_cast<std::size_t>(s)] != net::INVALID_SOCKET)
                net::closesocket(Slots.UnitTcpSocket[static_cast<std::size_t>(s)]);
        Slots.reset();
        Replies.reset();
        Packets.reset();
        Readiness.reset();
        ScanMirror.reset();
        Discovery.reset();
        DiscoveryConfig = DiscoverySettings();
        UnitConnection.reset();
        Startup.reset();
        Runner.reset();
        Macros.reset();
        ConsoleFlags.reset();
        Link.reset();
        FastLog.reset();
        FastLogConfig = FastLogSettings();
    }

    // Unit A (111) on 127.0.0.1 answers the query itself; unit B (112) on
    // 127.0.0.2, on the same command port, answers from its own address.
    void StartUnits(int modelA = 6000, int modelB = 6000, bool bInUse = false) {
        sim::UnitSimulator::Options a;
        a.replyPort = replyPort_;
        simA_ = std::make_unique<sim::UnitSimulator>(a);
        sim::UnitConfig ua;
        ua.address = 111;
        ua.model = modelA;
        ua.scanners = kTwo64;
        simA_->addUnit(ua);
        // A failed ASSERT returns from StartUnits only; the calling test's body goes on unless it
        // checks for a fatal failure.
        ASSERT_TRUE(simA_->start()) << simA_->error();
        sim::UnitSimulator::Options b;
        b.bindAddress = "127.0.0.2";
        // Unit B stays silent on discovery; the responder set on unit A below sends its answer.
        b.discovery = false;
        simB_ = std::make_unique<sim::UnitSimulator>(b);
        sim::UnitConfig ub;
        ub.address = 112;
        ub.serial = 456;
        ub.mac = "02:00:00:00:00:02";
        ub.model = modelB;
        ub.scanners = kTwo64;
        // Link holds a single UnitPort for both units, so B listens on A's port number. A is
        // started first so that its port can be read here; the differing loopback addresses let
        // both use the same number.
        ub.tcpPort = simA_->tcpPort(0);
        simB_->addUnit(ub);
        ASSERT_TRUE(simB_->start()) << simB_->error();
        Link.UnitPort = simA_->tcpPort(0);
        DiscoveryConfig.QueryPort = simA_->discoveryPort();

        helperSock_ = net::udpSocket();
        ASSERT_EQ(net::bind(helperSock_, net::inetAddr("127.0.0.2"), 0), 0);
        sim::DiscoveryFields f;
        f.ip = "127.0.0.2";
        f.mac = ub.mac;
        f.serial = ub.serial;
        f.family = "Ostrel";
        f.firmware = "3.05";
        f.inUse = bInUse;
        f.model = modelB;
        f.subnet = "255.0.0.0";
        const std::string reply = sim::MakeDiscoveryReply(f);
        const net::Socket sock = helperSock_;
        const uint16_t port = replyPort_;
        // The captures are copies, because the responder outlives this call's locals. One query
        // thus brings two answers to replyPort_: B's, sent here, and A's own, which the empty
        // return value leaves in place.
        simA_->setDiscoveryResponder([sock, port, reply](const std::string&) -> std::optional<std::vector<std::string>> {
            net::sendTo(sock, reply.data(), reply.size(), net::inetAddr("127.0.0.1"), port);
            return std::nullopt;
        });
    }

    void Open() {
        window_ = std::make_unique<Trelwin_Main>();
        window_->SetCommandLine("");
        window_->show();
        // The bound only ends a start-up that hangs; a busy machine is slow.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Three ways out: start-up finishes, the window ends, or the deadline passes. In the last
        // two the ASSERT below fails if start-up is still pending.
        while (Startup.StartupPending && !window_->Ended() && std::chrono::steady_clock::now() < until) {
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_FALSE(Startup.StartupPending) << "start-up did not finish";
    }

    // Finds a child widget by its Qt object name and type. A miss is recorded as a failure but
    // does not stop the test, and the null pointer still goes back to the caller.
    template <typename T>
    T* Child(const char* name) const {
        T* w = window_->findChild<T*>(name);
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    std::string ConsoleText() const { return window_->txtConsole()->Text(); }
    std::string IpBox() const { return window_->IpAddressText(); }

    void ClickFunction(int row) {
        auto* list = Child<QListWidget>("lstMacroList");
        list->setCurrentRow(row);
        // setCurrentRow alone does not emit itemClicked, so the signal is raised by hand to reach
        // the click handler. Rows count from 0 and the row must exist, as item() gives null
        // otherwise.
        emit list->itemClicked(list->item(row));
    }
    // Polls f against real time, not the paced clock, and runs Qt events between tries. f may be
    // called many times, so it should only look at state.
    template <typename F>
    static bool WaitFor(F f, int ms = 30000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            if (f()) return true;
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // One last look after the deadline catches a condition met during the final sleep; with ms
        // = 0 this is the only call of f.
        return f();
    }

    sys::PacedClock paced_;
    uint16_t replyPort_ = 0;
    std::unique_ptr<sim::UnitSimulator> simA_;
    std::unique_ptr<sim::UnitSimulator> simB_;
    net::Socket helperSock_ = net::INVALID_SOCKET;
    ui::ScriptedBackend boxes_;
    std::unique_ptr<Trelwin_Main> window_;
};

}  // namespace trelwin::mainwindowtest
