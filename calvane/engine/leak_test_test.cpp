// The leak test: loading its row from the test definition catalog, and its
// run against a scripted pressure controller on a driven clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "calvane/Calvane.h"
#include "calvane/editors/TestCatalogTables.h"
#include "calvane/engine/CatalogLoading.h"
#include "calvane/engine/LeakTest.h"
#include "calvane/engine/TestCatalog.h"
#include "calvane/engine/catalog_test_support.h"
#include "instrumentation/generic.h"
#include "platform/automation/error.h"
#include "platform/automation/registry.h"
#include "platform/data/test_backends.h"
#include "platform/system/clock.h"
#include "testing/raised_error.h"

namespace calvane {
namespace {

using automation::Variant;
using testing_support::RaisedError;

// A pressure controller whose state follows the driven clock: the set point
// is reported after settleSeconds, an isolated volume loses leakPerSecond,
// and venting keeps it busy for ventSeconds. Failures are scripted per call.
class FakeController : public instrumentation::GenericPressureController {
public:
    // These defaults make a run pass: the set point arrives after 2 s, nothing leaks, and offset,
    // which is added to each reading, is 0. A negative leakPerSecond makes the isolated volume
    // rise instead.
    double settleSeconds = 2, leakPerSecond = 0, ventSeconds = 2, offset = 0;
    // Each counter holds how many of the next calls of its kind fail. Note counts it down, so a
    // value of 1 fails one call and lets the retry through.
    int failSets = 0, failPolls = 0, failIsolates = 0, failReads = 0, failVents = 0;
    // Holds failed calls too, so a retried call appears once per attempt.
    std::vector<std::string> calls;
    // Starts as a text so that a test can tell an index that was passed from no call at all.
    Variant lastIndex = Variant("unset");

    // Seconds on the installed clock, the same one the leak test waits on, so the fake's state
    // moves on with the run's own waits.
    static double Now() { return sys::clock().tickCount() / 1000.0; }

    // Note comes first: a scripted failure raises there and leaves target_ and setAt_ as they
    // were, as if the command had not reached the controller.
    void SetPressure(const Variant& index, double value) override {
        Note("SetPressure", index, failSets);
        target_ = value;
        setAt_ = Now();
    }
    bool PressureIsSet(const Variant& index) override {
        Note("PressureIsSet", index, failPolls);
        return Now() - setAt_ >= settleSeconds;
    }
    void IsolatePressureOutput(const Variant& index) override {
        Note("IsolatePressureOutput", index, failIsolates);
        isolatedAt_ = Now();
    }
    // The reading is worked out from the clock rather than stored. With a target of 100, offset
    // -0.5 and a leak of 1 per second, 5 s after isolation it is 100 - 0.5 - 5 = 94.5. Before
    // isolation there is no loss, whatever leakPerSecond says.
    double Pressure(const Variant& index) override {
        Note("Pressure", index, failReads);
        const double lost = isolatedAt_ < 0 ? 0 : leakPerSecond * (Now() - isolatedAt_);
        return target_ + offset - lost;
    }
    void Vent(const Variant& index) override {
        Note("Vent", index, failVents);
        ventedAt_ = Now();
    }
    // Takes no index and has no failure counter, so it bypasses Note and leaves lastIndex at the
    // index of the call before it. A controller that was not vented is not busy.
    bool IsBusy() override {
        calls.push_back("IsBusy");
        return ventedAt_ >= 0 && Now() - ventedAt_ < ventSeconds;
    }
    double target() const { return target_; }

private:
    // Logs the call before it may raise, so that tests can count failed attempts. fails is a
    // reference to the caller's counter, which is lowered before the raise because nothing after
    // the raise runs.
    void Note(const char* call, const Variant& index, int& fails) {
        calls.push_back(call);
        lastIndex = index;
        if (fails > 0) {
            --fails;
            automation::Raise(0x80040210u, "Fake.Controller", std::string(call) + " failed");
        }
    }
    // The value -1 stands for "not yet" in isolatedAt_ and ventedAt_. Zero would not do, since the
    // driven clock starts at 0 and a run without waits isolates and vents at that very moment.
    double target_ = 0, setAt_ = 0, isolatedAt_ = -1, ventedAt_ = -1;
};

// Records the events of one run as short texts.
struct Recorder {
    std::vector<std::string> events;
    std::vector<int32_t> errorNumbers;
    std::vector<std::string> errorTexts;
    std::vector<int32_t> answers;  // given to ErrorMessage in turn; Abort when used up
    // The judgements as they reached this recorder, before a handler connected later could change
    // them.
    std::vector<bool> inTolerance;
    // Called from inside the leak test's own event, so a test can cancel, start a second run or
    // script a failure at an exact point of the run.
    std::function<void(const std::string&)> onEvent;
    // Subscription types differ from event to event. shared_ptr<void> holds them in one vector and
    // still destroys each one as its real type.
    std::vector<std::shared_ptr<void>> subscriptions;

