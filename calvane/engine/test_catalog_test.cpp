// The "Test Specifications" catalog and the Specifications class, on SQLite
// and on the PostgreSQL test server.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "calvane/Calvane.h"
#include "calvane/editors/TestCatalogTables.h"
#include "calvane/engine/CatalogLoading.h"
#include "calvane/engine/TestCatalog.h"
#include "calvane/engine/catalog_test_support.h"
#include "platform/automation/registry.h"
#include "platform/data/test_backends.h"
#include "platform/ui/ui.h"
#include "testing/raised_error.h"

namespace {

using automation::Variant;
using calvane::Specifications;
using data::Backend;

// ---- Points codec (no database)

TEST(PointsCodec, PressurePointsKeepTheNumericItems) {
    // Items that are no number, here "abc" and the empty one, are dropped, so 100 moves from
    // position 5 to position 3. The positions in the result are not those in the text.
    EXPECT_EQ(calvane::ReadPressurePoints(Variant("0;25.5;-3;abc;;100")), (std::vector<double>{0, 25.5, -3, 100}));
    EXPECT_TRUE(calvane::ReadPressurePoints(Variant::Null()).empty());
    // An empty list is stored as Null and not as empty text, and Null reads back as an empty list.
    EXPECT_TRUE(calvane::JoinPoints({}).IsNull());
    std::vector<std::string> items;
    for (double v : {0.0, 25.5, -3.0, 100.0}) items.push_back(calvane::PointText(v));
    EXPECT_EQ(calvane::JoinPoints(items).ToString(), "0;25.5;-3;100");
    EXPECT_EQ(calvane::ReadPressurePoints(calvane::JoinPoints(items)), (std::vector<double>{0, 25.5, -3, 100}));
}

TEST(PointsCodec, TemperaturePointsTakeOptionalTimes) {
    // This parser is stricter than TemperatureProfile, which rounds a time such as 90.6 and
    // replaces an unreadable one. Here a fraction, a word or a fourth time makes the whole item
    // invalid.
    struct Case {
        const char* item;
        bool valid;
        std::string text;  // written back
    } cases[] = {
        {"25", true, "25"},
        {"-40:3600", true, "-40:3600"},
        {"85:3600:1800", true, "85:3600:1800"},
        {"85.5:3600:1800:60", true, "85.5:3600:1800:60"},
        {"", false, ""},
        {"abc", false, ""},
        {"25:1.5", false, ""},
        {"25:x", false, ""},
        {"25:1:2:3:4", false, ""},
        {"x:100", false, ""},
    };
    for (const auto& c : cases) {
        auto p = calvane::ParseTemperaturePoint(c.item);
        ASSERT_EQ(p.has_value(), c.valid) << c.item;
        if (p) {
            EXPECT_EQ(calvane::TemperaturePointText(*p), c.text);
        }
    }
    // The empty item and "bad" are left out, so the item for 40 is at index 1. Times that were not
    // written stay absent instead of becoming 0, which keeps "not given" apart from a time of
    // zero.
    auto points = calvane::ReadTemperaturePoints(Variant("25;;40:7200:3600:120;bad"));
    ASSERT_EQ(points.size(), 2u);
    EXPECT_FALSE(points[0].maximumHoldTime);  // from the profile's columns
    EXPECT_EQ(points[1].temperature, 40);
    EXPECT_EQ(*points[1].maximumHoldTime, 7200);
    EXPECT_EQ(*points[1].minimumHoldTime, 3600);
    EXPECT_EQ(*points[1].dwellTime, 120);
}

// ---- With a catalog

struct Message {
    std::string prompt;
    int32_t buttons;
    std::string title;
};

class Catalog : public datatest::OnBothBackends {
protected:
    // The base opens cn_ and has to run first. Each test then gets a newly created catalog and a
    // Specifications object whose messages and questions are recorded in the order they come.
    void SetUp() override {
        OnBothBackends::SetUp();
        ASSERT_TRUE(cn_);
        calvane::CreateSpecificationsCatalog(*cn_);
        spec_ = std::dynamic_pointer_cast<Specifications>(automation::CreateObject(calvane::PROGID_SPECIFICATIONS));
        ASSERT_TRUE(spec_);
        info_ = spec_->MessageInformation.Connect(
            [this](const std::string& p, int32_t b, const std::string& t) { messages_.push_back({p, b, t}); });
        // Answers are used up from the front, one for each question. With none left the result
        // argument is not touched, so the value the caller put there stands.
        query_ = spec_->MessageQuery.Connect([this](const std::string& p, int32_t b, const std::string& t, int32_t& r) {
            questions_.push_back({p, b, t});
            if (!answers_.empty()) {
                r = answers_.front();
                answers_.erase(answers_.begin());
            }
        });
        ui::SetBackend(&script_);
        // The hooks are shared by the whole process and tests replace them freely, so their state
        // is kept here and put back in TearDown.
        savedHooks_ = calvane::SpecificationsHooks();
    }
    void TearDown() override {
        // script_ is a member and dies with the fixture, so the user interface must let go of it
        // first. The hooks go back for a similar reason: many of them capture local variables of
        // the finished test by reference.
        ui::SetBackend(nullptr);
        calvane::SpecificationsHooks() = savedHooks_;
        OnBothBackends::TearDown();
    }

    // Inserts a row with the given columns and returns its key.
    Variant Insert(const std::string& table, const std::string& key, std::vector<std::string> fields,
                   std::vector<Variant> values) {
        return calvane::testing::InsertRow(cn_, table, key, fields, values);
    }
    // Takes the first column of the first row, so the statement must be one that gives a single
    // number, as SELECT COUNT(*) does.
    int64_t Count(const std::string& sql, std::vector<Variant> params = {}) {
        return cn_->Query(sql, params)->Value(size_t{0}).ToLong();
    }
    Variant Cell(const std::string& sql, std::vector<Variant> params = {}) {
        return calvane::testing::FirstCell(*cn_, sql, params);
    }

