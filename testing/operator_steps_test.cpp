// The tests' operator: a script keeps its order whatever holds first, a step
// that never gets done is reported once and ends the script there, and steps
// out of turn act whenever their condition holds, one a pass.
#include "testing/operator_steps.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using testsupport::OperatorSteps;

// Runs the event loop until done holds (a bound only ends a hung test).
void LoopUntil(const std::function<bool()>& done) {
    QEventLoop loop;
    OperatorSteps watch([&] {
        if (done()) loop.quit();
    });
    QTimer::singleShot(30000, &loop, [&] {
        ADD_FAILURE() << "hung";
        loop.quit();
    });
    loop.exec();
}

TEST(OperatorStepsTest, AScriptActsInTurnWhateverHoldsFirst) {
    std::string acted;
    int passes = 0;
    OperatorSteps op(1);
    op.EveryPass([&] { ++passes; });
    // The last step's condition holds from the start, the first's only after
    // a few passes: the order is the script's.
    op.StartInTurn({{[&] { return passes > 3; }, [&] { acted += "a"; }},
                    {[] { return true; }, [&] { acted += "b"; }},
                    {[] { return true; }, [&] { acted += "c"; }}},
                   [](const OperatorSteps::Step& s) { ADD_FAILURE() << "hung: " << s.what; });
    LoopUntil([&] { return acted.size() == 3; });
    EXPECT_EQ(acted, "abc");
}

TEST(OperatorStepsTest, AStepNotDoneWithinItsBoundIsReportedOnceAndTheScriptStops) {
    std::vector<std::string> hung;
    bool after = false;
    int passesAfterHung = 0;
    OperatorSteps op(1);
    op.EveryPass([&] { passesAfterHung += !hung.empty(); });
    op.StartInTurn({{[] { return true; }, {}, false, false, "first"},
                    {[] { return false; }, {}, false, false, "never", 50},
                    {[] { return true; }, [&] { after = true; }, false, false, "after"}},
                   [&](const OperatorSteps::Step& s) { hung.push_back(s.what); });
    LoopUntil([&] { return passesAfterHung > 20; });
    EXPECT_EQ(hung, std::vector<std::string>{"never"});
    EXPECT_FALSE(after) << "a step after the one that hung was taken";
}

TEST(OperatorStepsTest, StepsOutOfTurnActWhenTheirConditionHoldsOneAPass) {
    int passes = 0;
    int repeated = 0;
    std::string once;
    OperatorSteps op;
    op.EveryPass([&] { ++passes; });
    op.Start({{[&] { return passes > 5; }, [&] { once += "late"; }},
              {[] { return true; }, [&] { ++repeated; }, true},
              {[] { return true; }, [&] { once += "never"; }}});
    LoopUntil([&] { return passes > 30; });
    // The repeating step holds at every pass and comes before the third, so
    // the third never acts; the first acts once when its time comes.
    EXPECT_EQ(once, "late");
    EXPECT_GT(repeated, 20);
}

}  // namespace