    template <class E, class H>
    void Hook(E& event, H handler) {
        // The handlers given to Hook capture this, so a Recorder must stay at its address once it
        // is attached.
        subscriptions.push_back(std::make_shared<typename E::Subscription>(event.Connect(handler)));
    }
    // The event is stored before onEvent runs, so the callback finds it at the end of events.
    // Passing e rather than the stored element matters: a nested Add may reallocate the vector.
    void Add(const std::string& e) {
        events.push_back(e);
        if (onEvent) onEvent(e);
    }
    void Attach(LeakTest& t) {
        // Builds a handler for the four tick events, which share one signature. name is kept as a
        // bare pointer, which works because the callers pass string literals.
        auto progress = [this](const char* name) {
            return [this, name](int32_t& elapsed, int32_t& remaining) {
                Add(std::string(name) + " " + std::to_string(elapsed) + "/" + std::to_string(remaining));
            };
        };
        Hook(t.SettingTargetPressure, [this](double& p, const std::string& units) {
            // The cast drops the fraction to give a short text, \"100\" for 100.0. The target
            // itself is passed by reference and left alone here.
            Add("SettingTargetPressure " + std::to_string(static_cast<int>(p)) + " " + units);
        });
        Hook(t.WaitingForTargetPressure, progress("Waiting"));
        Hook(t.BeginDwelling, [this] { Add("BeginDwelling"); });
        Hook(t.DwellingAtTargetPressure, progress("Dwelling"));
        Hook(t.IsolatePressure, [this](const LeakTest::PressureControllerPtr&, const Variant&, int32_t& result) {
            Add("IsolatePressure");
            // With no scripted result the reference keeps the value the leak test gave it, and the
            // leak test then isolates the controller itself.
            if (isolateResult) result = *isolateResult;
        });
        Hook(t.IsolatingTargetPressure, progress("Isolating"));
        Hook(t.PressureDriftFirstReadingTested, [this](const std::string&, bool& in) {
            // Only notes the judgement. A test that wants to overrule it connects a further
            // handler.
            Add(std::string("FirstTested ") + (in ? "in" : "out"));
            inTolerance.push_back(in);
        });
        Hook(t.PressureDriftSecondReadingTested, [this](const std::string&, bool& in) {
            Add(std::string("SecondTested ") + (in ? "in" : "out"));
            inTolerance.push_back(in);
        });
        Hook(t.BeginVenting, [this] { Add("BeginVenting"); });
        Hook(t.VentingTargetPressure, progress("Venting"));
        Hook(t.ErrorMessage, [this](int32_t number, const std::string&, const std::string& text, int32_t& response) {
            Add("ErrorMessage");
            errorNumbers.push_back(number);
            errorTexts.push_back(text);
            // When the answers have run out, response keeps its preset value, which makes the run
            // abort. Tests rely on this to play a client that does not answer.
            if (!answers.empty()) {
                response = answers.front();
                answers.erase(answers.begin());
            }
        });
    }
    // Set to 0, it plays a client that has isolated the pressure itself; set to a negative number,
    // a client whose isolation failed.
    std::optional<int32_t> isolateResult;
};

// Events with the tick events of one kind folded into "name xN".
std::vector<std::string> Folded(const std::vector<std::string>& events) {
    std::vector<std::string> out;
    std::string last;
    int count = 0;
    // Writes out the open group of ticks, if there is one, and resets the count so that a second
    // flush in a row adds nothing.
    auto flush = [&] {
        if (count) out.push_back(last + " x" + std::to_string(count));
        count = 0;
    };
    for (const auto& e : events) {
        // The kind is the text before the first space. For an event without a space, such as
        // BeginVenting, find gives npos and substr returns the whole text.
        const std::string kind = e.substr(0, e.find(' '));
        const bool tick = kind == "Waiting" || kind == "Dwelling" || kind == "Isolating" || kind == "Venting";
        if (tick && kind == last) {
            ++count;
            continue;
        }
        // Closing the group here keeps ticks on either side of a plain event apart: three Dwelling
        // ticks, IsolatePressure and two more give \"Dwelling x3\", \"IsolatePressure\",
        // \"Dwelling x2\".
        flush();
        if (tick) {
            last = kind;
            count = 1;
        } else {
            last.clear();
            out.push_back(e);
        }
    }
    // A run that ends in ticks, such as Venting, still has an open group when the loop is done;
    // without this it would be lost.
    flush();
    return out;
}

// A catalog with its seed units, a Specifications object on it, and rows
// added as the leak test editor writes them.
class LeakCatalog : public datatest::OnBothBackends {
protected:
    // The order counts: the base class must have provided cn_ before the catalog is created on it,
    // and the catalog must exist before rows are inserted or loaded.
    void SetUp() override {
        OnBothBackends::SetUp();
        ASSERT_TRUE(cn_);
        CreateSpecificationsCatalog(*cn_);
        spec_ = std::dynamic_pointer_cast<Specifications>(automation::CreateObject(PROGID_SPECIFICATIONS));
        ASSERT_TRUE(spec_);
        // Keeps the title of each message, the sole trace here of why a load returned null.
        info_ = spec_->MessageInformation.Connect(
            [this](const std::string&, int32_t, const std::string& title) { titles_.push_back(title); });
    }

    // Returns the key of the new row, which the loaders below take through ToLong.
    Variant Insert(const std::string& table, const std::string& key, std::vector<std::string> fields,
                   std::vector<Variant> values) {
        return testing::InsertRow(cn_, table, key, fields, values);
    }

    // A [Leak Test] row with every column set (units key, target); change
    // lets a test replace one column's value first.
    Variant LeakRow(int32_t units, double target,
                    std::vector<std::pair<std::string, Variant>> change = {}) {
        // A fixed time, so that the rows do not depend on the day the test runs.
        const Variant now(automation::Date::FromParts(2026, 12, 12, 12));
        // fields and values are matched by position; a column added to one needs its value at the
        // same place in the other.
        std::vector<std::string> fields = {"Label", "CalvaneID", "PressureUnitsID", "TargetPressure",
                                           "SetTargetTimeout", "DwellTime", "TestTime",
                                           "FirstReadingDriftTolerance", "SecondReadingDriftTolerance",
                                           "AbortOnFailure", "IsolationStabilityTime", "VentTargetPressure",
                                           "VentTargetTimeout", "DateCreated", "DateModified"};
        std::vector<Variant> values = {Variant("Leak 1"), Variant(int32_t{1}), Variant(units), Variant(target),
                                       Variant(int32_t{60}), Variant(int32_t{5}), Variant(int32_t{5}),
                                       Variant(0.5), Variant(0.5), Variant(true), Variant(int32_t{5}),
                                       Variant(true), Variant(int32_t{60}), now, now};
        // A name that matches no column changes nothing and raises no error, so a misspelt column
        // leaves the test running on the default row.
        for (auto& [field, value] : change)
            for (size_t i = 0; i < fields.size(); ++i)
                if (fields[i] == field) values[i] = value;
        return Insert("[Leak Test]", "LeakTestID", fields, values);
    }