    std::shared_ptr<Specifications> spec_;
    calvane::SpecificationsWindows savedHooks_;
    automation::Event<const std::string&, int32_t, const std::string&>::Subscription info_;
    automation::Event<const std::string&, int32_t, const std::string&, int32_t&>::Subscription query_;
    std::vector<Message> messages_, questions_;
    std::vector<int32_t> answers_;
    ui::ScriptedBackend script_;
};

TEST_P(Catalog, AcceptsNullAndDanglingLinksAndGivesEngineDefaults) {
    // Key 999 belongs to no leak test. The insert must succeed all the same, because the catalog
    // puts no foreign key on its links.
    Variant g = Insert("[Group Test Definition]", "GroupTestDefinitionID", {"Label", "LeakTestID", "ExcitationTestID"},
                       {Variant("G"), Variant(int32_t{999}), Variant::Null()});
    ASSERT_FALSE(g.IsNull());
    // The link table's columns are used by position.
    cn_->Execute("INSERT INTO [Group Test Definition Link] VALUES (?, ?, ?)",
                 {Variant(int32_t{5}), g, Variant(int32_t{1})});
    EXPECT_EQ(Count("SELECT COUNT(*) FROM [Group Test Definition Link] WHERE [GroupTestDefinitionID] = ?", {g}), 1);
    cn_->Execute("DELETE FROM [Leak Test]");  // nothing refuses deletions
    // The last argument asks for a read-only recordset. The columns checked below were left out of
    // the inserts, so their values come from the catalog's defaults.
    auto rs = spec_->OpenGroupTestDefinitionRecord(cn_, g, true);
    ASSERT_TRUE(rs);
    EXPECT_FALSE(rs->Value("VentPressurePoint").ToBoolean());
    // Checked apart from the value, so that a Null which converts to false cannot pass for a
    // stored default of false.
    EXPECT_FALSE(rs->Value("VentPressurePoint").IsNull());
    Variant leak = Insert("[Leak Test]", "LeakTestID", {"Label"}, {Variant("L")});
    auto lr = spec_->OpenLeakTestRecord(cn_, leak, true);
    ASSERT_TRUE(lr);
    for (const char* column : {"IsolationStabilityTime", "VentTargetPressure", "VentTargetTimeout"})
        EXPECT_FALSE(lr->Value(column).IsNull()) << column;
    Variant pp = Insert("[Pressure Profile]", "PressureProfileID", {"Label"}, {Variant("P")});
    auto pr = spec_->OpenPressureProfileRecord(cn_, pp, true);
    EXPECT_DOUBLE_EQ(pr->Value("ReferenceTolerance").ToDouble(), 0.1);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM [Pressure Engineering Units]"), 3);
    data::Recordset eng;
    // The command type says stored procedure although the text names a table; the open must accept
    // that and stand on the first row.
    eng.Open("[Pressure Engineering Units]", cn_, data::CursorType::Unspecified, data::LockType::Unspecified,
             data::CommandType::StoredProc);
    EXPECT_EQ(eng.Value("Label").ToString(), "psi");
}

TEST_P(Catalog, TheCatalogStatementsAndListRewrites) {
    // The apostrophe travels as a parameter and never becomes part of the statement's text. The
    // key query has to follow directly, as it asks for the key this connection has just produced.
    cn_->Execute(calvane::kInsertTestStation, {Variant("It's Bench 2")});
    auto station = cn_->Query(calvane::NewKeyQuery("CalvaneID"));
    EXPECT_EQ(Cell("SELECT [Label] FROM [Test Station] WHERE [CalvaneID] = ?", {station->Value("CalvaneID")})
                  .ToString(),
              "It's Bench 2");
    EXPECT_EQ(cn_->Query(calvane::kSelectEngineeringUnits)->Value("Label").ToString(), "psi");
    Variant td = Insert("[Test Definition]", "TestDefinitionID", {"Label"}, {Variant("T")});
    Variant g1 = Variant(int32_t{11}), g2 = Variant(int32_t{12});
    // The second call replaces the first list and does not add to it. Three links, with 11 among
    // them twice, give way to two, numbered afresh from 1 in the order given: 12 gets 1 and 11
    // gets 2.
    calvane::RewriteGroupTestDefinitionLinks(*cn_, td, {g1, g1, g2});
    calvane::RewriteGroupTestDefinitionLinks(*cn_, td, {g2, g1});
    auto links = cn_->Query(calvane::kSelectGroupTestDefinitionLinks, {td});
    std::vector<std::pair<int32_t, int32_t>> rows;
    for (; !links->EOF_(); links->MoveNext())
        rows.push_back({links->Value("GroupTestDefinitionID").ToLong(), links->Value("SequenceNumber").ToLong()});
    EXPECT_EQ(rows, (std::vector<std::pair<int32_t, int32_t>>{{12, 1}, {11, 2}}));
    // A Null test definition key has to be accepted without an error.
    calvane::RewriteGroupTestDefinitionLinks(*cn_, Variant::Null(), {g1});
    Variant config = Variant(int32_t{3});
    // The same definition may be linked twice with different settings. The position in the list,
    // not the definition, tells the two rows apart, and the second one has number 2.
    calvane::RewriteTestDefinitionLinks(*cn_, config, {{td, true}, {td, false}});
    auto tl = cn_->Query(calvane::kSelectTestDefinitionLinks, {config});
    EXPECT_TRUE(tl->Value("PerformTest").ToBoolean());
    tl->MoveNext();
    EXPECT_EQ(tl->Value("SequenceNumber").ToLong(), 2);
    EXPECT_FALSE(tl->Value("PerformTest").ToBoolean());
    cn_->Execute(calvane::kDeleteTestDefinitionLinks, {config});
    EXPECT_EQ(Count("SELECT COUNT(*) FROM [Test Definition Link]"), 0);
}

TEST_P(Catalog, ANewKeyIsTheInsertedRowsEvenAfterAnotherInsert) {
    data::Recordset rs;
    // The recordset is opened before the row "first" goes in, so its own picture of the table is
    // already out of date when it adds a row.
    rs.Open("[Leak Test]", cn_, data::CursorType::Dynamic, data::LockType::Pessimistic, data::CommandType::Table);
    Insert("[Leak Test]", "LeakTestID", {"Label"}, {Variant("first")});
    rs.AddNew({"Label"}, {Variant("mine")});
    // Makes the newest key on this connection that of another table. ReadNewKey must still answer
    // with the key of the row added through rs, and the row "first" gives a mistaken key something
    // to match.
    Insert("[Excitation Test]", "ExcitationTestID", {"Label"}, {Variant("in between")});
    Variant key = calvane::ReadNewKey(rs, "LeakTestID");
    EXPECT_EQ(Cell("SELECT [Label] FROM [Leak Test] WHERE [LeakTestID] = ?", {key}).ToString(), "mine");
}

TEST_P(Catalog, OpenTestRecordFindsAndReports) {
    // A Null key means there is nothing to open: no recordset, and no message either. This differs
    // from leaving the key out, which brings up the picker.
    EXPECT_FALSE(spec_->OpenLeakTestRecord(cn_, Variant::Null()));
    EXPECT_TRUE(messages_.empty());
    // An empty table has a message of its own. Once it holds rows, a key that matches none of them
    // gives "Test Not Found" instead.
    EXPECT_FALSE(spec_->OpenLeakTestRecord(cn_, Variant(int32_t{4})));
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].prompt, "[Leak Test] contains no test records.");
    EXPECT_EQ(messages_[0].buttons, 16);
    EXPECT_EQ(messages_[0].title, "No Test Found");
    Variant a = Insert("[Leak Test]", "LeakTestID", {"Label"}, {Variant("A")});
    Variant b = Insert("[Leak Test]", "LeakTestID", {"Label"}, {Variant("B")});
    EXPECT_EQ(b.ToLong(), a.ToLong() + 1);
    EXPECT_FALSE(spec_->OpenLeakTestRecord(cn_, Variant("77")));
    ASSERT_EQ(messages_.size(), 2u);
    EXPECT_EQ(messages_[1].prompt, "No record with LeakTestID = 77 was found in [Leak Test]");
    EXPECT_EQ(messages_[1].title, "Test Not Found");
    EXPECT_FALSE(spec_->OpenLeakTestRecord(cn_, Variant("1' OR '1'='1")));  // a value, never a criterion
    // Without the last argument the record opens for editing, with a dynamic cursor and a
    // pessimistic lock. The read-only form below gets a static cursor.
    auto rw = spec_->OpenLeakTestRecord(cn_, b);
    ASSERT_TRUE(rw);
    EXPECT_EQ(rw->Value("Label").ToString(), "B");
    EXPECT_EQ(rw->Cursor, data::CursorType::Dynamic);
    EXPECT_EQ(rw->Lock, data::LockType::Pessimistic);
    auto ro = spec_->OpenLeakTestRecord(cn_, b, true);
    EXPECT_EQ(ro->Cursor, data::CursorType::Static);
    EXPECT_EQ(ro->Lock, data::LockType::ReadOnly);
}

