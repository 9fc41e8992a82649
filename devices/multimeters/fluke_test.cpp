// The Fluke 8842 and 8840 drivers against the simulated meters on the
// simulated GPIB bus and, for the 8840, on a serial line.
#include "devices/multimeters/fluke.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <string>
#include <vector>

#include "communications/SerialPort.h"
#include "devices/Devices.h"
#include "devices/frame/test_bus.h"
#include "platform/automation/propertybag.h"
#include "platform/serial/serial.h"
#include "sim/instruments/fluke_meter.h"
#include "testing/real_waits.h"

namespace {

using automation::Variant;
using devices::testing::RaisedError;
using instrumentation::Multimeter;
using Log = std::vector<std::string>;

class Fluke : public devices::testing::MeterBus {
protected:
    // Attaches a simulated meter at the given address without touching the meter member, so a test
    // can add a second one beside the first.
    std::shared_ptr<sim::FlukeMeterSim> PlugFluke(int model, int pad = kPad) {
        auto m = std::make_shared<sim::FlukeMeterSim>(model);
        ctl.attach(pad, m);
        return m;
    }
    // The meter of model on the bus and its driver connected to it; the log
    // starts empty.
    std::shared_ptr<Multimeter> Connected(int model) {
        meter = PlugFluke(model);
        auto dmm = Driver(model == 8842 ? devices::PROGID_FLUKE8842 : devices::PROGID_FLUKE8840);
        dmm->SetConnection(Device());
        // Setting the connection already runs VerifyDevice, so its commands are dropped from the
        // log here.
        meter->clearLog();
        return dmm;
    }
    std::shared_ptr<sim::FlukeMeterSim> meter;
};

struct Code {
    int code;
    const char* text;
};

// The texts are spelled out again rather than taken from the driver, so a change in its table
// shows up as a failure; 40 and 41 appear in their joined form.
const std::vector<Code> kCodes = {
    {1, "200 VAC, Zero"},
    {2, "700 VAC, Zero"},
    {3, "mA AC, Zero"},
    {4, "mA DC, Zero"},
    {5, "200 VDC, Zero"},
    {6, "1000 VDC, Zero"},
    {7, "1000 VDC, Zero"},
    {8, "20 VDC + 20M Ohms"},
    {9, "20 VDC + 2000k Ohms"},
    {10, "2 VDC + 2000k Ohms"},
    {11, "200 Ohm Overrange"},
    {12, "2k Ohm Overrange"},
    {13, "20k Ohm Overrange"},
    {14, "200k Ohm Overrange"},
    {15, "1000 VDC + X10 T/H + 20M Ohms"},
    {16, "200 VDC + 200k Ohms"},
    {17, "200 VDC + 20k Ohms"},
    {25, "In-Guard uC Internal RAM"},
    {26, "Display RAM"},
    {27, "In-Guard uC Internal Program Memory"},
    {28, "External Program Memory"},
    {29, "Calibration Memory"},
    {30, "AC functions available only with 8842A-09 True RMS AC option."},
    {31, "mA AC or mA DC function selected while REAR inputs selected."},
    {32, "OFFSET selected with reading unavailable for overrange."},
    {40, "Computed calibration constant out of range.  (Previous cal may be wrong or there may be a hardware "
         "problem.)"},
    {41, "Calibration input out of acceptable range.  Check that the input is correct.  (Previous cal may be "
         "wrong or there may be a hardware problem.)"},
    {42, "Calibration memory write error.  (Probably a hardware problem.)"},
    {50, "Guard crossing error detected by In-Guard uC."},
    {51, "Calibration command not valid unless calibration mode is enabled."},
    {52, "Command not valid at this time."},
    {53, "Invalid calibration value in Put command."},
    {54, "Command not valid in calibration verification."},
    {56, "Variable inputs not allowed during A/D calibration.  Use prompt value."},
    {60, "Device-dependent commands not valid during self test."},
    {71, "Syntax error in device dependent command string."},
    {72, "Guard crossing error detected by out Guard uC."},
    {73, "Guard crossing error detected at power on or CAL ENABLE switch on at power on."},
    {77, "IEEE-488 Interface self-test error."},
};

TEST_F(Fluke, EveryErrorCodeHasItsNumberAndText) {
    ASSERT_EQ(kCodes.size(), 39u);
    // The named constants must agree with the base plus the meter's code.
    EXPECT_EQ(devices::FLUKE_ERR_ANALOGSELFTEST, devices::FLUKE_ERROR + 1);
    EXPECT_EQ(devices::FLUKE_ERR_DIGITALSELFTEST, devices::FLUKE_ERROR + 25);
    EXPECT_EQ(devices::FLUKE_ERR_OPERATION, devices::FLUKE_ERROR + 30);
    // Declared outside the loop because the checks below still use the 8840 driver from its last
    // pass.
    std::shared_ptr<Multimeter> dmm;
    for (int model : {8842, 8840}) {
        dmm = Connected(model);
        for (const auto& c : kCodes) {
            // No clearing between codes: each injected error replaces the one before as the code
            // G7 reports.
            meter->injectError(c.code);
            auto e = RaisedError([&] { dmm->CheckForSystemError(); });
            // The expected number is the base plus the decimal code: 77 is 0x4D, giving
            // 0x8004054D.
            EXPECT_EQ(e.HResult(), 0x80040500u + static_cast<uint32_t>(c.code)) << c.code;
            EXPECT_EQ(e.Source(), dmm->ClassName());
            EXPECT_EQ(e.Description(), c.text) << c.code;
        }
        // One G7 per check and nothing else, for both models: the injected error also sets the
        // 8842's poll bit.
        EXPECT_EQ(meter->log(), Log(kCodes.size(), "G7")) << model;
        // A code the table lacks is still the meter's error.
        meter->injectError(18);
        auto e = RaisedError([&] { dmm->CheckForSystemError(); });
        EXPECT_EQ(e.HResult(), 0x80040512u);
        EXPECT_EQ(e.Description(), "Unknown device error code \"18\".");
    }
    // The 8842 asks only when the serial poll shows an error; the 8840 asks
    // every time and takes "00" as none.
    dmm->ClearErrorQueue();
    meter->clearLog();
    dmm->CheckForSystemError();
    EXPECT_EQ(meter->log(), Log{"G7"});
    auto k8842 = Connected(8842);
    k8842->CheckForSystemError();
    EXPECT_EQ(meter->log(), Log{});
    meter->injectError(51);
    EXPECT_EQ(RaisedError([&] { k8842->CheckForSystemError(); }).HResult(), 0x80040533u);
}

TEST_F(Fluke, K8842RangesTakeTheLowestRangeFirst) {
    auto dmm = Connected(8842);
    struct Case { int function; double value; const char* command; };
    // A limit includes its own value, so 0.2 on function 1 selects R1. On function 5 the value
    // 0.15 fits R8, while 0.5 passes the four 0.2 limits and lands on R5. Zero and negative values
    // fit the lowest range.
    const Case cases[] = {
        {1, 0.02, "R8"}, {1, 0.2, "R1"}, {1, 0.21, "R2"}, {1, 1000, "R5"}, {1, 0, "R8"},
        {3, -1, "R8"},   {5, 0.15, "R8"}, {5, 0.5, "R5"},  {3, 150, "R1"},
    };
    for (const auto& c : cases) {
        meter->setFunction(c.function);
        meter->clearLog();
        dmm->SetRange(c.value);
        // X0 and G0 come from reading the configuration; no G7 follows because the serial poll
        // shows no error.
        EXPECT_EQ(meter->log(), (Log{"X0", "G0", c.command})) << c.value;
    }
    meter->setFunction(1);
    meter->setRange(3);
    meter->clearLog();
    auto e = RaisedError([&] { dmm->SetRange(1000.5); });
    EXPECT_EQ(e.HResult(), 0x80004005u);
    EXPECT_EQ(e.Description(), "Range value 1000.5 is too high.");
    // The value is refused after the configuration is read and before any R command, so the
    // meter's range stays as it was.
    EXPECT_EQ(meter->log(), (Log{"X0", "G0"}));

    // Range get: codes 0 and 7 are no ranges; R8 is the lowest.
    meter->setAutoRanging(true);
    // Auto-ranging reports range digit 0, and the 8842 table holds 0 there.
    EXPECT_EQ(dmm->Range(), 0);
    meter->setRange(8);
    EXPECT_DOUBLE_EQ(dmm->Range(), 0.02);
    meter->setFunction(4);
    meter->setRange(6);
    EXPECT_EQ(dmm->Range(), 20000000);
    // The 8842 rows have indices 0 to 8, so digit 9 falls outside and raises error 9.
    meter->setRange(9);
    EXPECT_EQ(RaisedError([&] { dmm->Range(); }).HResult(), 9u);
    // No table row has number 0: Range raises, while MeasurementFunction answers Null.
    meter->setFunction(0);
    EXPECT_EQ(RaisedError([&] { dmm->Range(); }).Description(), "Failed to find current measurement function.");
    EXPECT_TRUE(dmm->MeasurementFunction().IsNull());
}

TEST_F(Fluke, K8842FunctionsAutoRangingAndReading) {
    auto dmm = Connected(8842);
    // The same function is found by short name, by number and by the long form VOLTAGE.
    for (Variant v : {Variant("VOLT:DC"), Variant(1), Variant("VOLTAGE:DC")}) {
        // Starts from another function, so ending on 1 can only come from the F1 just sent.
        meter->setFunction(3);
        meter->clearLog();
        dmm->SetMeasurementFunction(v);
        EXPECT_EQ(meter->log(), (Log{"X0", "F1"}));
        EXPECT_EQ(meter->function(), 1);
    }
    dmm->SetMeasurementFunction(Variant(4));
    EXPECT_EQ(dmm->MeasurementFunction().ToString(), "FRES");
    meter->clearLog();
    auto e = RaisedError([&] { dmm->SetMeasurementFunction(Variant("TEMP")); });
    EXPECT_EQ(e.Description(), "Measurement function \"TEMP\" cannot be found.");
    // X0 goes out before the look-up, but no F command follows a failed one.
    EXPECT_EQ(meter->log(), Log{"X0"});

    meter->setAutoRanging(true);
    meter->clearLog();
    EXPECT_TRUE(dmm->AutoRanging());
    EXPECT_EQ(meter->log(), (Log{"X0", "G5"}));
    dmm->SetAutoRanging(false);
    EXPECT_FALSE(dmm->AutoRanging());
    dmm->SetAutoRanging(true);
    EXPECT_TRUE(meter->autoRanging());
    meter->clearLog();
    dmm->SetAutoRanging(false);
    EXPECT_EQ(meter->log(), (Log{"X0", "R7"}));

    meter->setReading(-1.5e-3);
    meter->clearLog();
    const double start = clock.now();
    EXPECT_DOUBLE_EQ(dmm->Reading(), -1.5e-3);
    EXPECT_EQ(meter->log(), (Log{"X0", "?"}));
    EXPECT_NEAR(clock.now() - start, 0.05, 0.005);

    // A command the meter refuses shows in the member that sent it.
    meter->setMaxFunction(2);
    e = RaisedError([&] { dmm->SetMeasurementFunction(Variant("RES")); });
    EXPECT_EQ(e.HResult(), 0x80040547u);
    EXPECT_EQ(e.Description(), "Syntax error in device dependent command string.");
    // The error bit stays set after the error has been raised and goes only with X0.
    EXPECT_EQ(dmm->OperationalStatus(), 32);
    dmm->ClearErrorQueue();
    EXPECT_EQ(dmm->OperationalStatus(), 0);

    meter->clearLog();
    dmm->Reset();
    // The clear that follows "*" is not a command string and leaves no entry in the log.
    EXPECT_EQ(meter->log(), Log{"*"});
    // Dropping the connection is allowed: members that need one raise, while OperationalStatus and
    // Key still answer.
    dmm->SetConnection(nullptr);
    e = RaisedError([&] { dmm->Reset(); });
    EXPECT_EQ(e.HResult(), 0x887700AAu);
    EXPECT_EQ(e.Source(), "Devices.Fluke8842Multimeter");
    EXPECT_EQ(dmm->OperationalStatus(), 0);
    EXPECT_EQ(dmm->Key(), "Fluke8842Multimeter-Nothing-Nothing");
}

TEST_F(Fluke, IdentityIsAskedUntilItParsesAndThenRemembered) {
    for (int model : {8842, 8840}) {
        auto dmm = Connected(model);
        // Set after connecting, since VerifyDevice would refuse this identity.
        meter->setIdentity("HEWLETT,3478A,0,1");
        EXPECT_EQ(dmm->ModelNumber(), std::to_string(model));
        EXPECT_EQ(dmm->ModelNumber(), std::to_string(model));
        EXPECT_EQ(dmm->Revision(), "");
        // The fallback model number is returned but not kept, so each of the three calls sends X0
        // and G8. None reaches the error check, so even the 8840 sends no G7.
        EXPECT_EQ(meter->log(), (Log{"X0", "G8", "X0", "G8", "X0", "G8"})) << model;

        meter->setIdentity("FLUKE,8842A,0,V2.1");
        EXPECT_EQ(dmm->ModelNumber(), "8842A");
        EXPECT_EQ(dmm->Revision(), "V2.1");
        // Another meter behind another connection: still the first answers.
        const int pad = kPad + 1;
        auto other = PlugFluke(model, pad);
        // Each identity begins with the ten characters its driver expects; otherwise SetConnection
        // would refuse the second meter.
        other->setIdentity(model == 8842 ? "FLUKE,8842B,0,V9" : "FLUKE,8840B,0,V9");
        dmm->SetConnection(Device(pad));
        meter->clearLog();
        other->clearLog();
        EXPECT_EQ(dmm->ModelNumber(), "8842A");
        EXPECT_EQ(dmm->Revision(), "V2.1");
        // Empty logs on both meters show that the answers came from the driver's memory.
        EXPECT_EQ(meter->log(), Log{});
        EXPECT_EQ(other->log(), Log{});
    }
}

TEST_F(Fluke, K8840RevisionKeepsAShortFieldAndAsksAgainAfterAnEmptyOne) {
    auto dmm = Connected(8840);
    meter->setIdentity("FLUKE,8840A,0,");
    // An empty revision cannot be told from one not yet read, so the second call asks again. The
    // identity itself is valid, so the error check runs and G7 is logged both times.
    EXPECT_EQ(dmm->Revision(), "");
    EXPECT_EQ(dmm->Revision(), "");
    EXPECT_EQ(meter->log(), (Log{"X0", "G8", "G7", "X0", "G8", "G7"}));
    // A field of one character is kept whole, because the 8840 driver removes only trailing CR and
    // LF characters.
    meter->setIdentity("FLUKE,8840A,0,V");
    EXPECT_EQ(dmm->Revision(), "V");
}

TEST_F(Fluke, VerifyDeviceTriesFiveTimesHalfASecondApartOnDrivenTime) {
    auto dmm = Connected(8842);
    const double t0 = clock.now();
    EXPECT_TRUE(dmm->VerifyDevice());
    EXPECT_EQ(meter->log(), (Log{"*", "X0", "G8", "*"}));
    EXPECT_NEAR(clock.now() - t0, 0.05, 0.005);

    // An 8840 is not an 8842, and the other way round.
    auto k8840 = PlugFluke(8840, kPad + 1);
    const double start = clock.now();
    {
        testsupport::RealWaits waits;
        EXPECT_FALSE(dmm->VerifyDevice(Device(kPad + 1)));
        // The tries' five half-seconds went on the driven clock alone: no
        // sleep was taken for real. A pause taken as a wait on a descriptor
        // would run out at every pause; a reply that a loaded machine brought
        // late lets a slice of its wait run out now and then.
        constexpr int kPauses = 5;
        EXPECT_EQ(waits.sleeps(), 0) << "the pauses were slept in real time: " << waits.what();
        // With five pauses, up to two time-outs pass and three fail, since twice three is 6 and
        // not below 5.
        EXPECT_LT(2 * waits.timeOuts(), kPauses) << "the pauses were waited for in real time: " << waits.what();
    }
    // Five pauses of 0.5 s make 2.5 s, since the pause also follows the last try.
    EXPECT_NEAR(clock.now() - start, 2.5, 0.01);
    Log five;
    // No closing "*" is expected: that is sent only after a match.
    for (int i = 0; i < 5; ++i) five.insert(five.end(), {"*", "X0", "G8"});
    EXPECT_EQ(k8840->log(), five);
    auto f8840 = Driver(devices::PROGID_FLUKE8840);
    EXPECT_FALSE(f8840->VerifyDevice(Device()));
    EXPECT_FALSE(f8840->VerifyDevice());
    EXPECT_TRUE(f8840->VerifyDevice(Device(kPad + 1)));

    // A connection to the wrong meter is refused; the old one stays.
    auto before = dmm->Connection();
    auto e = RaisedError([&] { dmm->SetConnection(Device(kPad + 1)); });
    EXPECT_EQ(e.HResult(), 0x80004005u);
    EXPECT_EQ(e.Description(), "This device does not appear to be a Fluke 8842 Digital Multi-meter.");
    EXPECT_EQ(dmm->Connection(), before);
    e = RaisedError([&] { f8840->SetConnection(Device()); });
    EXPECT_EQ(e.Description(), "This device does not appear to be a Fluke 8840 Digital Multi-meter.");

    // A meter that does not answer ends verification at once.
    meter->setSilent(true);
    meter->clearLog();
    EXPECT_FALSE(dmm->VerifyDevice());
    // Only one round is logged: the missing reply raises out of the loop instead of counting as a
    // failed try.
    EXPECT_EQ(meter->log(), (Log{"*", "X0", "G8"}));
}

TEST_F(Fluke, K8840TableRangesAndTheErrorCheckAfterEveryQuery) {
    auto dmm = Connected(8840);
    meter->setAutoRanging(true);
    // Index 0 of each 8840 row is the function's top limit, so digit 0 gives a real value here
    // where the 8842 gives 0.
    const std::pair<int, double> tops[] = {{1, 1000}, {2, 700}, {3, 20000000}, {4, 20000000}, {5, 2}, {6, 2}};
    for (const auto& [function, top] : tops) {
        meter->setFunction(function);
        EXPECT_EQ(dmm->Range(), top) << function;
    }
    meter->clearLog();
    EXPECT_TRUE(dmm->AutoRanging());
    EXPECT_EQ(meter->log(), (Log{"X0", "G0", "G7"}));
    meter->setRange(4);
    EXPECT_FALSE(dmm->AutoRanging());
    meter->setFunction(1);
    EXPECT_EQ(dmm->Range(), 200);
    // The 8840 rows end at index 6, so digit 7 is already out of range.
    meter->setRange(7);
    EXPECT_EQ(RaisedError([&] { dmm->Range(); }).HResult(), 9u);

    struct Case { int function; double value; const char* command; };
    // Without R8, 0.02 and -3 take R1. On function 5 all limits are 2, so each value up to 2 takes
    // R1 as well.
    const Case cases[] = {
        {1, 0.02, "R1"}, {1, 0.2, "R1"}, {1, 0.21, "R2"}, {1, 1000, "R5"},
        {1, -3, "R1"},   {5, 0.001, "R1"}, {5, 2, "R1"},
    };
    for (const auto& c : cases) {
        meter->setFunction(c.function);
        meter->clearLog();
        dmm->SetRange(c.value);
        EXPECT_EQ(meter->log(), (Log{"X0", "G0", c.command, "G7"})) << c.value;
    }
    for (const auto& c : std::vector<std::pair<int, double>>{{1, 1000.5}, {5, 2.5}}) {
        const double value = c.second;
        meter->setFunction(c.first);
        meter->clearLog();
        EXPECT_EQ(RaisedError([&] { dmm->SetRange(value); }).Description(),
                  "Range value " + Variant(value).ToString() + " is too high.");
        // No G7 here: the refusal is raised before the error check is reached.
        EXPECT_EQ(meter->log(), (Log{"X0", "G0"}));
    }
}

TEST_F(Fluke, K8840InitializeResetsFirst) {
    auto dmm = Driver(devices::PROGID_FLUKE8840);
    // Without a connection the first command fails; the wrapper keeps the error number and puts
    // the class and member name at the front of the description.
    auto e = RaisedError([&] { dmm->Initialize(); });
    EXPECT_EQ(e.HResult(), 0x887700AAu);
    EXPECT_EQ(e.Source(), "Devices.Fluke8840Multimeter");
    EXPECT_EQ(e.Description().rfind("An error in Devices.Fluke8840Multimeter.Initialize.\r\n", 0), 0u);
    auto connected = Connected(8840);
    EXPECT_EQ(connected->Initialize(), 0);
    EXPECT_EQ(meter->log(), Log{"*"});
    EXPECT_EQ(RaisedError([&] { connected->QuestionableStatus(); }).HResult(), 0x80004001u);
}

TEST_F(Fluke, K8842ABagKeepsConnectionAndSerialNumber) {
    auto dmm = Connected(8842);
    dmm->SetProperty("SerialNumber", Variant("F-77"));
    // The driver is turned into text and back, so equal keys show that the restored one has its
    // connection again.
    const std::string text = automation::SaveObjectToText(dmm);
    auto back = std::dynamic_pointer_cast<Multimeter>(automation::RestoreObjectFromText(text));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->SerialNumber(), "F-77");
    EXPECT_EQ(back->Key(), dmm->Key());
    EXPECT_EQ(back->Key().rfind("Fluke8842Multimeter-GpibDevice-", 0), 0u);
}

