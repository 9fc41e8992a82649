// The Keithley 2000 driver against the simulated 2000 in each of its three
// command languages on the simulated GPIB bus, and in SCPI on a serial line.
#include "devices/multimeters/keithley2000.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "communications/SerialPort.h"
#include "devices/Devices.h"
#include "devices/frame/test_bus.h"
#include "devices/multimeters/fluke.h"
#include "devices/multimeters/keithley199.h"
#include "platform/automation/propertybag.h"
#include "platform/gpib/gpib.h"
#include "platform/serial/serial.h"
#include "sim/instruments/keithley2000_meter.h"

namespace {

using automation::Variant;
using devices::testing::RaisedError;
using instrumentation::Multimeter;
using Language = sim::Keithley2000Sim::Language;
using Log = std::vector<std::string>;

// Puts simulated 2000s on the bus. Tests that need several meters at once place them at kPad and
// the addresses after it.
class K2000 : public devices::testing::MeterBus {
protected:
    std::shared_ptr<sim::Keithley2000Sim> Plug2000(Language language, int pad = kPad) {
        auto m = std::make_shared<sim::Keithley2000Sim>(language);
        ctl.attach(pad, m);
        return m;
    }
    // The cast to the concrete class gives the tests CommandLanguage and InnerMeter as well as the
    // multimeter interface.
    static std::shared_ptr<devices::Keithley2000Multimeter> New2000() {
        return std::dynamic_pointer_cast<devices::Keithley2000Multimeter>(Driver(devices::PROGID_KEITHLEY2000));
    }
    // The function table of the 2000's inner 199 or 8842 driver.
    static std::shared_ptr<devices::MeterFunctions> Table(devices::Keithley2000Multimeter& dmm) {
        // The table belongs to the current inner driver, so it has to be fetched again after each
        // new connection. A generic inner meter gives null.
        if (auto f = std::dynamic_pointer_cast<devices::Fluke8842Multimeter>(dmm.InnerMeter()))
            return f->MeterFunctions();
        if (auto k = std::dynamic_pointer_cast<devices::Keithley199Multimeter>(dmm.InnerMeter()))
            return k->MeterFunctions();
        return nullptr;
    }
};

TEST_F(K2000, TheProbeTriesScpiThe199AndThe8842InTurnWithAClearBetween) {
    struct Case {
        Language language;
        devices::CONST_K2000CommandLanguage found;
        const char* model;
        // The complete traffic of the probe, with device clears shown in their place. The
        // comparison is exact, so one additional query fails the test.
        Log sent;
    };
    // The SCPI case shows two identity queries, one for the manufacturer and one for the model. In
    // the emulated languages the first already fails, so a single query is followed by a clear.
    // The 8842 case then also passes through the failed 199 attempt, X and U0X, and a second clear
    // before its own commands begin.
    const Case cases[] = {
        {Language::Scpi, devices::K2000CL_SCPI, "2000", {"*IDN?", "*IDN?"}},
        {Language::Keithley199, devices::K2000CL_KEITHLEY199, "199", {"*IDN?", "<clear>", "X", "U0X"}},
        {Language::Fluke8842, devices::K2000CL_FLUKE8842, "8842A",
         {"*IDN?", "<clear>", "X", "U0X", "<clear>", "*", "X0", "G8", "*"}},
    };
    for (const auto& c : cases) {
        auto meter = Plug2000(c.language);
        auto dmm = New2000();
        EXPECT_EQ(dmm->CommandLanguage(), devices::K2000CL_UNKNOWN);
        dmm->SetConnection(Device());
        EXPECT_EQ(meter->log(), c.sent);
        EXPECT_EQ(dmm->CommandLanguage(), c.found);
        // The same value read by name, through the getter that Members adds to the table.
        EXPECT_EQ(dmm->Property("CommandLanguage").ToLong(), c.found);
        // The model comes from the inner driver and so names the emulated meter, while the
        // manufacturer is a fixed text of the 2000 driver.
        EXPECT_EQ(dmm->ModelNumber(), c.model);
        EXPECT_EQ(dmm->Manufacturer(), "Keithley Instruments, Inc.");
        // rfind with position 0 looks for the prefix at the start only; the rest of the key comes
        // from the connection.
        EXPECT_EQ(dmm->Key().rfind("Keithley2000Multimeter-GpibDevice-", 0), 0u);
        // Clearing the connection puts a new generic meter inside, which is why the language falls
        // back to unknown and the key to its fixed ending.
        dmm->SetConnection(nullptr);
        EXPECT_EQ(dmm->CommandLanguage(), devices::K2000CL_UNKNOWN);
        EXPECT_EQ(dmm->Key(), "Keithley2000Multimeter-Nothing-Nothing");
        EXPECT_EQ(dmm->Connection(), nullptr);
    }
}

// With no controller set for the board, nothing on it can answer: the
// refusal names the missing setting, not the meter the device is not.
TEST_F(K2000, OnABoardWithNoControllerTheRefusalNamesTheMissingSetting) {
    Plug2000(Language::Scpi);
    gpib::SetBoardController(0, "");
    // The 2000 driver swallows the errors of its candidates, so its message can only come from the
    // refusal after the probe. It has to read the same as that of the two drivers that are
    // connected directly.
    for (const char* progId : {devices::PROGID_KEITHLEY2000, devices::PROGID_KEITHLEY199, devices::PROGID_FLUKE8842}) {
        // Names the driver in the output if an expectation inside the loop fails.
        SCOPED_TRACE(progId);
        auto dmm = Driver(progId);
        auto e = RaisedError([&] { dmm->SetConnection(Device()); });
        EXPECT_EQ(e.HResult(), 0x80004005u);
        EXPECT_EQ(e.Description(),
                  "GPIB board GPIB0 has no controller setting, so no device on it can answer: set TRELWIN_GPIB0 (or "
                  "GPIB0= in the file named by TRELWIN_GPIB_CONFIG).");
    }
}

TEST_F(K2000, AnotherMeterIsRefusedAndTheDriverStaysAsItWas) {
    auto meter = Plug2000(Language::Keithley199);
    auto other = Plug2000(Language::Scpi, kPad + 1);
    // The manufacturer matches and only the model differs, so the SCPI candidate gets as far as
    // its second query before it is rejected.
    other->scpi()->setIdentity("KEITHLEY INSTRUMENTS INC.,MODEL 2010,1,A");
    auto dmm = New2000();
    auto d = Device();
    dmm->SetConnection(d);
    auto e = RaisedError([&] { dmm->SetConnection(Device(kPad + 1)); });
    EXPECT_EQ(e.HResult(), 0x80004005u);
    EXPECT_EQ(e.Source(), "Devices.Keithley2000Multimeter");
    EXPECT_EQ(e.Description(), "This device does not appear to be a Keithley 2000 Digital Multi-meter.");
    // All three candidates are tried, and the last one is followed by a clear too, so the refused
    // device is not left in the middle of an exchange.
    EXPECT_EQ(other->log(), (Log{"*IDN?", "*IDN?", "<clear>", "X", "U0X", "<clear>", "*", "X0", "G8", "<clear>"}));
    // The driver still holds the very same connection object and the 199 inner meter, because
    // inner_ is replaced only after a successful probe.
    EXPECT_EQ(dmm->Connection(), d);
    EXPECT_EQ(dmm->CommandLanguage(), devices::K2000CL_KEITHLEY199);

    // The same object again: nothing; another object for the same meter: a probe.
    meter->clearLog();
    // Returns at the pointer comparison, so nothing reaches the bus.
    dmm->SetConnection(d);
    EXPECT_EQ(meter->log(), Log{});
    dmm->SetConnection(Device());
    EXPECT_EQ(meter->log().front(), "*IDN?");
    EXPECT_EQ(dmm->CommandLanguage(), devices::K2000CL_KEITHLEY199);
}

TEST_F(K2000, TheInnerTablesAreRewrittenToThe2000sFunctions) {
    auto k199 = Plug2000(Language::Keithley199);
    auto dmm = New2000();
    dmm->SetConnection(Device());
    auto table = Table(*dmm);
    ASSERT_TRUE(table);
    // Rows 0 to 7 edit functions the 199 driver already has; 8 and 9 are added, which makes ten.
    ASSERT_EQ(table->Count(), 10);
    const char* names199[] = {"VOLT:DC", "VOLT:AC", "RES", "CURR:DC", "CURR:AC",
                              "VOLT:AC", "CURR:AC", "FREQ", "TEMP", "FRES"};
    for (int i = 0; i < 10; ++i) {
        // Positions count from one but the 199's function numbers from zero, hence the difference
        // of one.
        EXPECT_EQ(table->Item(Variant(i + 1))->FunctionNumber, i);
        EXPECT_EQ(table->Item(Variant(i + 1))->FunctionName, names199[i]);
    }
    EXPECT_EQ(*table->Find(Variant(3))->RangeUpperLimits, (std::vector<double>{3, 0.1, 3, 3, 3, 3, 3, 3}));
    EXPECT_EQ(*table->Find(Variant(7))->RangeUpperLimits, (std::vector<double>{750, 0.1, 1, 10, 100, 750, 0, 0}));
    // Through the driver: the new functions and limits.
    dmm->SetMeasurementFunction(Variant("FRESISTANCE"));
    // Function 9 exists only through the added row, so this shows that the inner driver really
    // selects from the rewritten table. The long name is accepted, and the short one is read back.
    EXPECT_EQ(k199->k199().function(), 9);
    EXPECT_EQ(dmm->MeasurementFunction().ToString(), "FRES");
    // In row 9 the limit 1000 at index 1 is too small for 5000 and 10000 at index 2 holds it.
    // Range 2 is therefore set, and its limit is what Range reports.
    dmm->SetRange(5000);
    EXPECT_EQ(k199->k199().range(), 2);
    EXPECT_EQ(dmm->Range(), 10000);

    auto fluke = Plug2000(Language::Fluke8842, kPad + 1);
    // The same driver moves from one language to another: the 199 inner meter is dropped and a new
    // 8842 driver gets its own patch.
    dmm->SetConnection(Device(kPad + 1));
    table = Table(*dmm);
    ASSERT_TRUE(table);
    ASSERT_EQ(table->Count(), 8);
    const char* names8842[] = {"VOLT:DC", "VOLT:AC", "RES", "FRES", "CURR:DC", "CURR:AC", "FREQ", "TEMP"};
    for (int i = 0; i < 8; ++i) {
        // The 8842's function numbers start at one, so here number and position agree.
        EXPECT_EQ(table->Item(Variant(i + 1))->FunctionNumber, i + 1);
        EXPECT_EQ(table->Item(Variant(i + 1))->FunctionName, names8842[i]);
    }
    EXPECT_EQ(*table->Find(Variant(5))->RangeUpperLimits,
              (std::vector<double>{0, 0.01, 0.01, 0.1, 1, 3, 3, 0, 0}));
    EXPECT_EQ(*table->Find(Variant(1))->RangeUpperLimits,
              (std::vector<double>{0, 1, 10, 100, 1000, 1000, 1000, 0, 0.1}));
    dmm->SetMeasurementFunction(Variant("FREQ"));
    EXPECT_EQ(fluke->fluke().function(), 7);
    // Back to function 1, whose limits the range test below depends on.
    dmm->SetMeasurementFunction(Variant("VOLT:DC"));
    fluke->clearLog();
    // The limit 1 at index 1 would hold 0.05 as well, but 0.1 at index 8 is the closer one, so R8
    // is sent. The limits are thus not in ascending order of index.
    dmm->SetRange(0.05);
    EXPECT_EQ(fluke->log(), (Log{"X0", "G0", "R8"}));
    EXPECT_EQ(dmm->Manufacturer(), "Keithley Instruments, Inc.");

    // The SCPI meter has no table.
    Plug2000(Language::Scpi, kPad + 2);
    dmm->SetConnection(Device(kPad + 2));
    EXPECT_EQ(Table(*dmm), nullptr);
    // Also passes the check that the last reply begins with a number.
    EXPECT_DOUBLE_EQ(dmm->Reading(), 1.23456);
}

TEST_F(K2000, ASerialNumberOfQuestionMarksMayBeAssignedOnce) {
    auto meter = Plug2000(Language::Scpi);
    // The third field is the serial number; as it consists of question marks only, the driver
    // treats it as empty.
    meter->scpi()->setIdentity("KEITHLEY INSTRUMENTS INC.,MODEL 2000,???????,A19");
    auto dmm = New2000();
    dmm->SetConnection(Device());
    EXPECT_EQ(dmm->SerialNumber(), "");
    dmm->SetSerialNumber("A1");
    // An equal value returns before the check for an existing number, so repeating the assignment
    // raises nothing.
    dmm->SetSerialNumber("A1");
    // The assigned A1 now counts as a valid number, so a different one is refused and A1 stays.
    auto e = RaisedError([&] { dmm->SetSerialNumber("B2"); });
    EXPECT_EQ(e.HResult(), 0x80004001u);
    EXPECT_EQ(e.Source(), "Devices.Keithley2000Multimeter");
    EXPECT_EQ(e.Description(), "Cannot assign serial number to meter that has a valid serial number.");
    EXPECT_EQ(dmm->SerialNumber(), "A1");
    // It stays with the driver whatever meter it talks to later.
    auto other = Plug2000(Language::Scpi, kPad + 1);
    dmm->SetConnection(Device(kPad + 1));
    // The second meter has a number of its own, but the stored one is returned without asking.
    EXPECT_EQ(dmm->SerialNumber(), "A1");

    // A meter that reports its number: read once, and not to be replaced.
    auto fresh = New2000();
    fresh->SetConnection(Device(kPad + 1));
    // Cleared after connecting, so that the identity queries of the probe are not counted below.
    other->clearLog();
    EXPECT_EQ(fresh->SerialNumber(), "1234567");
    EXPECT_EQ(fresh->SerialNumber(), "1234567");
    // At most one query for two reads: the second is answered from the stored number. None at all
    // is allowed too.
    EXPECT_LE(other->log().size(), 1u);
    EXPECT_EQ(RaisedError([&] { fresh->SetSerialNumber("X"); }).HResult(), 0x80004001u);
}

TEST_F(K2000, VerifyDeviceLeavesTheConnectionAndTheDriverAsItFoundThem) {
    Plug2000(Language::Scpi);
    Plug2000(Language::Keithley199, kPad + 1);
    Plug2000(Language::Fluke8842, kPad + 2);
    auto dmm = New2000();
    auto d = Device();
    // The driver is connected to the SCPI meter throughout, so a probe of the others that touched
    // its state would show in the checks after the loop.
    dmm->SetConnection(d);
    for (int pad : {kPad + 1, kPad + 2}) {
        // Offline before: offline after.
        auto offline = Device(pad);
        // The probe has to bring the connection online to get an answer, and the driver must then
        // take it offline again.
        EXPECT_TRUE(dmm->VerifyDevice(offline));
        EXPECT_FALSE(offline->Initialized());
        // Online before: still online after.
        auto online = Device(pad);
        // Without an online connection the next checks would prove nothing, so a failure here
        // stops the test.
        ASSERT_EQ(online->Initialize(), 0);
        EXPECT_TRUE(dmm->VerifyDevice(online));
        EXPECT_TRUE(online->Initialized());
    }
    EXPECT_EQ(dmm->CommandLanguage(), devices::K2000CL_SCPI);
    EXPECT_EQ(dmm->Connection(), d);
    // Without an argument the driver's own connection is probed; it was online and must stay so.
    EXPECT_TRUE(dmm->VerifyDevice());
    EXPECT_TRUE(d->Initialized());
    ctl.detach(kPad + 1);
    // Nothing is at this address any more, so every candidate fails and the answer is false rather
    // than an error.
    EXPECT_FALSE(dmm->VerifyDevice(Device(kPad + 1)));
    // No argument and no connection of its own: false is returned before any probe.
    EXPECT_FALSE(New2000()->VerifyDevice());
}

TEST_F(K2000, ABagKeepsTheConnectionAndTheProbeRunsAgain) {
    auto meter = Plug2000(Language::Fluke8842);
    auto dmm = New2000();
    dmm->SetConnection(Device());
    const std::string text = automation::SaveObjectToText(dmm);
    // Leaves only the traffic of the restored driver in the log, so its first entry shows whether
    // the probe ran again.
    meter->clearLog();
    auto back = std::dynamic_pointer_cast<devices::Keithley2000Multimeter>(automation::RestoreObjectFromText(text));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->CommandLanguage(), devices::K2000CL_FLUKE8842);
    EXPECT_EQ(meter->log().front(), "*IDN?");
    // Eight functions again: the restored driver has a new inner meter whose table was patched
    // once.
    EXPECT_EQ(Table(*back)->Count(), 8);
    EXPECT_EQ(back->ConnectionsNotSupported(), 4);
}