    // units, minimum and maximum form the range that a percentage target is converted with. leak
    // is the key of a linked leak test row; Null links none.
    std::shared_ptr<GroupTestDefinition> Group(int32_t units, double minimum, double maximum,
                                               const Variant& leak = Variant::Null()) {
        const Variant now(automation::Date::FromParts(2026, 12, 12, 12));
        Variant g = Insert("[Group Test Definition]", "GroupTestDefinitionID",
                           {"Label", "CalvaneID", "PressureUnitsID", "MinimumPressure", "MaximumPressure",
                            "VentPressurePoint", "LeakTestID", "DateCreated", "DateModified"},
                           {Variant("G"), Variant(int32_t{1}), Variant(units), Variant(minimum), Variant(maximum),
                            Variant(false), leak, now, now});
        // The cast passes a null on, so a group that did not load reaches the caller as null and
        // has to be asserted there.
        return std::dynamic_pointer_cast<GroupTestDefinition>(spec_->LoadGroupTestDefinition(g.ToLong(), cn_));
    }

    // Returns null when the row is refused, which the tests use as the sign of a failed load.
    // Without a group the leak test has to find its range from its own row.
    std::shared_ptr<LeakTest> Load(const Variant& key, std::shared_ptr<GroupTestDefinition> group = nullptr) {
        return std::dynamic_pointer_cast<LeakTest>(spec_->LoadLeakTest(key.ToLong(), group, cn_));
    }

