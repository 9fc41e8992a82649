// The Thermotron 3200 driver against the simulated controller over TCP (the
// event-driven connection), a pseudo-terminal (prefix and multi-drop
// framing) and the simulated GPIB bus.
#include <gtest/gtest.h>
#include <optional>
#include <cmath>
#include <QTimer>

#include <QCoreApplication>
#include <chrono>
#include <thread>

#include "devices/chambers/chamber_test_support.h"
#include "devices/frame/frmTimers.h"
#include "netrova/TcpIp.h"
#include "platform/automation/propertybag.h"

namespace {

using automation::Variant;
using devices::Thermotron3200Oven;
using devices::testing::Log;
using devices::testing::RaisedError;

// The log without the error-queue reads.
Log Commands(const Log& log) {
    // Order and repeats are kept, so a filtered log can be compared with an exact sequence:
    // {"IERR?", "STAT?", "IERR?", "RUNM"} becomes {"STAT?", "RUNM"}.
    Log out;
    for (const auto& l : log)
        if (l != "IERR?") out.push_back(l);
    return out;
}

// The server and the pseudo-terminal work on sim by reference: what a test sets on sim later shows
// in the replies. They are declared after sim, so they are destroyed before it.
class T3200 : public devices::testing::ChamberBus {
protected:
    // Builds the usual bench: simulator, TCP server, plain connection, driver. The log is cleared
    // after SetConnection, so the exchange made on connecting does not count in a test's
    // expectations.
    std::shared_ptr<Thermotron3200Oven> OnTcp() {
        server = std::make_unique<sim::TcpInstrumentServer>(sim);
        server->setReplyTerminator("\r");
        plain = Tcp(server->port());
        auto d = Chamber<Thermotron3200Oven>(devices::PROGID_THERMOTRON3200);
        d->SetConnection(plain);
        devices::testing::ClearLog(sim);
        return d;
    }
    // Turns the Qt event loop for about ms milliseconds. The event-driven connection learns of
    // socket changes through this loop, so a bare sleep would leave them undelivered.
    static void Pump(int ms) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < until) {
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    sim::Thermotron3200Sim sim;
    std::unique_ptr<sim::TcpInstrumentServer> server;
    std::unique_ptr<sim::PtyInstrumentPort> pty;
    // The connection as the test made it, kept to compare with the one the driver holds after
    // SetConnection.
    devices::testing::ConnectionPtr plain;
};

TEST_F(T3200, ATcpConnectionIsTakenOverByTheEventDrivenOne) {
    auto d = Chamber<Thermotron3200Oven>(devices::PROGID_THERMOTRON3200);
    EXPECT_EQ(d->ClassName(), "Devices.Thermotron3200Oven");
    EXPECT_EQ(d->Key(), "Thermotron3200Oven-Nothing");
    d = OnTcp();
    auto held = d->Connection();
    ASSERT_TRUE(held);
    // The driver does not keep the object it was given: it holds a netrova::TcpIp of its own,
    // whose key still ends with the plain connection's key.
    EXPECT_NE(held, plain);
    EXPECT_TRUE(std::dynamic_pointer_cast<netrova::TcpIp>(held));
    EXPECT_EQ(d->Key(), "Thermotron3200Oven--TcpIp-" + plain->Key());
    d->SetConnection(held);  // the same object: nothing
    EXPECT_TRUE(devices::testing::SettledLog(sim).empty());
    sim.setTemperature(-12.5);
    EXPECT_EQ(d->Temperature(), -12.5);
    // One temperature read is two exchanges: the error queue is asked first, then the process
    // value.
    EXPECT_LOG(sim, Log{"IERR?", "PVAR1?"});
    EXPECT_EQ(d->ModelNumber(), "3200");
    EXPECT_EQ(d->Revision(), "1.20");
    EXPECT_EQ(d->SerialNumber(), "32001");
    EXPECT_EQ(d->Manufacturer(), "Thermotron");
    // The bag keeps a plain connection to the same place.
    automation::PropertyBag bag;
    d->WriteProperties(bag);
    // What is saved has a different class from what is held: the event-driven connection stays out
    // of the bag, and loading makes the driver take over the plain one again.
    auto saved = bag.ReadProperty("Connection", Variant::Nothing()).ToObjectAs<communications::Connection>();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->ClassName(), "Communications.TcpIp");
}