TEST_F(K2000, WithoutAConnectionTheGenericMeterAnswers) {
    auto dmm = New2000();
    // SetCommand is forwarded as it is, so the inner meter's error arrives directly. Initialize
    // keeps the same code but puts its own class and method in front of the description.
    EXPECT_EQ(RaisedError([&] { dmm->SetCommand("*RST"); }).HResult(), 0x887700AAu);
    auto e = RaisedError([&] { dmm->Initialize(); });
    EXPECT_EQ(e.HResult(), 0x887700AAu);
    EXPECT_EQ(e.Description().rfind("An error in Devices.Keithley2000Multimeter.Initialize.\r\n", 0), 0u);
}

// The 2000 on a serial line speaks SCPI only.
class K2000Serial : public ::testing::Test {
protected:
    static constexpr int kPort = 8;
    void SetUp() override {
        pty.setReplyTerminator("\r\n");
        // Port paths are global to the process, so TearDown clears them for the tests that follow.
        serial::SetPortPath(kPort, pty.slavePath());
        port = std::dynamic_pointer_cast<communications::SerialPort>(
            automation::CreateNewObject("Communications.SerialPort"));
        port->SetCommPort(kPort);
        // Every query here is answered: the bound only ends a hung test, the
        // meter's thread answering as late as a busy machine lets it.
        port->SetReadTimeOut(30000);
        clock.setStepPerRead(0.001);
    }
    void TearDown() override { serial::ClearPortPaths(); }

