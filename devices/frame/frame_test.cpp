// The driver frame, seen through the Keithley 192 and 197 drivers against
// simulated meters on the simulated GPIB bus.
#include "devices/frame/frame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devices/Devices.h"
#include "devices/frame/test_bus.h"
#include "platform/automation/error.h"
#include "platform/automation/propertybag.h"
#include "platform/automation/registry.h"

namespace {

using automation::Variant;
using devices::testing::RaisedError;
using instrumentation::Multimeter;
using Log = std::vector<std::string>;

// The key text of a device made by Device() with its default pad of 12, on board 0 and with no
// secondary address. The driver's own key ends with it.
const std::string kGpibKey = "GPIB0: PAD=12, SAD=NOSAD";

// A connection of the test's own that counts what is asked of it and sends
// nothing anywhere.
class CountingConnection : public communications::Connection {
public:
    // The counter is shared with the test because the connection may die with the driver that
    // holds it, and the count must still be readable afterwards.
    explicit CountingConnection(std::shared_ptr<int> disconnects) : disconnects_(std::move(disconnects)) {}
    std::string ClassName() const override { return "Test.CountingConnection"; }
    void Clear() override {}
    std::string Command() override { return last_; }
    void SetCommand(const std::string& value) override { sent.push_back(value); }
    void Connect() override {}
    // Each call counts, even on a connection that was already disconnected, so a test can tell one
    // disconnect from two.
    void Disconnect() override { ++*disconnects_; }
    std::string GetAsciiHexResponse(int32_t) override { return ""; }
    int32_t Initialize() override { return 0; }
    bool Initialized() override { return true; }
    std::string Key() override { return "counting"; }
    std::string LastResponse() override { return ""; }
    std::string Response() override { return ""; }
    std::vector<std::string> sent;

private:
    std::shared_ptr<int> disconnects_;
    std::string last_;
};

class Frame : public devices::testing::MeterBus {
protected:
    // Counts the driver's change notifications by property name.
    std::vector<std::string> Watch(const std::shared_ptr<Multimeter>& m) {
        // The notifications are reached through the Persistable side of the driver, since
        // Multimeter is the interface the tests hold.
        auto p = std::dynamic_pointer_cast<automation::Persistable>(m);
        // Recording starts here, so a property set before Watch leaves no entry. Every
        // notification is appended in order, repeats included, and the tests compare the whole
        // list.
        subscription = p->PropertyChangedEvent.Connect([this](const std::string& n) { changes.push_back(n); });
        return {};
    }
    automation::Event<const std::string&>::Subscription subscription;
    std::vector<std::string> changes;
};

TEST_F(Frame, EveryClassIsRegistered) {
    // The row count is pinned so that the loop below cannot pass on an empty or shortened table.
    // Adding a driver means changing this number too.
    ASSERT_EQ(devices::DeviationTable().size(), 15u);
    for (const auto& row : devices::DeviationTable()) {
        const std::string progId = std::string("Devices.") + row.className;
        EXPECT_TRUE(automation::IsClassRegistered(progId)) << progId;
        auto m = automation::CreateObjectAs<instrumentation::Instrument>(progId);
        EXPECT_EQ(m->ClassName(), progId);
        // The same fact stands in the table row and in the created object, and this keeps the two
        // in step.
        EXPECT_EQ(m->ConnectionsNotSupported(), row.connectionsNotSupported);
    }
    auto info = automation::CreateObject("Devices.ComponentInfo");
    EXPECT_EQ(automation::GetProperty(info, "Name").ToString(), "libdevices");
}

TEST_F(Frame, ConnectionSetVerifiesKeepsTheOldOneOnAWrongDeviceAndSkipsTheSameObject) {
    auto meter = Plug(192);
    auto other = Plug(195, kPad + 1);
    auto dmm = Driver(devices::PROGID_KEITHLEY192);
    // Without a connection, "Nothing" takes the place of both the connection's class name and its
    // key.
    EXPECT_EQ(dmm->Key(), "Keithley192Multimeter-Nothing-Nothing");
    Watch(dmm);
    auto d = Device();
    dmm->SetConnection(d);
    EXPECT_EQ(changes, (Log{"Connection"}));
    EXPECT_EQ(dmm->Key(), "Keithley192Multimeter-GpibDevice-" + kGpibKey);

    // The same object again: nothing sent, nothing notified.
    meter->clearLog();
    // Serial polls are counted apart from the command log, so an empty log alone would not prove
    // that the meter was left in peace.
    const int polls = meter->polls();
    dmm->SetConnection(d);
    EXPECT_EQ(meter->log(), Log{});
    EXPECT_EQ(meter->polls(), polls);
    EXPECT_EQ(changes, (Log{"Connection"}));

    // Another kind of meter: refused, the 192 stays in use.
    auto e = RaisedError([&] { dmm->SetConnection(Device(kPad + 1)); });
    EXPECT_EQ(e.HResult(), 0x80004005u);
    EXPECT_EQ(e.Source(), "Devices.Keithley192Multimeter");
    EXPECT_EQ(e.Description(), "This device does not appear to be a Keithley 192 Digital Multi-meter.");
    // The candidate is questioned before the driver decides, so the refused meter did receive
    // commands. They go to pad 13, not to the 192 in use.
    EXPECT_EQ(other->log(), (Log{"X", "X", "X", "U0X"}));
    EXPECT_EQ(changes, (Log{"Connection"}));
    EXPECT_EQ(dmm->Key(), "Keithley192Multimeter-GpibDevice-" + kGpibKey);
    // The get of the 192 notifies on every read.
    EXPECT_EQ(dmm->Connection(), d);
    EXPECT_EQ(changes, (Log{"Connection", "Connection"}));

    // Nothing: nothing is sent, and the meter members find no connection.
    meter->clearLog();
    dmm->SetConnection(nullptr);
    EXPECT_EQ(meter->log(), Log{});
    // Each member is called on its own, because the first error would otherwise hide the other
    // two. Their text arrives bare, without the "An error in ..." frame that RaiseError puts
    // around a description.
    for (auto f : std::vector<std::function<void()>>{[&] { dmm->SetCommand("F1X"); },
                                                    [&] { dmm->Response(); },
                                                    [&] { dmm->Reading(); }}) {
        auto n = RaisedError(f);
        EXPECT_EQ(n.HResult(), 0x887700AAu);
        EXPECT_EQ(n.Source(), "Devices.Keithley192Multimeter");
        EXPECT_EQ(n.Description(), "No connection established.");
    }
}

TEST_F(Frame, RaiseErrorKeepsTheNumberAndFramesTheDescription) {
    Plug(192);
    auto dmm = Driver(devices::PROGID_KEITHLEY192);
    auto d = Device();
    dmm->SetConnection(d);
    // The meter is switched off while the connection is offline.
    d->Disconnect();
    // The driver still holds d, so Initialize has a connection to work with and fails only because
    // nobody listens at the address any more.
    ctl.detach(kPad);
    auto e = RaisedError([&] { dmm->Initialize(); });
    // The number passes through unchanged. The description shows the same 32 bits as a signed
    // decimal: 0x80040207 is 2147746311, and less 4294967296 that gives -2147220985.
    EXPECT_EQ(e.HResult(), 0x80040207u);
    EXPECT_EQ(e.Source(), "Devices.Keithley192Multimeter");
    EXPECT_EQ(e.Description(),
              "An error in Devices.Keithley192Multimeter.Initialize.\r\nError: -2147220985\r\n"
              "Description: Initialize function detected no listeners.\r\n");

    auto empty = RaisedError([] {
        try {
            automation::Raise(0x80004005u, "Somewhere", "");
        } catch (...) {
            // RaiseError is given only the class and member names. It takes the number and text
            // from the error being handled, so it has to be called inside a catch block. The
            // source "Somewhere" is replaced by the class name.
            devices::ComErrors::RaiseError("Devices.Keithley197Multimeter", "Property (read) property");
        }
    });
    EXPECT_EQ(empty.HResult(), 0x80004005u);
    EXPECT_EQ(empty.Source(), "Devices.Keithley197Multimeter");
    // An empty text still gets its "Description: " line, so the frame has the same shape for every
    // error.
    EXPECT_EQ(empty.Description(),
              "An error in Devices.Keithley197Multimeter.Property (read) property.\r\nError: -2147467259\r\n"
              "Description: \r\n");

    // Unsupported members raise "not implemented" without a text of their own.
    for (auto f : std::vector<std::function<void()>>{[&] { dmm->QuestionableStatus(); }, [&] { dmm->Revision(); }}) {
        auto n = RaisedError(f);
        EXPECT_EQ(n.HResult(), 0x80004001u);
        EXPECT_EQ(n.Source(), "Devices.Keithley192Multimeter");
        EXPECT_EQ(n.Description(), "");
    }
}

TEST_F(Frame, PropertiesByNameReachEveryWritableProperty) {
    auto meter = Plug(192);
    auto dmm = Driver(devices::PROGID_KEITHLEY192);
    dmm->SetConnection(Device());
    Watch(dmm);
    // A whole number, a text and a float must all end up as the text "5"; the float must not leave
    // a decimal part behind.
    for (Variant v : {Variant(5), Variant("5"), Variant(5.0f)}) {
        dmm->SetProperty("SerialNumber", v);
        EXPECT_EQ(dmm->SerialNumber(), "5");
        // The lower-case name shows that properties are looked up without regard to letter case.
        EXPECT_EQ(dmm->Property("serialnumber").ToString(), "5");
    }
    // There is one entry per write although the value was "5" from the first one on, so the driver
    // notifies without comparing old and new. The reads in between add nothing.
    EXPECT_EQ(changes, (Log{"SerialNumber", "SerialNumber", "SerialNumber"}));
    dmm->SetProperty("SerialNumber", Variant("K-192/7"));
    EXPECT_EQ(dmm->SerialNumber(), "K-192/7");

    // A database row's text reaches the meter only through its checked members.
    meter->clearLog();
    dmm->SetProperty("MeasurementFunction", Variant("VOLTAGE:AC"));
    dmm->SetProperty("Range", Variant("20"));
    // "VOLTAGE:AC" goes out as F1X, and the text "20" becomes a number and then range code 3. R3X
    // follows U0X because the range setter reads the meter's status before it selects a range.
    EXPECT_EQ(meter->log(), (Log{"X", "F1X", "X", "X", "U0X", "R3X", "X"}));
    EXPECT_EQ(dmm->Property("ModelNumber").ToString(), "192");

    struct Case { const char* name; Variant value; uint32_t number; const char* text; };
    // Three ways to be refused: a property that can be read but not written, a value that does not
    // convert to a number, and a value of the right type that names no function of this meter.
    const Case cases[] = {
        {"ModelNumber", Variant("199"), 0x800A01B6u, "Object doesn't support this property or method"},
        {"Range", Variant("twenty"), 13u, "Type mismatch"},
        {"MeasurementFunction", Variant("TEMP"), 0x80004005u, "Measurement function \"TEMP\" cannot be found."},
    };
    // The accepted F1X and R3X from above must leave the log, or the check after the loop would
    // take them for refused values.
    meter->clearLog();
    for (const auto& c : cases) {
        auto e = RaisedError([&] { dmm->SetProperty(c.name, c.value); });
        EXPECT_EQ(e.HResult(), c.number) << c.name;
        EXPECT_EQ(e.Source(), "Devices.Keithley192Multimeter");
        EXPECT_EQ(e.Description(), "An error in Devices.Keithley192Multimeter.Property (write) property.\r\nError: " +
                                     automation::NumberText(c.number) + "\r\nDescription: " + c.text + "\r\n")
            << c.name;
    }
    // Nothing of the refused values went out.
    for (const auto& sent : meter->log()) EXPECT_TRUE(sent == "X" || sent == "U0X") << sent;
    // Every writable property the class publishes is reached, a raw command too.
    meter->clearLog();
    // A raw command is passed on exactly as given, with no "X" before it as the checked members
    // send.
    dmm->SetProperty("Command", Variant("F0X"));
    EXPECT_EQ(meter->log(), (Log{"F0X"}));
    // Called directly, Revision raises an empty description; read by name, the same failure gets
    // the frame. Calling rfind with position 0 tests only how the text begins.
    auto g = RaisedError([&] { dmm->Property("Revision"); });
    EXPECT_EQ(g.Description().rfind("An error in Devices.Keithley192Multimeter.Property (read) property.\r\n", 0), 0u)
        << g.Description();
}

TEST_F(Frame, ABagKeepsConnectionAndSerialNumberAndReportsALostInstrument) {
    Plug(192);
    auto dmm = Driver(devices::PROGID_KEITHLEY192);
    dmm->SetConnection(Device());
    dmm->SetProperty("SerialNumber", Variant("A123"));
    // The text is saved while the meter is still on the bus. All the restores below start from it,
    // so they differ only in what they find at the address.
    const std::string text = automation::SaveObjectToText(dmm);

    auto back = std::dynamic_pointer_cast<Multimeter>(automation::RestoreObjectFromText(text));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->SerialNumber(), "A123");
    // The meter is still plugged in here, so the restored driver passes its check and has its
    // connection back.
    EXPECT_EQ(back->Key(), "Keithley192Multimeter-GpibDevice-" + kGpibKey);
    back.reset();