TEST_F(T3200, InterfaceErrorsAndTheTolerance) {
    auto d = OnTcp();
    EXPECT_NO_THROW(d->CheckForSystemError());
    sim.pushError(4);
    auto e = RaisedError([&] { d->CheckForSystemError(); });
    // The HRESULT is 0x80040600 plus the controller's code, so code 4 gives 0x80040604. Codes 9
    // and 7 further down follow the same sum.
    EXPECT_EQ(e.HResult(), 0x80040604u);
    EXPECT_EQ(e.Source(), "Devices.Thermotron3200Oven");
    EXPECT_EQ(e.Description(), "Thermotron 3200 Error Code = 4.\r\nUnidentified command.");
    // A deviation of 0 in the controller reads as a tolerance of 1.0, not as 0.
    sim.setDeviation(0);
    EXPECT_EQ(d->TemperatureTolerance(), 1.0);
    sim.setDeviation(0.5);
    // The comparison is strict. With a tolerance of 0.5 around 25, a reading of 24.5 is exactly
    // 0.5 away and does not count as set, while 24.6 is 0.4 away and does.
    sim.setSetPoint(25);
    sim.setTemperature(24.5);
    EXPECT_FALSE(d->TemperatureIsSet());
    sim.setTemperature(24.6);
    EXPECT_TRUE(d->TemperatureIsSet());
    // An error queue that never empties ends as its error.
    sim.setAnswer("IERR?", "9");
    // The fixed answer gives code 9 however often it is read, so a driver that reads until the
    // queue is empty would hang here. The read has to stop and raise the code it last saw.
    e = RaisedError([&] { d->Temperature(); });
    EXPECT_EQ(e.HResult(), 0x80040609u);
}

TEST_F(T3200, RepliesOnTheEventDrivenLine) {
    auto d = OnTcp();
    // Two replies in one piece read as one, its leading number counts.
    sim.setAnswer("PVAR1?", "12.5\r13.5");
    EXPECT_EQ(d->Temperature(), 12.5);
    // Removes the fixed answer, so the simulator replies with its own temperature again.
    sim.setAnswer("PVAR1?", std::nullopt);
    // The chamber closes the line: the next command opens a new one.
    server->closeClient();
    // Gives the event-driven connection time to see the close before the next command; otherwise
    // the command could still go to the old socket.
    Pump(300);
    sim.setTemperature(30);
    EXPECT_EQ(d->Temperature(), 30.0);
    EXPECT_TRUE(server->waitForAccepts(3, 30000));  // the check, the first line, the second
    // Silence is a time-out, not 0 degrees.
    sim.setSilent(true);
    auto e = RaisedError([&] { d->Temperature(); });
    EXPECT_EQ(e.HResult(), 0x887701A4u);
    sim.setSilent(false);
    // The time-out must not spoil the line: the next read gets its own reply.
    EXPECT_EQ(d->Temperature(), 30.0);
}

// Guards against re-entry: waiting for a reply must not run the client's own Qt timers, whose
// handlers could call the same driver halfway through an exchange.
TEST_F(T3200, AClientTimerDueDuringASlowReadRunsAfterIt) {
    sim::FaultyLine line(sim);
    sim::TcpInstrumentServer slow(line);
    slow.setReplyTerminator("\r");
    // The bench is built by hand because OnTcp connects the server straight to sim, and this test
    // needs the FaultyLine between them to delay a reply.
    auto d = Chamber<Thermotron3200Oven>(devices::PROGID_THERMOTRON3200);
    d->SetConnection(Tcp(slow.port()));
    sim.setTemperature(33);
    sim.setSetPoint(22);
    line.setSlow("PVAR1?", 300);
    // The client's own timer comes due while the driver waits for the chamber.
    std::optional<double> nested;
    std::string refused;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        // The error is caught here because an exception must not escape from a slot into Qt's
        // event loop.
        try {
            nested = d->TemperatureSetPoint();
        } catch (const automation::AutomationError& e) {
            refused = e.Description();
        }
    });
    timer.start(50);
    EXPECT_EQ(d->Temperature(), 33.0);
    // Nothing of the client ran inside the read...
    EXPECT_FALSE(nested) << *nested;
    EXPECT_EQ(refused, "");
    // ...its timer runs once the client's loop turns, and its call goes through.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Stops at the first outcome of either kind; the 20 s limit only ends a hung test.
    while (!nested && refused.empty() && std::chrono::steady_clock::now() < until)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(nested, std::optional<double>(22.0));
    EXPECT_EQ(refused, "");
    line.setSlow("", 0);
    EXPECT_EQ(d->Temperature(), 33.0);
}

