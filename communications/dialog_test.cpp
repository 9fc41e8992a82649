// The connection dialog and its two small windows, shown for real on the
// offscreen platform; the operator is scripted through the modal seam and
// message boxes are answered by a recording backend.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "communications/Collections.h"
#include "communications/ConnectionDialog.h"
#include "communications/GpibDevice.h"
#include "communications/SerialPort.h"
#include "communications/TcpIp.h"
#include "communications/frmConnectionDialog.h"
#include "communications/frmGpibDevices.h"
#include "communications/frmSerialPortOptions.h"
#include "communications/library.h"
#include "platform/automation/registry.h"
#include "testing/active_window.h"
#include "platform/gpib/gpib.h"
#include "platform/serial/serial.h"
#include "platform/ui/ui.h"
#include "sim/gpib/gpib_sim.h"
#include "sim/instruments/instrument_sim.h"
#include "platform/ui/latin1.h"

using namespace communications;
using automation::Variant;

namespace {

// Answers every message box with OK and keeps its text.
class RecordingUi : public ui::Backend {
public:
    // Keeps the prompt alone, so tests compare message texts and not titles or buttons.
    ui::Answer msgBox(const ui::Request& r) override {
        prompts.push_back(r.prompt);
        return ui::Answer::OK;
    }
    // These windows are not expected to ask for input or a file, and throwing makes such a request
    // show up instead of being answered.
    std::optional<std::string> inputBox(const ui::Request&) override { throw ui::ScriptError("input box"); }
    std::optional<std::string> fileDialog(const ui::Request&) override { throw ui::ScriptError("file dialog"); }
    std::vector<std::string> prompts;
};

// A listener that never answers.
class SilentDevice : public sim::GpibBusDevice {
public:
    // Taking the write without queuing a reply makes an identification query run into its
    // time-out.
    void onWrite(const std::string&, bool) override {}
};

// A wrong name is reported with the name itself before the caller uses the null pointer, which
// makes the crash that follows easy to trace.
template <class T>
T* child(QWidget& w, const char* name) {
    auto* c = w.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(c, nullptr) << name;
    return c;
}
QComboBox* combo(QWidget& w, const char* name) { return child<QComboBox>(w, name); }
QLineEdit* edit(QWidget& w, const char* name) { return child<QLineEdit>(w, name); }
QPushButton* button(QWidget& w, const char* name) { return child<QPushButton>(w, name); }
// Group 0 is serial, 1 is GPIB and 2 is TCP/IP, the same order as the connection types when none
// is hidden.
QGroupBox* group(QWidget& w, int i) {
    return child<QGroupBox>(w, ("fraConnection(" + std::to_string(i) + ")").c_str());
}
// Index 3 is the leftmost octet and 0 the last one.
QLineEdit* octet(QWidget& w, int i) { return edit(w, ("txtTcpIpOctet(" + std::to_string(i) + ")").c_str()); }

std::vector<std::string> itemsOf(QComboBox* c) {
    std::vector<std::string> out;
    for (int i = 0; i < c->count(); ++i) out.push_back(ui::S(c->itemText(i)));
    return out;
}

// All three numbers stay below 256, because the window rejects larger ports before it looks for
// them.
constexpr int kPort = 201;   // the pseudo-terminal instrument
constexpr int kGone = 202;   // a port that disappears while the window is open
constexpr int kAbsent = 203; // never there

// Sets up a simulated GPIB controller with three listeners and two pseudo-terminals as serial
// ports, then drives the dialog through queued scripts. A test queues its scripts with on(), calls
// show(), and checks the result, the ports and the recorded messages.
class DialogTest : public ::testing::Test {
protected:
    // The order matters: the GPIB state is cleared before anything is configured, the controller
    // runs before its location is handed out, and the dialog object is created last, when boards
    // and ports are in place.
    void SetUp() override {
        gpib::ResetForTests();
        StartUp::Main();
        ASSERT_TRUE(ctl.start());
        ctl.attach(5, std::make_shared<sim::EchoIdnDevice>("ACME,A,5,1"));
        // The one listener with a secondary address, used to check the step from address 96 to
        // list position 1.
        ctl.attach(7, 96, std::make_shared<sim::EchoIdnDevice>("ACME,B,7,1"));
        ctl.attach(9, std::make_shared<SilentDevice>());
        gpib::SetListenerProbeMs(50);
        // Board 0 is the one board configured here, so "GPIB0" is the one entry the board list
        // starts with.
        gpib::SetBoardController(0, ctl.where());
        serial::SetPortPath(kPort, pty.slavePath());
        serial::SetPortPath(kGone, pty2.slavePath());
        serial::SetPortPath(kAbsent, "/nonexistent/tty-for-dialog-test");
        dlg = automation::CreateObjectAs<ConnectionDialog>(CONNECTIONDIALOG_CLASS);
    }
    void TearDown() override {
        // The dialog object is released before the GPIB and serial set-up it may still refer to is
        // cleared.
        dlg.reset();
        gpib::ResetForTests();
        serial::ClearPortPaths();
    }

