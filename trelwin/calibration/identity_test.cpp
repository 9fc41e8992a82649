// The factory identity window against two simulated units with identity
// memory: the serial-number rule, the refusals when the operator confirms,
// the exact Store and Factory Defaults sequences (to the shown unit alone),
// resends of a refused command, and Reset Device ending the program.
#include "trelwin/calibration/SNIPAdd.h"

#include "platform/ui/ui.h"
#include "sim/unit/loader.h"
#include "trelwin/calibration/calibration.h"
#include "trelwin/console/launchers.h"
#include "trelwin/console/process_cmd.h"
#include "trelwin/console/startup_state.h"
#include "trelwin/console/unit_connection.h"
#include "trelwin/link/discovery.h"
#include "trelwin/link/slots.h"
#include "trelwin/link/units_test_support.h"
#include "trelwin/link/wait.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

namespace trelwin {
namespace {

// Given both to the simulated loaders and to Link, so that the word the window sends is the one
// the units expect. It ends the ~ 1243 and ~ 1240 commands below.
constexpr const char* kGuard = "G7q2";

// The text is returned untrimmed: numbers the window formats itself can carry a leading space, as
// in " 1234", and the tests compare it exactly.
std::string Box(const QLineEdit* e) { return e->text().toStdString(); }

// Each test starts with two connected units, of which only the first has a discovery entry. Tests
// that need another family, serial number or second entry overwrite the discovery state before
// they build a window, since the window takes its values from there as it opens.
class Identity_ : public testing_support::UnitsFixture {
protected:
    // The state objects are global and outlive a test, so they are reset here as well as in
    // TearDown. Factory mode is set after Startup.reset(), which would otherwise undo it. Devices
    // and slots count from 1 but simulated units from 0, so device 1 is unit 0.
    void SetUp() override {
        UnitsFixture::SetUp();
        sys::setClock(&clock_);
        ClearWaitRequests();
        Identity.reset();
        Startup.reset();
        UnitConnection.reset();
        Discovery.reset();
        ResetKeywordHandlers();
        ResetLaunchers();
        WireCalibration();
        Start({Unit(111), Unit(112)});
        for (int i = 0; i < 2; ++i) loaders_[i].InstallOn(sim, i);
        Link.TildeGuardWord = kGuard;
        Link.MacVendorPrefix = "02-5A-00";
        Link.NetworkPrefix = "10.128";
        Device(1, kDeviceOstrel, 111, 1);
        Device(2, kDeviceOstrel, 112, 2);
        Connect(1, 0);
        Connect(2, 1);
        Unit1("Ostrel", 1234);
        Startup.FactoryMode = true;
    }
    // The timers go first, so that none can fire into a window or a unit while the rest is taken
    // down. The clock is unset last because clock_ is a member and ceases to exist with the
    // fixture.
    void TearDown() override {
        for (auto* t : timerOwner_.findChildren<QTimer*>()) delete t;
        UnitsFixture::TearDown();
        ResetKeywordHandlers();
        ResetLaunchers();
        Identity.reset();
        Startup.reset();
        UnitConnection.reset();
        Discovery.reset();
        SystemSetup.reset();
        ClearWaitRequests();
        sys::setClock(nullptr);
    }
    // The discovery entry of the default unit, the only one that answered.
    static void Unit1(const std::string& family, int serial) {
        Discovery.QueryIP[1] = "127.0.0.1";
        Discovery.QuerySubnet[1] = "255.0.0.0";
        Discovery.QueryFamily[1] = family;
        Discovery.QuerySerial[1] = serial;
        Discovery.QueryResponseCount = 1;
        UnitConnection.QueryConnectIndex = 1;
    }
    // Takes the simulator's index, so Sent(0) is the log of device 1. The log grows until
    // sim.clearLog(), which is why tests that send twice clear it in between.
    std::vector<std::string> Sent(int unit) const { return sim.commandLog(unit); }

