// The main window driven as the program runs it, on the offscreen platform,
// against simulated units on loopback: start-up, a function run from the
// list, the console and the logs, and the unload.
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
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>

#include <unistd.h>

namespace trelwin {
namespace {

constexpr std::array<int, 9> kTwo64 = {0, 64, 64, 0, 0, 0, 0, 0, 0};
const char* const kRoutes = "LA4 1\r\nSD1 1\r\nSD2 1\r\nSD3 1\r\nSD4 1\r\nSD5 1\r\nOP5 1\r\nAD0 1\r\nAD2 1\r\n";

using testsupport::FreeUdpPort;

std::vector<std::string> DefaultInits(const std::string& c) {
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
        ResetAll();
        sys::setClock(&paced_);
        Link.ReplyTimeoutMs = 5000;
        Readiness.ReadyTimeoutMs = 5000;
        replyPort_ = FreeUdpPort();
        DiscoveryConfig.BroadcastAddress = "127.0.0.1";
        DiscoveryConfig.ReplyPort = replyPort_;
        DiscoveryConfig.TraceFile = Path("QueryDebug.txt");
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
        window_.reset();
        ui::SetBackend(nullptr);
        if (helperSock_ != net::INVALID_SOCKET) net::closesocket(helperSock_);
        simA_.reset();
        simB_.reset();
        ResetAll();
        sys::setClock(&clock_);
        ProgramFolderTest::TearDown();
    }
    static void ResetAll() {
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
        ASSERT_TRUE(simA_->start()) << simA_->error();
        sim::UnitSimulator::Options b;
        b.bindAddress = "127.0.0.2";
        b.discovery = false;
        simB_ = std::make_unique<sim::UnitSimulator>(b);
        sim::UnitConfig ub;
        ub.address = 112;
        ub.serial = 456;
        ub.mac = "02:00:00:00:00:02";
        ub.model = modelB;
        ub.scanners = kTwo64;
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
        while (Startup.StartupPending && !window_->Ended() && std::chrono::steady_clock::now() < until) {
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_FALSE(Startup.StartupPending) << "start-up did not finish";
    }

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
        emit list->itemClicked(list->item(row));
    }
    template <typename F>
    static bool WaitFor(F f, int ms = 30000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            if (f()) return true;
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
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

TEST_F(MainWindowTest, TwoUnitsStartRunAFunctionAndUnload) {
    StartUnits();
    Write("OstrelSetup.txt", "DEVICE OSTREL 111 127.0.0.1\r\nDEVICE OSTREL 112 127.0.0.2\r\nEND\r\n");
    Open();

    EXPECT_EQ(simA_->discoveryQueries(), 1u);
    EXPECT_EQ(Discovery.QueryResponseCount, 2);
    EXPECT_EQ(IpBox(), "127.0.0.1 CONNECTED \r\n127.0.0.2 CONNECTED \r\n");
    // Readiness, scanner discovery and the default scan set-up, in order.
    for (auto* s : {simA_.get(), simB_.get()}) {
        const std::string c = s == simA_.get() ? " 111" : " 112";
        std::vector<std::string> want{"LA4 " + c + " ;"};
        for (const auto& t : DefaultInits(c)) want.push_back(t);
        // The scanner search pass after the device loop asks once more.
        for (const char* t : {" 1 16 1 ;", " 1 32 1 ;", " 1 64 1 ;"}) want.push_back("SD1 " + c + t);
        want.push_back("OP5 " + c + " 5;");
        EXPECT_EQ(s->commandLog(0), want) << c;
    }
    EXPECT_TRUE(Slots.BX_is_connected[1]);
    EXPECT_TRUE(Slots.BX_is_connected[2]);
    // The last unit connected is not the default unit that the console's commands reach.
    EXPECT_EQ(Discovery.QueryIP[static_cast<std::size_t>(UnitConnection.QueryConnectIndex)], "127.0.0.2");
    ASSERT_GT(DefaultUnitQueryIndex(), 0);
    EXPECT_EQ(Discovery.QueryIP[static_cast<std::size_t>(DefaultUnitQueryIndex())], "127.0.0.1");
    EXPECT_TRUE(window_->SplashShown());
    auto* list = Child<QListWidget>("lstMacroList");
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->item(0)->text().trimmed(), "CheckUnits");
    auto* sections = Child<QListWidget>("lstSectionList");
    ASSERT_EQ(sections->count(), 3);
    EXPECT_EQ(sections->item(2)->text(), "Diagnostics");
    EXPECT_TRUE(list->isEnabled());
    EXPECT_TRUE(FastLog.FastLogOpen);
    EXPECT_TRUE(std::filesystem::exists(Path("data/TESTx0")));
    EXPECT_EQ(window_->windowTitle(), "Trelwin - Version 3.11");

    simA_->clearLog();
    simB_->clearLog();
    ClickFunction(0);
    EXPECT_FALSE(window_->SplashShown());
    EXPECT_EQ(simA_->commandLog(0), (std::vector<std::string>{"LA4 111;", "OP5 111 5;"}));
    EXPECT_EQ(simB_->commandLog(0), std::vector<std::string>{"LA4 112;"});
    const std::string text = ConsoleText();
    // The OP5 readout starts the console afresh with its table.
    for (const char* piece : {" OP5 output -- rows and cols =  128    1\r\n",
                              "\r\n 101\r\n 102\r\n", "\r\n 264\r\n", " Function Complete -- READY ! "})
        EXPECT_NE(text.find(piece), std::string::npos) << piece << "\n" << text;
    const std::string log = Read("data/SESSION.LOG");
    for (const char* piece : {"Checking units", "LA4 111", "LA4 112"})
        EXPECT_NE(log.find(piece), std::string::npos) << piece << "\n" << log;
    EXPECT_TRUE(list->isEnabled());

    // One fast-log record: the unload hands the file over and closes it.
    WriteFastLogRecord(1, 0);
    window_->close();
    EXPECT_TRUE(WaitFor([&] { return simA_->connectionCount(0) == 0 && simB_->connectionCount(0) == 0; }));
    for (int s = 1; s < kSlotCount; ++s) EXPECT_FALSE(Slots.BX_is_connected[static_cast<std::size_t>(s)]) << s;
    EXPECT_EQ(std::filesystem::file_size(Path("data/TESTx0")), kFastLogRecordSize);
    EXPECT_FALSE(FastLog.FastLogOpen);
    bool placement = false;
    for (const auto& e : std::filesystem::directory_iterator(folder_))
        if (e.path().extension() == ".ini") placement = Read(e.path().filename().string()).find("[MainWindow]") != std::string::npos;
    EXPECT_TRUE(placement);
    EXPECT_TRUE(boxes_.shown().empty());
}

// Unit 111 closes its connection half-way through its OP5 reply, or through
// the reply to its second LA4, with the default time-outs (wait as long as a
// unit takes): its start-up ends, and unit 112 is still brought up in full.
class UnitClosingAtStartup : public MainWindowTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(UnitClosingAtStartup, TheOtherUnitIsFullySetUp) {
    StartUnits();
    Link.ReplyTimeoutMs = 0;
    Readiness.ReadyTimeoutMs = 0;
    const std::string faulted = GetParam();
    // The command before the faulted one scripts the fault for it.
    const std::string before = faulted == "OP5" ? "SD1  111 1 64 1 ;" : "OP5  111 5;";
    const std::string reply = faulted == "OP5" ? "OP5  111 5;" : "LA4  111 ;";
    sim::UnitSimulator* a = simA_.get();
    a->setResponder(0, [a, before, reply](const std::string& cmd) -> std::optional<sim::Bytes> {
        if (cmd != before) return std::nullopt;
        sim::UnitState state = a->state(0);
        const auto bytes = sim::UnitSimulator::BuiltInReply(a->config(0), state, reply, true);
        if (bytes) a->scriptReply(0, sim::faults::CloseMidPacket(*bytes, bytes->size() / 2));
        return std::nullopt;
    });
    Write("OstrelSetup.txt", "DEVICE OSTREL 111 127.0.0.1\r\nDEVICE OSTREL 112 127.0.0.2\r\nEND\r\n");
    const auto start = std::chrono::steady_clock::now();
    Open();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));