TEST_P(Catalog, ThePickersThreeAnswers) {
    Variant a = Insert("[Excitation Test]", "ExcitationTestID", {"Label"}, {Variant("A")});
    spec_->SetCurrentCalvaneType(cn_, Variant(int32_t{1}));
    calvane::KeyedRecordPickerSettings seen;
    calvane::KeyedRecordPickerResult answer;
    // The hook captures both variables by reference: changing answer between calls steers the next
    // picker, and seen keeps the settings of the latest one. The answer's fields are cancel, add
    // new and the chosen key.
    calvane::SpecificationsHooks().keyedRecordPicker = [&](const calvane::KeyedRecordPickerSettings& s) {
        seen = s;
        return answer;
    };
    EXPECT_FALSE(spec_->OpenExcitationTestRecord(cn_));  // Cancel
    EXPECT_EQ(seen.KeyField, "ExcitationTestID");
    EXPECT_EQ(seen.RecordSource, "[Excitation Test]");
    EXPECT_EQ(seen.ColumnLabels, (std::vector<std::string>{"Label", "Date Created", "Date Modified"}));
    EXPECT_EQ(seen.ColumnFields, (std::vector<std::string>{"Label", "DateCreated", "DateModified"}));
    // The picker is handed the current station type, which is how its list can be limited to that
    // type.
    EXPECT_EQ(seen.CalvaneID.ToLong(), 1);
    answer = {false, true, Variant()};
    auto added = spec_->OpenExcitationTestRecord(cn_);
    ASSERT_TRUE(added);
    EXPECT_EQ(added->Mode(), data::EditMode::Add);
    // Add New cannot be combined with a read-only recordset, and the call raises instead of giving
    // back one that takes no row.
    auto e = testing_support::RaisedError([&] { spec_->OpenExcitationTestRecord(cn_, std::nullopt, true); });
    EXPECT_NE(e.HResult(), 0u);
    answer = {false, false, a};
    auto picked = spec_->OpenExcitationTestRecord(cn_);
    ASSERT_TRUE(picked);
    EXPECT_EQ(picked->Value("Label").ToString(), "A");
    EXPECT_TRUE(messages_.empty());
}

TEST_P(Catalog, StationTypeByNameKeyAndNull) {
    // A label with an apostrophe, to show that the lookup by name works with it.
    Variant quoted = Insert("[Test Station]", "CalvaneID", {"Label"}, {Variant("Bob's Bench")});
    int changed = 0;
    auto sub = spec_->PropertyChangedEvent.Connect([&](const std::string&) { ++changed; });
    spec_->SetCurrentCalvaneType(cn_, Variant("Bob's Bench"));
    EXPECT_EQ(spec_->CurrentCalvaneType().ToLong(), quoted.ToLong());
    EXPECT_EQ(spec_->GetCurrentCalvaneType(cn_).ToString(), "Bob's Bench");
    // Text that is a number is taken as a key, other text as a label.
    spec_->SetCurrentCalvaneType(cn_, Variant("1"));
    EXPECT_EQ(spec_->CurrentCalvaneType().ToLong(), 1);
    EXPECT_EQ(spec_->GetCalvaneName(cn_, Variant(int32_t{1})), "Standard Station");
    // No station has this label, so the type becomes Null. Going from 1 to Null is the third
    // change, after the label and the key.
    spec_->SetCurrentCalvaneType(cn_, Variant("x' OR Label<>'"));
    EXPECT_TRUE(spec_->CurrentCalvaneType().IsNull());
    EXPECT_EQ(changed, 3);
    // The type is Null already, and no further change is announced.
    spec_->SetCurrentCalvaneType(cn_, Variant::Null());
    EXPECT_TRUE(spec_->CurrentCalvaneType().IsNull());
    EXPECT_EQ(changed, 3);
    EXPECT_TRUE(spec_->GetCurrentCalvaneType(cn_).IsNull());
    EXPECT_EQ(spec_->GetCalvaneName(cn_, Variant(int32_t{99})), "Invalid");
    EXPECT_EQ(spec_->GetPressureUnitsName(cn_, Variant("2")), "kPa");
    // Text that is no number is answered before the connection is used, so a null one does no harm
    // here. A proper key with a null connection, as below, raises an error instead.
    EXPECT_EQ(spec_->GetPressureUnitsName(nullptr, Variant("psi")), "Invalid");  // never reaches the database
    auto e = testing_support::RaisedError([&] { spec_->GetCalvaneName(nullptr, Variant(int32_t{1})); });
    EXPECT_EQ(e.Source(), "Calvane.Specifications");
    // With the station table empty, a key that used to be valid leaves the type Null and gives a
    // message about the table.
    cn_->Execute("DELETE FROM [Test Station]");
    spec_->SetCurrentCalvaneType(cn_, Variant(int32_t{1}));
    EXPECT_TRUE(spec_->CurrentCalvaneType().IsNull());
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].prompt, "[Test Station] contains no station types.");
}

