// The Keithley 192, 195, 196 and 197 drivers against the simulated meters on
// the simulated GPIB bus: what they send, what they make of the replies.
#include "devices/multimeters/keithley.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "devices/Devices.h"
#include "devices/frame/test_bus.h"
#include "testing/real_waits.h"
#include "platform/automation/error.h"

namespace {

using automation::Variant;
using devices::testing::RaisedError;
using instrumentation::Multimeter;
using Log = std::vector<std::string>;

// The fixture for all the tests here. The test body sets up the state of meter directly and then
// calls the driver, so each check compares what the driver reports with what the simulated meter
// holds, and the log shows which messages the driver sent to get there.
class Keithley : public devices::testing::MeterBus {
protected:
    // The meter of model on the bus and a driver connected to it; the log
    // starts empty.
    std::shared_ptr<Multimeter> Connected(int model, const char* progId) {
        // The meter is plugged in before the driver gets its connection, because taking a
        // connection may already exchange messages with it. Those messages are what the clearLog
        // after it drops.
        meter = Plug(model);
        auto dmm = Driver(progId);
        dmm->SetConnection(Device());
        meter->clearLog();
        return dmm;
    }
    std::shared_ptr<sim::KeithleyMeterSim> meter;
};

// ---- 192

TEST_F(Keithley, K192ReadsFunctionAndRangeFromTheStatus) {
    auto dmm = Connected(192, devices::PROGID_KEITHLEY192);
    EXPECT_EQ(dmm->Manufacturer(), "Keithley Instruments, Inc.");
    EXPECT_EQ(dmm->ModelNumber(), "192");
    struct Case { int function, range; bool autoRanging; double limit; const char* name; };
    // Range digit 0 means auto-ranging, and Range then answers the function's top limit: 2000 for
    // both voltages, 20000000 for RES. Any other digit picks its own limit, so digit 3 of VOLT:DC
    // gives 20.
    const Case cases[] = {
        {0, 0, true, 2000, "VOLT:DC"}, {1, 0, true, 2000, "VOLT:AC"}, {2, 0, true, 20000000, "RES"},
        {0, 3, false, 20, "VOLT:DC"},  {2, 6, false, 20000000, "RES"}, {2, 1, false, 0.2, "RES"},
    };
    for (const auto& c : cases) {
        meter->setFunction(c.function);
        meter->setRange(c.range);
        EXPECT_EQ(dmm->AutoRanging(), c.autoRanging);
        EXPECT_EQ(dmm->Range(), c.limit);
        EXPECT_EQ(dmm->MeasurementFunction().ToString(), c.name);
    }
    meter->setRange(0);
    meter->clearLog();
    EXPECT_EQ(dmm->Range(), 20000000);
    // One read of Range is three messages: X while clearing old errors, U0X to ask for the status,
    // and X again for the error check that follows.
    EXPECT_EQ(meter->log(), (Log{"X", "U0X", "X"}));
    // A function the table lacks: no name, and no range.
    meter->setFunction(5);
    // An unknown function is reported as Null here, while Range has to raise because it has no
    // limits to look the digit up in.
    EXPECT_TRUE(dmm->MeasurementFunction().IsNull());
    EXPECT_EQ(RaisedError([&] { dmm->Range(); }).Description(), "Failed to find current measurement function.");
    // A range digit beyond the function's table.
    meter->setFunction(0);
    // Digit 6 is valid for RES, but VOLT:DC ends at 5. The lookup must fail with error 9 and not
    // fall back to some limit.
    meter->setRange(6);
    EXPECT_EQ(RaisedError([&] { dmm->Range(); }).HResult(), 9u);
}

// A status that does not hold the digits a member reads (garbage, a status
// cut short) is raised, never read as function 0 at range 0.
TEST_F(Keithley, AStatusWithoutItsDigitsIsRaised) {
    const std::pair<int, const char*> models[] = {{192, devices::PROGID_KEITHLEY192},
                                                  {195, devices::PROGID_KEITHLEY195},
                                                  {196, devices::PROGID_KEITHLEY196},
                                                  {197, devices::PROGID_KEITHLEY197}};
    for (const auto& [model, progId] : models) {
        ctl.detach(kPad);
        auto dmm = Connected(model, progId);
        // Neither text holds a digit, so whatever position a model reads its function or range
        // from, it finds none there.
        for (const char* garbage : {"OVERLOAD", "?"}) {
            meter->setGarbledStatus(std::string(garbage));
            devices::testing::ExpectStatusReadersRaise(
                *dmm, [&] { return meter->log(); }, [&] { meter->clearLog(); },
                std::to_string(model) + " \"" + garbage + "\"");
        }
        // The same driver must work again once the status is whole, so a raised error leaves
        // nothing behind in it. Function code 2 is RES in all four models, which lets one check
        // serve them all.
        meter->setGarbledStatus(std::nullopt);
        meter->setFunction(2);
        EXPECT_EQ(dmm->MeasurementFunction().ToString(), "RES") << model;
    }
}

// Switching auto-ranging on overwrites the range digit in the meter with 0, so the driver has to
// keep the old digit itself to be able to restore it.
TEST_F(Keithley, K192RemembersTheFixedRangeAcrossAutoRanging) {
    auto dmm = Connected(192, devices::PROGID_KEITHLEY192);
    meter->setRange(3);
    dmm->SetAutoRanging(true);
    EXPECT_EQ(meter->range(), 0);
    dmm->SetAutoRanging(false);
    // Four messages per let: X, U0X to read the status, the range command, X. The first let reads
    // digit 3 before it sends R0X, and the second sends that 3 back as R3X.
    EXPECT_EQ(meter->log(), (Log{"X", "U0X", "R0X", "X", "X", "U0X", "R3X", "X"}));
    EXPECT_EQ(meter->range(), 3);

    // The lets run in order on one driver, and last is the range command that the final let sends.
    // With no usable range remembered, switching off goes to range 1, since R0X would leave the
    // meter auto-ranging.
    struct Case { std::vector<bool> lets; int function; const char* last; };
    const Case cases[] = {
        {{false}, 0, "R1X"},               // a fresh driver
        {{true, true, false}, 0, "R1X"},   // the second let read range "0"
        {{false}, 5, "R1X"},               // a function the table lacks
    };
    for (const auto& c : cases) {
        // The remembered range lives in the driver and not in the meter, so each case needs a new
        // driver to start without one.
        auto fresh = Driver(devices::PROGID_KEITHLEY192);
        fresh->SetConnection(Device());
        meter->setFunction(c.function);
        meter->setRange(0);
        meter->clearLog();
        for (bool on : c.lets) fresh->SetAutoRanging(on);
        // The range command is the message before last, because an X for the error check follows
        // it. The size is asserted first, as size() - 2 would wrap around on a shorter log.
        ASSERT_GE(meter->log().size(), 2u);
        EXPECT_EQ(meter->log()[meter->log().size() - 2], c.last);
    }
}

// Limits are inclusive: 20 still fits R3X and 0.2 still fits R1X. Zero and negative values take
// the smallest range, and code 0 is never chosen, although its limit of 2000 would hold nearly
// every value here.
TEST_F(Keithley, K192RangeLetSelectsTheFirstRangeThatHoldsTheValue) {
    auto dmm = Connected(192, devices::PROGID_KEITHLEY192);
    struct Case { int function; double value; const char* command; };
    const Case cases[] = {
        {0, 0.15, "R1X"}, {0, 1.5, "R2X"}, {0, 20, "R3X"}, {0, 200, "R4X"}, {0, 2000, "R5X"},
        {0, 0, "R1X"},    {0, -4, "R1X"},  {2, 5000, "R6X"}, {1, 0.2, "R1X"},
    };
    for (const auto& c : cases) {
        meter->setFunction(c.function);
        meter->clearLog();
        dmm->SetRange(c.value);
        // The status is read first because the range code depends on the function: 5000 needs R6X
        // under RES, while VOLT:DC has no range that holds it.
        EXPECT_EQ(meter->log(), (Log{"X", "U0X", c.command, "X"})) << c.value;
    }
    meter->setFunction(0);
    meter->setRange(3);
    meter->clearLog();
    auto e = RaisedError([&] { dmm->SetRange(3000); });
    EXPECT_EQ(e.HResult(), 0x80004005u);
    EXPECT_EQ(e.Description(), "Range value 3000 is too high.");
    // The value is refused after the status read and before any range command, so the meter stays
    // at range 3.
    EXPECT_EQ(meter->log(), (Log{"X", "U0X"}));
    EXPECT_EQ(meter->range(), 3);
    // The remembered range belongs to AutoRanging alone.
    dmm->SetAutoRanging(true);
    // This moves the meter to range 1 while 3 is the remembered range. Switching auto-ranging off
    // must still send R3X and not R1X.
    dmm->SetRange(0.15);
    meter->clearLog();
    dmm->SetAutoRanging(false);
    EXPECT_EQ(meter->log(), (Log{"X", "U0X", "R3X", "X"}));
}

TEST_F(Keithley, K192MeasurementFunctionTakesNamesCodesAndLongNames) {
    auto dmm = Connected(192, devices::PROGID_KEITHLEY192);
    for (Variant v : {Variant("VOLT:AC"), Variant(1), Variant("1"), Variant("VOLTAGE:AC")}) {
        // The meter goes back to VOLT:DC for each spelling, so that function() can only be 1
        // afterwards if this let changed it.
        meter->setFunction(0);
        meter->clearLog();
        dmm->SetMeasurementFunction(v);
        EXPECT_EQ(meter->log(), (Log{"X", "F1X", "X"})) << v.ToString();
        EXPECT_EQ(meter->function(), 1);
    }
    meter->clearLog();
    // TEMP is not in the table of the 192, and neither is code 3. "Voltage:AC" is shortened to
    // "Volt:AC", which fails because names are compared with letter case.
    for (Variant v : {Variant("TEMP"), Variant("Voltage:AC"), Variant(3)}) {
        auto e = RaisedError([&] { dmm->SetMeasurementFunction(v); });
        EXPECT_EQ(e.HResult(), 0x80004005u);
        EXPECT_EQ(e.Source(), "Devices.Keithley192Multimeter");
        EXPECT_EQ(e.Description(), "Measurement function \"" + v.ToString() + "\" cannot be found.");
    }
    // The three X come from the error clearing that starts each let. The lookup fails after that,
    // before an F command is built.
    EXPECT_EQ(meter->log(), (Log{"X", "X", "X"})) << "no function command went out";
}

TEST_F(Keithley, K192ReadsWithoutAskingAndReportsTheSerialPollCauses) {
    auto dmm = Connected(192, devices::PROGID_KEITHLEY192);
    meter->setReading(-12.5);
    EXPECT_DOUBLE_EQ(dmm->Reading(), -12.5);
    // The 192 gets no command that asks for the reading. The value is simply read between the
    // clearing and the error check.
    EXPECT_EQ(meter->log(), (Log{"X", "X"}));

    struct Case { uint8_t causes; const char* lines; };
    // The causes are listed from the highest bit down: 8, 4, 2, 1. An error without a known cause
    // still raises, with the heading line alone, and bits 16 and 64 add no line.
    const Case cases[] = {
        {0, ""},
        {8 | 2, "\r\n    No Remote Mode\r\n    Illegal device dependent command option"},
        {8 | 4 | 2 | 1,
         "\r\n    No Remote Mode\r\n    Calibration conflict\r\n    Illegal device dependent command option"
         "\r\n    Illegal device dependent command"},
        {16 | 64, ""},
    };
    for (const auto& c : cases) {
        meter->injectStatusBits(c.causes);
        auto e = RaisedError([&] { dmm->CheckForSystemError(); });
        EXPECT_EQ(e.HResult(), 0x80004005u);
        EXPECT_EQ(e.Description(), std::string("The following errors occurred within the device:") + c.lines);
    }
    // A command the meter refuses shows in the member that sent it.
    meter->refuseCommand('R');
    auto e = RaisedError([&] { dmm->SetRange(20); });
    EXPECT_EQ(e.Description(),
              "The following errors occurred within the device:\r\n    Illegal device dependent command option");
    meter->clearRefusals();
    meter->injectStatusBits(4);
    EXPECT_EQ(dmm->OperationalStatus(), 32 | 4);
    // The first call took the error bit 32 and cause 4 with it, so a second call finds nothing.
    // Whoever reads this status uses it up.
    EXPECT_EQ(dmm->OperationalStatus(), 0);
    // Reset is the device clear.
    meter->setFunction(2);
    dmm->Reset();
    EXPECT_EQ(meter->function(), 0);
}

TEST_F(Keithley, K192ClearErrorGivesUpAfterFivePassesOfDrivenTime) {
    auto dmm = Connected(192, devices::PROGID_KEITHLEY192);
    // A condition that clears on its own during the first pass.
    meter->injectStatusBits(1);
    double start = clock.now();
    dmm->ClearErrorQueue();
    // Only one pause of half a second is taken: the condition is gone when the driver looks again,
    // so the rest of the first pass is skipped.
    EXPECT_NEAR(clock.now() - start, 0.5, 0.01);

    meter->setStuckError(true);
    meter->clearLog();
    // The poll count is not reset by clearLog, so the test keeps a starting value and compares the
    // difference.
    const int polls = meter->polls();
    start = clock.now();
    const testsupport::RealWaits waits;
    auto e = RaisedError([&] { dmm->ClearErrorQueue(); });
    // The five passes' ten half-second pauses went on the driven clock
    // alone: no sleep was taken for real. A pause taken as a wait on a
    // descriptor would run out at every pause; a reply that a loaded machine
    // brought late lets a slice of its wait run out now and then.
    constexpr int kPauses = 10;
    EXPECT_EQ(waits.sleeps(), 0) << "the pauses were slept in real time: " << waits.what();
    // Fewer than half of the pauses may show up as timeouts, so up to four are put down to a slow
    // machine and five fail the test.
    EXPECT_LT(2 * waits.timeOuts(), kPauses) << "the pauses were waited for in real time: " << waits.what();
    EXPECT_EQ(e.HResult(), 0x80004005u);
    EXPECT_EQ(e.Description(), "Could not clear the error condition.");
    EXPECT_NEAR(clock.now() - start, 5.0, 0.05);
    // One poll before the passes and two in each of the five make 1 + 5 * 2 = 11. The log grows by
    // one X before them and one in each pass, which makes 6.
    EXPECT_EQ(meter->polls() - polls, 11);
    EXPECT_EQ(meter->log(), Log(6, "X"));
    // Every member that asks the meter starts with the clearing.
    EXPECT_EQ(RaisedError([&] { dmm->AutoRanging(); }).Description(), "Could not clear the error condition.");
    meter->setStuckError(false);
    // The driver recovers as soon as the condition is gone. The failed clearing leaves no lasting
    // state in it.
    EXPECT_TRUE(dmm->AutoRanging());
}

TEST_F(Keithley, K192VerifyDeviceReadsTheTerminatorEcho) {
    auto dmm = Connected(192, devices::PROGID_KEITHLEY192);
    EXPECT_TRUE(dmm->VerifyDevice());
    EXPECT_EQ(meter->log(), (Log{"X", "X", "X", "U0X"}));
    meter->setTerminator("\r");
    EXPECT_TRUE(dmm->VerifyDevice()) << "CR is echoed as '='";
    // An error condition first is cleared quietly, even one that stays.
    meter->setStuckError(true);
    EXPECT_TRUE(dmm->VerifyDevice());
    meter->setStuckError(false);
    meter->setSilent(true);
    // A meter that does not answer gives false. The timeout must not escape as an error from a
    // call that only asks a question.
    EXPECT_FALSE(dmm->VerifyDevice());
    meter->setSilent(false);
    for (int model : {195, 196, 197}) {
        // The other model sits at a second address, while the driver stays connected to its 192.
        // The connection passed in is the one checked, and the driver's own is used when none is
        // passed.
        Plug(model, kPad + 1);
        EXPECT_FALSE(dmm->VerifyDevice(Device(kPad + 1))) << model;
    }
    auto none = Driver(devices::PROGID_KEITHLEY192);
    // Without any connection, neither passed nor set, the answer is again false and no error.
    EXPECT_FALSE(none->VerifyDevice());
}

// ---- 195

TEST_F(Keithley, K195StatusPositionsReadingAndErrorBits) {
    auto dmm = Connected(195, devices::PROGID_KEITHLEY195);
    EXPECT_EQ(dmm->ModelNumber(), "195");
    meter->setFunction(3);
    meter->setRange(4);
    EXPECT_EQ(dmm->MeasurementFunction().ToString(), "CURR:DC");
    EXPECT_FALSE(dmm->AutoRanging());
    // On the 195 too, digit 0 answers the top limit of the function, here 2 for CURR:DC, while
    // digit 4 gives 0.02.
    EXPECT_DOUBLE_EQ(dmm->Range(), 0.02);
    meter->setRange(0);
    EXPECT_EQ(dmm->Range(), 2);
    meter->setFunction(1);
    meter->clearLog();
    dmm->SetRange(0.2);
    EXPECT_EQ(meter->log(), (Log{"X", "U0X", "R1X", "X"}));
    meter->setFunction(3);
    EXPECT_EQ(RaisedError([&] { dmm->SetRange(2.5); }).Description(), "Range value 2.5 is too high.");
    meter->setReading(0.00123);
    meter->clearLog();
    EXPECT_DOUBLE_EQ(dmm->Reading(), 0.00123);
    // Unlike the 192, this driver sends G0X before it takes the reading.
    EXPECT_EQ(meter->log(), (Log{"X", "G0X", "X"}));

    struct Case { uint8_t causes; const char* lines; };
    // The 195 starts each cause with a tab where the 192 uses four spaces. Clients see this text,
    // so the two forms must not be merged.
    const Case cases[] = {
        {0, ""},
        {16, "\r\n\tSelf test error"},
        {16 | 8 | 4 | 2 | 1,
         "\r\n\tSelf test error\r\n\tTrigger overrun\r\n\tNo remote mode\r\n\tIllegal device dependent command"
         "\r\n\tIllegal device dependent command option"},
    };
    for (const auto& c : cases) {
        meter->injectStatusBits(c.causes);
        EXPECT_EQ(RaisedError([&] { dmm->CheckForSystemError(); }).Description(),
                  std::string("The following errors occurred within the device:") + c.lines);
    }
    // Verification: the model and the terminators repeated at 21 to 24.
    meter->clearLog();
    EXPECT_TRUE(dmm->VerifyDevice());
    EXPECT_EQ(meter->log(), (Log{"X", "U0X"}));
    // CR alone and then LF alone must verify too, so the check cannot depend on one fixed
    // terminator.
    meter->setTerminator("\r");
    EXPECT_TRUE(dmm->VerifyDevice());
    meter->setTerminator("\n");
    EXPECT_TRUE(dmm->VerifyDevice());
    for (int model : {192, 196, 197}) {
        Plug(model, kPad + 1);
        EXPECT_FALSE(dmm->VerifyDevice(Device(kPad + 1))) << model;
    }
}

// ---- 196

TEST_F(Keithley, K196StatusPositionsAndTheErrorWord) {
    auto dmm = Connected(196, devices::PROGID_KEITHLEY196);
    EXPECT_EQ(dmm->ModelNumber(), "196");
    meter->setFunction(7);
    meter->setRange(0);
    EXPECT_TRUE(dmm->AutoRanging());
    EXPECT_EQ(dmm->Range(), 30000);
    EXPECT_EQ(dmm->MeasurementFunction().ToString(), "RES");
    meter->setFunction(5);
    EXPECT_EQ(dmm->MeasurementFunction().ToString(), "VOLT:AC");
    meter->setRange(2);
    EXPECT_FALSE(dmm->AutoRanging());
    meter->clearLog();
    dmm->SetMeasurementFunction(Variant("VOLT:AC"));
    dmm->SetMeasurementFunction(Variant(5));
    // The 196 has VOLT:AC under codes 1 and 5. The name finds the earlier entry and sends F1X, so
    // the second one can only be selected by its number, as F5X.
    EXPECT_EQ(meter->log(), (Log{"X", "F1X", "X", "X", "F5X", "X"}));
    meter->setFunction(0);
    meter->clearLog();
    dmm->SetRange(0.31);
    EXPECT_EQ(meter->log(), (Log{"X", "U0X", "R2X", "X"}));

    struct Case { std::vector<int> flags; const char* lines; };
    // The flags are positions in the error word. A translator error carries its flag less 4 as its
    // number: flag 13 gives error 9 and flag 18 gives error 14.
    const Case cases[] = {
        {{4, 11}, "\r\n\tTrigger overrun\r\n\tNo remote mode"},
        {{13}, "\r\n\tTranslator error 9"},
        {{12, 18}, "\r\n\tIllegal device dependent command\r\n\tTranslator error 14"},
    };
    for (const auto& c : cases) {
        meter->injectErrorFlags(c.flags);
        meter->clearLog();
        EXPECT_EQ(RaisedError([&] { dmm->CheckForSystemError(); }).Description(),
                  std::string("The following errors occurred within the device:") + c.lines);
        // The causes come from the error word that U1X asks for, and not from the bits of the
        // serial poll as on the 192.
        EXPECT_EQ(meter->log(), (Log{"X", "U1X"}));
    }
    // A function code the meter refuses comes back as its error word.
    meter->refuseCommand('F');
    EXPECT_EQ(RaisedError([&] { dmm->SetMeasurementFunction(Variant("RES")); }).Description(),
              "The following errors occurred within the device:\r\n\tTranslator error 9");
    meter->clearRefusals();

    // Clearing asks for the error word in each pass.
    meter->setStuckError(true);
    meter->clearLog();
    const double start = clock.now();
    EXPECT_EQ(RaisedError([&] { dmm->ClearErrorQueue(); }).Description(), "Could not clear the error condition.");
    EXPECT_NEAR(clock.now() - start, 5.0, 0.05);
    // One X comes first, then U1X and X in each of the five passes, 11 messages in all.
    Log expected{"X"};
    for (int i = 0; i < 5; ++i) expected.insert(expected.end(), {"U1X", "X"});
    EXPECT_EQ(meter->log(), expected);
    meter->setStuckError(false);

    // MeterFunctions and the SetConnection that skips verification are called on the driver class
    // itself, so the Multimeter pointer is cast first.
    auto k196 = std::dynamic_pointer_cast<devices::Keithley196Multimeter>(dmm);
    ASSERT_TRUE(k196);
    EXPECT_EQ(k196->MeterFunctions()->Count(), 8);
    // The last pass leaves a 197 at kPad + 1, and the hand-over without verification below relies
    // on it being there.
    for (int model : {192, 195, 197}) {
        Plug(model, kPad + 1);
        EXPECT_FALSE(dmm->VerifyDevice(Device(kPad + 1))) << model;
    }
    // Handed over without verification, a 197 is taken as it is.
    auto other = Device(kPad + 1);
    k196->SetConnection(other, devices::WithoutVerification{});
    EXPECT_EQ(dmm->Connection(), other);
}

// ---- 197

TEST_F(Keithley, K197StatusPositionsRangeSevenAndTheReadOnlyFunction) {
    auto dmm = Connected(197, devices::PROGID_KEITHLEY197);
    EXPECT_EQ(dmm->ModelNumber(), "197");
    struct Case { int function, range; bool autoRanging; double limit; const char* name; };
    // Digits 0 and 7 both count as auto-ranging on the 197. Digit 9 does not, yet Range still
    // answers 10 for it, so the two members must not be derived from each other.
    const Case cases[] = {
        {6, 7, true, 1000, "VOLT:DC"},  {2, 7, true, 1000000, "RES"}, {4, 0, true, 10, "CURR:DC"},
        {5, 9, false, 10, "CURR:AC"},   {7, 2, false, 2, "VOLT:AC"},
    };
    for (const auto& c : cases) {
        meter->setFunction(c.function);
        meter->setRange(c.range);
        EXPECT_EQ(dmm->AutoRanging(), c.autoRanging) << c.function << c.range;
        EXPECT_EQ(dmm->Range(), c.limit) << c.function << c.range;
        EXPECT_EQ(dmm->MeasurementFunction().ToString(), c.name);
    }
    meter->setFunction(3);
    EXPECT_TRUE(dmm->MeasurementFunction().IsNull());
    EXPECT_EQ(RaisedError([&] { dmm->SetRange(1); }).Description(), "Failed to find current measurement function.");

    meter->clearLog();
    auto e = RaisedError([&] { dmm->SetMeasurementFunction(Variant("VOLT:DC")); });
    EXPECT_EQ(e.HResult(), 0x80004001u);
    EXPECT_EQ(e.Source(), "Devices.Keithley197Multimeter");
    EXPECT_EQ(e.Description(), "MeasurementFunction property is read only in Keithley 197 DMMs.");
    // The refusal comes before any traffic, without even the clearing X that starts the other
    // lets.
    EXPECT_EQ(meter->log(), Log{});
    // Set by name, the property fails with a different error number than the direct call, so
    // clients that go by name see another failure.
    EXPECT_EQ(RaisedError([&] { dmm->SetProperty("MeasurementFunction", Variant("RES")); }).HResult(), 0x800A01B6u);

    // Range let.
    meter->setFunction(0);
    struct RangeCase { int function; double value; const char* command; };
    const RangeCase ranges[] = {{0, 0.2, "R1X"}, {0, 0.21, "R2X"}, {4, 10, "R6X"}, {0, -1, "R1X"}};
    for (const auto& c : ranges) {
        meter->setFunction(c.function);
        meter->clearLog();
        dmm->SetRange(c.value);
        // No X follows the range command, because the error check of this model polls without
        // sending one.
        EXPECT_EQ(meter->log(), (Log{"X", "U0X", c.command})) << c.value;
    }
    meter->setFunction(4);
    EXPECT_EQ(RaisedError([&] { dmm->SetRange(10.5); }).Description(), "Range value 10.5 is too high.");

    // AutoRanging let acts only on a change.
    meter->setFunction(0);
    meter->setRange(0);
    meter->clearLog();
    dmm->SetAutoRanging(true);
    // The meter is auto-ranging already, so the let ends after one status read.
    EXPECT_EQ(meter->log(), (Log{"X", "U0X"}));
    meter->setRange(3);
    meter->clearLog();
    dmm->SetAutoRanging(true);
    dmm->SetAutoRanging(false);
    // A let that changes something reads the status twice, then sends its command: X, U0X, X, U0X,
    // R0X. Switching off does the same and ends in R3X.
    EXPECT_EQ(meter->log(), (Log{"X", "U0X", "X", "U0X", "R0X", "X", "U0X", "X", "U0X", "R3X"}));
    // Range 7 auto-ranges already; off again restores the remembered range.
    meter->setRange(7);
    meter->clearLog();
    dmm->SetAutoRanging(true);
    dmm->SetAutoRanging(false);
    // The first let finds digit 7 and changes nothing, so it does not replace the remembered 3
    // with 7. That is why R3X is still sent.
    EXPECT_EQ(meter->log(), (Log{"X", "U0X", "X", "U0X", "X", "U0X", "R3X"}));

    // Errors: no "X" before the poll, three causes.
    meter->injectStatusBits(4 | 2 | 1 | 8 | 16);
    meter->clearLog();
    EXPECT_EQ(RaisedError([&] { dmm->CheckForSystemError(); }).Description(),
              "The following errors occurred within the device:\r\n\tNo remote mode\r\n\tIllegal device dependent "
              "command\r\n\tIllegal device dependent command option");
    EXPECT_EQ(meter->log(), Log{});
    meter->setStuckError(true);
    const int polls = meter->polls();
    const double start = clock.now();
    EXPECT_EQ(RaisedError([&] { dmm->ClearErrorQueue(); }).Description(), "Unable to clear the error queue.");
    EXPECT_EQ(meter->log(), Log(6, "X"));
    // One try before the loop and five in it, each with one X and one poll, make 6 of both. No
    // pauses are taken, so the clock must not move at all.
    EXPECT_EQ(meter->polls() - polls, 6);
    EXPECT_EQ(clock.now(), start) << "no waiting";
    meter->setStuckError(false);
}

TEST_F(Keithley, K197TakesAnyConnectionAndVerifiesOnlyWhenAsked) {
    Plug(192, kPad + 1);
    auto dmm = Connected(197, devices::PROGID_KEITHLEY197);
    auto p = std::dynamic_pointer_cast<automation::Persistable>(dmm);
    std::vector<std::string> changes;
    auto sub = p->PropertyChangedEvent.Connect([&](const std::string& n) { changes.push_back(n); });
    EXPECT_TRUE(dmm->VerifyDevice());
    auto wrong = Device(kPad + 1);
    EXPECT_FALSE(dmm->VerifyDevice(wrong));
    // The connection leads to a 192, for which VerifyDevice has just said false. The let takes it
    // all the same, so a caller who cares must verify first.
    dmm->SetConnection(wrong);
    EXPECT_EQ(dmm->Connection(), wrong);
    EXPECT_EQ(changes, (Log{"Connection"})) << "the get does not notify";
    dmm->SetProperty("SerialNumber", Variant("S1"));
    // Setting the same serial number again must not notify, so only one entry is added for the two
    // lets.
    dmm->SetProperty("SerialNumber", Variant("S1"));
    EXPECT_EQ(changes, (Log{"Connection", "SerialNumber"}));
    // A single CR makes the status one character shorter, and this model's verification does not
    // accept that length.
    meter->setTerminator("\r");
    EXPECT_FALSE(dmm->VerifyDevice(Device())) << "a 15-character status";
    dmm->SetConnection(nullptr);
    // Removing the connection is allowed. The error comes only when a member needs to talk to the
    // meter.
    EXPECT_EQ(RaisedError([&] { dmm->ClearErrorQueue(); }).HResult(), 0x887700AAu);
}

}  // namespace