TEST_F(T3200, SettingsByNameAndValuesThatAreNoNumbers) {
    auto d = OnTcp();
    d->SetProperty("TemperatureTolerance", Variant(1.5));
    EXPECT_EQ(d->TemperatureTolerance(), 1.5);
    d->SetProperty("Terminator", Variant(3));
    EXPECT_EQ(d->Terminator(), 3);
    d->SetProperty("Terminator", Variant(0));
    // A refused value leaves the property as it was, so the 0 set just before is still there
    // afterwards.
    EXPECT_THROW(d->SetProperty("Terminator", Variant(NAN)), automation::AutomationError);
    EXPECT_EQ(d->Terminator(), 0);
    devices::testing::ClearLog(sim);
    // Each setter must refuse before it sends anything, which is why the log is checked for being
    // empty after the loop.
    for (double v : {NAN, INFINITY, -INFINITY}) {
        EXPECT_THROW(d->SetTemperatureSetPoint(v), automation::AutomationError);
        EXPECT_THROW(d->SetTemperature(v), automation::AutomationError);
        EXPECT_THROW(d->SetTemperatureTolerance(v), automation::AutomationError);
        EXPECT_THROW(d->SetDeviation(2, v), automation::AutomationError);
    }
    EXPECT_TRUE(devices::testing::SettledLog(sim).empty());
    // A reading too large for a double is no reading.
    sim.setAnswer("PVAR1?", "1E999");
    EXPECT_THROW(d->Temperature(), automation::AutomationError);
}

TEST_F(T3200, TheKeepAliveNeverTakesTheReplyOfAClientsOpenQuery) {
    auto d = OnTcp();
    sim.setTemperature(27);
    d->Status();  // the event-driven line is open
    // Sends the query without fetching its reply, which leaves the line in use until Response is
    // called.
    d->SetCommand("PVAR1?");
    // Twelve ticks are more than the ten that normally trigger IDEN?. Had the keep-alive sent it,
    // Response could return the identity instead of "27.00".
    for (int tick = 0; tick < 12; ++tick) {
        clock.advance(60);
        devices::frmTimers::DeliverDueTicks();
    }
    EXPECT_EQ(d->Response(), "27.00");
    devices::testing::ClearLog(sim);
    // With the reply collected the keep-alive works again: ten more ticks bring exactly one
    // identity query.
    for (int tick = 0; tick < 10; ++tick) {
        clock.advance(60);
        devices::frmTimers::DeliverDueTicks();
    }
    EXPECT_LOG(sim, Log{"IDEN?"});
}

TEST_F(T3200, TheTenthIdleTickAsksForTheIdentity) {
    auto d = OnTcp();
    ASSERT_TRUE(d->tmrKeepAlive()->Enabled());
    // Until the event-driven line is open, ticks change nothing.
    clock.advance(60);
    devices::frmTimers::DeliverDueTicks();
    // Tag is the countdown, held as text. It stays at "10" because the line has not been opened
    // yet.
    EXPECT_EQ(d->tmrKeepAlive()->Tag, "10");
    d->Status();
    devices::testing::ClearLog(sim);
    // Nine ticks take the countdown from 10 to 1 without a word on the line; the tenth sends IDEN?
    // and puts it back to 10.
    for (int tick = 1; tick <= 9; ++tick) {
        clock.advance(60);
        EXPECT_EQ(devices::frmTimers::DeliverDueTicks(), 1);
    }
    EXPECT_TRUE(devices::testing::SettledLog(sim).empty());
    EXPECT_EQ(d->tmrKeepAlive()->Tag, "1");
    clock.advance(60);
    devices::frmTimers::DeliverDueTicks();
    EXPECT_LOG(sim, Log{"IDEN?"});
    EXPECT_EQ(d->tmrKeepAlive()->Tag, "10");
    // Traffic starts the count again.
    clock.advance(60);
    devices::frmTimers::DeliverDueTicks();
    // The tick before had begun a new countdown; this exchange sets it back to 10, so a line in
    // use gets no keep-alive.
    d->Status();
    EXPECT_EQ(d->tmrKeepAlive()->Tag, "10");
    // Taking the connection away also stops the timer.
    d->SetConnection(nullptr);
    EXPECT_FALSE(d->tmrKeepAlive()->Enabled());
}

