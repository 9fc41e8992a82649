// The Keithley 199 driver against the simulated 199 on the simulated GPIB
// bus: its identity by the terminator matrix, the range digit at 22, the
// inner 196 driver that does the rest, and its restore.
#include "devices/multimeters/keithley199.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "devices/Devices.h"
#include "devices/frame/test_bus.h"
#include "platform/automation/propertybag.h"
#include "sim/instruments/keithley199_meter.h"

namespace {

using automation::Variant;
using devices::testing::RaisedError;
using instrumentation::Multimeter;
using Log = std::vector<std::string>;

// Puts a simulated 199 on the bus and checks the driver from both sides: the values and errors it
// returns, and the exact commands the meter logged. Tests either change the simulated meter's
// settings or replace its status reply with raw text.
class K199 : public devices::testing::MeterBus {
protected:
    // Setting the connection runs the identity test and leaves commands in the log. Clearing it
    // afterwards lets tests compare the log from their first own call.
    std::shared_ptr<Multimeter> Connected() {
        meter = std::make_shared<sim::Keithley199Sim>();
        ctl.attach(kPad, meter);
        auto dmm = Driver(devices::PROGID_KEITHLEY199);
        dmm->SetConnection(Device());
        meter->clearLog();
        return dmm;
    }
    // A 31-character status with the function, range and terminator digits.
    static std::string Status(char function, char range, char terminator) {
        // Three characters plus 28 zeros make 31, so the terminator digit is the last one. Indexes
        // 5, 21 and 30 are the positions 6, 22 and 31 that the driver reads. The reply ending is
        // not included; callers append it.
        std::string s = "199" + std::string(28, '0');
        s[5] = function;
        s[21] = range;
        s[30] = terminator;
        return s;
    }
    std::shared_ptr<sim::Keithley199Sim> meter;
};

// Runs the identity test first with the simulated meter's own replies, where code and ending
// agree, and then with raw replies that combine them freely.
TEST_F(K199, VerifyDeviceMatchesTheReplyEndingToTheTerminatorCode) {
    auto dmm = Connected();
    for (int code = 0; code <= 3; ++code) {
        meter->setTerminatorCode(code);
        meter->clearLog();
        EXPECT_TRUE(dmm->VerifyDevice()) << code;
        // Verification sends two commands and does not clear or poll for errors.
        EXPECT_EQ(meter->log(), (Log{"X", "U0X"}));
    }
    meter->setTerminatorCode(4);
    EXPECT_FALSE(dmm->VerifyDevice()) << "no terminator at all";
    meter->setTerminatorCode(0);

    // The pairs separate the two conditions: the same code 2 fails with "\r\n" and passes with
    // "\r". Replies without a readable digit at position 31 are judged as code 0 and need "\r\n".
    struct Case { std::string reply; bool verifies; };
    const Case cases[] = {
        {Status('0', '0', '0') + "\r\n", true},
        {Status('0', '0', '2') + "\r\n", false},
        {Status('0', '0', '2') + "\r", true},
        {Status('0', '0', '3') + "\n", true},
        {Status('0', '0', '1') + "\r\n", false},
        {Status('0', '0', '4') + "\r\n", false},
        {Status('0', '0', '9') + "\n", false},
        {Status('0', '0', 'x') + "\r\n", true},  // no digit counts as 0
        {"1990000\r\n", true},                  // too short for code: 0
        {"1990000\n", false},
        {"196" + Status('0', '0', '0').substr(3) + "\r\n", false},
    };
    for (const auto& c : cases) {
        meter->setRawStatus(c.reply);
        EXPECT_EQ(dmm->VerifyDevice(), c.verifies) << c.reply;
    }
    // Removing the raw status returns the meter to its own replies before it is silenced. A silent
    // meter and a driver without a connection both give false rather than an error.
    meter->setRawStatus(std::nullopt);
    meter->setSilent(true);
    EXPECT_FALSE(dmm->VerifyDevice());
    EXPECT_FALSE(Driver(devices::PROGID_KEITHLEY199)->VerifyDevice());
}

// Covers the paths of SetConnection: refusal of another model, the same connection again, and
// null.
TEST_F(K199, ConnectionSetTakesOnlyA199AndHandsItToTheInnerDriver) {
    Plug(196, kPad + 1);
    auto dmm = Connected();
    EXPECT_EQ(dmm->Key().rfind("Keithley199Multimeter-GpibDevice-", 0), 0u);
    auto d = dmm->Connection();
    auto e = RaisedError([&] { dmm->SetConnection(Device(kPad + 1)); });
    EXPECT_EQ(e.HResult(), 0x80004005u);
    EXPECT_EQ(e.Source(), "Devices.Keithley199Multimeter");
    EXPECT_EQ(e.Description(), "This device does not appear to be a Keithley 199 Digital Multi-meter.");
    // The refusal comes before the hand-over, so the earlier connection is still in place.
    EXPECT_EQ(dmm->Connection(), d);
    // The 196's own driver refuses a 199 too.
    auto plain196 = Driver(devices::PROGID_KEITHLEY196);
    EXPECT_FALSE(plain196->VerifyDevice(d));

    // The empty logs show that neither repeating the connection nor removing it sends anything to
    // the meter.
    meter->clearLog();
    dmm->SetConnection(d);
    EXPECT_EQ(meter->log(), Log{});
    dmm->SetConnection(nullptr);
    EXPECT_EQ(meter->log(), Log{});
    EXPECT_EQ(dmm->Key(), "Keithley199Multimeter-Nothing-Nothing");
    // The command is forwarded without a check, so the error names the inner 196 driver as its
    // source.
    e = RaisedError([&] { dmm->SetCommand("F0X"); });
    EXPECT_EQ(e.HResult(), 0x887700AAu);
    EXPECT_EQ(e.Source(), "Devices.Keithley196Multimeter");
    EXPECT_EQ(e.Description(), "No connection established.");
}

// Follows the range digit through reading, selecting and resuming a range, including the errors
// for unknown functions, codes and values.
TEST_F(K199, RangeDigitAtTwentyTwoAndTheCurrentRanges) {
    auto dmm = Connected();
    EXPECT_EQ(dmm->ModelNumber(), "199");
    EXPECT_EQ(dmm->Manufacturer(), "Keithley Instruments, Inc.");
    // Character 21 (where the 196 has its range) says nothing to a 199.
    std::string s = Status('3', '0', '0');
    // Index 20 is position 21. Reading it by mistake would give code 5, and AutoRanging would be
    // false.
    s[20] = '5';
    meter->setRawStatus(s + "\r\n");
    EXPECT_TRUE(dmm->AutoRanging());
    EXPECT_EQ(dmm->Range(), 3);
    meter->setRawStatus(Status('0', '0', '0') + "\r\n");
    EXPECT_EQ(dmm->Range(), 300);
    meter->setRawStatus(Status('3', '1', '0') + "\r\n");
    EXPECT_DOUBLE_EQ(dmm->Range(), 0.03);
    EXPECT_FALSE(dmm->AutoRanging());
    // The table ends at function 7, so 8 is not found. The facade does this lookup, hence the 199
    // as the source.
    meter->setRawStatus(Status('8', '1', '0') + "\r\n");
    auto e = RaisedError([&] { dmm->Range(); });
    EXPECT_EQ(e.Source(), "Devices.Keithley199Multimeter");
    EXPECT_EQ(e.Description(), "Failed to find current measurement function.");
    // Eight limits cover codes 0 to 7; code 9 raises run-time error 9.
    meter->setRawStatus(Status('0', '9', '0') + "\r\n");
    EXPECT_EQ(RaisedError([&] { dmm->Range(); }).HResult(), 9u);
    meter->setRawStatus(std::nullopt);

    meter->setFunction(3);
    struct Case { double value; const char* command; };
    // The limits of function 3 start 0.03, 3: a value of 0.02 fits code 1, while 0.5 and 3 need
    // code 2. Later slots also hold 3, but the first match wins. In the log, the outer "X"
    // commands belong to clearing and to the final error check.
    for (const auto& c : {Case{0.02, "R1X"}, Case{0.5, "R2X"}, Case{3, "R2X"}}) {
        meter->clearLog();
        dmm->SetRange(c.value);
        EXPECT_EQ(meter->log(), (Log{"X", "U0X", c.command, "X"})) << c.value;
    }
    // The value 5 exceeds the top limit 3. SetRange is forwarded, so this error comes from the 196
    // driver.
    e = RaisedError([&] { dmm->SetRange(5); });
    EXPECT_EQ(e.Source(), "Devices.Keithley196Multimeter");
    EXPECT_EQ(e.Description(), "Range value 5 is too high.");

    // AutoRanging remembers the fixed range of character 22.
    meter->setRange(4);
    meter->clearLog();
    dmm->SetAutoRanging(true);
    dmm->SetAutoRanging(false);
    // Each switch logs four commands: clear, status, range, check. The second range command is R4X
    // because code 4 was stored before R0X was sent.
    EXPECT_EQ(meter->log(), (Log{"X", "U0X", "R0X", "X", "X", "U0X", "R4X", "X"}));
    EXPECT_EQ(meter->range(), 4);

    // A change to the table shows at once.
    auto k199 = std::dynamic_pointer_cast<devices::Keithley199Multimeter>(dmm);
    ASSERT_TRUE(k199);
    // Replaces the limits in the live table. Slot 0 becomes 7, which Range returns while the meter
    // is on code 0, and the highest code left is 2.
    k199->MeterFunctions()->Find(Variant(3))->RangeUpperLimits = std::vector<double>{7, 1, 2};
    meter->setRange(0);
    EXPECT_EQ(dmm->Range(), 7);
    meter->setRange(5);
    meter->clearLog();
    dmm->SetAutoRanging(true);
    dmm->SetAutoRanging(false);
    // Entry 6 is the range command of the second switch, after four commands of the first and the
    // "X" and "U0X" of the second.
    EXPECT_EQ(meter->log().at(6), "R2X") << "the remembered 5 is held to the table's top";
}

// One reply has text where the digits belong, the other ends before them. Both must raise instead
// of being taken for code 0, in contrast to the identity test.
TEST_F(K199, AStatusWithoutItsDigitsIsRaised) {
    auto dmm = Connected();
    for (const char* garbage : {"OVERLOAD\r\n", "199\r\n"}) {
        meter->setRawStatus(std::string(garbage));
        devices::testing::ExpectStatusReadersRaise(
            *dmm, [&] { return meter->log(); }, [&] { meter->clearLog(); }, garbage);
    }
    // With the raw status gone the same driver works again, so the errors left nothing behind in
    // it.
    meter->setRawStatus(std::nullopt);
    meter->setFunction(2);
    EXPECT_EQ(dmm->MeasurementFunction().ToString(), "RES");
}

TEST_F(K199, TheInnerDriverReadsAndReportsErrors) {
    auto dmm = Connected();
    meter->setReading(-0.25);
    EXPECT_DOUBLE_EQ(dmm->Reading(), -0.25);
    // The reading is requested with G0X, between the clearing "X" and the one of the error check.
    EXPECT_EQ(meter->log(), (Log{"X", "G0X", "X"}));
    meter->setFunction(2);
    EXPECT_EQ(dmm->MeasurementFunction().ToString(), "RES");
    // Flag 12 leads to the last of the named texts, just before the numbered translator errors
    // begin.
    meter->injectErrorFlags({12});
    auto e = RaisedError([&] { dmm->CheckForSystemError(); });
    EXPECT_EQ(e.Source(), "Devices.Keithley196Multimeter");
    EXPECT_EQ(e.Description(), "The following errors occurred within the device:\r\n\tIllegal device dependent command");
    // These two are not forwarded: the facade raises them itself, with the standard "not
    // implemented" result and an empty description.
    for (auto f : {std::function<void()>([&] { dmm->QuestionableStatus(); }),
                   std::function<void()>([&] { dmm->Revision(); })}) {
        e = RaisedError(f);
        EXPECT_EQ(e.HResult(), 0x80004001u);
        EXPECT_EQ(e.Source(), "Devices.Keithley199Multimeter");
        EXPECT_EQ(e.Description(), "");
    }
    // Initialize: the inner driver's framed error, framed again.
    dmm->Connection()->Disconnect();
    ctl.detach(kPad);
    e = RaisedError([&] { dmm->Initialize(); });
    EXPECT_EQ(e.HResult(), 0x80040207u);
    EXPECT_EQ(e.Source(), "Devices.Keithley199Multimeter");
    // The description begins with the facade's frame and still contains the inner driver's, so
    // both levels stay visible to the caller.
    EXPECT_EQ(e.Description().rfind("An error in Devices.Keithley199Multimeter.Initialize.\r\n", 0), 0u);
    EXPECT_NE(e.Description().find("An error in Devices.Keithley196Multimeter.Initialize."), std::string::npos);
}

// Saves a connected driver and restores it twice, once with the 199 still present and once with a
// 196 in its place.
TEST_F(K199, ABagKeepsTheInnerDriverAndRestoresItAsA199) {
    auto dmm = Connected();
    dmm->SetProperty("SerialNumber", Variant("K-199"));
    const std::string text = automation::SaveObjectToText(dmm);
    EXPECT_NE(text.find("Keithley196Multimeter"), std::string::npos);
    auto back = std::dynamic_pointer_cast<Multimeter>(automation::RestoreObjectFromText(text));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->SerialNumber(), "K-199");
    // Equal keys show that the connection came back as well, which takes a successful identity
    // test against the simulated meter.
    EXPECT_EQ(back->Key(), dmm->Key());
    meter->setFunction(3);
    meter->setRange(1);
    // The 196's own table would give 0.0003 for function 3 and code 1.
    EXPECT_DOUBLE_EQ(back->Range(), 0.03) << "the 199's table";
    back.reset();

    // A 196 where the 199 was: the driver comes back with its saved values
    // and without a connection.
    Plug(196);
    auto bag = automation::PersistedFromText(text).bag;
    auto fresh = Driver(devices::PROGID_KEITHLEY199);
    // Reading the bag must not throw although the connection is refused; an exception would end
    // the test here.
    std::dynamic_pointer_cast<automation::Persistable>(fresh)->ReadProperties(bag);
    EXPECT_EQ(fresh->Key(), "Keithley199Multimeter-Nothing-Nothing");
    // The serial number survives because it is restored before the connection and independently of
    // it.
    EXPECT_EQ(fresh->SerialNumber(), "K-199");
}

}  // namespace
