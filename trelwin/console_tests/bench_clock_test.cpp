// The benches' clock: a unit that never answers still ends its wait by the
// reply time-out however busy the machine is, and a timed wait passes exactly
// its time, not the give-up's.
#include "trelwin/console_tests/fw_test_support.h"
#include "trelwin/link/replies.h"
#include "trelwin/link/routing.h"
#include "trelwin/link/utilities.h"
#include "trelwin/link/wait.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace trelwin::fwtesting {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

class BenchClockTest : public FirmwareBench {};

// A host so busy that the bench gets the processor back only every 1.1 s:
// the wait on a unit that never answers SD1 is still ended by the reply
// time-out, once the clock has polled for its give-up time without a sign
// of life. Only the test's own watchdog (its Stop) ends a clock that never
// gives up.
TEST_F(BenchClockTest, AUnitThatNeverAnswersEndsItsWaitOnABusyMachine) {
    sim::UnitConfig u;
    u.neverAnswers = {"SD1"};
    sim.addUnit(u);
    ASSERT_TRUE(sim.start()) << sim.error();
    Connect(1, 0);
    Link.ReplyTimeoutMs = 20000;
    clock_.SetGiveUp(milliseconds(2000));
    constexpr auto kWatchdog = std::chrono::seconds(60);
    QTimer busy;
    QObject::connect(&busy, &QTimer::timeout, [] { std::this_thread::sleep_for(milliseconds(1100)); });
    busy.start(1);
    bool watchdog = false;
    QTimer::singleShot(kWatchdog, [&watchdog] {
        watchdog = true;
        RequestStop();
    });
    const auto start = steady_clock::now();
    std::string ended;
    try {
        std::string cmd = "SD1 111 ( 1, 64, 1 );";
        SendCmd(cmd);
        GetResponseOrEnd();
        ended = "a reply";
    } catch (const WaitTimedOut& e) {
        ended = e.what();
    } catch (const FunctionAborted& e) {
        ended = e.what();
    }
    busy.stop();
    ClearWaitRequests();
    const auto took = std::chrono::duration_cast<milliseconds>(steady_clock::now() - start).count();
    ASSERT_FALSE(watchdog) << "hung: the clock never gave up on the silent unit; the test's watchdog stopped it after "
                           << took << " ms";
    EXPECT_EQ(ended, "reply time-out");
    EXPECT_NE(console.Text().find(" No reply from the unit within 20000 ms"), std::string::npos) << console.Text();
    EXPECT_EQ(clock_.GaveUpOn(), "the reply to \"SD1 111 ( 1, 64, 1 );\"");
    clock_.ClearGiveUp();
}

// WaitSeconds counts the clock's time of day in slices: whatever the clock
// reads when it starts, its last millisecond moves the clock like the rest,
// so a wait of one second takes one second of the bench's time and never the
// clock's give-up.
TEST_F(BenchClockTest, AWaitOfOneSecondTakesOneSecondFromAnyReading) {
    clock_.SetGiveUp(milliseconds(200));
    int gaveUp = 0;
    for (int k = 0; k < 150; ++k) {
        clock_.advance(0.0173 * k + 0.000137);
        const double before = clock_.now();
        WaitSeconds(1);
        const double took = clock_.now() - before;
        EXPECT_GE(took, 1.0 - 1e-9) << "reading " << k;
        EXPECT_LT(took, 1.011) << "reading " << k << ": the wait's last millisecond was taken for a reply poll";
        if (!clock_.GaveUpOn().empty()) ++gaveUp;
        clock_.ClearGiveUp();
        if (HasFailure()) break;
    }
    EXPECT_EQ(gaveUp, 0);
}

}  // namespace
}  // namespace trelwin::fwtesting
