// The Mensor CPC6000 and CPC6050 drivers against the simulated controllers
// over TCP, a pseudo-terminal and the simulated GPIB bus.
#include "devices/pressure/Mensor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "devices/Devices.h"
#include "devices/frame/frmTimers.h"
#include "devices/pressure/pressure_test_support.h"
#include "platform/automation/propertybag.h"

namespace {

using automation::Variant;
using devices::testing::RaisedError;
using devices::testing::Log;
using instrumentation::PressureController;

// The server is built on a reference to the simulator. Members are destroyed in reverse order, so
// sim must stay declared before server.
class Mensor : public devices::testing::PressureBus {
protected:
    // A controller of model on TCP and a driver with that connection,
    // initialized; the log starts empty.
    std::shared_ptr<PressureController> OnTcp(int model) {
        sim = std::make_unique<sim::MensorSim>(model);
        server = std::make_unique<sim::TcpInstrumentServer>(*sim);
        server->setReplyTerminator(sim::MensorSim::kTerminator);
        auto d = Driver(model == 6050 ? devices::PROGID_MENSORCPC6050 : devices::PROGID_MENSORCPC6000);
        d->SetConnection(Tcp(server->port()));
        d->Initialize();
        // Setting the connection and initializing send queries of their own; without this they
        // would stand at the head of the transcripts.
        devices::testing::ClearLog(*sim);
        return d;
    }
    std::unique_ptr<sim::MensorSim> sim;
    std::unique_ptr<sim::TcpInstrumentServer> server;
};

// ---- CPC6000

TEST_F(Mensor, C6000InitializesOnceAndVerifiesAgainAfterAChange) {
    // Set up by hand because OnTcp initializes the driver and clears the log, and those first
    // commands are what is tested here.
    sim = std::make_unique<sim::MensorSim>(6000);
    server = std::make_unique<sim::TcpInstrumentServer>(*sim);
    server->setReplyTerminator(sim::MensorSim::kTerminator);
    auto d = Driver(devices::PROGID_MENSORCPC6000);
    EXPECT_EQ(d->Key(), "Devices.MensorCPC6000-Nothing");
    auto c = Tcp(server->port());
    d->SetConnection(c);
    // Setting the connection asks for the identity once. Initialize asks again and then clears the
    // error queue, which is why "ID?" shows up a second time below.
    EXPECT_LOG(*sim, Log{"ID?"});
    devices::testing::ClearLog(*sim);
    EXPECT_EQ(d->Initialize(), 0);
    EXPECT_LOG(*sim, Log{"ID?", "CERR"});
    devices::testing::ClearLog(*sim);
    EXPECT_EQ(d->Initialize(), 0);
    d->SetConnection(c);  // the same object: nothing
    EXPECT_TRUE(devices::testing::SettledLog(*sim).empty());
    EXPECT_EQ(d->Manufacturer(), "MENSOR");
    EXPECT_EQ(d->ModelNumber(), "6000");
    EXPECT_EQ(d->SerialNumber(), "610001");
    EXPECT_EQ(d->Revision(), "1.04");
    // Four identity members cost a single "ID?": the first one asks and the other three are
    // answered from what it read.
    EXPECT_LOG(*sim, Log{"CERR", "ID?"});
    // Another connection: verified on the set, and again by the next command.
    d->SetConnection(Tcp(server->port()));
    devices::testing::ClearLog(*sim);
    d->SetCommand("CERR");
    // The first two entries come from the initialization that the new connection made necessary;
    // the last "CERR" is the command itself.
    EXPECT_LOG(*sim, Log{"ID?", "CERR", "CERR"});
    // A device that is no CPC6000 is refused and the old connection stays.
    auto held = d->Connection();
    sim->setIdentity("MENSOR,CPC6050,1,1");
    auto e = RaisedError([&] { d->SetConnection(Tcp(server->port())); });
    EXPECT_EQ(e.HResult(), 0x80004005u);
    EXPECT_EQ(e.Description(), "The device does not appear to be a Mensor CPC 6000.");
    EXPECT_EQ(d->Connection(), held);
}

TEST_F(Mensor, C6000ChannelTranscriptsAndFailureValues) {
    auto d = OnTcp(6000);
    d->SetPressureSetPoint(Variant("a"), 50);
    // The channel is sent in upper case and read back before the setting goes out, so "SETPT 50"
    // can only follow a confirmed switch.
    EXPECT_LOG(*sim, Log{"CERR", "CHAN A", "ERRORNO?", "CERR", "CHAN?", "SETPT 50", "ERRORNO?"});
    EXPECT_EQ(sim->channel('A').setPoint, 50);
    devices::testing::ClearLog(*sim);
    EXPECT_EQ(d->PressureSetPoint(), 50);
    // Without an index there is no switch: the active channel, still A from the set above, is
    // asked directly.
    EXPECT_LOG(*sim, Log{"CERR", "SETPT?"});
    devices::testing::ClearLog(*sim);
    EXPECT_EQ(d->Pressure(Variant("b")), 0);
    EXPECT_EQ(d->Pressure(Variant("")), 0);
    // Pressure names the channel in the query as it was given, "b?", and an empty text gives the
    // plain "?". Neither sends "CHAN".
    EXPECT_LOG(*sim, Log{"CERR", "b?", "CERR", "?"});

    // A controller that keeps its channel: a channel it does not take has
    // no value and is never stable; queries and settings raise 0x80070057
    // and send nothing after the read-back.
    sim->setActive('A');
    sim->setRefuseChannelSwitch(true);
    devices::testing::ClearLog(*sim);
    EXPECT_EQ(RaisedError([&] { d->AutoRanging(Variant("B")); }).HResult(), 0x80070057u);
    // The controller reports no error here; it is the read-back that shows A instead of B.
    // "AUTORANGE?" must not follow it.
    EXPECT_LOG(*sim, Log{"CERR", "CHAN B", "ERRORNO?", "CERR", "CHAN?"});
    // The names only label a failing entry. IsBusy takes no index but belongs in the list, since
    // it goes to channel B by itself.
    const std::vector<std::pair<const char*, std::function<void()>>> queries = {
        {"DifferentialMode", [&] { d->DifferentialMode(Variant("B")); }},
        {"IsReZeroing", [&] { d->IsReZeroing(Variant("B")); }},
        {"FullScalePressure", [&] { d->FullScalePressure(Variant("B")); }},
        {"PressureSetPoint", [&] { d->PressureSetPoint(Variant("B")); }},
        {"PressureTolerance", [&] { d->PressureTolerance(Variant("B")); }},
        {"ReferencePressure", [&] { d->ReferencePressure(Variant("B")); }},
        {"PressureIsSet", [&] { d->PressureIsSet(Variant("B")); }},
        {"IsBusy", [&] { d->IsBusy(); }},
    };
    for (const auto& [name, call] : queries) {
        auto q = RaisedError(call);
        EXPECT_EQ(q.HResult(), 0x80070057u) << name;
        EXPECT_EQ(q.Source(), "Devices.MensorCPC6000") << name;
    }
    devices::testing::ClearLog(*sim);
    auto e = RaisedError([&] { d->Vent(Variant("B")); });
    EXPECT_EQ(e.HResult(), 0x80070057u);
    EXPECT_EQ(e.Source(), "Devices.MensorCPC6000");
    // The same five commands as for a query, with no vent command after them, so channel A is not
    // vented in place of B.
    EXPECT_LOG(*sim, Log{"CERR", "CHAN B", "ERRORNO?", "CERR", "CHAN?"});

    // A channel the controller does not have is refused before anything goes out.
    devices::testing::ClearLog(*sim);
    // The CPC6000 does not trim: " A" is refused, while the channel switch of the CPC6050 would
    // take it. A number is no channel name either.
    for (Variant bad : {Variant("C"), Variant(" A"), Variant(1)}) {
        EXPECT_EQ(RaisedError([&] { d->SetPressureSetPoint(bad, 1); }).HResult(), 0x80070057u) << bad.ToString();
        EXPECT_EQ(RaisedError([&] { d->PressureSetPoint(bad); }).HResult(), 0x80070057u);
    }
    EXPECT_EQ(RaisedError([&] { d->SetPressureSetPoint(Variant(), std::nan("")); }).HResult(), 0x80070057u);
    // One check covers the loop and the NaN above: none of these calls may have sent anything, not
    // even the clearing of the error queue.
    EXPECT_TRUE(devices::testing::SettledLog(*sim).empty());
}

TEST_F(Mensor, C6000DeviceErrorsYesWordsAndTolerance) {
    auto d = OnTcp(6000);
    sim->refuseCommand("UPPERLIMIT ", 0x0A, "Value out of range");
    auto e = RaisedError([&] { d->SetFullScalePressure(Variant(), 10); });
    // The device's error number is added to the base 0x80040500, so 0x0A comes out as 0x8004050A.
    EXPECT_EQ(e.HResult(), 0x8004050Au);
    EXPECT_EQ(e.Description(), "Value out of range");
    // "00" raises nothing.
    d->CheckForSystemError();

    struct Case { const char* reply; bool on; };
    // The words are trimmed and their case is ignored, but they must match as a whole: "S" and
    // "YESON" do not count as yes.
    const Case cases[] = {{"YES", true}, {"on", true}, {"  ON ", true}, {"OFF", false},
                          {"NO", false}, {"", false},  {"S", false},    {"YESON", false}};
    for (const auto& c : cases) {
        sim->setWordReply("AUTORANGE?", c.reply);
        EXPECT_EQ(d->AutoRanging(), c.on) << '"' << c.reply << '"';
    }
    // Here the leading space matters: unlike "AUTORANGE?", this reply is not trimmed, so " YES"
    // does not count as stable.
    sim->setWordReply("STABLE?", " YES");
    EXPECT_FALSE(d->PressureIsSet());

    // Tolerance: the get from the range, the let from the limits.
    EXPECT_DOUBLE_EQ(d->PressureTolerance(Variant("A")), 100 * 0.02 / 100);
    devices::testing::ClearLog(*sim);
    d->SetPressureTolerance(Variant(), 0.05);  // of a span of 10 (the refused let above still took)
    // 0.05 of a span of 10 is 0.5 percent, which is the number sent.
    EXPECT_LOG(*sim, Log{"CERR", "LOWERLIMIT?", "UPPERLIMIT?", "STABLEWIN 0.5", "ERRORNO?"});
    auto ch = sim->channel('A');
    // Equal limits make the span 0. The CPC6000 then raises division by zero before "STABLEWIN"
    // goes out, where the CPC6050 returns quietly.
    ch.lowerLimit = ch.upperLimit;
    sim->setChannel('A', ch);
    devices::testing::ClearLog(*sim);
    EXPECT_EQ(RaisedError([&] { d->SetPressureTolerance(Variant(), 1); }).HResult(), 0x800A000Bu);
    EXPECT_LOG(*sim, Log{"CERR", "LOWERLIMIT?", "UPPERLIMIT?"});
}

TEST_F(Mensor, C6000TransducerSerialNumbers) {
    auto d = OnTcp(6000);
    Variant a = d->GetTransducerSNs(Variant("A"));
    ASSERT_TRUE(a.IsArray());
    // One channel gives an array from 0 with two places; the call without an index further down
    // gives one from 1 with four, two for each channel.
    EXPECT_EQ(a.ToArray().lowerBound, 0);
    ASSERT_EQ(a.ToArray().items.size(), 2u);
    EXPECT_EQ(a.ToArray().items[0].ToString(), "610001");
    EXPECT_EQ(a.ToArray().items[1].ToString(), "610003");
    auto b = sim->channel('B');
    // "XYZ" fills no place and "SEC" fills the second one. The first place of channel B, items[2],
    // therefore stays empty and is not closed up.
    b.listCal = "XYZ,1,2;SEC,620002,500";
    sim->setChannel('B', b);
    Variant all = d->GetTransducerSNs();
    ASSERT_TRUE(all.IsArray());
    EXPECT_EQ(all.ToArray().lowerBound, 1);
    ASSERT_EQ(all.ToArray().items.size(), 4u);
    EXPECT_TRUE(all.ToArray().items[2].IsEmpty());
    EXPECT_EQ(all.ToArray().items[3].ToString(), "620002");
    // The empty text is an index of its own: the active channel, no switch.
    devices::testing::ClearLog(*sim);
    d->GetTransducerSNs(Variant(""));
    EXPECT_LOG(*sim, Log{"CERR", "LISTCAL?"});
    // A failure comes back as a value, not raised.
    b.listCal = "PRI";
    sim->setChannel('B', b);
    Variant failed = d->GetTransducerSNs(Variant("B"));
    EXPECT_FALSE(failed.IsArray());
    EXPECT_FALSE(failed.IsNull());
    EXPECT_EQ(failed.ToLong(), static_cast<int32_t>(0x800A0009u));
    auto none = Driver(devices::PROGID_MENSORCPC6000);
    // Without a connection the result is Null, which a caller can tell from the error number
    // above.
    EXPECT_TRUE(none->GetTransducerSNs().IsNull());
}

TEST_F(Mensor, TheKeepAliveNeverTakesTheReplyOfAClientsOpenQuery) {
    auto d = OnTcp(6000);
    // The keep-alive timer belongs to the driver class and cannot be reached through the
    // PressureController that OnTcp returns.
    auto* m = dynamic_cast<devices::MensorCPC6000*>(d.get());
    auto ch = sim->channel('A');
    ch.setPoint = 61.5;
    sim->setChannel('A', ch);
    // Moves the clock by one timer interval of 60 seconds, delivers what is due and returns the
    // number of ticks delivered. No real time passes.
    auto tick = [&] {
        clock.advance(60);
        return devices::frmTimers::DeliverDueTicks();
    };
    // The client's raw query is open across more ticks than the count.
    d->SetCommand("SETPT?");
    // Twelve ticks are two more than the ten that would otherwise bring out a keep-alive query.
    // Its reply would be taken for the answer to "SETPT?".
    for (int i = 0; i < 12; ++i) tick();
    EXPECT_EQ(d->Response(), "61.5");
    EXPECT_LOG(*sim, Log{"SETPT?"});
    // Once it is read, the count runs again.
    devices::testing::ClearLog(*sim);
    // Exactly ten ticks send one keep-alive, so the ticks during the open query did not use up any
    // of the count.
    for (int i = 0; i < 10; ++i) tick();
    EXPECT_LOG(*sim, Log{"CERR", "ID?"});
    // After the keep-alive the count stands at its full value again, ready for the next ten ticks.
    EXPECT_EQ(m->tmrKeepAlive().Tag, "10");
}

TEST_F(Mensor, C6000KeepAliveAsksForTheIdentityAfterTenIdleTicksOnTcpOnly) {
    auto d = OnTcp(6000);
    auto* m = dynamic_cast<devices::MensorCPC6000*>(d.get());
    ASSERT_TRUE(m->tmrKeepAlive().Enabled());
    EXPECT_EQ(m->tmrKeepAlive().Interval(), 60000);
    auto tick = [&] {
        clock.advance(60);
        return devices::frmTimers::DeliverDueTicks();
    };
    // Each tick must be delivered, or the silence checked next would only show that the timer was
    // not running.
    for (int i = 0; i < 9; ++i) ASSERT_EQ(tick(), 1);
    EXPECT_TRUE(devices::testing::SettledLog(*sim).empty());
    // Traffic starts the count again.
    d->PressureSetPoint();
    devices::testing::ClearLog(*sim);
    // Nine ticks stay silent after the query and the tenth sends. Had the query not restarted the
    // count, the first of these would have sent already.
    for (int i = 0; i < 9; ++i) tick();
    EXPECT_TRUE(devices::testing::SettledLog(*sim).empty());
    tick();
    EXPECT_LOG(*sim, Log{"CERR", "ID?"});
    devices::testing::ClearLog(*sim);
    // The keep-alive restarts its own count, so the next one takes another ten ticks and not one.
    for (int i = 0; i < 10; ++i) tick();
    EXPECT_LOG(*sim, Log{"CERR", "ID?"});
    // No tick is due before its minute.
    EXPECT_EQ(devices::frmTimers::DeliverDueTicks(), 0);
    // The same idle line served over GPIB: the timer never runs.
    sim::LineGpibDevice dev(*sim, sim::MensorSim::kTerminator);
    // The device is a local object, so the pointer gets a deleter that does nothing. It must be
    // detached before the test ends, because the bus outlives it.
    ctl.attach(kPad, std::shared_ptr<sim::GpibBusDevice>(&dev, [](sim::GpibBusDevice*) {}));
    d->SetConnection(Gpib());
    d->Initialize();
    EXPECT_FALSE(m->tmrKeepAlive().Enabled());
    devices::testing::ClearLog(*sim);
    // More ticks than the count needs, so a timer still running from the TCP connection would show
    // up in the log.
    for (int i = 0; i < 12; ++i) tick();
    EXPECT_TRUE(devices::testing::SettledLog(*sim).empty());
    ctl.detach(kPad);
}

TEST_F(Mensor, C6000OverSerialAndGpib) {
    sim = std::make_unique<sim::MensorSim>(6000);
    sim::PtyInstrumentPort pty(*sim);
    pty.setReplyTerminator(sim::MensorSim::kTerminator);
    auto d = Driver(devices::PROGID_MENSORCPC6000);
    auto port = Serial(pty.slavePath());
    d->SetConnection(port);
    auto sp = std::dynamic_pointer_cast<communications::SerialPort>(port);
    EXPECT_EQ(sp->RxTerminator(), "\r\n");
    // The CPC6000 leaves the command terminator to the port. The CPC6050 appends its own and sets
    // this one to empty.
    EXPECT_EQ(sp->TxTerminator(), "\r\n");
    d->SetPressureSetPoint(Variant("B"), 250);
    // Read without an index: the set has left channel B active, and 250 can only come from there.
    EXPECT_EQ(d->PressureSetPoint(), 250);
    EXPECT_EQ(sim->channel('B').setPoint, 250);
    d->ShutDown();
    // The returned log is not used; the call stands here to let the last commands settle before
    // the modes are read.
    devices::testing::SettledLog(*sim);
    EXPECT_EQ(sim->channel('A').mode, "VENT");
    EXPECT_EQ(sim->channel('B').mode, "VENT");

    auto gsim = std::make_shared<sim::MensorSim>(6000);
    auto dev = std::make_shared<sim::LineGpibDevice>(*gsim, sim::MensorSim::kTerminator);
    ctl.attach(kPad, dev);
    auto g = Driver(devices::PROGID_MENSORCPC6000);
    g->SetConnection(Gpib());
    EXPECT_EQ(g->ActiveChannel().ToString(), "A");
    g->SetActiveChannel(Variant("b"));
    EXPECT_EQ(g->ActiveChannel().ToString(), "B");
    // Drops the driver so that its destructor runs, with no ShutDown called beforehand as there
    // was in the serial part.
    g.reset();  // releasing vents and disconnects
    devices::testing::SettledLog(*gsim);
    EXPECT_EQ(gsim->channel('A').mode, "VENT");
    // The bus belongs to the fixture and would otherwise keep a device whose simulator ends with
    // this test.
    ctl.detach(kPad);
}

TEST_F(Mensor, C6000StandbyBusyAndTheBag) {
    auto d = OnTcp(6000);
    EXPECT_EQ(d->SetValves(), 0);
    devices::testing::SettledLog(*sim);
    EXPECT_EQ(sim->channel('A').mode, "STANDBY");
    // On the CPC6000 only an index left out means standby, and Null raises "not implemented"; the
    // CPC6050 takes both.
    EXPECT_EQ(RaisedError([&] { d->SetValves(Variant::Null()); }).HResult(), 0x80004001u);
    for (auto f : std::vector<std::function<void()>>{[&] { d->OperationalStatus(); }, [&] { d->GetValveNames(); },
                                                     [&] { d->SetTemperature(Variant(), 1); },
                                                     [&] { d->SetReferencePressure(Variant(), 1); }}) {
        auto e = RaisedError(f);
        EXPECT_EQ(e.HResult(), 0x80004001u);
        EXPECT_EQ(e.Source(), "Devices.MensorCPC6000");
    }
    EXPECT_EQ(d->Temperature(), 0);
    EXPECT_FALSE(d->IsBusy());
    auto b = sim->channel('B');
    // One unstable channel is enough for busy. It is B, so an answer taken from channel A alone
    // would fail the test.
    b.stable = false;
    sim->setChannel('B', b);
    devices::testing::ClearLog(*sim);
    EXPECT_TRUE(d->IsBusy());
    // The CPC6000 stays on the channel it asked last. The CPC6050 puts the earlier one back.
    EXPECT_EQ(sim->active(), 'B');

    // The bag keeps the connection alone; a restored one is used as it is.
    automation::PropertyBag bag;
    dynamic_cast<automation::Persistable&>(*d).WriteProperties(bag);
    EXPECT_EQ(bag.Names(), (std::vector<std::string>{"Connection"}));
    auto r = Driver(devices::PROGID_MENSORCPC6000);
    devices::testing::ClearLog(*sim);
    dynamic_cast<automation::Persistable&>(*r).ReadProperties(bag);
    // Restoring must send nothing, not even the "ID?" that setting a connection brings.
    EXPECT_TRUE(devices::testing::SettledLog(*sim).empty());
    ASSERT_TRUE(r->Connection());
    EXPECT_EQ(r->Connection()->Key(), d->Connection()->Key());
    EXPECT_EQ(r->Key(), d->Key());
}

// ---- CPC6050

TEST_F(Mensor, C6050SetPointTranscriptAndTheRefusedSwitch) {
    auto d = OnTcp(6050);
    d->SetPressureSetPoint(Variant("a"), 100);
    // The first "CERR" opens the switch, and the second with "CHAN?" reads the channel to go back
    // to. "CHAN a" goes out as given, and only the read-back after it lets "SETPT 100" follow.
    EXPECT_LOG(*sim, Log{"CERR", "CERR", "CHAN?", "CHAN a", "ERRORNO?", "CERR", "CHAN?", "SETPT 100", "ERRORNO?"});
    devices::testing::ClearLog(*sim);
    EXPECT_EQ(d->PressureSetPoint(), 100);
    EXPECT_LOG(*sim, Log{"CERR", "SETPT?"});
    devices::testing::ClearLog(*sim);
    EXPECT_EQ(d->Pressure(Variant("b")), 0);
    // No switch for a pressure: the channel is put into the query, in upper case here and as given
    // on the CPC6000.
    EXPECT_LOG(*sim, Log{"CERR", "B?"});

    // A refused switch: the old channel once more, then an error; the
    // setting never reaches the wrong channel.
    sim->setActive('A');
    sim->setRefuseChannelSwitch(true);
    devices::testing::ClearLog(*sim);
    auto e = RaisedError([&] { d->SetPressureSetPoint(Variant("B"), 7); });
    EXPECT_EQ(e.HResult(), 0x80070057u);
    EXPECT_EQ(e.Source(), "Devices.MensorCPC6050");
    // The read-back still shows A, so A is selected once more and checked. There is no second
    // read-back, and "SETPT 7" does not appear.
    EXPECT_LOG(*sim, Log{"CERR", "CERR", "CHAN?", "CHAN B", "ERRORNO?", "CERR", "CHAN?", "CERR", "CHAN A",
                               "ERRORNO?"});
    EXPECT_EQ(sim->channel('A').setPoint, 100);
    // A device error after "CHAN" is raised as such.
    sim->setRefuseChannelSwitch(false);
    sim->refuseCommand("CHAN", 0x21, "Channel locked");
    // The error check right after "CHAN" raises, before the read-back and the way back are
    // reached: 0x80040500 + 0x21.
    EXPECT_EQ(RaisedError([&] { d->Vent(Variant("B")); }).HResult(), 0x80040521u);
}

TEST_F(Mensor, C6050CalibrationDisableReZeroBusyAndStandby) {
    sim = std::make_unique<sim::MensorSim>(6050);
    server = std::make_unique<sim::TcpInstrumentServer>(*sim);
    server->setReplyTerminator(sim::MensorSim::kTerminator);
    auto b = sim->channel('B');
    // A and B start with different switches, so a mix-up of the two channels would show in the
    // checks below.
    b.calDisabled = true;
    sim->setChannel('B', b);
    // A connection that is up makes the driver initialized at once, without
    // reading the switches; a restored one is initialized by the first use.
    auto first = Driver(devices::PROGID_MENSORCPC6050);
    first->SetConnection(Tcp(server->port()));
    first->ShutDown();
    devices::testing::SettledLog(*sim);
    EXPECT_TRUE(sim->channel('B').calDisabled) << "switches never read are not written";
    automation::PropertyBag bag;
    dynamic_cast<automation::Persistable&>(*first).WriteProperties(bag);
    auto d = Driver(devices::PROGID_MENSORCPC6050);
    dynamic_cast<automation::Persistable&>(*d).ReadProperties(bag);
    auto* m = dynamic_cast<devices::MensorCPC6050*>(d.get());
    // Unlike the first driver, this one really goes through the reading of the switches: A first,
    // then B, which is why B is active afterwards.
    d->Initialize();
    EXPECT_FALSE(m->CalibrationMemory('A'));
    EXPECT_TRUE(m->CalibrationMemory('B'));
    EXPECT_EQ(sim->active(), 'B');
    EXPECT_TRUE(m->tmrKeepAlive().Enabled());

    // Absolute mode: ReZero asks the mode and does nothing more.
    auto a = sim->channel('A');
    a.ptype = "ABSOLUTE";
    sim->setChannel('A', a);
    devices::testing::ClearLog(*sim);
    d->ReZero(Variant("A"));
    // Ends with the question for the mode: neither "CALDISABLE NO" nor "AUTOZERO" may follow in
    // absolute mode.
    EXPECT_LOG(*sim, Log{"CERR", "CERR", "CHAN?", "CHAN A", "ERRORNO?", "CERR", "CHAN?", "PTYPE?"});
    // Gauge mode: the calibration disable is cleared first.
    d->ReZero(Variant("B"));
    EXPECT_TRUE(sim->channel('B').zeroing);
    EXPECT_FALSE(sim->channel('B').calDisabled);

    // IsBusy asks both channels and puts the active one back.
    sim->setActive('A');
    // Channel B is still zeroing from the ReZero above. A is asked first and is not zeroing, so
    // the answer has to be carried over from B.
    EXPECT_TRUE(d->IsBusy());
    EXPECT_EQ(sim->active(), 'A');
    // An instrument error is not hidden by IsBusy.
    sim->refuseCommand("CHAN", 0x05, "Busy error");
    // Putting the channel back fails as well, since "CHAN" is refused. That second error is
    // swallowed and the first one reaches the caller.
    EXPECT_EQ(RaisedError([&] { d->IsBusy(); }).HResult(), 0x80040505u);
    EXPECT_EQ(sim->active(), 'A');
    auto none = Driver(devices::PROGID_MENSORCPC6050);
    EXPECT_FALSE(none->IsBusy());
    // The refusal of "CHAN" would otherwise stop the channel switches of the steps below.
    sim->clearRefusals();

    devices::testing::ClearLog(*sim);
    EXPECT_EQ(d->SetValves(Variant::Null()), 0);
    devices::testing::SettledLog(*sim);
    EXPECT_EQ(sim->channel('A').mode, "STANDBY");
    EXPECT_EQ(sim->channel('B').mode, "STANDBY");
    EXPECT_EQ(RaisedError([&] { d->SetValves(Variant(1)); }).HResult(), 0x80004001u);

    // Shut-down vents and writes the remembered switches back.
    d->ShutDown();
    devices::testing::SettledLog(*sim);
    EXPECT_EQ(sim->channel('A').mode, "VENT");
    // ReZero has cleared this switch in the meantime. It comes back because the driver still
    // remembers the state read by Initialize.
    EXPECT_TRUE(sim->channel('B').calDisabled);
    EXPECT_FALSE(sim->channel('A').calDisabled);
}

TEST_F(Mensor, C6050ErrorLayoutToleranceAndSerial) {
    sim = std::make_unique<sim::MensorSim>(6050);
    // Declared before the driver and so destroyed after it: the driver's destructor still sends
    // its shut-down commands over this line.
    sim::PtyInstrumentPort pty(*sim);
    pty.setReplyTerminator(sim::MensorSim::kTerminator);
    auto d = Driver(devices::PROGID_MENSORCPC6050);
    auto port = Serial(pty.slavePath());
    d->SetConnection(port);
    auto sp = std::dynamic_pointer_cast<communications::SerialPort>(port);
    EXPECT_EQ(sp->RxTerminator(), "\r\n");
    EXPECT_EQ(sp->TxTerminator(), "");
    d->Initialize();
    // A number with a letter digit, so that the hex reading is tested: 3C is 60, added to the base
    // 0x80040500.
    sim->pushError(0x3C, "Bad value");
    auto e = RaisedError([&] { d->CheckForSystemError(); });
    EXPECT_EQ(e.HResult(), 0x8004053Cu);
    EXPECT_EQ(e.Description(), "Bad value");
    devices::testing::ClearLog(*sim);
    sim->setActive('B');
    d->SetPressureTolerance(Variant(), -0.5);  // of a span of 1000
    // The sign is dropped: 0.5 of 1000 is 0.05 percent.
    EXPECT_LOG(*sim, Log{"CERR", "LOWERLIMIT?", "UPPERLIMIT?", "STABLEWIN 0.05", "ERRORNO?"});
    auto a = sim->channel('B');
    a.lowerLimit = a.upperLimit;
    sim->setChannel('B', a);
    devices::testing::ClearLog(*sim);
    d->SetPressureTolerance(Variant(), 1);
    // A span of 0 ends the call after the two limits, with nothing set and nothing raised.
    EXPECT_LOG(*sim, Log{"CERR", "LOWERLIMIT?", "UPPERLIMIT?"});
    sim->setWordReply("CALDISABLE?", "");
    // An empty reply is not "YES" and so reads as not disabled, without an error.
    EXPECT_FALSE(dynamic_cast<devices::MensorCPC6050*>(d.get())->CalibrationDisabled());
    EXPECT_EQ(d->ReferencePressure(), 14.7);
    EXPECT_EQ(d->Manufacturer(), "MENSOR");
    // The CPC6050 gives the model with its letters, while the CPC6000 driver gives "6000" alone.
    EXPECT_EQ(d->ModelNumber(), "CPC6050");
}

}  // namespace