    // clock_ must be declared before scoped_, which is built from it; members are destroyed in
    // reverse, so the clock also outlives the object that refers to it.
    sys::DrivenClock clock_;
    sys::ScopedClock scoped_{clock_};
    std::shared_ptr<Specifications> spec_;
    automation::Event<const std::string&, int32_t, const std::string&>::Subscription info_;
    std::vector<std::string> titles_;
};

// Seed units: 1 psi, 2 kPa, 3 bar (engineering), 4 "% Full Scale" (type 1),
// 5 "% Span" (type 2).
TEST_P(LeakCatalog, EngineeringUnitsWithoutAGroupRangeFromZeroToTheTarget) {
    // Units 2 are engineering units, so no group is needed. The range becomes 0 to the target,
    // which makes the target of 150 the full scale too.
    auto leak = Load(LeakRow(2, 150));
    ASSERT_TRUE(leak);
    EXPECT_EQ(leak->Label(), "Leak 1");
    EXPECT_EQ(leak->PressureUnits()->Label(), "kPa");
    EXPECT_EQ(leak->MinimumPressure(), 0);
    EXPECT_EQ(leak->MaximumPressure(), 150);
    EXPECT_EQ(leak->TrueTargetPressure(), 150);
    EXPECT_EQ(leak->IsolationStabilityTime(), 5);
    EXPECT_TRUE(leak->AbortOnFailure());

    EXPECT_FALSE(Load(LeakRow(4, 50)));  // a percentage needs a group
    EXPECT_FALSE(Load(LeakRow(2, 0)));   // nothing to judge a drift against
    // No row has this key. Besides the null result, the Specifications object reports the miss
    // through the message whose title is checked next.
    EXPECT_FALSE(Load(Variant(int32_t{999})));
    EXPECT_EQ(titles_.back(), "Test Not Found");
}

// The first two cases work out as 50 % of 200 = 100, and 100 + 50 % of (300 - 100) = 200. In the
// third, 50 kPa stays 50 although the group is in psi: no conversion between engineering units
// takes place.
TEST_P(LeakCatalog, PercentagesConvertWithTheGroupRange) {
    struct Case {
        int32_t units;
        double minimum, maximum, target, trueTarget;
    } cases[] = {
        {4, 0, 200, 50, 100},    // percent of the maximum
        {5, 100, 300, 50, 200},  // percent of the span, from the minimum
        {2, 0, 200, 50, 50},     // engineering units stay as they are
    };
    for (const auto& c : cases) {
        auto group = Group(1, c.minimum, c.maximum);
        ASSERT_TRUE(group);
        auto leak = Load(LeakRow(c.units, c.target), group);
        ASSERT_TRUE(leak) << c.units;
        EXPECT_EQ(leak->TrueTargetPressure(), c.trueTarget) << c.units;
        EXPECT_EQ(leak->MinimumPressure(), c.minimum);
        EXPECT_EQ(leak->MaximumPressure(), c.maximum);
    }
}

TEST_P(LeakCatalog, UnconvertibleTargetsAreReportedAndNotLoaded) {
    // Both rows are percentage units that give no way to convert: one has a type other than the
    // known 1 and 2, the other has no type at all.
    Variant type3 = Insert("[Pressure Units]", "PressureUnitsID", {"Label", "EngineeringUnit", "PercentageType"},
                           {Variant("% Odd"), Variant(int32_t{0}), Variant(int32_t{3})});
    Variant typeNull = Insert("[Pressure Units]", "PressureUnitsID", {"Label", "EngineeringUnit", "PercentageType"},
                              {Variant("% None"), Variant(int32_t{0}), Variant::Null()});
    // ending is the part of the error text that tells the causes apart. In the third case the leak
    // test's percentage type is valid, but the group's units are a percentage as well, so there is
    // no engineering range to apply it to.
    struct Case {
        Variant units;
        int32_t groupUnits;
        std::string ending;
    } cases[] = {
        {type3, 1, "the group pressure units show an unknown percentage type."},
        {typeNull, 1, "the pressure units show an invalid percentage type."},
        {Variant(int32_t{4}), 5, "neither are the group pressure units."},
    };
    for (const auto& c : cases) {
        auto group = Group(c.groupUnits, 0, 100);
        ASSERT_TRUE(group);
        // The object is created directly instead of through Load, because its Exception event must
        // be connected before the record is loaded; Load would hand back just a null.
        auto object = NewCatalogObject("LeakTest");
        auto leak = std::dynamic_pointer_cast<LeakTest>(object);
        ASSERT_TRUE(leak);
        std::vector<std::pair<int32_t, std::string>> reports;
        auto sub = leak->Exception.Connect([&](int32_t n, const std::string& source, const std::string& d, bool&) {
            EXPECT_EQ(source, PROGID_LEAKTEST);
            reports.push_back({n, d});
        });
        EXPECT_FALSE(object->LoadRecord(LeakRow(c.units.ToLong(), 50).ToLong(), group, spec_, cn_));
        // Exactly one report: a failed conversion must not be followed by a second, more general
        // error.
        ASSERT_EQ(reports.size(), 1u) << c.ending;
        EXPECT_EQ(static_cast<uint32_t>(reports[0].first), 0x80041107u);
        EXPECT_EQ(reports[0].second, "Leak test pressure units are not engineering units and " + c.ending);
        // Unloaded, it refuses to run.
        bool raise = false;
        // Clearing the raise flag turns the refusal into a return value, so that the next line can
        // compare a result code instead of catching an error.
        auto sub2 = leak->Exception.Connect([&](int32_t, const std::string&, const std::string&, bool& r) { r = raise; });
        EXPECT_EQ(leak->Execute(std::make_shared<FakeController>()), RESULT_NOT_INITIALIZED);
    }
}

TEST_P(LeakCatalog, EveryColumnButTheLabelMustHoldAValue) {
    // A fresh row is inserted for each column, with that one column Null and the others at
    // LeakRow's values, so a refusal can be put down to the column named in the message.
    for (const char* column : {"CalvaneID", "PressureUnitsID", "TargetPressure", "SetTargetTimeout", "DwellTime",
                               "IsolationStabilityTime", "FirstReadingDriftTolerance", "TestTime",
                               "SecondReadingDriftTolerance", "AbortOnFailure", "VentTargetPressure",
                               "VentTargetTimeout", "DateCreated"}) {
        EXPECT_FALSE(Load(LeakRow(1, 100, {{column, Variant::Null()}}))) << column;
    }
    // The label is just for display, so Null is read as an empty text and the row still loads.
    auto leak = Load(LeakRow(1, 100, {{"Label", Variant::Null()}}));
    ASSERT_TRUE(leak);
    EXPECT_EQ(leak->Label(), "");
}

// A row as the leak test editor leaves it (its defaults, the rest as the
// table's defaults give them), linked from a group, loads with the group and
// runs from the group's PerformLeakTest.
TEST_P(LeakCatalog, AnEditorRowLoadsWithItsGroupAndRuns) {
    const Variant now(automation::Date::FromParts(2026, 12, 12, 12));
    // The target is inserted as the text \"50\" and still has to load as a number. With units 4
    // and the group's maximum of 200 it becomes 100. The set target timeout of 0 means that the
    // run does not wait for the set point.
    Variant key = Insert("[Leak Test]", "LeakTestID",
                         {"Label", "CalvaneID", "PressureUnitsID", "TargetPressure", "SetTargetTimeout", "DwellTime",
                          "TestTime", "FirstReadingDriftTolerance", "SecondReadingDriftTolerance", "AbortOnFailure",
                          "IsolationStabilityTime", "VentTargetPressure", "VentTargetTimeout", "DateCreated",
                          "DateModified"},
                         {Variant("From the editor"), Variant(int32_t{1}), Variant(int32_t{4}), Variant("50"),
                          Variant(int32_t{0}), Variant(int32_t{5}), Variant(int32_t{5}), Variant(0.5), Variant(0.5),
                          Variant(true), Variant(int32_t{5}), Variant(true), Variant(int32_t{60}), now, now});
    auto group = Group(1, 0, 200, key);
    ASSERT_TRUE(group);
    // The group has loaded its linked leak test by itself, with its own range, so Load is not
    // called for it.
    auto leak = std::dynamic_pointer_cast<LeakTest>(group->LeakTest());
    ASSERT_TRUE(leak);
    EXPECT_EQ(leak->Label(), "From the editor");
    EXPECT_EQ(leak->TrueTargetPressure(), 100);
    auto controller = std::make_shared<FakeController>();
    // The group does not run the leak test itself: it raises PerformLeakTest, and the handler's
    // result goes back through the reference to become the result of group->Execute.
    auto sub = group->PerformLeakTest.Connect([&](int32_t& result) { result = leak->Execute(controller); });
    EXPECT_EQ(group->Execute(), RESULT_OK);
    EXPECT_EQ(controller->target(), 100);
    EXPECT_EQ(controller->calls.back(), "IsBusy");  // vented and waited for it
}

DATA_ON_BOTH_BACKENDS(LeakCatalog);

// ---- Runs (on SQLite only: the database has no part in them)

class LeakRun : public LeakCatalog {
protected:
    // The base set-up comes first because Ready needs the catalog. Each test gets a new
    // controller, with no calls or failures left from another.
    void SetUp() override {
        LeakCatalog::SetUp();
        controller_ = std::make_shared<FakeController>();
    }
    // A psi leak test with a target of 100 and the given column values.
    std::shared_ptr<LeakTest> Ready(std::vector<std::pair<std::string, Variant>> change = {}) {
        auto leak = Load(LeakRow(1, 100, std::move(change)));
        // A row that did not load is returned as null without attaching, so the caller's ASSERT
        // reports it. Repeated calls attach to the same rec_, whose events then have to be cleared
        // between runs.
        if (leak) rec_.Attach(*leak);
        return leak;
    }
    // Counts attempts, including those that failed.
    int Count(const std::string& call) const {
        return static_cast<int>(std::count(controller_->calls.begin(), controller_->calls.end(), call));
    }
    std::shared_ptr<FakeController> controller_;
    Recorder rec_;
};

// Fixes the Variant's type to a 32-bit integer, as in the integer columns of LeakRow.
Variant Whole(int32_t v) { return Variant(v); }

TEST_P(LeakRun, AFullRunRaisesItsEventsInOrder) {
    // The waits get different lengths so that the tick counts below show which column drives which
    // phase: 3 for the hold, 2 for the stability time, 4 for the test time.
    auto leak = Ready({{"SetTargetTimeout", Whole(60)}, {"DwellTime", Whole(3)}, {"IsolationStabilityTime", Whole(2)},
                       {"TestTime", Whole(4)}});
    ASSERT_TRUE(leak);
    auto reference = std::make_shared<FakeController>();
    // The reference needs a pressure of its own, or it would read 0 against a target of 100. Its
    // call list is then cleared, so that it shows just what the run asks of it.
    reference->SetPressure(Variant(), 100);
    reference->calls.clear();
    const double start = clock_.now();
    EXPECT_EQ(leak->Execute(controller_, Whole(2), reference, Whole(3)), RESULT_OK);
    EXPECT_EQ(Folded(rec_.events),
              (std::vector<std::string>{"SettingTargetPressure 100 psi", "Waiting x1", "BeginDwelling", "Dwelling x3",
                                        "IsolatePressure", "Dwelling x2", "FirstTested in", "Isolating x4",
                                        "SecondTested in", "BeginVenting", "Venting x1"}));
    // Ticks carry elapsed and remaining seconds: 1 of 60 leaves 59. With a settling time of 2 s
    // there are two polls but one tick, since the poll that finds the pressure set ends the wait.
    EXPECT_EQ(rec_.events[1], "Waiting 1/59");
    EXPECT_EQ(rec_.events[3], "Dwelling 1/2");
    // There is no Pressure call in this list: given a reference controller, the run takes both
    // readings from it and uses the main one for commands, polling and venting.
    EXPECT_EQ(controller_->calls,
              (std::vector<std::string>{"SetPressure", "PressureIsSet", "PressureIsSet", "IsolatePressureOutput",
                                        "Vent", "IsBusy", "IsBusy"}));
    EXPECT_EQ(controller_->lastIndex.ToLong(), 2);
    EXPECT_EQ(reference->calls, (std::vector<std::string>{"Pressure", "Pressure"}));
    EXPECT_EQ(reference->lastIndex.ToLong(), 3);
    // The terms are settling, hold, stability time, test time and venting, 13 s in all. Time spent
    // anywhere else would show up here.
    EXPECT_NEAR(clock_.now() - start, 2 + 3 + 2 + 4 + 2, 0.01);
    EXPECT_FALSE(leak->IsBusy());
    EXPECT_EQ(leak->PressureDriftFirstReading(), 100);
    EXPECT_EQ(leak->PressureDriftSecondReadingError(), 0);
}

TEST_P(LeakRun, SetTargetTimeoutZeroDoesNotWaitAndNegativeWaitsWithoutLimit) {
    auto leak = Ready({{"SetTargetTimeout", Whole(0)}});
    ASSERT_TRUE(leak);
    EXPECT_EQ(leak->Execute(controller_), RESULT_OK);
    // A timeout of 0 treats the target as reached without asking the controller, so BeginDwelling
    // directly follows SettingTargetPressure.
    EXPECT_EQ(Count("PressureIsSet"), 0);
    EXPECT_EQ(rec_.events[1], "BeginDwelling");

    rec_.events.clear();
    controller_->calls.clear();
    controller_->settleSeconds = 3;
    leak = Ready({{"SetTargetTimeout", Whole(-1)}});
    EXPECT_EQ(leak->Execute(controller_), RESULT_OK);
    EXPECT_EQ(Count("PressureIsSet"), 3);
    // Without a limit the remaining time stays at -1 on each tick. Settling in 3 s takes three
    // polls, and the first two of them leave a tick.
    EXPECT_EQ(std::vector<std::string>(rec_.events.begin() + 1, rec_.events.begin() + 4),
              (std::vector<std::string>{"Waiting 1/-1", "Waiting 2/-1", "BeginDwelling"}));
}

TEST_P(LeakRun, ASetPointTimeOutPassesOnlyOnIgnore) {
    // The timeout is 2 s and the controller needs 1000, so each round makes two polls and then
    // asks. Retry starts a whole new round, hence 4 polls in the second case. The last case gives
    // no answer at all.
    struct Case {
        std::vector<int32_t> answers;
        int32_t result;
        int polls;
    } cases[] = {
        {{vbIgnore}, RESULT_OK, 2},
        {{vbRetry, vbIgnore}, RESULT_OK, 4},
        {{vbCancel}, RESULT_ABORT, 2},
        {{vbOK}, RESULT_ABORT, 2},
        {{}, RESULT_ABORT, 2},
    };
    for (const auto& c : cases) {
        auto controller = std::make_shared<FakeController>();
        controller->settleSeconds = 1000;
        Recorder rec;
        auto leak = Load(LeakRow(1, 100, {{"SetTargetTimeout", Whole(2)}}));
        ASSERT_TRUE(leak);
        rec.Attach(*leak);
        rec.answers = c.answers;
        EXPECT_EQ(leak->Execute(controller), c.result);
        EXPECT_EQ(static_cast<int>(std::count(controller->calls.begin(), controller->calls.end(), "PressureIsSet")),
                  c.polls);
        EXPECT_EQ(rec.errorTexts[0], "The pressure controller failed to set the target pressure.");
        const bool ignored = c.result == RESULT_OK;
        // An ignored time-out skips the hold and goes on to the isolation.
        EXPECT_EQ(std::count(rec.events.begin(), rec.events.end(), "BeginDwelling"), 0);
        EXPECT_EQ(std::count(rec.events.begin(), rec.events.end(), "IsolatePressure"), ignored ? 1 : 0);
        // Whether the run was aborted or passed over the time-out, the last thing the controller
        // hears belongs to venting.
        EXPECT_EQ(controller->calls.back() == "IsBusy" || controller->calls.back() == "Vent", true);
    }
}

TEST_P(LeakRun, TheClientCanIsolateOrReportAFailedIsolation) {
    // handlerResult is what the client's IsolatePressure handler returns. A result of 0 counts as
    // done and the controller is not asked to isolate; a negative one raises ErrorMessage, whose
    // answer then decides. On Ignore the run returns the client's own -5 instead of a general
    // code.
    struct Case {
        int32_t handlerResult;
        std::vector<int32_t> answers;
        int32_t result;
        int isolations;
    } cases[] = {
        {0, {}, RESULT_OK, 0},          // isolated by the client
        {-5, {vbIgnore}, -5, 0},        // its failure passed over: the run ends with it
        {-5, {vbRetry}, RESULT_OK, 1},  // the library isolates after all
        {-5, {}, RESULT_ABORT, 0},
    };
    for (const auto& c : cases) {
        auto controller = std::make_shared<FakeController>();
        Recorder rec;
        auto leak = Load(LeakRow(1, 100));
        ASSERT_TRUE(leak);
        rec.Attach(*leak);
        rec.isolateResult = c.handlerResult;
        rec.answers = c.answers;
        EXPECT_EQ(leak->Execute(controller), c.result) << c.handlerResult;
        EXPECT_EQ(std::count(controller->calls.begin(), controller->calls.end(), "IsolatePressureOutput"),
                  c.isolations);
        // The controller is vented once whichever way the isolation went, also when the run is
        // aborted.
        EXPECT_EQ(std::count(controller->calls.begin(), controller->calls.end(), "Vent"), 1);
        if (c.handlerResult < 0) {
            EXPECT_EQ(rec.errorNumbers[0], -5);
            // rfind with position 0 can match just at the start, so this checks the beginning of
            // the text and leaves the rest open.
            EXPECT_EQ(rec.errorTexts[0].rfind("The leak test failed to isolate the target pressure.", 0), 0u);
        }
    }
}

TEST_P(LeakRun, CancelDuringTheHoldStillVents) {
    auto leak = Ready();
    ASSERT_TRUE(leak);
    // Cancels from within the second of five hold ticks, so the run must notice the flag between
    // ticks and not at the end of the phase.
    rec_.onEvent = [&](const std::string& e) {
        if (e == "Dwelling 2/3") leak->SetCancel(true);
    };
    EXPECT_EQ(leak->Execute(controller_), RESULT_ABORT);
    EXPECT_EQ(rec_.events.back(), "BeginVenting");
    EXPECT_EQ(controller_->calls.back(), "Vent");  // the vent wait ends at its first pass
    EXPECT_EQ(Count("IsolatePressureOutput"), 0);
    EXPECT_FALSE(leak->IsBusy());
    // The end of the run does not clear the flag; it can still be read afterwards to see why the
    // run aborted.
    EXPECT_TRUE(leak->Cancel());
}

TEST_P(LeakRun, ASecondExecuteDuringARunIsRefusedAsBusy) {
    auto leak = Ready();
    ASSERT_TRUE(leak);
    std::vector<uint32_t> refused;
    // Clearing raise makes the refused call return RESULT_BUSY. Otherwise the error would be
    // thrown through the event handler of the run still going on.
    auto sub = leak->Exception.Connect([&](int32_t n, const std::string&, const std::string& d, bool& raise) {
        refused.push_back(static_cast<uint32_t>(n));
        EXPECT_EQ(d, "This leak test is currently busy.");
        raise = false;
    });
    int32_t inner = 0;
    // The inner call is refused before it raises run events, so this handler does not call itself
    // again.
    rec_.onEvent = [&](const std::string& e) {
        if (e == "FirstTested in") inner = leak->Execute(controller_);
    };
    EXPECT_EQ(leak->Execute(controller_), RESULT_OK);
    EXPECT_EQ(inner, RESULT_BUSY);
    EXPECT_EQ(refused, (std::vector<uint32_t>{0x80010001u}));
    // The refused call did not touch the controller, and the outer run went on to its normal end.
    EXPECT_EQ(Count("SetPressure"), 1);
}

TEST_P(LeakRun, DriftsKeepTheirSign) {
    // Errors are the drop in percent of the full scale of 100, tested against 0.5: target minus
    // first reading, then first minus second reading. An offset of -0.5 gives 0.5 and passes, as
    // the limit is included; -1 gives 1 and fails. A leak of 1 per second reads 95 and then 90, an
    // error of 5 both times. A rise gives a negative error and passes.
    struct Case {
        const char* name;
        double offset, leakPerSecond;
        int failReads;
        bool abortOnFailure;
        int32_t result;
        // One entry per reading judged. With abortOnFailure a failed first reading ends the test,
        // so there is no second entry; without it both are judged and the run still returns
        // RESULT_OK.
        std::vector<bool> judged;
    } cases[] = {
        {"tight", 0, 0, 0, true, RESULT_OK, {true, true}},
        {"at the limit", -0.5, 0, 0, true, RESULT_OK, {true, true}},
        {"overshoot passes", 1, 0, 0, true, RESULT_OK, {true, true}},
        {"rise passes", 0, -1, 0, true, RESULT_OK, {true, true}},
        {"undershoot", -1, 0, 0, true, RESULT_FAIL, {false}},
        {"leak", 0, 1, 0, true, RESULT_FAIL, {false}},
        {"leak, run on", 0, 1, 0, false, RESULT_OK, {false, false}},
        {"undershoot, run on", -1, 0, 0, false, RESULT_OK, {false, true}},
        {"reading ignored", 0, 0, 1, true, RESULT_FAIL, {false}},
    };
    for (const auto& c : cases) {
        auto controller = std::make_shared<FakeController>();
        controller->offset = c.offset;
        controller->leakPerSecond = c.leakPerSecond;
        controller->failReads = c.failReads;
        Recorder rec;
        // Used by the case with a failing read alone, as the others raise no ErrorMessage. The
        // ignored reading counts as 0, an error of 100, and so fails.
        rec.answers = {vbIgnore};
        auto leak = Load(LeakRow(1, 100, {{"AbortOnFailure", Variant(c.abortOnFailure)}}));
        ASSERT_TRUE(leak);
        rec.Attach(*leak);
        EXPECT_EQ(leak->Execute(controller), c.result) << c.name;
        EXPECT_EQ(rec.inTolerance, c.judged) << c.name;
        EXPECT_EQ(std::count(controller->calls.begin(), controller->calls.end(), "Vent"), 1) << c.name;
    }
}

// An ignored reading stays 0 and its error is worked out from that 0, never
// left from the run before; the reading is not judged in tolerance.
TEST_P(LeakRun, AnIgnoredReadingIsWorkedOutFromZero) {
    // The readings are 99.8. If the first is ignored, the errors are 100 - 0 = 100 and 0 - 99.8 =
    // -99.8; if the second is, they are 100 - 99.8 = 0.2 and 99.8 - 0 = 99.8.
    struct Case {
        const char* name;
        bool failFirst;
        double firstError, secondError;  // percent of the full scale of 100
    } cases[] = {
        {"first ignored", true, 100, -99.8},
        {"second ignored", false, 0.2, 99.8},
    };
    for (const auto& c : cases) {
        auto controller = std::make_shared<FakeController>();
        controller->offset = -0.2;
        Recorder rec;
        // Running on after a failure is needed here, or an ignored first reading would end the
        // test before the second was taken.
        auto leak = Load(LeakRow(1, 100, {{"AbortOnFailure", Variant(false)}}));
        ASSERT_TRUE(leak);
        rec.Attach(*leak);
        // A first run without failures leaves errors of 0.2 and 0 in the object, values that
        // differ from those expected later, so a leftover would be noticed.
        EXPECT_EQ(leak->Execute(controller), RESULT_OK) << c.name;
        EXPECT_NEAR(leak->PressureDriftFirstReadingError(), 0.2, 1e-9) << c.name;
        EXPECT_NEAR(leak->PressureDriftSecondReadingError(), 0, 1e-9) << c.name;

        rec.inTolerance.clear();
        rec.answers = {vbIgnore};
        if (c.failFirst) controller->failReads = 1;
        // To fail the second reading alone, the failure is set once the first has been judged; set
        // before the run, it would hit the first.
        rec.onEvent = [&](const std::string& e) {
            if (!c.failFirst && e.rfind("FirstTested", 0) == 0) controller->failReads = 1;
        };
        EXPECT_EQ(leak->Execute(controller), RESULT_OK) << c.name;
        EXPECT_EQ(rec.errorNumbers.size(), 1u) << c.name;
        EXPECT_EQ(c.failFirst ? leak->PressureDriftFirstReading() : leak->PressureDriftSecondReading(), 0) << c.name;
        EXPECT_NEAR(leak->PressureDriftFirstReadingError(), c.firstError, 1e-9) << c.name;
        EXPECT_NEAR(leak->PressureDriftSecondReadingError(), c.secondError, 1e-9) << c.name;
        // With the first reading ignored, the second is out as well. Its error of -99.8 is below
        // the limit, but it was measured from a reading that was not taken.
        EXPECT_EQ(rec.inTolerance, (std::vector<bool>{!c.failFirst, false})) << c.name;
    }
}

TEST_P(LeakRun, FailedCallsAreRetriedAsAnsweredAndNotForEver) {
    auto leak = Ready();
    ASSERT_TRUE(leak);
    // Two failures need two answers. Retry and Yes both repeat the call, so the third attempt
    // succeeds.
    controller_->failSets = 2;
    rec_.answers = {vbRetry, vbYes};
    EXPECT_EQ(leak->Execute(controller_), RESULT_OK);
    EXPECT_EQ(Count("SetPressure"), 3);
    // The text joins a fixed sentence and the controller's own description with a line break,
    // while the number passes the controller's error code on unchanged.
    EXPECT_EQ(rec_.errorTexts[0], "Leak test failed to communicate with the pressure controller.\r\nSetPressure failed");
    EXPECT_EQ(rec_.errorNumbers[0], static_cast<int32_t>(0x80040210u));

    // Nobody answers: the first failure aborts, and the controller is still vented.
    controller_->calls.clear();
    controller_->failSets = 1;
    EXPECT_EQ(leak->Execute(controller_), RESULT_ABORT);
    EXPECT_EQ(controller_->calls.front(), "SetPressure");
    EXPECT_EQ(Count("Vent"), 1);

    controller_->calls.clear();
    // Both the failures and the 500 answers exceed the limit, so what ends the run is the leak
    // test's own bound of 100 messages and not a lack of either.
    controller_->failSets = 1000;
    rec_.errorNumbers.clear();
    rec_.answers.assign(500, vbRetry);
    EXPECT_EQ(leak->Execute(controller_), RESULT_ABORT);
    EXPECT_EQ(rec_.errorNumbers.size(), 100u);
}

// Each call's answers: commands (target, vent) stop on Cancel and No and go
// on without the call on OK; queries ask again on Cancel and go on on Ignore.
TEST_P(LeakRun, EachCallActsOnItsOwnAnswers) {
    // Ignoring a failed poll counts as the pressure being set, hence 1 call; after Cancel the poll
    // is repeated, finds the pressure not yet set, and a third succeeds. The 3 Pressure calls are
    // the failed one, its repeat and the second reading. Cancel on Vent aborts a run whose
    // readings had passed.
    struct Case {
        const char* call;
        // A pointer to member, so that the table can name the counter to set on the new controller
        // of each case.
        int FakeController::*fails;
        int32_t answer;
        int32_t result;
        int calls;  // of that call in the run
    } cases[] = {
        // The run goes on without a target set: the readings then fail it.
        {"SetPressure", &FakeController::failSets, vbOK, RESULT_FAIL, 1},
        {"SetPressure", &FakeController::failSets, vbCancel, RESULT_ABORT, 1},
        {"SetPressure", &FakeController::failSets, vbNo, RESULT_ABORT, 1},
        {"PressureIsSet", &FakeController::failPolls, vbCancel, RESULT_OK, 3},
        {"PressureIsSet", &FakeController::failPolls, vbIgnore, RESULT_OK, 1},
        {"IsolatePressureOutput", &FakeController::failIsolates, vbCancel, RESULT_OK, 2},
        {"IsolatePressureOutput", &FakeController::failIsolates, vbIgnore, RESULT_OK, 1},
        {"Pressure", &FakeController::failReads, vbCancel, RESULT_OK, 3},
        {"Vent", &FakeController::failVents, vbOK, RESULT_OK, 1},
        {"Vent", &FakeController::failVents, vbCancel, RESULT_ABORT, 1},
    };
    for (const auto& c : cases) {
        auto controller = std::make_shared<FakeController>();
        (*controller).*c.fails = 1;
        Recorder rec;
        rec.answers = {c.answer};
        auto leak = Load(LeakRow(1, 100));
        ASSERT_TRUE(leak);
        rec.Attach(*leak);
        EXPECT_EQ(leak->Execute(controller), c.result) << c.call << " " << c.answer;
        EXPECT_EQ(std::count(controller->calls.begin(), controller->calls.end(), c.call), c.calls)
            << c.call << " " << c.answer;
        EXPECT_EQ(rec.errorNumbers.size(), 1u);
    }
}

TEST_P(LeakRun, WaitsOfZeroAreSkippedAndTheClientMayChangeTheTargetAndJudgement) {
    auto leak = Ready({{"DwellTime", Whole(0)}, {"IsolationStabilityTime", Whole(0)}, {"TestTime", Whole(0)},
                       {"VentTargetTimeout", Whole(0)}, {"SetTargetTimeout", Whole(0)}});
    ASSERT_TRUE(leak);
    // Connected after the recorder, which therefore still notes 100 before the target is changed
    // to 90. The same order lets it record \"FirstTested out\" below although the client then
    // passes the reading.
    auto target = leak->SettingTargetPressure.Connect([](double& p, const std::string&) { p = 90; });
    controller_->offset = -5;  // out of tolerance, but the client passes it
    auto judge = leak->PressureDriftFirstReadingTested.Connect([](const std::string&, bool& in) { in = true; });
    EXPECT_EQ(leak->Execute(controller_), RESULT_OK);
    EXPECT_EQ(Folded(rec_.events),
              (std::vector<std::string>{"SettingTargetPressure 100 psi", "IsolatePressure", "FirstTested out",
                                        "SecondTested in", "BeginVenting"}));
    EXPECT_EQ(controller_->target(), 90);
    EXPECT_EQ(leak->TrueTargetPressure(), 90);
    // The reading is 90 - 5 = 85, so the drop from the changed target is 5. It is still a
    // percentage of the full scale of 100 fixed at loading, and the client's judgement does not
    // alter it.
    EXPECT_EQ(leak->PressureDriftFirstReadingError(), 5);  // kept as computed
    // A vent timeout of 0 still vents but does not wait for the controller to finish.
    EXPECT_EQ(Count("IsBusy"), 0);
    EXPECT_EQ(clock_.now(), 0);
}

TEST_P(LeakRun, RefusalsBeforeTheRun) {
    auto unloaded = automation::CreateObjectAs<LeakTest>(PROGID_LEAKTEST);
    ASSERT_TRUE(unloaded);
    // With no handler on Exception the refusal is raised as an error, which RaisedError catches
    // and returns.
    auto e = RaisedError([&] { unloaded->Execute(controller_); });
    EXPECT_EQ(e.HResult(), 0x800401F0u);
    EXPECT_EQ(e.Source(), PROGID_LEAKTEST);
    EXPECT_EQ(e.Description(), "This leak test is not properly initialized.");

    auto leak = Ready();
    ASSERT_TRUE(leak);
    EXPECT_EQ(RaisedError([&] { leak->Execute(nullptr); }).HResult(), 0x80004003u);
    // The same null controller again, now with a handler that clears raise: the refusal comes back
    // as a result code instead.
    auto sub = leak->Exception.Connect([](int32_t, const std::string&, const std::string&, bool& raise) { raise = false; });
    EXPECT_EQ(leak->Execute(nullptr), RESULT_POINTER);
    EXPECT_TRUE(controller_->calls.empty());
}

TEST_P(LeakRun, TagHoldsAnObjectOrAValue) {
    auto leak = automation::CreateObjectAs<LeakTest>(PROGID_LEAKTEST);
    ASSERT_TRUE(leak);
    EXPECT_TRUE(leak->Tag().IsEmpty());
    leak->SetTag(Variant(std::shared_ptr<automation::Object>(controller_)));
    // Compares pointers: the tag must give back the very object that was stored, not a copy.
    EXPECT_EQ(leak->Tag().ToObject(), std::shared_ptr<automation::Object>(controller_));
    // A plain value replaces the object, so the tag is not tied to the kind of its first content.
    leak->SetTag(Variant(42.5));
    EXPECT_EQ(leak->Tag().ToDouble(), 42.5);
}

// LeakRun needs its own instantiation, since googletest does not carry over the one made for its
// base fixture LeakCatalog.
INSTANTIATE_TEST_SUITE_P(Sqlite, LeakRun, ::testing::Values(data::Backend::Sqlite), datatest::ParamName);

TEST(CalvaneComponentInfo, ReportsTheCalvaneLibrary) {
    // Created by name and read through named properties, the way a client without the C++ headers
    // would reach it.
    auto info = automation::CreateObject("Calvane.ComponentInfo");
    EXPECT_EQ(automation::GetProperty(info, "Name").ToString(), "libcalvane");
    EXPECT_EQ(automation::GetProperty(info, "Version").ToString(), "1.0.0");
}

}  // namespace
}  // namespace calvane