    std::vector<std::string> want{"LA4  112 ;"};
    for (const auto& t : DefaultInits(" 112")) want.push_back(t);
    for (const char* t : {" 1 16 1 ;", " 1 32 1 ;", " 1 64 1 ;"}) want.push_back(std::string("SD1  112") + t);
    want.push_back("OP5  112 5;");
    EXPECT_EQ(simB_->commandLog(0), want);
    EXPECT_TRUE(Slots.BX_is_connected[2]);
    EXPECT_FALSE(Slots.BX_is_connected[1]);
    // Unit 111's log ends with the command it closed on.
    const auto logA = simA_->commandLog(0);
    ASSERT_FALSE(logA.empty());
    EXPECT_EQ(logA.back(), reply);
    const std::string text = ConsoleText();
    EXPECT_EQ(text.find("No reply"), std::string::npos) << text;
    EXPECT_TRUE(Child<QListWidget>("lstMacroList")->isEnabled());
}

INSTANTIATE_TEST_SUITE_P(Faults, UnitClosingAtStartup, ::testing::Values("OP5", "LA4"));

TEST_F(MainWindowTest, LaterActivationsRefillTheSectionsAndConnectNothing) {
    StartUnits();
    Write("OstrelSetup.txt", "DEVICE OSTREL 111 127.0.0.1\r\nEND\r\n");
    Open();
    const auto commands = simA_->commandLog(0).size();
    auto* sections = Child<QListWidget>("lstSectionList");
    sections->addItem("extra");
    window_->EnableUI(false);
    // Every activation, not only the first, does the registered steps.
    auto steps = std::make_shared<int>(0);
    AddActivationStep([steps] { ++*steps; });
    window_->Form_Activate();
    EXPECT_EQ(*steps, 1);
    ASSERT_EQ(sections->count(), 3);
    EXPECT_TRUE(Child<QListWidget>("lstMacroList")->isEnabled());
    EXPECT_EQ(simA_->discoveryQueries(), 1u);
    EXPECT_EQ(simA_->connectionCount(0), 1);
    EXPECT_EQ(simA_->commandLog(0).size(), commands);
}