    // Members are built in this order and destroyed in reverse: the clock must exist before its
    // scope, the engine before the responder, and the responder before the port that uses it. The
    // driver-side port comes last and so lets go first.
    sys::DrivenClock clock;
    sys::ScopedClock clockScope{clock};
    std::shared_ptr<sim::ScpiEngine> engine =
        std::make_shared<sim::ScpiEngine>("KEITHLEY INSTRUMENTS INC.,MODEL 2000,77,A19");
    sim::ScpiLineResponder responder{engine};
    sim::PtyInstrumentPort pty{responder};
    std::shared_ptr<communications::SerialPort> port;
};

TEST_F(K2000Serial, OnlyTheScpiProbeRuns) {
    auto dmm = std::dynamic_pointer_cast<devices::Keithley2000Multimeter>(
        automation::CreateObject(devices::PROGID_KEITHLEY2000));
    auto line = std::dynamic_pointer_cast<communications::Connection>(port);
    dmm->SetConnection(line);
    EXPECT_EQ(dmm->CommandLanguage(), devices::K2000CL_SCPI);
    EXPECT_EQ(dmm->Key().rfind("Keithley2000Multimeter-SerialPort-", 0), 0u);
    EXPECT_EQ(dmm->SerialNumber(), "77");

    // The simulated meter changes its identity behind the same open line, so the next probe finds
    // a different model.
    engine->setIdentity("KEITHLEY INSTRUMENTS INC.,MODEL 2010,77,A19");
    engine->clearLog();
    // A new driver is needed: the first one already holds this connection object and would return
    // without probing.
    auto fresh = std::dynamic_pointer_cast<devices::Keithley2000Multimeter>(
        automation::CreateObject(devices::PROGID_KEITHLEY2000));
    auto e = RaisedError([&] { fresh->SetConnection(line); });
    EXPECT_EQ(e.Description(), "This device does not appear to be a Keithley 2000 Digital Multi-meter.");
    // Both queries were sent, then the probe ended. No command of the 199 or 8842 language
    // follows, unlike on the bus.
    EXPECT_EQ(engine->log(), (Log{"*IDN?", "*IDN?"}));
    EXPECT_EQ(fresh->CommandLanguage(), devices::K2000CL_UNKNOWN);
}

}  // namespace
