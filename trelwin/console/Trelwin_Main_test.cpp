// The main window driven as the program runs it: its start-up and
// connections (two units started, run and unloaded, a unit that closes or is
// in use, the device pick, UDP, GPIB and no-query devices, RECONNECT and
// DISCONNECT), the start-up's messages, and the command-line switches.
#include "sim/unit/command_set.h"
#include "trelwin/console/main_window_test_support.h"

#include <gtest/gtest.h>

namespace trelwin::mainwindowtest {
namespace {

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
        const auto bytes = sim::BuiltInReply(a->config(0), state, reply, true);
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
}  // namespace trelwin::mainwindowtest
