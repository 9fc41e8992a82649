// The Thermotron 2800 driver against the simulated controller on the
// simulated GPIB bus and on a pseudo-terminal (prefix and multi-drop framing).
#include <gtest/gtest.h>

#include <cmath>

#include "devices/chambers/chamber_test_support.h"
#include "devices/frame/frmTimers.h"
#include "platform/automation/propertybag.h"

namespace {

using automation::Variant;
using devices::Thermotron2800Oven;
using devices::testing::Log;
using devices::testing::RaisedError;

// The log without the error-code fences ("CB", "DEC").
Log Orders(const Log& log) {
    Log out;
    for (const auto& l : log)
        if (l != "CB" && l != "DEC") out.push_back(l);
    return out;
}

// One simulated controller serves both transports: a test calls OnGpib or OnSerial once the
// controller should answer, and both hand back a driver that is already connected, with an empty
// log.
class T2800 : public devices::testing::ChamberBus {
protected:
    std::shared_ptr<Thermotron2800Oven> OnGpib() {
        auto dev = std::make_shared<sim::LineGpibDevice>(sim, "");
        // The device must be on the bus before SetConnection, which queries the controller and
        // raises when the identity does not match.
        ctl.attach(kPad, dev);
        auto d = Chamber<Thermotron2800Oven>(devices::PROGID_THERMOTRON2800);
        d->SetConnection(Gpib());
        // Connecting has already exchanged commands with the controller; clearing the log lets a
        // test list just its own traffic.
        devices::testing::ClearLog(sim);
        return d;
    }
    // On a serial line with the prefix protocol at address 5.
    std::shared_ptr<Thermotron2800Oven> OnSerial() {
        sim.setPrefix(true);
        sim.setAddress(5);
        sim.setReplyEnd("");  // the line's own terminator ends replies
        pty = std::make_unique<sim::PtyInstrumentPort>(sim);
        pty->setReplyTerminator("\r");
        port = Port(pty->slavePath(), "\r", "\r");
        // The port needs the simulator's address, and the driver its prefix setting, before
        // SetConnection, because the identity check already runs over the framed line.
        std::dynamic_pointer_cast<communications::SerialPort>(port)->SetMultiDropAddress(5);
        auto d = Chamber<Thermotron2800Oven>(devices::PROGID_THERMOTRON2800);
        d->SetUsePrefixProtocol(true);
        d->SetConnection(port);
        devices::testing::ClearLog(sim);
        return d;
    }
    sim::Thermotron2800Sim sim;
    std::unique_ptr<sim::PtyInstrumentPort> pty;
    devices::testing::ConnectionPtr port;
};

// A read makes three exchanges: DEC to empty the error queue, the query itself, then DEC again to
// learn whether the query failed. Each is preceded by CB, which gives the six log entries.
TEST_F(T2800, OneReadIsFencedByErrorCodeQueries) {
  // The controller ends its replies with CR LF on GPIB; the values never
  // carry it, whichever way the line ends them.
  for (const char* end : {"\r\n", ""}) {
    SCOPED_TRACE(end[0] ? "CR LF" : "no line end");
    sim.setReplyEnd(end);
    // The second round attaches a new device at the same address, so the one from the round before
    // has to go first.
    ctl.detach(kPad);
    auto d = OnGpib();
    EXPECT_EQ(d->Key().rfind("Thermotron2800Oven--GpibDevice-", 0), 0u) << d->Key();
    sim.setTemperature(-12.5);
    EXPECT_EQ(d->Temperature(), -12.5);
    EXPECT_LOG(sim, Log{"CB", "DEC", "CB", "D1V", "CB", "DEC"});
    EXPECT_EQ(d->Command(), "DEC");
    // The raw reply keeps its line end, "0\r\n" in the first round and "0" in the second, although
    // the value read above is free of it. It belongs to DEC, the last query of the fence.
    EXPECT_EQ(d->LastResponse(), std::string("0") + end);
    // Stale codes are cleared first: 5, 12, then 0.
    devices::testing::ClearLog(sim);
    sim.pushError(5);
    sim.pushError(12);
    d->ClearErrorQueue();
    // Two stale codes take three queries, since only a reply of 0 shows that the queue is empty.
    EXPECT_LOG(sim, Log{"CB", "DEC", "CB", "DEC", "CB", "DEC"});
    EXPECT_EQ(d->ModelNumber(), "2800");
    // The identity "2800-V2.13" supplies both values: the model before the dash, the revision
    // after the V.
    EXPECT_EQ(d->Revision(), "2.13");
    sim.setStatus(130);
    EXPECT_EQ(d->Status(), 130);
    EXPECT_EQ(d->OperationalStatus(), 130);
    sim.setAlarm(5);
    EXPECT_EQ(d->QuestionableStatus(), 5);
    EXPECT_EQ(d->Manufacturer(), "Thermotron Industries");
    EXPECT_EQ(d->ConnectionsNotSupported(), 0);
    devices::testing::ClearLog(sim);
  }
}

TEST_F(T2800, SetPointsAreWrittenWithOneDecimal) {
    auto d = OnGpib();
    for (double v : {25.0, 0.5, -40.0, 0.0, 12.34}) d->SetTemperatureSetPoint(v);
    // The zero before the point is dropped, so 0.5 goes out as "L1S.5" and 0.0 as "L1S.0", while
    // 12.34 is cut to the one decimal of "L1S12.3".
    EXPECT_EQ(Orders(devices::testing::SettledLog(sim)), (Log{"L1S25.0", "L1S.5", "L1S-40.0", "L1S.0", "L1S12.3"}));
}

TEST_F(T2800, ControllerCodesBecomeNumberedErrors) {
    auto d = OnGpib();
    struct Case {
        const char* dec;
        uint32_t hr;
        const char* text;
    };
    // The error number is 0x80040600 plus the code: 7 gives ...607, 28 (hex 1C) gives ...61C and
    // 25 (hex 19) gives ...619. Code 33 is the exception and is reported as 1, hence ...601 and
    // not ...621. A code without a text of its own still raises, with its number in the message.
    for (const Case& c : {Case{"7", 0x80040607u, "Invalid run command."},
                          Case{"28", 0x8004061Cu, "Unknown error code 28 found."},
                          Case{"33", 0x80040601u, "Input buffer overflow.  The 2800 can hold up to 100 characters."},
                          Case{"25", 0x80040619u, "Channel not present."}}) {
        sim.setDecReply(std::string(c.dec));
        auto e = RaisedError([&] { d->CheckForSystemError(); });
        EXPECT_EQ(e.HResult(), c.hr) << c.dec;
        EXPECT_EQ(e.Description(), c.text);
        EXPECT_EQ(e.Source(), "Devices.Thermotron2800Oven");
    }
    // A reply that holds no code is no "no error".
    sim.setDecReply(std::string("none"));
    EXPECT_EQ(RaisedError([&] { d->CheckForSystemError(); }).Source(), "Devices.Thermotron2800Oven");
    // Ends the fixed reply, so that DEC answers from the simulator's own state again.
    sim.setDecReply(std::nullopt);
    EXPECT_NO_THROW(d->CheckForSystemError());
    // A code after "D2V" leaves Humidity as an error with its member named.
    sim.failCommand("D2V", 25);
    auto e = RaisedError([&] { d->Humidity(); });
    // Naming the member must not change the number: the error still carries code 25, and its text
    // holds both the member and the controller's message.
    EXPECT_EQ(e.HResult(), 0x80040619u);
    EXPECT_NE(e.Description().find("An error in Devices.Thermotron2800Oven.Humidity (read) property."),
              std::string::npos)
        << e.Description();
    EXPECT_NE(e.Description().find("Channel not present."), std::string::npos);
}

TEST_F(T2800, AnErrorQueueThatNeverEmptiesEndsAsAnError) {
    auto d = OnGpib();
    sim.setDecReply(std::string("12"));
    auto e = RaisedError([&] { d->ClearErrorQueue(); });
    EXPECT_EQ(e.HResult(), 0x8004060Cu);
    // Each round logs CB and DEC, so the count shows that the driver gave up after exactly
    // kClearRounds rounds; the error raised is the repeated code, 12 being hex C.
    EXPECT_EQ(devices::testing::SettledLog(sim).size(), 2u * Thermotron2800Oven::kClearRounds);
}

TEST_F(T2800, TemperatureLetStopsUnlessRunningManualThenRuns) {
    auto d = OnGpib();
    // With status 0 the chamber is not running manually, so S goes out before the set point and RM
    // starts the run afterwards.
    sim.setStatus(0);
    d->SetTemperature(30);
    EXPECT_EQ(Orders(devices::testing::SettledLog(sim)), (Log{"DST", "S", "L1S30.0", "RM"}));
    EXPECT_EQ(sim.status() & 7, 2);
    devices::testing::ClearLog(sim);
    d->SetTemperature(31);
    // The first setting left the chamber in manual mode (low status bits 2), so this time no S is
    // sent; RM is still repeated.
    EXPECT_EQ(Orders(devices::testing::SettledLog(sim)), (Log{"DST", "L1S31.0", "RM"}));
    // The controller's "invalid run command" ends the setting quietly;
    // another code is raised with the member named.
    sim.failCommand("RM", 7);
    devices::testing::ClearLog(sim);
    EXPECT_NO_THROW(d->SetTemperature(32));
    EXPECT_EQ(Orders(devices::testing::SettledLog(sim)), (Log{"DST", "L1S32.0", "RM"}));
    // The shorter text is enough to catch the order "L1S33.0".
    sim.failCommand("L1S33", 9);
    auto e = RaisedError([&] { d->SetTemperature(33); });
    EXPECT_EQ(e.HResult(), 0x80040609u);
    EXPECT_NE(e.Description().find("Temperature (write) property"), std::string::npos);
    // Set points that are no numbers never reach the controller.
    devices::testing::ClearLog(sim);
    for (double v : {NAN, INFINITY, -INFINITY}) {
        EXPECT_THROW(d->SetTemperature(v), automation::AutomationError);
        EXPECT_THROW(d->SetTemperatureSetPoint(v), automation::AutomationError);
        EXPECT_THROW(d->SetTemperatureTolerance(v), automation::AutomationError);
    }
    // An empty log, without even a CB, shows that the value is refused before the error queue is
    // cleared.
    EXPECT_TRUE(devices::testing::SettledLog(sim).empty());
}

TEST_F(T2800, TemperatureIsSetIncludesTheBandAndSettlesOnTheClock) {
    auto d = OnGpib();
    sim.setSetPoint(25);
    // One degree off counts as set, 1.1 degrees off does not: the edge of the band belongs to it.
    sim.setTemperature(24);
    EXPECT_TRUE(d->TemperatureIsSet());
    sim.setTemperature(23.9);
    EXPECT_FALSE(d->TemperatureIsSet());
    // The sign is dropped, so a negative tolerance is stored as its size.
    d->SetTemperatureTolerance(-2);
    EXPECT_EQ(d->TemperatureTolerance(), 2);
    d->SetTemperatureTolerance(1);
    sim.setTemperature(20);
    d->SetTemperature(25);
    EXPECT_FALSE(d->TemperatureIsSet());
    // From 20 to 25 at two degrees a minute takes 2.5 minutes, which is 150 seconds of simulated
    // time.
    sim.advance(150);  // two degrees a minute
    EXPECT_TRUE(d->TemperatureIsSet());
}

TEST_F(T2800, VerificationAndRelease) {
    auto d = Chamber<Thermotron2800Oven>(devices::PROGID_THERMOTRON2800);
    // Without a connection the check answers false and raises nothing.
    EXPECT_FALSE(d->VerifyDevice());
    auto dev = std::make_shared<sim::LineGpibDevice>(sim, "");
    ctl.attach(kPad, dev);
    // The identity differs from the accepted one only in its small "v", so the comparison must
    // heed case.
    sim.setIdentity("2800-v2.13");
    auto e = RaisedError([&] { d->SetConnection(Gpib()); });
    EXPECT_EQ(e.HResult(), 0x80004005u);
    EXPECT_NE(e.Description().find("Could not verify device with specified connection."), std::string::npos);
    EXPECT_FALSE(d->Connection());
    sim.setIdentity("2800-V2.13");
    EXPECT_TRUE(d->VerifyDevice(Gpib()));
    d->SetConnection(Gpib());
    ASSERT_TRUE(d->Connection());
    EXPECT_EQ(d->Command(), "");  // the check leaves the driver's texts alone
    devices::testing::ClearLog(sim);
    // Releasing the last reference destroys the driver, which stops the chamber as it goes.
    d.reset();
    EXPECT_EQ(Orders(devices::testing::SettledLog(sim)), Log{"S"});
}

TEST_F(T2800, PrefixAndMultiDropFramingOnASerialLine) {
    auto d = OnSerial();
    EXPECT_EQ(d->MultiDropAddress(), 5);
    EXPECT_EQ(d->Key().rfind("Thermotron2800Oven-[FF]-SerialPort-COM7:", 0), 0u) << d->Key();
    sim.setTemperature(25);
    EXPECT_EQ(d->Temperature(), 25.0);
    // A reply framed for another address is nobody's reply here: it is
    // dropped and raised, and the next exchange reads its own.
    sim.setReplyAddress(6);
    {
        auto e = RaisedError([&] { d->Temperature(); });
        EXPECT_EQ(e.HResult(), 0x8000FFFFu);
        EXPECT_NE(e.Description().find("another multi-drop address"), std::string::npos) << e.Description();
    }
    sim.setReplyAddress(-2);
    sim.setTemperature(26);
    // Read twice because a reply left on the line would make each later read answer the command
    // before it.
    EXPECT_EQ(d->Temperature(), 26.0);
    EXPECT_EQ(d->Temperature(), 26.0);
    // A reply without the pound sign breaks the addressing.
    d->SetCommand("D1V");
    // Waits until the controller has handled D1V; its real reply is then cleared, so that the
    // reply sent by hand is the one Response finds.
    devices::testing::SettledLog(sim);
    port->Clear();
    // The two literals stay apart because a hex escape takes every hex digit that follows:
    // "\xFF25" would be read as one character.
    pty->sendNow(std::string("\xFF") + "25.0\r");
    {
        auto e = RaisedError([&] { d->Response(); });
        EXPECT_EQ(e.HResult(), 0x8000FFFFu);
        EXPECT_EQ(e.Description(), "Expected pound sign character in multi-drop addressing mode.");
    }
    d->SetMultiDropAddress(200);
    // 200 is outside the address range and turns addressing off, in the driver and in the port
    // alike. The prefix is a separate setting and stays, as the key below shows.
    EXPECT_EQ(d->MultiDropAddress(), -1);
    EXPECT_EQ(std::dynamic_pointer_cast<communications::SerialPort>(port)->MultiDropAddress(), -1);
    // Off the multi-drop line, the controller answers unaddressed.
    sim.setAddress(-1);
    EXPECT_EQ(d->Temperature(), 26.0);
    EXPECT_EQ(d->Key().rfind("Thermotron2800Oven-[FF]-SerialPort-COM7:", 0), 0u) << d->Key();
}

TEST_F(T2800, TheBagRestoresWithoutVerifyingTwiceAndDropsAMuteConnection) {
    auto d = OnGpib();
    d->SetTemperatureTolerance(2.5);
    d->SetSerialNumber("SN-1");
    automation::PropertyBag bag;
    d->WriteProperties(bag);
    EXPECT_EQ(bag.Names(), (std::vector<std::string>{"TemperatureTolerance", "Connection", "SerialNumber"}));
    auto r = Chamber<Thermotron2800Oven>(devices::PROGID_THERMOTRON2800);
    r->ReadProperties(bag);
    EXPECT_EQ(r->TemperatureTolerance(), 2.5);
    EXPECT_EQ(r->SerialNumber(), "SN-1");
    EXPECT_TRUE(r->Connection());
    EXPECT_FALSE(r->tmrKeepAlive()->Enabled());
    // From here on the controller names another model, so the connection in the bag fails its
    // check; ReadProperties must leave it out without raising.
    sim.setIdentity("3200 Chamber Controller");
    auto gone = Chamber<Thermotron2800Oven>(devices::PROGID_THERMOTRON2800);
    gone->ReadProperties(bag);
    EXPECT_FALSE(gone->Connection());
}

}  // namespace

