/*
 * Runs the instrument classes against a simulated SCPI engine and compares the messages it logged,
 * the state it ended in and the errors that came back. Most tests use a `Bench`, which puts an
 * engine behind a TCP server on the local machine; others reach the engine through a pseudo
 * terminal or a simulated GPIB controller. Connecting an instrument sends an identity query, so
 * logs are cleared after set-up before sequences are compared. Serial port paths and GPIB settings
 * are shared by the whole process, and the tests that use them put them back at the end.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <optional>

#include "common/errors.h"
#include "communications/GpibDevice.h"
#include "communications/SerialPort.h"
#include "communications/TcpIp.h"
#include "instrumentation/ComErrors.h"
#include "instrumentation/Instrument.h"
#include "instrumentation/ScpiCommon.h"
#include "instrumentation/generic.h"
#include "platform/automation/error.h"
#include "platform/automation/propertybag.h"
#include "platform/automation/registry.h"
#include "platform/gpib/gpib.h"
#include "platform/serial/serial.h"
#include "sim/gpib/gpib_sim.h"
#include "sim/instruments/scpi_engine.h"
#include "testing/raised_error.h"

namespace {

using automation::AutomationError;
using automation::Variant;
using namespace instrumentation;
using Log = std::vector<std::string>;

// How long a test waits for an instrument that does not answer; also all an
// answering one has, so it leaves room for a busy machine.
constexpr int32_t kSilentMs = 500;

// One engine and the server that speaks for it. `engine` must be declared before `server`, because
// members are initialised in that order and the server takes the engine. Instruments made from the
// same bench share its log, refusals and silence.
struct Bench {
    std::shared_ptr<sim::ScpiEngine> engine = std::make_shared<sim::ScpiEngine>("ACME,MODEL 7000,SN42,1.2");
    sim::ScpiTcpServer server{engine};
    Bench() {
        // Restored connections too: a silent instrument costs a test little.
        communications::SetDefaultTcpResponseTimeOut(kSilentMs);
        EXPECT_TRUE(server.start());
    }
    ConnectionPtr Connect() { return Connect(server.port(), kSilentMs); }
    // The port property is a signed 16-bit number, so a port above 32767 is stored as a negative
    // one: 50000 becomes -15536 with the same bits. Being static, this also serves tests that have
    // a server but no bench.
    static ConnectionPtr Connect(uint16_t port, int32_t timeOutMs = 3000) {
        auto tcp = automation::CreateObjectAs<communications::TcpIp>("Communications.TcpIp");
        tcp->SetRemoteHost("127.0.0.1");
        tcp->SetRemotePort(static_cast<int16_t>(port));
        tcp->SetResponseTimeOut(timeOutMs);
        return std::dynamic_pointer_cast<communications::Connection>(tcp);
    }
    // Returns an instrument already connected and verified. The log is cleared afterwards so that
    // a test does not see the *IDN? of the set-up, which also wipes what other instruments on this
    // bench had sent.
    template <class I>
    std::shared_ptr<I> Make(const char* progId) {
        auto o = automation::CreateObjectAs<I>(progId);
        o->SetConnection(Connect());
        engine->clearLog();
        return o;
    }
};

using testing_support::RaisedError;

// Reads one entry of the error queue. In the expected logs a setting stands between two of these:
// the first empties the queue, the second asks whether the setting was accepted.
const std::string kErr = ":SYSTEM:ERROR?";

// `NextField` cuts the first field off the text it is given, so each case states both the field
// and what is left behind.
TEST(ScpiCommon, FieldsAndNumbers) {
    struct Case { std::string in, field, rest; };
    // Quotes protect a comma only when the quote opens the field and its partner closes it. With x
    // after the closing quote the quotes stay in the field, and with a leading blank the text is
    // split at the comma inside. Line breaks go from the last field but stay in the remainder, as
    // the error reply with its text shows.
    const Case cases[] = {
        {"\"a,b\",c", "a,b", "c"},
        {"\"a\"x,c", "\"a\"x", "c"},
        {" \"a,b\"", "\"a", "b\""},
        {"\"", "\"", ""},
        {"-113,\"Undefined header\"\r\n", "-113", "\"Undefined header\"\r\n"},
        {"last\r\n", "last", ""},
        {"a\rb,c", "a\rb", "c"},
    };
    for (const auto& c : cases) {
        std::string t = c.in;
        EXPECT_EQ(ScpiCommon::NextField(t), c.field) << c.in;
        EXPECT_EQ(t, c.rest) << c.in;
    }
    // The longest number at the start counts, after any blanks: "-1.5E+02" is -150 and the letters
    // behind it are ignored. "1.2.3" ends at the second dot, and text without a number gives 0.
    EXPECT_EQ(ScpiCommon::ReplyNumber("  -1.5E+02xyz"), -150.0);
    EXPECT_EQ(ScpiCommon::ReplyNumber("abc"), 0.0);
    EXPECT_EQ(ScpiCommon::ReplyNumber("1.2.3"), 1.2);
}

// Three instruments share one engine, so the checks after the loop can read back the state that
// the cases left in it.
TEST(Instrumentation, CommandSequencesOfThePerformedMembers) {
    Bench b;
    auto pc = b.Make<PressureController>("Instrumentation.PressureController");
    auto tc = b.Make<TemperatureController>("Instrumentation.TemperatureController");
    auto mm = b.Make<Multimeter>("Instrumentation.Multimeter");
    struct Case { const char* what; std::function<void()> act; Log sent; };
    // The order matters: AutoRanging and Range ask for the function first and build their command
    // from the reply, so they expect the VOLT:DC set by the case before them. An omitted channel
    // leaves the number out of the command, while channel 2 turns PRESSURE into PRESSURE2.
    const Case cases[] = {
        {"Pressure get", [&] { pc->Pressure(); }, {":MEASURE:PRESSURE?"}},
        {"Pressure get 2", [&] { pc->Pressure(Variant(int16_t(2))); }, {":MEASURE:PRESSURE2?"}},
        {"Pressure let 1", [&] { pc->SetPressure(Variant(int16_t(1)), 100); },
         {kErr, ":SOURCE:PRESSURE1:LEVEL:IMMEDIATE:AMPLITUDE 100", kErr, ":OUTPUT1:MODE CONTROL", kErr}},
        {"Pressure let", [&] { pc->SetPressure({}, 12.5); },
         {kErr, ":SOURCE:PRESSURE:LEVEL:IMMEDIATE:AMPLITUDE 12.5", kErr, ":OUTPUT:MODE CONTROL", kErr}},
        {"Vent", [&] { pc->Vent(); }, {kErr, ":OUTPUT:MODE VENT", kErr}},
        {"Halt", [&] { pc->Halt(); }, {kErr, ":OUTPUT:MODE VENT", kErr}},
        {"Tolerance let 2", [&] { pc->SetPressureTolerance(Variant(int16_t(2)), 0.5); },
         {kErr, ":SOURCE:TOLERANCE2 0.5", kErr}},
        {"Tolerance get", [&] { pc->PressureTolerance(); }, {":SOURCE:TOLERANCE?"}},
        {"DifferentialMode let", [&] { pc->SetDifferentialMode({}, false); },
         {kErr, ":SENSE:PRESSURE:MODE ABSOLUTE", kErr}},
        {"DifferentialUnit", [&] { pc->DifferentialUnit(Variant(int16_t(3))); }, {":SENSE:PRESSURE3:ABS?"}},
        {"Temperature let", [&] { tc->SetTemperature(25); }, {kErr, ":TEMPERATURE 25", kErr}},
        {"Temperature get", [&] { tc->Temperature(); }, {":MEASURE:TEMPERATURE?"}},
        {"TemperatureTolerance let", [&] { tc->SetTemperatureTolerance(0.25); }, {kErr, ":TOLERANCE 0.25", kErr}},
        {"Function let", [&] { mm->SetMeasurementFunction(Variant("VOLT:DC")); },
         {kErr, ":SENSE:FUNCTION 'VOLT:DC'", kErr}},
        {"AutoRanging let", [&] { mm->SetAutoRanging(true); },
         {kErr, ":SENSE:FUNCTION?", ":SENSE:VOLT:DC:RANGE:AUTO 1", kErr}},
        {"Range let", [&] { mm->SetRange(10); }, {kErr, ":SENSE:FUNCTION?", ":SENSE:VOLT:DC:RANGE:UPPER 10", kErr}},
        {"Range get", [&] { mm->Range(); }, {":SENSE:FUNCTION?", ":SENSE:VOLT:DC:RANGE:UPPER?"}},
        {"Reading", [&] { mm->Reading(); }, {"FETCH?"}},
    };
    for (const auto& c : cases) {
        b.engine->clearLog();
        // Each case ends with a query whose reply is awaited, so the log is complete when the call
        // returns and needs no waiting.
        c.act();
        EXPECT_EQ(b.engine->log(), c.sent) << c.what;
    }
    EXPECT_EQ(mm->Range(), 10.0);
    EXPECT_EQ(b.engine->meterFunction(), "VOLT:DC");
    // The tolerance case named channel 2, so its value must be found there and not on the
    // unnumbered channel.
    EXPECT_EQ(b.engine->channel(2).tolerance, 0.5);
    // The simulated channel reports its set point as the measured pressure, so the 100 set on
    // channel 1 comes back.
    EXPECT_EQ(pc->Pressure(Variant(int16_t(1))), 100.0);
    EXPECT_EQ(tc->Temperature(), 25.0);
    // A queue holding two errors is emptied first.
    b.engine->pushError(-100, "Command error");
    b.engine->pushError(-200, "Execution error");
    b.engine->clearLog();
    mm->Reset();
    // Three queries come before *RST: two fetch the pushed errors and the third finds the queue
    // empty. The one after *RST checks the reset itself.
    EXPECT_EQ(b.engine->log(), (Log{kErr, kErr, kErr, "*RST", kErr}));
}

// The objects have no connection, so getting the "not implemented" number proves that these
// members refuse before they look for one; otherwise the error would be the one for a missing
// connection.
TEST(Instrumentation, NotImplementedMembers) {
    auto pc = automation::CreateObjectAs<PressureController>("Instrumentation.PressureController");
    auto tc = automation::CreateObjectAs<TemperatureController>("Instrumentation.TemperatureController");
    auto ps = automation::CreateObjectAs<PowerSupply>("Instrumentation.PowerSupply");
    const std::string P = " not currently available for generic pressure controllers.";
    const std::string T = " not currently available for generic temperature controllers.";
    // For power supplies the word "property" belongs to the shared ending, so the cases below give
    // only the name, as in "Maximum Current".
    const std::string S = " property not currently available for generic power supplies.";
    const Variant i2(int16_t(2));
    struct Case { std::function<void()> act; std::string source, text; };
    const std::string PS = "Instrumentation.PressureController", TS = "Instrumentation.TemperatureController",
                      SS = "Instrumentation.PowerSupply";
    // Getter and setter of a property must give the same text. The empty braces stand for an
    // omitted channel and `i2` for channel 2, and neither changes the error.
    const Case cases[] = {
        {[&] { pc->ActiveChannel(); }, PS, "ActiveChannel property" + P},
        {[&] { pc->SetActiveChannel(i2); }, PS, "ActiveChannel property" + P},
        {[&] { pc->GetValveNames(); }, PS, "GetValveNames method" + P},
        {[&] { pc->GetValves(); }, PS, "GetValves method" + P},
        {[&] { pc->GetTransducerSNs(i2); }, PS, "GetTransducerSNs method" + P},
        {[&] { pc->IsBusy(); }, PS, "IsBusy property" + P},
        {[&] { pc->IsReZeroing(); }, PS, "IsReZeroing function" + P},
        {[&] { pc->IsolatePressureOutput(); }, PS, "IsolatePressureOutput function" + P},
        {[&] { pc->PressureIsSet(); }, PS, "PressureIsSet property" + P},
        {[&] { pc->PressureSetPoint(); }, PS, "PressureSetPoint property" + P},
        {[&] { pc->SetPressureSetPoint(i2, 5); }, PS, "PressureSetPoint property" + P},
        {[&] { pc->ReferencePressure(); }, PS, "ReferencePressure property" + P},
        {[&] { pc->SetReferencePressure({}, 1); }, PS, "ReferencePressure property" + P},
        {[&] { pc->ReZero(); }, PS, "ReZero method" + P},
        {[&] { pc->SetValves(); }, PS, "SetValves method" + P},
        {[&] { pc->SetTemperature({}, 20); }, PS, "Temperature property" + P},
        {[&] { tc->Halt(); }, TS, "Halt procedure" + T},
        {[&] { tc->Humidity(); }, TS, "Humidity property" + T},
        {[&] { tc->TemperatureIsSet(); }, TS, "TemperatureIsSet property" + T},
        {[&] { tc->TemperatureSetPoint(); }, TS, "TemperatureSetPoint property" + T},
        {[&] { tc->SetTemperatureSetPoint(3); }, TS, "TemperatureSetPoint property" + T},
        {[&] { ps->ActiveChannel(); }, SS, "ActiveChannel" + S},
        {[&] { ps->SetActiveChannel(i2); }, SS, "ActiveChannel" + S},
        {[&] { ps->Current(); }, SS, "Current" + S},
        {[&] { ps->SetCurrent(i2, 1); }, SS, "Current" + S},
        {[&] { ps->MaximumCurrent(); }, SS, "Maximum Current" + S},
        {[&] { ps->SetMaximumCurrent({}, i2); }, SS, "Maximum Current" + S},
        {[&] { ps->MaximumVoltage(); }, SS, "Maximum Voltage" + S},
        {[&] { ps->SetMaximumVoltage({}, i2); }, SS, "Maximum Voltage" + S},
        {[&] { ps->MeasuredCurrent(); }, SS, "Measured Current" + S},
        {[&] { ps->MeasuredVoltage(); }, SS, "Measured Voltage" + S},
        {[&] { ps->MinimumCurrent(); }, SS, "Minimum Current" + S},
        {[&] { ps->SetMinimumCurrent({}, i2); }, SS, "Minimum Current" + S},
        {[&] { ps->MinimumVoltage(); }, SS, "Minimum Voltage" + S},
        {[&] { ps->SetMinimumVoltage({}, i2); }, SS, "Minimum Voltage" + S},
        {[&] { ps->OutputOn(); }, SS, "Output" + S},
        {[&] { ps->SetOutputOn({}, true); }, SS, "Output" + S},
        {[&] { ps->OverCurrentProtection(); }, SS, "Over Current Protection" + S},
        {[&] { ps->SetOverCurrentProtection({}, true); }, SS, "Over Current Protection" + S},
        {[&] { ps->OverVoltageProtection(); }, SS, "Over Voltage Protection" + S},
        {[&] { ps->SetOverVoltageProtection({}, true); }, SS, "Over Voltage Protection" + S},
        {[&] { ps->Voltage(i2); }, SS, "Voltage" + S},
        {[&] { ps->SetVoltage(i2, 5); }, SS, "Voltage" + S},
    };
    for (const auto& c : cases) {
        auto e = RaisedError(c.act);
        EXPECT_EQ(e.HResult(), common::E_NOTIMPL_HR) << c.text;
        EXPECT_EQ(e.Source(), c.source) << c.text;
        // Compared whole: these errors come without the "An error in" line that wrapped members
        // add.
        EXPECT_EQ(e.Description(), c.text);
    }
    // Also with a connection, nothing is sent.
    Bench b;
    // `Make` clears the log after verifying, so anything found in it later would have come from
    // IsBusy.
    auto pc2 = b.Make<PressureController>("Instrumentation.PressureController");
    EXPECT_EQ(RaisedError([&] { pc2->IsBusy(); }).HResult(), common::E_NOTIMPL_HR);
    EXPECT_TRUE(b.engine->log().empty());
}

// Checks how an error text grows as it passes through members that call each other, while its
// number stays the same.
TEST(Instrumentation, NestedReReports) {
    auto inst = automation::CreateObjectAs<Instrument>("Instrumentation.Instrument");
    auto e = RaisedError([&] { inst->Reset(); });
    // The text shows the same number as a signed value: 0x887700AA is 2289500330, and less
    // 4294967296 that is -2005466966.
    EXPECT_EQ(e.HResult(), 0x887700AAu);
    EXPECT_EQ(e.Source(), "Instrumentation.Instrument");
    EXPECT_EQ(e.Description(),
              "An error in Instrumentation.Instrument.Reset.\r\nError: -2005466966\r\n"
              "Description: No connection established.\r\n");
    // Key and the identity fields can be read without a connection: they give a placeholder and
    // empty text instead of an error.
    EXPECT_EQ(inst->Key(), "Instrument-Nothing-Nothing");
    EXPECT_EQ(inst->Manufacturer(), "");

    auto mm = automation::CreateObjectAs<Multimeter>("Instrumentation.Multimeter");
    e = RaisedError([&] { mm->Range(); });
    EXPECT_EQ(e.HResult(), 0x887700AAu);
    EXPECT_EQ(e.Source(), "Instrumentation.Multimeter");
    // Range asks for MeasurementFunction, which writes Command, so three reports are nested. Each
    // level puts the whole text of the one below after "Description: " and adds a line break, so
    // the final text ends with three of them.
    const std::string inner = "An error in Instrumentation.Multimeter.Command (write) property.\r\nError: -2005466966\r\n"
                              "Description: No connection established.\r\n";
    const std::string mid = "An error in Instrumentation.Multimeter.MeasurementFunction (read) property.\r\n"
                            "Error: -2005466966\r\nDescription: " + inner + "\r\n";
    EXPECT_EQ(e.Description(), "An error in Instrumentation.Multimeter.Range (read) property.\r\n"
                               "Error: -2005466966\r\nDescription: " + mid + "\r\n");
    auto ps = automation::CreateObjectAs<PowerSupply>("Instrumentation.PowerSupply");
    // The power supply reports Reset under the name of the generic instrument, and its key has no
    // prefix of its own, unlike that of the multimeter.
    EXPECT_EQ(RaisedError([&] { ps->Reset(); }).Source(), "Instrumentation.Instrument");
    EXPECT_EQ(ps->Key(), "Instrument-Nothing-Nothing");
}

// A device error code becomes the low 16 bits of the error number, under a high word of FFFE. Code
// -113 is FF8F in 16 bits and gives 0xFFFEFF8F; code 1 gives 0xFFFE0001.
TEST(Instrumentation, DeviceErrorsBecomeNumbers) {
    Bench b;
    auto tc = b.Make<TemperatureController>("Instrumentation.TemperatureController");
    struct Case { int code; uint32_t number; };
    for (Case c : {Case{-113, 0xFFFEFF8Fu}, Case{-100, 0xFFFEFF9Cu}, Case{1, 0xFFFE0001u}}) {
        // The comma in the text is deliberate: if the quoted message were split at it, the
        // description checked below would lose its second half.
        b.engine->refuseCommand(":TEMPERATURE", c.code, "Bad value, really");
        auto e = RaisedError([&] { tc->SetTemperature(900); });
        // Lifted before the checks, so that the refusal does not carry over into the next round or
        // the pressure test below.
        b.engine->clearRefusals();
        EXPECT_EQ(e.HResult(), c.number);
        EXPECT_EQ(e.Source(), "Instrumentation.TemperatureController");
        EXPECT_NE(e.Description().find("Temperature (write) property.\r\n"), std::string::npos);
        EXPECT_NE(e.Description().find("Description: Device error code: " + std::to_string(c.code) +
                                       "\r\nBad value, really\r\n"),
                  std::string::npos)
            << e.Description();
    }
    // A set point refused stops the member before the output is switched.
    auto pc = b.Make<PressureController>("Instrumentation.PressureController");
    b.engine->refuseCommand(":SOURCE:PRESSURE", -222, "Data out of range");
    // Code -222 is FF22 in 16 bits, which gives the low half of this number.
    EXPECT_EQ(RaisedError([&] { pc->SetPressure({}, 1e9); }).HResult(), 0xFFFEFF22u);
    // The last message is the check that follows the set point, so the command that switches the
    // output was not sent.
    EXPECT_EQ(b.engine->log().back(), kErr);
    EXPECT_EQ(b.engine->channel(0).output, "MEASURE");
}

// Names are matched without regard to case, and only members declared with the needed getter or
// setter can be reached.
TEST(Instrumentation, PropertyByNameOnlyDeclared) {
    Bench b;
    auto mm = b.Make<Multimeter>("Instrumentation.Multimeter");
    mm->SetProperty("measurementfunction", Variant("FRES"));
    EXPECT_EQ(b.engine->meterFunction(), "FRES");
    // The text "5" looks like a number, so it is converted and reaches the setter as 5.0.
    mm->SetProperty("RANGE", Variant("5"));
    EXPECT_EQ(b.engine->meterRange("FRES"), 5.0);
    EXPECT_EQ(mm->Property("range").ToDouble(), 5.0);
    EXPECT_EQ(mm->Property("classname").ToString(), "Instrumentation.Multimeter");
    struct Case { const char* name; bool write; };
    // Four ways to miss: a method read as a property, an unknown name, a property that can only be
    // read, and a method written to.
    for (Case c : {Case{"Reset", false}, Case{"NoSuch", false}, Case{"Reading", true}, Case{"Initialize", true}}) {
        b.engine->clearLog();
        auto e = RaisedError([&] {
            if (c.write) mm->SetProperty(c.name, Variant(1.0));
            else mm->Property(c.name);
        });
        EXPECT_EQ(e.HResult(), automation::MEMBER_NOT_FOUND_HR) << c.name;
        EXPECT_EQ(e.Source(), "Instrumentation.Multimeter");
        EXPECT_EQ(e.Description().rfind(c.write ? "An error in Instrumentation.Multimeter.Property (write) property."
                                                : "An error in Instrumentation.Multimeter.Property (read) property.",
                                        0),
                  0u);
        // The lookup fails before a setter or getter runs, so the device hears nothing.
        EXPECT_TRUE(b.engine->log().empty()) << c.name;
    }
    auto ps = automation::CreateObjectAs<PowerSupply>("Instrumentation.PowerSupply");
    // Here the name is found and the getter itself refuses, so its own number comes through
    // instead of the one for a missing member.
    auto e = RaisedError([&] { ps->Property("Voltage"); });
    EXPECT_EQ(e.HResult(), common::E_NOTIMPL_HR);
    EXPECT_NE(e.Description().find("Voltage property not currently available"), std::string::npos);
    // Booleans go in as numbers (-1).
    auto inst = b.Make<Instrument>("Instrumentation.Instrument");
    // The log was just cleared by `Make`, but counting from its present size keeps the wait below
    // right even if something is already in it.
    const size_t before = b.engine->log().size();
    inst->SetProperty("command", Variant(true));
    // A command has no reply to wait for: wait until the instrument has it.
    ASSERT_TRUE(b.engine->waitForMessages(before + 1, std::chrono::seconds(5)));
    EXPECT_EQ(b.engine->log().back(), "-1");
}

// A saved instrument carries its connection settings, and restoring it checks the device again.
// The same text is restored once with the device answering and once with it silent.
TEST(Instrumentation, BagRestoreReVerifies) {
    Bench b;
    auto pc = b.Make<PressureController>("Instrumentation.PressureController");
    std::string text = automation::SaveObjectToText(std::dynamic_pointer_cast<automation::Object>(pc));
    b.engine->clearLog();
    auto back = std::dynamic_pointer_cast<PressureController>(automation::RestoreObjectFromText(text));
    ASSERT_TRUE(back);
    // Exactly one identity query: the restored connection is verified once, and the instrument is
    // not reset.
    EXPECT_EQ(b.engine->log(), Log{"*IDN?"});
    ASSERT_TRUE(back->Connection());
    // Switched off at restore: the restore ends by the reply time-out, the
    // instrument has no connection and its members say so, and why.
    b.engine->setSilent(true);
    // The bench lowered the default reply time-out to 500 ms, so a restore that waits once ends
    // well inside two seconds.
    const auto t0 = std::chrono::steady_clock::now();
    auto off = std::dynamic_pointer_cast<PressureController>(automation::RestoreObjectFromText(text));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    ASSERT_TRUE(off);
    EXPECT_FALSE(off->Connection());
    const auto e = RaisedError([&] { off->Pressure(); });
    EXPECT_EQ(e.HResult(), 0x887700AAu);
    EXPECT_NE(e.Description().find("No connection established.\r\nThe restored connection 127.0.0.1:" +
                                   std::to_string(b.server.port()) +
                                   " was not verified: Communications.TcpIp: TCP/IP object timed out"),
              std::string::npos)
        << e.Description();
    // Its settings are not lost: saved again, it comes back with its
    // connection once the device answers.
    const std::string again = automation::SaveObjectToText(std::dynamic_pointer_cast<automation::Object>(off));
    b.engine->setSilent(false);
    auto on = std::dynamic_pointer_cast<PressureController>(automation::RestoreObjectFromText(again));
    ASSERT_TRUE(on);
    ASSERT_TRUE(on->Connection());
    EXPECT_EQ(on->Connection()->Key(), "127.0.0.1:" + std::to_string(b.server.port()));

    // Setting the connection marks the settings changed, except on a power
    // supply, which keeps none.
    b.engine->setSilent(false);
    struct Case { const char* progId; int marks; };
    for (Case c : {Case{"Instrumentation.PressureController", 1}, Case{"Instrumentation.PowerSupply", 0},
                   Case{"Instrumentation.Instrument", 1}}) {
        // Created through the persistence interface, since the event that reports changed settings
        // belongs to it.
        auto o = automation::CreateObjectAs<automation::Persistable>(c.progId);
        int marks = 0;
        auto sub = o->PropertyChangedEvent.Connect([&](const std::string&) { ++marks; });
        auto i = std::dynamic_pointer_cast<Instrument>(o);
        auto conn = b.Connect();
        i->SetConnection(conn);
        // The same connection a second time returns early, so the count stays at 1 and does not
        // reach 2.
        i->SetConnection(conn);
        EXPECT_EQ(marks, c.marks) << c.progId;
    }
}

// Covers the cached identity after a change of instrument, limits on reading the error queue,
// arguments refused before sending, and shutting down when the device reports an error.
TEST(Instrumentation, Mends) {
    Bench b;
    auto inst = b.Make<Instrument>("Instrumentation.Instrument");
    // These reads fill the cache; without them the check after the change of connection would pass
    // even if the old values were kept.
    EXPECT_EQ(inst->Manufacturer(), "ACME");
    EXPECT_EQ(inst->ModelNumber(), "7000");
    // Another instrument: its identity, not the former one's.
    Bench other;
    other.engine->setIdentity("OTHER CO,Model 9,SN9,2");
    inst->SetConnection(other.Connect());
    EXPECT_EQ(inst->Manufacturer(), "OTHER CO");
    // The word "Model" is dropped in whatever case it is written: "Model 9" gives 9, as "MODEL
    // 7000" gave 7000.
    EXPECT_EQ(inst->ModelNumber(), "9");

    // An error queue that never empties is read a bounded number of times.
    other.engine->setErrorQueueAlwaysFull(true);
    other.engine->clearLog();
    auto e = RaisedError([&] { inst->ClearErrorQueue(); });
    EXPECT_EQ(e.HResult(), 0x80004005u);
    // The limit counts every query, so the log holds exactly that many before the error is raised.
    EXPECT_EQ(other.engine->log().size(), size_t(ScpiCommon::MaxErrorQueries));
    other.engine->setErrorQueueAlwaysFull(false);

    // Indexes and functions that would change the command are refused unsent.
    auto pc = b.Make<PressureController>("Instrumentation.PressureController");
    auto mm = b.Make<Multimeter>("Instrumentation.Multimeter");
    for (Variant bad : {Variant("1;*RST"), Variant(-1.0), Variant(1.5), Variant("x")})
        EXPECT_EQ(RaisedError([&] { pc->SetPressure(bad, 1); }).HResult(), common::E_INVALIDARG_HR);
    // The quote would end the quoted function name, and the semicolon would start a second command
    // in the same message.
    EXPECT_EQ(RaisedError([&] { mm->SetMeasurementFunction(Variant("VOLT';*RST")); }).HResult(), common::E_INVALIDARG_HR);
    // Not a number has no form that a set point could take in a command.
    EXPECT_EQ(RaisedError([&] { pc->SetPressure({}, std::nan("")); }).HResult(), common::E_INVALIDARG_HR);
    // Both instruments use this engine, so one empty log proves it for all the refused calls
    // above.
    EXPECT_TRUE(b.engine->log().empty());

    // A vent that fails is reported, and the connection is let go all the same.
    b.engine->refuseCommand(":OUTPUT", -300, "Valve fault");
    // Kept apart so that its state can be checked after the shut-down has raised its error.
    auto conn = pc->Connection();
    e = RaisedError([&] { pc->ShutDown(); });
    // Code -300 is FED4 in 16 bits, under the high word FFFE.
    EXPECT_EQ(e.HResult(), 0xFFFEFED4u);
    EXPECT_NE(e.Description().find("PressureController.ShutDown."), std::string::npos);
    EXPECT_FALSE(conn->Initialized());
    // The temperature controller's shut-down only disconnects.
    auto tc = b.Make<TemperatureController>("Instrumentation.TemperatureController");
    tc->ShutDown();
    // The refusal of output commands is still set, so a vent sent here would have raised an error
    // as well as shown up in the log.
    EXPECT_TRUE(b.engine->log().empty());
    EXPECT_FALSE(tc->Connection()->Initialized());
}

// Each way a verification can fail must give its own reason after the same first line: the link
// refused, no reply in time, or a reply with a field missing.
TEST(Instrumentation, AFailedVerifySaysWhy) {
    Bench b;
    auto inst = automation::CreateObjectAs<Instrument>("Instrumentation.Instrument");
    uint16_t closed = 0;
    {
        // Started only to be given a port number. The server is gone at the end of the block, so
        // nothing listens there and connecting is refused.
        sim::ScpiTcpServer gone{b.engine};
        ASSERT_TRUE(gone.start());
        closed = gone.port();
    }
    auto refused = automation::CreateObjectAs<communications::TcpIp>("Communications.TcpIp");
    refused->SetRemoteHost("127.0.0.1");
    refused->SetRemotePort(static_cast<int16_t>(closed));
    // The connection is a function so that it is made inside the loop, after `setUp` has put the
    // engine into the state the case needs.
    struct Case { std::function<ConnectionPtr()> connection; std::function<void()> setUp; std::string why; };
    const Case cases[] = {
        {[&] { return std::dynamic_pointer_cast<communications::Connection>(refused); }, [] {},
         "Communications.TcpIp: Connection refused."},
        {[&] { return b.Connect(); }, [&] { b.engine->setSilent(true); },
         "Communications.TcpIp: TCP/IP object timed out on reading response."},
        {[&] { return b.Connect(); }, [&] { b.engine->setIdentity("ACME,,SN1,1"); },
         "The identity \"ACME,,SN1,1\" lacks a field."},
    };
    for (const auto& c : cases) {
        c.setUp();
        // One instrument serves all the cases, because a failed verification leaves it without a
        // connection, as it was before.
        const auto e = RaisedError([&] { inst->SetConnection(c.connection()); });
        EXPECT_EQ(e.HResult(), 0x80004005u);
        EXPECT_EQ(e.Description(), "Could not verify device at specified connection.\r\n" + c.why);
        // The last case needs a reply, so the silence of the case before it must end here.
        b.engine->setSilent(false);
    }
}

// Conversion errors inside the class must come out with their plain run-time numbers, 13 and 6,
// and with the class as their source.
TEST(Instrumentation, RunTimeErrorsLeaveAsErrorsOfTheClass) {
    Bench b;
    auto inst = b.Make<Instrument>("Instrumentation.Instrument");
    std::string errorReply;
    // An empty result hands the message back to the engine, so only the error query is answered
    // from here, and only once a reply has been set.
    b.engine->addHandler([&](sim::ScpiEngine&, const std::string& m) -> std::optional<std::vector<std::string>> {
        if (m == ":SYSTEM:ERROR?" && !errorReply.empty()) return std::vector<std::string>{errorReply};
        return std::nullopt;
    });
    struct Case { const char* reply; std::function<void()> call; uint32_t number; const char* text; };
    // "junk" cannot be turned into an error code at all. 99999 is a number but lies beyond 32767,
    // the largest value of a signed 16-bit integer.
    const Case cases[] = {
        {"junk", [&] { inst->ClearErrorQueue(); }, 13, "Type mismatch"},
        {"99999,\"Beyond 16 bits\"", [&] { inst->CheckForSystemError(); }, 6, "Overflow"},
    };
    for (const auto& c : cases) {
        errorReply = c.reply;
        const auto e = RaisedError(c.call);
        EXPECT_EQ(e.HResult(), c.number) << c.reply;
        EXPECT_EQ(e.Source(), "Instrumentation.Instrument") << c.reply;
        // Compared whole: these two members do not go through `Reported`, so no line naming the
        // member is added.
        EXPECT_EQ(e.Description(), c.text) << c.reply;
    }
}

TEST(Instrumentation, IdentityStatusAndVerify) {
    Bench b;
    // The comma at the end leaves the fourth field, the revision, empty, which is enough to be
    // refused.
    b.engine->setIdentity("ACME,model 55,SN1,");
    auto inst = automation::CreateObjectAs<Instrument>("Instrumentation.Instrument");
    auto c = b.Connect();
    auto e = RaisedError([&] { inst->SetConnection(c); });
    EXPECT_EQ(e.HResult(), 0x80004005u);
    EXPECT_EQ(e.Description(),
              "Could not verify device at specified connection.\r\nThe identity \"ACME,model 55,SN1,\" lacks a field.");
    EXPECT_FALSE(inst->Connection());
    b.engine->setIdentity("ACME,model 55,SN1,3.1");
    // The connection refused above is accepted now that the device gives all four fields; a failed
    // check does not spoil the object.
    inst->SetConnection(c);
    b.engine->clearLog();
    inst->SetConnection(c);
    // Setting the connection already held must not verify it again.
    EXPECT_TRUE(b.engine->log().empty());
    EXPECT_EQ(inst->ModelNumber(), "55");
    EXPECT_EQ(inst->Revision(), "3.1");
    // Verifying does not fill the cache, so the first read has to ask. That one reply also
    // supplies the revision, hence a single query for two members.
    EXPECT_EQ(b.engine->log(), Log{"*IDN?"});
    b.engine->setOperationStatus(512);
    EXPECT_EQ(inst->OperationalStatus(), 512);
    EXPECT_EQ(inst->Key(), "Instrument-TcpIp-" + c->Key());
    auto mm = b.Make<Multimeter>("Instrumentation.Multimeter");
    // The multimeter puts its own name before the key of the generic instrument; only the start is
    // compared, as the rest depends on the port.
    EXPECT_EQ(mm->Key().rfind("Multimeter-Instrument-TcpIp-", 0), 0u);
    EXPECT_EQ(inst->Initialize(), 0);
}

// Takes the multimeter through identity, reading, function and shut-down on a serial line, with a
// pseudo terminal in place of the port.
TEST(Instrumentation, MultimeterOverASerialPort) {
    auto engine = std::make_shared<sim::ScpiEngine>("ACME,MODEL 2000,SN7,A01");
    sim::ScpiLineResponder responder(engine);
    sim::PtyInstrumentPort pty(responder);
    // From here on port number 7 stands for the pseudo terminal, so the serial class opens it like
    // any other port.
    serial::SetPortPath(7, pty.slavePath());
    auto port = automation::CreateObjectAs<communications::SerialPort>("Communications.SerialPort");
    port->SetCommPort(7);
    // The responder works line by line, so both directions need the same line end for a message to
    // be seen as complete.
    port->SetTxTerminator("\n");
    port->SetRxTerminator("\n");
    port->SetReadTimeOut(1000);
    auto mm = automation::CreateObjectAs<Multimeter>("Instrumentation.Multimeter");
    mm->SetConnection(std::dynamic_pointer_cast<communications::Connection>(port));
    EXPECT_EQ(mm->Key(), "Multimeter-Instrument-SerialPort-" + port->Key());
    EXPECT_EQ(mm->ModelNumber(), "2000");
    engine->setMeterReading("-1.25E-03");
    // -1.25E-03 is -0.00125, which shows that sign and exponent survive the trip.
    EXPECT_DOUBLE_EQ(mm->Reading(), -0.00125);
    mm->SetMeasurementFunction(Variant("CURR:AC"));
    EXPECT_EQ(mm->MeasurementFunction().ToString(), "CURR:AC");
    mm->ShutDown();
    EXPECT_FALSE(port->Initialized());
    // The port table is shared by the process; a path left in it would point to a terminal that is
    // gone when this test ends.
    serial::ClearPortPaths();
}

// A measured value that the instrument did not give (a reply without a
// number) is raised, never read as 0, on every link the classes speak.
TEST(Instrumentation, AMeasuredValueWithoutANumberIsRaised) {
    // One engine stands behind all three links, so an answer set on it holds whichever way the
    // query arrives.
    auto engine = std::make_shared<sim::ScpiEngine>("ACME,MODEL 7000,SN42,1.2");
    sim::ScpiTcpServer server(engine);
    ASSERT_TRUE(server.start());
    sim::ScpiLineResponder responder(engine);
    sim::PtyInstrumentPort pty(responder);
    serial::SetPortPath(7, pty.slavePath());
    constexpr int kPad = 9;
    // Reset before as well as after, so that settings left by another test cannot reach this one.
    gpib::ResetForTests();
    sim::GpibControllerSim ctl;
    ASSERT_TRUE(ctl.start());
    ctl.attach(kPad, std::make_shared<sim::ScpiGpibDevice>(engine));
    gpib::SetBoardController(0, ctl.where());
    gpib::SetListenerProbeMs(50);

    // Each entry makes a fresh connection with a time-out of three seconds. Every read here is
    // expected to be answered, so the longer wait costs nothing and leaves room for a busy
    // machine.
    const std::pair<const char*, std::function<ConnectionPtr()>> links[] = {
        {"TCP", [&] { return Bench::Connect(server.port()); }},
        {"serial",
         [] {
             auto port = automation::CreateObjectAs<communications::SerialPort>("Communications.SerialPort");
             port->SetCommPort(7);
             port->SetTxTerminator("\n");
             port->SetRxTerminator("\n");
             port->SetReadTimeOut(3000);
             return std::dynamic_pointer_cast<communications::Connection>(port);
         }},
        {"GPIB",
         [] {
             auto d = automation::CreateObjectAs<communications::GpibDevice>("Communications.GpibDevice");
             d->SetPrimaryAddress(kPad);
             // Without this the end of a message would not be marked on the bus, and the
             // instrument could not tell that a query is complete.
             d->SetEndOrIdentify(true);
             d->SetTimeOut(gpib::T3s);
             return std::dynamic_pointer_cast<communications::Connection>(d);
         }},
    };
    using Read = std::function<double(Instrument&)>;
    struct Member { const char* progId; const char* name; const char* query; Read read; };
    // The query text must match what the member sends, because the engine looks up the prepared
    // answer by it.
    const Member members[] = {
        {"Instrumentation.Multimeter", "Reading", "FETCH?",
         [](Instrument& i) { return dynamic_cast<Multimeter&>(i).Reading(); }},
        {"Instrumentation.PressureController", "Pressure", ":MEASURE:PRESSURE?",
         [](Instrument& i) { return dynamic_cast<PressureController&>(i).Pressure(); }},
        {"Instrumentation.PressureController", "FullScalePressure", ":SENSE:PRESSURE:RANGE:UPPER?",
         [](Instrument& i) { return dynamic_cast<PressureController&>(i).FullScalePressure(); }},
        {"Instrumentation.PressureController", "PressureTolerance", ":SOURCE:TOLERANCE?",
         [](Instrument& i) { return dynamic_cast<PressureController&>(i).PressureTolerance(); }},
        {"Instrumentation.PressureController", "Temperature", ":MEASURE:TEMPERATURE?",
         [](Instrument& i) { return dynamic_cast<PressureController&>(i).Temperature(); }},
        {"Instrumentation.TemperatureController", "Temperature", ":MEASURE:TEMPERATURE?",
         [](Instrument& i) { return dynamic_cast<TemperatureController&>(i).Temperature(); }},
        {"Instrumentation.TemperatureController", "TemperatureTolerance", ":TOLERANCE?",
         [](Instrument& i) { return dynamic_cast<TemperatureController&>(i).TemperatureTolerance(); }},
    };
    // Three links and seven members give 21 instruments, each read once with a good reply and
    // twice with a bad one.
    for (const auto& [link, connect] : links) {
        for (const auto& m : members) {
            const std::string what = std::string(link) + " " + m.progId + " " + m.name;
            auto inst = automation::CreateObjectAs<Instrument>(m.progId);
            inst->SetConnection(connect());
            // A good number first shows that link and query work, so the errors below can only
            // come from the reply.
            engine->setAnswer(m.query, "12.5");
            EXPECT_EQ(m.read(*inst), 12.5) << what;
            // An empty reply is tested beside a word, since it is still a reply and must not be
            // taken for a time-out or for 0.
            for (const char* garbage : {"OVERLOAD", ""}) {
                engine->setAnswer(m.query, std::string(garbage));
                const auto e = RaisedError([&] { m.read(*inst); });
                EXPECT_EQ(e.HResult(), 0x80004005u) << what << " \"" << garbage << "\"";
                EXPECT_EQ(e.Source(), m.progId) << what;
                const std::string d = e.Description();
                // The text is searched in two parts, without the closing quote, so the check does
                // not depend on what stands between the reply and the words after it.
                EXPECT_TRUE(d.find("The reply \"" + std::string(garbage)) != std::string::npos &&
                            d.find("is not a number.") != std::string::npos)
                    << what << ": " << d;
            }
            // Takes the prepared answer away, so the next instrument starts from the engine's own
            // replies.
            engine->setAnswer(m.query, std::nullopt);
            // Closes the link before the next round opens the same serial port or GPIB address
            // again.
            inst->ShutDown();
        }
    }
    gpib::ResetForTests();
    serial::ClearPortPaths();
}

// Collects small rules about replies, repeated initialising, checking a foreign device and
// clearing the connection.
TEST(Instrumentation, RepliesAndIdentityEdges) {
    Bench b;
    auto pc = b.Make<PressureController>("Instrumentation.PressureController");
    struct Case { const char* mode; bool differential; };
    // Only ABSOLUTE in capitals counts as not differential, and more words may follow it. The
    // short form "ABS" and the lower-case word are both read as differential.
    for (Case c : {Case{"ABSOLUTE", false}, Case{"ABSOLUTE MODE", false}, Case{"ABS", true},
                   Case{"absolute", true}, Case{"DIFFERENTIAL", true}}) {
        // The channel is copied, changed and written back, so its other values stay as they are.
        auto ch = b.engine->channel(0);
        ch.mode = c.mode;
        b.engine->setChannel(0, ch);
        EXPECT_EQ(pc->DifferentialMode(), c.differential) << c.mode;
    }
    auto ch = b.engine->channel(0);
    ch.absoluteUnit = false;
    b.engine->setChannel(0, ch);
    b.engine->clearLog();
    // The answer is the reverse of what the query asks: a device that says its unit is not
    // absolute gives true.
    EXPECT_TRUE(pc->DifferentialUnit());
    EXPECT_EQ(b.engine->log(), Log{":SENSE:PRESSURE:ABS?"});

    // Initialize on a ready connection resets each time.
    b.engine->clearLog();
    EXPECT_EQ(pc->Initialize(), 0);
    EXPECT_EQ(pc->Initialize(), 0);
    // The same three messages appear twice: empty the queue, reset, check. The second call is not
    // skipped although the connection is already open.
    EXPECT_EQ(b.engine->log(), (Log{kErr, "*RST", kErr, kErr, "*RST", kErr}));

    // VerifyDevice of another connection leaves the held one and the cache.
    auto inst = b.Make<Instrument>("Instrumentation.Instrument");
    // Fills the cache, so that the check further down can tell whether verifying another device
    // overwrote it.
    EXPECT_EQ(inst->Manufacturer(), "ACME");
    Bench other;
    // The last field is empty, so this device must fail; with the revision filled in it passes.
    other.engine->setIdentity("X,Y,Z,");
    auto held = inst->Connection();
    EXPECT_FALSE(inst->VerifyDevice(other.Connect()));
    other.engine->setIdentity("X,Y,Z,1");
    EXPECT_TRUE(inst->VerifyDevice(other.Connect()));
    EXPECT_EQ(inst->Connection(), held);
    EXPECT_EQ(inst->Manufacturer(), "ACME");

    // Clearing the connection verifies the held device first.
    b.engine->setSilent(true);
    // The held device does not answer, so clearing fails with the same error as setting a bad
    // connection, and the instrument keeps what it had.
    EXPECT_EQ(RaisedError([&] { inst->SetConnection(nullptr); }).HResult(), 0x80004005u);
    EXPECT_EQ(inst->Connection(), held);
    b.engine->setSilent(false);
}

}  // namespace