    // The meter is switched off: the driver comes back with its saved
    // values and without a connection, and the container restores it.
    gpib::ResetForTests();
    // The board has to be pointed at the simulator again after the reset, in the same order as
    // SetUp does it.
    gpib::SetBoardController(0, ctl.where());
    ctl.detach(kPad);
    auto bag = automation::PersistedFromText(text).bag;
    auto fresh = Driver(devices::PROGID_KEITHLEY192);
    // The call is not wrapped in RaisedError: an error escaping from it would fail the test, so
    // the missing meter must cost only the connection and not the other saved values.
    std::dynamic_pointer_cast<automation::Persistable>(fresh)->ReadProperties(bag);
    EXPECT_EQ(fresh->Key(), "Keithley192Multimeter-Nothing-Nothing");
    EXPECT_EQ(fresh->SerialNumber(), "A123");
    auto restored = std::dynamic_pointer_cast<Multimeter>(automation::RestoreObjectFromText(text));
    ASSERT_TRUE(restored);
    EXPECT_FALSE(restored->Connection());
    EXPECT_EQ(restored->SerialNumber(), "A123");

    // The 197 takes a restored connection as it is.
    auto k197 = Driver(devices::PROGID_KEITHLEY197);
    std::dynamic_pointer_cast<automation::Persistable>(k197)->ReadProperties(bag);
    // The bag and the empty address are the same as for the 192 above, yet the connection is kept.
    // It was saved by a 192 driver, which does not stop the 197 from reading it.
    EXPECT_EQ(k197->Key(), "Keithley197Multimeter-GpibDevice-" + kGpibKey);
    EXPECT_EQ(k197->SerialNumber(), "A123");
}