    // Shows the dialog; each window that opens is handed to the next script
    // of its kind. A script must close its window (RunModal closes it
    // otherwise, as a cancel).
    bool show() {
        // The runner takes over modal windows while this function runs. A script that opens a
        // second window comes back through the same runner, so nested windows are scripted in the
        // same way.
        ScopedModalRunner runner([this](QDialog& d) {
            d.show();
            // Focus checks need an active window, and the offscreen platform has no operator to
            // activate one.
            testing_support::SetActiveWindow(&d);
            d.activateWindow();
            QApplication::processEvents();
            // Queues are kept by object name, so scripts for the connection window and the windows
            // it opens do not mix.
            auto& queue = scripts[ui::S(d.objectName())];
            if (queue.empty()) {
                ADD_FAILURE() << "no script for " << ui::S(d.objectName());
                return;
            }
            // The script is taken off the queue before it runs, because it may open further
            // windows that look for their own scripts.
            auto script = std::move(queue.front());
            queue.pop_front();
            script(d);
        });
        return dlg->ShowConnection(nullptr);
    }
    // Scripts of one window run in the order they were added. A script for a nested window must be
    // queued before show(), since the window opens while the outer script is still running.
    void on(const std::string& window, std::function<void(QDialog&)> script) {
        scripts[window].push_back(std::move(script));
    }
    std::vector<std::string> takeMessages() {
        auto m = std::move(ui_.prompts);
        // A moved-from vector has no guaranteed content, so it is cleared explicitly. The next
        // call then returns new messages alone.
        ui_.prompts.clear();
        return m;
    }
    void selectPort(QDialog& d, int port) {
        auto* c = combo(d, "cboSerialPort");
        // Lists pad port numbers to three characters, so the text searched for is padded as well.
        const int i = c->findText(QString::number(port).rightJustified(3, ' '));
        // A failed ASSERT leaves this helper but not the calling script, which carries on with the
        // old selection.
        ASSERT_GE(i, 0);
        c->setCurrentIndex(i);
    }

    RecordingUi ui_;
    // Declared after ui_ because it refers to it: members are built in this order and destroyed in
    // reverse, so the backend outlives its scope. The responders below likewise come before the
    // ports that use them.
    ui::ScopedBackend uiScope{ui_};
    sim::GpibControllerSim ctl;
    sim::ScpiResponder dmm;
    sim::PtyInstrumentPort pty{dmm};
    sim::ScpiResponder other;
    sim::PtyInstrumentPort pty2{other};
    std::shared_ptr<ConnectionDialog> dlg;
    std::map<std::string, std::deque<std::function<void(QDialog&)>>> scripts;
};

// ---- flags ----

TEST_F(DialogTest, FlagsHideTheirConnectionTypes) {
    struct Case {
        int flags;
        std::vector<std::string> types;
        int selectedGroup;  // -1: nothing selected
    };
    // Flags add up: 3 is 1 + 2, which hides serial and GPIB and leaves TCP/IP, group 2. One
    // remaining type is selected by itself; with two or three the operator must choose.
    const std::vector<Case> cases = {
        {0, {"Serial Port", "GPIB", "TCP/IP"}, -1}, {1, {"GPIB", "TCP/IP"}, -1},
        {2, {"Serial Port", "TCP/IP"}, -1},         {4, {"Serial Port", "GPIB"}, -1},
        {3, {"TCP/IP"}, 2},                         {5, {"GPIB"}, 1},
        {6, {"Serial Port"}, 0},                    {7, {}, -1},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.flags);
        dlg->SetFlags(k.flags);
        on("frmConnectionDialog", [&](QDialog& d) {
            EXPECT_EQ(d.windowTitle(), "Select Connection");
            auto* types = combo(d, "lstConnectionType");
            EXPECT_EQ(itemsOf(types), k.types);
            EXPECT_EQ(types->currentIndex(), k.selectedGroup < 0 ? -1 : 0);
            // At most one group is visible, and none is while no type is selected.
            for (int g = 0; g < 3; ++g) EXPECT_EQ(group(d, g)->isVisible(), g == k.selectedGroup) << g;
            EXPECT_EQ(button(d, "cmdOk")->isEnabled(), !k.types.empty());
            if (k.flags == 0) {
                // Nothing chosen yet: OK builds nothing and the window stays.
                button(d, "cmdOk")->click();
                EXPECT_TRUE(d.isVisible());
                // Changing the type must hide the previous group as well as show the new one.
                types->setCurrentIndex(1);
                EXPECT_TRUE(group(d, 1)->isVisible());
                types->setCurrentIndex(2);
                EXPECT_FALSE(group(d, 1)->isVisible());
                EXPECT_TRUE(group(d, 2)->isVisible());
            }
            button(d, "cmdCancel")->click();
        });
        EXPECT_FALSE(show());
        EXPECT_EQ(dlg->Connection(), nullptr);
    }
    // Covers all eight rounds, including the OK pressed with no type chosen: that is refused
    // without a message.
    EXPECT_EQ(takeMessages(), std::vector<std::string>{});
}

