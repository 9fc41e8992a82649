// The firmware download against a simulated unit with a loader: the image
// checks before anything is sent, the loader sequence, refusals resent within
// a bound, the reset and reconnection on the driven clock, command files, and
// the window's control states.
#include "trelwin/calibration/FirmDn.h"
#include "trelwin/calibration/firmware_download.h"

#include "sim/unit/loader.h"
#include "trelwin/calibration/calibration_test_support.h"
#include "trelwin/console/startup_state.h"
#include "trelwin/link/wait.h"

#include <QApplication>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <functional>

namespace trelwin {
namespace {

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A small well-formed image: header, two data records, count, termination.
constexpr const char* kImage =
    "S00600004844521B\r\n"
    "S1130000285F245F2212226A000424290008237C2A\r\n"
    "S11300100002000800082629001853812341001813\r\n"
    "S5030002FA\r\n"
    "S9030000FC\r\n";

// Runs the real launcher against the simulated unit. Run does not return until the window is left,
// so a timer plays the operator from within the event loop; results are read afterwards from the
// unit's logs and from status_.
class Firmware_ : public caltest::CalibrationFixture {
protected:
    void SetUp() override {
        CalibrationFixture::SetUp();
        // A unit that resets is away for a while of real time: the timed waits
        // of the download keep their moment, or they would end before it is back.
        clock_.setTimePause(std::chrono::microseconds(200));
        // The choice flags are global and would otherwise carry over from an earlier test.
        Firmware.reset();
        ClearWaitRequests();
        loader.InstallOn(sim, 0);
    }
    void TearDown() override {
        // The timers go first, as their callbacks use this fixture and would press buttons in a
        // window that appears later.
        for (auto* t : timerOwner_.findChildren<QTimer*>()) delete t;
        ClearWaitRequests();
        Firmware.reset();
        CalibrationFixture::TearDown();
    }
    static FirmDn* Window() {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* f = qobject_cast<FirmDn*>(w); f && f->isVisible()) return f;
        return nullptr;
    }
    // The operator: picks `file` in the test's folder and presses `start`
    // once, then EXIT when the run has ended (the status is kept).
    void Operate(const std::string& file, std::function<void(FirmDn&)> start) {
        // Owned by timerOwner_, so that TearDown, or a test with several runs, can find and delete
        // it.
        auto* t = new QTimer(&timerOwner_);
        QObject::connect(t, &QTimer::timeout, [this, file, start] {
            FirmDn* w = Window();
            if (!w) return;
            // The window's own focus handling may move the lists first: the
            // folder is chosen again until the file can be clicked.
            if (phase_ == 0) {
                // One step per tick: phase 0 chooses the folder, phase 1 the file and the start
                // button, phase 2 waits for the end. The return to event handling between ticks
                // lets the window settle.
                w->Dir1_Click(Folder());
                phase_ = 1;
            } else if (phase_ == 1) {
                if (w->File1_Select(file)) {
                    phase_ = 2;
                    start(*w);
                } else {
                    phase_ = 0;
                }
            } else if (!w->Running() && Has(w->StatusText(), " You may exit -- or again choose")) {
                // Copied before EXIT, because the launcher destroys the window when the run
                // returns.
                status_ = w->StatusText();
                w->Command2_Click();
            }
        });
        t->start(1);
    }
    void RunFirmware(const std::string& file, std::function<void(FirmDn&)> start) {
        // The operator must be in place before Run, which blocks until EXIT.
        Operate(file, std::move(start));
        Run("UPDATE-FIRMWARE");
    }
    // Keeps the loader and reset commands and drops the rest, such as the ready poll and scan
    // set-up, so tests can compare exact sequences.
    std::vector<std::string> Tildes(const std::vector<std::string>& log) const {
        std::vector<std::string> out;
        for (const auto& l : log)
            if (l.rfind("~ ", 0) == 0) out.push_back(l);
        return out;
    }