TEST_F(Frame, ReleasingADriverDisconnectsOnlyAConnectionNoOneElseHolds) {
    auto disconnects = std::make_shared<int>(0);
    auto shared = std::make_shared<CountingConnection>(disconnects);
    {
        auto a = Driver(devices::PROGID_KEITHLEY197);
        auto b = Driver(devices::PROGID_KEITHLEY197);
        a->SetConnection(shared);
        b->SetConnection(shared);
        // The holders go one at a time: after a, both b and the test's own pointer remain, and
        // after b only the test's pointer does.
        a.reset();
        EXPECT_EQ(*disconnects, 0) << "b and the client still use it";
        b.reset();
        EXPECT_EQ(*disconnects, 0) << "the client still uses it";
    }
    {
        auto a = Driver(devices::PROGID_KEITHLEY197);
        // The connection is passed as a temporary, so the driver is its only holder and has to
        // disconnect it on release.
        a->SetConnection(std::make_shared<CountingConnection>(disconnects));
        a.reset();
        EXPECT_EQ(*disconnects, 1) << "the driver was its last holder";
    }
    // ShutDown disconnects whoever else holds the connection.
    auto c = Driver(devices::PROGID_KEITHLEY197);
    c->SetConnection(shared);
    c->ShutDown();
    // One disconnect from the released driver above plus one from ShutDown, although the test
    // still holds this connection.
    EXPECT_EQ(*disconnects, 2);
    // Nor does a connection of another kind get serial polls or "X".
    c->CheckForSystemError();
    c->ClearErrorQueue();
    EXPECT_EQ(c->OperationalStatus(), 0);
    // The list covers the connection's whole life, so it also shows that a, b and c sent nothing
    // when they were given it.
    EXPECT_EQ(shared->sent, Log{});
    // ShutDown disconnects but does not let go of the connection, so the key still names it.
    EXPECT_EQ(c->Key(), "Keithley197Multimeter-CountingConnection-counting");
}

}  // namespace