// Cancel and closing the window by other means must both return false and keep the connection
// stored beforehand.
TEST_F(DialogTest, CancelAndClosingLeaveTheStoredConnection) {
    auto stored = automation::CreateObjectAs<Connection>("Communications.TcpIp");
    dlg->SetConnection(stored);
    on("frmConnectionDialog", [](QDialog& d) { button(d, "cmdCancel")->click(); });
    EXPECT_FALSE(show());
    on("frmConnectionDialog", [](QDialog& d) { d.close(); });
    EXPECT_FALSE(show());
    EXPECT_EQ(dlg->Connection(), stored);

    // Late bound: flags 7 leave nothing to choose.
    auto obj = automation::CreateObject(CONNECTIONDIALOG_CLASS);
    // Goes through the property by name, as a late-bound client would, instead of the typed
    // SetFlags.
    automation::SetProperty(obj, "Flags", Variant(int32_t{7}));
    on("frmConnectionDialog", [](QDialog& d) {
        EXPECT_FALSE(button(d, "cmdOk")->isEnabled());
        d.reject();
    });
    // show() works on the fixture's own dialog object, so this second object needs a runner of its
    // own. It takes the front script without checking, so one must already be queued.
    ScopedModalRunner runner([this](QDialog& d) {
        d.show();
        auto s = std::move(scripts["frmConnectionDialog"].front());
        scripts["frmConnectionDialog"].pop_front();
        s(d);
    });
    // With nothing to choose, the call gives false and the connection property reads as Nothing.
    EXPECT_FALSE(automation::Invoke(obj, "ShowConnection").ToBoolean());
    EXPECT_TRUE(automation::GetProperty(obj, "Connection").IsNothing());
}

// ---- TCP/IP ----

TEST_F(DialogTest, TcpIpFieldChecksAndTheConnectionHandedBack) {
    // Leaves TCP/IP as the single type, which the window selects itself, so the script can go
    // straight to the fields.
    dlg->SetFlags(CONNDLG_HIDESERIAL | CONNDLG_HIDEGPIB);
    struct Bad {
        int box;  // 0..3 an octet, 4 the port
        const char* value;
        const char* message;
    };
    const std::vector<Bad> bad = {
        {3, "256", "Please enter a numeric value between 0 and 255."},
        {2, "abc", "Please enter a numeric value between 0 and 255."},
        {0, "", "Please enter a numeric value between 0 and 255."},
        {4, "65536", "Please enter a numeric value between 0 and 65535."},
        {4, "port", "Please enter a numeric value between 0 and 65535."},
    };
    on("frmConnectionDialog", [&](QDialog& d) {
        EXPECT_TRUE(group(d, 2)->isVisible());
        for (const auto& b : bad) {
            SCOPED_TRACE(b.value);
            QLineEdit* box = b.box == 4 ? edit(d, "txtTcpIpPort") : octet(d, b.box);
            // The good value is put back after each case. The checks stop at the first bad field,
            // so a leftover would hide the one tested next.
            const QString was = box->text();
            box->setText(b.value);
            button(d, "cmdOk")->click();
            EXPECT_TRUE(d.isVisible());
            // The whole list is compared, so a second message for the same OK would fail the test.
            EXPECT_EQ(takeMessages(), std::vector<std::string>{b.message});
            EXPECT_EQ(QApplication::focusWidget(), box);
            box->setText(was);
        }
        // Filled from the leftmost box, index 3, to the last, index 0. The spaces around the
        // second octet must be gone from the resulting host.
        octet(d, 3)->setText("10");
        octet(d, 2)->setText(" 0 ");
        octet(d, 1)->setText("0");
        octet(d, 0)->setText("5");
        edit(d, "txtTcpIpPort")->setText("5025");
        button(d, "cmdOk")->click();
        EXPECT_FALSE(d.isVisible());
    });
    ASSERT_TRUE(show());
    auto tcp = std::dynamic_pointer_cast<TcpIp>(dlg->Connection());
    ASSERT_NE(tcp, nullptr);
    EXPECT_EQ(tcp->RemoteHost(), "10.0.0.5");
    EXPECT_EQ(tcp->RemotePort(), 5025);
    // Choosing a connection must not open it.
    EXPECT_FALSE(tcp->Initialized());

    // A new window starts again from its initial values, so the octets not typed here are 0, 0 and
    // 1 and not those of the first round.
    on("frmConnectionDialog", [&](QDialog& d) {
        octet(d, 3)->setText("10");
        edit(d, "txtTcpIpPort")->setText("65535");
        button(d, "cmdOk")->click();
    });
    ASSERT_TRUE(show());
    auto second = std::dynamic_pointer_cast<TcpIp>(dlg->Connection());
    EXPECT_NE(second, tcp);  // a new object each time
    // 65535 does not fit a signed 16-bit property, and the same bits read as -1.
    EXPECT_EQ(second->RemotePort(), -1);
    EXPECT_EQ(second->RemoteHost(), "10.0.0.1");
}