// What an activation resets (the raw-span master counts among them) is reset
// on a return from another window of the program, whether that window was
// activated itself or only stood in for the hidden main window; a return from
// another program resets nothing.
TEST_F(MainWindowTest, OnlyAReturnFromAnotherWindowOfTheProgramActivatesAgain) {
    StartUnits();
    Write("OstrelSetup.txt", "DEVICE OSTREL 111 127.0.0.1\r\nEND\r\n");
    Open();
    // The platform's own activations of a shown or hidden window come in
    // later; they are let in before the operator comes back.
    const auto settle = [] {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    };
    testing_support::SetActiveWindow(window_.get());
    settle();
    auto steps = std::make_shared<int>(0);
    AddActivationStep([steps] { ++*steps; });
    QWidget tool;
    struct Case {
        const char* way;
        std::function<void()> leave;
        int activations;
    };
    const std::vector<Case> cases = {
        {"another program", [] { testing_support::SetActiveWindow(nullptr); }, 0},
        {"a window of the program",
         [&] {
             tool.show();
             settle();
             testing_support::SetActiveWindow(&tool);
             tool.hide();
         },
         1},
        {"another program after a window of the program", [] { testing_support::SetActiveWindow(nullptr); }, 0},
        {"the main window hidden for a window of the program and shown again",
         [&] {
             HideMainWindow();
             settle();
             ShowMainWindow();
         },
         1},
        {"another program after the main window came back", [] { testing_support::SetActiveWindow(nullptr); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.way);
        *steps = 0;
        c.leave();
        settle();
        testing_support::SetActiveWindow(window_.get());
        if (c.activations > 0) {
            EXPECT_TRUE(WaitFor([&] { return *steps >= c.activations; }, 30000));
        }
        settle();
        EXPECT_EQ(*steps, c.activations);
        EXPECT_TRUE(window_->isActiveWindow());
    }
}

TEST_F(MainWindowTest, ClosingDuringTheDevicePickEndsCleanly) {
    StartUnits();
    Write("OstrelSetup.txt", "DEVICE OSTREL 111 127.0.0.9\r\nEND\r\n");
    window_ = std::make_unique<Trelwin_Main>();
    window_->SetCommandLine("");
    QTimer closer;
    closer.setInterval(1);
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (!Runner.DeviceSelectMode) return;
        closer.stop();
        window_->close();
    });
    closer.start();
    window_->show();
    EXPECT_TRUE(WaitFor([&] { return window_->Ended(); }));
    EXPECT_EQ(simA_->connectionCount(0), 0);
}

TEST_F(MainWindowTest, UdpDeviceMakesNoTraffic) {
    StartUnits();
    Write("OstrelSetup.txt", "DEVICE UDP-DEVICE 111 127.0.0.1\r\nEND\r\n");
    Open();
    EXPECT_EQ(simA_->discoveryQueries(), 0u);
    EXPECT_EQ(IpBox(), "UDP Broadcast Device\r\n");
    EXPECT_TRUE(simA_->commandLog(0).empty());
    EXPECT_EQ(simA_->connectionCount(0), 0);
    EXPECT_FALSE(std::filesystem::exists(Path("QueryDebug.txt")));
}

TEST_F(MainWindowTest, GpibOnlyMakesNoSocketTraffic) {
    StartUnits();
    Write("OstrelSetup.txt", "IPADDRESS 488ONLY\r\nIPADDRESS 488ONLY\r\nEND\r\n");
    // No route for the readiness probe over GPIB in this bench: nothing goes out.
    Write("cmddest.txt", "");
    Open();
    EXPECT_EQ(simA_->discoveryQueries(), 0u);
    EXPECT_EQ(IpBox(), " USING IEEE-488 ONLY \r\n USING IEEE-488 ONLY \r\n");
    EXPECT_TRUE(simA_->commandLog(0).empty());
    EXPECT_EQ(simA_->connectionCount(0), 0);
    EXPECT_FALSE(std::filesystem::exists(Path("QueryDebug.txt")));
}

TEST_F(MainWindowTest, NoQueryFirstDeviceSkipsDiscoveryAndAsksForTheTrace) {
    StartUnits();
    Write("OstrelSetup.txt", "DEVICE OSTREL 111 127.0.0.1 NOQUERY\r\nEND\r\n");
    boxes_.answer(ui::Answer::OK);
    Open();
    EXPECT_EQ(simA_->discoveryQueries(), 0u);
    ASSERT_EQ(boxes_.shown().size(), 1u);
    EXPECT_NE(boxes_.shown()[0].prompt.find(" File QUERYDEBUG.TXT is missing from "), std::string::npos);
    EXPECT_EQ(IpBox(), "127.0.0.1 CONNECTED \r\n");
    EXPECT_EQ(UnitConnection.QueryConnectIndex, 1);
    const auto log = simA_->commandLog(0);
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0], "LA4  111 ;");
    EXPECT_EQ(log[1], "SD1  111 1 16 1 ;");
    const std::string trace = Read("QueryDebug.txt");
    EXPECT_NE(trace.find(" In ConnectJXT routine "), std::string::npos);
    EXPECT_NE(trace.find(" BX_is_connected = True "), std::string::npos);
}

TEST_F(MainWindowTest, CancelOnTheTraceBoxEndsCleanly) {
    StartUnits();
    Write("OstrelSetup.txt", "DEVICE OSTREL 111 127.0.0.1 NOQUERY\r\nEND\r\n");
    boxes_.answer(ui::Answer::Cancel);
    window_ = std::make_unique<Trelwin_Main>();
    window_->SetCommandLine("");
    window_->show();
    EXPECT_TRUE(WaitFor([&] { return window_->Ended(); }));
    EXPECT_EQ(simA_->connectionCount(0), 0);
    bool placement = false;
    for (const auto& e : std::filesystem::directory_iterator(folder_))
        if (e.path().extension() == ".ini") placement = true;
    EXPECT_TRUE(placement);
}