    sim::UnitLoader loader{sim::LoaderConfig{"VK01", 20}};
    std::string status_;
    // Stays at 2 after a run; a test that runs twice sets it back to 0.
    int phase_ = 0;
    QObject timerOwner_;
};

// The full course of a single image: exact command order, one reset, a second connection and the
// ready report.
TEST_F(Firmware_, DownloadResetsReconnectsAndReportsReady) {
    // The remark and the lower-case line must not be sent, and the indented header must go out
    // without its blanks.
    WriteFile("fw.s19", std::string("; comment\r\n   ") + kImage + "s9 lower case line\r\n");
    RunFirmware("fw.s19", [](FirmDn& w) { w.Command1_Click(); });
    const auto logs = sim.connectionLogs(0);
    ASSERT_EQ(logs.size(), 2u);  // the first connection, and the one after the reset
    // The number after a record is its length. The data records have a count of hex 13, or 19
    // bytes: 38 digits plus the 4 characters of type and count make 42.
    const std::vector<std::string> want = {
        "~ 2001", "~ 2002 1", "~ 2003 S00600004844521B 16", "~ 2003 S1130000285F245F2212226A000424290008237C2A 42",
        "~ 2003 S11300100002000800082629001853812341001813 42", "~ 2003 S5030002FA 10", "~ 2003 S9030000FC 10",
        "~ 2004", "~ 1240 VK01"};
    EXPECT_EQ(Tildes(logs[0]), want);
    ASSERT_FALSE(logs[1].empty());
    // The poll must come before other traffic on the new connection.
    EXPECT_EQ(logs[1].front(), "LA4 100;");
    EXPECT_TRUE(loader.Finished());
    EXPECT_EQ(loader.Resets(), 1);
    EXPECT_TRUE(Has(status_, " Vok Unit Connected and Ready! \r\n Version = "));
    EXPECT_TRUE(Has(status_, "\r\n Firmware Update Completed. \r\n\r\n"));
    EXPECT_TRUE(Slots.BX_is_connected[1]);
    EXPECT_TRUE(Startup.ConnectSucceeded);
}

// The reset goes to every configured scanner unit (types 1, 2, 3 and 13), not
// to the interface units, after a single image and at a command file's reset.
TEST_F(Firmware_, TheResetReachesEveryScannerUnit) {
    // A second simulator supplies units 112 to 114 for slots 2 to 4, while slot 1 stays on the
    // fixture's own unit.
    sim::UnitSimulator others;
    for (int crs : {112, 113, 114}) others.addUnit(Unit(crs, {}));
    ASSERT_TRUE(others.start()) << others.error();
    const std::array<int16_t, 3> types = {kDevice5206Sp, kDeviceGwn, kDevice5238Fiu};
    for (int16_t i = 0; i < 3; ++i) {
        const int16_t row = static_cast<int16_t>(i + 2);
        Device(row, types[static_cast<size_t>(i)], static_cast<int16_t>(112 + i), row);
        Slots.UnitIPAddress[static_cast<size_t>(row)] = "127.0.0.1";
        // BX_connect takes the port from this shared field, so it is set before each connection.
        Link.UnitPort = others.tcpPort(i);
        BX_connect(row);
        ASSERT_TRUE(Slots.BX_is_connected[static_cast<size_t>(row)]);
    }
    Link.UnitPort = sim.tcpPort(0);  // where slot 1 reconnects after a reset
    WriteFile("a.s19", kImage);
    // Two images with one reset entry between them: the one expected reset comes from that entry.
    WriteFile("group.cmd", Folder() + "/a.s19\r\n*** RESET ***\r\n" + Folder() + "/a.s19\r\n");
    struct Case {
        const char* file;
        std::function<void(FirmDn&)> start;
        long resets;
    } cases[] = {{"a.s19", [](FirmDn& w) { w.Command1_Click(); }, 1}, {"group.cmd", [](FirmDn& w) { w.Command4_Click(); }, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // The timer of the previous case is still alive and would operate the second window too.
        for (auto* t : timerOwner_.findChildren<QTimer*>()) delete t;
        // Cleared so that the resets are counted for this case alone.
        others.clearLog();
        phase_ = 0;
        status_.clear();
        RunFirmware(c.file, c.start);
        EXPECT_TRUE(Has(status_, " Firmware Update Completed. ")) << status_;
        for (int i = 0; i < 3; ++i) {
            const auto sent = Tildes(others.commandLog(i));
            const long resets = std::count(sent.begin(), sent.end(), std::string("~ 1240 VK01"));
            // Units 112 and 113 have scanner types and get the reset; 114, at index 2, is the
            // interface unit and must get none.
            EXPECT_EQ(resets, i < 2 ? c.resets : 0) << "unit " << 112 + i;
        }
    }
}

// A file without records is accepted, so the loader commands go out with no 2003 between them.
// Command3 leaves out the reset, yet the second connection shows that FinalReconnect still ran.
TEST_F(Firmware_, NoSLinesStillRunsTheLoaderAndNoResetStillReconnects) {
    WriteFile("empty.s19", "comment only\r\n\r\n s lower\r\n");
    RunFirmware("empty.s19", [](FirmDn& w) { w.Command3_Click(); });
    const auto logs = sim.connectionLogs(0);
    ASSERT_EQ(logs.size(), 2u);
    EXPECT_EQ(Tildes(logs[0]), (std::vector<std::string>{"~ 2001", "~ 2002 1", "~ 2004"}));
    EXPECT_EQ(loader.Resets(), 0);
    EXPECT_TRUE(Has(status_, " Firmware Update Completed. "));
}

TEST_F(Firmware_, BadImageIsRefusedBeforeAnythingIsSent) {
    std::string bad = kImage;
    bad.replace(bad.find("S5030002FA"), 10, "S5030002FB");  // checksum
    WriteFile("bad.s19", bad);
    RunFirmware("bad.s19", [](FirmDn& w) { w.Command1_Click(); });
    EXPECT_TRUE(Tildes(sim.commandLog(0)).empty());
    // A single connection shows that a refused image does not lead to a drop and reconnection
    // either.
    EXPECT_EQ(sim.connectionLogs(0).size(), 1u);
    EXPECT_TRUE(Has(status_, "line 4: checksum does not match")) << status_;
    EXPECT_TRUE(Has(status_, " Firmware Update FAILED. "));
    EXPECT_FALSE(Has(status_, "Completed"));
}

TEST_F(Firmware_, ARefusedLineIsResentWithinABound) {
    WriteFile("fw.s19", kImage);
    loader.RefuseNext("N12", 1, 3);  // the second S line, once
    RunFirmware("fw.s19", [](FirmDn& w) { w.Command3_Click(); });
    const auto sent = Tildes(sim.connectionLogs(0)[0]);
    ASSERT_GE(sent.size(), 5u);
    // Index 0 is 2001, 1 is 2002 and 2 is the header record, so 3 is the refused data record and 4
    // its resend.
    EXPECT_EQ(sent[3], sent[4]);
    // Command3 was pressed, so no reset command follows 2004.
    EXPECT_EQ(sent.back(), "~ 2004");
    EXPECT_TRUE(Has(status_, " Firmware Update Completed. "));
}

TEST_F(Firmware_, ALineRefusedOverAndOverFailsTheDownload) {
    WriteFile("fw.s19", kImage);
    loader.RefuseNext("N12", 50, 2);
    RunFirmware("fw.s19", [](FirmDn& w) { w.Command1_Click(); });
    const auto sent = Tildes(sim.commandLog(0));
    // Five sends of the same record and then nothing more: neither the closing 2004 nor a reset
    // may reach a unit with an unfinished image.
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "~ 2003 S00600004844521B 16"), 5);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "~ 2004"), 0);
    EXPECT_EQ(loader.Resets(), 0);
    EXPECT_TRUE(Has(status_, "did not accept line 1 (reply \"N12\")")) << status_;
    EXPECT_FALSE(Has(status_, "Completed"));
}