// End-to-end check: the object handed back must work against a simulated server, not just hold the
// right values.
TEST_F(DialogTest, TcpIpConnectionTalksToTheInstrument) {
    sim::ScpiResponder inst;
    inst.setIdentity("ACME,TCP,1,2");
    // The server refers to the responder, which therefore has to be declared first. The window's
    // initial address is loopback, so the script enters nothing but the port.
    sim::TcpInstrumentServer server{inst};
    dlg->SetFlags(CONNDLG_HIDESERIAL | CONNDLG_HIDEGPIB);
    on("frmConnectionDialog", [&](QDialog& d) {
        edit(d, "txtTcpIpPort")->setText(QString::number(server.port()));
        button(d, "cmdOk")->click();
    });
    ASSERT_TRUE(show());
    auto tcp = std::dynamic_pointer_cast<TcpIp>(dlg->Connection());
    ASSERT_NE(tcp, nullptr);
    tcp->SetResponseTimeOut(2000);
    auto c = dlg->Connection();
    c->SetCommand("*IDN?\n");
    // The line end is part of the response and is not stripped.
    EXPECT_EQ(c->Response(), "ACME,TCP,1,2\n");
}

TEST_F(DialogTest, TypingInTheAddressBoxesAndFocusChecks) {
    dlg->SetFlags(CONNDLG_HIDESERIAL | CONNDLG_HIDEGPIB);
    on("frmConnectionDialog", [&](QDialog& d) {
        // Typed keys and focus changes are dependable only once the window is active, hence the
        // generous wait.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&d, 30000));
        auto* first = octet(d, 3);
        first->setFocus();
        first->selectAll();
        // The "x" is dropped, and ":" is not entered but moves the focus to the port box. The
        // digits left are "19".
        QTest::keyClicks(first, "1x9:");
        EXPECT_EQ(first->text(), "19");
        EXPECT_EQ(QApplication::focusWidget(), edit(d, "txtTcpIpPort"));
        // The caption follows the typing, before the box has been checked by OK.
        EXPECT_EQ(ui::S(group(d, 2)->title()), "TCP/IP - 19.0.0.1:80");

        octet(d, 2)->setFocus();
        // Removes the initial "0" so that the box ends up with "7" and not "07"; the "." then
        // moves on to the next box.
        QTest::keyClick(octet(d, 2), Qt::Key_Backspace);
        QTest::keyClicks(octet(d, 2), "7.");
        EXPECT_EQ(octet(d, 2)->text(), "7");
        EXPECT_EQ(QApplication::focusWidget(), octet(d, 1));
        // "." in the last box goes nowhere.
        octet(d, 0)->setFocus();
        QTest::keyClicks(octet(d, 0), ".");
        EXPECT_EQ(QApplication::focusWidget(), octet(d, 0));
        EXPECT_EQ(takeMessages(), std::vector<std::string>{});

        // Leaving a box that holds a bad value is refused ...
        octet(d, 0)->setText("300");
        octet(d, 1)->setFocus();
        // One message, and the focus is back in the box with 300, although the test moved it
        // elsewhere.
        EXPECT_EQ(takeMessages(), std::vector<std::string>{"Please enter a numeric value between 0 and 255."});
        EXPECT_EQ(QApplication::focusWidget(), octet(d, 0));
        // ... except towards Cancel.
        button(d, "cmdCancel")->setFocus();
        // The last box still holds 300 here. Cancel must be reachable without correcting it first.
        EXPECT_EQ(takeMessages(), std::vector<std::string>{});
        button(d, "cmdCancel")->click();
    });
    EXPECT_FALSE(show());
}

// ---- GPIB ----