TEST_P(Catalog, PropertyBagKeepsStringAndStationType) {
    spec_->SetCurrentCalvaneType(cn_, Variant(int32_t{1}));
    spec_->SetConnectionString(db_->ConnectionString());
    automation::PropertyBag bag;
    // Two values have to survive the trip through the bag, the station type and the connection
    // string. They are read into a new object that shares nothing else with the first one.
    spec_->WriteProperties(bag);
    auto restored = std::make_shared<Specifications>();
    restored->ReadProperties(bag);
    EXPECT_EQ(restored->CurrentCalvaneType().ToLong(), 1);
    EXPECT_EQ(restored->ConnectionString(), db_->ConnectionString());
    auto opened = restored->OpenDatabaseConnection();  // the login dialog is skipped
    ASSERT_TRUE(opened);
    EXPECT_EQ(restored->GetCalvaneName(opened, Variant(int32_t{1})), "Standard Station");
    auto broken = std::make_shared<Specifications>();
    // A provider that does not exist must raise an error that names the class as its source, not
    // come back as an empty connection.
    broken->SetConnectionString("Provider=NoSuchProvider;Data Source=x");
    auto e = testing_support::RaisedError([&] { broken->OpenDatabaseConnection(); });
    EXPECT_EQ(e.Source(), "Calvane.Specifications");
    auto fresh = std::make_shared<Specifications>();
    EXPECT_EQ(fresh->ConnectionString().find("Password"), std::string::npos);
    EXPECT_TRUE(fresh->CurrentCalvaneType().IsNull());
}

// A stand-in for the engine's loaders: opens its row read-only.
class StandInTest : public calvane::LoadableTest {
public:
    explicit StandInTest(std::string name) : name_(std::move(name)) {}
    std::string ClassName() const override { return "Calvane." + name_; }
    // The group is kept before anything can fail. With no connection given it opens one through
    // the catalog, and a name that matches none of the lines below leaves rs empty, so the load
    // answers false.
    bool LoadRecord(int32_t id, std::shared_ptr<automation::Object> group,
                    std::shared_ptr<Specifications> catalog, std::shared_ptr<data::Connection> cn) override {
        this->group = group;
        if (!cn) cn = catalog->OpenDatabaseConnection();
        if (!cn) return false;
        std::shared_ptr<data::Recordset> rs;
        if (name_ == "GroupTestDefinition") rs = catalog->OpenGroupTestDefinitionRecord(cn, Variant(id), true);
        if (name_ == "LeakTest") rs = catalog->OpenLeakTestRecord(cn, Variant(id), true);
        if (name_ == "ExcitationTest") rs = catalog->OpenExcitationTestRecord(cn, Variant(id), true);
        if (name_ == "PressureProfile") rs = catalog->OpenPressureProfileRecord(cn, Variant(id), true);
        if (name_ == "TemperatureProfile") rs = catalog->OpenTemperatureProfileRecord(cn, Variant(id), true);
        if (!rs) return false;
        label = rs->Value("Label").ToString();
        return true;
    }
    std::string label;
    std::shared_ptr<automation::Object> group;

private:
    std::string name_;
};

TEST_P(Catalog, LoadingThroughTheEngineLoaders) {
    // The hook gets the bare class name, such as "LeakTest", which StandInTest uses to choose the
    // catalog method for its row.
    calvane::SpecificationsHooks().loader = [](const std::string& name) {
        return std::make_shared<StandInTest>(name);
    };
    Variant g = Insert("[Group Test Definition]", "GroupTestDefinitionID", {"Label"}, {Variant("G1")});
    Variant l = Insert("[Leak Test]", "LeakTestID", {"Label"}, {Variant("L1")});
    auto group = std::dynamic_pointer_cast<StandInTest>(spec_->LoadGroupTestDefinition(g.ToLong(), cn_));
    ASSERT_TRUE(group);
    EXPECT_EQ(group->label, "G1");
    auto leak = std::dynamic_pointer_cast<StandInTest>(spec_->LoadLeakTest(l.ToLong(), group, cn_));
    ASSERT_TRUE(leak);
    // The group passed to LoadLeakTest must reach the loader as the very same object.
    EXPECT_EQ(leak->group, group);
    // The table has a row but not this key, so the message is "Test Not Found". The temperature
    // profile table below is empty and gives the other message.
    EXPECT_FALSE(spec_->LoadGroupTestDefinition(g.ToLong() + 50, cn_));
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].title, "Test Not Found");
    EXPECT_FALSE(spec_->LoadTemperatureProfile(3, cn_));
    EXPECT_EQ(messages_.back().title, "No Test Found");
    // A class or window the catalog is asked for that names nothing is
    // reported with its name.
    calvane::SpecificationsHooks().loader = [](const std::string&) { return nullptr; };
    auto e = testing_support::RaisedError([&] { spec_->LoadLeakTest(l.ToLong(), nullptr, cn_); });
    EXPECT_EQ(e.HResult(), 0x800A01ADu);
    EXPECT_EQ(e.Source(), "Calvane.Specifications");
    EXPECT_EQ(e.Description(), "There is no test class named \"LeakTest\".");
    calvane::SpecificationsHooks().editor = [](const std::string&) { return nullptr; };
    e = testing_support::RaisedError([&] { spec_->EditLeakTest(cn_, l); });
    EXPECT_EQ(e.Description(), "There is no editor window named \"frmLeakTestEditor\".");
    // The edit failed before a window could open. The count of open editors must not stay raised,
    // or the object would report an edit for ever.
    EXPECT_FALSE(spec_->IsEditingTest());
}

TEST_P(Catalog, LoadsTheEngineModels) {
    auto now = Variant(automation::Date::FromParts(2026, 12, 12, 12));
    // No loader hook is set in this test, so the engine's own classes do the loading. The
    // excitation test goes in first because the group below stores its key.
    Variant x = Insert("[Excitation Test]", "ExcitationTestID",
                       {"Label", "CalvaneID", "ExcitationUnitsID", "ExpectedOutput", "ToleranceLimit",
                        "ShowSpecWarning", "NormalizeToSpec", "DateCreated", "DateModified"},
                       {Variant("X1"), Variant(int32_t{1}), Variant(int32_t{1}), Variant(10.0), Variant(0.5),
                        Variant(true), Variant(false), now, now});
    Variant g = Insert("[Group Test Definition]", "GroupTestDefinitionID",
                       {"Label", "CalvaneID", "PressureUnitsID", "MinimumPressure", "MaximumPressure",
                        "VentPressurePoint", "ExcitationTestID", "DateCreated", "DateModified"},
                       {Variant("G1"), Variant(int32_t{1}), Variant(int32_t{2}), Variant(0.0), Variant(100.0),
                        Variant(true), x, now, now});
    auto group = std::dynamic_pointer_cast<calvane::GroupTestDefinition>(spec_->LoadGroupTestDefinition(g.ToLong(), cn_));
    ASSERT_TRUE(group);
    EXPECT_EQ(group->Label(), "G1");
    EXPECT_EQ(group->Units()->Label(), "kPa");
    // Loading the group loads the excitation test it links to as well; no separate call is needed.
    ASSERT_TRUE(group->Excitation());
    EXPECT_EQ(group->Excitation()->Label(), "X1");
    auto excitation = std::dynamic_pointer_cast<calvane::ExcitationTest>(spec_->LoadExcitationTest(x.ToLong(), cn_));
    ASSERT_TRUE(excitation);
    EXPECT_DOUBLE_EQ(excitation->ToleranceLimit(), 0.5);
    EXPECT_FALSE(spec_->LoadExcitationTest(x.ToLong() + 9, cn_));
    EXPECT_EQ(messages_.back().title, "Test Not Found");
    // A group naming a leak test this build cannot load fails its load.
    cn_->Execute("UPDATE [Group Test Definition] SET [LeakTestID] = 1", {});
    // The check applies only where no class answers to "LeakTest". In a build that has one, this
    // part is passed over.
    if (!calvane::NewCatalogObject("LeakTest")) {
        EXPECT_FALSE(spec_->LoadGroupTestDefinition(g.ToLong(), cn_));
    }
}