// Covers how entries are read: a remark, an empty line, blanks on both sides of a path and of the
// reset text, and a last line without a line end.
TEST_F(Firmware_, CommandFileWithResetAndALastEntryWithoutLineEnd) {
    WriteFile("a.s19", kImage);
    WriteFile("b.s19", "S00600004844521B\r\nS9030000FC\r\n");
    WriteFile("group.cmd", "' the group\r\n\r\n   " + Folder() + "/a.s19  \r\n  *** RESET ***  \r\n" + Folder() + "/b.s19");
    RunFirmware("group.cmd", [](FirmDn& w) { w.Command4_Click(); });
    const auto logs = sim.connectionLogs(0);
    ASSERT_EQ(logs.size(), 2u);
    const auto first = Tildes(logs[0]);
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.front(), "~ 2001");
    // The reset is the last loader traffic on the first connection; the second image must appear
    // on the next one, after the poll.
    EXPECT_EQ(first.back(), "~ 1240 VK01");
    EXPECT_EQ(std::count(first.begin(), first.end(), "~ 2004"), 1);
    EXPECT_EQ(logs[1].front(), "LA4 100;");
    // The second image brings no reset of its own, so its sequence stops at 2004.
    EXPECT_EQ(Tildes(logs[1]), (std::vector<std::string>{"~ 2001", "~ 2002 1", "~ 2003 S00600004844521B 16",
                                                          "~ 2003 S9030000FC 10", "~ 2004"}));
    EXPECT_EQ(loader.Resets(), 1);
    EXPECT_TRUE(Has(status_, " Firmware Update Completed. "));
}