TEST_F(DialogTest, GpibBoardChecks) {
    dlg->SetFlags(CONNDLG_HIDESERIAL | CONNDLG_HIDETCPIP);
    gpib::SetBoardController(2, ctl.where());  // there, but not listed yet
    on("frmConnectionDialog", [&](QDialog& d) {
        // The script gets the window as a QDialog. The cast gives access to ValidateGpibBoard, so
        // the check can be called directly and its result tested.
        auto& w = static_cast<frmConnectionDialog&>(d);
        auto* board = combo(d, "cboGpibBoard");
        EXPECT_EQ(itemsOf(board), std::vector<std::string>{"GPIB0"});
        EXPECT_TRUE(group(d, 1)->isVisible());
        // Primary addresses 0 to 30 make 31 entries.
        EXPECT_EQ(combo(d, "lstGpibPrimaryAddress")->count(), 31);
        EXPECT_EQ(ui::S(combo(d, "lstGpibPrimaryAddress")->itemText(30)), "30");
        EXPECT_EQ(ui::S(combo(d, "lstGpibPrimaryAddress")->itemText(3)), " 3");
        auto* sad = combo(d, "lstGpibSecondaryAddress");
        // "none" plus the 32 addresses from 96 to 127 make 33 entries.
        EXPECT_EQ(sad->count(), 33);
        EXPECT_EQ(ui::S(sad->itemText(0)), "none");
        EXPECT_EQ(ui::S(sad->itemText(1)), " 96");

        combo(d, "lstGpibPrimaryAddress")->setCurrentIndex(4);
        // Position 2 stands for address 97, which the caption must show in place of the position.
        sad->setCurrentIndex(2);
        EXPECT_EQ(ui::S(group(d, 1)->title()), "GPIB0 - PAD = 4, SAD = 97");
        sad->setCurrentIndex(0);
        EXPECT_EQ(ui::S(group(d, 1)->title()), "GPIB0 - PAD = 4, SAD = NOSAD");
        takeMessages();

        struct Case {
            const char* typed;
            bool passes;
            const char* message;  // nullptr: none
        };
        // The texts cover a number above 99, a text without a number, a board that is not there,
        // no board at all and a lower-case name. Upper-casing shows in the message for "xyz".
        const std::vector<Case> cases = {
            {"GPIB100", false, "GPIB Board Index (100) is invalid."},
            {"xyz", false, "GPIB Board Index (XYZ) is invalid."},
            {"gpib3", false, "GPIB Board (GPIB3) does not exist."},
            {"", true, nullptr},
            {"gpib0", true, nullptr},
        };
        for (const auto& k : cases) {
            SCOPED_TRACE(k.typed);
            board->setEditText(k.typed);
            EXPECT_EQ(w.ValidateGpibBoard(), k.passes);
            auto m = takeMessages();
            if (k.message) {
                ASSERT_FALSE(m.empty());
                // The same message can come more than once: for "GPIB100" the validation reads the
                // index, and the caption update reads it again. What matters is that no different
                // message appears.
                for (auto& one : m) EXPECT_EQ(one, k.message);
            } else {
                EXPECT_EQ(m, std::vector<std::string>{});
            }
        }
        // An existing board that was not listed joins the list and the collection.
        board->setEditText("GPIB2");
        EXPECT_TRUE(w.ValidateGpibBoard());
        EXPECT_EQ(itemsOf(board), (std::vector<std::string>{"GPIB0", "GPIB2"}));
        // The collection has to grow with the list, because it is where later lookups find the
        // board.
        EXPECT_EQ(dlg->GpibBoards()->Count(), 2);
        EXPECT_EQ(ui::S(group(d, 1)->title()), "GPIB2 - PAD = 4, SAD = NOSAD");

        // OK without an address chosen.
        board->setCurrentIndex(0);
        combo(d, "lstGpibPrimaryAddress")->setCurrentIndex(-1);
        // Drops whatever the selection changes raised, so that the next check sees the messages
        // from OK alone.
        takeMessages();
        button(d, "cmdOk")->click();
        EXPECT_EQ(takeMessages(), std::vector<std::string>{"Please select a valid GPIB Primary address."});
        EXPECT_EQ(QApplication::focusWidget(), combo(d, "lstGpibPrimaryAddress"));
        // The primary address is checked first, so it must be valid again before the secondary
        // check can be reached.
        combo(d, "lstGpibPrimaryAddress")->setCurrentIndex(5);
        sad->setCurrentIndex(-1);
        takeMessages();
        button(d, "cmdOk")->click();
        EXPECT_EQ(takeMessages(), std::vector<std::string>{"Please select a valid GPIB Secondary address."});
        EXPECT_TRUE(d.isVisible());
        button(d, "cmdCancel")->click();
    });
    EXPECT_FALSE(show());
}

