// The pressure profile against fake controllers on a driven clock.
#include <gtest/gtest.h>

#include "calvane/engine/CatalogLoading.h"
#include "calvane/engine/PressureProfile.h"
#include "calvane/engine/profile_test_support.h"
#include "testing/raised_error.h"

namespace calvane::testing {
namespace {

using testing_support::RaisedError;
using ControllerPtr = PressureProfile::ControllerPtr;

// Drives a pressure profile through loading, unit conversion, setting points, venting and
// re-zeroing, and checks results, commands sent, events and elapsed time. A test edits rows of an
// in-memory catalog, loads profile 7 from them alone or through group 1, and runs it against fakes
// whose settling and busy times follow the fixture's clock. Watch writes the events to journal_,
// and error messages take their replies from answers_ in turn, so replies must be queued before
// the call that needs them. The fakes, journal_ and answers_ last for a whole test, so later steps
// clear or reset what they are about to compare.
struct PressureSetup {
    const char* points = "100;200";
    // The tests fill these by position, as in {"100;200", 5, 3, 4}, so changing the order of the
    // fields would silently swap time-outs and hold time.
    int32_t setPointTimeOut = 5, referenceTimeOut = 0, holdTime = 0;
    double tolerance = 1;
};

// Profile 7 in psi (units 3); units 4 and 5 are percentages of type 1 and 2;
// group 1 holds the pressure range 0..200 in psi.
std::shared_ptr<RowSource> PressureCatalog(const PressureSetup& s) {
    // Row names must be the table name, "#" and the key, because RowSource builds the same string
    // to look a record up and returns nullptr when it finds none.
    auto c = std::make_shared<RowSource>();
    c->rows["[Pressure Units]#3"] = {{"PressureUnitsID", 3}, {"Label", "psi"}, {"EngineeringUnit", true},
                                     {"PercentageType", Variant::Null()}};
    c->rows["[Pressure Units]#4"] = {{"PressureUnitsID", 4}, {"Label", "% FS"}, {"EngineeringUnit", false},
                                     {"PercentageType", 1}};
    // A second percentage unit, so that a test can offer group units that are no engineering units
    // either.
    c->rows["[Pressure Units]#6"] = {{"PressureUnitsID", 6}, {"Label", "% other"}, {"EngineeringUnit", false},
                                     {"PercentageType", 1}};
    c->rows["[Pressure Profile]#7"] = {
        {"PressureProfileID", 7},        {"Label", "P7"},
        {"DateCreated", Variant(automation::Date{46000})},
        {"DateModified", Variant()},     {"CalvaneID", 1},
        {"PressureUnitsID", 3},          {"Points", Variant(s.points)},
        {"SetPointTimeOut", s.setPointTimeOut}, {"ReferenceTolerance", s.tolerance},
        {"ReferenceTimeOut", s.referenceTimeOut}, {"HoldTime", s.holdTime},
        {"VentTargetTimeout", 10}};
    // The group points at profile 7 and supplies the range that a percentage is taken of. Its own
    // units are psi, the target of that conversion.
    c->rows["[Group Test Definition]#1"] = {
        {"GroupTestDefinitionID", 1}, {"Label", "G"},
        {"DateCreated", Variant(automation::Date{46000})}, {"DateModified", Variant(automation::Date{46000})},
        {"CalvaneID", 1}, {"PressureUnitsID", 3}, {"MinimumPressure", 0.0}, {"MaximumPressure", 200.0},
        {"ExcitationTestID", Variant::Null()}, {"LeakTestID", Variant::Null()}, {"PressureProfileID", 7},
        {"Description", Variant::Null()}, {"VentPressurePoint", false}};
    return c;
}

// The load is checked with EXPECT_TRUE, which does not stop the test, so a failed load shows up
// here first and the profile is returned all the same.
std::shared_ptr<PressureProfile> LoadAlone(const std::shared_ptr<RowSource>& c) {
    auto p = NewPressureProfile();
    EXPECT_TRUE(p->LoadRecord(7, nullptr, c, nullptr));
    return p;
}

// The group loads its profile through the class registered with the catalog.
std::shared_ptr<PressureProfile> LoadInGroup(const std::shared_ptr<RowSource>& c) {
    auto g = NewGroupTestDefinition();
    EXPECT_TRUE(g->LoadRecord(1, c, nullptr));
    // The cast gives null if the group built its profile from another class, hence the
    // ASSERT_TRUE(p) in the caller. The local group pointer goes away on return, so later
    // conversions cannot count on the caller to hold the group.
    return std::dynamic_pointer_cast<PressureProfile>(g->PressureProfile());
}

class PressureProfileTest : public DrivenProfileFixture {
protected:
    // Both fakes keep a reference to clock_, which is a member of the base fixture and so is built
    // before them and destroyed after them.
    std::shared_ptr<FakePressureController> controller_ = std::make_shared<FakePressureController>(clock_);
    std::shared_ptr<FakePressureController> reference_ = std::make_shared<FakePressureController>(clock_);
    // Records every event of the profile.
    void Watch(PressureProfile& p) {
        On(p.BeginDwelling, [this] { journal_.Add("BeginDwelling"); });
        On(p.BeginVenting, [this] { journal_.Add("BeginVenting"); });
        On(p.BeginWaitingForPressureReference, [this] { journal_.Add("BeginWaitingForPressureReference"); });
        // The value is written down when this handler runs. A handler connected later may still
        // change the target, so the journal can show 100 where the controller receives 150.
        On(p.SettingTargetPressure,
           [this](double& v, const std::string& u) { journal_.Add("SettingTargetPressure " + Variant(v).ToString() + u); });
        struct Named {
            ProgressEvent* e;
            const char* name;
        };
        for (auto [e, name] : {Named{&p.DwellingAtTargetPressure, "DwellingAtTargetPressure"},
                               Named{&p.VentingTargetPressure, "VentingTargetPressure"},
                               Named{&p.WaitingForPressureReference, "WaitingForPressureReference"},
                               Named{&p.WaitingForReZero, "WaitingForReZero"},
                               Named{&p.WaitingForTargetPressure, "WaitingForTargetPressure"}}) {
            // The name is copied into a plain variable because a lambda cannot capture a
            // structured binding before C++20. Each line reads "name elapsed,remaining".
            std::string n = name;
            On(*e, [this, n](int32_t& el, int32_t& rem) { journal_.Add(n + " " + Pair(el, rem)); });
        }
        // With answers_ empty, the message is still recorded but the reply keeps the value it came
        // with, which the tests rely on being Abort.
        AnswerErrors(p.ErrorMessage);
    }
};

// ---------------------------------------------------------------- conversion

TEST_F(PressureProfileTest, ConversionTable) {
    // Each case converts a point of 50%. Type 1 takes it of the full scale: 50% of 200 is 100.
    // Type 2 takes it of the span and adds the minimum: for 100..300 the span is 200, so 100 + 100
    // = 200, and for 10..110 it is 50 + 10 = 60. The last two cases have no conversion and give
    // the tail of the expected message.
    struct Case {
        Variant type;
        double min, max, target, fullScale;
        const char* failure;  // nullptr: converts
    } cases[] = {
        {1, 0, 200, 100, 200, nullptr},
        {2, 100, 300, 200, 200, nullptr},
        {2, 10, 110, 60, 100, nullptr},
        {3, 0, 200, 0, 0, "the group pressure units show an unknown percentage type."},
        {Variant::Null(), 0, 200, 0, 0, "the pressure units show an invalid percentage type."},
    };
    for (const auto& k : cases) {
        auto c = PressureCatalog({"50"});
        // Switches the profile from psi to unit 4, whose percentage type the next line sets for
        // the case. The group stays in psi.
        c->Set("[Pressure Profile]#7", "PressureUnitsID", 4);
        c->Set("[Pressure Units]#4", "PercentageType", k.type);
        c->Set("[Group Test Definition]#1", "MinimumPressure", k.min);
        c->Set("[Group Test Definition]#1", "MaximumPressure", k.max);
        auto p = LoadInGroup(c);
        ASSERT_TRUE(p);
        if (!k.failure) {
            EXPECT_EQ(p->TrueTargetPressure(Variant(0)).ToDouble(), k.target);
            EXPECT_EQ(p->TrueTargetPressure().ToDouble(), k.target);
            std::shared_ptr<PressureUnits> group = NewPressureUnits();
            int32_t psi = 3;
            ASSERT_TRUE(group->LoadRecord(psi, c, nullptr));
            // Calls the conversion directly with the same numbers, since the full scale and the
            // resulting unit name do not show in TrueTargetPressure.
            auto e = ConvertToEngineeringUnits(50, *p->Units(), group.get(), k.min, k.max);
            EXPECT_EQ(e.fullScale, k.fullScale);
            EXPECT_EQ(e.unitsName, "psi");
            continue;
        }
        const std::string text = std::string("Pressure profile pressure units are not engineering units and ") + k.failure;
        auto e = RaisedError([&] { p->TrueTargetPressure(Variant(0)); });
        EXPECT_EQ(e.HResult(), 0x80041107u);
        EXPECT_EQ(e.Source(), "Calvane.PressureProfile");
        EXPECT_EQ(e.Description(), text);
        // A client that clears RaiseException gets Null, and the point's result.
        On(p->Exception, [](int32_t, const std::string&, const std::string&, bool& raise) { raise = false; });
        EXPECT_TRUE(p->TrueTargetPressure(Variant(0)).IsNull());
        EXPECT_EQ(p->SetPressurePoint(controller_), RESULT_UNITS_NOT_CONVERTIBLE);
        // The conversion fails before a command goes out. The cases that do convert never set a
        // point, so the shared controller must still have no calls.
        EXPECT_TRUE(controller_->calls.empty());
    }
    // Without group units, or with group units that are percentages too.
    auto c = PressureCatalog({});
    auto own = NewPressureUnits(), other = NewPressureUnits();
    int32_t four = 4, six = 6;
    ASSERT_TRUE(own->LoadRecord(four, c, nullptr));
    ASSERT_TRUE(other->LoadRecord(six, c, nullptr));
    EXPECT_EQ(ConvertToEngineeringUnits(50, *own, nullptr, 0, 200).reason, "the group pressure units are unknown.");
    EXPECT_EQ(ConvertToEngineeringUnits(50, *own, other.get(), 0, 200).reason,
              "neither are the group pressure units.");
}

// ---------------------------------------------------------------- loading

TEST_F(PressureProfileTest, PointsKeepEveryPieceAndAFailedPointIsReported) {
    auto p = LoadAlone(PressureCatalog({"10;;30"}));
    // Splitting keeps the empty middle piece, so the pieces after it hold their positions and 30
    // stays at index 2.
    ASSERT_EQ(p->Points().ToArray().items.size(), 3u);
    EXPECT_EQ(p->Points().ToArray().items[1].ToString(), "");
    EXPECT_EQ(p->Label(), "P7");
    // The third argument counts points from 1, while TrueTargetPressure and CurrentPressurePoint
    // count from 0. Point 2 is therefore the empty piece at index 1.
    auto e = RaisedError([&] { p->SetPressurePoint(controller_, {}, 2); });
    EXPECT_EQ(e.HResult(), 0x8000FFFFu);
    EXPECT_EQ(e.Description(), "Pressure point 2 has a non-numeric value of \"\".");
    // Asking for point 2 moved the profile to index 1, and the failure left it there instead of
    // moving it on to index 2.
    EXPECT_EQ(p->CurrentPressurePoint(), 1);
    EXPECT_TRUE(controller_->calls.empty());
    EXPECT_EQ(p->TrueTargetPressure(Variant(2)).ToDouble(), 30);
    EXPECT_TRUE(p->TrueTargetPressure(Variant(1)).IsNull());
    // An index that is no number gives Null, just as a piece that is no number does, while an
    // index past the last piece raises an error.
    EXPECT_TRUE(p->TrueTargetPressure(Variant("x")).IsNull());
    EXPECT_EQ(RaisedError([&] { p->TrueTargetPressure(Variant(3)); }).Description(), "Subscript out of range");
    // A number in another locale's form is no number.
    auto q = LoadAlone(PressureCatalog({"2,5"}));
    EXPECT_EQ(RaisedError([&] { q->SetPressurePoint(controller_); }).HResult(), 0x8000FFFFu);

    for (Variant none : {Variant::Null(), Variant(""), Variant()}) {
        auto c = PressureCatalog({});
        c->Set("[Pressure Profile]#7", "Points", none);
        // Only the string entry is expected to load alone, which is what none.IsString() says;
        // Null and an empty Variant are refused.
        auto r = NewPressureProfile();
        // Alone, a profile needs points; in a group it loads and has none to set.
        EXPECT_EQ(r->LoadRecord(7, nullptr, c, nullptr), none.IsString());
        auto g = LoadInGroup(c);
        ASSERT_TRUE(g);
        EXPECT_EQ(g->SetPressurePoint(controller_), RESULT_NO_FURTHER_POINT);
    }
    auto c = PressureCatalog({});
    // DateCreated is required, whereas the catalog's DateModified is an empty Variant and the
    // profile still loads.
    c->Set("[Pressure Profile]#7", "DateCreated", Variant::Null());
    EXPECT_FALSE(NewPressureProfile()->LoadRecord(7, nullptr, c, nullptr));
    c = PressureCatalog({});
    c->Set("[Pressure Profile]#7", "PressureUnitsID", 4);  // a percentage needs a group
    EXPECT_FALSE(NewPressureProfile()->LoadRecord(7, nullptr, c, nullptr));
    // A connection does not make up for a missing record source.
    EXPECT_FALSE(NewPressureProfile()->LoadRecord(7, nullptr, nullptr, std::make_shared<data::Connection>()));
}

// Alone, the range is the span of the points: 5;20;-3 gives -3..20, so the
// reference check of 20 takes 20 as its full scale.
TEST_F(PressureProfileTest, RangeOfThePointsAndTheToleranceBound) {
    // The bound is inclusive: a deviation of exactly 5% passes with a tolerance of 5 and fails
    // with 4.9. The failure ends in Abort because no answer is queued.
    for (double tolerance : {5.0, 4.9}) {
        auto p = LoadAlone(PressureCatalog({"5;20;-3", 5, 2, 0, tolerance}));
        Watch(*p);
        // No separate reference is passed to SetPressurePoint here, so the controller's own
        // reading is checked, and its offset is what counts as the deviation.
        controller_->offset = 1;  // 1 of 20 is 5%
        EXPECT_EQ(p->SetPressurePoint(controller_, {}, 2), tolerance == 5 ? RESULT_OK : RESULT_ABORT);
    }
    // A first point that is no number leaves the range at 0: such a point can
    // be set, but not checked against a reference.
    controller_->offset = 0;
    auto p = LoadAlone(PressureCatalog({"x;5", 5, 0, 0}));
    EXPECT_EQ(p->SetPressurePoint(controller_, {}, 2), RESULT_OK);
    p = LoadAlone(PressureCatalog({"x;5", 5, 1, 0}));
    controller_->calls.clear();
    auto e = RaisedError([&] { p->SetPressurePoint(controller_, {}, 2); });
    EXPECT_EQ(e.HResult(), 0x80041107u);
    EXPECT_EQ(e.Description(), "The full scale of the pressure profile is 0, so the pressure reference cannot be checked.");
    // The zero full scale is noticed before the point is sent, so the controller is not left at a
    // pressure that nobody can check.
    EXPECT_TRUE(controller_->calls.empty());
    EXPECT_FALSE(p->IsBusy());
}

// ---------------------------------------------------------------- setting

TEST_F(PressureProfileTest, APointSetCheckedAndHeld) {
    // Set-point time-out 5, reference time-out 3 and hold time 4 give each phase its own number in
    // the journal.
    auto p = LoadAlone(PressureCatalog({"100;200", 5, 3, 4}));
    Watch(*p);
    controller_->settleSeconds = 2;
    const double start = clock_.now();
    // The second argument is the controller's index, seen as "@2" in its calls. It does not choose
    // the point; with no third argument the profile takes the current one.
    EXPECT_EQ(p->SetPressurePoint(controller_, Variant(2)), RESULT_OK);
    EXPECT_EQ(journal_.lines, (std::vector<std::string>{
                                  "SettingTargetPressure 100psi", "WaitingForTargetPressure 1,4",
                                  "BeginWaitingForPressureReference", "BeginDwelling", "DwellingAtTargetPressure 1,3",
                                  "DwellingAtTargetPressure 2,2", "DwellingAtTargetPressure 3,1",
                                  "DwellingAtTargetPressure 4,0"}));
    // The 7 seconds are 2 for the controller to settle, 1 until the first reference reading and 4
    // of holding. A wait sleeps before it looks, and a look that succeeds raises no event, so
    // settling in 2 seconds yields only "1,4" and the reference check yields no waiting line.
    EXPECT_NEAR(clock_.now() - start, 7.0, 0.01);
    EXPECT_EQ(controller_->calls, std::vector<std::string>{"Pressure 100 @2"});
    EXPECT_EQ(p->CurrentPressurePoint(), 1);
    EXPECT_FALSE(p->IsBusy());
    EXPECT_EQ(p->SetPressurePoint(controller_), RESULT_OK);
    EXPECT_EQ(controller_->calls.back(), "Pressure 200");
    // Both points are used up, so a call without a point number has nothing left. Naming point 1
    // on the next line goes back to the start.
    EXPECT_EQ(p->SetPressurePoint(controller_), RESULT_NO_FURTHER_POINT);
    EXPECT_EQ(p->SetPressurePoint(controller_, {}, 1), RESULT_OK);

    // The client may change the target as it is set.
    journal_.lines.clear();
    // Connected after the handler from Watch, so it has the last word on the target. The check
    // that follows must use 150 as well: judged against 100, the reading would be off by 50 of
    // 200, or 25%, with a tolerance of 1%.
    On(p->SettingTargetPressure, [](double& v, const std::string&) { v = 150; });
    EXPECT_EQ(p->SetPressurePoint(controller_, {}, 1), RESULT_OK);
    EXPECT_EQ(controller_->calls.back(), "Pressure 150");
    // Without an index this gives the target in force, including the client's change. The current
    // point has already moved on to 200.
    EXPECT_EQ(p->TrueTargetPressure().ToDouble(), 150);
}

TEST_F(PressureProfileTest, NoReferenceTimeOutNoHoldAndNoSetPointWait) {
    auto p = LoadAlone(PressureCatalog({"100", 5, 0, 10}));
    Watch(*p);
    controller_->settleSeconds = 1;
    const double start = clock_.now();
    EXPECT_EQ(p->SetPressurePoint(controller_), RESULT_OK);
    // A reference time-out of 0 drops the reference check and the hold with it, so the hold time
    // of 10 adds neither events nor seconds.
    EXPECT_EQ(journal_.lines, std::vector<std::string>{"SettingTargetPressure 100psi"});
    EXPECT_NEAR(clock_.now() - start, 1.0, 0.01);

    // A set-point time-out of 0: the point is sent and not waited for.
    p = LoadAlone(PressureCatalog({"100", 0, 2, 0}));
    Watch(*p);
    controller_->polls = 0;
    // The controller would never report its pressure as set, so the call can only succeed by not
    // asking, which the poll count of 0 confirms.
    controller_->settleSeconds = -1;
    EXPECT_EQ(p->SetPressurePoint(controller_), RESULT_OK);
    EXPECT_EQ(controller_->polls, 0);
    // The reference check still runs when the set-point wait is skipped. The fake reads its target
    // at once, and a hold time of 0 raises no BeginDwelling.
    EXPECT_EQ(journal_.lines.back(), "BeginWaitingForPressureReference");
}

TEST_F(PressureProfileTest, SetPointTimeOutAnswers) {
    struct Case {
        std::vector<int32_t> answers;
        int32_t result;
        int polls;
    } cases[] = {
        {{}, RESULT_ABORT, 3},
        {{vbIgnore}, RESULT_OK, 3},
        {{vbRetry}, RESULT_ABORT, 6},
        // A time-out closed any other way is not a success.
        {{vbCancel}, RESULT_ABORT, 3},
        {{vbOK}, RESULT_ABORT, 3},
        {{vbNo}, RESULT_ABORT, 3},
    };
    for (const auto& k : cases) {
        auto p = LoadAlone(PressureCatalog({"100", 3}));
        Watch(*p);
        controller_->settleSeconds = -1;
        controller_->polls = 0;
        answers_ = k.answers;
        journal_.lines.clear();
        EXPECT_EQ(p->SetPressurePoint(controller_), k.result);
        EXPECT_EQ(controller_->polls, k.polls);
        // One message per time-out: Retry is the only answer that leads to a second one, so it
        // expects 1 + 1 = 2 and the others 1.
        EXPECT_EQ(journal_.Count("ErrorMessage"), k.answers.empty() ? 1u : k.answers.size() + (k.answers[0] == vbRetry));
        EXPECT_EQ(p->CurrentPressurePoint(), 1);  // a point attempt moves on whatever its result
    }
    // Writing 0 into SecondsRemaining times the wait out at once.
    auto p = LoadAlone(PressureCatalog({"100", 30}));
    Watch(*p);
    // Both numbers are passed by reference, and the profile reads the remaining time back. The
    // controller still never settles, so the 30-second wait ends after a single poll and goes
    // through the usual time-out message.
    On(p->WaitingForTargetPressure, [](int32_t&, int32_t& rem) { rem = 0; });
    controller_->polls = 0;
    EXPECT_EQ(p->SetPressurePoint(controller_), RESULT_ABORT);
    EXPECT_EQ(controller_->polls, 1);
    EXPECT_EQ(journal_.lines.back(),
              "ErrorMessage Pressure controller failed to set pressure within tolerances of the instrument.");
}

TEST_F(PressureProfileTest, ReferenceTimeOutRetrySendsThePointAgain) {
    auto p = LoadAlone(PressureCatalog({"100;200", 5, 2, 0}));
    Watch(*p);
    // The profile sends its target only to the controller, so the reference is given its 100 by
    // hand and then reads 110.
    reference_->SetPressure({}, 100);
    reference_->offset = 10;  // 5% of 200, the tolerance is 1%
    answers_ = {vbRetry};
    // Runs after the handler that queues the reply and mends the reference while the message is
    // open, so the retry finds a reading within tolerance. It stays connected, which is why the
    // loop below sets the offset to 10 again each time.
    On(p->ErrorMessage, [this](int32_t, const std::string&, const std::string&, int32_t&) { reference_->offset = 0; });
    EXPECT_EQ(p->SetPressurePoint(controller_, {}, 0, reference_, Variant(3)), RESULT_OK);
    EXPECT_EQ(controller_->calls, (std::vector<std::string>{"Pressure 100", "Pressure 100"}));
    // Two waiting events match the time-out of 2 seconds. The retry raises SettingTargetPressure
    // again, but BeginWaitingForPressureReference is raised only once for the whole point.
    EXPECT_EQ(journal_.Folded(),
              (std::vector<std::string>{"SettingTargetPressure", "BeginWaitingForPressureReference",
                                        "WaitingForPressureReference x2", "ErrorMessage", "SettingTargetPressure"}));
    EXPECT_EQ(journal_.lines[4], "ErrorMessage The pressure reference failed to reach the target pressure within 1%.");

    // Any answer but Retry or Ignore stops without sending again.
    for (int32_t answer : {vbCancel, vbAbort}) {
        reference_->offset = 10;
        controller_->calls.clear();
        answers_ = {answer};
        EXPECT_EQ(p->SetPressurePoint(controller_, {}, 1, reference_), RESULT_ABORT);
        // One call means that the point was sent once and not repeated after the message.
        EXPECT_EQ(controller_->calls.size(), 1u);
    }
}

TEST_F(PressureProfileTest, AnIgnoredReferenceReadingIsNotJudged) {
    // The target is 0 on purpose: if a failed reading were taken as 0, it would match and the
    // point would pass. The second point gives the range a full scale other than 0.
    auto p = LoadAlone(PressureCatalog({"0;10", 5, 2, 0}));
    Watch(*p);
    reference_->failReads = 100;
    // The two Ignore answers go to the two failed readings, one a second. The Abort answers the
    // time-out that follows, because no reading was ever accepted.
    answers_ = {vbIgnore, vbIgnore, vbAbort};
    EXPECT_EQ(p->SetPressurePoint(controller_, {}, 0, reference_), RESULT_ABORT);
    EXPECT_EQ(journal_.Count("WaitingForPressureReference"), 2u);
    EXPECT_EQ(journal_.lines[2],
              "ErrorMessage The pressure profile failed to communicate with the pressure reference.\r\nno reading");
}

TEST_F(PressureProfileTest, ZeroIsReachedByVentingWhenAsked) {
    auto p = LoadAlone(PressureCatalog({"0", 0}));
    Watch(*p);
    p->SetVentWhenSettingZero(true);
    EXPECT_EQ(p->SetPressurePoint(controller_, Variant(2)), RESULT_OK);
    // The set point is sent before the vent so that the controller's target is 0 too, and both
    // commands carry the controller index.
    EXPECT_EQ(controller_->calls, (std::vector<std::string>{"PressureSetPoint 0 @2", "Vent @2"}));
    // A retry after a failed vent sets the pressure.
    controller_->calls.clear();
    controller_->failVents = 1;
    answers_ = {vbRetry};
    // Point 1 is named because the first call has already moved past the only point.
    EXPECT_EQ(p->SetPressurePoint(controller_, Variant(2), 1), RESULT_OK);
    EXPECT_EQ(controller_->calls, (std::vector<std::string>{"PressureSetPoint 0 @2", "Vent @2", "Pressure 0 @2"}));
}

TEST_F(PressureProfileTest, CancelAndSecondsRemainingEndTheDwell) {
    auto p = LoadAlone(PressureCatalog({"100", 5, 1, 30}));
    Watch(*p);
    // Writing 0 ends the hold early but counts as a normal end: 3 of 30 seconds are held and the
    // result is still OK. Cancel, used further down, ends it with Abort instead.
    auto sub = p->DwellingAtTargetPressure.Connect([](int32_t& el, int32_t& rem) {
        if (el == 3) rem = 0;
    });
    EXPECT_EQ(p->SetPressurePoint(controller_), RESULT_OK);
    EXPECT_EQ(journal_.Count("DwellingAtTargetPressure"), 3u);
    auto stop = p->DwellingAtTargetPressure.Connect([&](int32_t& el, int32_t&) {
        if (el == 2) p->SetCancel(true);
    });
    EXPECT_EQ(p->SetPressurePoint(controller_, {}, 1), RESULT_ABORT);
    // A cancelled point also counts as attempted, so the profile has moved on to index 1.
    EXPECT_EQ(p->CurrentPressurePoint(), 1);
    EXPECT_FALSE(p->IsBusy());
}

// ---------------------------------------------------------------- vent, re-zero

TEST_F(PressureProfileTest, VentingWaitsWhileBusyAndAnAbortLeavesItReady) {
    auto p = LoadAlone(PressureCatalog({"100"}));
    Watch(*p);
    // With a time-out of 10, the looks after 1 and 2 seconds find the controller busy and raise
    // "1,9" and "2,8". After 3 seconds it is free, and that look raises nothing.
    controller_->busySeconds = 3;
    EXPECT_EQ(p->VentTargetPressure(controller_, Variant(1)), RESULT_OK);
    EXPECT_EQ(journal_.lines, (std::vector<std::string>{"BeginVenting", "VentingTargetPressure 1,9",
                                                        "VentingTargetPressure 2,8"}));
    // failVents counts down, so just one vent fails and the calls after it work. No answer is
    // queued, so the failure aborts.
    controller_->failVents = 1;
    EXPECT_EQ(p->VentTargetPressure(controller_), RESULT_ABORT);
    EXPECT_FALSE(p->IsBusy());
    EXPECT_EQ(p->SetPressurePoint(controller_), RESULT_OK);
    // OK goes on as Ignore does; Yes vents again.
    for (int32_t answer : {vbOK, vbYes}) {
        controller_->calls.clear();
        controller_->failVents = 1;
        answers_ = {answer};
        EXPECT_EQ(p->VentTargetPressure(controller_), RESULT_OK);
        // Yes sends a second vent, which succeeds. OK accepts the failed one, so a single call
        // remains and the result is still RESULT_OK.
        EXPECT_EQ(controller_->calls.size(), answer == vbYes ? 2u : 1u);
    }
}

TEST_F(PressureProfileTest, ReZeroSendsThenWaits) {
    auto p = LoadAlone(PressureCatalog({"100"}));
    Watch(*p);
    controller_->busySeconds = 2;
    // The third argument here is the time-out in seconds, not a point: after 1 of 5 seconds 4
    // remain, and after 2 the controller is free.
    EXPECT_EQ(p->ReZeroPressureController(controller_, {}, 5), RESULT_OK);
    EXPECT_EQ(journal_.lines, std::vector<std::string>{"WaitingForReZero 1,4"});
    // A Cancel left over from an earlier operation is not cleared: the
    // command goes out and the wait ends.
    p->SetCancel(true);
    controller_->calls.clear();
    EXPECT_EQ(p->ReZeroPressureController(controller_), RESULT_ABORT);
    EXPECT_EQ(controller_->calls, std::vector<std::string>{"ReZero"});
    controller_->busySeconds = 100;
    // Without clearing Cancel, the wait would end as it did above and the time-out message checked
    // below would not appear.
    p->SetCancel(false);
    EXPECT_EQ(p->ReZeroPressureController(controller_, {}, 2), RESULT_ABORT);
    EXPECT_EQ(journal_.lines.back(),
              "ErrorMessage Pressure controller failed to re-zero within the specified time-out period.");
}

TEST_F(PressureProfileTest, BusyNothingAndUnexpectedErrors) {
    auto p = LoadAlone(PressureCatalog({"100", 2}));
    controller_->settleSeconds = 1;
    std::vector<uint32_t> inner;
    // Calls back into the profile while a point is being set. Setting and venting are refused with
    // 0x80010001, but a re-zero goes through with result 0.
    auto sub = p->SettingTargetPressure.Connect([&](double&, const std::string&) {
        inner.push_back(RaisedError([&] { p->SetPressurePoint(controller_); }).HResult());
        inner.push_back(RaisedError([&] { p->VentTargetPressure(controller_); }).HResult());
        // A re-zero may run in between; the point keeps its controller.
        auto other = std::make_shared<FakePressureController>(clock_);
        inner.push_back(static_cast<uint32_t>(p->ReZeroPressureController(other, {}, 0)));
    });
    // RESULT_OK shows that the point was sent to controller_ and waited for there, although the
    // re-zero in between was given another controller.
    EXPECT_EQ(p->SetPressurePoint(controller_), RESULT_OK);
    EXPECT_EQ(inner, (std::vector<uint32_t>{0x80010001u, 0x80010001u, 0u}));
    // Disconnects the reentrant handler so that the calls below do not run it again.
    sub.Reset();

    auto e = RaisedError([&] { p->SetPressurePoint(nullptr, {}, 1); });
    EXPECT_EQ(e.HResult(), 0x80004003u);
    EXPECT_EQ(e.Description(), "The pressure controller parameter is invalid.");
    // Re-zeroing words its null check differently from setting a point, and the texts are compared
    // exactly.
    EXPECT_EQ(RaisedError([&] { p->ReZeroPressureController(nullptr); }).Description(),
              "The pressure controller parameter is nothing.");

    // A failure nobody expected releases the profile and is reported with its
    // own number; the point does not advance.
    auto boom = p->SettingTargetPressure.Connect(
        [](double&, const std::string&) { automation::Raise(0x80041234u, "Client", "handler failed"); });
    e = RaisedError([&] { p->SetPressurePoint(controller_, {}, 1); });
    EXPECT_EQ(e.HResult(), 0x80041234u);
    EXPECT_EQ(e.Source(), "Client");
    EXPECT_FALSE(p->IsBusy());
    // Point 1 is index 0, and it stays current. This differs from a time-out answered with Abort,
    // which moves on to the next point.
    EXPECT_EQ(p->CurrentPressurePoint(), 0);
    auto quiet = p->Exception.Connect([](int32_t, const std::string&, const std::string&, bool& raise) { raise = false; });
    // With raise cleared, the error number becomes the return value. It is cast because its top
    // bit makes it negative as an int32_t. No point number is needed, since the failed call left
    // index 0 current.
    EXPECT_EQ(static_cast<uint32_t>(p->SetPressurePoint(controller_)), 0x80041234u);
}

}  // namespace
}  // namespace calvane::testing