TEST_F(T3200, AddressedSerialFramesAndForeignReplies) {
    sim.setPrefix(true);
    sim.setAddress(5);
    pty = std::make_unique<sim::PtyInstrumentPort>(sim);
    pty->setReplyTerminator("\r");
    auto port = Port(pty->slavePath(), "\r\n", "\r\n");
    auto serial = std::dynamic_pointer_cast<communications::SerialPort>(port);
    // The address is set before the driver gets the port, and it shows in the driver's key as
    // [FF]#[5].
    serial->SetMultiDropAddress(5);
    auto d = Chamber<Thermotron3200Oven>(devices::PROGID_THERMOTRON3200);
    d->SetConnection(port);
    EXPECT_EQ(d->Key(), "Thermotron3200Oven-[FF]#[5]-SerialPort-" + port->Key());
    // The port was opened with "\r\n"; the driver changes the sending terminator to a single
    // carriage return when it takes the port.
    EXPECT_EQ(serial->TxTerminator(), "\r");
    sim.setStatus(16);
    EXPECT_EQ(d->Status(), 16);
    const auto raw = sim.rawLog();
    ASSERT_FALSE(raw.empty());
    // The frame is the byte 0xFF, the character # and the address as one raw byte, followed by the
    // command text. The address is not sent as the digit 5.
    EXPECT_EQ(raw.back(), std::string("\xFF#\x05") + "STAT?");
    // A reply framed for address 6 is nobody's reply here: it is dropped and
    // raised, and the next exchange reads its own.
    sim.setReplyAddress(6);
    auto e = RaisedError([&] { d->Status(); });
    EXPECT_EQ(e.Source(), "Devices.Thermotron3200Oven");
    EXPECT_NE(e.Description().find("another multi-drop address"), std::string::npos) << e.Description();
    // Ends the foreign framing, so replies carry the driver's own address again.
    sim.setReplyAddress(-2);
    // The dropped reply carried status 16. Changing it to 32 makes a leftover reply visible as a
    // wrong value.
    sim.setStatus(32);
    EXPECT_EQ(d->Status(), 32);
    EXPECT_EQ(d->Status(), 32);
    // A controller that is off: the port's bound, then an error, never a 0.
    sim.setSilent(true);
    EXPECT_THROW(d->Temperature(), automation::AutomationError);
    // The yes-or-no query raises as well: without a reading, false would look like a real answer.
    EXPECT_THROW(d->TemperatureIsSet(), automation::AutomationError);
    sim.setSilent(false);
    sim.setTemperature(31);
    EXPECT_EQ(d->Temperature(), 31.0);
}

TEST_F(T3200, AGpibDeviceThatIsNoThermotronIsRefusedQuietly) {
    auto dev = std::make_shared<sim::LineGpibDevice>(sim, "\r");
    ctl.attach(kPad, dev);
    auto d = Chamber<Thermotron3200Oven>(devices::PROGID_THERMOTRON3200);
    // This identity begins with the same nine characters as the accepted "3200 Cham" below and is
    // still refused, so a matching beginning is not enough.
    sim.setAnswer("IDEN?", "3200 Chamber Controller V2");
    // A refusal does not throw. The caller sees it only from Connection() being empty afterwards.
    EXPECT_NO_THROW(d->SetConnection(Gpib()));
    EXPECT_FALSE(d->Connection());
    sim.setAnswer("IDEN?", "");
    EXPECT_FALSE(d->VerifyDevice(Gpib()));  // an empty identity names no model
    sim.setAnswer("IDEN?", "3200 Cham");
    d->SetConnection(Gpib());
    EXPECT_TRUE(d->Connection());
    // rfind with start position 0 can match only at the beginning, so this is a "starts with"
    // check.
    EXPECT_EQ(d->Key().rfind("Thermotron3200Oven--GpibDevice-", 0), 0u);
}

}  // namespace