TEST_F(DialogTest, FindDevicesListsTheListenersAndOkGivesTheChosenDevice) {
    dlg->SetFlags(CONNDLG_HIDESERIAL | CONNDLG_HIDETCPIP);
    on("frmConnectionDialog", [&](QDialog& d) {
        button(d, "cmdGpibFindListeners")->click();
        // The click returns after the device window has closed, so the addresses of the chosen
        // listener are already in place: primary 7, and 96 at position 1.
        EXPECT_EQ(combo(d, "lstGpibPrimaryAddress")->currentIndex(), 7);
        EXPECT_EQ(combo(d, "lstGpibSecondaryAddress")->currentIndex(), 1);
        button(d, "cmdOk")->click();
    });
    // This script runs inside the click above, while the connection window's script is waiting.
    on("frmGpibDevices", [&](QDialog& d) {
        EXPECT_EQ(d.windowTitle(), "Gpib Devices");
        auto* list = child<QTreeWidget>(d, "lstGpibListeners");
        // One row for each listener attached in SetUp. If this fails, the script ends early and
        // the device window is closed as a cancel.
        ASSERT_EQ(list->topLevelItemCount(), 3);
        std::vector<std::pair<std::string, std::string>> rows;
        for (int i = 0; i < 3; ++i)
            rows.emplace_back(ui::S(list->topLevelItem(i)->text(0)), ui::S(list->topLevelItem(i)->text(1)));
        // Answers are listed with their line end, and the silent device gets an explanatory text
        // in place of one.
        EXPECT_EQ(rows, (std::vector<std::pair<std::string, std::string>>{
                            {"PAD = 5", "ACME,A,5,1\n"},
                            {"PAD = 7, SAD = 96", "ACME,B,7,1\n"},
                            {"PAD = 9", "Device does not response to an *IDN? query."}}));
        auto* select = button(d, "cmdSelect");
        EXPECT_FALSE(select->isEnabled());
        // The search leaves every device's time-out as it found it.
        auto& w = static_cast<frmGpibDevices&>(d);
        for (auto& dev : w.GpibDevices->NewEnum()) EXPECT_EQ(dev->TimeOut(), gpib::T10s);
        // Nothing is selected when the window opens, and choosing a row is what enables Select.
        list->setCurrentItem(list->topLevelItem(1));
        EXPECT_TRUE(select->isEnabled());
        select->click();
    });
    ASSERT_TRUE(show());
    auto dev = std::dynamic_pointer_cast<GpibDevice>(dlg->Connection());
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(dev->PrimaryAddress(), 7);
    EXPECT_EQ(dev->SecondaryAddress(), 96);
    // Uses the device as a client would, to show that the secondary address reaches the bus: the
    // reply is the one from address 7 with 96.
    dlg->Connection()->SetCommand("*IDN?");
    EXPECT_EQ(dlg->Connection()->Response(), "ACME,B,7,1\n");

    // Again, choosing nothing in the list: the addresses stay; OK gives a new device.
    on("frmConnectionDialog", [&](QDialog& d) {
        combo(d, "lstGpibPrimaryAddress")->setCurrentIndex(5);
        button(d, "cmdGpibFindListeners")->click();
        EXPECT_EQ(combo(d, "lstGpibPrimaryAddress")->currentIndex(), 5);
        button(d, "cmdOk")->click();
    });
    // Select is still disabled without a row, so the click does nothing. The script then ends and
    // the window is closed as a cancel.
    on("frmGpibDevices", [&](QDialog& d) { button(d, "cmdSelect")->click(); });
    ASSERT_TRUE(show());
    auto again = std::dynamic_pointer_cast<GpibDevice>(dlg->Connection());
    ASSERT_NE(again, nullptr);
    // OK makes a new device for the chosen addresses and does not reuse the one from the first
    // round.
    EXPECT_NE(again, dev);
    EXPECT_EQ(again->PrimaryAddress(), 5);
    // Position 0, "none", is handed over as 0.
    EXPECT_EQ(again->SecondaryAddress(), 0);
    EXPECT_EQ(takeMessages(), std::vector<std::string>{});
}

TEST_F(DialogTest, ASearchThatFailsIsShownNotFatal) {
    dlg->SetFlags(CONNDLG_HIDESERIAL | CONNDLG_HIDETCPIP);
    on("frmConnectionDialog", [&](QDialog& d) {
        // The window is already open with a good board at this point. The controller is stopped,
        // the GPIB state cleared and board 0 pointed at a location where this test runs no
        // controller, so the failure falls in the search.
        ctl.stop();  // the controller goes away under the window
        gpib::ResetForTests();
        gpib::SetBoardController(0, "tcp:127.0.0.1:1");
        button(d, "cmdGpibFindListeners")->click();
        // The connection window must survive the failed search and still accept Cancel.
        EXPECT_TRUE(d.isVisible());
        button(d, "cmdCancel")->click();
    });
    on("frmGpibDevices", [&](QDialog& d) {
        // The device window still opens, with an empty list.
        EXPECT_EQ(child<QTreeWidget>(d, "lstGpibListeners")->topLevelItemCount(), 0);
        button(d, "cmdCancel")->click();
    });
    EXPECT_FALSE(show());
}

// ---- serial ----

