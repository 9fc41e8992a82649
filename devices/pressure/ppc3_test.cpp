// The PPC3 driver against the simulated controller on a pseudo-terminal
// (LF line ends) and on the simulated GPIB bus.
#include "devices/pressure/PPC3.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "devices/Devices.h"
#include "devices/pressure/pressure_test_support.h"
#include "platform/automation/propertybag.h"

namespace {

using automation::Variant;
using devices::testing::ClearLog;
using devices::testing::RaisedError;
using devices::testing::Log;
using devices::testing::SettledLog;
using instrumentation::PressureController;

// One simulated controller stands behind both transports: pty serves it on the serial line, and
// some tests attach the same sim to the GPIB bus, so its state and its log carry over between
// them. pty is built on sim and declared after it, so it is destroyed first.
class Ppc3 : public devices::testing::PressureBus {
protected:
    void SetUp() override {
        PressureBus::SetUp();
        pty = std::make_unique<sim::PtyInstrumentPort>(sim);
        pty->setReplyTerminator(sim::Ppc3Sim::kTerminator);
    }
    // A driver on the serial line that has run its start-up; the log starts empty.
    std::shared_ptr<PressureController> Ready() {
        // Initialize runs here so that the start-up lines reach the log before ClearLog waits for
        // the line to go quiet and drops them. A later EXPECT_LOG then sees only what the test
        // itself caused.
        auto d = Driver(devices::PROGID_DHIPPC3);
        d->SetConnection(Serial(pty->slavePath()));
        d->Initialize();
        ClearLog(sim);
        return d;
    }
    // Builds the array argument that SetValves takes, one "number=state" text for each item.
    static Variant List(std::vector<Variant> items) {
        automation::Array a;
        a.items = std::move(items);
        return Variant(std::move(a));
    }
    sim::Ppc3Sim sim;
    std::unique_ptr<sim::PtyInstrumentPort> pty;
};

TEST_F(Ppc3, StartUpRunsOncePerConnection) {
    auto d = Driver(devices::PROGID_DHIPPC3);
    EXPECT_EQ(d->Key(), "Devices.DHIPPC3-No connection");
    EXPECT_EQ(d->ConnectionsNotSupported(), 4);
    auto port = Serial(pty->slavePath());
    // Time is read from the driven clock of the fixture, so the check for at least 0.5 below
    // measures the driver's own waiting as that clock counts it, not real time.
    const double t0 = clock.now();
    d->SetConnection(port);
    auto sp = std::dynamic_pointer_cast<communications::SerialPort>(port);
    EXPECT_EQ(sp->RxTerminator(), "\n");
    EXPECT_EQ(sp->TxTerminator(), "\r\n");
    // Connecting only clears the controller, sets the message format and identifies it. REMOTE and
    // the error reads wait until a member is first used.
    EXPECT_LOG(sim, Log{"*CLS", "MSGFMT? 1", "*IDN?"});
    EXPECT_GE(clock.now() - t0, 0.5);
    ClearLog(sim);
    // The first read after connecting triggers the rest of the start-up, so the log shows the
    // start-up lines ahead of the single QPRR? that fetches the pressure.
    EXPECT_DOUBLE_EQ(d->Pressure(), 0);
    EXPECT_LOG(sim, Log{"*CLS", "MSGFMT? 1", "REMOTE", "ERR?", "ERR?", "QPRR?"});
    EXPECT_TRUE(sim.remote());
    ClearLog(sim);
    // A second start-up on the same connection sends nothing: the log checked below holds only the
    // three lines of SetPressure, which are an error read, the setting and the error read that
    // checks it.
    EXPECT_EQ(d->Initialize(), 0);
    d->SetPressure(Variant(), 12.5);
    EXPECT_LOG(sim, Log{"ERR?", "PS 12.5", "ERR?"});
    EXPECT_DOUBLE_EQ(d->Pressure(), 12.5);
    // LastResponse keeps the whole reply with its ready flag, unit and mode, while Pressure
    // returns just the 12.5 within it.
    EXPECT_EQ(d->LastResponse(), "R, 12.5 KPA G");
    EXPECT_TRUE(d->Property("IsInitialized").ToBoolean());

    // Another connection (the same controller on the GPIB bus): the start-up again.
    auto dev = std::make_shared<sim::LineGpibDevice>(sim, sim::Ppc3Sim::kTerminator);
    ctl.attach(kPad, dev);
    d->SetConnection(Gpib());
    // The initialized state belongs to the connection, not to the controller behind it, so it is
    // false again although the same sim answers.
    EXPECT_FALSE(d->Property("IsInitialized").ToBoolean());
    ClearLog(sim);
    EXPECT_EQ(d->Manufacturer(), "DH INSTRUMENTS INC");
    EXPECT_LOG(sim, Log{"*CLS", "MSGFMT? 1", "REMOTE", "ERR?", "ERR?", "*IDN?", "ERR?"});
    EXPECT_EQ(d->ModelNumber(), "PPC3");
    EXPECT_EQ(d->Revision(), "Ver1.03");
    EXPECT_EQ(d->SerialNumber(), "3000123");
    ClearLog(sim);
    // The identity was already read over this connection, so asking again must be answered from
    // memory; the empty log proves that no second *IDN? went out.
    EXPECT_EQ(d->SerialNumber(), "3000123");
    EXPECT_TRUE(SettledLog(sim).empty());
    ctl.detach(kPad);
}

TEST_F(Ppc3, TcpIsRefusedWithoutTraffic) {
    sim::TcpInstrumentServer server(sim);
    auto d = Driver(devices::PROGID_DHIPPC3);
    auto port = Serial(pty->slavePath());
    d->SetConnection(port);
    // The serial connection is in place first, so the test can show that a refused connection
    // leaves the earlier one untouched.
    auto e = RaisedError([&] { d->SetConnection(Tcp(server.port())); });
    EXPECT_EQ(e.HResult(), 0x80004005u);
    EXPECT_EQ(e.Source(), "Devices.DHIPPC3");
    EXPECT_EQ(e.Description(), "Could not verify device at specified connection.");
    // No accept means that the driver refuses by the kind of connection, before a socket is
    // opened, and not by a failed identification.
    EXPECT_EQ(server.acceptCount(), 0);
    EXPECT_EQ(d->Connection(), port);
    // Without a connection: the three kinds of no-connection error.
    auto none = Driver(devices::PROGID_DHIPPC3);
    // Sending, reading and starting up each report the missing connection with a different code,
    // so callers can tell them apart; GetTransducerSNs returns Null instead of raising.
    EXPECT_EQ(RaisedError([&] { none->SetCommand("X"); }).HResult(), 0x887700AAu);
    EXPECT_EQ(RaisedError([&] { none->Response(); }).HResult(), 0x80041107u);
    auto i = RaisedError([&] { none->Initialize(); });
    EXPECT_EQ(i.HResult(), 0x80004005u);
    EXPECT_EQ(i.Description(), "No connection established.");
    EXPECT_TRUE(none->GetTransducerSNs().IsNull());
    // These members report E_NOTIMPL even on a driver without a connection, so the lack of support
    // is found before the connection is looked at.
    for (auto f : std::vector<std::function<void()>>{[&] { none->QuestionableStatus(); },
                                                     [&] { none->ActiveChannel(); },
                                                     [&] { none->Temperature(); },
                                                     [&] { none->SetReferencePressure(Variant(), 1); }})
        EXPECT_EQ(RaisedError(f).HResult(), 0x80004001u);
}

TEST_F(Ppc3, ErrorQueueIsReadUntilOkWithinABound) {
    auto d = Ready();
    sim.pushError("ERR# 6: Text argument is invalid");
    auto e = RaisedError([&] { d->CheckForSystemError(); });
    EXPECT_EQ(e.HResult(), 0x80004005u);
    EXPECT_EQ(e.Description(), "ERR# 6: Text argument is invalid");
    // Reading an error takes it off the queue, so a second check passes without raising.
    d->CheckForSystemError();
    sim.pushError("a");
    sim.pushError("b");
    ClearLog(sim);
    d->ClearErrorQueue();
    // Two queued errors need three reads, because the queue counts as empty only once a reply says
    // OK.
    EXPECT_LOG(sim, Log{"ERR?", "ERR?", "ERR?"});
    // 200 errors are more than the driver will read in one go, so it must give up and raise rather
    // than loop until the queue is empty.
    for (int i = 0; i < 200; ++i) sim.pushError("ERR# 9: Overload");
    auto full = RaisedError([&] { d->ClearErrorQueue(); });
    EXPECT_EQ(full.Description(), "Unable to clear the error queue.");
    // The log was not cleared in between: 3 reads come from the two-error case and 64 from the
    // bounded attempt.
    EXPECT_EQ(SettledLog(sim).size(), 3u + 64u);
}

TEST_F(Ppc3, StabilityReplies) {
    auto d = Ready();
    struct Case { const char* reply; int set; const char* text; };  // set: 1, 0, or -1 for an error
    const Case cases[] = {{"R", 1, ""},
                          {"NR", 0, ""},
                          {"OL", -1, "QRPT Overpressured"},
                          {"OP", -1, "QRPT Overpressured"},
                          {"ER", -1, "Internal Failure found."},
                          {"r", -1, "Unknown response to SR query."},
                          {"", -1, "Unknown response to SR query."}};
    // Replies are matched exactly, so a lower-case "r" and an empty reply are both unknown and
    // raise instead of passing for "not set".
    for (const auto& c : cases) {
        sim.setStability(c.reply);
        if (c.set >= 0) {
            EXPECT_EQ(d->PressureIsSet(), c.set == 1) << c.reply;
        } else {
            auto e = RaisedError([&] { d->PressureIsSet(); });
            EXPECT_EQ(e.HResult(), 0x8000FFFFu) << c.reply;
            EXPECT_EQ(e.Description(), c.text);
        }
    }
    sim.setStability("R");
    // Busy covers two conditions. With a stable "R" the driver is idle, and auto-zeroing alone
    // then makes it busy although the stability reply has not changed.
    EXPECT_FALSE(d->IsBusy());
    sim.setAutoZeroing(true);
    EXPECT_TRUE(d->IsReZeroing());
    EXPECT_TRUE(d->IsBusy());
}

TEST_F(Ppc3, ValvesAreReadAndSetByNumber) {
    auto d = Ready();
    Variant names = d->GetValveNames();
    ASSERT_EQ(names.ToArray().items.size(), 8u);
    // Valve names are the numbers 1 to 8 in a zero-based array, so index 7 holds valve 8, and
    // below index 2 holds the state of valve 3.
    EXPECT_EQ(names.ToArray().items[7].ToLong(), 8);
    sim.setValve(3, 1);
    Variant all = d->GetValves();
    ASSERT_TRUE(all.IsArray());
    EXPECT_EQ(all.ToArray().lowerBound, 0);
    ASSERT_EQ(all.ToArray().items.size(), 8u);
    EXPECT_EQ(all.ToArray().items[2].ToLong(), 1);
    EXPECT_EQ(all.ToArray().items[0].ToLong(), 0);
    ClearLog(sim);
    // A single valve number yields a plain value rather than an array, and only that valve is
    // queried.
    EXPECT_EQ(d->GetValves(Variant(3)).ToLong(), 1);
    EXPECT_LOG(sim, Log{"ERR?", "DRV3?", "ERR?"});

    ClearLog(sim);
    // Without an argument every valve is switched off. The error queue is read once up front and
    // then after each of the eight commands, which gives 17 lines.
    EXPECT_EQ(d->SetValves(), 0);
    Log off{"ERR?"};
    for (int n = 1; n <= 8; ++n) {
        off.push_back("DRV" + std::to_string(n) + " 0");
        off.push_back("ERR?");
    }
    EXPECT_LOG(sim, off);
    EXPECT_EQ(sim.valve(3), 0);
    ClearLog(sim);
    // States may be on or false in any of the tested spellings, and blanks around the number and
    // the state are ignored.
    d->SetValves(List({Variant("3=on"), Variant(" 5 = false ")}));
    EXPECT_LOG(sim, Log{"ERR?", "DRV3 1", "ERR?", "DRV5 0", "ERR?"});
    EXPECT_EQ(sim.valve(3), 1);
    ClearLog(sim);
    // Entries are carried out in order, not checked as a whole first: valve 2 is already switched
    // on when the entry without a state raises.
    EXPECT_EQ(RaisedError([&] { d->SetValves(List({Variant("2=ON"), Variant("4")})); }).HResult(), 0x80070057u);
    EXPECT_LOG(sim, Log{"ERR?", "DRV2 1", "ERR?"});
    // Valves the controller does not have, and unknown states, never go out.
    for (const char* bad : {"9=ON", "0=ON", "2=maybe", "1;VENT 1=ON", "=1"}) {
        ClearLog(sim);
        // The whole text before the equals sign must be a valve number. "1;VENT 1" starts with a
        // valid one but is refused, so no second command can ride along.
        EXPECT_EQ(RaisedError([&] { d->SetValves(List({Variant(bad)})); }).HResult(), 0x80070057u) << bad;
        EXPECT_LOG(sim, Log{"ERR?"});
    }
    EXPECT_EQ(RaisedError([&] { d->GetValves(Variant(12)); }).HResult(), 0x80070057u);
    EXPECT_EQ(RaisedError([&] { d->GetValves(Variant("x")); }).HResult(), 0x80070057u);
}

TEST_F(Ppc3, MeasurementModeFallsBackFromNToG) {
    auto d = Ready();
    d->SetDifferentialMode(Variant(), true);
    EXPECT_EQ(sim.measurementMode(), "N");
    EXPECT_TRUE(d->DifferentialMode());
    sim.setRejectModeN(true);
    ClearLog(sim);
    d->SetDifferentialMode(Variant(), true);
    // The rejection shows in the error read after MMODE N; the driver then repeats the full
    // setting sequence with MMODE G.
    EXPECT_LOG(sim, Log{"ERR?", "MMODE N", "ERR?", "ERR?", "MMODE G", "ERR?"});
    EXPECT_EQ(sim.measurementMode(), "G");
    d->SetDifferentialMode(Variant(), false);
    EXPECT_FALSE(d->DifferentialMode());

    // Auto-ranging: the ARANGE forms.
    d->SetAutoRanging(Variant(), true);
    ClearLog(sim);
    d->SetDifferentialMode(Variant(), false);
    // While auto-ranging is on, a mode change goes out as ARANGE, which also needs the unit and
    // the upper limit, so both are queried first. The texts are compared exactly, blanks included.
    EXPECT_LOG(sim, Log{"ERR?", "UNIT?", "ERR?", "UL?", "ARANGE 100, KPA, A", "ERR?"});
    ClearLog(sim);
    d->SetFullScalePressure(Variant(), 200);
    EXPECT_LOG(sim, Log{"ERR?", "UNIT?", "ARANGE 200,KPA,G", "ERR?"});
    EXPECT_EQ(sim.fullScale(), 200);
    ClearLog(sim);
    // A full scale of 0 is not sent as a limit: the driver asks ARANGE? and sends a RANGE command
    // instead.
    d->SetFullScalePressure(Variant(), 0);
    EXPECT_LOG(sim, Log{"ERR?", "ARANGE?", "RANGE  100", "ERR?"});
    d->SetAutoRanging(Variant(), false);
    ClearLog(sim);
    d->SetFullScalePressure(Variant(), 150);
    // With auto-ranging off the limit is a plain UL command and no unit is needed.
    EXPECT_LOG(sim, Log{"ERR?", "UL 150", "ERR?"});
    EXPECT_EQ(RaisedError([&] { d->SetFullScalePressure(Variant(), std::nan("")); }).HResult(), 0x80070057u);
}

TEST_F(Ppc3, ReleasingANeverInitializedDriverStartsItUpThenShutsItDown) {
    {
        // The inner scope releases the only reference, so the destructor runs before the log is
        // checked. ClearLog has removed the lines of SetConnection, and what remains is the
        // delayed start-up followed by the shutdown, from ABORT to LOCAL.
        auto d = Driver(devices::PROGID_DHIPPC3);
        d->SetConnection(Serial(pty->slavePath()));
        ClearLog(sim);
    }
    EXPECT_LOG(sim, Log{"*CLS", "MSGFMT? 1", "REMOTE", "ERR?", "ERR?", "ABORT", "ERR?", "ERR?", "VENT 1", "ERR?",
                        "ERR?", "ARANGE?", "RANGE  100", "ERR?", "LOCAL", "*CLS"});
    EXPECT_FALSE(sim.remote());
}

TEST_F(Ppc3, TheBagKeepsTheConnectionAndARestoreVerifiesIt) {
    auto d = Ready();
    automation::PropertyBag bag;
    dynamic_cast<automation::Persistable&>(*d).WriteProperties(bag);
    // Only the connection is saved; the identity is read again from the controller on restore.
    EXPECT_EQ(bag.Names(), (std::vector<std::string>{"Connection"}));
    auto r = Driver(devices::PROGID_DHIPPC3);
    ClearLog(sim);
    dynamic_cast<automation::Persistable&>(*r).ReadProperties(bag);
    // The restore sends the same three lines as SetConnection and no REMOTE, so the restored
    // driver has yet to start up.
    EXPECT_LOG(sim, Log{"*CLS", "MSGFMT? 1", "*IDN?"});
    EXPECT_EQ(r->Key(), d->Key());
}

TEST_F(Ppc3, OverGpibSettingsReadNoEcho) {
    auto dev = std::make_shared<sim::LineGpibDevice>(sim, sim::Ppc3Sim::kTerminator);
    ctl.attach(kPad, dev);
    auto d = Driver(devices::PROGID_DHIPPC3);
    d->SetConnection(Gpib());
    d->SetPressureTolerance(Variant(), 0.02);
    EXPECT_DOUBLE_EQ(d->PressureTolerance(), 0.02);
    // The last response is the reply to the query, which shows that the setting before it left no
    // unread answer behind to be taken for this one.
    EXPECT_EQ(d->LastResponse(), "0.02");
    EXPECT_DOUBLE_EQ(d->ReferencePressure(), 101.325);
    d->SetPressureSetPoint(Variant(), 42);
    EXPECT_EQ(d->PressureSetPoint(), 42);
    // A property by name: no re-raise, and the frame's configuration rule.
    d->SetProperty("PressureSetPoint", Variant("43"));
    EXPECT_EQ(d->PressureSetPoint(), 43);
    // The code is 0x800A0000 plus 438 (0x1B6), the automation error for a property or method that
    // the object does not support.
    EXPECT_EQ(RaisedError([&] { d->Property("NoSuchThing"); }).HResult(), 0x800A01B6u);
    ctl.detach(kPad);
}

TEST_F(Ppc3, OverGpibRepliesEndingInCrLfReadAsTheirValues) {
    // The simulated controller is the same, but its lines now end in CR LF, so a carriage return
    // left on a reply would show in LastResponse and in the manufacturer's name.
    auto dev = std::make_shared<sim::LineGpibDevice>(sim, "\r\n");
    ctl.attach(kPad, dev);
    auto d = Driver(devices::PROGID_DHIPPC3);
    d->SetConnection(Gpib());
    d->SetPressureTolerance(Variant(), 0.02);
    EXPECT_DOUBLE_EQ(d->PressureTolerance(), 0.02);
    EXPECT_EQ(d->LastResponse(), "0.02");
    EXPECT_DOUBLE_EQ(d->ReferencePressure(), 101.325);
    EXPECT_EQ(d->Manufacturer(), "DH INSTRUMENTS INC");
    ctl.detach(kPad);
}

}  // namespace
