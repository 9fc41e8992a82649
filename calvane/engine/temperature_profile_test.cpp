// The temperature profile and its soak against fake chambers on a driven
// clock; both profiles loaded through the test definition catalog.
#include <gtest/gtest.h>

#include "calvane/Calvane.h"
#include "calvane/editors/TestCatalogTables.h"
#include "calvane/engine/CatalogLoading.h"
#include "calvane/engine/PressureProfile.h"
#include "calvane/engine/TemperatureProfile.h"
#include "calvane/engine/TestCatalog.h"
#include "calvane/engine/profile_test_support.h"
#include "platform/automation/registry.h"
#include "platform/data/test_backends.h"
#include "testing/raised_error.h"

namespace calvane::testing {
namespace {

using testing_support::RaisedError;

// The tests fill this by position, so the order of the fields is part of its contract:
// {"25:3600:600:300", 0, 0, 0.5, 1, 60, 0.1} means no time-outs, a tolerance of 0.5, hold
// specification 1, a reading every 60 seconds and a drift limit of 0.1. A field inserted in the
// middle would silently shift the values of such setups.
struct TemperatureSetup {
    const char* points = "25";
    int32_t setPointTimeOut = 0, referenceTimeOut = 0;
    double tolerance = 0.5;
    int32_t holdSpecification = 0, interval = 0;
    double drift = 0;
};

// Rows are found by table name and key joined with "#". The units row has to be there because the
// profile row names units 1; LoadRules points the profile at units 5, which has no row, and the
// load fails.
std::shared_ptr<RowSource> TemperatureCatalog(const TemperatureSetup& s) {
    auto c = std::make_shared<RowSource>();
    c->rows["[Temperature Units]#1"] = {{"TemperatureUnitsID", 1}, {"Label", "C"}};
    // The hold times 300 and 1800 and the dwell of 120 are what a point without times of its own
    // falls back to, so the expectations for plain points such as "20" or "30" come from here.
    c->rows["[Temperature Profile]#9"] = {
        {"TemperatureProfileID", 9}, {"Label", "T9"}, {"DateCreated", Variant::Null()},
        {"DateModified", Variant(automation::Date{46000})}, {"CalvaneID", 1}, {"TemperatureUnitsID", 1},
        {"Points", Variant(s.points)}, {"SetPointTimeOut", s.setPointTimeOut}, {"ReferenceTolerance", s.tolerance},
        {"ReferenceTimeOut", s.referenceTimeOut}, {"MinimumHoldTime", 300}, {"MaximumHoldTime", 1800},
        {"HoldSpecification", s.holdSpecification}, {"CheckDUTSpecification", "All"},
        {"MaximumDUTReadingsDrift", s.drift}, {"DUTReadingsInterval", s.interval}, {"DwellTime", 120}};
    return c;
}

// EXPECT is used since the ASSERT macros return without a value and do not compile in a function
// that returns something. A failed load is therefore recorded, but the test goes on with the
// profile.
std::shared_ptr<TemperatureProfile> Load(const TemperatureSetup& s) {
    auto p = NewTemperatureProfile();
    EXPECT_TRUE(p->LoadRecord(9, TemperatureCatalog(s), nullptr));
    return p;
}

class SoakTest : public DrivenProfileFixture {
protected:
    // Both chambers take the clock of the fixture's base, which is constructed before these
    // members. The settling of the controller and of the reference is thus measured on the same
    // time line as the profile's waits.
    std::shared_ptr<FakeChamber> chamber_ = std::make_shared<FakeChamber>(clock_);
    std::shared_ptr<FakeChamber> reference_ = std::make_shared<FakeChamber>(clock_);
    // Writes each event into the journal as its name, a blank and its values, which is the form
    // the line checks and Count rely on. It only subscribes, so clearing the journal before or
    // after it makes no difference. The handlers write no by-reference argument; a test that wants
    // to steer the soak connects a further handler of its own.
    void Watch(TemperatureProfile& p) {
        struct Begin {
            PhaseBeginEvent* e;
            const char* name;
        };
        for (auto [e, name] : {Begin{&p.BeginDwelling, "BeginDwelling"},
                               Begin{&p.BeginMaximumHoldTime, "BeginMaximumHoldTime"},
                               Begin{&p.BeginMinimumHoldTime, "BeginMinimumHoldTime"},
                               Begin{&p.BeginWaitingForTemperatureReference, "BeginWaitingForTemperatureReference"}}) {
            // The handler outlives this pass of the loop and needs its own copy of the name. A
            // structured binding cannot be captured by a lambda before C++20, hence the plain
            // variable.
            std::string n = name;
            On(*e, [this, n](int32_t&) { journal_.Add(n); });
        }
        struct Progress {
            TemperatureProgressEvent* e;
            const char* name;
        };
        for (auto [e, name] : {Progress{&p.DwellingAtTargetTemperature, "DwellingAtTargetTemperature"},
                               Progress{&p.HoldingAtTargetTemperature, "HoldingAtTargetTemperature"},
                               Progress{&p.WaitingForTargetTemperature, "WaitingForTargetTemperature"},
                               Progress{&p.WaitingForTemperatureReference, "WaitingForTemperatureReference"}}) {
            std::string n = name;
            // The values are the controller's temperature, the reference's temperature, the units,
            // and the elapsed and remaining seconds, so "25,20,C,1,9" is a controller at 25 with
            // its reference still at 20, one second into a wait of ten.
            On(*e, [this, n](double c, double r, const std::string& u, int32_t& el, int32_t& rem) {
                journal_.Add(n + " " + Variant(c).ToString() + "," + Variant(r).ToString() + "," + u + "," +
                             Pair(el, rem));
            });
        }
        On(p.SettingTargetTemperature, [this](double& t, const std::string& u) {
            journal_.Add("SettingTargetTemperature " + Variant(t).ToString() + u);
        });
        // The drift argument is deliberately left unwritten; the cases at the end of
        // StableReadingsEndTheExtraHold depend on it.
        On(p.ReadDUTTemperatures, [this](double&) { journal_.Add("ReadDUTTemperatures"); });
        AnswerErrors(p.ErrorMessage);
    }
};

// ---------------------------------------------------------------- definition

TEST(TemperatureProfileDefinition, PointTextsGiveTemperaturesAndTimes) {
    auto p = NewTemperatureProfile();
    ASSERT_TRUE(p->LoadRecord(9, TemperatureCatalog({"20;25:3600:600:300;30:7200"}), nullptr));
    // The row for 20 has the profile's 1800, 300 and 120, but the one for 30 does not: once a
    // point text carries a time, the times missing after it are 0. "30:7200" therefore gives 7200,
    // 0 and 0.
    struct Row {
        double t;
        int32_t max, min, dwell;
    } want[] = {{20, 1800, 300, 120}, {25, 3600, 600, 300}, {30, 7200, 0, 0}};
    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(p->GetPoint(i), want[i].t) << i;
        EXPECT_EQ(p->GetMaximumHoldTime(i), want[i].max) << i;
        EXPECT_EQ(p->GetMinimumHoldTime(i), want[i].min) << i;
        EXPECT_EQ(p->GetDwellTime(i), want[i].dwell) << i;
    }
    // Points() holds the temperatures with the times cut off: "25:3600:600:300" comes back as
    // "25".
    EXPECT_EQ(p->Points().ToArray().items[1].ToString(), "25");
    EXPECT_EQ(p->Label(), "T9");
    EXPECT_EQ(p->CheckDUTSpecification(), "All");
    EXPECT_EQ(p->MaximumHoldTime(), 1800);