namespace {

// Provides only the simulator, because the test here has to choose line ends and acknowledgements
// before anything is connected.
class T3200Settings : public devices::testing::ChamberBus {
protected:
    sim::Thermotron3200Sim sim;
};

TEST_F(T3200Settings, LineEndsAcknowledgementsAndTheBag) {
    sim::TcpInstrumentServer server(sim);
    server.setReplyTerminator("\r\n");
    // Has to agree with SetSendAcknowledgement(false) on the driver: a driver expecting
    // acknowledgements would wait for replies that this simulator does not send.
    sim.setAcknowledge(false);
    auto d = std::dynamic_pointer_cast<Thermotron3200Oven>(automation::CreateObject(devices::PROGID_THERMOTRON3200));
    std::vector<std::string> changes;
    auto sub = d->PropertyChangedEvent.Connect([&](const std::string& n) { changes.push_back(n); });
    d->SetTerminator(devices::THERM_TERM_CRLF);
    d->SetSendAcknowledgement(false);
    // The repeated value is deliberate: setting what is already set raises no second change event,
    // so the list holds two names, not three.
    d->SetSendAcknowledgement(false);
    EXPECT_EQ(changes, (std::vector<std::string>{"Terminator", "SendAcknowledgement"}));
    // Property let by name: text that is not a number stays text.
    EXPECT_ANY_THROW(d->SetProperty("UsePrefixProtocol", Variant("maybe")));
    // Numeric text is converted on the way in, and the property reads back as the number 3.
    d->SetProperty("Terminator", Variant("3"));
    EXPECT_EQ(d->Property("Terminator").ToDouble(), 3);
    d->SetConnection(Tcp(server.port()));
    sim.setStatus(0);
    d->SetTemperature(40);  // no acknowledgements to wait for
    EXPECT_EQ(sim.setPoint(), 40.0);
    // The log was not cleared after connecting, so it begins with the identity check. Status 0
    // needs neither RESM nor STOP, so RUNM comes straight after STAT?.
    EXPECT_EQ(Commands(devices::testing::SettledLog(sim)), (Log{"IDEN?", "SETP1,40", "STAT?", "RUNM"}));
    automation::PropertyBag bag;
    d->WriteProperties(bag);
    auto r = std::dynamic_pointer_cast<Thermotron3200Oven>(automation::CreateObject(devices::PROGID_THERMOTRON3200));
    r->ReadProperties(bag);
    EXPECT_EQ(r->Terminator(), 3);
    EXPECT_FALSE(r->SendAcknowledgement());
    ASSERT_TRUE(r->Connection());
    // The restored driver replaces the plain connection from the bag with an event-driven one, as
    // it does for a connection set directly.
    EXPECT_TRUE(std::dynamic_pointer_cast<netrova::TcpIp>(r->Connection()));
    sim.setTemperature(41);
    EXPECT_EQ(r->Temperature(), 41.0);
}

}  // namespace