// A stand-in editor window: records what it saw and answers as told.
class StandInEditor : public calvane::RecordEditorWindow {
public:
    // Keeps a reference to the caller's list, since the window is gone by the time the test looks
    // at what it recorded. The cancel value is copied, so it is fixed when the window is made.
    StandInEditor(Specifications& spec, bool cancel, std::vector<bool>& editing)
        : spec_(spec), cancel_(cancel), editing_(editing) {}
    void SetRecordset(std::shared_ptr<data::Recordset> rs) override { rs_ = rs; }
    void ShowModal() override {
        // Asked while the window is open, which is the one moment when the editing state can be
        // seen from inside.
        editing_.push_back(spec_.IsEditingTest());
        // A row is written only when the recordset is adding one. An existing record is left as it
        // was, and a cancelled window writes nothing.
        if (!cancel_ && rs_->Mode() == data::EditMode::Add) {
            rs_->SetValue("Label", Variant("New"));
            rs_->Update();
        }
    }
    bool Cancel() const override { return cancel_; }
    // Column 0 is the key column of the tables edited here. For an added row it can be read after
    // Update has stored the row.
    Variant Key() const override { return rs_->Value(size_t{0}); }

private:
    Specifications& spec_;
    bool cancel_;
    std::vector<bool>& editing_;
    std::shared_ptr<data::Recordset> rs_;
};

TEST_P(Catalog, EditorsCountWhileOpenAndReturnTheKey) {
    std::vector<bool> editing;
    std::vector<std::string> forms;
    bool cancel = false;
    // Everything is captured by reference, so setting cancel to true further down changes the
    // windows made after that.
    calvane::SpecificationsHooks().editor = [&](const std::string& form) {
        forms.push_back(form);
        return std::make_unique<StandInEditor>(*spec_, cancel, editing);
    };
    calvane::SpecificationsHooks().keyedRecordPicker = [](const calvane::KeyedRecordPickerSettings&) {
        return calvane::KeyedRecordPickerResult{false, true, Variant()};
    };
    // A Null key opens neither picker nor editor; the list of forms stays empty.
    EXPECT_TRUE(spec_->EditLeakTest(cn_, Variant::Null()).IsNull());
    EXPECT_TRUE(forms.empty());
    Variant key = spec_->EditLeakTest(cn_);  // Add New in the picker
    ASSERT_FALSE(key.IsNull());
    EXPECT_EQ(Cell("SELECT [Label] FROM [Leak Test] WHERE [LeakTestID] = ?", {key}).ToString(), "New");
    Variant td = Insert("[Test Definition]", "TestDefinitionID", {"Label"}, {Variant("T")});
    // An existing record gives back its own key. After a cancelled edit the result is Null, even
    // though the record exists.
    EXPECT_EQ(spec_->EditTestDefinition(cn_, td).ToLong(), td.ToLong());
    cancel = true;
    EXPECT_TRUE(spec_->EditTestDefinition(cn_, td).IsNull());
    spec_->EditTestConfigurations(cn_);
    EXPECT_EQ(forms, (std::vector<std::string>{"frmLeakTestEditor", "frmTestDefEditor", "frmTestDefEditor",
                                               "frmTestConfigEditor"}));
    // The test definition editor is the one window that does not count.
    EXPECT_EQ(editing, (std::vector<bool>{true, false, false, true}));
    EXPECT_FALSE(spec_->IsEditingTest());
}

// A stand-in for the configuration editor: keeps the rows it was given.
class ConfigEditor : public calvane::RecordEditorWindow {
public:
    explicit ConfigEditor(std::vector<std::string>& labels) : labels_(labels) {}
    void SetRecordset(std::shared_ptr<data::Recordset> rs) override { rs_ = rs; }
    void ShowModal() override {
        // Notes the row the recordset stands on and then how many rows it holds, so each window
        // adds two entries.
        labels_.push_back(rs_->EOF_() ? "(end)" : rs_->Value("Label").ToString());
        labels_.push_back(std::to_string(rs_->RecordCount()));
    }
    bool Cancel() const override { return false; }
    Variant Key() const override { return Variant(); }

private:
    std::vector<std::string>& labels_;
    std::shared_ptr<data::Recordset> rs_;
};

TEST_P(Catalog, TestConfigurationsOfTheCurrentStationType) {
    Variant other = Insert("[Test Station]", "CalvaneID", {"Label"}, {Variant("Other")});
    Insert("[Test Configuration]", "TestConfigurationID", {"Label", "CalvaneID"}, {Variant("A"), Variant(int32_t{1})});
    Variant b = Insert("[Test Configuration]", "TestConfigurationID", {"Label", "CalvaneID"}, {Variant("B"), other});
    std::vector<std::string> seen;
    calvane::SpecificationsHooks().editor = [&](const std::string&) { return std::make_unique<ConfigEditor>(seen); };
    // No station type is set yet, so both configurations are listed and the first is current: "A",
    // "2". With the key of B the list is the same but stands on B: "B", "2".
    spec_->EditTestConfigurations(cn_);
    spec_->EditTestConfigurations(cn_, b);
    // The list now holds only the other station's configuration: "B", "1". The call with a Null
    // key opens no window, which is why four calls leave three pairs.
    spec_->SetCurrentCalvaneType(cn_, other);
    spec_->EditTestConfigurations(cn_);
    spec_->EditTestConfigurations(cn_, Variant::Null());
    EXPECT_EQ(seen, (std::vector<std::string>{"A", "2", "B", "2", "B", "1"}));
    cn_->Execute("DELETE FROM [Test Configuration]");
    spec_->EditTestConfigurations(cn_, b);  // an empty result is a message, not a fault
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].prompt, "[Test Configuration] contains no test records.");
}