    // A field that is no number keeps the profile's value; times round to the
    // nearest second; a fifth field is ignored.
    ASSERT_TRUE(p->LoadRecord(9, TemperatureCatalog({"25:x:600;25:90.6;-5.5:1:2:3:4;;abc"}), nullptr));
    // The first point is "25:x:600". The unreadable maximum falls back to 1800 while the 600 after
    // it is still taken as the minimum, so a bad field does not shift its neighbours.
    EXPECT_EQ(p->GetMaximumHoldTime(0), 1800);
    EXPECT_EQ(p->GetMinimumHoldTime(0), 600);
    EXPECT_EQ(p->GetMaximumHoldTime(1), 91);
    EXPECT_EQ(p->GetPoint(2), -5.5);
    // In "-5.5:1:2:3:4" the fields after the temperature are maximum 1, minimum 2 and dwell 3; the
    // 4 has no place and is dropped.
    EXPECT_EQ(p->GetDwellTime(2), 3);
    EXPECT_EQ(p->GetMaximumHoldTime(3), 0);  // an empty point text has no times
    // A point text that is no number reads as 0.
    EXPECT_EQ(p->GetPoint(3), 0);
    EXPECT_EQ(p->GetPoint(4), 0);
    // The text has five points, counting the empty one and "abc", since neither is removed from
    // the list. Index 5 is thus the first one past the end.
    auto e = RaisedError([&] { p->GetPoint(5); });
    EXPECT_EQ(e.Source(), "Calvane.TemperatureProfile");
    EXPECT_EQ(e.Description(), "Subscript out of range");
    EXPECT_EQ(RaisedError([&] { p->GetDwellTime(-1); }).Description(), "Subscript out of range");
}

TEST(TemperatureProfileDefinition, LoadRules) {
    auto c = TemperatureCatalog({});
    auto p = NewTemperatureProfile();
    ASSERT_TRUE(p->LoadRecord(9, c, nullptr));  // a Null DateCreated is the present time
    // Null and empty text are kept apart: Null gives Points() that is Null and GetPoint answers 0
    // for the indexes tried, while "" gives an array with no items.
    c->Set("[Temperature Profile]#9", "Points", Variant::Null());
    ASSERT_TRUE(p->LoadRecord(9, c, nullptr));
    EXPECT_TRUE(p->Points().IsNull());
    EXPECT_EQ(p->GetPoint(0), 0);  // no points: 0 whatever the index
    EXPECT_EQ(p->GetPoint(7), 0);
    c->Set("[Temperature Profile]#9", "Points", Variant(""));
    ASSERT_TRUE(p->LoadRecord(9, c, nullptr));
    EXPECT_TRUE(p->Points().ToArray().items.empty());
    c->Set("[Temperature Profile]#9", "TemperatureUnitsID", 5);  // no such units row
    EXPECT_FALSE(p->LoadRecord(9, c, nullptr));
    // A fresh catalog drops the units key 5 set above, so the Null interval alone makes the next
    // load fail. Unlike DateCreated and Points, this column may not be Null.
    c = TemperatureCatalog({});
    c->Set("[Temperature Profile]#9", "DUTReadingsInterval", Variant::Null());
    EXPECT_FALSE(p->LoadRecord(9, c, nullptr));
    // With neither a row source nor a usable connection the load answers false and does not raise.
    EXPECT_FALSE(p->LoadRecord(9, nullptr, std::make_shared<data::Connection>()));
}

// ---------------------------------------------------------------- soak

// Maximum hold 3600, minimum 600, dwell 300: 600 s, then up to 2700 s, then
// 300 s, each second reported with both temperatures.
TEST_F(SoakTest, ThePhasesOfOnePoint) {
    auto p = Load({"25:3600:600:300;30", 0, 10});
    Watch(*p);
    chamber_->settleSeconds = 5;
    reference_->SetTemperature(25);
    reference_->settleSeconds = 7;
    const double start = clock_.now();
    EXPECT_EQ(p->SoakToTemperature(chamber_, reference_), RESULT_OK);
    // Folded drops the values and merges neighbouring lines of one event into a count. The two
    // holds stay apart because BeginMaximumHoldTime lies between them. The extra hold is 3600 -
    // 600 - 300 = 2700 seconds: the maximum includes the minimum hold and the dwell.
    EXPECT_EQ(journal_.Folded(),
              (std::vector<std::string>{"SettingTargetTemperature", "WaitingForTargetTemperature x4",
                                        "BeginWaitingForTemperatureReference", "WaitingForTemperatureReference",
                                        "BeginMinimumHoldTime", "HoldingAtTargetTemperature x600",
                                        "BeginMaximumHoldTime", "HoldingAtTargetTemperature x2700", "BeginDwelling",
                                        "DwellingAtTargetTemperature x300"}));
    EXPECT_EQ(journal_.lines[0], "SettingTargetTemperature 25C");
    // With a set-point time-out of 0 the wait has no limit.
    EXPECT_EQ(journal_.lines[1], "WaitingForTargetTemperature 20,20,C,1,0");
    EXPECT_EQ(journal_.lines[6], "WaitingForTemperatureReference 25,20,C,1,9");
    EXPECT_EQ(journal_.lines[8], "HoldingAtTargetTemperature 25,25,C,1,599");
    EXPECT_EQ(journal_.lines.back(), "DwellingAtTargetTemperature 25,25,C,300,0");
    // The reference began to settle together with the controller and needs 7 seconds to its 5, so
    // it adds just 2: 5 + 2 + 600 + 2700 + 300 = 3607.
    EXPECT_NEAR(clock_.now() - start, 3607, 0.01);
    EXPECT_EQ(chamber_->setPoints, std::vector<double>{25});
    EXPECT_EQ(p->CurrentTemperaturePoint(), 1);
    EXPECT_FALSE(p->IsBusy());
    // Called without a point number, the soak takes the next point each time. After the second one
    // the list is used up, and a further call answers RESULT_NO_FURTHER_POINT.
    EXPECT_EQ(p->SoakToTemperature(chamber_, nullptr), RESULT_OK);  // 30 with the profile's times
    EXPECT_EQ(p->SoakToTemperature(chamber_, nullptr), RESULT_NO_FURTHER_POINT);
}

TEST_F(SoakTest, AResumedHoldAndASkippedExtraHold) {
    // A maximum of 0 leaves no extra hold, and the dwell missing from the text is 0 as well.
    // Without a reference chamber there is no reference wait either, so the minimum hold is the
    // one phase reported.
    auto p = Load({"25:0:600"});
    Watch(*p);
    // The Begin events pass the elapsed seconds by reference, which lets a client resume a hold
    // that was interrupted. Starting at 100 of 600 leaves 500 reports, the first of them with 101
    // elapsed and 499 remaining.
    On(p->BeginMinimumHoldTime, [](int32_t& elapsed) { elapsed = 100; });
    EXPECT_EQ(p->SoakToTemperature(chamber_, nullptr), RESULT_OK);
    EXPECT_EQ(journal_.Folded(), (std::vector<std::string>{"SettingTargetTemperature", "BeginMinimumHoldTime",
                                                           "HoldingAtTargetTemperature x500"}));
    EXPECT_EQ(journal_.lines[2], "HoldingAtTargetTemperature 25,25,C,101,499");

    // A client that says the whole reference wait was spent still gets one check.
    p = Load({"25", 0, 10});
    Watch(*p);
    journal_.lines.clear();
    On(p->BeginWaitingForTemperatureReference, [](int32_t& elapsed) { elapsed = 1000; });
    reference_->settleSeconds = -1;  // reads 20 for ever
    EXPECT_EQ(p->SoakToTemperature(chamber_, reference_), RESULT_ABORT);
    EXPECT_EQ(journal_.Count("WaitingForTemperatureReference"), 1u);
    EXPECT_EQ(journal_.lines.back(), "ErrorMessage Temperature Reference failed to reach 25C to within +/-0.5C.");
}

TEST_F(SoakTest, StableReadingsEndTheExtraHold) {
    auto p = Load({"25:3600:600:300", 0, 0, 0.5, 1, 60, 0.1});
    Watch(*p);
    std::vector<int32_t> askedAt;
    int32_t lastElapsed = 0;
    On(p->HoldingAtTargetTemperature,
       [&](double, double, const std::string&, int32_t& el, int32_t&) { lastElapsed = el; });
    // The elapsed time starts again at 0 with the extra hold, so the requests fall at 60 and 120.
    // The first answer, 0.2, is above the limit of 0.1 and the hold goes on; 0.05 is below it and
    // ends the hold after 600 + 120 = 720 reports. The dwell then runs in full.
    On(p->ReadDUTTemperatures, [&](double& drift) {
        askedAt.push_back(lastElapsed);
        drift = askedAt.size() == 1 ? 0.2 : 0.05;
    });
    EXPECT_EQ(p->SoakToTemperature(chamber_, nullptr), RESULT_OK);
    EXPECT_EQ(askedAt, (std::vector<int32_t>{60, 120}));
    EXPECT_EQ(journal_.Count("HoldingAtTargetTemperature"), 720u);
    EXPECT_EQ(journal_.Count("DwellingAtTargetTemperature"), 300u);

    // A client that never writes the drift leaves it at 0: the extra hold
    // ends at the first request. With a limit of 0 nothing is below it and
    // the whole extra hold runs.
    struct Case {
        // A limit of 0.1 ends at the first request: 600 + 60 = 660 reports. A limit of 0 never
        // ends the hold early: 600 + 2700 = 3300 reports and 2700 / 60 = 45 requests.
        double limit;
        size_t holding, requests;
    } cases[] = {{0.1, 660, 1}, {0, 3300, 45}};
    for (const auto& c : cases) {
        p = Load({"25:3600:600:300", 0, 0, 0.5, 1, 60, c.limit});
        journal_.lines.clear();
        Watch(*p);
        EXPECT_EQ(p->SoakToTemperature(chamber_, nullptr), RESULT_OK) << c.limit;
        EXPECT_EQ(journal_.Count("HoldingAtTargetTemperature"), c.holding) << c.limit;
        EXPECT_EQ(journal_.Count("ReadDUTTemperatures"), c.requests) << c.limit;
        EXPECT_EQ(journal_.Count("DwellingAtTargetTemperature"), 300u) << c.limit;
    }
}

TEST_F(SoakTest, ReferenceToleranceIsStrictAndFailuresStillAdvance) {
    // Both offsets are held against a tolerance of 0.5. The values 25, 0.5 and 25.5 are exact in
    // binary, so the first pass sits precisely on the limit and is refused, while 0.4 passes. The
    // current point moves on in both cases.
    for (double offset : {0.5, 0.4}) {
        auto p = Load({"25:0", 0, 3});
        Watch(*p);
        reference_->offset = offset;
        reference_->SetTemperature(25);
        EXPECT_EQ(p->SoakToTemperature(chamber_, reference_), offset == 0.5 ? RESULT_ABORT : RESULT_OK);
        EXPECT_EQ(p->CurrentTemperaturePoint(), 1);
    }
    // A failed reading of the reference, answered Abort.
    auto p = Load({"25:0", 0, 3});
    Watch(*p);
    // The reference is still at 25 with the offset 0.4 from the loop, a reading that would pass.
    // The abort can therefore only come from the failed read.
    reference_->failReads = 1;
    EXPECT_EQ(p->SoakToTemperature(chamber_, reference_), RESULT_ABORT);
    EXPECT_EQ(p->CurrentTemperaturePoint(), 1);
    // An ignored reading is not judged: read as 0 it would pass at 0 degrees.
    p = Load({"0:0", 0, 2});
    journal_.lines.clear();
    Watch(*p);
    // More failures than the soak can use up, so no good reading ever arrives. Two Ignore answers
    // keep the wait going for two reports, and the third answer ends it.
    reference_->failReads = 100;
    answers_ = {vbIgnore, vbIgnore, vbAbort};
    EXPECT_EQ(p->SoakToTemperature(chamber_, reference_), RESULT_ABORT);
    EXPECT_EQ(journal_.Count("WaitingForTemperatureReference"), 2u);
}

TEST_F(SoakTest, SetPointTimeOutAnswers) {
    // Each wait of 3 seconds polls the controller three times. Retry starts the whole wait again,
    // giving 6 polls, and the second time-out finds no answer left and aborts. Ignore carries on
    // as if the temperature had been reached.
    struct Case {
        std::vector<int32_t> answers;
        int32_t result;
        int polls;
    } cases[] = {
        {{vbRetry}, RESULT_ABORT, 6},
        {{vbIgnore}, RESULT_OK, 3},
        {{vbCancel}, RESULT_ABORT, 3},
    };
    for (const auto& k : cases) {
        auto p = Load({"25:0", 3});
        Watch(*p);
        journal_.lines.clear();
        // The chamber is shared by the cases, so the poll counter is set back along with it.
        chamber_->settleSeconds = -1;
        chamber_->polls = 0;
        answers_ = k.answers;
        EXPECT_EQ(p->SoakToTemperature(chamber_, nullptr), k.result);
        EXPECT_EQ(chamber_->polls, k.polls);
        EXPECT_EQ(journal_.lines[4],
                  "ErrorMessage Temperature Controller failed to reach 25C to within the temperature controller's "
                  "tolerances.");
    }
}

TEST_F(SoakTest, BusyNothingNonNumericAndCancel) {
    auto p = Load({"25:0:5;abc"});
    std::vector<uint32_t> inner;
    // Calls the soak again from inside one of its own events. The error is caught within the
    // handler, which is why the outer soak can still finish with RESULT_OK.
    auto sub = p->SettingTargetTemperature.Connect([&](double&, const std::string&) {
        inner.push_back(RaisedError([&] { p->SoakToTemperature(chamber_, nullptr); }).HResult());
    });
    EXPECT_EQ(p->SoakToTemperature(chamber_, nullptr), RESULT_OK);
    EXPECT_EQ(inner, std::vector<uint32_t>{0x80010001u});
    sub.Reset();
    // The soak without a point number now takes the second point, "abc". The message counts points
    // from 1, whereas GetPoint counts from 0.
    auto e = RaisedError([&] { p->SoakToTemperature(chamber_, nullptr); });
    EXPECT_EQ(e.HResult(), 0x8000FFFFu);
    EXPECT_EQ(e.Description(), "Temperature point 2 has a non-numeric value of \"abc\".");
    // The optional point number also counts from 1, so this asks for the valid point 25 and only
    // the missing controller is at fault.
    e = RaisedError([&] { p->SoakToTemperature(nullptr, nullptr, 1); });
    EXPECT_EQ(e.HResult(), 0x80004003u);
    EXPECT_EQ(e.Description(), "Temperature controller is invalid.");

    auto stop = p->HoldingAtTargetTemperature.Connect(
        [&](double, double, const std::string&, int32_t& el, int32_t&) {
            // Cancels in the second of five seconds of the hold. The soak must return RESULT_ABORT
            // and also clear its busy state, or the profile would refuse later calls.
            if (el == 2) p->SetCancel(true);
        });
    EXPECT_EQ(p->SoakToTemperature(chamber_, nullptr, 1), RESULT_ABORT);
    EXPECT_FALSE(p->IsBusy());
    EXPECT_EQ(p->CurrentTemperaturePoint(), 1);
}

// ---------------------------------------------------------------- catalog

TEST(ProfilesFromTheCatalog, TheCatalogAndAGroupLoadBothProfiles) {
    datatest::Database db(data::Backend::Sqlite);
    auto cn = db.Connect();
    CreateSpecificationsCatalog(*cn);
    auto spec = std::dynamic_pointer_cast<Specifications>(automation::CreateObject(PROGID_SPECIFICATIONS));
    ASSERT_TRUE(spec);
    // Adds one row and reads its key from the same recordset, so that later rows can refer to it.
    auto insert = [&](const std::string& table, const std::string& key, std::vector<std::string> fields,
                      std::vector<Variant> values) {
        data::Recordset rs;
        rs.Open(table, cn, data::CursorType::Dynamic, data::LockType::Pessimistic, data::CommandType::Table);
        rs.AddNew(fields, values);
        return rs.Value(key);
    };
    const Variant now(automation::Date::FromParts(2026, 12, 12, 12));
    Variant pp = insert("[Pressure Profile]", "PressureProfileID",
                        {"Label", "CalvaneID", "PressureUnitsID", "Points", "SetPointTimeOut", "ReferenceTimeOut",
                         "HoldTime", "DateCreated", "DateModified"},
                        {Variant("P"), Variant(int32_t{1}), Variant(int32_t{4}), Variant("50;100"),
                         Variant(int32_t{5}), Variant(int32_t{0}), Variant(int32_t{0}), now, now});
    // The group goes in after the pressure profile because it stores that profile's key. Its
    // maximum of 300 is what the profile's percentages are taken of.
    Variant g = insert("[Group Test Definition]", "GroupTestDefinitionID",
                       {"Label", "CalvaneID", "PressureUnitsID", "MinimumPressure", "MaximumPressure",
                        "VentPressurePoint", "PressureProfileID", "DateCreated", "DateModified"},
                       {Variant("G"), Variant(int32_t{1}), Variant(int32_t{2}), Variant(0.0), Variant(300.0),
                        Variant(false), pp, now, now});
    Variant tp = insert("[Temperature Profile]", "TemperatureProfileID",
                        {"Label", "CalvaneID", "TemperatureUnitsID", "Points", "SetPointTimeOut", "ReferenceTimeOut",
                         "MinimumHoldTime", "MaximumHoldTime", "HoldSpecification", "MaximumDUTReadingsDrift",
                         "DUTReadingsInterval", "DwellTime"},
                        {Variant("T"), Variant(int32_t{1}), Variant(int32_t{1}), Variant("-40:3600;85"),
                         Variant(int32_t{0}), Variant(int32_t{0}), Variant(int32_t{60}), Variant(int32_t{600}),
                         Variant(int32_t{1}), Variant(0.1), Variant(int32_t{30}), Variant(int32_t{10})});

    // "% Full Scale" of the group's 300 kPa.
    auto group = std::dynamic_pointer_cast<GroupTestDefinition>(spec->LoadGroupTestDefinition(g.ToLong(), cn));
    ASSERT_TRUE(group);
    auto linked = std::dynamic_pointer_cast<PressureProfile>(group->PressureProfile());
    ASSERT_TRUE(linked);
    // Point 1 is 100 percent of 300. The profile loaded on its own below is given the same group,
    // and its point 0 is 50 percent, hence 150.
    EXPECT_EQ(linked->TrueTargetPressure(Variant(1)).ToDouble(), 300);
    auto alone = std::dynamic_pointer_cast<PressureProfile>(spec->LoadPressureProfile(pp.ToLong(), group, cn));
    ASSERT_TRUE(alone);
    EXPECT_EQ(alone->TrueTargetPressure(Variant(0)).ToDouble(), 150);
    // Percentages need a group.
    EXPECT_FALSE(spec->LoadPressureProfile(pp.ToLong(), nullptr, cn));

    auto temperature = std::dynamic_pointer_cast<TemperatureProfile>(spec->LoadTemperatureProfile(tp.ToLong(), cn));
    ASSERT_TRUE(temperature);
    EXPECT_EQ(temperature->GetPoint(0), -40);
    EXPECT_EQ(temperature->GetMaximumHoldTime(0), 3600);
    // The text is "-40:3600;85". The second point has no times and takes the minimum of 60 from
    // the profile's column.
    EXPECT_EQ(temperature->GetMinimumHoldTime(1), 60);
    cn->Close();
}

}  // namespace
}  // namespace calvane::testing