TEST_F(MainWindowTest, UnfoundDeviceWithTwoFreeUnitsIsPickedFromTheList) {
    StartUnits();
    Write("OstrelSetup.txt", "DEVICE OSTREL 111 127.0.0.9\r\nEND\r\n");
    window_ = std::make_unique<Trelwin_Main>();
    window_->SetCommandLine("");
    auto* list = Child<QListWidget>("lstMacroList");
    auto* cont = Child<QPushButton>("cmdContinue");
    QTimer picker;
    picker.setInterval(1);
    QObject::connect(&picker, &QTimer::timeout, [&] {
        // The operator can pick once the list is offered (unlocked).
        if (list->count() < 2 || !Runner.DeviceSelectMode || !list->isEnabled()) return;
        picker.stop();
        const int row = list->item(0)->text() == "127.0.0.1" ? 0 : 1;
        list->setCurrentRow(row);
        emit list->itemClicked(list->item(row));
        EXPECT_EQ(cont->text(), "CONNECT");
        EXPECT_TRUE(cont->isEnabled());
        cont->click();
    });
    picker.start();
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { RequestEnd(); });
    guard.start(60000);  // ends a pick that never comes, not a slow one
    window_->show();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (Startup.StartupPending && std::chrono::steady_clock::now() < until) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_FALSE(Startup.StartupPending);
    EXPECT_EQ(SystemSetup.DeviceIPAddress[1], "127.0.0.1");
    EXPECT_EQ(IpBox(), "127.0.0.1 CONNECTED \r\n");
    EXPECT_EQ(cont->text(), "CONTINUE");
    EXPECT_EQ(Child<QListWidget>("lstMacroList")->count(), 2);  // the function list again
}

TEST_F(MainWindowTest, UnitInUseIsNotTakenSilently) {
    StartUnits(6000, 6000, true);
    Write("OstrelSetup.txt", "DEVICE OSTREL 111 127.0.0.1\r\nDEVICE OSTREL 112 127.0.0.2\r\nEND\r\n");
    boxes_.answer(ui::Answer::Cancel);
    Open();
    ASSERT_EQ(boxes_.shown().size(), 1u);
    EXPECT_NE(boxes_.shown()[0].prompt.find("in use by another client"), std::string::npos);
    // Not free, so not found: the start-up notes it and still tries, and the
    // operator declines the take-over.
    EXPECT_EQ(IpBox(), "127.0.0.1 CONNECTED \r\n127.0.0.2 ** NOT AVAILABLE ** \r\n127.0.0.2 CONNECT FAILED \r\n");
    EXPECT_EQ(simB_->connectionCount(0), 0);
}

TEST_F(MainWindowTest, ReconnectClosesTheOldConnectionAndDisconnectClosesAll) {
    StartUnits();
    Write("OstrelSetup.txt", "DEVICE OSTREL 111 127.0.0.1\r\nDEVICE OSTREL 112 127.0.0.2\r\nEND\r\n");
    Write("General.txt", "FUNCTION Again\r\nRECONNECT\r\nENDFUNCTION\r\nFUNCTION Off\r\nDISCONNECT\r\nENDFUNCTION\r\n");
    Open();
    simA_->clearLog();
    ClickFunction(0);
    EXPECT_TRUE(WaitFor([&] { return simA_->connectionCount(0) == 1; }));
    EXPECT_EQ(simA_->commandLog(0), std::vector<std::string>{"LA4  111 ;"});
    EXPECT_EQ(IpBox(), "127.0.0.1 CONNECTED \r\n");
    ClickFunction(1);
    EXPECT_TRUE(WaitFor([&] { return simA_->connectionCount(0) == 0 && simB_->connectionCount(0) == 0; }));
    EXPECT_EQ(IpBox(), " DISCONNECT -- ALL DEVICES ");
    EXPECT_EQ(Packets.ResponseText, "            Disconnect Complete - A");
}

// ---- layout, toolbar, about box ----

class MainWindowLayoutTest : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        window_ = std::make_unique<Trelwin_Main>();
    }
};

TEST_F(MainWindowLayoutTest, ControlsCarryTheirNames) {
    for (const char* name : {"txtIpAddress", "txtStatus"}) EXPECT_NE(window_->findChild<QPlainTextEdit*>(name), nullptr);
    for (const char* name : {"cmdClearConsole", "cmdContinue"}) EXPECT_NE(window_->findChild<QPushButton*>(name), nullptr);
    for (const char* name : {"lstMacroList", "lstSectionList"}) EXPECT_NE(window_->findChild<QListWidget*>(name), nullptr);
    for (const char* name : {"lblFunctions", "lblCommandGroup", "imgSplash"}) EXPECT_NE(window_->findChild<QLabel*>(name), nullptr);
    EXPECT_NE(window_->findChild<ctlConsole*>("txtConsole"), nullptr);
    EXPECT_EQ(Child<QPlainTextEdit>("txtIpAddress")->toPlainText(), "Nothing Connected - Yet\n");
}