namespace {

// The settings on every link the driver speaks, with a controller that
// acknowledges with a code and with one that acknowledges in words.
enum class Link { Tcp, Serial, Gpib };

class T3200Links : public devices::testing::ChamberBus, public ::testing::WithParamInterface<Link> {
protected:
    // One controller, its link and a driver on it; the driver goes first.
    struct Bench {
        // Declared first so that it is destroyed last: the server, the pseudo-terminal and the
        // driver all depend on it.
        sim::Thermotron3200Sim sim;
        std::unique_ptr<sim::TcpInstrumentServer> server;
        std::unique_ptr<sim::PtyInstrumentPort> pty;
        std::shared_ptr<Thermotron3200Oven> d;
    };
    // Connects a driver over the link named by the test parameter. It returns void because
    // ASSERT_TRUE can only be used in such functions. Settings of b.sim that matter while
    // connecting must be made before the call.
    void Open(Bench& b) {
        devices::testing::ConnectionPtr c;
        switch (GetParam()) {
            case Link::Tcp:
                b.server = std::make_unique<sim::TcpInstrumentServer>(b.sim);
                b.server->setReplyTerminator("\r");
                c = Tcp(b.server->port());
                break;
            case Link::Serial:
                b.sim.setPrefix(true);
                b.sim.setAddress(5);
                b.pty = std::make_unique<sim::PtyInstrumentPort>(b.sim);
                b.pty->setReplyTerminator("\r");
                c = Port(b.pty->slavePath(), "\r", "\r");
                std::dynamic_pointer_cast<communications::SerialPort>(c)->SetMultiDropAddress(5);
                break;
            case Link::Gpib:
                // The bus controller belongs to the fixture and outlives the bench, while this
                // device refers to b.sim. Close therefore has to detach it before the bench is
                // destroyed.
                ctl.attach(kPad, std::make_shared<sim::LineGpibDevice>(b.sim, "\r"));
                c = Gpib();
                break;
        }
        b.d = Chamber<Thermotron3200Oven>(devices::PROGID_THERMOTRON3200);
        b.d->SetConnection(c);
        ASSERT_TRUE(b.d->Connection());
    }
    void Close(Bench& b) {
        // The driver is released while its line and instrument still exist, and only then is the
        // device taken off the bus.
        b.d.reset();
        ctl.detach(kPad);
    }
};

TEST_P(T3200Links, EveryAcknowledgementIsTakenAndARefusalRaised) {
    for (const char* ack : {"0", "OK"}) {
        SCOPED_TRACE(std::string("acknowledged with ") + ack);
        // A new bench for each wording, so no status, set point or connection carries over from
        // the first pass.
        Bench b;
        b.sim.setAcknowledgeText(ack);
        Open(b);
        auto& d = *b.d;
        EXPECT_EQ(d.Initialize(), 0);
        // The acknowledgement is kept as received, "0" or "OK", not turned into a common form.
        EXPECT_EQ(d.LastResponse(), ack);
        struct Case {
            int status;
            Log sent;
        };
        // SetTemperature sends the set point, asks for the status and prepares the chamber by it:
        // 34 (32 + 2) needs RESM first, 16 needs STOP first, and 0 needs nothing. RUNM comes last
        // in all three.
        for (const Case& c : {Case{34, {"SETP1,12.5", "STAT?", "RESM", "RUNM"}},
                              Case{16, {"SETP1,12.5", "STAT?", "STOP", "RUNM"}},
                              Case{0, {"SETP1,12.5", "STAT?", "RUNM"}}}) {
            devices::testing::ClearLog(b.sim);
            b.sim.setStatus(c.status);
            d.SetTemperature(12.5);
            EXPECT_EQ(Commands(devices::testing::SettledLog(b.sim)), c.sent) << c.status;
            EXPECT_EQ(b.sim.setPoint(), 12.5);
            // Bit 16 is set after RUNM and cleared by Halt below, so each starting status must end
            // with it set.
            EXPECT_EQ(b.sim.status() & 16, 16) << c.status;
        }
        d.SetTemperatureTolerance(0.75);
        EXPECT_EQ(d.TemperatureTolerance(), 0.75);
        d.Halt();
        EXPECT_EQ(b.sim.status() & 16, 0);
        // A refusal is this setting's error, and the set point stays.
        b.sim.failCommand("SETP1,-100", 7);
        // Code 7 gives 0x80040607. The simulator still holds 12.5 afterwards, which shows the
        // refused value was not loaded.
        const auto e = RaisedError([&] { d.SetTemperatureSetPoint(-100); });
        EXPECT_EQ(e.HResult(), 0x80040607u);
        EXPECT_EQ(e.Description(), "Thermotron 3200 Error Code = 7.\r\nValue loaded was too low.");
        EXPECT_EQ(b.sim.setPoint(), 12.5);
        Close(b);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryLink, T3200Links, ::testing::Values(Link::Tcp, Link::Serial, Link::Gpib),
                         [](const ::testing::TestParamInfo<Link>& i) {
                             // These strings become part of the test names, where GoogleTest
                             // allows only letters, digits and underscores and needs each to be
                             // unique.
                             return i.param == Link::Tcp ? "Tcp" : i.param == Link::Serial ? "Serial" : "Gpib";
                         });

}  // namespace
