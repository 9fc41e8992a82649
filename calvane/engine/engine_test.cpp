// The engine's executors against fake instruments, on a driven clock.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "calvane/engine/Engine.h"
#include "calvane/engine/Execution.h"
#include "calvane/engine/profile_test_support.h"
#include "instrumentation/generic.h"
#include "platform/automation/registry.h"
#include "platform/system/clock.h"
#include "testing/raised_error.h"

namespace calvane {
namespace {

using automation::Variant;
using testing_support::RaisedError;

// A meter whose readings come from a script; a failure is an automation
// error raised by the meter.
class FakeMeter : public instrumentation::GenericMultimeter {
public:
    // An empty script reads as 0. With more than one value left, each successful read removes the
    // front one, so {1, 2} gives 1, 2, 2 and so on.
    std::vector<double> readings;  // taken in turn; the last one repeats
    int failReads = 0;             // this many reads fail first
    // Counts failed reads as well as good ones, so a test can tell how often the engine tried, not
    // just how often it succeeded.
    int reads = 0;
    std::vector<std::string> functions;
    std::vector<bool> autoRanging;
    // The count goes up before the failure check, and a failing read raises before it touches the
    // script. With failReads = 3 and readings = {1.25}, calls one to three raise and the fourth
    // returns 1.25.
    double Reading() override {
        ++reads;
        if (failReads > 0) {
            --failReads;
            automation::Raise(0x80040200u, "Fake.Meter", "no reply");
        }
        const double r = readings.empty() ? 0 : readings.front();
        if (readings.size() > 1) readings.erase(readings.begin());
        return r;
    }
    void SetMeasurementFunction(const Variant& v) override { functions.push_back(v.ToString()); }
    void SetAutoRanging(bool v) override { autoRanging.push_back(v); }
};

// A controller that records the pressure it was given and counts how often it is asked whether the
// target was reached. It does not reach a target by itself: PressureIsSet gives back whatever the
// test put in arrives, so a wait ends by arrival, by time limit or by cancel as the test chooses.
class FakeController : public instrumentation::GenericPressureController {
public:
    bool arrives = false;
    bool failSet = false;
    int polls = 0;
    // Starts at -1, which the tests never set as a target, so a value of 30 shows that the call
    // got through. A failing set raises before the assignment and leaves it alone.
    double set = -1;
    void SetPressure(const Variant&, double value) override {
        if (failSet) automation::Raise(0x80040201u, "Fake.Controller", "set failed");
        set = value;
    }
    bool PressureIsSet(const Variant&) override {
        ++polls;
        return arrives;
    }
    double Pressure(const Variant&) override { return 14.7; }
};

// Creates the stand by its ProgID through the automation registry instead of constructing it
// directly, so the tests go through the same registration that ProgID lookup needs.
std::shared_ptr<TestStand> NewStand() {
    return automation::CreateObjectAs<TestStand>(PROGID_TESTSTAND);
}

class EngineTest : public ::testing::Test {
protected:
    // Must be declared before scoped_, which is built from it. Members are destroyed in reverse
    // order, so the scope ends while the clock it refers to is still alive.
    sys::DrivenClock clock_;
    sys::ScopedClock scoped_{clock_};
};

// ---------------------------------------------------------------- decisions

TEST_F(EngineTest, UnhandledErrorMessageAbortsAndRetryRepeats) {
    // No ErrorMessage handler is connected yet, so a single failed read is enough to end the call
    // with RESULT_ABORT.
    auto stand = NewStand();
    auto meter = std::make_shared<FakeMeter>();
    meter->failReads = 1;
    double reading = 0;
    EXPECT_EQ(stand->ReadMultimeter(meter, reading), RESULT_ABORT);

    meter->failReads = 3;
    meter->readings = {1.25};
    std::vector<std::string> descriptions;
    // The last argument is passed by reference and carries the answer back to the engine. Three
    // failures with vbRetry each time mean three messages, then a fourth read that succeeds and
    // returns 1.25.
    auto sub = stand->ErrorMessage.Connect([&](int32_t n, const std::string& src, const std::string& d, int32_t& r) {
        EXPECT_EQ(static_cast<uint32_t>(n), 0x80040200u);
        EXPECT_EQ(src, "Fake.Meter");
        descriptions.push_back(d);
        r = vbRetry;
    });
    EXPECT_EQ(stand->ReadMultimeter(meter, reading), RESULT_OK);
    EXPECT_EQ(reading, 1.25);
    ASSERT_EQ(descriptions.size(), 3u);
    // The description is the engine's own sentence, a CR LF, and then the text the instrument
    // raised. The error number and source are passed on from the instrument unchanged.
    EXPECT_EQ(descriptions[0], "The test stand failed to communicate with the multimeter.\r\nno reply");
}

TEST_F(EngineTest, AnswersOtherThanRetryOrIgnoreStop) {
    // Five failures are scripted, so an answer wrongly taken as a retry would show up as more than
    // one read. Each of these answers has to stop after the first.
    for (int32_t answer : {vbAbort, vbCancel, vbNo, vbOK, vbYes}) {
        auto stand = NewStand();
        auto meter = std::make_shared<FakeMeter>();
        meter->failReads = 5;
        auto sub = stand->ErrorMessage.Connect(
            [&](int32_t, const std::string&, const std::string&, int32_t& r) { r = answer; });
        // The 7 is a marker: an aborted read must leave the caller's variable as it was, without
        // writing 0 or a partial value.
        double reading = 7;
        EXPECT_EQ(stand->ReadMultimeter(meter, reading), RESULT_ABORT) << answer;
        EXPECT_EQ(meter->reads, 1) << answer;
        EXPECT_EQ(reading, 7);
    }
}

TEST_F(EngineTest, IgnoreGoesOnWithoutAValue) {
    auto stand = NewStand();
    auto meter = std::make_shared<FakeMeter>();
    meter->failReads = 1;
    auto sub = stand->ErrorMessage.Connect(
        [&](int32_t, const std::string&, const std::string&, int32_t& r) { r = vbIgnore; });
    // After vbIgnore the call reports RESULT_OK although no value was read, and the output keeps
    // its old 7. A caller cannot tell this from the result code, so it has to give the variable a
    // sensible value beforehand.
    double reading = 7;
    EXPECT_EQ(stand->ReadMultimeter(meter, reading), RESULT_OK);
    EXPECT_EQ(reading, 7);
}

TEST_F(EngineTest, CancelSetInErrorMessageAborts) {
    auto stand = NewStand();
    auto meter = std::make_shared<FakeMeter>();
    meter->failReads = 5;
    auto sub = stand->ErrorMessage.Connect([&](int32_t, const std::string&, const std::string&, int32_t& r) {
        // The cancel is set while the engine waits for the answer, and it outranks the vbRetry
        // given on the next line: the meter is read once and the call aborts.
        stand->SetCancel(true);
        r = vbRetry;
    });
    double reading = 0;
    EXPECT_EQ(stand->ReadMultimeter(meter, reading), RESULT_ABORT);
    EXPECT_EQ(meter->reads, 1);
}

TEST_F(EngineTest, NothingArgumentGoesThroughException) {
    auto stand = NewStand();
    double reading = 0;
    // With nobody listening to Exception, a null instrument surfaces as a raised error. 0x80004003
    // is the standard E_POINTER code.
    auto e = RaisedError([&] { stand->ReadMultimeter(nullptr, reading); });
    EXPECT_EQ(e.HResult(), 0x80004003u);
    EXPECT_EQ(e.Source(), "Calvane.TestStand");
    EXPECT_EQ(e.Description(), "The multimeter parameter is nothing.");

    // A handler that sets raise to false turns the same error into a return code, so from here on
    // the calls return RESULT_POINTER instead of throwing.
    auto sub = stand->Exception.Connect(
        [](int32_t, const std::string&, const std::string&, bool& raise) { raise = false; });
    EXPECT_EQ(stand->ReadMultimeter(nullptr, reading), RESULT_POINTER);
    std::shared_ptr<instrumentation::PressureController> none;
    double p = 0;
    Variant idx;
    int32_t wait = 300;
    EXPECT_EQ(stand->SetPressureController(none, p, idx, wait), RESULT_POINTER);
}

// ---------------------------------------------------------------- waits

struct Progress {
    std::vector<std::pair<int32_t, int32_t>> seen;
    automation::Event<int32_t&, int32_t&>::Subscription sub;
    void Watch(ProgressEvent& e, std::function<void(int32_t&, int32_t&)> also = {}) {
        sub = e.Connect([this, also](int32_t& el, int32_t& rem) {
            seen.emplace_back(el, rem);
            // Runs after the pair is recorded, so a callback that cancels or re-enters the engine
            // still leaves its own tick in the list.
            if (also) also(el, rem);
        });
    }
};

TEST_F(EngineTest, PressureWaitCountsDownAndTimesOutWithoutAsking) {
    auto stand = NewStand();
    auto c = std::make_shared<FakeController>();
    std::shared_ptr<instrumentation::PressureController> pc = c;
    Progress progress;
    progress.Watch(stand->WaitingForTargetPressure);
    int asked = 0;
    auto sub = stand->ErrorMessage.Connect(
        [&](int32_t, const std::string&, const std::string&, int32_t&) { ++asked; });
    double p = 30;
    Variant idx;
    int32_t wait = 3;
    const double start = clock_.now();
    EXPECT_EQ(stand->SetPressureController(pc, p, idx, wait), RESULT_FAIL);
    // One tick per second with a limit of 3: elapsed rises 1, 2, 3 while remaining falls 2, 1, 0.
    // The controller is polled once per tick, and the caller's wait variable is counted down to 0
    // through the reference.
    EXPECT_EQ(progress.seen, (std::vector<std::pair<int32_t, int32_t>>{{1, 2}, {2, 1}, {3, 0}}));
    EXPECT_EQ(c->polls, 3);
    EXPECT_EQ(wait, 0);
    // Running out of time is an ordinary RESULT_FAIL, not an instrument error, so the operator is
    // not asked to retry or ignore.
    EXPECT_EQ(asked, 0);
    EXPECT_NEAR(clock_.now() - start, 3.0, 0.01);
    EXPECT_EQ(c->set, 30);
}

TEST_F(EngineTest, PressureWaitDefaultLimitAndZero) {
    auto stand = NewStand();
    auto c = std::make_shared<FakeController>();
    std::shared_ptr<instrumentation::PressureController> pc = c;
    Progress progress;
    progress.Watch(stand->WaitingForTargetPressure);
    double p = 10;
    Variant idx;
    int32_t wait = 300;
    EXPECT_EQ(stand->SetPressureController(pc, p, idx, wait), RESULT_FAIL);
    // Fatal on mismatch, because back() on the next line is undefined for an empty list.
    ASSERT_EQ(progress.seen.size(), 300u);
    EXPECT_EQ(progress.seen.back(), std::make_pair(300, 0));

    c->polls = 0;
    // The variable has to be set again, since the call before counted it down. A limit of 0 means
    // no waiting at all: the result is RESULT_OK without one poll, even though the controller has
    // not arrived.
    wait = 0;
    EXPECT_EQ(stand->SetPressureController(pc, p, idx, wait), RESULT_OK);
    EXPECT_EQ(c->polls, 0);

    c->arrives = true;
    wait = 10;
    EXPECT_EQ(stand->SetPressureController(pc, p, idx, wait), RESULT_OK);
    EXPECT_EQ(c->polls, 1);
    // Arrival on the first poll ends the wait before any second is taken off, so the caller's
    // limit is still 10.
    EXPECT_EQ(wait, 10);
}

TEST_F(EngineTest, UnlimitedWaitEndsAtTheProcessWideBound) {
    auto stand = NewStand();
    auto c = std::make_shared<FakeController>();
    std::shared_ptr<instrumentation::PressureController> pc = c;
    double p = 10;
    Variant idx;
    // A negative limit asks for an endless wait. The fake never arrives, so the process-wide bound
    // of 5 seconds is what ends this call, after five polls.
    int32_t wait = -1;
    calvane::SetEngineWaitTimeOut(5);
    const double start = clock_.now();
    EXPECT_EQ(stand->SetPressureController(pc, p, idx, wait), RESULT_FAIL);
    // The bound is shared by the whole process, so it is put back to 0 before the checks. Left at
    // 5, it would carry over into later tests.
    calvane::SetEngineWaitTimeOut(0);
    EXPECT_EQ(c->polls, 5);
    EXPECT_NEAR(clock_.now() - start, 5.0, 0.01);
}

TEST_F(EngineTest, PressureSetAbortedNeverWaits) {
    auto stand = NewStand();
    auto c = std::make_shared<FakeController>();
    // The set itself raises and no handler answers, so the call aborts. Waiting for a pressure
    // that was never requested would be pointless, hence zero polls.
    c->failSet = true;
    std::shared_ptr<instrumentation::PressureController> pc = c;
    double p = 10;
    Variant idx;
    int32_t wait = 5;
    EXPECT_EQ(stand->SetPressureController(pc, p, idx, wait), RESULT_ABORT);
    EXPECT_EQ(c->polls, 0);
}

TEST_F(EngineTest, IntervalWaitTable) {
    struct Case {
        int32_t ms;
        std::vector<std::pair<int32_t, int32_t>> events;
        double seconds;
    };
    // Events come at whole seconds and count whole seconds: 2500 ms gives (1, 1) and (2, 0), then
    // a silent last half second. 999 ms passes without an event but still takes its full time.
    // Zero and negative intervals return RESULT_OK at once.
    for (const Case& k : std::vector<Case>{{2500, {{1, 1}, {2, 0}}, 2.5},
                                           {999, {}, 0.999},
                                           {1000, {{1, 0}}, 1.0},
                                           {0, {}, 0},
                                           {-5, {}, 0}}) {
        auto stand = NewStand();
        Progress progress;
        progress.Watch(stand->WaitingOnTimeInterval);
        const double start = clock_.now();
        EXPECT_EQ(stand->WaitForTimeInterval(k.ms), RESULT_OK) << k.ms;
        EXPECT_EQ(progress.seen, k.events) << k.ms;
        EXPECT_NEAR(clock_.now() - start, k.seconds, 0.005) << k.ms;
    }
}

TEST_F(EngineTest, IntervalWaitCancelAndReentry) {
    auto stand = NewStand();
    Progress progress;
    int32_t inner = 0;
    progress.Watch(stand->WaitingOnTimeInterval, [&](int32_t&, int32_t&) {
        // Without this handler the busy error of the inner call would be raised out of the event
        // handler and into the outer wait. Setting raise to false makes it a RESULT_BUSY return
        // that the test can keep.
        auto sub = stand->Exception.Connect(
            [](int32_t, const std::string&, const std::string&, bool& raise) { raise = false; });
        inner = stand->WaitForTimeInterval(1000);
        // Ends the outer wait at its first tick, which is why one event is seen instead of five.
        stand->SetCancel(true);
    });
    EXPECT_EQ(stand->WaitForTimeInterval(5000), RESULT_ABORT);
    EXPECT_EQ(inner, RESULT_BUSY);
    EXPECT_EQ(progress.seen.size(), 1u);
}

// ---------------------------------------------------------------- busy state

TEST_F(EngineTest, CancelSetsBusyToItsOpposite) {
    auto stand = NewStand();
    EXPECT_FALSE(stand->IsBusy());
    EXPECT_TRUE(stand->StartTest());
    auto e = RaisedError([&] { stand->StartTest(); });
    EXPECT_EQ(e.HResult(), 0x80010001u);
    EXPECT_EQ(e.Description(), "Test stand is currently busy.");
    // The cancel flag and the busy state are tied together: requesting a stop makes the stand idle
    // at once, so StartTest is accepted again on the next line but one.
    stand->SetCancel(true);
    EXPECT_FALSE(stand->IsBusy());
    EXPECT_TRUE(stand->StartTest());
    stand->SetCancel(true);
    // Clearing the stop request on an idle stand makes it busy again.
    stand->SetCancel(false);
    EXPECT_TRUE(stand->IsBusy());
    EXPECT_FALSE(stand->Cancel());
    EXPECT_EQ(RaisedError([&] { stand->StartTest(); }).HResult(), 0x80010001u);
    stand->SetCancel(true);
    EXPECT_TRUE(stand->StartTest());
}

TEST_F(EngineTest, ElapsedTimeAcrossTheTickWrap) {
    // The start points lie 500 ms below the largest signed and unsigned 32-bit values. Advancing
    // 1500 ms therefore crosses the limit by about a second, and the elapsed time must still be
    // 1500, not a negative or huge number.
    for (double startMs : {2147483647.0 - 500, 4294967295.0 - 500}) {
        sys::DrivenClock c;
        // Takes over from the fixture's clock for one pass of the loop. It comes after the clock
        // it uses, so it is released first.
        sys::ScopedClock s(c);
        c.advance(startMs / 1000.0);
        auto stand = NewStand();
        stand->StartTest();
        c.advance(1.5);
        EXPECT_NEAR(stand->GetElapsedTime(), 1500, 1) << startMs;
    }
}

TEST_F(EngineTest, SetMultimeterFunctionTouchesAutoRangingOnlyWhenGiven) {
    auto stand = NewStand();
    auto fake = std::make_shared<FakeMeter>();
    std::shared_ptr<instrumentation::Multimeter> m = fake;
    // An empty Variant stands for an argument that was left out, which differs from false: the
    // function is set in both calls, but auto-ranging is touched just in the second.
    Variant f("DCV"), none, on(true);
    EXPECT_EQ(stand->SetMultimeterFunction(m, f, none), RESULT_OK);
    EXPECT_TRUE(fake->autoRanging.empty());
    EXPECT_EQ(stand->SetMultimeterFunction(m, f, on), RESULT_OK);
    EXPECT_EQ(fake->autoRanging, std::vector<bool>{true});
    EXPECT_EQ(fake->functions.size(), 2u);
}

TEST_F(EngineTest, BagRoundTripKeepsWorkStationName) {
    auto stand = NewStand();
    std::string name = "BENCH-4";
    stand->SetWorkStationName(name);
    auto text = automation::SaveObjectToText(stand);
    auto back = std::dynamic_pointer_cast<TestStand>(automation::RestoreObjectFromText(text));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->WorkStationName(), "BENCH-4");
    EXPECT_TRUE(back->TestData());
}

// ---------------------------------------------------------------- records

using testing::RowSource;

// Builds a fake record source. Rows are keyed by "[Table]#id", and each is an ordered list of
// column and value pairs. Several tests overwrite a column by its index, so adding or moving
// columns here silently changes what they test. Excitation test 5 refers to units row 2, which
// must be present too.
std::shared_ptr<RowSource> Catalog(double expected, double tolerance, Variant showWarning = true) {
    auto s = std::make_shared<RowSource>();
    s->rows["[Excitation Units]#2"] = {{"ExcitationUnitsID", 2}, {"Label", "Volts"},
                                       {"MeasurementFunction", "VOLT:DC"}, {"UnitsName", "V"}, {"Multiplier", 1.0}};
    s->rows["[Excitation Test]#5"] = {{"ExcitationTestID", 5},        {"Label", "Exc"},
                                      {"DateCreated", Variant(automation::Date{46000})},
                                      {"DateModified", Variant(automation::Date{46001})},
                                      {"CalvaneID", 1},               {"ExcitationUnitsID", 2},
                                      {"ExpectedOutput", expected},   {"ToleranceLimit", tolerance},
                                      {"ShowSpecWarning", showWarning}, {"NormalizeToSpec", true}};
    s->rows["[Pressure Units]#3"] = {{"PressureUnitsID", 3}, {"Label", "psi"}, {"EngineeringUnit", true},
                                     {"PercentageType", Variant::Null()}};
    return s;
}

TEST_F(EngineTest, UnitsLoadRules) {
    auto s = Catalog(8, 6.25);
    auto pu = NewPressureUnits();
    int32_t key = 3;
    ASSERT_TRUE(pu->LoadRecord(key, s, nullptr));
    EXPECT_TRUE(pu->PercentageType().IsNull());
    EXPECT_EQ(pu->Label(), "psi");

    // Index 1 is Label and index 2 is EngineeringUnit. The numeric label is converted to "42",
    // while the Null flag makes the load fail. Columns are stored as they are read, so a failed
    // load leaves the record partly updated.
    s->rows["[Pressure Units]#3"][1].second = 42;
    s->rows["[Pressure Units]#3"][2].second = Variant::Null();
    EXPECT_FALSE(pu->LoadRecord(key, s, nullptr));
    EXPECT_EQ(pu->Label(), "42");

    auto eu = NewExcitationUnits();
    // Index 3 is UnitsName. MeasurementFunction comes before it and is kept; Multiplier comes
    // after it and stays 0 although the row says 1.0.
    s->rows["[Excitation Units]#2"][3].second = Variant::Null();
    key = 2;
    EXPECT_FALSE(eu->LoadRecord(key, s, nullptr));
    EXPECT_EQ(eu->MeasurementFunction(), "VOLT:DC");
    EXPECT_EQ(eu->Multiplier(), 0);
    // With no row source, a missing connection and a freshly made one both give a plain false
    // instead of a raised error.
    EXPECT_FALSE(eu->LoadRecord(key, nullptr, nullptr));
    EXPECT_FALSE(eu->LoadRecord(key, nullptr, std::make_shared<data::Connection>()));
    EXPECT_FALSE(NewExcitationTest()->LoadRecord(5, nullptr, std::make_shared<data::Connection>()));
}

TEST_F(EngineTest, ExcitationToleranceBoundary) {
    struct Case {
        double reading;
        double error;
        bool out;
    };
    // The error is the deviation in percent of the expected value: (8.5 - 8) / 8 * 100 = 6.25,
    // exactly the limit and still accepted. 8.75 gives 9.375 and is out. These numbers are exact
    // in binary, so the boundary is not blurred by rounding.
    for (const Case& k : std::vector<Case>{{8.5, 6.25, false}, {7.5, -6.25, false}, {8.75, 9.375, true}}) {
        for (bool handled : {false, true}) {
            auto t = NewExcitationTest();
            ASSERT_TRUE(t->LoadRecord(5, Catalog(8, 6.25), nullptr));
            auto meter = std::make_shared<FakeMeter>();
            meter->readings = {k.reading};
            int warnings = 0, postReads = 0;
            auto w = t->SpecWarning.Connect([&](int32_t& r) {
                ++warnings;
                // Answering vbIgnore accepts the bad reading, and the run goes on to PostRead.
                // Left unanswered, the warning aborts the run before PostRead.
                if (handled) r = vbIgnore;
            });
            auto p = t->PostRead.Connect([&](const auto&) { ++postReads; });
            const int32_t expect = (k.out && !handled) ? RESULT_ABORT : RESULT_OK;
            EXPECT_EQ(t->Execute(meter), expect) << k.reading << handled;
            EXPECT_DOUBLE_EQ(t->ExcitationError(), k.error);
            EXPECT_EQ(t->OutOfTolerance(), k.out);
            EXPECT_EQ(warnings, k.out ? 1 : 0);
            EXPECT_EQ(postReads, expect == RESULT_OK ? 1 : 0);
            EXPECT_EQ(meter->functions, std::vector<std::string>{"VOLT:DC"});
        }
    }
}

TEST_F(EngineTest, ExcitationWithoutSpecWarningAndZeroExpected) {
    auto t = NewExcitationTest();
    // With the spec warning switched off, a reading of 20 against 8 does not stop the run: the
    // result is RESULT_OK, and the out-of-tolerance flag is the sole sign of it.
    ASSERT_TRUE(t->LoadRecord(5, Catalog(8, 6.25, false), nullptr));
    auto meter = std::make_shared<FakeMeter>();
    meter->readings = {20};
    EXPECT_EQ(t->Execute(meter), RESULT_OK);
    EXPECT_TRUE(t->OutOfTolerance());

    auto z = NewExcitationTest();
    // An expected output of 0 gives no base for a percentage, so the error is reported as 0. The
    // flag is still set, which means a zero error alone does not prove a good reading.
    ASSERT_TRUE(z->LoadRecord(5, Catalog(0, 6.25, false), nullptr));
    EXPECT_EQ(z->Execute(meter), RESULT_OK);
    EXPECT_TRUE(z->OutOfTolerance());
    EXPECT_EQ(z->ExcitationError(), 0);
}

TEST_F(EngineTest, ExcitationIgnoredReadIsNotJudged) {
    auto t = NewExcitationTest();
    ASSERT_TRUE(t->LoadRecord(5, Catalog(8, 6.25, false), nullptr));
    auto meter = std::make_shared<FakeMeter>();
    meter->readings = {8};
    EXPECT_EQ(t->Execute(meter), RESULT_OK);
    EXPECT_FALSE(t->OutOfTolerance());
    meter->failReads = 1;
    auto sub = t->ErrorMessage.Connect([](int32_t, const std::string&, const std::string& d, int32_t& r) {
        EXPECT_EQ(d, "The excitation test failed to communicate with the digital multimeter.\r\nno reply");
        r = vbIgnore;
    });
    // The previous run left the flag false. An ignored read has no value to compare, yet the flag
    // comes out true, so a test without a reading does not pass as within tolerance.
    EXPECT_EQ(t->Execute(meter), RESULT_OK);
    EXPECT_TRUE(t->OutOfTolerance());
}

TEST_F(EngineTest, ExcitationReadyLoopAndWait) {
    auto t = NewExcitationTest();
    ASSERT_TRUE(t->LoadRecord(5, Catalog(8, 6.25), nullptr));
    auto meter = std::make_shared<FakeMeter>();
    meter->readings = {8};
    std::vector<std::string> order;
    int preReads = 0;
    auto pre = t->PreRead.Connect([&](const auto&, int32_t& wait, bool& ready) {
        order.push_back("PreRead");
        // False on the first call and true on the second. The first refusal raises ErrorMessage
        // with RESULT_FAIL, and vbRetry leads back to PreRead rather than straight to the meter.
        ready = ++preReads > 1;
        wait = 2500;
    });
    auto err = t->ErrorMessage.Connect([&](int32_t n, const std::string&, const std::string& d, int32_t& r) {
        order.push_back("ErrorMessage");
        EXPECT_EQ(n, RESULT_FAIL);
        EXPECT_EQ(d, "The excitation test is not ready to start.");
        r = vbRetry;
    });
    Progress progress;
    progress.Watch(t->Timer);
    const double start = clock_.now();
    t->SetCancel(true);  // cleared by Execute
    EXPECT_EQ(t->Execute(meter), RESULT_OK);
    EXPECT_EQ(order, (std::vector<std::string>{"PreRead", "ErrorMessage", "PreRead"}));
    EXPECT_EQ(progress.seen, (std::vector<std::pair<int32_t, int32_t>>{{1, 1}, {2, 0}}));
    // PreRead asks for 2500 ms both times, but the wait is taken once, after the test reports
    // ready. Waiting on the refused attempt as well would make it 5 seconds.
    EXPECT_NEAR(clock_.now() - start, 2.5, 0.01);
}

TEST_F(EngineTest, ExcitationBusyAndNothing) {
    auto t = NewExcitationTest();
    ASSERT_TRUE(t->LoadRecord(5, Catalog(8, 6.25), nullptr));
    EXPECT_EQ(RaisedError([&] { t->Execute(nullptr); }).HResult(), 0x80004003u);
    auto meter = std::make_shared<FakeMeter>();
    meter->readings = {8};
    // A placeholder with code 0. If the handler never ran, the check for the busy code below would
    // fail.
    automation::AutomationError inner(0, "", "");
    auto pre = t->PreRead.Connect([&](const auto& m, int32_t&, bool&) {
        // The nested error is caught inside the handler, so it does not disturb the outer run,
        // which still ends with RESULT_OK.
        inner = RaisedError([&] { t->Execute(m); });
    });
    EXPECT_EQ(t->Execute(meter), RESULT_OK);
    EXPECT_EQ(inner.HResult(), 0x80010001u);
    EXPECT_EQ(inner.Description(), "Excitation Test is currently busy.");
}

// ---------------------------------------------------------------- group

std::shared_ptr<RowSource> GroupCatalog(Variant exc, Variant leak, Variant profile, bool vent) {
    // Starts from the excitation catalog so that excitation test 5 and pressure units 3 can be
    // resolved. A Null link means the group has no such test. VentPressurePoint has to stay last
    // and MaximumPressure at index 7, because a test below replaces them by position.
    auto s = Catalog(8, 6.25);
    s->rows["[Group Test Definition]#9"] = {
        {"GroupTestDefinitionID", 9}, {"Label", "G"}, {"DateCreated", Variant()}, {"DateModified", Variant()},
        {"CalvaneID", 1}, {"PressureUnitsID", 3}, {"MinimumPressure", 0.0}, {"MaximumPressure", 100.0},
        {"ExcitationTestID", exc}, {"LeakTestID", leak}, {"PressureProfileID", profile},
        {"Description", Variant::Null()}, {"VentPressurePoint", vent}};
    return s;
}

// A bare object returned by the fake loaders. The group's steps are carried out by event handlers,
// so these tests need a link that is not null and nothing more.
class StandIn : public automation::Object {
public:
    std::string ClassName() const override { return "Test.StandIn"; }
};

// Logs the order in which group events are raised and answers them. The handlers write through a
// pointer to this object, so it must stay in place while they are connected. Each test block uses
// its own run to keep its handlers and log apart.
struct GroupRun {
    std::vector<std::string> order;
    std::vector<automation::Event<int32_t&>::Subscription> subs;
    void Handle(automation::Event<int32_t&>& e, const std::string& name, std::function<int32_t(int)> answer) {
        // Each Handle call gets its own counter, held by shared pointer so that the lambda can
        // change it and any copies share it. The answer function receives the call number starting
        // at 1.
        auto count = std::make_shared<int>(0);
        subs.push_back(e.Connect([this, name, answer, count](int32_t& r) {
            order.push_back(name);
            r = answer(++*count);
        }));
    }
};

TEST_F(EngineTest, GroupRunsElevenEventsInOrder) {
    auto loader = [](int32_t, const auto&, const auto&, const auto&) -> std::shared_ptr<automation::Object> {
        return std::make_shared<StandIn>();
    };
    SetLeakTestLoader(loader);
    SetPressureProfileLoader(loader);
    auto g = NewGroupTestDefinition();
    ASSERT_TRUE(g->LoadRecord(9, GroupCatalog(5, 6, 7, true), nullptr));
    GroupRun run;
    auto zero = [](int) { return 0; };
    run.Handle(g->PerformExcitationTest, "Excitation", zero);
    run.Handle(g->PerformLeakTest, "Leak", zero);
    run.Handle(g->PerformPressureProfileSetFirstPoint, "First", zero);
    run.Handle(g->PerformDataAcquisition, "Acquire", zero);
    run.Handle(g->PerformPressureProfileVentPoint, "Vent", zero);
    run.Handle(g->PerformPressureProfileSetPointComplete, "Complete", zero);
    // Answering 0 asks for another point and 1 ends the profile. Ending on the second call gives
    // three opening events plus two rounds of four, eleven in all, and the run still counts as
    // RESULT_OK.
    run.Handle(g->PerformPressureProfileSetNextPoint, "Next", [](int n) { return n == 2 ? 1 : 0; });
    EXPECT_EQ(g->Execute(), RESULT_OK);
    EXPECT_EQ(run.order, (std::vector<std::string>{"Excitation", "Leak", "First", "Acquire", "Vent", "Complete",
                                                   "Next", "Acquire", "Vent", "Complete", "Next"}));

    // A reload whose row names no tests clears the links.
    ASSERT_TRUE(g->LoadRecord(9, GroupCatalog(Variant::Null(), Variant::Null(), Variant::Null(), false), nullptr));
    EXPECT_FALSE(g->Excitation());
    EXPECT_FALSE(g->LeakTest());
    GroupRun none;
    none.Handle(g->PerformExcitationTest, "Excitation", zero);
    EXPECT_EQ(g->Execute(), RESULT_OK);
    EXPECT_TRUE(none.order.empty());
    SetLeakTestLoader({});
    SetPressureProfileLoader({});
}

TEST_F(EngineTest, GroupFailuresAndPresets) {
    SetPressureProfileLoader([](int32_t, const auto&, const auto&, const auto&) -> std::shared_ptr<automation::Object> {
        return std::make_shared<StandIn>();
    });
    auto g = NewGroupTestDefinition();
    ASSERT_TRUE(g->LoadRecord(9, GroupCatalog(5, Variant::Null(), 7, false), nullptr));
    // Nothing handled: the excitation step fails.
    EXPECT_EQ(g->Execute(), RESULT_FAIL);
    {
        GroupRun run;
        // A non-zero answer from a step ends the run and becomes the result of Execute.
        run.Handle(g->PerformExcitationTest, "Excitation", [](int) { return 1; });
        EXPECT_EQ(g->Execute(), 1);
    }
    {
        // Without venting an unhandled completion succeeds: the completion
        // sees 0 and the next point is asked for.
        GroupRun run;
        std::vector<int32_t> presets;
        run.Handle(g->PerformExcitationTest, "Excitation", [](int) { return 0; });
        run.Handle(g->PerformPressureProfileSetFirstPoint, "First", [](int) { return 0; });
        run.Handle(g->PerformDataAcquisition, "Acquire", [](int) { return 0; });
        run.Handle(g->PerformPressureProfileSetNextPoint, "Next", [](int) { return 1; });
        // Records the value the handler is given and leaves it unchanged, so the 0 seen here is
        // also what the group gets back.
        auto seen = g->PerformPressureProfileSetPointComplete.Connect([&](int32_t& r) { presets.push_back(r); });
        EXPECT_EQ(g->Execute(), RESULT_OK);
        EXPECT_EQ(run.order, (std::vector<std::string>{"Excitation", "First", "Acquire", "Next"}));
        EXPECT_EQ(presets, (std::vector<int32_t>{0}));
    }
    {
        // Without venting a failed acquisition raises nothing more.
        GroupRun run;
        run.Handle(g->PerformExcitationTest, "Excitation", [](int) { return 0; });
        run.Handle(g->PerformPressureProfileSetFirstPoint, "First", [](int) { return 0; });
        run.Handle(g->PerformDataAcquisition, "Acquire", [](int) { return RESULT_ABORT; });
        // Connected just to prove that it is not called: "Complete" must be missing from the order
        // below.
        run.Handle(g->PerformPressureProfileSetPointComplete, "Complete", [](int) { return 0; });
        EXPECT_EQ(g->Execute(), RESULT_ABORT);
        EXPECT_EQ(run.order, (std::vector<std::string>{"Excitation", "First", "Acquire"}));
    }
    // Reloads the same group without excitation and leak tests, so the first profile point is now
    // the first step, and with venting switched on.
    ASSERT_TRUE(g->LoadRecord(9, GroupCatalog(Variant::Null(), Variant::Null(), 7, true), nullptr));
    {
        // With venting a failed acquisition still vents and completes, and wins.
        GroupRun run;
        std::vector<int32_t> presets;
        run.Handle(g->PerformPressureProfileSetFirstPoint, "First", [](int) { return 0; });
        run.Handle(g->PerformDataAcquisition, "Acquire", [](int) { return RESULT_ABORT; });
        auto v = g->PerformPressureProfileVentPoint.Connect([&](int32_t& r) { presets.push_back(r); });
        // Both handlers are given the failed acquisition's code. This one overwrites it with 0,
        // and Execute must still return RESULT_ABORT: a clean completion does not hide the earlier
        // failure.
        auto c = g->PerformPressureProfileSetPointComplete.Connect([&](int32_t& r) { presets.push_back(r); r = 0; });
        EXPECT_EQ(g->Execute(), RESULT_ABORT);
        EXPECT_EQ(presets, (std::vector<int32_t>{RESULT_ABORT, RESULT_ABORT}));
    }
    SetPressureProfileLoader({});
    // A group naming a leak test fails to load while none can be loaded.
    EXPECT_FALSE(g->LoadRecord(9, GroupCatalog(Variant::Null(), 6, Variant::Null(), false), nullptr));
    // A Null VentPressurePoint fails after the pressure range was read.
    auto s = GroupCatalog(Variant::Null(), Variant::Null(), Variant::Null(), false);
    s->rows["[Group Test Definition]#9"].back().second = Variant::Null();
    // Index 7 is MaximumPressure, changed from 100 to 55. Finding 55 after the failed load shows
    // that values read before the failure are kept and not rolled back.
    s->rows["[Group Test Definition]#9"][7].second = 55.0;
    EXPECT_FALSE(g->LoadRecord(9, s, nullptr));
    EXPECT_EQ(g->MaximumPressure(), 55.0);
}

}  // namespace
}  // namespace calvane

namespace calvane {
namespace {

TEST_F(EngineTest, OwnedObjectsMarkTheirPropertyAndTheDialogIsKept) {
    auto stand = NewStand();
    std::vector<std::string> changed;
    auto sub = stand->PropertyChangedEvent.Connect([&](const std::string& n) { changed.push_back(n); });
    (void)stand->TestData();
    (void)stand->Calibrations();
    std::string same;
    stand->SetWorkStationName(same);  // unchanged: not marked
    // The first access to each owned object marks its property as changed, in the order of access.
    // Code that merely reads these getters can therefore trigger a change event.
    EXPECT_EQ(changed, (std::vector<std::string>{"TestData", "Calibrations"}));
    auto dlg = stand->ConnectionDialog();
    ASSERT_TRUE(dlg);
    // The dialog is created once and kept: a second call returns the same object, so anything set
    // on it is still there.
    EXPECT_EQ(stand->ConnectionDialog(), dlg);
    EXPECT_TRUE(stand->Configured());
    EXPECT_TRUE(stand->ResumeTest());
    EXPECT_EQ(stand->ClassName(), "Calvane.TestStand");
}

}  // namespace
}  // namespace calvane