// The 8840 on a serial line: the meter on a pseudo-terminal, the driver on a
// Communications serial port.
class Fluke8840Serial : public ::testing::Test {
protected:
    static constexpr int kPort = 7;
    static constexpr int kHungMs = 30000;
    void SetUp() override {
        // The meter's replies end in CR LF on this line, which Revision must remove.
        pty.setReplyTerminator("\r\n");
        serial::SetPortPath(kPort, pty.slavePath());
        port = std::dynamic_pointer_cast<communications::SerialPort>(
            automation::CreateNewObject("Communications.SerialPort"));
        port->SetCommPort(kPort);
        // Every query here is answered: the bound only ends a hung test, the
        // meter's thread answering as late as a busy machine lets it. The
        // port's time-out runs on the clock too: let it move on.
        port->SetReadTimeOut(kHungMs);
        clock.setStepPerRead(0.001);
    }
    // The path map lives outside this fixture, so it is cleared to keep it from reaching later
    // tests.
    void TearDown() override { serial::ClearPortPaths(); }
    // The meter's log once it holds n commands (or once a hung test ends):
    // commands without a reply may still be on the line when the driver
    // returns.
    Log Heard(size_t n) {
        // Sleeps real milliseconds, not driven time, since the meter answers from its own thread.
        // The bound is 30000 turns, at least 30 seconds.
        for (int i = 0; i < kHungMs && meter.log().size() < n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return meter.log();
    }
    std::shared_ptr<communications::Connection> Line() {
        return std::dynamic_pointer_cast<communications::Connection>(port);
    }

    // Declaration order matters: clockScope refers to clock and pty to meter, and members are
    // destroyed in reverse, so each user goes before what it uses.
    sys::DrivenClock clock;
    sys::ScopedClock clockScope{clock};
    sim::FlukeMeterSim meter{8840};
    sim::PtyInstrumentPort pty{meter};
    std::shared_ptr<communications::SerialPort> port;
};

TEST_F(Fluke8840Serial, EveryOperationEndsWithTheErrorQuery) {
    auto dmm = automation::CreateObjectAs<Multimeter>(devices::PROGID_FLUKE8840);
    dmm->SetConnection(Line());
    // Waits for all four commands of the verification, so that none spills into the first case's
    // log.
    EXPECT_EQ(Heard(4), (Log{"*", "X0", "G8", "*"}));
    EXPECT_EQ(dmm->Key().rfind("Fluke8840Multimeter-SerialPort-", 0), 0u);

    meter.setReading(12.25);
    struct Case { std::function<void()> op; Log sent; };
    // The cases run in order and build on each other: RES is set first, so 2000 selects R2 and
    // Range then reads 2000 back. Initialize is the one that sends only "*".
    const std::vector<Case> cases = {
        {[&] { EXPECT_EQ(dmm->MeasurementFunction().ToString(), "VOLT:DC"); }, {"X0", "G0", "G7"}},
        {[&] { dmm->SetMeasurementFunction(Variant("RES")); }, {"X0", "F3", "G7"}},
        {[&] { EXPECT_DOUBLE_EQ(dmm->Reading(), 12.25); }, {"X0", "?", "G7"}},
        {[&] { dmm->SetAutoRanging(false); }, {"X0", "R7", "G7"}},
        {[&] { EXPECT_FALSE(dmm->AutoRanging()); }, {"X0", "G0", "G7"}},
        {[&] { dmm->SetRange(2000); }, {"X0", "G0", "R2", "G7"}},
        {[&] { EXPECT_EQ(dmm->Range(), 2000); }, {"X0", "G0", "G7"}},
        {[&] { EXPECT_EQ(dmm->ModelNumber(), "8840A"); }, {"X0", "G8", "G7"}},
        {[&] { EXPECT_EQ(dmm->Revision(), "V1.4"); }, {"X0", "G8", "G7"}},
        {[&] { EXPECT_EQ(dmm->Initialize(), 0); }, {"*"}},
    };
    for (const auto& c : cases) {
        meter.clearLog();
        c.op();
        // Waiting for the full count lets late commands arrive before the next case clears the
        // log.
        EXPECT_EQ(Heard(c.sent.size()), c.sent);
    }
    // Device errors are reported on a serial line too.
    meter.setMaxFunction(2);
    auto e = RaisedError([&] { dmm->SetMeasurementFunction(Variant("FRES")); });
    EXPECT_EQ(e.HResult(), 0x80040547u);
    EXPECT_EQ(e.Description(), "Syntax error in device dependent command string.");
    EXPECT_EQ(dmm->OperationalStatus(), 0) << "no serial poll on a serial line";
}

}  // namespace
