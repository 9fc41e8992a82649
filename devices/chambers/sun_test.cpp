// The Sun EC1x driver against the simulated controller on a pseudo-terminal
// and on the simulated GPIB bus.
#include <gtest/gtest.h>

#include <cmath>

#include "devices/chambers/chamber_test_support.h"
#include "platform/automation/propertybag.h"

namespace {

using automation::Variant;
using devices::SunChamberEC1x;
using devices::testing::Log;
using devices::testing::RaisedError;

// Offers one simulated controller over two routes, a serial pseudo-terminal or the GPIB bus. A
// test picks one route and can then steer and inspect the simulator directly.
class Sun : public devices::testing::ChamberBus {
protected:
    // The pseudo-terminal is kept in the fixture because it has to stay open for as long as the
    // driver talks to it.
    std::shared_ptr<SunChamberEC1x> OnSerial() {
        pty = std::make_unique<sim::PtyInstrumentPort>(sim);
        pty->setReplyTerminator(sim::SunEc1xSim::kTerminator);
        auto d = Chamber<SunChamberEC1x>(devices::PROGID_SUNEC1X);
        d->SetConnection(Port(pty->slavePath(), "", "\n"));
        return d;
    }
    // The device is attached to the bus before the driver gets its connection, so there is
    // something at the address from the first exchange.
    std::shared_ptr<SunChamberEC1x> OnGpib() {
        auto dev = std::make_shared<sim::LineGpibDevice>(sim, sim::SunEc1xSim::kTerminator);
        ctl.attach(kPad, dev);
        auto d = Chamber<SunChamberEC1x>(devices::PROGID_SUNEC1X);
        d->SetConnection(Gpib());
        return d;
    }
    // Members are destroyed in reverse order, so declaring the simulator before the port makes it
    // outlive the port built on it.
    sim::SunEc1xSim sim;
    std::unique_ptr<sim::PtyInstrumentPort> pty;
};

TEST_F(Sun, ConstantsAnswerWithoutAConnectionAndTrafficNeedsOne) {
    auto d = Chamber<SunChamberEC1x>(devices::PROGID_SUNEC1X);
    EXPECT_EQ(d->ClassName(), "Devices.SunChamberEC1x");
    EXPECT_EQ(d->Key(), "SunChamberEC1x-Nothing");
    EXPECT_EQ(d->ConnectionsNotSupported(), 4);
    EXPECT_EQ(d->Manufacturer(), "Sun Electronic Systems, Inc.");
    EXPECT_EQ(d->ModelNumber(), "EC1x");
    EXPECT_EQ(d->Revision(), "");
    EXPECT_TRUE(d->VerifyDevice());
    // These two must return quietly without a connection, while Initialize and any traffic raise,
    // each with its own wording.
    d->Reset();
    d->ShutDown();
    auto e = RaisedError([&] { d->Initialize(); });
    EXPECT_EQ(e.HResult(), 0x80004005u);
    EXPECT_EQ(e.Description(), "No connection established.");
    e = RaisedError([&] { d->Temperature(); });
    EXPECT_EQ(e.Description(), "Connection not established.");
    // Members the controller does not offer report "not implemented", 0x80004001, even here where
    // there is no connection either. The missing connection must not hide that answer.
    for (auto f : std::vector<std::function<void()>>{[&] { d->CheckForSystemError(); }, [&] { d->ClearErrorQueue(); },
                                                     [&] { d->OperationalStatus(); }, [&] { d->Humidity(); }}) {
        e = RaisedError(f);
        EXPECT_EQ(e.HResult(), 0x80004001u);
        EXPECT_EQ(e.Source(), "Devices.SunChamberEC1x");
        EXPECT_EQ(e.Description(), "");
    }
}

TEST_F(Sun, TemperatureLetRampsAtFullRateHoldsAndSettles) {
    auto d = OnSerial();
    // Comparing rfind at position 0 with 0 tests for a prefix; what follows the colon is left
    // open.
    EXPECT_EQ(d->Key().rfind("SunChamberEC1x-SerialPort-COM7:", 0), 0u) << d->Key();
    EXPECT_TRUE(devices::testing::SettledLog(sim).empty());  // the check sends nothing
    d->SetTemperature(25);
    d->SetTemperature(-40);
    // Each setting sends its three orders in full, even when the ramp rate and wait period are
    // already in force from the one before.
    EXPECT_LOG(sim, Log{"RATE=100.00", "WAIT=FOREVER", "SET=025.0", "RATE=100.00", "WAIT=FOREVER", "SET=-040.0"});
    // Command returns the text without the carriage return and line feed that were sent with it.
    EXPECT_EQ(d->Command(), "SET=-040.0");
    EXPECT_EQ(d->LastResponse(), "OK");
    sim.setTemperature(20);
    d->SetTemperature(25);
    EXPECT_FALSE(d->TemperatureIsSet());
    // At 100 degrees a minute, three seconds cover 5 degrees, exactly the way from 20 to 25.
    // Before the step the difference of 5 exceeds the tolerance of 1, and after it the difference
    // is 0.
    sim.advance(3);  // 100 degrees a minute
    EXPECT_TRUE(d->TemperatureIsSet());
    EXPECT_DOUBLE_EQ(d->Temperature(), 25.0);
    EXPECT_DOUBLE_EQ(d->TemperatureRampRate(), 100.0);
    sim.setUserTemperature(19.5);
    EXPECT_DOUBLE_EQ(d->UserTemperature(), 19.5);
}

TEST_F(Sun, OnlyAPlainOkPassesAnOrder) {
    auto d = OnGpib();
    struct Case {
        const char* reply;
        bool passes;
    };
    // Trailing line feeds are stripped before the comparison, so the second case passes. A change
    // of case, a leading space or a carriage return is enough to fail.
    for (const Case& c : {Case{"OK", true}, Case{"OK\n\n", true}, Case{"ok", false}, Case{" OK", false},
                          Case{"OK\r", false}, Case{"ERR", false}}) {
        sim.setAnswer("STOP", c.reply);
        if (c.passes) {
            EXPECT_NO_THROW(d->Halt()) << c.reply;
        } else {
            auto e = RaisedError([&] { d->Halt(); });
            EXPECT_EQ(e.HResult(), 0x80004005u) << c.reply;
            EXPECT_EQ(e.Description(), "Unrecognized STOP command.");
        }
    }
    // A refused ramp rate stops the sequence before the set point.
    sim.setAnswer("RATE=", "?");
    devices::testing::ClearLog(sim);
    auto e = RaisedError([&] { d->SetTemperature(25); });
    EXPECT_EQ(e.Description(), "Temperature ramp rate was not set.");
    // A log with the ramp rate alone proves that neither the wait period nor the set point was
    // sent after the refusal.
    EXPECT_LOG(sim, Log{"RATE=100.00"});
    // A refused set point is an error too.
    sim.setAnswer("SET=", "?");
    e = RaisedError([&] { d->SetTemperatureSetPoint(12.5); });
    EXPECT_EQ(e.Description(), "Failed to set temperature.");
}

TEST_F(Sun, WaitPeriodAndNumbers) {
    auto d = OnGpib();
    d->SetWaitPeriod(Variant(5));
    // A text that is no number and a null both mean waiting for ever, while the text "120" further
    // down is taken as a number. Its three digits show that the two-digit pattern sets a minimum
    // width, not a limit.
    d->SetWaitPeriod(Variant("FOREVER"));
    d->SetWaitPeriod(Variant::Null());
    d->SetWaitPeriod(Variant("120"));
    d->SetTemperatureSetPoint(-12.5);
    EXPECT_LOG(sim, Log{"WAIT=05", "WAIT=FOREVER", "WAIT=FOREVER", "WAIT=120", "SET=-12.5"});
    sim.setAnswer("WAIT?", "30");
    Variant w = d->WaitPeriod();
    // A numeric reply has to arrive as a number, not as text that merely looks like one.
    EXPECT_TRUE(w.IsNumeric() && !w.IsString());
    EXPECT_EQ(w.ToDouble(), 30);
    sim.setAnswer("WAIT?", "FOREVER");
    EXPECT_EQ(d->WaitPeriod().ToString(), "FOREVER");
    // A reply that holds no temperature (another instrument on the line, a
    // garbled one) is no reading: it raises, and the next read is in step.
    for (const char* bad : {"n/a", "", "1E999", "?"}) {
        // The cases cover a reply without digits, an empty one, and 1E999, which is too large for
        // a double.
        sim.setAnswer("TEMP?", std::string(bad));
        auto e = RaisedError([&] { d->Temperature(); });
        EXPECT_EQ(e.Source(), "Devices.SunChamberEC1x") << bad;
        // TemperatureIsSet reads the temperature as part of its work, so a bad reading has to come
        // out as an error and not as false.
        EXPECT_THROW(d->TemperatureIsSet(), automation::AutomationError) << bad;
    }
    sim.setAnswer("TEMP?", "-3.5");
    EXPECT_EQ(d->Temperature(), -3.5);
    // Set point 25.0, tolerance 1: the difference must be below it.
    sim.setSetPoint(25);
    sim.setAnswer("TEMP?", "24.0");
    EXPECT_FALSE(d->TemperatureIsSet());
    // The difference is now 0.99, just below the tolerance; at 24.0 it was exactly 1.
    sim.setAnswer("TEMP?", "24.01");
    EXPECT_TRUE(d->TemperatureIsSet());
}

TEST_F(Sun, PropertiesByNameReachEveryWritableProperty) {
    auto d = OnGpib();
    // The value goes in as text and is converted on the way, so reading it back gives a number.
    d->SetProperty("TemperatureTolerance", Variant("12.5"));
    Variant t = d->Property("TemperatureTolerance");
    EXPECT_EQ(t.ToDouble(), 12.5);
    EXPECT_FALSE(t.IsString());
    // Nothing in this test has set a rate, so 1.0 is what the simulator starts with.
    EXPECT_EQ(d->Property("TemperatureRampRate").ToDouble(), 1.0);
    d->SetProperty("Command", Variant("STOP"));
    EXPECT_TRUE(sim.stopped());
    // UserTemperature can only be read, and the error names the act of writing by name as the
    // place of failure.
    auto e = RaisedError([&] { d->SetProperty("UserTemperature", Variant(3)); });
    EXPECT_EQ(e.Source(), "Devices.SunChamberEC1x");
    EXPECT_NE(e.Description().find("Property (write) property"), std::string::npos) << e.Description();
}

TEST_F(Sun, SetPointsThatAreNoNumbersAreRefusedBeforeAnythingGoesOut) {
    auto d = OnGpib();
    devices::testing::ClearLog(sim);
    const double bad[] = {NAN, INFINITY, -INFINITY};
    for (double v : bad) {
        // This setter sends three orders, so the check has to come before the first, or a ramp
        // rate would go out ahead of the refusal.
        EXPECT_THROW(d->SetTemperature(v), automation::AutomationError);
        EXPECT_THROW(d->SetTemperatureSetPoint(v), automation::AutomationError);
        EXPECT_THROW(d->SetTemperatureRampRate(v), automation::AutomationError);
        EXPECT_THROW(d->SetTemperatureTolerance(v), automation::AutomationError);
        EXPECT_THROW(d->SetWaitPeriod(Variant(v)), automation::AutomationError);
    }
    EXPECT_TRUE(devices::testing::SettledLog(sim).empty());
    // The refused tolerances must leave the old value in place: a stored NaN would make every
    // later comparison false.
    EXPECT_EQ(d->TemperatureTolerance(), 1.0);
}

TEST_F(Sun, TheBagLeavesDefaultsOutAndRestores) {
    auto d = OnGpib();
    automation::PropertyBag bag;
    d->WriteProperties(bag);
    // Tolerance and serial number still have their defaults, so no name but the connection's may
    // appear.
    for (const auto& n : bag.Names()) EXPECT_EQ(n, "Connection");
    d->SetTemperatureTolerance(2.5);
    d->SetSerialNumber("SN-7");
    automation::PropertyBag bag2;
    d->WriteProperties(bag2);
    // A fresh object is used, so the values checked below can only have come from the bag.
    auto r = Chamber<SunChamberEC1x>(devices::PROGID_SUNEC1X);
    r->ReadProperties(bag2);
    EXPECT_EQ(r->TemperatureTolerance(), 2.5);
    EXPECT_EQ(r->SerialNumber(), "SN-7");
    // The key checked next is built from the connection, so the test stops here if none was
    // restored.
    ASSERT_TRUE(r->Connection());
    EXPECT_EQ(r->Key().rfind("SunChamberEC1x-GpibDevice-", 0), 0u) << r->Key();
}

}  // namespace