TEST_F(MainWindowLayoutTest, ResizeFollowsTheWindowAboveTheSmallestSize) {
    window_->LayoutControls(11999, 9500, false);
    EXPECT_EQ(window_->ControlRect("cmdClearConsole"), QRect(10560, 720, 1695, 615));
    window_->LayoutControls(16000, 11000, true);
    EXPECT_EQ(window_->ControlRect("cmdClearConsole"), QRect(10560, 720, 1695, 615));
    window_->LayoutControls(16000, 11000, false);
    EXPECT_EQ(window_->ControlRect("cmdClearConsole").left(), 14185);
    EXPECT_EQ(window_->ControlRect("fraSplash(0)").size(), QSize(13480, 9320));
    EXPECT_EQ(window_->ControlRect("fraSplash(1)").size(), QSize(13480, 9320));
    EXPECT_EQ(window_->ControlRect("txtStatus"), QRect(120, 8345, 13240, 855));
    EXPECT_EQ(window_->ControlRect("txtConsole"), QRect(120, 120, 13240, 8105));
    EXPECT_EQ(window_->ControlRect("cmdContinue").top(), 9905);
    EXPECT_EQ(window_->ControlRect("lstSectionList").top(), 8525);
    EXPECT_EQ(window_->ControlRect("lblCommandGroup").top(), 8150);
    EXPECT_EQ(window_->ControlRect("lstMacroList").top(), 2055);
    EXPECT_EQ(window_->ControlRect("lstMacroList").height(), 5975);
}

TEST_F(MainWindowLayoutTest, EnableUiNeverEnablesStop) {
    auto* bar = window_->findChild<QToolBar*>("tbrMain");
    ASSERT_NE(bar, nullptr);
    Startup.StartupPending = false;  // as after the start-up: before it, nothing is offered
    window_->EnableUI(true);
    for (QAction* a : bar->actions()) {
        if (a->isSeparator()) continue;
        EXPECT_EQ(a->isEnabled(), a->objectName() != "Stop") << a->objectName().toStdString();
    }
    EXPECT_TRUE(Child<QPushButton>("cmdClearConsole")->isEnabled());
    window_->EnableUI(false);
    EXPECT_FALSE(Child<QListWidget>("lstMacroList")->isEnabled());
    EXPECT_FALSE(Child<QListWidget>("lstSectionList")->isEnabled());
    EXPECT_FALSE(Child<QPushButton>("cmdClearConsole")->isEnabled());
}

TEST_F(MainWindowLayoutTest, ANamelessFunctionIsAGapThatCannotBeChosen) {
    // As the configuration dialog writes its separators between groups.
    Write("groups.mac", "Function    Alpha\r\nPRINT a\r\nEndFunction \r\n\r\nFunction    \r\nEndFunction \r\n\r\n"
                        "Function    Beta\r\nPRINT b\r\nEndFunction \r\n");
    boxes_.openFile(Path("groups.mac")).answer(ui::Answer::OK);
    window_->tbrMain_ButtonClick("Open");
    auto* list = Child<QListWidget>("lstMacroList");
    ASSERT_EQ(list->count(), 3);
    for (int row : {0, 2}) {
        EXPECT_TRUE(list->item(row)->flags() & Qt::ItemIsEnabled) << row;
        EXPECT_TRUE(list->item(row)->flags() & Qt::ItemIsSelectable) << row;
    }
    EXPECT_EQ(list->item(1)->flags(), Qt::NoItemFlags);
    EXPECT_LT(list->item(1)->sizeHint().height(), list->fontMetrics().height());
    EXPECT_EQ(list->item(2)->text().trimmed(), "Beta");
}

TEST_F(MainWindowLayoutTest, OpenCancelDoesNothingAndALoadSaysHowItWent) {
    boxes_.openFile(std::nullopt);
    window_->tbrMain_ButtonClick("Open");
    EXPECT_TRUE(boxes_.shown().size() == 1 && boxes_.shown()[0].kind == ui::DialogKind::OpenFile);
    EXPECT_EQ(boxes_.pending(), 0u);

    Write("mine.mac", "FUNCTION Alpha\r\nPRINT a\r\nENDFUNCTION\r\n");
    boxes_.clear();
    boxes_.openFile(Path("mine.mac")).answer(ui::Answer::OK);
    window_->tbrMain_ButtonClick("Open");
    ASSERT_EQ(boxes_.shown().size(), 2u);
    EXPECT_EQ(boxes_.shown()[1].prompt, "Loaded mine.mac successfully.");
    EXPECT_EQ(Child<QListWidget>("lstMacroList")->item(0)->text().trimmed(), "Alpha");

    // A file that cannot be read is a failure, not a success.
    Write("bad.mac", "");
    std::filesystem::permissions(Path("bad.mac"), std::filesystem::perms::none);
    boxes_.clear();
    boxes_.openFile(Path("bad.mac")).answer(ui::Answer::OK);
    window_->tbrMain_ButtonClick("Open");
    ASSERT_EQ(boxes_.shown().size(), 2u);
    if (::geteuid() != 0) {
        EXPECT_EQ(boxes_.shown()[1].prompt.rfind("Error: ", 0), 0u) << boxes_.shown()[1].prompt;
    }
}

