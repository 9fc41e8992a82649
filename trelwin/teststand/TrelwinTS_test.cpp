// The program's test-stand adapter over a real Calvane TestStand, with a
// stand-in equipment registry on a SQLite file.
#include "trelwin/teststand/TrelwinTS.h"
#include "trelwin/teststand/AutoAccuracyTest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "communications/Connection.h"
#include "instrumentation/generic.h"
#include "platform/automation/registry.h"
#include "platform/system/host.h"
#include "testing/raised_error.h"
#include "trelwin/link/setup_test_support.h"

namespace trelwin {
namespace {

using automation::Variant;
using testing_support::RaisedError;

// A meter that fails a set number of times and then answers: with failReads at 2, the first two
// reads raise and the third returns 2.5. At 0 it never fails.
class FakeMeter : public instrumentation::GenericMultimeter {
public:
    int failReads = 0;
    double Reading() override {
        if (failReads > 0) {
            // The count drops before the raise, because the raise leaves the function. Lowered
            // afterwards it would never reach 0, and a client that keeps answering Retry would
            // never get a reading.
            --failReads;
            automation::Raise(0x80040200u, "Fake.Meter", "no reply");
        }
        return 2.5;
    }
};

// A controller whose connection is whatever the test puts in link. Left null, it stands for a
// controller that was loaded but has no connection.
class FakeController : public instrumentation::GenericPressureController {
public:
    instrumentation::ConnectionPtr link;
    instrumentation::ConnectionPtr Connection() override { return link; }
};

// The equipment registry as far as the adapter uses it: a catalog connection
// and instruments by equipment ID.
class RegistryStandIn : public automation::Object {
public:
    // These are static because the class factory makes a new registry object for each creation, so
    // a test has no instance to set up or ask. SetUp resets all three so that no test sees the
    // values of the one before.
    static inline std::string catalog;
    static inline int loads = 0;
    static inline bool withConnection = true;
    std::string ClassName() const override { return calvane::PROGID_CALIBRATIONS; }
    // The registry's methods are found by name through this table, not as C++ overrides, so the
    // names and the positions of the arguments must match what the caller sends. The table is
    // built once and shared by all instances.
    const automation::MemberTable* Members() const override {
        static const automation::MemberTable table =
            automation::MemberTableOf<RegistryStandIn>()
                .Method("OpenDatabaseConnection",
                        [](RegistryStandIn&, std::vector<Variant>&) {
                            auto cn = std::make_shared<data::Connection>();
                            cn->Open("Provider=Microsoft.ACE.OLEDB.12.0;Data Source=" + catalog);
                            return Variant(std::shared_ptr<automation::Object>(cn));
                        })
                .Method("LoadInstrument",
                        [](RegistryStandIn&, std::vector<Variant>& a) {
                            // Counted before anything can fail, so loads holds the attempts,
                            // including those that raise, and not just the controllers handed out.
                            ++loads;
                            // The equipment ID is the second argument. A call with fewer arguments
                            // ends in the range error of at() instead of reading past the vector.
                            if (a.at(1).ToString() == "BROKEN") automation::Raise(0x80040300u, "Calvane.Calibrations", "no such row");
                            auto c = std::make_shared<FakeController>();
                            // Without a connection the controller is still returned, so the caller
                            // can notice the lack only by asking the controller for its
                            // Connection.
                            if (withConnection)
                                c->link = automation::CreateObjectAs<communications::Connection>("Communications.TcpIp");
                            return Variant(std::shared_ptr<automation::Object>(c));
                        })
                .Method("SetClientSoftware", [](RegistryStandIn&, std::vector<Variant>&) { return Variant(); })
                .Method("SetClientSoftwareRev", [](RegistryStandIn&, std::vector<Variant>&) { return Variant(); })
                .Method("SetWorkStationName", [](RegistryStandIn&, std::vector<Variant>&) { return Variant(); })
                .Table();
        return &table;
    }
};

class TrelwinTSTest : public setuptest::ProgramFolderTest {
protected:
    void SetUp() override {
        // The base class goes first because the catalog path and the file written below lie in the
        // program folder it prepares.
        ProgramFolderTest::SetUp();
        RegistryStandIn::catalog = Path("equipment.db");
        RegistryStandIn::loads = 0;
        RegistryStandIn::withConnection = true;
        automation::RegisterClass(calvane::PROGID_CALIBRATIONS,
                                  [] { return std::make_shared<RegistryStandIn>(); });
        Write("equipment.db", "");  // an empty file is an empty database
        data::Connection cn;
        cn.Open("Provider=Microsoft.ACE.OLEDB.12.0;Data Source=" + RegistryStandIn::catalog);
        cn.Execute("CREATE TABLE [Equipment] (EquipmentID TEXT, ClassID TEXT)");
        // Two of the three units have the class that LoadPressureController refuses, and PPC-2 has
        // another. IDs the tests use without a row here, such as "12" or "BROKEN", are not refused
        // by class and go on to LoadInstrument.
        cn.Execute("INSERT INTO [Equipment] VALUES (?, ?)", {Variant("PCU-1"), Variant("System5206.PressureCalibrateUnit")});
        cn.Execute("INSERT INTO [Equipment] VALUES (?, ?)", {Variant("PPC-2"), Variant("Devices.PPC3")});
        cn.Execute("INSERT INTO [Equipment] VALUES (?, ?)", {Variant("012"), Variant("System5206.PressureCalibrateUnit")});
        cn.Close();
    }
    void TearDown() override {
        automation::UnregisterClass(calvane::PROGID_CALIBRATIONS);
        ProgramFolderTest::TearDown();
    }
    // The clock is declared before the scope that refers to it, so it is built first and destroyed
    // last. Swapping the two would leave scoped_ with a reference to a clock that does not exist
    // yet.
    sys::DrivenClock clock_;
    sys::ScopedClock scoped_{clock_};
};

TEST_F(TrelwinTSTest, ForwardsMembersAndEventsBothWays) {
    TrelwinTS ts;
    EXPECT_EQ(ts.ClientSoftware(), sys::ExecutableName());
    EXPECT_EQ(ts.ClientSoftwareRev(), "3.1.1");
    EXPECT_TRUE(ts.Configured());
    EXPECT_TRUE(ts.ResumeTest());
    EXPECT_TRUE(ts.Calibrations());
    EXPECT_TRUE(ts.TestData());
    EXPECT_TRUE(ts.StartTest());
    EXPECT_TRUE(ts.IsBusy());
    // A second start while the stand is busy raises an error instead of returning False.
    EXPECT_EQ(RaisedError([&] { ts.StartTest(); }).HResult(), 0x80010001u);
    ts.SetCancel(true);
    EXPECT_TRUE(ts.Cancel());
    EXPECT_FALSE(ts.IsBusy());
    ts.SetCancel(false);
    EXPECT_TRUE(ts.IsBusy());  // letting Cancel False makes the stand busy again

    // The client's answer reaches the inner object.
    auto meter = std::make_shared<FakeMeter>();
    // Two failures give two questions to the client; each Retry repeats the read, and the third
    // one succeeds. That is why asked ends at 2 and the result is still RESULT_OK.
    meter->failReads = 2;
    int asked = 0;
    auto e = ts.ErrorMessage.Connect([&](int32_t, const std::string& src, const std::string&, int32_t& r) {
        EXPECT_EQ(src, "Fake.Meter");
        ++asked;
        r = calvane::vbRetry;
    });
    double reading = 0;
    EXPECT_EQ(ts.ReadMultimeter(meter, reading), calvane::RESULT_OK);
    EXPECT_EQ(reading, 2.5);
    EXPECT_EQ(asked, 2);

    auto x = ts.Exception.Connect([](int32_t, const std::string&, const std::string&, bool& raise) { raise = false; });
    // With a client that sets raise to false, a null meter comes back as a result code. The next
    // test connects no such client, and there null instruments raise.
    EXPECT_EQ(ts.ReadMultimeter(nullptr, reading), calvane::RESULT_POINTER);

    std::vector<std::pair<int32_t, int32_t>> seen;
    // Both arguments are references, so what the handler writes goes back to the waiting stand. Of
    // 5000 ms the first event reports 1 second gone and 4 left; setting the rest to 0 ends the
    // wait there, so there is one event and the clock has moved 1 second, not 5.
    auto w = ts.WaitingOnTimeInterval.Connect([&](int32_t& el, int32_t& rem) {
        seen.emplace_back(el, rem);
        rem = 0;  // ends the whole seconds at once
    });
    const double start = clock_.now();
    EXPECT_EQ(ts.WaitForTimeInterval(5000), calvane::RESULT_OK);
    EXPECT_EQ(seen, (std::vector<std::pair<int32_t, int32_t>>{{1, 4}}));
    EXPECT_NEAR(clock_.now() - start, 1.0, 0.01);

    std::string name = "BENCH-9";
    ts.SetWorkStationName(name);
    EXPECT_EQ(ts.WorkStationName(), "BENCH-9");
}

// A controller that takes the set point but never reports it reached, so a wait for the target
// pressure cannot end in success.
class SlowController : public instrumentation::GenericPressureController {
public:
    double set = 0;
    void SetPressure(const Variant&, double value) override { set = value; }
    bool PressureIsSet(const Variant&) override { return false; }
    double Pressure(const Variant&) override { return 12.5; }
};

TEST_F(TrelwinTSTest, ForwardsTheInstrumentMembersAndThePressureWait) {
    TrelwinTS ts;
    auto c = std::make_shared<SlowController>();
    // SetPressureController takes a non-const reference to a pointer of the base type. Passing c
    // itself would need a temporary, which cannot bind to it.
    std::shared_ptr<instrumentation::PressureController> pc = c;
    double pressure = 0;
    EXPECT_EQ(ts.ReadPressureController(pc, pressure), calvane::RESULT_OK);
    EXPECT_EQ(pressure, 12.5);

    std::vector<std::pair<int32_t, int32_t>> seen;
    auto w = ts.WaitingForTargetPressure.Connect([&](int32_t& el, int32_t& rem) {
        seen.emplace_back(el, rem);
        rem = 0;  // our client's answer ends the inner wait
    });
    double target = 50;
    Variant index;
    int32_t wait = 300;
    // The client cuts the 300-second wait after its first event, at 1 second gone and 299 left.
    // The pressure was not reached, so the result is RESULT_FAIL, though the set point did go to
    // the controller. The wait time is passed by reference and comes back as 0.
    EXPECT_EQ(ts.SetPressureController(pc, target, index, wait), calvane::RESULT_FAIL);
    EXPECT_EQ(c->set, 50);
    EXPECT_EQ(seen, (std::vector<std::pair<int32_t, int32_t>>{{1, 299}}));
    EXPECT_EQ(wait, 0);

    std::shared_ptr<instrumentation::Instrument> none;
    std::string command = "*RST";
    EXPECT_EQ(RaisedError([&] { ts.SendInstrumentCommand(none, command); }).Description(),
              "The instrument parameter is nothing.");
    std::shared_ptr<instrumentation::TemperatureController> chamber;
    double t = 0;
    EXPECT_EQ(RaisedError([&] { ts.ReadTemperatureController(chamber, t); }).Description(),
              "The Temperature Controller parameter is invalid.");

    // Setting Cancel to True leaves the stand not busy, so the start that follows cannot meet the
    // busy error.
    ts.SetCancel(true);
    ts.StartTest();
    clock_.advance(2.0);
    // Elapsed time is in milliseconds: 2.0 seconds on the driven clock give 2000, with 1 allowed
    // for rounding to a whole number.
    EXPECT_NEAR(ts.GetElapsedTime(), 2000, 1);
    auto dlg = automation::CreateObject("Communications.ConnectionDialog");
    ts.SetConnectionDialog(dlg);
    EXPECT_EQ(ts.ConnectionDialog(), dlg);
    EXPECT_EQ(ts.ClassName(), "Calvane.TestStand");
}

TEST_F(TrelwinTSTest, SavesAndRestoresTheInnerObject) {
    {
        // The inner block matters: the file is written by the destructor, so it exists only once
        // ts has gone out of scope.
        TrelwinTS ts;
        std::dynamic_pointer_cast<calvane::TestData>(ts.TestData())
            ->SetConnectionString("Provider=Microsoft.ACE.OLEDB.12.0;Data Source=x.db");
    }
    ASSERT_TRUE(std::filesystem::exists(Path("TestStand.PropertyBag")));
    EXPECT_NE(Read("TestStand.PropertyBag").find("Calvane.TestStand"), std::string::npos);
    TrelwinTS again;
    EXPECT_EQ(std::dynamic_pointer_cast<calvane::TestData>(again.TestData())->ConnectionString(),
              "Provider=Microsoft.ACE.OLEDB.12.0;Data Source=x.db");
    EXPECT_TRUE(Read("VokError.txt").empty());
}

TEST_F(TrelwinTSTest, UnreadableOrForeignBags) {
    Write("TestStand.PropertyBag", "not a bag");
    {
        // With an unreadable file there is no inner object. Passed-on members then raise the
        // object-not-set error, while LoadPressureController reports failure by returning false.
        // The block ends before the next bag is written, so this object's destructor cannot touch
        // that one.
        TrelwinTS ts;
        EXPECT_EQ(RaisedError([&] { ts.StartTest(); }).HResult(), automation::OBJECT_NOT_SET_HR);
        EXPECT_FALSE(ts.LoadPressureController("PPC-2"));
    }
    EXPECT_NE(Read("VokError.txt").find("Unable to load the current test stand instance properly."), std::string::npos);

    // A bag naming a class no library registered gives a default stand.
    Write("TestStand.PropertyBag", R"({"TestStand": {"Class": "Evil.Thing", "Properties": {}}})");
    TrelwinTS ts;
    EXPECT_TRUE(ts.StartTest());
    EXPECT_NE(Read("VokError.txt").find("Unable to create base test stand."), std::string::npos);
}

TEST_F(TrelwinTSTest, LoadPressureControllerOutcomes) {
    TrelwinTS ts;
    std::vector<std::string> status;
    std::vector<StatusEvent::Subscription> subs;
    // One handler listens to all three status events, so each message is recorded three times; the
    // size of 3 after the first call shows that every event fired once.
    for (StatusEvent* e : {&ts.StatusDisplay, &ts.StatusDisplayFull, &ts.StatusDisplayList})
        subs.push_back(e->Connect([&](Variant& a, Variant&, Variant&, Variant& t) {
            EXPECT_TRUE(a.IsNull() || a.IsEmpty());
            status.push_back(t.ToString());
        }));
    auto last = [&] { return status.empty() ? std::string() : status.back(); };

    EXPECT_FALSE(ts.LoadPressureController("PCU-1"));
    EXPECT_EQ(last(), "Cannot load PCU PCU-1 as it is an 5206 PCU.");
    EXPECT_EQ(status.size(), 3u);
    // The refusal comes from the class in the Equipment table, before the registry is asked to
    // load anything.
    EXPECT_EQ(RegistryStandIn::loads, 0);

    // An identifier with a quote is compared whole.
    EXPECT_TRUE(ts.LoadPressureController("X' OR EquipmentID = 'PCU-1"));
    // Read as part of the query, this ID would match the row of PCU-1 and be refused as a 5206
    // unit. The successful load shows that it matched no row.
    EXPECT_EQ(last(), "The pressure controller X' OR EquipmentID = 'PCU-1 was loaded successfully.");

    // Identifiers are texts: "12" is not the system unit "012", which is refused.
    EXPECT_TRUE(ts.LoadPressureController("12"));
    EXPECT_EQ(last(), "The pressure controller 12 was loaded successfully.");
    EXPECT_FALSE(ts.LoadPressureController("012"));
    EXPECT_EQ(last(), "Cannot load PCU 012 as it is an 5206 PCU.");

    RegistryStandIn::withConnection = false;
    // A controller refused for its missing connection is not remembered as loaded: the next call
    // for PPC-2 loads it afresh instead of reporting it as already loaded.
    EXPECT_FALSE(ts.LoadPressureController("PPC-2"));
    EXPECT_EQ(last(), "The pressure controller loaded does not have a connection.\r\nRemedy this in the options dialog.");
    RegistryStandIn::withConnection = true;
    EXPECT_TRUE(ts.LoadPressureController("PPC-2"));
    EXPECT_EQ(last(), "The pressure controller PPC-2 was loaded successfully.");
    const int loads = RegistryStandIn::loads;
    EXPECT_TRUE(ts.LoadPressureController("PPC-2"));
    EXPECT_EQ(last(), "PCU PPC-2 is already loaded.");
    // An unchanged count shows that the repeated call was answered from the controllers already
    // held, without going to the registry.
    EXPECT_EQ(RegistryStandIn::loads, loads);

    // Starts as true so that false afterwards proves the handler ran and was offered false. Its
    // own answer of true changes nothing: the call still returns false and does not raise.
    bool raised = true;
    auto x = ts.Exception.Connect([&](int32_t n, const std::string&, const std::string&, bool& r) {
        EXPECT_EQ(static_cast<uint32_t>(n), 0x80040300u);
        raised = r;
        r = true;  // not looked at
    });
    EXPECT_FALSE(ts.LoadPressureController("BROKEN"));
    EXPECT_FALSE(raised);
    EXPECT_EQ(last(), "General failure loading BROKEN, see VokError.txt for details.");
    EXPECT_NE(Read("VokError.txt").find("Failed to load pressure controller BROKEN."), std::string::npos);
}

TEST(TrelwinClassesNothingCreates, AutoAccuracyTestAndLogicalRangeHaveNoEffect) {
    AutoAccuracyTest test;
    // An empty value, a number and a text all give false, so the result does not hang on the kind
    // of argument.
    for (const Variant& v : {Variant(), Variant(1.5), Variant(std::string("all"))}) EXPECT_FALSE(test.Execute(v));
    const LogicalRange range;
    EXPECT_EQ(range.PressureController(), nullptr);
}

}  // namespace
}  // namespace trelwin