namespace {

// Kept apart from T2800 because the server needs the simulator in TCP mode and the tests need
// neither the GPIB nor the serial set-up.
class T2800Tcp : public devices::testing::ChamberBus {
protected:
    sim::Thermotron2800Sim sim;
};

TEST_F(T2800Tcp, EveryCommandWithoutDataHasItsReplyDroppedAndTheLineIsKeptAlive) {
    sim.setTcp(true);
    sim::ChunkTcpServer server(sim);
    // Declared after the server and so destroyed before it: the driver's parting traffic still
    // finds a listener.
    auto d = std::dynamic_pointer_cast<Thermotron2800Oven>(automation::CreateObject(devices::PROGID_THERMOTRON2800));
    d->SetConnection(Tcp(server.port()));
    EXPECT_EQ(d->Key().rfind("Thermotron2800Oven--TcpIp-", 0), 0u) << d->Key();
    ASSERT_TRUE(d->tmrKeepAlive()->Enabled());
    devices::testing::ClearLog(sim);
    sim.setTemperature(21.5);
    EXPECT_EQ(d->Temperature(), 21.5);
    EXPECT_LOG(sim, Log{"CB", "DEC", "CB", "D1V", "CB", "DEC"});
    d->SetTemperatureSetPoint(30);
    EXPECT_EQ(sim.setPoint(), 30.0);
    devices::testing::ClearLog(sim);
    // Nine one-minute ticks send nothing; the tenth sends the identity query. The timer's Tag
    // holds the count, "10" at the end.
    for (int tick = 1; tick <= 9; ++tick) {
        clock.advance(60);
        devices::frmTimers::DeliverDueTicks();
    }
    EXPECT_TRUE(devices::testing::SettledLog(sim).empty());
    clock.advance(60);
    devices::frmTimers::DeliverDueTicks();
    EXPECT_LOG(sim, Log{"DID"});
    EXPECT_EQ(d->LastResponse(), "2800-V2.13\r\n");
    EXPECT_EQ(d->tmrKeepAlive()->Tag, "10");
    EXPECT_EQ(d->Revision(), "2.13");
}

}  // namespace