TEST_P(Catalog, RowCopyReadsBackItsOwnKey) {
    Variant a = Insert("[Excitation Test]", "ExcitationTestID", {"Label", "ExpectedOutput", "CalvaneID"},
                       {Variant("Exc"), Variant(2.5), Variant(int32_t{1})});
    // Inserted after the source, so the copy must get a key above this one. Reading back the
    // source's key or this row's would fail the check below.
    Variant b = Insert("[Excitation Test]", "ExcitationTestID", {"Label"}, {Variant("Other")});
    Variant copy = spec_->CopyRecord(cn_, "[Excitation Test]", "ExcitationTestID", a);
    ASSERT_FALSE(copy.IsNull());
    EXPECT_GT(copy.ToLong(), b.ToLong());
    auto rs = cn_->Query("SELECT * FROM [Excitation Test] WHERE [ExcitationTestID] = ?", {copy});
    ASSERT_FALSE(rs->EOF_());
    EXPECT_EQ(rs->Value("Label").ToString(), "Copy of Exc");
    EXPECT_DOUBLE_EQ(rs->Value("ExpectedOutput").ToDouble(), 2.5);
    EXPECT_EQ(rs->Value("CalvaneID").ToLong(), 1);
    // The source was inserted without a date, yet the copy has one.
    EXPECT_FALSE(rs->Value("DateCreated").IsNull());
    // A missing source saves nothing.
    script_.answer(ui::Answer::OK);
    EXPECT_TRUE(spec_->CopyRecord(cn_, "[Excitation Test]", "ExcitationTestID", Variant(int32_t{500})).IsNull());
    // A missing source is shown as a message box through the user interface, not through the
    // MessageInformation event, and needs a scripted answer.
    ASSERT_EQ(script_.shown().size(), 1u);
    EXPECT_EQ(script_.shown()[0].title, "Test Not Found");
    EXPECT_EQ(Count("SELECT COUNT(*) FROM [Excitation Test]"), 3);
}

TEST_P(Catalog, ShallowAndDeepCopies) {
    Variant exc = Insert("[Excitation Test]", "ExcitationTestID", {"Label"}, {Variant("E")});
    Variant leak = Insert("[Leak Test]", "LeakTestID", {"Label"}, {Variant("L")});
    Variant g = Insert("[Group Test Definition]", "GroupTestDefinitionID", {"Label", "ExcitationTestID", "LeakTestID"},
                       {Variant("G"), exc, leak});
    Variant td = Insert("[Test Definition]", "TestDefinitionID", {"Label", "ExcitationTestID"}, {Variant("T"), exc});
    // The same group is linked twice on purpose, as the first and the second step of the
    // definition.
    for (int seq : {1, 2})
        cn_->Execute("INSERT INTO [Group Test Definition Link] VALUES (?, ?, ?)", {td, g, Variant(int32_t(seq))});

    // False asks for a shallow copy: the new group points to the same excitation test, and a link
    // that was Null stays Null.
    Variant shallow = spec_->CopyGroupTestDefinition(cn_, g, Variant(false));
    auto s = cn_->Query("SELECT * FROM [Group Test Definition] WHERE [GroupTestDefinitionID] = ?", {shallow});
    EXPECT_EQ(s->Value("ExcitationTestID").ToLong(), exc.ToLong());
    EXPECT_TRUE(s->Value("PressureProfileID").IsNull());

    int asked = 0;
    // The hook stands for the question how to copy: true is deep, false is shallow and no value is
    // a cancelled question.
    calvane::SpecificationsHooks().copyMethod = [&]() -> std::optional<bool> {
        ++asked;
        return true;
    };
    Variant deepTd = spec_->CopyTestDefinition(cn_, td);
    // The question comes once for the whole copy, although two groups and their tests are copied
    // below it.
    EXPECT_EQ(asked, 1);
    auto t = cn_->Query("SELECT * FROM [Test Definition] WHERE [TestDefinitionID] = ?", {deepTd});
    EXPECT_EQ(t->Value("Label").ToString(), "Copy of T");
    EXPECT_NE(t->Value("ExcitationTestID").ToLong(), exc.ToLong());
    auto links = cn_->Query(
        "SELECT * FROM [Group Test Definition Link] WHERE [TestDefinitionID] = ? ORDER BY [SequenceNumber]", {deepTd});
    std::vector<int32_t> groups;
    // The links of the copy are read in order and must again run 1, 2 without a gap.
    for (int seq = 1; !links->EOF_(); links->MoveNext(), ++seq) {
        EXPECT_EQ(links->Value("SequenceNumber").ToLong(), seq);
        groups.push_back(links->Value("GroupTestDefinitionID").ToLong());
    }
    ASSERT_EQ(groups.size(), 2u);  // a group linked twice is copied twice
    EXPECT_NE(groups[0], groups[1]);
    for (int32_t copy : groups) {
        EXPECT_NE(copy, g.ToLong());
        auto row = cn_->Query("SELECT * FROM [Group Test Definition] WHERE [GroupTestDefinitionID] = ?",
                              {Variant(copy)});
        // The deep copy reaches the last level: each new group points to a copied leak test and
        // not to the original.
        EXPECT_EQ(Cell("SELECT [Label] FROM [Leak Test] WHERE [LeakTestID] = ?", {row->Value("LeakTestID")})
                      .ToString(),
                  "Copy of L");
    }
    // No value cancels the copy: the result is Null and no row is added.
    calvane::SpecificationsHooks().copyMethod = [] { return std::optional<bool>(); };
    int64_t before = Count("SELECT COUNT(*) FROM [Test Definition]");
    EXPECT_TRUE(spec_->CopyTestDefinition(cn_, td).IsNull());
    EXPECT_EQ(Count("SELECT COUNT(*) FROM [Test Definition]"), before);
    // Shallow: own link rows to the same groups.
    Variant shallowTd = spec_->CopyTestDefinition(cn_, td, Variant(int16_t{0}));
    // An integer 0 counts as false. Both link rows are copied and still name the original group.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM [Group Test Definition Link] WHERE [TestDefinitionID] = ? AND "
                    "[GroupTestDefinitionID] = ?",
                    {shallowTd, g}),
              2);
}