TEST_F(MainWindowLayoutTest, LogMissingAndDeleteAsksFirst) {
    InitDefaults();
    boxes_.answer(ui::Answer::OK);
    window_->tbrMain_ButtonClick("Log");
    ASSERT_EQ(boxes_.shown().size(), 1u);
    EXPECT_EQ(boxes_.shown()[0].prompt, "The log file does not exist.");

    TextLogs.SessionLog->WriteTextLine("kept");
    TextLogs.DataLog->WriteTextLine("1,2");
    // Without a viewer on the search path the box names the file it could not show.
    {
        const char* old = std::getenv("PATH");
        const std::string saved = old ? old : "";
        std::filesystem::create_directories(Path("no-programs"));
        ::setenv("PATH", Path("no-programs").c_str(), 1);
        for (const char* key : {"Log", "CSV"}) {
            boxes_.clear();
            boxes_.answer(ui::Answer::OK);
            window_->tbrMain_ButtonClick(key);
            ASSERT_EQ(boxes_.shown().size(), 1u) << key;
            const auto& file = std::string(key) == "Log" ? TextLogs.SessionLog : TextLogs.DataLog;
            EXPECT_EQ(boxes_.shown()[0].prompt, std::string("Unable to start a viewer (xdg-open) to view ") +
                                                    (std::string(key) == "Log" ? "log" : "CSV") + " file " +
                                                    file->FileName() + ".");
        }
        // An opener that starts but finds no viewer: the box comes once it has ended.
        ::setenv("PATH", SIM_VIEWER_DIR, 1);
        for (const char* key : {"Log", "CSV"}) {
            boxes_.clear();
            boxes_.answer(ui::Answer::OK);
            window_->tbrMain_ButtonClick(key);
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (boxes_.shown().empty() && std::chrono::steady_clock::now() < until)
                QApplication::processEvents(QEventLoop::AllEvents, 10);
            ASSERT_EQ(boxes_.shown().size(), 1u) << key;
            const auto& file = std::string(key) == "Log" ? TextLogs.SessionLog : TextLogs.DataLog;
            EXPECT_EQ(boxes_.shown()[0].prompt, "No viewer answered to show the " +
                                                    std::string(std::string(key) == "Log" ? "log" : "CSV") + " file " +
                                                    file->FileName() + " (xdg-open ended with code 3).");
        }
        ::setenv("PATH", saved.c_str(), 1);
    }
    boxes_.clear();
    boxes_.answer(ui::Answer::No);
    window_->tbrMain_ButtonClick("Delete");
    EXPECT_TRUE(std::filesystem::exists(TextLogs.SessionLog->FileName()));
    boxes_.answer(ui::Answer::Yes);
    window_->tbrMain_ButtonClick("Delete");
    EXPECT_FALSE(std::filesystem::exists(TextLogs.SessionLog->FileName()));
    EXPECT_FALSE(std::filesystem::exists(TextLogs.DataLog->FileName()));
    boxes_.clear();
    window_->tbrMain_ButtonClick("Delete");  // nothing left: no question
    EXPECT_TRUE(boxes_.shown().empty());
}

TEST_F(MainWindowLayoutTest, AboutBoxShowsTheVersionAndNoSystemInformation) {
    frmAbout about(window_.get());
    EXPECT_EQ(about.windowTitle(), "About Trelwin");
    EXPECT_EQ(about.findChild<QLabel*>("lblVersion")->text(), "Version 3.1.1");
    EXPECT_EQ(about.findChild<QLabel*>("lblTitle")->text(), "Trelwin");
    EXPECT_EQ(about.findChild<QLabel*>("lblDescription")->text(), "Enhanced RBX52 Application for Linux.");
    EXPECT_EQ(about.findChild<QLabel*>("lblDisclaimer")->text(),
              "This is new software.  Both your positive and negative feedback are appreciated.");
    EXPECT_EQ(about.findChild<QPushButton*>("cmdSysInfo")->text(), "&System Info...");
    boxes_.answer(ui::Answer::OK);
    about.findChild<QPushButton*>("cmdSysInfo")->click();
    ASSERT_EQ(boxes_.shown().size(), 1u);
    EXPECT_EQ(boxes_.shown()[0].prompt, "System Information Is Unavailable At This Time");
}

// ---- what an operator meets first: start-up messages, INPUT/PAUSE/CONTINUE, ending a run ----

TEST_F(MainWindowTest, StartupDataPathAndFastLogMessagesAreShownOnTheConsole) {
    StartUnits();
    Write("OstrelSetup.txt", "DEVICE OSTREL 111 127.0.0.1\r\nEND\r\n");
    // A data folder that is not there: the data-path check and the fast-log file both fail.
    Write("UserInfo.txt", "BASEPATH " + Path("nowhere") + "/\r\nBASEFILE TEST\r\nEND\r\n");
    boxes_.answer(ui::Answer::OK);
    // The data path is put right in the configuration window, which start-up opens.
    int configured = 0;
    ASSERT_TRUE(SetLauncher("do_Configure", {"CONFIGURE"}, [&configured](std::string&) { ++configured; }));
    Open();
    ResetLaunchers();
    ResetKeywordHandlers();
    ASSERT_EQ(boxes_.shown().size(), 1u);
    // The set-up reader upper-cases a path; a folder that is not there keeps that case.
    EXPECT_EQ(boxes_.shown()[0].prompt.rfind(" FAST LOG FILE is missing : " + rt::UCase(Path("nowhere")) + "/TESTx", 0), 0u)
        << boxes_.shown()[0].prompt;
    EXPECT_EQ(configured, 1);
    EXPECT_EQ(ConsoleText().find("no routine is wired"), std::string::npos) << ConsoleText();
    // Not lost behind the splash picture.
    EXPECT_FALSE(window_->SplashShown());
}

TEST_F(MainWindowTest, AnUpperCasedBasePathFindsItsFolder) {
    StartUnits();
    Write("OstrelSetup.txt", "DEVICE OSTREL 111 127.0.0.1\r\nEND\r\n");
    Open();
    // The set-up file named the folder in lower case; the reader upper-cased it.
    EXPECT_EQ(SystemSetup.BasePath, Path("data") + "/");
    EXPECT_EQ(LastCalPath(), Path("data") + "/lastcal.dat");
}