TEST_F(Firmware_, AUnitThatDoesNotComeBackFailsTheRun) {
    sim::UnitLoader slow{sim::LoaderConfig{"VK01", 20000}};
    // Takes the place of the fixture's loader on unit 0, so the resets are counted on slow.
    slow.InstallOn(sim, 0);
    WriteFile("fw.s19", kImage);
    RunFirmware("fw.s19", [](FirmDn& w) { w.Command1_Click(); });
    // The image itself was accepted and the reset went out; the failure comes only from the
    // reconnection.
    EXPECT_EQ(slow.Resets(), 1);
    EXPECT_TRUE(Has(status_, "Firmware Update: CONNECT FAILED ")) << status_;
    EXPECT_TRUE(Has(status_, " Firmware Update FAILED. "));
    EXPECT_FALSE(Has(status_, "Completed"));
    // Completion relies on this flag to leave out the scan set-up when there is no connection.
    EXPECT_FALSE(Slots.BX_is_connected[1]);
    EXPECT_FALSE(messages.empty());  // the connect failure's own box
}

TEST_F(Firmware_, AUnitThatStopsAnsweringFailsTheRunWithinTheReplyTimeOut) {
    WriteFile("fw.s19", kImage);
    // The unit takes commands but does not answer, so the very first exchange must fail and 2002
    // must not follow.
    sim.setSilent(0, true);
    RunFirmware("fw.s19", [](FirmDn& w) { w.Command1_Click(); });
    const auto sent = Tildes(sim.commandLog(0));
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.front(), "~ 2001");
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "~ 2002 1"), 0);
    EXPECT_TRUE(Has(status_, " Firmware Update FAILED. ")) << status_;
    EXPECT_FALSE(Has(status_, "Completed"));
}

// EXIT without a start returns before Completion, so the connection made by the fixture is left as
// it was.
TEST_F(Firmware_, ExitBeforeAnyStartSendsNothing) {
    auto* t = new QTimer(&timerOwner_);
    QObject::connect(t, &QTimer::timeout, [this] {
        if (FirmDn* w = Window()) {
            status_ = w->StatusText();
            w->Command2_Click();
        }
    });
    t->start(1);
    Run("UPDATE-FIRMWARE");
    EXPECT_EQ(Window(), nullptr);
    EXPECT_TRUE(Tildes(sim.commandLog(0)).empty());
    EXPECT_EQ(sim.connectionLogs(0).size(), 1u);
}