TEST_P(Catalog, DeepGroupCopyAndMissingSources) {
    Variant exc = Insert("[Excitation Test]", "ExcitationTestID", {"Label"}, {Variant("E")});
    Variant g = Insert("[Group Test Definition]", "GroupTestDefinitionID", {"Label", "ExcitationTestID", "CalvaneID"},
                       {Variant("G"), exc, Variant(int32_t{1})});
    int asked = 0;
    calvane::SpecificationsHooks().copyMethod = [&]() -> std::optional<bool> {
        ++asked;
        return true;
    };
    Variant deep = spec_->CopyGroupTestDefinition(cn_, g);
    EXPECT_EQ(asked, 1);
    auto row = cn_->Query("SELECT * FROM [Group Test Definition] WHERE [GroupTestDefinitionID] = ?", {deep});
    EXPECT_EQ(row->Value("Label").ToString(), "Copy of G");
    EXPECT_EQ(row->Value("CalvaneID").ToLong(), 1);
    // A deep copy makes nothing up: the group had no leak test, so its copy has none.
    EXPECT_TRUE(row->Value("LeakTestID").IsNull());
    EXPECT_EQ(Cell("SELECT [Label] FROM [Excitation Test] WHERE [ExcitationTestID] = ?", {row->Value("ExcitationTestID")})
                  .ToString(),
              "Copy of E");
    // A missing source: one message box, no question, no row.
    script_.answer(ui::Answer::OK);
    EXPECT_TRUE(spec_->CopyGroupTestDefinition(cn_, Variant(int32_t{999})).IsNull());
    // Still 1, so the source is looked up before the question is put. The operator is not asked
    // how to copy something that is not there.
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(script_.shown().size(), 1u);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM [Group Test Definition]"), 2);
    // A copy that fails half-way leaves nothing behind: the message box about
    // the linked test has no scripted answer and raises.
    Variant td = Insert("[Test Definition]", "TestDefinitionID", {"Label", "TemperatureProfileID"},
                        {Variant("T"), Variant(int32_t{777})});
    // The profile key 777 has no row, so copying it brings up a message box that has no answer.
    // The exception must undo whatever was written before it, which leaves the one original
    // definition.
    EXPECT_THROW(spec_->CopyTestDefinition(cn_, td, Variant(true)), ui::ScriptError);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM [Test Definition]"), 1);
}

TEST_P(Catalog, OrphanCascadeDeletesOnlyOnYes) {
    Variant exc = Insert("[Excitation Test]", "ExcitationTestID", {"Label"}, {Variant("E")});
    // Used by both the test definition and the DUT test definition, so removing the first must not
    // make it an orphan.
    Variant shared = Insert("[Excitation Test]", "ExcitationTestID", {"Label"}, {Variant("Shared")});
    Variant leak = Insert("[Leak Test]", "LeakTestID", {"Label"}, {Variant("L")});
    Variant g = Insert("[Group Test Definition]", "GroupTestDefinitionID", {"Label", "ExcitationTestID", "LeakTestID"},
                       {Variant("G"), exc, leak});
    Variant td = Insert("[Test Definition]", "TestDefinitionID", {"Label", "ExcitationTestID"}, {Variant("T"), shared});
    Insert("[DUT Test Definition]", "DUTTestDefinitionID", {"Label", "ExcitationTestID"}, {Variant("D"), shared});
    cn_->Execute("INSERT INTO [Group Test Definition Link] VALUES (?, ?, ?)", {td, g, Variant(int32_t{1})});

    // No, and a value a handler wrote that is not Yes, keep everything.
    for (int32_t answer : {7, 2}) {
        // Neither 7 nor 2 is the Yes value 6. The cascade stops after its first question, so
        // nothing further down is asked.
        answers_ = {answer};
        questions_.clear();
        spec_->DeleteOrphanedTestDefinition(cn_, td);
        ASSERT_EQ(questions_.size(), 1u);
        EXPECT_EQ(questions_[0].prompt,
                  "Test definition [T] is no longer referenced by any test configuration.\r\n"
                  "Do you wish to delete this test definition?");
        EXPECT_EQ(questions_[0].buttons, 36);
        EXPECT_EQ(Count("SELECT COUNT(*) FROM [Test Definition]"), 1);
    }
    questions_.clear();
    // One answer more than the four questions need; the list of titles shows how many were really
    // put.
    answers_ = {6, 6, 6, 6, 6};
    // The cascade goes from the definition to its group and then to the group's tests. The link
    // rows go with the definition without a question of their own.
    spec_->DeleteOrphanedTestDefinition(cn_, td);
    std::vector<std::string> titles;
    for (auto& q : questions_) titles.push_back(q.title);
    // The shared excitation test is still used by the DUT definition.
    EXPECT_EQ(titles, (std::vector<std::string>{"Orphaned Test Definition", "Orphaned Group Test Definition",
                                                "Orphaned Leak Test", "Orphaned Excitation Test"}));
    EXPECT_EQ(Count("SELECT COUNT(*) FROM [Test Definition]"), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM [Group Test Definition]"), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM [Group Test Definition Link]"), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM [Leak Test]"), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM [Excitation Test]"), 1);
    EXPECT_EQ(Cell("SELECT [Label] FROM [Excitation Test]").ToString(), "Shared");
    // Null, text and no connection do nothing.
    questions_.clear();
    spec_->DeleteOrphanedExcitationTest(cn_, Variant::Null());
    spec_->DeleteOrphanedExcitationTest(cn_, Variant("abc"));
    spec_->DeleteOrphanedExcitationTest(nullptr, shared);
    EXPECT_TRUE(questions_.empty());
}

TEST_P(Catalog, AnOrphanCascadeThatFailsLeavesNothingDeleted) {
    Variant leak = Insert("[Leak Test]", "LeakTestID", {"Label"}, {Variant("L")});
    Variant g = Insert("[Group Test Definition]", "GroupTestDefinitionID", {"Label", "LeakTestID"},
                       {Variant("G"), leak});
    // A second handler beside the fixture's own, which fails at the leak test question. By then
    // the group has already been answered with Yes.
    auto failing = spec_->MessageQuery.Connect([&](const std::string&, int32_t, const std::string& title, int32_t&) {
        if (title == "Orphaned Leak Test") throw std::runtime_error("lost");
    });
    answers_ = {6, 6};
    // The handler's exception comes out of the call unchanged, and the group must still be there:
    // a Yes counts only if the whole cascade goes through.
    EXPECT_THROW(spec_->DeleteOrphanedGroupTestDefinition(cn_, g), std::runtime_error);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM [Group Test Definition]"), 1);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM [Leak Test]"), 1);
}

// Has the database refuse every INSERT or DELETE (event) on one table.
void RefuseOn(data::Connection& cn, Backend backend, const std::string& event, const std::string& table) {
    // SQLite takes the refusal in the trigger's own body, while PostgreSQL needs a function for
    // the trigger to call. In SQLite, ABORT undoes just the failing statement and leaves the
    // transaction open, so earlier writes vanish only if the calling code rolls back.
    if (backend == Backend::Sqlite) {
        cn.Execute("CREATE TRIGGER refuse BEFORE " + event + " ON " + table + " BEGIN SELECT RAISE(ABORT, 'refused'); END");
        return;
    }
    cn.Execute("CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RAISE EXCEPTION 'refused'; END $$");
    cn.Execute("CREATE TRIGGER refuse BEFORE " + event + " ON " + table + " FOR EACH ROW EXECUTE FUNCTION refuse()");
}