TEST_F(MainWindowTest, AGoodStartupEndsOnTheSplash) {
    StartUnits();
    Write("OstrelSetup.txt", "DEVICE OSTREL 111 127.0.0.1\r\nEND\r\n");
    Open();
    EXPECT_TRUE(window_->SplashShown());
    EXPECT_TRUE(boxes_.shown().empty());
    // A section whose file is missing says so where it can be read, not
    // under the splash picture.
    auto* sections = Child<QListWidget>("lstSectionList");
    ASSERT_EQ(sections->item(1)->text(), "Utilities");
    emit sections->itemClicked(sections->item(1));
    EXPECT_NE(ConsoleText().find(" Function file not loaded: "), std::string::npos) << ConsoleText();
    EXPECT_FALSE(window_->SplashShown());
}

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
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    bool activatedAgain = false;
    WhenPaused([&] {
        window_->hide();
        window_->show();
        window_->activateWindow();
        activatedAgain = QTest::qWaitForWindowActive(window_.get());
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

// ---- which file the function list shows ----

// Each file has functions of its own, so the list tells which file it shows;
// the status box and the section list's highlight must name the same one,
// however the file came to be loaded.
class FunctionListNaming : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        // A device the start-up makes no traffic for: no unit is needed here.
        Write("OstrelSetup.txt", "DEVICE UDP-DEVICE 111 127.0.0.1\r\nEND\r\n");
        Write("General.txt", FileOf({"GenOne", "GenTwo"}));
        Write("vuzudez.txt", FileOf({"UtilOne", "UtilTwo", "UtilThree"}));
        ASSERT_TRUE(SetToolWindow("Configure", [] { return std::unique_ptr<QWidget>(new Configure); }));
    }
    void TearDown() override {
        MainWindowTest::TearDown();
        ResetLaunchers();
        ConfigureState.reset();
        Launchers.reset();
    }

    static std::string FileOf(const std::vector<std::string>& functions) {
        std::string text;
        for (const auto& f : functions) text += "FUNCTION " + f + "\r\nPRINT " + f + "\r\nENDFUNCTION\r\n";
        return text;
    }
    // The functions a file written by CONFIGURE holds, gaps ("Function" alone) included.
    std::vector<std::string> FunctionsIn(const std::string& name) const {
        std::vector<std::string> names;
        std::istringstream lines(Read(name));
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("Function", 0) == 0) names.push_back(QString::fromLatin1(line.substr(8)).trimmed().toStdString());
        return names;
    }

    std::vector<std::string> Listed() const {
        std::vector<std::string> names;
        auto* list = Child<QListWidget>("lstMacroList");
        for (int i = 0; i < list->count(); ++i) names.push_back(list->item(i)->text().trimmed().toStdString());
        return names;
    }
    // The highlighted section ("" for none).
    std::string Highlighted() const {
        const auto chosen = Child<QListWidget>("lstSectionList")->selectedItems();
        EXPECT_LE(chosen.size(), 1);
        return chosen.isEmpty() ? std::string() : chosen.front()->text().toStdString();
    }
    static std::string NotLoaded(const std::string& file, const std::string& still) {
        return " Function file not loaded: " + file + " -- the list still holds " + still;
    }

    // The operator's click on a section, where it shows on the screen.
    void ClickSection(const char* name) {
        auto* sections = Child<QListWidget>("lstSectionList");
        const auto found = sections->findItems(name, Qt::MatchExactly);
        ASSERT_EQ(found.size(), 1) << name;
        QTest::mouseClick(sections->viewport(), Qt::LeftButton, {}, sections->visualItemRect(found.front()).center());
    }
    // The toolbar's Configure, left through "Exit - with Save" as soon as it shows.
    void SaveInConfigure() {
        bool clicked = false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&clicked] {
            QWidget* dialog = nullptr;
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->objectName() == "Configure" && w->isVisible()) dialog = w;
            if (!dialog || clicked) return;
            for (auto* b : dialog->findChildren<QPushButton*>())
                if (b->text() == "Exit - with Save") {
                    clicked = true;
                    QTest::mouseClick(b, Qt::LeftButton);
                }
        });
        poll.start(10);
        Child<QAction>("Configure")->trigger();
        poll.stop();
        EXPECT_TRUE(clicked);
    }
    void OpenFromToolbar(const std::string& path, bool loads) {
        boxes_.clear();
        boxes_.openFile(path).answer(ui::Answer::OK);
        Child<QAction>("Open")->trigger();
        ASSERT_EQ(boxes_.shown().size(), 2u);
        const std::string name = sys::FileNamePart(path);
        EXPECT_EQ(boxes_.shown()[1].prompt,
                  loads ? "Loaded " + name + " successfully." : "Error: " + name + " could not be loaded.");
    }

    // The list shows functions; the status box says status; section is highlighted.
    // A later activation of the window, which refills the sections, keeps it so.
    void Shows(const std::vector<std::string>& functions, const std::string& status, const std::string& section) {
        EXPECT_EQ(Listed(), functions);
        EXPECT_EQ(window_->StatusText(), status);
        EXPECT_EQ(Highlighted(), section);
        window_->Form_Activate();
        EXPECT_EQ(Highlighted(), section) << "after an activation";
        EXPECT_EQ(Listed(), functions) << "after an activation";
    }

    const std::vector<std::string> general_{"GenOne", "GenTwo"};
    const std::vector<std::string> utilities_{"UtilOne", "UtilTwo", "UtilThree"};
};