    sys::PacedClock clock_;
    // Must be declared before scopedDialogs_, which is built from a reference to it and is
    // destroyed before it.
    ui::ScriptedBackend dialogs_;
    ui::ScopedBackend scopedDialogs_{dialogs_};
    sim::UnitLoader loaders_[2] = {sim::UnitLoader{sim::LoaderConfig{kGuard, 20}},
                                   sim::UnitLoader{sim::LoaderConfig{kGuard, 20}}};
    // Owns the timers a test starts, so TearDown can find and delete them even when the test stops
    // early.
    QObject timerOwner_;
};

// The last three MAC bytes are 06 for this family and then the serial number in hexadecimal: 1234
// is 4 * 256 + 210, so 04 and D2.
TEST_F(Identity_, OpeningShowsTheUnitAndTheRuleBytes) {
    SNIPAdd w;
    EXPECT_EQ(Box(w.ModType()), "Ostrel");
    EXPECT_EQ(Box(w.SN()), " 1234");
    const std::vector<std::string> mac = {Box(w.MAC(0)), Box(w.MAC(1)), Box(w.MAC(2)),
                                          Box(w.MAC(3)), Box(w.MAC(4)), Box(w.MAC(5))};
    EXPECT_EQ(mac, (std::vector<std::string>{"02", "5A", "00", "06", "04", "D2"}));
    // The present address and mask, not the rule's.
    EXPECT_EQ(Box(w.IPadd(0)) + "." + Box(w.IPadd(1)) + "." + Box(w.IPadd(2)) + "." + Box(w.IPadd(3)), "127.0.0.1");
    EXPECT_EQ(Box(w.SNM(0)), "255");
    EXPECT_EQ(w.TargetSlot(), 1);
    EXPECT_TRUE(w.SN()->isEnabled());
    EXPECT_FALSE(Identity.SNIPAddDone);
    // The first window was built in factory mode and the second is built without it: the serial
    // number and module type are then locked, while the address can still be edited.
    Startup.FactoryMode = false;
    SNIPAdd plain;
    EXPECT_FALSE(plain.SN()->isEnabled());
    EXPECT_FALSE(plain.ModType()->isEnabled());
    EXPECT_TRUE(plain.IPadd(0)->isEnabled());
}

// The serial number splits into a high and a low byte, and the third address octet is a family
// base plus the high byte. The cases imply a base of 128 for Ostrel, 1 for Pelliom, 0 for 5206 and
// 141 for GWN: GWN with 300 gives 141 + 1 = 142 and 44. Empty, 0 and 20000 all act as 10000, which
// is 39 * 256 + 16 and so gives 128 + 39 = 167. A fraction is dropped, and an unlisted family
// behaves like Ostrel.
TEST_F(Identity_, SerialNumberRule) {
    struct Case {
        const char* family;
        const char* serial;
        const char* mac4;
        const char* mac5;
        const char* ip2;
        const char* ip3;
    } cases[] = {
        {"Ostrel", "1234", "04", "D2", " 132", " 210"}, {"Ostrel", "256", "01", "00", " 129", " 0"},
        {"Ostrel", "0", "27", "10", " 167", " 16"},     {"Ostrel", "", "27", "10", " 167", " 16"},
        {"Ostrel", "20000", "27", "10", " 167", " 16"}, {"Pelliom", "300", "01", "2C", " 2", " 44"},
        {"5206", "300", "01", "2C", " 1", " 44"},       {"GWN", "300", "01", "2C", " 142", " 44"},
        {"Other", "1234.5", "04", "D2", " 132", " 210"},
    };
    for (const auto& c : cases) {
        // The discovered serial number 5 differs from every case, so setting the text is a real
        // change and the rule runs.
        Unit1(c.family, 5);
        SNIPAdd w;
        w.SN()->setText(c.serial);
        EXPECT_EQ(Box(w.MAC(4)), c.mac4) << c.family << c.serial;
        EXPECT_EQ(Box(w.MAC(5)), c.mac5) << c.family << c.serial;
        EXPECT_EQ(Box(w.IPadd(0)), "10");
        EXPECT_EQ(Box(w.IPadd(1)), "128");
        EXPECT_EQ(Box(w.IPadd(2)), c.ip2) << c.family << c.serial;
        EXPECT_EQ(Box(w.IPadd(3)), c.ip3) << c.family << c.serial;
        EXPECT_EQ(Box(w.SN()), c.serial);  // the text stays as typed
    }
    // Typing by itself neither asks the operator anything nor sends a command.
    EXPECT_TRUE(dialogs_.shown().empty());
    EXPECT_TRUE(Sent(0).empty());
}

TEST_F(Identity_, FactoryDefaultsSendsTheFactoryAddressToTheShownUnitOnly) {
    SNIPAdd w;
    w.SetFactory_Click();
    const std::vector<std::string> want = {"~ 1242 0 10",  "~ 1242 1 128", "~ 1242 2  132", "~ 1242 3  210",
                                           "~ 1244 0 192", "~ 1244 1 0",   "~ 1244 2 0",    "~ 1244 3 0",
                                           "~ 1243 G7q2"};
    EXPECT_EQ(Sent(0), want);
    EXPECT_TRUE(Sent(1).empty());
    // The line sent has two spaces before 132, one of them from the formatted number; the
    // committed value has none.
    EXPECT_EQ(loaders_[0].Committed().ip[2], "132");
    EXPECT_EQ(loaders_[0].Commits(), 1);
    EXPECT_TRUE(w.StoreSNMT()->isEnabled());
    EXPECT_FALSE(Identity.SNIPAddDone);
}

// Both units answered the discovery, device 2 first, and device 2 was
// connected last: the window still shows and writes the default unit, the
// one the console's commands reach.
TEST_F(Identity_, WithTwoUnitsTheWindowIsTheDefaultUnits) {
    Slots.UnitIPAddress[2] = "127.0.0.2";
    Discovery.QueryIP[1] = "127.0.0.2";
    Discovery.QuerySubnet[1] = "255.255.0.0";
    Discovery.QueryFamily[1] = "Pelliom";
    Discovery.QuerySerial[1] = 300;
    Discovery.QueryIP[2] = "127.0.0.1";
    Discovery.QuerySubnet[2] = "255.0.0.0";
    Discovery.QueryFamily[2] = "Ostrel";
    Discovery.QuerySerial[2] = 1234;
    Discovery.QueryResponseCount = 2;
    // This index points at the Pelliom entry, so a window that followed it would show the wrong
    // family, serial number and address. The mask check tells the entries apart too: octet 1 is 0
    // for the default unit and 255 for the other.
    UnitConnection.QueryConnectIndex = 1;
    SNIPAdd w;
    EXPECT_EQ(Box(w.ModType()), "Ostrel");
    EXPECT_EQ(Box(w.SN()), " 1234");
    EXPECT_EQ(Box(w.IPadd(0)) + "." + Box(w.IPadd(1)) + "." + Box(w.IPadd(2)) + "." + Box(w.IPadd(3)), "127.0.0.1");
    EXPECT_EQ(Box(w.SNM(1)), "0");
    EXPECT_EQ(w.TargetSlot(), 1);
    w.SetFactory_Click();
    EXPECT_EQ(Sent(0).size(), 9u);
    EXPECT_TRUE(Sent(1).empty());
    EXPECT_EQ(loaders_[0].Committed().ip[2], "132");
    EXPECT_EQ(loaders_[1].Commits(), 0);
}

// Factory Defaults uses its own bases, not those of typing. For 5206 with 300 it sends 128 + 1 =
// 129 where typing shows 1, and for Ostrel a serial number of 0 stays 0 and gives 128 instead of
// 167. Pelliom gives 1 + 1 = 2 both ways.
TEST_F(Identity_, FactoryDefaultsBasesAndModelBytes) {
    struct Case {
        const char* family;
        const char* serial;
        const char* third;
        const char* model;
    } cases[] = {{"5206", "300", "~ 1242 2  129", "07"},
                 {"Pelliom", "300", "~ 1242 2  2", "07"},
                 {"Ostrel", "0", "~ 1242 2  128", "06"}};
    for (const auto& c : cases) {
        sim.clearLog();
        Unit1(c.family, 5);
        SNIPAdd w;
        w.SN()->setText(c.serial);
        w.SetFactory_Click();
        const auto sent = Sent(0);
        ASSERT_EQ(sent.size(), 9u) << c.family;
        EXPECT_EQ(sent[2], c.third) << c.family;
        EXPECT_EQ(Box(w.MAC(3)), c.model) << c.family;
    }
}

TEST_F(Identity_, StoreSendsEveryValueAsShownThenCommits) {
    SNIPAdd w;
    w.StoreSNMT_Click();
    const std::vector<std::string> want = {
        "w3100 Ostrel", "~ 1242 0 127", "~ 1242 1 0",  "~ 1242 2 0",  "~ 1242 3 1",  "~ 1244 0 255",
        "~ 1244 1 0",   "~ 1244 2 0",   "~ 1244 3 0",  "~ 1241 0 02", "~ 1241 1 5A", "~ 1241 2 00",
        "~ 1241 3 06",  "~ 1241 4 04",  "~ 1241 5 D2", "~ 1243 G7q2"};
    EXPECT_EQ(Sent(0), want);
    EXPECT_TRUE(Sent(1).empty());
    const sim::UnitIdentity id = loaders_[0].Committed();
    EXPECT_EQ(id.moduleType, "Ostrel");
    EXPECT_EQ(id.mac[5], "D2");
}

TEST_F(Identity_, StoreFillsBlanksWithDefaults) {
    SNIPAdd w;
    w.IPadd(2)->setText(" ");
    w.SNM(1)->setText("");
    w.StoreSNMT_Click();
    auto sent = Sent(0);
    ASSERT_EQ(sent.size(), 16u);
    EXPECT_EQ(std::vector<std::string>(sent.begin() + 1, sent.begin() + 9),
              (std::vector<std::string>{"~ 1242 0 10", "~ 1242 1 128", "~ 1242 2 1", "~ 1242 3 5", "~ 1244 0 192",
                                        "~ 1244 1 0", "~ 1244 2 0", "~ 1244 3 0"}));
    // An empty serial number becomes 99, and the rule refills the boxes.
    sim.clearLog();
    w.SN()->setText("");
    w.StoreSNMT_Click();
    EXPECT_EQ(Box(w.SN()), "99");
    sent = Sent(0);
    ASSERT_EQ(sent.size(), 16u);
    // 99 has a high byte of 0 and a low byte of 99, hence 128 + 0 and 99 in the address, and 00
    // and 63 in the MAC.
    EXPECT_EQ(sent[3], "~ 1242 2  128");
    EXPECT_EQ(sent[4], "~ 1242 3  99");
    EXPECT_EQ(sent[13], "~ 1241 4 00");
    EXPECT_EQ(sent[14], "~ 1241 5 63");
}

// 255 leaves a low byte of 255, and 510 is 256 + 254, so between them they reach both forbidden
// last octets, once through each button.
TEST_F(Identity_, RefusalsWhenTheOperatorConfirms) {
    struct Case {
        const char* serial;
        bool factory;
    } cases[] = {{"255", true}, {"510", true}, {"255", false}, {"510", false}};
    for (const auto& c : cases) {
        // SNIPAddDone stays set after a refusal, so without this reset the check before the click
        // would fail from the second case on.
        Identity.reset();
        dialogs_.clear();
        SNIPAdd w;
        w.SN()->setText(c.serial);  // typing alone refuses nothing
        EXPECT_TRUE(dialogs_.shown().empty());
        EXPECT_FALSE(Identity.SNIPAddDone);
        // The answer is queued before the click because the dialog is shown and answered within
        // the click handler.
        dialogs_.answer(ui::Answer::OK);
        if (c.factory) w.SetFactory_Click();
        else w.StoreSNMT_Click();
        ASSERT_EQ(dialogs_.shown().size(), 1u) << c.serial;
        EXPECT_EQ(dialogs_.shown()[0].prompt,
                  "This serial number will generate an IP address that ends in 254 or 255.\r\nThis is NOT "
                  "PERMITTED\r\n\r\nClick OK below. \r\nYou will be returned to the PREVIOUS SCREEN.");
        EXPECT_TRUE(Identity.SNIPAddDone) << c.serial;
    }
    EXPECT_TRUE(Sent(0).empty());
    EXPECT_TRUE(Sent(1).empty());
}

// The values are above the range, below it, not a number, and too long. Unlike a forbidden serial
// number, a bad octet leaves the window open with Store enabled, so the operator can correct it.
// Octets are counted from 0 in the message, so octet 2 is the third box.
TEST_F(Identity_, OutOfRangeOctetsAreNotSent) {
    const char* bad[] = {"256", "-1", "1x", "1234"};
    for (const char* b : bad) {
        dialogs_.clear();
        SNIPAdd w;
        w.SNM(2)->setText(b);
        dialogs_.answer(ui::Answer::OK);
        w.StoreSNMT_Click();
        ASSERT_EQ(dialogs_.shown().size(), 1u) << b;
        EXPECT_NE(dialogs_.shown()[0].prompt.find("Subnet Mask octet 2"), std::string::npos);
        EXPECT_FALSE(Identity.SNIPAddDone);
        EXPECT_TRUE(w.StoreSNMT()->isEnabled());
    }
    EXPECT_TRUE(Sent(0).empty());
}

TEST_F(Identity_, ARefusedCommandIsResentThenGivenUp) {
    SNIPAdd w;
    // Lets two commands pass and refuses the third once, so that line appears twice and the total
    // is 9 + 1 = 10.
    loaders_[0].RefuseNext("N05", 1, 2);
    w.SetFactory_Click();
    auto sent = Sent(0);
    ASSERT_EQ(sent.size(), 10u);
    EXPECT_EQ(sent[2], "~ 1242 2  132");
    EXPECT_EQ(sent[3], "~ 1242 2  132");
    EXPECT_TRUE(dialogs_.shown().empty());
    sim.clearLog();
    // With 50 refusals waiting, the first line is tried five times and then the window gives up:
    // no later line is sent, so nothing is committed.
    loaders_[0].RefuseNext("N05", 50);
    dialogs_.answer(ui::Answer::OK);
    w.SetFactory_Click();
    sent = Sent(0);
    EXPECT_EQ(sent, std::vector<std::string>(5, "~ 1242 0 10"));
    ASSERT_EQ(dialogs_.shown().size(), 1u);
    EXPECT_NE(dialogs_.shown()[0].prompt.find("did not accept ~ 1242"), std::string::npos);
    // The message names the command that failed but must not reveal the guard word.
    EXPECT_EQ(dialogs_.shown()[0].prompt.find(kGuard), std::string::npos);
}

// ProcessCmd does not come back while the window is open, so a timer plays the operator: it looks
// through the top-level widgets every millisecond until the window is visible with its Reset
// button enabled, then clicks. The end of the program reaches the caller as an exception.
TEST_F(Identity_, ResetDeviceEndsTheProgram) {
    auto* t = new QTimer(&timerOwner_);
    QObject::connect(t, &QTimer::timeout, [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* s = qobject_cast<SNIPAdd*>(w); s && s->isVisible() && s->ResetButton()->isEnabled()) {
                s->Reset_Click();
                return;
            }
    });
    t->start(1);
    std::string line = "IP-ADDRESS-CHANGE";
    EXPECT_THROW(ProcessCmd(line), ProgramEndRequested);
    EXPECT_TRUE(EndIsRequested());
    EXPECT_EQ(Sent(0), std::vector<std::string>{std::string("~ 1240 ") + kGuard});
    EXPECT_TRUE(Sent(1).empty());
    EXPECT_EQ(loaders_[0].Resets(), 1);
}

// 511 is 256 + 255, so the discovered serial number is refused while the window opens. ProcessCmd
// then returns by itself, with no timer needed to close the window, and the program goes on.
TEST_F(Identity_, ADiscoveredSerialThatWouldEndIn255ClosesTheWindow) {
    Unit1("Ostrel", 511);
    dialogs_.answer(ui::Answer::OK);
    std::string line = "IP-ADDRESS-CHANGE";
    ProcessCmd(line);
    ASSERT_EQ(dialogs_.shown().size(), 1u);
    EXPECT_TRUE(Identity.SNIPAddDone);
    EXPECT_FALSE(EndIsRequested());
    EXPECT_TRUE(Sent(0).empty());
}

}  // namespace
}  // namespace trelwin
