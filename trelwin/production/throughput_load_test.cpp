// The final test's software-trigger throughput test on the real clock while
// every core of the machine is busy, judged against what the simulated unit
// truly sent: the rates its sends of the two counted frames allow, each send
// timed by the clock read before and after its write, on the same clock. On a busy PC the watch that times the frames may run late and
// the simulated unit, sharing the PC, may send late; neither may make the
// check pass a slow unit or fail a healthy one. Run alone (RUN_SERIAL): it
// loads every core on purpose.
#include "trelwin/production/Ostrel_Final_Test.h"
#include "trelwin/production/production_test_support.h"

#include "platform/runtime/cnumbers.h"
#include "sim/unit/options.h"
#include "trelwin/console/unit_connection.h"
#include "trelwin/link/discovery.h"
#include "trelwin/link/units_test_support.h"
#include "testing/busy_cores.h"
#include "testing/without_sys_nice.h"
#include "trelwin/production/data_rates_test_support.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

namespace trelwin {
namespace {

using namespace testing_support;
namespace fs = std::filesystem;

using ::testing_support::BusyCores;

class ThroughputUnderLoad : public productiontest::FinalTestUnit_ {
protected:
    void SetUp() override {
        SetUpUnits(false);  // the real clock
        FindDefaultUnit();
        fs::create_directories(UnitDir());
        SystemSetup.MasterCrs = 111;
        ScanMirror.ScannerTable[1] = 64;
    }
    void TearDown() override { TearDownUnits(); }
    // On the units scripts/run starts (trelwin-sim-unit --bench), unit 111
    // under test, healthy and then a percent slow: every step judged agrees
    // with what the unit sent.
    void RunChecksBesideBusyCores() {
        std::string error;
        const auto bench = sim::ParseSimUnitArgs({"--bench"}, error);
        ASSERT_TRUE(bench) << error;
        StartDefaultUnit(sim::UnitConfigs(*bench), kAllRoutes, false);  // paced on the real clock
        for (const double slow : {0.0, 0.01}) {
            SCOPED_TRACE(slow);
            sim.changeConfig(0, [slow](sim::UnitConfig& u) { u.deliverySlowBy = slow; });
            sim.clearLog();
            BusyCores busy;
            Ostrel_Final_Test w;
            w.Activate();
            // When the counted frames came, as the test knows it apart from
            // the check (CameBetween).
            const ArrivalWatch seen(1);
            w.Click("Throughput_Test_soft_trig");
            EXPECT_GT(busy.stop(), 0u);
            const std::string t = w.Text1();
            const std::vector<ThroughputStep>& steps = w.ThroughputSteps();
            ASSERT_EQ(steps.size(), kStepPace.size()) << t;
            long unmatched = 0;
            const std::vector<DeliveredStep> delivered = Delivered(steps, sim.sentStreams(0), &unmatched);
            ASSERT_EQ(delivered.size(), steps.size()) << t;
            EXPECT_EQ(unmatched, 0) << t;
            bool anyFailed = false, anyNotJudged = false;
            int tellable = 0, held = 0;
            for (size_t i = 0; i < steps.size(); ++i) {
                const ThroughputStep& st = steps[i];
                const DeliveredStep& sent = delivered[i];
                SCOPED_TRACE(st.nominal);
                ASSERT_TRUE(sent.sent) << t;
                ASSERT_TRUE(st.measured) << t;
                const CameBetween came = Came(sent, seen.Span(st.atStart.bytes), seen.Span(st.atEnd.bytes));
                char line[400];
                rt::CFormat(line, sizeof line,
                            "%5d Hz: %d tries (kept %d), %-10s %.3f (%.3f to %.3f), sent %.3f (%.3f to %.3f), came "
                            "%.3f to %.3f, watch %.2f ms, the unit %.1f ms behind at most, held %.2f ms after its write",
                            st.nominal, st.tries, st.kept,
                            st.verdict == StepVerdict::Passed   ? "passed"
                            : st.verdict == StepVerdict::Failed ? "failed"
                                                                : "not judged",
                            st.rate, st.slowest, st.fastest, sent.rate, sent.slowest, sent.fastest, came.slowest,
                            came.fastest, st.arrivalWidth * 1000, sent.mostBehind * 1000, came.heldAfterSent * 1000);
                std::puts(line);
                anyFailed = anyFailed || st.verdict == StepVerdict::Failed;
                anyNotJudged = anyNotJudged || st.verdict == StepVerdict::NotJudged;
                held += came.heldAfterSent > 0 ? 1 : 0;
                if (st.verdict == StepVerdict::NotJudged) {
                    EXPECT_EQ(st.tries, kMostTries) << t;
                }
                // The rates the check allows and those the frames' coming
                // allows (CameBetween) both hold the rate at which they
                // reached the PC: they have a rate in common. (The check's
                // are single precision.)
                EXPECT_LE(st.slowest, came.fastest * (1 + 1e-6)) << t;
                EXPECT_GE(st.fastest, came.slowest * (1 - 1e-6)) << t;
                // A judged step agrees with them wherever all the rates they
                // allow lie on one side of the bound: so no step of the slow
                // unit passes where it delivered slow, and no step of the
                // healthy one fails where it kept its pace.
                if (came.NotAbove(st.limit)) {
                    EXPECT_NE(st.verdict, StepVerdict::Passed) << t;
                }
                if (came.Above(st.limit)) {
                    EXPECT_NE(st.verdict, StepVerdict::Failed) << t;
                }
                // And it is judged so wherever they lie on that side by more
                // than the check's notes of the two frames are wide, however
                // late the machine ran the watch or the unit: the notes could
                // tell it. (Where they could not, the step was measured
                // again, four times in all.) A watch that notes nothing
                // leaves no step to tell here: the steps on the test clock
                // (Throughput_.NineStepsWithTheirRecordTable passes only
                // judged steps) and ArrivalWatch_ guard that.
                const bool mustPass = came.MustPass(st.limit, st.arrivalWidth);
                const bool mustFail = came.MustFail(st.limit, st.arrivalWidth);
                tellable += mustPass || mustFail ? 1 : 0;
                if (mustPass) {
                    EXPECT_EQ(st.verdict, StepVerdict::Passed) << t;
                }
                if (mustFail) {
                    EXPECT_EQ(st.verdict, StepVerdict::Failed) << t;
                }
            }
            std::printf("%d of %zu steps came clear of their bound by more than the check's notes are wide; in %d a "
                        "counted frame was held by the PC's stack after its write\n",
                        tellable, steps.size(), held);
            EXPECT_EQ(w.ResultColour("Soft_trig_results"), anyFailed || anyNotJudged ? kFailedColour : kPassedColour) << t;
            const std::string record = Record();
            EXPECT_NE(record.find(anyFailed || anyNotJudged
                                      ? " Software Trigger Throughput Test  ************ FAILED *********** "
                                      : " Software Trigger Throughput Test  -- Passed \r\n"),
                      std::string::npos)
                << record;
        }
    }
};

TEST_F(ThroughputUnderLoad, EveryJudgedStepAgreesWithWhatTheUnitSentWhileEveryCoreIsBusy) {
    RunChecksBesideBusyCores();
}

// As on an ordinary user's account: the watch and the simulated unit's
// sender are refused the priority they ask for.
TEST_F(ThroughputUnderLoad, AndSoWithoutThePriority) {
    const ::testing_support::WithoutSysNice ordinary;
    if (!ordinary.Dropped()) std::printf("CAP_SYS_NICE was not in effect: this run is as the first\n");
    EXPECT_FALSE(::testing_support::WithoutSysNice::InEffect());
    RunChecksBesideBusyCores();
}

}  // namespace
}  // namespace trelwin