TEST_F(FunctionListNaming, TheSectionsAndConfigureShowWhatTheyLoad) {
    Open();
    {
        SCOPED_TRACE("start-up");
        Shows(general_, Path("General.txt"), "General");
    }
    {
        SCOPED_TRACE("Utilities");
        ClickSection("Utilities");
        Shows(utilities_, Path("vuzudez.txt"), "Utilities");
    }
    {
        SCOPED_TRACE("Diagnostics before CONFIGURE wrote its file");
        ClickSection("Diagnostics");
        Shows(utilities_, NotLoaded(Path("diags.txt"), Path("vuzudez.txt")), "Utilities");
    }
    {
        SCOPED_TRACE("CONFIGURE's Exit - with Save, Utilities highlighted");
        SaveInConfigure();
        const auto diags = FunctionsIn("diags.txt");
        EXPECT_NE(std::find(diags.begin(), diags.end(), "Default-Inits"), diags.end());
        Shows(diags, Path("diags.txt"), "Diagnostics");
    }
    {
        SCOPED_TRACE("General");
        ClickSection("General");
        Shows(general_, Path("General.txt"), "General");
        ClickSection("Diagnostics");
        Shows(FunctionsIn("diags.txt"), Path("diags.txt"), "Diagnostics");
    }
    {
        SCOPED_TRACE("Utilities, its file gone");
        ClickSection("General");
        std::filesystem::remove(Path("vuzudez.txt"));
        ClickSection("Utilities");
        Shows(general_, NotLoaded(Path("vuzudez.txt"), Path("General.txt")), "General");
    }
    // The names were found without regard to letter case.
    Write("VUZUDEZ.TXT", FileOf(utilities_));
    ClickSection("Utilities");
    Shows(utilities_, Path("vuzudez.txt"), "Utilities");
}

// The toolbar's Open makes the chosen file the one "General" loads.
TEST_F(FunctionListNaming, TheToolbarOpenShowsWhatItLoads) {
    Write("other.mac", FileOf({"OtherOne"}));
    std::string many;
    for (int i = 1; i <= 129; ++i) many += "FUNCTION F" + std::to_string(i) + "\r\n";
    Write("many.mac", many);
    Open();
    ClickSection("Diagnostics");  // no diags.txt: General's functions stay
    Shows(general_, NotLoaded(Path("diags.txt"), Path("General.txt")), "General");
    {
        SCOPED_TRACE("Open of one of the three files");
        OpenFromToolbar(Path("vuzudez.txt"), true);
        Shows(utilities_, Path("vuzudez.txt"), "General");
        ClickSection("Utilities");
        Shows(utilities_, Path("vuzudez.txt"), "Utilities");
    }
    {
        SCOPED_TRACE("Open of a file that cannot be loaded, the list keeping Utilities");
        OpenFromToolbar(Path("many.mac"), false);
        Shows(utilities_, NotLoaded(Path("many.mac"), Path("vuzudez.txt")), "Utilities");
    }
    {
        SCOPED_TRACE("Open of another file");
        OpenFromToolbar(Path("other.mac"), true);
        Shows({"OtherOne"}, Path("other.mac"), "General");
        ClickSection("Utilities");
        ClickSection("General");
        Shows({"OtherOne"}, Path("other.mac"), "General");
    }
    {
        SCOPED_TRACE("Open of a file that cannot be loaded: no section loads other.mac now");
        OpenFromToolbar(Path("many.mac"), false);
        Shows({"OtherOne"}, NotLoaded(Path("many.mac"), Path("other.mac")), "");
    }
}

// The start-up's file: the set-up file's FUNCTIONFILE, written as the set-up
// files of the system write it, or a General.txt that is missing.
TEST_F(FunctionListNaming, TheStartUpShowsTheSetUpFilesFunctionFile) {
    Write("Mine.mac", FileOf({"MineOne"}));
    std::string dos = "C:" + Path("MINE.MAC");
    for (char& c : dos)
        if (c == '/') c = '\\';
    Write("OstrelSetup.txt", "DEVICE UDP-DEVICE 111 127.0.0.1\r\nFUNCTIONFILE " + dos + "\r\nEND\r\n");
    Open();
    // The set-up file's reader takes its lines in upper case: the file is
    // found whatever the case of its folders, and named as the set-up names it.
    Shows({"MineOne"}, rt::UCase(Path("MINE.MAC")), "General");
}

TEST_F(FunctionListNaming, TheStartUpWithoutItsFileShowsNone) {
    std::filesystem::remove(Path("General.txt"));
    Open();
    Shows({}, NotLoaded(Path("General.txt"), "no function file"), "");
    ClickSection("Utilities");
    Shows(utilities_, Path("vuzudez.txt"), "Utilities");
}

struct CommandLineCase {
    const char* line;
    bool factory, x, y;
    const char* name;
};

TEST(CommandLine, SwitchesAreFoundAnywhereInAnyCase) {
    const CommandLineCase cases[] = {
        {"-factory -x name", true, true, false, "NAME"},
        {"-FACTORY -X NAME -Y OTHER", true, true, true, "OTHER"},
        {"-X NAME", false, false, false, ""},
        {"", false, false, false, ""},
    };
    for (const auto& c : cases) {
        Startup.reset();
        ParseCommandLine(c.line);
        EXPECT_EQ(Startup.FactoryMode, c.factory) << c.line;
        EXPECT_EQ(Startup.CmdLineX, c.x) << c.line;
        EXPECT_EQ(Startup.CmdLineY, c.y) << c.line;
        EXPECT_EQ(Startup.CmdLineName, c.name) << c.line;
    }
    Startup.reset();
}

}  // namespace
}  // namespace trelwin
