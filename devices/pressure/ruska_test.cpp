// The Ruska 7615 driver against the simulated SCPI controller on the
// simulated GPIB bus and on a pseudo-terminal; and what all four pressure
// drivers keep in a property bag.
#include "devices/pressure/Ruska.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <thread>

#include "devices/Devices.h"
#include "devices/pressure/pressure_test_support.h"
#include "platform/automation/propertybag.h"

namespace {

using automation::Variant;
using devices::testing::RaisedError;
using devices::testing::Log;
using instrumentation::PressureController;

// The engine's log once the line went quiet.
Log Settled(const sim::ScpiEngine& e) {
    // Two equal log sizes 40 ms apart count as quiet. The loop gives up after 100 rounds, about
    // four seconds, so a line that keeps talking yields whatever the log holds by then instead of
    // hanging the test.
    size_t seen = e.log().size();
    for (int i = 0; i < 100; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        if (e.log().size() == seen) break;
        seen = e.log().size();
    }
    return e.log();
}

// The fixture puts one simulated controller on the GPIB bus at kPad for each test. Tests that use
// a serial line build an engine of their own and leave this one idle.
class Ruska : public devices::testing::PressureBus {
protected:
    void SetUp() override {
        PressureBus::SetUp();
        engine = sim::MakeRuskaEngine();
        ctl.attach(kPad, std::make_shared<sim::ScpiGpibDevice>(engine));
    }
    // Waits for the connect traffic to end before clearing the log. Cleared sooner, a late
    // identity or error query could land in the log that a test compares word for word.
    std::shared_ptr<PressureController> Connected() {
        auto d = Driver(devices::PROGID_RUSKA7615);
        d->SetConnection(Gpib());
        Settled(*engine);
        engine->clearLog();
        return d;
    }
    std::shared_ptr<sim::ScpiEngine> engine;
};

TEST_F(Ruska, OnlyTheExactIdentityIsTakenAndARefusalIsReported) {
    auto d = Driver(devices::PROGID_RUSKA7615);
    EXPECT_EQ(d->Key(), "Devices.Ruska7615PressureController-Instrument-Nothing-Nothing");
    // Without a connection these answer quietly with 0 and empty text, unlike IsBusy, which
    // raises.
    EXPECT_EQ(d->Initialize(), 0);
    EXPECT_EQ(d->Manufacturer(), "");
    // Three near misses: the maker in another letter case, the model with a suffix, and the model
    // cut short. A prefix match or a comparison that ignores case would let one of them through.
    for (const char* idn : {"RUSKA INSTRUMENT,7615,1,1", "Ruska Instrument,7615A,1,1", "Ruska Instrument,761,1,1"}) {
        engine->setIdentity(idn);
        auto e = RaisedError([&] { d->SetConnection(Gpib()); });
        EXPECT_EQ(e.HResult(), 0x80004005u) << idn;
        EXPECT_EQ(e.Description(), "The device does not appear to be a Ruska 7615.");
        EXPECT_FALSE(d->Connection()) << idn;
    }
    engine->setIdentity("Ruska Instrument,7615,76150042,1.10");
    auto c = Gpib();
    d->SetConnection(c);
    EXPECT_EQ(d->Connection(), c);
    EXPECT_TRUE(d->VerifyDevice());
    EXPECT_EQ(d->SerialNumber(), "76150042");
    EXPECT_EQ(d->Revision(), "1.10");
    EXPECT_EQ(d->Key(), "Devices.Ruska7615PressureController-Instrument-GpibDevice-" + c->Key());
    Settled(*engine);
    engine->clearLog();
    // Setting the connection the driver already holds sends nothing, so there is no second
    // identity query.
    d->SetConnection(c);
    EXPECT_TRUE(Settled(*engine).empty());
    // A refused device leaves the connection that was taken.
    engine->setIdentity("Other,7615,1,1");
    EXPECT_EQ(RaisedError([&] { d->SetConnection(Gpib()); }).HResult(), 0x80004005u);
    EXPECT_EQ(d->Connection(), c);
    // Given a connection, VerifyDevice answers false for a wrong device where SetConnection
    // raises.
    EXPECT_FALSE(d->VerifyDevice(Gpib()));
    // Null drops the connection and needs no device to answer.
    d->SetConnection(nullptr);
    EXPECT_FALSE(d->Connection());
}

TEST_F(Ruska, BusyMaskAndSettling) {
    auto d = Connected();
    struct Case { int32_t status; bool busy, set; };
    // Bits 1, 2, 8, 128, 256 and 0x4000 mean busy; 4, 16, 32 and 8192 do not. Bit 2 alone decides
    // whether the pressure is set, so status 1 is busy yet set. 0x418B is the sum of all six busy
    // bits and, holding bit 2, is both busy and not set.
    const Case cases[] = {{0, false, true},      {2, true, false},      {16, false, true},     {4, false, true},
                          {8192, false, true},   {32, false, true},     {1, true, true},       {8, true, true},
                          {128, true, true},     {256, true, true},     {0x4000, true, true},  {0x418B, true, false}};
    for (const auto& c : cases) {
        engine->setOperationStatus(c.status);
        EXPECT_EQ(d->IsBusy(), c.busy) << c.status;
        EXPECT_EQ(d->IsReZeroing(), c.busy) << c.status;
        EXPECT_EQ(d->PressureIsSet(), c.set) << c.status;
    }
    engine->setQuestionableStatus(devices::Ruska7615QuestionablePressure);
    EXPECT_EQ(d->QuestionableStatus(), 256);
    auto none = Driver(devices::PROGID_RUSKA7615);
    auto e = RaisedError([&] { none->IsBusy(); });
    // The error comes from the wrapped generic instrument and keeps its source, so callers do not
    // see the driver's own class name here.
    EXPECT_EQ(e.HResult(), 0x887700AAu);
    EXPECT_EQ(e.Source(), "Instrumentation.Instrument");
}

TEST_F(Ruska, AnUnreadableStatusIsNeitherSettledNorIdle) {
    auto serialEngine = sim::MakeRuskaEngine();
    sim::ScpiLineResponder responder(serialEngine);
    sim::FaultyLine line(responder);
    sim::PtyInstrumentPort pty(line);
    auto port = Serial(pty.slavePath());
    auto sp = std::dynamic_pointer_cast<communications::SerialPort>(port);
    // Both terminators must be in place before SetConnection, which already exchanges the identity
    // query over this line.
    sp->SetRxTerminator("\n");
    sp->SetTxTerminator("\n");
    auto d = Driver(devices::PROGID_RUSKA7615);
    d->SetConnection(port);
    serialEngine->setOperationStatus(0);
    EXPECT_TRUE(d->PressureIsSet());
    // The fault starts after a good connect and a good reading, so the failures below come from
    // the status reply alone.
    line.setFault(sim::FaultyLine::Fault::Garbage);
    // A word, a fraction and a negative number are no register value. Taking one as 0 would report
    // a settled, idle controller, which is what status 0 gave above.
    for (const char* bad : {"busy", "2.5", "-1", ""}) {
        line.setGarbage(bad);
        EXPECT_THROW(d->PressureIsSet(), automation::AutomationError) << bad;
        EXPECT_THROW(d->IsBusy(), automation::AutomationError) << bad;
    }
    line.setFault(sim::FaultyLine::Fault::None);
    // The same driver reads correctly again once the line recovers, so a failed reading leaves no
    // lasting state behind.
    serialEngine->setOperationStatus(2);
    EXPECT_FALSE(d->PressureIsSet());
    EXPECT_TRUE(d->IsBusy());
}

TEST_F(Ruska, NotImplementedMembers) {
    auto d = Connected();
    const std::vector<std::function<void()>> calls = {
        [&] { d->ActiveChannel(); },         [&] { d->SetActiveChannel(Variant("A")); },
        [&] { d->AutoRanging(); },           [&] { d->SetAutoRanging(Variant(), true); },
        [&] { d->GetValveNames(); },         [&] { d->GetValves(); },
        [&] { d->SetValves(Variant(1)); },   [&] { d->SetTemperature(Variant(), 20); },
    };
    for (size_t i = 0; i < calls.size(); ++i) {
        auto e = RaisedError(calls[i]);
        EXPECT_EQ(e.HResult(), 0x80004001u) << i;
        EXPECT_EQ(e.Source(), "Devices.Ruska7615PressureController") << i;
        EXPECT_EQ(e.Description(), "") << i;
    }
    // These members answer with a fixed value instead of raising. The empty log at the end shows
    // that neither group sent anything.
    EXPECT_EQ(d->SetValves(), 0);
    EXPECT_TRUE(d->GetTransducerSNs().IsNull());
    EXPECT_EQ(d->Temperature(), 0);
    EXPECT_FALSE(d->DifferentialUnit());
    EXPECT_EQ(d->ConnectionsNotSupported(), 4);
    EXPECT_TRUE(Settled(*engine).empty());
}

TEST_F(Ruska, PatternsModesAndReplies) {
    auto d = Connected();
    d->ReZero();
    // ReZero selects absolute mode and then vents. Each command has an error query before and
    // after it, hence the two in a row in the middle.
    EXPECT_EQ(Settled(*engine), (Log{":SYSTEM:ERROR?", ":SENSE:PRESSURE:MODE ABSOLUTE", ":SYSTEM:ERROR?",
                                     ":SYSTEM:ERROR?", ":OUTPUT:MODE VENT", ":SYSTEM:ERROR?"}));
    d->SetDifferentialMode(Variant(), true);
    EXPECT_TRUE(d->DifferentialMode());
    d->SetPressure(Variant(), 55);
    EXPECT_DOUBLE_EQ(d->PressureSetPoint(), 55);
    EXPECT_DOUBLE_EQ(d->Pressure(), 55);
    // SetPressure does more than store the set point: it also switches the output to control.
    EXPECT_EQ(engine->channel(0).output, "CONTROL");
    d->SetReferencePressure(Variant(), 14.5);
    EXPECT_DOUBLE_EQ(d->ReferencePressure(), 14.5);
    d->SetPressureTolerance(Variant(), 0.25);
    EXPECT_DOUBLE_EQ(d->PressureTolerance(), 0.25);
    d->SetFullScalePressure(Variant(), 300);
    EXPECT_DOUBLE_EQ(d->FullScalePressure(), 300);

    // A refused set point stops Pressure let before the mode command.
    d->Vent();
    engine->refuseCommand(":SOURCE:PRESSURE:LEVEL", -222, "Data out of range");
    engine->clearLog();
    auto e = RaisedError([&] { d->SetPressure(Variant(), 5000); });
    // The device code sits in the low 16 bits: -222 is 0xFF22, and 0xFFFE0000 | 0xFF22 gives
    // 0xFFFEFF22.
    EXPECT_EQ(e.HResult(), 0xFFFEFF22u);
    EXPECT_EQ(e.Source(), "Instrumentation.Instrument");
    // The output was vented just before, so VENT here proves that the control command was not
    // carried out.
    EXPECT_EQ(engine->channel(0).output, "VENT");
    // The engine still refuses set points, yet the number is E_INVALIDARG and not the device's:
    // NaN is stopped before anything is sent.
    EXPECT_EQ(RaisedError([&] { d->SetPressureSetPoint(Variant(), std::nan("")); }).HResult(), 0x80070057u);
    engine->clearRefusals();

    // Replies: every trailing line feed goes, a carriage return stays.
    engine->setReplyTerminator("\n\n\n");
    EXPECT_TRUE(d->DifferentialMode());
    EXPECT_EQ(d->LastResponse(), "TARE");
    engine->setReplyTerminator("\r\n");
    // The mode in the engine has not changed. The reply "TARE\r" no longer equals "TARE", so the
    // answer turns false.
    EXPECT_FALSE(d->DifferentialMode());
    EXPECT_EQ(d->LastResponse(), "TARE\r");
}

TEST_F(Ruska, OverSerial) {
    auto serialEngine = sim::MakeRuskaEngine();
    sim::ScpiLineResponder responder(serialEngine);
    sim::PtyInstrumentPort pty(responder);
    auto port = Serial(pty.slavePath());
    auto sp = std::dynamic_pointer_cast<communications::SerialPort>(port);
    sp->SetRxTerminator("\n");
    sp->SetTxTerminator("\n");
    auto d = Driver(devices::PROGID_RUSKA7615);
    d->SetConnection(port);
    // Writing and reading back uses both directions of the line and both terminators.
    d->SetPressureSetPoint(Variant(), 12);
    EXPECT_DOUBLE_EQ(d->PressureSetPoint(), 12);
}

// Each pressure driver keeps its documented keys, and a restored driver
// talks to the same controller.
TEST_F(Ruska, BagsKeepTheDocumentedKeys) {
    auto d = Connected();
    automation::PropertyBag bag;
    // The cast to a reference throws if a driver is not Persistable, which fails the test at once.
    dynamic_cast<automation::Persistable&>(*d).WriteProperties(bag);
    EXPECT_EQ(bag.Names(), (std::vector<std::string>{"Instrument"}));
    auto r = Driver(devices::PROGID_RUSKA7615);
    dynamic_cast<automation::Persistable&>(*r).ReadProperties(bag);
    EXPECT_EQ(r->Key(), d->Key());
    // Written through the restored driver and read through the first one: both reach the same
    // engine.
    r->SetPressureTolerance(Variant(), 0.5);
    EXPECT_DOUBLE_EQ(d->PressureTolerance(), 0.5);

    // These drivers are saved unconnected. Restoring must not raise or invent a connection, and
    // the key must come out the same.
    for (const char* progId : {devices::PROGID_MENSORCPC6000, devices::PROGID_MENSORCPC6050,
                               devices::PROGID_DHIPPC3}) {
        auto p = Driver(progId);
        automation::PropertyBag b;
        dynamic_cast<automation::Persistable&>(*p).WriteProperties(b);
        auto restored = Driver(progId);
        dynamic_cast<automation::Persistable&>(*restored).ReadProperties(b);
        EXPECT_FALSE(restored->Connection()) << progId;
        EXPECT_EQ(restored->Key(), p->Key()) << progId;
    }
}

}  // namespace