TEST_F(Firmware_, ImageChecks) {
    // Each faulty text breaks one rule and is otherwise well formed up to that point, so the
    // message shows which check caught it. S5030005F7, for example, has a correct checksum (3 + 0
    // + 5 = 8, inverted F7) and fails on its count alone.
    struct Case {
        const char* text;
        const char* why;  // empty: accepted
    } cases[] = {
        {"S00600004844521B\r\n  S9030000FC   \r\n", ""},
        {"no records at all\r\n", ""},
        {"S1130000285F245F2212226A000424290008237C2A\r\nS9030000FC\r\n", "line 1: the first record is not a header"},
        {"S00600004844521B\r\nS1130000285F245F2212226A000424290008237C2A\r\n", "no termination record"},
        {"S00600004844521B\r\nS5030005F7\r\nS9030000FC\r\n", "line 2: count record says 5, the file holds 0"},
        {"S00600004844521B\nS9030000FC\nS9030000FC\n", "line 3: record after the termination record"},
        {"S00600004844521B\r\nS4030000FC\r\nS9030000FC\r\n", "line 2: unknown record type S4"},
        {"S00600004844521B\r\nS90300Z0FC\r\n", "line 2: not a hex digit"},
        {"S00600004844521B\r\nS9040000FC\r\n", "line 2: byte count does not match"},
    };
    for (const auto& c : cases) {
        WriteFile("x.s19", c.text);
        std::string why;
        const auto image = ReadFirmwareImage(Folder() + "/x.s19", why);
        // An empty expectation means the text must be accepted, and why is printed if it is not.
        if (*c.why == '\0') {
            EXPECT_TRUE(image.has_value()) << c.text << why;
        } else {
            EXPECT_FALSE(image.has_value()) << c.text;
            EXPECT_TRUE(Has(why, c.why)) << c.text << " -> " << why;
        }
    }
    // Blanks around the header and a last record without a line end: the checks must pass and the
    // stored text must lose the leading blanks only.
    WriteFile("x.s19", "  S00600004844521B  \r\nS9030000FC");
    std::string why;
    const auto image = ReadFirmwareImage(Folder() + "/x.s19", why);
    ASSERT_TRUE(image.has_value());
    ASSERT_EQ(image->size(), 2u);
    EXPECT_EQ((*image)[0].text, "S00600004844521B  ");  // trailing blanks are sent
    EXPECT_EQ((*image)[1].number, 2);
}

// Works on the window alone, without UpdateFirmware, so the flags stay as the clicks left them and
// can be read one by one.
TEST_F(Firmware_, WindowStates) {
    WriteFile("fw.s19", kImage);
    FirmDn w;
    // The order is folder list, file list, the three start buttons, then EXIT; the expected
    // vectors below follow it.
    auto enabled = [&] {
        return std::vector<bool>{w.Dir1()->isEnabled(), w.File1()->isEnabled(), w.Command1()->isEnabled(),
                                 w.Command3()->isEnabled(), w.Command4()->isEnabled(), w.Command2()->isEnabled()};
    };
    using V = std::vector<bool>;
    EXPECT_EQ(enabled(), (V{false, false, false, false, false, true}));
    EXPECT_TRUE(Has(w.StatusText(), "To Update Firmware, you must first: \r\n"));
    w.Drive1_Change();
    EXPECT_EQ(enabled(), (V{true, false, false, false, false, true}));
    w.Dir1_Click(Folder());
    EXPECT_EQ(enabled(), (V{true, true, false, false, false, true}));
    ASSERT_TRUE(w.File1_Select("fw.s19"));
    EXPECT_EQ(enabled(), (V{true, true, true, true, true, true}));
    EXPECT_EQ(Firmware.FirmwareFileName, Folder() + "/fw.s19");
    w.Command3_Click();
    // After a start the three start buttons are off, so a second start cannot be clicked, while
    // the lists and EXIT stay enabled.
    EXPECT_EQ(enabled(), (V{true, true, false, false, false, true}));
    EXPECT_TRUE(Firmware.FirmwareStartChosen);
    EXPECT_TRUE(Firmware.FirmwareNoReset);
    // A click in the chooser during a run changes nothing.
    w.SetRunning(true);
    WriteFile("other.s19", kImage);
    w.Dir1_Click(Folder());
    // The click may be ignored or may return true; what must not happen is that it is taken and
    // also changes the chosen name.
    EXPECT_FALSE(w.File1_Select("other.s19") && Firmware.FirmwareFileName != Folder() + "/fw.s19");
    EXPECT_EQ(Firmware.FirmwareFileName, Folder() + "/fw.s19");
    EXPECT_FALSE(w.Command1()->isEnabled());
    w.SetRunning(false);
    // The command-file button withdraws an EXIT not yet seen.
    w.Command2_Click();
    EXPECT_TRUE(Firmware.FirmwareExitChosen);
    // Choosing a file again enables the start buttons, which the earlier start had turned off.
    ASSERT_TRUE(w.File1_Select("fw.s19"));
    w.Command4_Click();
    EXPECT_FALSE(Firmware.FirmwareExitChosen);
    EXPECT_TRUE(Firmware.FirmwareCommandFileMode);
    EXPECT_EQ(w.StatusText(), "start of: Command File driven group upload using " + Folder() + "/fw.s19\r\n");
}

}  // namespace
}  // namespace trelwin