TEST_P(Catalog, ACopyTheDatabaseRefusesPartWayLeavesNothingBehind) {
    Variant exc = Insert("[Excitation Test]", "ExcitationTestID", {"Label"}, {Variant("E")});
    Variant leak = Insert("[Leak Test]", "LeakTestID", {"Label"}, {Variant("L")});
    Variant g = Insert("[Group Test Definition]", "GroupTestDefinitionID", {"Label", "LeakTestID"}, {Variant("G"), leak});
    Variant td = Insert("[Test Definition]", "TestDefinitionID", {"Label", "ExcitationTestID"}, {Variant("T"), exc});
    cn_->Execute(calvane::kInsertGroupTestDefinitionLink, {td, g, Variant(int32_t{1})});
    const char* const tables[] = {"[Test Definition]", "[Group Test Definition]", "[Group Test Definition Link]",
                                  "[Excitation Test]", "[Leak Test]"};
    // Counts the five tables a deep copy writes to, so that a single comparison shows a leftover
    // row in any of them.
    auto counts = [&] {
        std::vector<int64_t> n;
        for (const char* t : tables) n.push_back(Count(std::string("SELECT COUNT(*) FROM ") + t));
        return n;
    };
    const auto before = counts();
    // The deep copy writes the excitation test and the test definition, then
    // copies the group, whose leak test the database refuses.
    RefuseOn(*cn_, GetParam(), "INSERT", "[Leak Test]");
    // The type of the exception is left open, since the refusal comes from two different
    // databases.
    EXPECT_ANY_THROW(spec_->CopyTestDefinition(cn_, td, Variant(true)));
    EXPECT_EQ(counts(), before);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM [Test Definition] WHERE [Label] = ?", {Variant("Copy of T")}), 0);
    // The shallow copy does not touch the refused table and goes through.
    Variant shallow = spec_->CopyTestDefinition(cn_, td, Variant(false));
    // This also shows that the connection still works after the failed copy: no open or broken
    // transaction is left on it.
    ASSERT_FALSE(shallow.IsNull());
    EXPECT_EQ(Count("SELECT COUNT(*) FROM [Group Test Definition Link] WHERE [TestDefinitionID] = ?", {shallow}), 1);
}

TEST_P(Catalog, AnOrphanCascadeTheDatabaseRefusesPartWayDeletesNothing) {
    Variant leak = Insert("[Leak Test]", "LeakTestID", {"Label"}, {Variant("L")});
    Variant g = Insert("[Group Test Definition]", "GroupTestDefinitionID", {"Label", "LeakTestID"}, {Variant("G"), leak});
    Variant td = Insert("[Test Definition]", "TestDefinitionID", {"Label"}, {Variant("T")});
    cn_->Execute(calvane::kInsertGroupTestDefinitionLink, {td, g, Variant(int32_t{1})});
    RefuseOn(*cn_, GetParam(), "DELETE", "[Leak Test]");
    // One Yes each for the definition, the group and the leak test. The questions are all answered
    // before the database refuses the last of the three.
    answers_ = {6, 6, 6};
    EXPECT_ANY_THROW(spec_->DeleteOrphanedTestDefinition(cn_, td));
    EXPECT_EQ(questions_.size(), 3u);
    // Each table started with one row and must still have it, including the link between
    // definition and group.
    for (const char* t : {"[Test Definition]", "[Group Test Definition]", "[Group Test Definition Link]", "[Leak Test]"})
        EXPECT_EQ(Count(std::string("SELECT COUNT(*) FROM ") + t), 1) << t;
}

// While the operator thinks over an orphan question, another station writes
// to the catalog without waiting: every question comes before any write.
TEST_P(Catalog, AnOpenOrphanQuestionLocksNoOtherStationOut) {
    Variant exc = Insert("[Excitation Test]", "ExcitationTestID", {"Label"}, {Variant("E")});
    // A row outside the cascade, but in a table the cascade deletes from. It is the one the second
    // station edits.
    Variant other = Insert("[Excitation Test]", "ExcitationTestID", {"Label"}, {Variant("Other")});
    Variant leak = Insert("[Leak Test]", "LeakTestID", {"Label"}, {Variant("L")});
    Variant g = Insert("[Group Test Definition]", "GroupTestDefinitionID", {"Label", "LeakTestID"}, {Variant("G"), leak});
    Variant td = Insert("[Test Definition]", "TestDefinitionID", {"Label", "ExcitationTestID"}, {Variant("T"), exc});
    cn_->Execute(calvane::kInsertGroupTestDefinitionLink, {td, g, Variant(int32_t{1})});

    // A separate connection to the same database, as another station would have, so locks held by
    // cn_ really stand in its way.
    auto station2 = db_->Connect();
    // A write that waits for a lock fails instead: a lock held meanwhile is
    // held by this very thread, which waits on that write, so the wait could
    // only end in the lock's own time-out (SQLite's busy time-out, the one
    // set here for the server). How long a write took says nothing of that
    // on a busy machine.
    if (GetParam() == data::Backend::Postgres) station2->Execute("SET lock_timeout = 5000");
    std::vector<std::string> failures;
    int writes = 0;
    int n = 0;
    auto meanwhile = spec_->MessageQuery.Connect([&](const std::string&, int32_t, const std::string&, int32_t&) {
        // An exception leaving the handler would end the cascade and hide the remaining questions.
        // The text is kept instead, and the write is counted whether or not it worked.
        try {
            station2->Execute("UPDATE [Excitation Test] SET [Label] = ? WHERE [ExcitationTestID] = ?",
                              {Variant("Edited " + std::to_string(++n)), other});
        } catch (...) {
            failures.push_back(automation::CurrentError().description);
        }
        ++writes;
    });
    answers_ = {6, 6, 6, 6};
    spec_->DeleteOrphanedTestDefinition(cn_, td);
    std::vector<std::string> titles;
    for (auto& q : questions_) titles.push_back(q.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"Orphaned Test Definition", "Orphaned Group Test Definition",
                                                "Orphaned Leak Test", "Orphaned Excitation Test"}));
    // The text after << is evaluated only when the check fails, so front() is never called on an
    // empty list.
    EXPECT_TRUE(failures.empty()) << failures.front();
    EXPECT_EQ(writes, 4);
    // The label carries the number of the last write, so four questions end in "Edited 4". The
    // cascade's own deletes, which come afterwards, have left the other station's change alone.
    EXPECT_EQ(Cell("SELECT [Label] FROM [Excitation Test] WHERE [ExcitationTestID] = ?", {other}).ToString(),
              "Edited 4");
    EXPECT_EQ(Count("SELECT COUNT(*) FROM [Excitation Test]"), 1);
    for (const char* t : {"[Test Definition]", "[Group Test Definition]", "[Group Test Definition Link]", "[Leak Test]"})
        EXPECT_EQ(Count(std::string("SELECT COUNT(*) FROM ") + t), 0) << t;
    station2->Close();
}

// A TEST_P body runs only once its suite is instantiated; this does so for SQLite and PostgreSQL,
// and GetParam() tells a test which of them it is on.
DATA_ON_BOTH_BACKENDS(Catalog);

}  // namespace