TEST_F(DialogTest, SerialSettingsShownAndWrittenBack) {
    dlg->SetFlags(CONNDLG_HIDEGPIB | CONNDLG_HIDETCPIP);
    auto port = dlg->SerialPorts()->Item(Variant("COM" + std::to_string(kPort)));
    // Set on the collection's port before the window opens, so the values checked below must have
    // come from the port.
    port->SetSettings("19200,e,7,2");
    on("frmConnectionDialog", [&](QDialog& d) {
        auto& w = static_cast<frmConnectionDialog&>(d);
        EXPECT_TRUE(group(d, 0)->isVisible());
        selectPort(d, kPort);
        EXPECT_EQ(ui::S(edit(d, "txtSerialBaudRate")->text()), "19200");
        EXPECT_EQ(ui::S(combo(d, "lstSerialParity")->currentText()), "Even Parity");
        EXPECT_EQ(ui::S(combo(d, "lstSerialDataBits")->currentText()), "7");
        EXPECT_EQ(ui::S(combo(d, "lstSerialStopBits")->currentText()), "2");
        EXPECT_EQ(ui::S(group(d, 0)->title()), "Serial Port Settings - COM201:19200,e,7,2");

        // Positions 4, 0 and 1 stand for space parity, 5 data bits and 1.5 stop bits. Together
        // with rate 300 they make the string "300,s,5,1.5".
        combo(d, "lstSerialParity")->setCurrentIndex(4);
        combo(d, "lstSerialDataBits")->setCurrentIndex(0);
        combo(d, "lstSerialStopBits")->setCurrentIndex(1);
        edit(d, "txtSerialBaudRate")->setText("300");
        EXPECT_TRUE(w.ValidateSerialBaudRate());
        EXPECT_EQ(port->Settings(), "300,s,5,1.5");

        edit(d, "txtSerialBaudRate")->setText("fast");
        EXPECT_FALSE(w.ValidateSerialBaudRate());
        EXPECT_EQ(takeMessages(), std::vector<std::string>{"Please enter a valid numeric baud rate value."});
        // The refused text is replaced by the rate the port still holds.
        EXPECT_EQ(ui::S(edit(d, "txtSerialBaudRate")->text()), "300");
        EXPECT_EQ(port->Settings(), "300,s,5,1.5");

        // A rate the open port refuses is reported and keeps the focus.
        ASSERT_EQ(port->Initialize(), 0);
        // "-5" is numeric, so it passes the window's own check and the refusal has to come from
        // the port.
        edit(d, "txtSerialBaudRate")->setText("-5");
        EXPECT_FALSE(w.ValidateSerialBaudRate());
        auto m = takeMessages();
        ASSERT_EQ(m.size(), 1u);
        // The rest of the text is the port's own error description, so the comparison covers the
        // fixed first line.
        EXPECT_EQ(m[0].rfind("Cannot update the settings string.\r\n", 0), 0u) << m[0];
        button(d, "cmdCancel")->click();
    });
    EXPECT_FALSE(show());
    EXPECT_EQ(port->Settings(), "300,s,5,1.5");  // applied at once, even when cancelled
}

TEST_F(DialogTest, SerialPortChecks) {
    dlg->SetFlags(CONNDLG_HIDEGPIB | CONNDLG_HIDETCPIP);
    on("frmConnectionDialog", [&](QDialog& d) {
        auto& w = static_cast<frmConnectionDialog&>(d);
        auto* c = combo(d, "cboSerialPort");
        // These port numbers already have three digits, so the list shows them without padding.
        const auto listed = itemsOf(c);
        EXPECT_NE(std::find(listed.begin(), listed.end(), "201"), listed.end());
        EXPECT_NE(std::find(listed.begin(), listed.end(), "202"), listed.end());
        EXPECT_EQ(std::find(listed.begin(), listed.end(), "203"), listed.end());
        takeMessages();
        struct Case {
            const char* typed;
            bool passes;
            const char* message;
        };
        // 300 is above 255 and 0 below the first port. "com1" shows that a prefix is not accepted
        // here, unlike for GPIB boards. 203 is a valid number whose path does not exist, and empty
        // text passes.
        const std::vector<Case> cases = {
            {"300", false, "The selected serial port (COM300) is invalid."},
            {"0", false, "The selected serial port (COM0) is invalid."},
            {"com1", false, "The selected serial port (COMcom1) is invalid."},
            {"203", false, "Serial Port (COM203) does not exist."},
            {"", true, nullptr},
            {"201", true, nullptr},
        };
        for (const auto& k : cases) {
            SCOPED_TRACE(k.typed);
            c->setEditText(k.typed);
            EXPECT_EQ(w.ValidateSerialPort(), k.passes);
            auto m = takeMessages();
            if (k.message) {
                ASSERT_FALSE(m.empty());
                // Compares the first message, as an invalid number is reported repeatedly: for
                // "300", once by the check and twice more while the settings are reloaded.
                EXPECT_EQ(m[0], k.message);
            } else {
                EXPECT_EQ(m, std::vector<std::string>{});
            }
        }
        // A listed port that disappears leaves the list and the collection.
        const int before = dlg->SerialPorts()->Count();
        // Repoints the port while it is still listed, which is how a device unplugged under the
        // open window looks to it.
        serial::SetPortPath(kGone, "/nonexistent/tty-gone");
        // Selecting the entry makes the window look the port up, and that lookup discovers the
        // loss.
        selectPort(d, kGone);
        auto m = takeMessages();
        ASSERT_FALSE(m.empty());
        EXPECT_EQ(m[0], "Serial Port (COM202) does not exist.");
        EXPECT_EQ(c->findText("202"), -1);
        // Exactly one member is gone, so the other ports were left alone.
        EXPECT_EQ(dlg->SerialPorts()->Count(), before - 1);
        button(d, "cmdCancel")->click();
    });
    EXPECT_FALSE(show());
}

TEST_F(DialogTest, SerialOptionsRoundTripAndOkGivesTheMemberPort) {
    dlg->SetFlags(CONNDLG_HIDEGPIB | CONNDLG_HIDETCPIP);
    auto port = dlg->SerialPorts()->Item(Variant("COM" + std::to_string(kPort)));
    // ";" is not among the listed terminators, so the options window must show it as typed text
    // without a selected entry.
    port->SetTxTerminator(";");
    port->SetReadTimeOut(2000);
    on("frmConnectionDialog", [&](QDialog& d) {
        selectPort(d, kPort);
        button(d, "cmdSerialOptions")->click();  // cancelled: nothing changes
        EXPECT_EQ(port->TxTerminator(), ";");
        // The second click takes the second options script, the one that ends with OK.
        button(d, "cmdSerialOptions")->click();
        EXPECT_EQ(ui::S(group(d, 0)->title()), "Serial Port Settings - " + port->Key());
        // The last seven characters of the key are the multidrop part, so the caption reflects the
        // new address at once.
        EXPECT_EQ(port->Key().substr(port->Key().size() - 7), ";MDA=12");
        button(d, "cmdOk")->click();
    });
    on("frmSerialPortOptions", [&](QDialog& d) {
        EXPECT_EQ(d.windowTitle(), "Serial Port Options");
        // Changes a terminator and then cancels. The second script must still find CR+LF selected.
        combo(d, "cboSerialRxTerminator")->setCurrentIndex(0);
        button(d, "cmdCancel")->click();
    });
    on("frmSerialPortOptions", [&](QDialog& d) {
        // A port without a multidrop address shows an empty box, not -1.
        EXPECT_EQ(ui::S(edit(d, "txtSerialMultidropAddress")->text()), "");
        EXPECT_EQ(combo(d, "cboSerialRxTerminator")->currentIndex(), 3);  // CR+LF
        EXPECT_EQ(combo(d, "cboSerialTxTerminator")->currentIndex(), -1);
        EXPECT_EQ(ui::S(combo(d, "cboSerialTxTerminator")->currentText()), ";");
        edit(d, "txtSerialMultidropAddress")->setText("12");
        combo(d, "cboSerialRxTerminator")->setCurrentIndex(1);  // LF
        button(d, "cmdOk")->click();
    });
    ASSERT_TRUE(show());
    EXPECT_EQ(port->MultiDropAddress(), 12);
    EXPECT_EQ(port->RxTerminator(), "\n");
    // Opening and accepting the options window must not alter a terminator that was left
    // untouched.
    EXPECT_EQ(port->TxTerminator(), ";");
    EXPECT_EQ(dlg->Connection(), std::dynamic_pointer_cast<Connection>(port));  // the member itself

    // It talks to the instrument on the line.
    port->SetTxTerminator("\n");
    // Turns the multidrop address off again after the dialog set it to 12, before talking to the
    // simulated instrument.
    port->SetMultiDropAddress(-1);
    dmm.setIdentity("ACME,SERIAL,3,4");
    dlg->Connection()->SetCommand("*IDN?");
    // Compares the 15 characters of the identity and leaves out whatever line end follows.
    EXPECT_EQ(dlg->Connection()->Response().substr(0, 15), "ACME,SERIAL,3,4");

    on("frmConnectionDialog", [&](QDialog& d) {
        selectPort(d, kPort);
        button(d, "cmdOk")->click();
    });
    ASSERT_TRUE(show());
    EXPECT_EQ(dlg->Connection(), std::dynamic_pointer_cast<Connection>(port));  // the same object again
}

// Tests the options window by itself, without a port or the connection window, so its own
// conversions between text and values are what is checked.
TEST(SerialPortOptions, AddressAndTerminators) {
    struct Case {
        const char* address;
        int32_t expected;
    };
    // Empty, negative and non-numeric texts all mean no address, -1. Zero is a real address and
    // must not be taken for none.
    for (const Case& k : std::vector<Case>{{"", -1}, {"-3", -1}, {"abc", -1}, {"12", 12}, {"0", 0}}) {
        SCOPED_TRACE(k.address);
        frmSerialPortOptions w;
        // Values are assigned before show() and must appear in the fields. The starting address 4
        // differs from all expected results, so an ignored edit would be noticed.
        w.MultiDropAddress = 4;
        w.SerialTxTerminator = "\r\n";
        w.SerialRxTerminator = "";
        w.show();
        EXPECT_EQ(ui::S(edit(w, "txtSerialMultidropAddress")->text()), "4");
        EXPECT_EQ(ui::S(combo(w, "cboSerialTxTerminator")->currentText()), "CR+LF");
        EXPECT_EQ(ui::S(combo(w, "cboSerialRxTerminator")->currentText()), "None");
        edit(w, "txtSerialMultidropAddress")->setText(k.address);
        // Text typed over a listed entry is taken as typed.
        combo(w, "cboSerialRxTerminator")->setEditText("#");
        button(w, "cmdOk")->click();
        EXPECT_FALSE(w.Cancel());
        EXPECT_EQ(w.MultiDropAddress, k.expected);
        // Shown as "CR+LF" but handed back as the two characters themselves.
        EXPECT_EQ(w.SerialTxTerminator, "\r\n");
        EXPECT_EQ(w.SerialRxTerminator, "#");
    }
    // A separate window that is cancelled without edits must report Cancel and close.
    frmSerialPortOptions cancelled;
    cancelled.show();
    button(cancelled, "cmdCancel")->click();
    EXPECT_TRUE(cancelled.Cancel());
    EXPECT_FALSE(cancelled.isVisible());
}

}  // namespace
